#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_install.sh SOURCE_DIR BUILD_DIR: what users and packagers get.
# - the man page passes mandoc's lint, renders with its sections and bears
#   the project's version;
# - `cmake --install` with DESTDIR and a prefix puts the binary, the man
#   page and the bash, zsh and fish completions where the shells look under
#   that prefix, and nothing that belongs to the Debian package alone;
# - the Debian package build puts zsh's completion where Debian's zsh looks,
#   adds the copyright file and the changelog, depends on the OpenAL
#   runtime, has the project's version, and its binary runs once unpacked.
source "$(dirname "$0")/../support/lib.sh"
set -eu
source_dir=$1 build_dir=$2
need mandoc mandoc
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || stop "no project version in the build"
mandoc -T lint -W style "$build_dir/alreport.1" || stop "man page lint"
rendered=$(mandoc -T ascii "$build_dir/alreport.1" | sed "s/.\x08//g")
grep -q "alreport $version" <<<"$rendered" || stop "man page does not name version $version"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "$heading" <<<"$rendered" || stop "man page has no $heading section"
done
echo "ok: man page"

common="share/man/man1/alreport.1.gz share/bash-completion/completions/alreport
    share/fish/vendor_completions.d/alreport.fish"
DESTDIR=$scratch/destdir cmake --install "$build_dir" --prefix /usr/local > /dev/null
[ -x "$scratch/destdir/usr/local/bin/alreport" ] || stop "install: no usr/local/bin/alreport"
for file in $common share/zsh/site-functions/_alreport; do
    [ -f "$scratch/destdir/usr/local/$file" ] || stop "install: no usr/local/$file"
done
[ ! -e "$scratch/destdir/usr/local/share/doc" ] || stop "install: the package's own files: $(find "$scratch/destdir/usr/local/share/doc")"
echo "ok: install"

# The package's build, as the package preset makes it: the program alone.
cmake -S "$source_dir" -B "$scratch/package-build" -DALREPORT_DEBIAN_PACKAGE=ON -DBUILD_TESTING=OFF \
    -DALREPORT_BENCHMARKS=OFF > /dev/null
cmake --build "$scratch/package-build" --target alreport manpage > /dev/null
(cd "$scratch/package-build" && cpack -B "$scratch/package" > /dev/null)
deb=$(ls "$scratch"/package/alreport_*.deb)
files="$common share/zsh/vendor-completions/_alreport share/doc/alreport/copyright share/doc/alreport/changelog.gz"
dpkg-deb -f "$deb" Depends | grep -q 'libopenal1' || stop "package does not depend on libopenal1"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || stop "package version is not $version"
for file in $files; do
    dpkg-deb -c "$deb" | grep -q " ./usr/$file\$" || stop "package has no usr/$file"
done
dpkg -x "$deb" "$scratch/root"
zcat "$scratch/root/usr/share/doc/alreport/changelog.gz" | head -n 1 | grep -q "^alreport ($version) " \
    || stop "the changelog does not open with version $version"
usage=$("$scratch/root/usr/bin/alreport" --help)
[ "$usage" = "Usage: $scratch/root/usr/bin/alreport [playback device]" ] || stop "unpacked binary: $usage"
echo "ok: package"
