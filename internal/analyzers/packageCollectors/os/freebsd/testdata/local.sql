-- A FreeBSD package database in the layout of pkg(8), cut to the tables read.
CREATE TABLE packages (
  id INTEGER PRIMARY KEY, origin TEXT NOT NULL, name TEXT NOT NULL, version TEXT NOT NULL,
  comment TEXT NOT NULL DEFAULT '', desc TEXT NOT NULL DEFAULT '', arch TEXT NOT NULL DEFAULT 'FreeBSD:14:amd64',
  maintainer TEXT NOT NULL DEFAULT 'ports@FreeBSD.org', prefix TEXT NOT NULL DEFAULT '/usr/local',
  licenselogic INTEGER NOT NULL DEFAULT 1);
CREATE TABLE files (path TEXT PRIMARY KEY, sha256 TEXT, package_id INTEGER REFERENCES packages(id));
CREATE TABLE licenses (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE pkg_licenses (package_id INTEGER REFERENCES packages(id), license_id INTEGER REFERENCES licenses(id),
  UNIQUE(package_id, license_id));
INSERT INTO packages (id, origin, name, version) VALUES
  (1, 'ports-mgmt/pkg', 'pkg', '1.20.8,1'),
  (2, 'ftp/curl', 'curl', '8.4.0'),
  (3, 'security/ca_root_nss', 'ca_root_nss', '3.93'),
  (4, 'x/commas', 'commas', '2.0,1,5');
INSERT INTO files (path, sha256, package_id) VALUES
  ('/usr/local/sbin/pkg', '1$a', 1), ('/usr/local/etc/pkg.conf.sample', '1$b', 1),
  ('/usr/local/bin/curl', '1$c', 2), ('/usr/local/lib/libcurl.so.4', '1$d', 2);
INSERT INTO licenses (id, name) VALUES (1, 'BSD2CLAUSE'), (2, 'MIT'), (3, 'MPL20');
INSERT INTO pkg_licenses (package_id, license_id) VALUES (1, 1), (2, 2), (3, 3);
