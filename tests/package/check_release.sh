#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_release.sh SOURCE_DIR: the package as a distribution takes it.
# - `make package` in two copies of the tree at two different paths, one
#   owned by another user, gives byte-identical .deb files, with nothing set
#   by the caller;
# - lintian --pedantic reports no error and no warning on it;
# - its binaries carry the protections distributions build with;
# - a packager's own flags are kept: with dpkg-buildflags' flags and
#   CMAKE_BUILD_TYPE=None the build uses them, not ours.
source "$(dirname "$0")/../support/lib.sh"
set -eu
source_dir=$1
need make make
need lintian lintian
need hardening-check devscripts
need dpkg-buildflags dpkg-dev
need dpkg-shlibdeps dpkg-dev
unset SOURCE_DATE_EPOCH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

# Two copies of the project's files and history, at two paths; as root,
# the second is owned by another user, as a shared build tree is, where git
# refuses to read a repository unless told that it is safe.
copy_tree "$source_dir" "$scratch/first"
copy_tree "$source_dir" "$scratch/second/at/another/depth"
[ "$(id -u)" != 0 ] || chown -R nobody: "$scratch/second"
for tree in "$scratch/first" "$scratch/second/at/another/depth"; do
    make -C "$tree" --no-print-directory NO_DEPS=1 package > "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "make package in $tree"; }
done
first=$(ls "$scratch"/first/build-package/alreport_*.deb)
second=$(ls "$scratch"/second/at/another/depth/build-package/alreport_*.deb)
cmp "$first" "$second" || stop "two builds at two paths, one owned by another user, differ"
echo "ok: reproducible"
# The tree owned by another user, configured through a symbolic link to it:
# git still reads its history, for the configure and for the package.
ln -s "$scratch/second/at/another/depth" "$scratch/link"
cmake -S "$scratch/link" -B "$scratch/linked" -DBUILD_TESTING=OFF -DALREPORT_BENCHMARKS=OFF > "$scratch/log" 2>&1 ||
    { cat "$scratch/log"; stop "configure through a symbolic link"; }
cmake -P "$scratch/linked/SourceDate.cmake" >> "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "the package's date script"; }
if grep 'no git history readable' "$scratch/log"; then
    fail "through a symbolic link, the package's date is not the last commit's"
else
    echo "ok: the package's date through a symbolic link"
fi

status=0
TMPDIR=$scratch lintian --pedantic "$first" > "$scratch/lintian" 2>&1 || status=$?
# 1 means it found errors, which the lines below show; more means it failed.
[ "$status" -le 1 ] || { cat "$scratch/lintian"; stop "lintian could not check the package"; }
if grep -E '^(E|W): ' "$scratch/lintian"; then stop "lintian"; fi
echo "ok: lintian"

dpkg -x "$first" "$scratch/root"
hardening() {
    # Its status also counts protections asked of no one here (control-flow
    # integrity needs startup files this distribution lacks): read its lines.
    hardening-check "$1" > "$scratch/hardening" 2>&1 || true
    for protection in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
        "Read-only relocations" "Immediate binding"; do
        grep -q "^ $protection: yes" "$scratch/hardening" || { cat "$scratch/hardening"; stop "$2: $protection"; }
    done
}
hardening "$scratch/root/usr/bin/alreport" "package"
hardening "$scratch/root/usr/bin/alreport-gather" "the package's alreport-gather"
echo "ok: hardened"

# The protections are the project's own, asked for in its compile and link
# commands: the toolchain here adds some of them by itself, so the binary
# alone cannot tell. A launcher records each command as the build runs it.
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec "$@"\n' "$scratch/commands" > "$scratch/record"
chmod +x "$scratch/record"
cmake -S "$scratch/first" -B "$scratch/ours" -DBUILD_TESTING=OFF -DALREPORT_BENCHMARKS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$scratch/record" -DCMAKE_CXX_LINKER_LAUNCHER="$scratch/record" \
    > "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "configure with the launcher"; }
cmake --build "$scratch/ours" --target alreport > "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "build with the launcher"; }
compile=$(grep -m1 -- '-c .*app/main.cpp' "$scratch/commands") || stop "no compile command for app/main.cpp"
link=$(grep -m1 -- '-o alreport' "$scratch/commands") || stop "no link command for alreport"
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fstack-clash-protection -fcf-protection -fPIE; do
    [[ " $compile " == *" $flag "* ]] || fail "the compile command lacks $flag: $compile"
done
for flag in -Wl,-z,relro -Wl,-z,now -pie; do
    [[ " $link " == *" $flag "* ]] || fail "the link command lacks $flag: $link"
done
[ $failed = 0 ] && echo "ok: the project's own protections"

# A distribution's build: its own flags, no build type of ours. The flags
# must reach the compiler as given, and ours must not be added beside them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$scratch/first" -B "$scratch/distro" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
    -DALREPORT_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "configure"; }
cmake --build "$scratch/distro" > "$scratch/log" 2>&1 || { cat "$scratch/log"; stop "distribution build"; }
command=$(grep -m1 '"command": ".*app/main.cpp' "$scratch/distro/compile_commands.json")
for flag in $(dpkg-buildflags --get CXXFLAGS); do
    [[ $command == *" $flag "* ]] || stop "the packager's $flag is missing: $command"
done
for ours in -fstack-protector -D_FORTIFY_SOURCE; do
    [ "$(grep -o -- " $ours" <<<"$command" | wc -l)" = 1 ] || stop "$ours added beside the packager's: $command"
done
hardening "$scratch/distro/alreport" "distribution build"
echo "ok: the packager's flags"
finish
