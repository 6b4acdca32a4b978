#!/usr/bin/env bash
# check_install.sh SOURCE_DIR BUILD_DIR: what users and packagers get.
# - the man page passes mandoc's lint and renders with its sections;
# - `cmake --install` with DESTDIR and a /usr prefix puts the binary and the
#   man page where they belong;
# - the Debian package depends on the OpenAL runtime, carries the man page,
#   and its binary runs once unpacked.
set -eu
source_dir=$1 build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*"; exit 1; }
for tool in mandoc dpkg-deb dpkg-shlibdeps cpack; do
    command -v $tool >/dev/null || { echo "SKIPPED: $tool not found"; exit 77; }
done

mandoc -T lint -W style "$source_dir/doc/alreport.1" || fail "man page lint"
rendered=$(mandoc -T ascii "$source_dir/doc/alreport.1" | sed "s/.\x08//g")
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "$heading" <<<"$rendered" || fail "man page has no $heading section"
done
echo "ok: man page"

DESTDIR=$scratch/destdir cmake --install "$build_dir" --prefix /usr > /dev/null
[ -x "$scratch/destdir/usr/bin/alreport" ] || fail "install: no usr/bin/alreport"
[ -f "$scratch/destdir/usr/share/man/man1/alreport.1.gz" ] || fail "install: no man page"
echo "ok: install"

(cd "$build_dir" && cpack -B "$scratch/package" > /dev/null)
deb=$(ls "$scratch"/package/alreport_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libopenal1' || fail "package does not depend on libopenal1"
dpkg-deb -c "$deb" | grep -q ' ./usr/share/man/man1/alreport.1.gz$' || fail "package has no man page"
dpkg -x "$deb" "$scratch/root"
usage=$("$scratch/root/usr/bin/alreport" --help)
[ "$usage" = "Usage: $scratch/root/usr/bin/alreport [playback device]" ] || fail "unpacked binary: $usage"
echo "ok: package"
