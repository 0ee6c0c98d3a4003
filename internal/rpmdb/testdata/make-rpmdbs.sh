#!/usr/bin/env bash
# Makes one rpm database of two small packages in every format the reader
# knows, in OUT:
#   sqlite/rpmdb.sqlite      written by rpm itself (rpm --initdb, rpm -i --justdb)
#   bdb-le/Packages          the same header blobs loaded by db5.3_load, little-endian
#   bdb-be/Packages          ... big-endian
#   ndb/Packages.db          the same blobs in an NDB slot file
#   blobs/N                  each header blob alone
# Needs rpmbuild, rpm, sqlite3, db5.3_load and perl.
set -euo pipefail
OUT=${1:?usage: make-rpmdbs.sh OUTDIR}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
work="$OUT/work"
mkdir -p "$work"/{SPECS,BUILD,BUILDROOT,RPMS,SOURCES,SRPMS} "$OUT"/{sqlite,bdb-le,bdb-be,ndb,blobs}

cat > "$work/SPECS/kxdemo.spec" <<'SPEC'
Name: kxdemo
Epoch: 2
Version: 1.4.2
Release: 3.el9
Summary: Demonstration package
License: MIT
Vendor: Kestrix Test
BuildArch: noarch
%description
A package for reader tests.
%package libs
Summary: Demonstration library
License: MIT and BSD
%description libs
Library part.
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/etc %{buildroot}/usr/lib/kxdemo
echo demo > %{buildroot}/usr/bin/kxdemo
echo conf > %{buildroot}/etc/kxdemo.conf
echo lib > %{buildroot}/usr/lib/kxdemo/libkxdemo.so.1
%files
/usr/bin/kxdemo
%config /etc/kxdemo.conf
%files libs
/usr/lib/kxdemo/libkxdemo.so.1
SPEC

HOME="$work" rpmbuild --quiet --define "_topdir $work" --define "_source_date_epoch_from_changelog 0" \
  --define "modularitylabel kxdemo:1.4:20240101:abcdef12" -bb "$work/SPECS/kxdemo.spec" >/dev/null 2>&1
db="$OUT/sqlite"
HOME="$work" rpm --dbpath "$db" --initdb
HOME="$work" rpm --dbpath "$db" -i --justdb --nodeps --noscripts --ignorearch --ignoreos \
  "$work"/RPMS/noarch/kxdemo-1.4.2-3.el9.noarch.rpm "$work"/RPMS/noarch/kxdemo-libs-1.4.2-3.el9.noarch.rpm
# Fold the write-ahead log into the main file so the file stands alone.
sqlite3 "$db/rpmdb.sqlite" "PRAGMA journal_mode=DELETE;" >/dev/null
rm -f "$db"/rpmdb.sqlite-wal "$db"/rpmdb.sqlite-shm "$db"/.rpm.lock

sqlite3 "$db/rpmdb.sqlite" "SELECT hnum || ' ' || lower(hex(blob)) FROM Packages ORDER BY hnum;" > "$work/blobs.hex"

# db_load input: keys are the package numbers as 4 bytes of the machine's order.
for order in le be; do
  lorder=1234; [ "$order" = be ] && lorder=4321
  perl -e '
    my ($order, $lorder) = @ARGV;
    print "VERSION=3\nformat=bytevalue\ntype=hash\ndb_pagesize=512\ndb_lorder=$lorder\nHEADER=END\n";
    while (<STDIN>) {
      chomp; my ($n, $hex) = split / /;
      my $key = unpack("H*", pack($order eq "be" ? "N" : "V", $n));
      print " $key\n $hex\n";
    }
    print "DATA=END\n";' "$order" "$lorder" < "$work/blobs.hex" > "$work/$order.dump"
  db5.3_load -f "$work/$order.dump" "$OUT/bdb-$order/Packages"
done

# NDB: header, one slot page, then each blob with its 16-byte blob header at a 16-byte boundary.
perl -e '
  my ($out, $blobdir) = @ARGV;
  my @blobs;
  while (<STDIN>) { chomp; my ($n, $hex) = split / /; push @blobs, [$n, pack("H*", $hex)]; }
  my $slots = 4096 / 16 - 2;
  my $data = "";
  my $pos = 4096;
  my $table = "";
  for my $b (@blobs) {
    my ($n, $blob) = @$b;
    open(my $fh, ">", "$blobdir/$n") or die; binmode $fh; print $fh $blob; close $fh;
    my $rec = pack("a4VVV", "BlbS", $n, 0, length $blob) . $blob;
    $rec .= "\0" x ((16 - length($rec) % 16) % 16);
    $table .= pack("a4VVV", "Slot", $n, $pos / 16, length($rec) / 16);
    $data .= $rec; $pos += length $rec;
  }
  $table .= pack("a4VVV", "Slot", 0, 0, 0) x ($slots - @blobs);
  open(my $fh, ">", $out) or die; binmode $fh;
  print $fh pack("a4VVVVVVV", "RpmP", 0, 1, 1, 0, 0, 0, 0), $table, $data;
  close $fh;' "$OUT/ndb/Packages.db" "$OUT/blobs" < "$work/blobs.hex"
rm -rf "$work"
