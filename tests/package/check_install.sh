#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_install.sh SOURCE_DIR BUILD_DIR: what users and packagers get.
# - the man pages pass mandoc's lint, render with their sections and bear
#   the project's version;
# - `cmake --install` with DESTDIR and a prefix puts the binaries, the man
#   pages, the guide and the bash, zsh and fish completions where the shells
#   look under that prefix, and nothing that belongs to the Debian package
#   alone; the man page names the guide under the prefix installed to;
# - the Debian package build puts zsh's completion where Debian's zsh looks,
#   adds the copyright file, the changelog and the guide, compressed, and
#   its man pages name that guide; it depends on the OpenAL
#   runtime, recommends the sound server's client library, has the
#   project's version, and its binaries run once unpacked.
source "$(dirname "$0")/../support/lib.sh"
set -eu
source_dir=$1 build_dir=$2
need mandoc mandoc
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || stop "no project version in the build"
for page in alreport alreport-gather; do
    mandoc -T lint -W style "$build_dir/$page.1" || stop "$page.1: man page lint"
    rendered=$(mandoc -T ascii "$build_dir/$page.1" | sed "s/.\x08//g")
    grep -q "alreport $version" <<<"$rendered" || stop "$page.1 does not name version $version"
    headings="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT EXAMPLES SEE_ALSO"
    [ $page = alreport ] || headings="NAME SYNOPSIS DESCRIPTION LIMITS EXIT_STATUS ENVIRONMENT SEE_ALSO"
    for heading in $headings; do
        heading=${heading//_/ }
        grep -qx "$heading" <<<"$rendered" || stop "$page.1 has no $heading section"
    done
done
echo "ok: man pages"

common="share/man/man1/alreport.1.gz share/man/man1/alreport-gather.1.gz share/bash-completion/completions/alreport
    share/bash-completion/completions/alreport-gather share/fish/vendor_completions.d/alreport.fish
    share/fish/vendor_completions.d/alreport-gather.fish"
DESTDIR=$scratch/destdir cmake --install "$build_dir" --prefix /usr/local > /dev/null
for program in alreport alreport-gather; do
    [ -x "$scratch/destdir/usr/local/bin/$program" ] || stop "install: no usr/local/bin/$program"
done
for file in $common share/zsh/site-functions/_alreport; do
    [ -f "$scratch/destdir/usr/local/$file" ] || stop "install: no usr/local/$file"
done
docs=$(cd "$scratch/destdir/usr/local/share/doc" && find . -type f)
[ "$docs" = ./alreport/reading-a-report.md ] || stop "install: documentation other than the guide: $docs"
cmp -s "$scratch/destdir/usr/local/share/doc/alreport/reading-a-report.md" "$source_dir/doc/reading-a-report.md" ||
    stop "install: the guide is not the source's"
# The man page names the guide where this install put it, whatever prefix
# the build was made for.
DESTDIR=$scratch/elsewhere cmake --install "$build_dir" --prefix /opt/alreport > /dev/null
for prefix in /usr/local /opt/alreport; do
    root=$scratch/destdir
    [ $prefix = /usr/local ] || root=$scratch/elsewhere
    for page in alreport alreport-gather; do
        zcat "$root$prefix/share/man/man1/$page.1.gz" | mandoc -T ascii | sed "s/.\x08//g" | tr -s ' \n' '  ' |
            grep -q "$prefix/share/doc/alreport/reading-a-report.md" || stop "install under $prefix: $page.1 does not name the guide there"
    done
done
echo "ok: install"

# The package's build, as the package preset makes it: the program alone.
cmake -S "$source_dir" -B "$scratch/package-build" -DALREPORT_DEBIAN_PACKAGE=ON -DBUILD_TESTING=OFF \
    -DALREPORT_BENCHMARKS=OFF > /dev/null
cmake --build "$scratch/package-build" --target alreport alreport-gather manpage > /dev/null
(cd "$scratch/package-build" && cpack -B "$scratch/package" > /dev/null)
deb=$(ls "$scratch"/package/alreport_*.deb)
files="$common share/zsh/vendor-completions/_alreport share/doc/alreport/copyright share/doc/alreport/changelog.gz
    share/doc/alreport/reading-a-report.md.gz"
dpkg-deb -f "$deb" Depends | grep -q 'libopenal1' || stop "package does not depend on libopenal1"
# alreport-gather loads libpulse0 when it runs, and goes on without it.
dpkg-deb -f "$deb" Depends | grep -q 'libpulse' && stop "package depends on libpulse0"
[ "$(dpkg-deb -f "$deb" Recommends)" = libpulse0 ] || stop "package does not recommend libpulse0"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || stop "package version is not $version"
for file in $files; do
    dpkg-deb -c "$deb" | grep -q " ./usr/$file\$" || stop "package has no usr/$file"
done
dpkg -x "$deb" "$scratch/root"
zcat "$scratch/root/usr/share/doc/alreport/changelog.gz" | head -n 1 | grep -q "^alreport ($version) " \
    || stop "the changelog does not open with version $version"
zcat "$scratch/root/usr/share/doc/alreport/reading-a-report.md.gz" | cmp -s - "$source_dir/doc/reading-a-report.md" ||
    stop "the package's guide is not the source's"
for page in alreport alreport-gather; do
    zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | mandoc -T ascii | sed "s/.\x08//g" | tr -s ' \n' '  ' |
        grep -q "/usr/share/doc/alreport/reading-a-report.md.gz" || stop "the package's $page.1 does not name its guide"
done
usage=$("$scratch/root/usr/bin/alreport" --help)
[ "$usage" = "Usage: $scratch/root/usr/bin/alreport [playback device]" ] || stop "unpacked binary: $usage"
usage=$("$scratch/root/usr/bin/alreport-gather" --help)
[ "$usage" = "Usage: alreport-gather [PROGRAM | PID]" ] || stop "unpacked alreport-gather: $usage"
echo "ok: package"
