#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_completion.sh COMPLETION ALREPORT FAKE_LIBRARY_DIR GOLDEN_DIR: the
# bash completion of device names, against the stand-in library with names
# full of what a shell treats specially, and against the real library.
set -u
completion=$1 alreport=$2 fake_dir=$3 golden_dir=$(cd "$4" && pwd)
scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# shellcheck source=/dev/null
source "$completion"

# Completes the words of a command line whose last word is being typed, as
# bash would, and prints each candidate as the shell reads it back: one
# line per candidate, or "SPLIT" where a candidate is not one word.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _alreport "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local reply
    for reply in "${COMPREPLY[@]}"; do
        eval "set -- $reply"
        if [ $# = 1 ]; then printf '%s\n' "$1"; else echo SPLIT; fi
    done
}

expect() {
    local what=$1 expected=$2 got=$3
    [ "$got" = "$expected" ] || fail "$what: expected [$expected], got [$got]"
}

names=('Living Room (HDMI)' "Joe's \"Mic\"" 'Costs $HOME and $(date)' 'Back\slash \\ twice' $'Tab\there' 'Living')
list=
for name in "${names[@]}"; do
    escaped=${name//\\/\\\\}
    escaped=${escaped//\"/\\\"}
    escaped=${escaped//$'\t'/\\t}
    list+="\"$escaped\\0\" "
done
printf 'include %s/base.inc\nstring nodevice ALC_ALL_DEVICES_SPECIFIER = %s\n' "$golden_dir" "$list" > "$scratch/awkward.scenario"
export LD_LIBRARY_PATH=$fake_dir FAKE_OPENAL_SCENARIO=$scratch/awkward.scenario

expect "every name, each one word" "$(printf '%s\n' "${names[@]}")" "$(complete_line "$alreport" '')"
expect "an unquoted prefix" $'Living Room (HDMI)\nLiving' "$(complete_line "$alreport" 'Liv')"
expect "a prefix with an escaped space" 'Living Room (HDMI)' "$(complete_line "$alreport" 'Living\ R')"
expect "a prefix in double quotes" "Joe's \"Mic\"" "$(complete_line "$alreport" "\"Joe's")"
expect "a prefix in single quotes" 'Costs $HOME and $(date)' "$(complete_line "$alreport" "'Costs \$HOME")"
expect "a prefix with a backslash" 'Back\slash \\ twice' "$(complete_line "$alreport" 'Back\\')"
expect "no name matches" "" "$(complete_line "$alreport" 'Nothing')"
expect "the second argument" "" "$(complete_line "$alreport" 'Living' '')"
echo "ok: the stand-in library's names"

# The report fails after the lists (no device opens): the names still come.
printf 'include %s\nopen = fail\n' "$scratch/awkward.scenario" > "$scratch/failing.scenario"
FAKE_OPENAL_SCENARIO=$scratch/failing.scenario
expect "a failed open" "$(printf '%s\n' "${names[@]}")" "$(complete_line "$alreport" '')"

# A library that only makes noise: nothing reaches the terminal.
printf '#!/bin/sh\necho "library noise" >&2\nexit 1\n' > "$scratch/noisy"
chmod +x "$scratch/noisy"
COMP_WORDS=("$scratch/noisy" '')
COMP_CWORD=1
_alreport "$scratch/noisy" '' "$scratch/noisy" > "$scratch/terminal" 2>&1
expect "a failing library's terminal" "" "$(cat "$scratch/terminal")"
expect "a failing library's words" "0" "${#COMPREPLY[@]}"
echo "ok: failures stay quiet"

# The real library on its null output: its own names, as its report lists
# them.
unset LD_LIBRARY_PATH FAKE_OPENAL_SCENARIO ALSOFT_CONF ALSOFT_LOGLEVEL
mkdir -p "$scratch/home" "$scratch/empty"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home XDG_DATA_HOME=$scratch/home \
    XDG_CONFIG_DIRS=$scratch/empty XDG_DATA_DIRS=$scratch/empty ALSOFT_DRIVERS=null
listed=$("$alreport" | sed -n '/^Available playback devices:$/,/^Available capture devices:$/s/^    //p')
[ -n "$listed" ] || fail "the real library lists no playback device"
expect "the real library" "$listed" "$(complete_line "$alreport" '')"
echo "ok: the real library's names"
exit $failed
