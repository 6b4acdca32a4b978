#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_release.sh SOURCE_DIR: the package as a distribution takes it.
# - `make package` in two copies of the tree at two different paths gives
#   byte-identical .deb files, with nothing set by the caller;
# - lintian --pedantic reports no error and no warning on it;
# - its binary carries the protections distributions build with;
# - a packager's own flags are kept: with dpkg-buildflags' flags and
#   CMAKE_BUILD_TYPE=None the build uses them, not ours.
set -eu
source_dir=$1
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in make lintian hardening-check dpkg-buildflags dpkg-shlibdeps; do
    command -v $tool >/dev/null || skip "$tool not found (lintian, devscripts, dpkg-dev)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MAKELEVEL MFLAGS SOURCE_DATE_EPOCH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

# A copy as a clone has it: the tracked files and the history, nothing built.
copy() {
    mkdir -p "$1"
    tar -C "$source_dir" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$1" -xf -
}
copy "$scratch/first"
copy "$scratch/second/at/another/depth"
for tree in "$scratch/first" "$scratch/second/at/another/depth"; do
    make -C "$tree" --no-print-directory NO_DEPS=1 package > "$scratch/log" 2>&1 || { cat "$scratch/log"; fail "make package in $tree"; }
done
first=$(ls "$scratch"/first/build-package/alreport_*.deb)
second=$(ls "$scratch"/second/at/another/depth/build-package/alreport_*.deb)
cmp "$first" "$second" || fail "two builds at two paths differ"
echo "ok: reproducible"

status=0
TMPDIR=$scratch lintian --pedantic "$first" > "$scratch/lintian" 2>&1 || status=$?
# 1 means it found errors, which the lines below show; more means it failed.
[ "$status" -le 1 ] || { cat "$scratch/lintian"; fail "lintian could not check the package"; }
if grep -E '^(E|W): ' "$scratch/lintian"; then fail "lintian"; fi
echo "ok: lintian"

dpkg -x "$first" "$scratch/root"
hardening() {
    # Its status also counts protections asked of no one here (control-flow
    # integrity needs startup files this distribution lacks): read its lines.
    hardening-check "$1" > "$scratch/hardening" 2>&1 || true
    for protection in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
        "Read-only relocations" "Immediate binding"; do
        grep -q "^ $protection: yes" "$scratch/hardening" || { cat "$scratch/hardening"; fail "$2: $protection"; }
    done
}
hardening "$scratch/root/usr/bin/alreport" "package"
echo "ok: hardened"

# A distribution's build: its own flags, no build type of ours. The flags
# must reach the compiler as given, and ours must not be added beside them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$scratch/first" -B "$scratch/distro" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
    -DALREPORT_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$scratch/log" 2>&1 || { cat "$scratch/log"; fail "configure"; }
cmake --build "$scratch/distro" > "$scratch/log" 2>&1 || { cat "$scratch/log"; fail "distribution build"; }
command=$(grep -m1 '"command": ".*app/main.cpp' "$scratch/distro/compile_commands.json")
for flag in $(dpkg-buildflags --get CXXFLAGS); do
    [[ $command == *" $flag "* ]] || fail "the packager's $flag is missing: $command"
done
for ours in -fstack-protector -D_FORTIFY_SOURCE; do
    [ "$(grep -o -- " $ours" <<<"$command" | wc -l)" = 1 ] || fail "$ours added beside the packager's: $command"
done
hardening "$scratch/distro/alreport" "distribution build"
echo "ok: the packager's flags"
