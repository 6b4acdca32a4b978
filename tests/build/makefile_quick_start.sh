#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# makefile_quick_start.sh SOURCE_DIR FAKE_LIBRARY_DIR GOLDEN_DIR: the
# Makefile as a newcomer off Debian meets it, in a copy of the tree with a
# PATH that has no apt-get and no dpkg-query:
# - `make run` installs nothing and, as no sound device can be opened,
#   follows the failed report with one line on standard error and the
#   report on the library's null output, and succeeds;
# - on a terminal, `make run` shows text from the library as alreport shows
#   it there: visibly, with nothing the terminal could obey;
# - without cmake, `make build` stops with one line naming it and its
#   packages.
source "$(dirname "$0")/../support/lib.sh"
set -eu
source_dir=$1 fake_dir=$(cd "$2" && pwd) golden_dir=$(cd "$3" && pwd)
need make make
need script util-linux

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

# The library may only reach a sound server that is not there, whatever
# this machine has.
isolate_library
printf '[general]\ndrivers = pulse\n' > "$ALSOFT_CONF"
printf 'autospawn = no\n' > "$scratch/client.conf"
export XDG_RUNTIME_DIR=$scratch/home PULSE_SERVER=unix:$scratch/no-server PULSE_CLIENTCONFIG=$scratch/client.conf

copy_tree "$source_dir" "$scratch/tree"
status=0
PATH=$scratch/bin make -C "$scratch/tree" --no-print-directory run > "$scratch/out" 2> "$scratch/err" || status=$?
[ "$status" = 0 ] || { cat "$scratch/out" "$scratch/err"; stop "make run exited $status"; }
! grep -q 'Installing' "$scratch/out" "$scratch/err" || stop "make run tried to install packages"
first=$(grep -n -x '!!! Failed to open default device !!!' "$scratch/out" | cut -d: -f1)
[ -n "$first" ] || { cat "$scratch/out"; stop "the first report does not end in the open failure"; }
tail -n +"$first" "$scratch/out" | grep -q -x 'Default playback device: No Output' \
    || { cat "$scratch/out"; stop "no report on the null output after the failure"; }
tail -n +"$first" "$scratch/out" | grep -q -x 'Supported effects:' \
    || { cat "$scratch/out"; stop "the null output's report is not complete"; }
[ "$(cat "$scratch/err")" = "make run: the default device could not be used; what follows is the library's null output (ALSOFT_DRIVERS=null)" ] \
    || { cat "$scratch/err"; stop "standard error is not the one line"; }
[ ! -e "$scratch/tree/build/tests/unit_tests" ] || stop "make run built the tests"
echo "ok: make run without apt-get and without a sound device"

# The stand-in library names its devices and strings with what a terminal
# would obey; script(1) gives make run a terminal and keeps what it got.
LD_LIBRARY_PATH=$fake_dir FAKE_OPENAL_SCENARIO=$golden_dir/outside_text.scenario LC_ALL=C.UTF-8 PATH=$scratch/bin \
    script -qec "make -C '$scratch/tree' --no-print-directory run" "$scratch/terminal" > /dev/null < /dev/null ||
    { cat "$scratch/terminal"; stop "make run on a terminal failed"; }
grep -qF 'Evil\x1b]0;TITLE\x07One' "$scratch/terminal" || { cat -v "$scratch/terminal"; stop "make run on a terminal did not show the names visibly"; }
! LC_ALL=C grep -qF $'\e]0;TITLE' "$scratch/terminal" || stop "make run put a device name's title sequence on the terminal"
grep -q 'alreport > openal-report.txt 2> openal-messages.txt' "$scratch/terminal" || stop "make run on a terminal did not say how to keep the report"
echo "ok: make run on a terminal shows text from the library visibly"

copy_tree "$source_dir" "$scratch/tree2"
status=0
PATH=$scratch/bin-no-cmake make -C "$scratch/tree2" --no-print-directory build > "$scratch/out" 2> "$scratch/err" || status=$?
[ "$status" != 0 ] || stop "make build succeeded without cmake"
[ "$(cat "$scratch/err" | grep -v '^make.*Error')" = "make build: cmake not found: install cmake (Debian/Ubuntu), cmake (Fedora) or cmake (Arch)" ] \
    || { cat "$scratch/out" "$scratch/err"; stop "the missing cmake is not named in one line"; }
echo "ok: make build without cmake"
finish
