#!/usr/bin/env bash
# Makes one rpm database of two small packages in every format the reader
# knows, in OUT:
#   sqlite/rpmdb.sqlite      written by rpm itself (rpm --initdb, rpm -i --justdb)
#   bdb-le/Packages          the same header blobs loaded by db5.3_load, little-endian
#   bdb-be/Packages          ... big-endian
#   ndb/Packages.db          the same blobs in an NDB slot file
#   blobs/N                  each header blob alone
# and, of a set of eight packages (kxset, kxset-a to -f, kxset-big), in set/:
#   expected                 what rpm -qa lists of them, sorted
#   wal/rpmdb.sqlite(-wal)   a snapshot taken while the last transaction (two
#                            packages) was only in the write-ahead log
#   bdb16k, bdb64k/Packages  Berkeley DB with 16 and 64 KiB pages: most headers
#                            on the hash pages themselves
#   bdb512/Packages          512-byte pages, every header on overflow pages;
#                            bdb512-cut/Packages is the same missing its last page
#   ndb/Packages.db          NDB; ndb-badslot/Packages.db has its third slot damaged
# and journal/db(-journal): an SQLite file with a hot rollback journal (an
# uncommitted UPDATE of every row's x from 1 to 2, spilled into the file).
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
ndb() { perl -e '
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
  close $fh;' "$@"; }
ndb "$OUT/ndb/Packages.db" "$OUT/blobs" < "$work/blobs.hex"

# --- the set of eight -------------------------------------------------------
set="$OUT/set"
mkdir -p "$set"/{wal,bdb16k,bdb64k,bdb512,bdb512-cut,ndb,ndb-badslot,scratch} "$OUT/journal"
big=$(head -c 6000 /dev/zero | tr '\0' 'x' | fold -w 70)
{
  printf 'Name: kxset\nVersion: 1.0\nRelease: 1\nSummary: Set\nLicense: MIT\nBuildArch: noarch\n%%description\nSet.\n'
  for p in a b c d e f; do printf '%%package %s\nSummary: %s\n%%description %s\n%s\n' $p $p $p $p; done
  printf '%%package big\nSummary: big\n%%description big\n%s\n' "$big"
  printf '%%files\n'
  for p in a b c d e f big; do printf '%%files %s\n' $p; done
} > "$work/SPECS/kxset.spec"
HOME="$work" rpmbuild --quiet --define "_topdir $work" -bb "$work/SPECS/kxset.spec" >/dev/null 2>&1
R="$work/RPMS/noarch"
live="$work/live"
mkdir -p "$live"
HOME="$work" rpm --dbpath "$live" --initdb
HOME="$work" rpm --dbpath "$live" -i --justdb --nodeps --noscripts \
  "$R"/kxset-1.0-1.noarch.rpm "$R"/kxset-{a,b,c,d,e}-1.0-1.noarch.rpm >/dev/null 2>&1
count() { sqlite3 "file:$1?mode=ro" "SELECT count(*) FROM Packages;"; }
# waits until cmd prints want, for up to 60 seconds
waitfor() {
  local want=$1; shift
  for _ in $(seq 600); do [ "$("$@" 2>/dev/null)" = "$want" ] && return 0; sleep 0.1; done
  echo "gave up waiting for $want from $*" >&2; return 1
}
# A reader holding the old snapshot keeps rpm's closing checkpoint from
# folding the new transaction into the file: it stays in the log alone.
mkfifo "$work/holder"
sqlite3 "$live/rpmdb.sqlite" < "$work/holder" > "$work/holder.out" 2>&1 &
holder=$!
exec 7>"$work/holder"
echo "BEGIN; SELECT count(*) FROM Packages;" >&7
waitfor 6 cat "$work/holder.out"
# (without the holder's pipe, so that closing it ends the holder)
HOME="$work" rpm --dbpath "$live" -i --justdb --nodeps --noscripts \
  "$R"/kxset-{f,big}-1.0-1.noarch.rpm >/dev/null 2>&1 7>&- &
installer=$!
waitfor 8 count "$live/rpmdb.sqlite"
cp "$live/rpmdb.sqlite" "$live/rpmdb.sqlite-wal" "$set/wal/"
exec 7>&-
wait "$holder" || true
wait "$installer"
[ "$(sqlite3 "file:$set/wal/rpmdb.sqlite?mode=ro&immutable=1" 'SELECT count(*) FROM Packages;')" = 6 ] || {
  echo "the snapshot's last transaction is not in its log alone" >&2; exit 1; }
cp "$set/wal/rpmdb.sqlite" "$set/wal/rpmdb.sqlite-wal" "$set/scratch/"
HOME="$work" rpm --dbpath "$set/scratch" -qa | LC_ALL=C sort > "$set/expected"
sqlite3 "$set/scratch/rpmdb.sqlite" "SELECT hnum || ' ' || lower(hex(blob)) FROM Packages ORDER BY hnum;" > "$work/set.hex"
rm -rf "$set/scratch"
for ps in 16384 65536 512; do
  dir=bdb16k; [ $ps = 65536 ] && dir=bdb64k; [ $ps = 512 ] && dir=bdb512
  perl -e '
    my ($ps) = @ARGV;
    print "VERSION=3\nformat=bytevalue\ntype=hash\ndb_pagesize=$ps\ndb_lorder=1234\nHEADER=END\n";
    while (<STDIN>) { chomp; my ($n, $hex) = split / /; print " ", unpack("H*", pack("V", $n)), "\n $hex\n"; }
    print "DATA=END\n";' "$ps" < "$work/set.hex" > "$work/set-$ps.dump"
  db5.3_load -f "$work/set-$ps.dump" "$set/$dir/Packages"
done
cp "$set/bdb512/Packages" "$set/bdb512-cut/Packages"
truncate -s -512 "$set/bdb512-cut/Packages"
mkdir -p "$work/setblobs"
ndb "$set/ndb/Packages.db" "$work/setblobs" < "$work/set.hex"
cp "$set/ndb/Packages.db" "$set/ndb-badslot/Packages.db"
# The third slot's magic (slots start at byte 32, 16 bytes each).
printf 'XXXX' | dd of="$set/ndb-badslot/Packages.db" bs=1 seek=$((32 + 2 * 16)) conv=notrunc 2>/dev/null

# --- a hot rollback journal -------------------------------------------------
jl="$work/jlive"
mkdir -p "$jl"
sqlite3 "$jl/db" "CREATE TABLE t(x, pad); INSERT INTO t SELECT 1, randomblob(3000) FROM
  (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 50) SELECT i FROM c);"
mkfifo "$work/writer"
sqlite3 "$jl/db" < "$work/writer" > "$work/writer.out" 2>&1 &
writer=$!
exec 8>"$work/writer"
# A cache of one page spills the uncommitted rows into the file itself.
echo "PRAGMA cache_size=1; BEGIN; UPDATE t SET x = 2; SELECT 'spilled';" >&8
waitfor spilled cat "$work/writer.out"
cp "$jl/db" "$jl/db-journal" "$OUT/journal/"
exec 8>&-
wait "$writer" || true
rm -rf "$work"
