#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# makefile_quick_start.sh SOURCE_DIR: the Makefile as a newcomer off Debian
# meets it, in a copy of the tree with a PATH that has no apt-get and no
# dpkg-query:
# - `make run` installs nothing and, as no sound device can be opened,
#   follows the failed report with one line on standard error and the
#   report on the library's null output, and succeeds;
# - without cmake, `make build` stops with one line naming it and its
#   packages.
set -eu
source_dir=$1
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
command -v make >/dev/null || skip "make not found"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MAKELEVEL MFLAGS ALSOFT_DRIVERS ALSOFT_LOGLEVEL

# Every command of the usual folders but the ones left out.
path_without() {
    local bin=$1
    shift
    mkdir -p "$bin"
    for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
        for tool in "$dir"/*; do
            local name=${tool##*/}
            [ -e "$bin/$name" ] && continue
            for left_out in "$@"; do [ "$name" = "$left_out" ] && continue 2; done
            ln -s "$tool" "$bin/$name"
        done
    done
}
path_without "$scratch/bin" apt-get apt dpkg-query dpkg
path_without "$scratch/bin-no-cmake" apt-get apt dpkg-query dpkg cmake

copy() {
    mkdir -p "$1"
    tar -C "$source_dir" --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . | tar -C "$1" -xf -
}

# The library may only reach a sound server that is not there, whatever
# this machine has; its configuration comes from here alone.
mkdir -p "$scratch/home" "$scratch/empty"
printf '[general]\ndrivers = pulse\n' > "$scratch/alsoft.conf"
printf 'autospawn = no\n' > "$scratch/client.conf"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home XDG_DATA_HOME=$scratch/home \
    XDG_CONFIG_DIRS=$scratch/empty XDG_DATA_DIRS=$scratch/empty XDG_RUNTIME_DIR=$scratch/home \
    ALSOFT_CONF=$scratch/alsoft.conf PULSE_SERVER=unix:$scratch/no-server PULSE_CLIENTCONFIG=$scratch/client.conf

copy "$scratch/tree"
status=0
PATH=$scratch/bin make -C "$scratch/tree" --no-print-directory run > "$scratch/out" 2> "$scratch/err" || status=$?
[ "$status" = 0 ] || { cat "$scratch/out" "$scratch/err"; fail "make run exited $status"; }
! grep -q 'Installing' "$scratch/out" "$scratch/err" || fail "make run tried to install packages"
first=$(grep -n -x '!!! Failed to open default device !!!' "$scratch/out" | cut -d: -f1)
[ -n "$first" ] || { cat "$scratch/out"; fail "the first report does not end in the open failure"; }
tail -n +"$first" "$scratch/out" | grep -q -x 'Default playback device: No Output' \
    || { cat "$scratch/out"; fail "no report on the null output after the failure"; }
tail -n +"$first" "$scratch/out" | grep -q -x 'Supported effects:' \
    || { cat "$scratch/out"; fail "the null output's report is not complete"; }
[ "$(cat "$scratch/err")" = "make run: no sound device could be opened; what follows is the library's null output (ALSOFT_DRIVERS=null)" ] \
    || { cat "$scratch/err"; fail "standard error is not the one line"; }
[ ! -e "$scratch/tree/build/tests/unit_tests" ] || fail "make run built the tests"
echo "ok: make run without apt-get and without a sound device"

copy "$scratch/tree2"
status=0
PATH=$scratch/bin-no-cmake make -C "$scratch/tree2" --no-print-directory build > "$scratch/out" 2> "$scratch/err" || status=$?
[ "$status" != 0 ] || fail "make build succeeded without cmake"
[ "$(cat "$scratch/err" | grep -v '^make.*Error')" = "make build: cmake not found: install cmake (Debian/Ubuntu), cmake (Fedora) or cmake (Arch)" ] \
    || { cat "$scratch/out" "$scratch/err"; fail "the missing cmake is not named in one line"; }
echo "ok: make build without cmake"
