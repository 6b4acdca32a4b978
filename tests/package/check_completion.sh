#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_completion.sh COMPLETION_DIR ALREPORT FAKE_LIBRARY_DIR SHELL:
# completion of device names as people use it, in interactive bash (with
# bash-completion), zsh (with compinit) or fish, in a real terminal (tmux),
# against the stand-in library. Each case is typed, completed with TAB, run
# with Enter, and the report that ran must name exactly the device meant;
# nothing a device name holds may run. Words that must complete to nothing
# stay as typed. Then the TAB TAB list, and a stuck library (Ctrl-C, the
# 3-second cut, and the terminal closed).
source "$(dirname "$0")/../support/lib.sh"
completion=$(cd "$1" && pwd) binary=$(readlink -f "$2") fake_dir=$(cd "$3" && pwd) shell=$4
need tmux tmux
need timeout coreutils
case $shell in
zsh | fish) need $shell $shell ;;
esac
[ -f /usr/share/bash-completion/bash_completion ] ||
    skip "/usr/share/bash-completion/bash_completion not found: install bash-completion"
isolate_library

# Names full of what shells treat specially; each case's prefix picks one.
names=('Living Room (HDMI)' 'Desk Speakers' 'Desk Speakers #2' "Joe's \"Mic\"" 'Costs $HOME and $(touch pwned)'
    '`touch pwned2`' 'Back\slash \\ twice' $'Tab\there' 'Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbcche \xe2\x99\xab'
    'Esc\tone')
names[8]=$(printf "${names[8]}")
# Names that would drive the terminal if it received them raw: a window
# title, a clipboard write (OSC 52, "Hello"), C1 controls in UTF-8 (a CSI
# that clears the screen, an OSC title), a control before a hex digit (its
# escape must keep two digits, or it reads back as ESC), and a lone C1 byte
# that is no UTF-8.
hostile=($'Ti\e]0;PWNED-TITLE\aX' $'Clip\e]52;c;SGVsbG8=\a' $'Zed \xc2\x9b2J\xc2\x9d0;PWNED-C1\xc2\x9c'
    $'Ctl\x01bell' $'Lone\x9b2J')
# How the TAB TAB list shows each, as grep patterns.
hostile_listed=('Ti\\x1b]0;PWNED-TITLE\\x07X' 'Clip\\x1b]52;c;SGVsbG8=\\x07' 'Zed \\xc2\\x9b2J\\xc2\\x9d0;PWNED-C1\\xc2\\x9c'
    'Ctl\\x01bell' 'Lone\\x9b2J')
names+=("${hostile[@]}")
# The scenario text of a device list.
scenario_list() {
    local name escaped list=
    for name in "$@"; do
        escaped=${name//\\/\\\\}
        escaped=${escaped//\"/\\\"}
        escaped=${escaped//$'\t'/\\t}
        list+="\"$escaped\\0\" "
    done
    echo "$list"
}
# Nothing but the lists: the opened device is named by the name it was
# opened by, so the report's heading shows what the shell passed. One
# capture device shares a prefix with no playback device.
printf 'extension nodevice ALC_ENUMERATE_ALL_EXT = 1\nstring nodevice ALC_ALL_DEVICES_SPECIFIER = %s\n' \
    "$(scenario_list "${names[@]}")" > "$scratch/names.scenario"
printf 'string nodevice ALC_CAPTURE_DEVICE_SPECIFIER = %s\n' "$(scenario_list 'Desk Microphone')" \
    >> "$scratch/names.scenario"
printf 'include %s\nblock alcIsExtensionPresent "ALC_ENUMERATE_ALL_EXT" = forever\n' "$scratch/names.scenario" \
    > "$scratch/stuck.scenario"
printf 'string nodevice ALC_DEVICE_SPECIFIER = "\\0"\nstring nodevice ALC_CAPTURE_DEVICE_SPECIFIER = %s\n' \
    "$(scenario_list 'Line In')" > "$scratch/empty.scenario"
ln -s names.scenario "$scratch/current.scenario"

source "$(dirname "$0")/completion_shell.sh"
setup_alreport "$binary"
library_dir=$fake_dir

# A run of the build's alreport that is not one of this test's, held in
# the library as another test's might be: nothing here may find or end it.
FAKE_OPENAL_SCENARIO=$scratch/stuck.scenario LD_LIBRARY_PATH=$fake_dir "$binary" > /dev/null 2>&1 < /dev/null &
other=$!
at_exit 'kill $other 2> /dev/null'

# A library stuck on its sound server: Ctrl-C ends the TAB at once, and left
# alone the TAB gives up by itself; either way quietly, and no run is left.
# Ctrl-C first: after an interrupted completion, bash loses the next key
# typed unless it is given a fresh line (as it does with any completion).
clear_screen() {
    tmux_ send-keys -t shell C-c
    sleep 0.3
    tmux_ send-keys -t shell -l clear
    tmux_ send-keys -t shell Enter
    await '^READY\$$'
}
# Presses TAB on an empty first word, in the shell as it is or, with
# `fresh`, in a shell of its own (an interrupted completion can leave bash's
# line editor a key behind); succeeds once the run is under way.
stuck_tab() {
    if [ "${2:-}" = fresh ]; then start_shell $1 $(shell_command $1); else clear_screen; fi
    type_and_tab "alreport "
    local deadline=$((SECONDS + patience))
    until [ -n "$(runs)" ]; do
        [ $SECONDS -lt $deadline ] || { fail "$1: TAB on a stuck library started no run"; return 1; }
        sleep 0.05
    done
}
stuck_library() {
    local shell=$1
    ln -sfn stuck.scenario "$scratch/current.scenario"
    # How each stuck run ended, as the stand-in library saw it: Ctrl-C is a
    # SIGINT, the 3-second cut a SIGTERM.
    : > "$scratch/signals"
    if stuck_tab $shell; then
        # As a person would, a moment after the TAB.
        sleep 0.5
        tmux_ send-keys -t shell C-c
        runs_end
        grep -qx SIGINT "$scratch/signals" && echo "ok: $shell: Ctrl-C ends a stuck TAB" ||
            fail "$shell: Ctrl-C did not end the stuck run (it ended by: $(tr '\n' ' ' < "$scratch/signals"))"
    fi
    : > "$scratch/signals"
    if stuck_tab $shell fresh; then
        runs_end && grep -qx SIGTERM "$scratch/signals" && echo "ok: $shell: a stuck TAB gives up by itself" ||
            fail "$shell: a stuck TAB did not give up: $(runs) $(tr '\n' ' ' < "$scratch/signals")"
    fi
    [ "$(input)" = "alreport" ] || fail "$shell: a stuck TAB changed the line to [$(input)]"
    ! screen | grep -v '^READY' | grep -q . || { fail "$shell: a stuck TAB printed:"; screen; }
    # The terminal closed during a TAB leaves nothing running for long.
    if stuck_tab $shell fresh; then
        end_terminal
        runs_end && echo "ok: $shell: closing the terminal during a stuck TAB leaves no run" ||
            fail "$shell: closing the terminal left runs going: $(runs)"
    fi
    ln -sfn names.scenario "$scratch/current.scenario"
    runs_end || kill -9 $(runs)
}

# typed : the name it must complete to
cases=(
    "Liv" "${names[0]}"
    'Living\ R' "${names[0]}"
    '"Living R' "${names[0]}"
    "'Living R" "${names[0]}"
    '"Desk Speakers #' "${names[2]}"
    "'Desk Speakers #" "${names[2]}"
    "Jo" "${names[3]}"
    '"Jo' "${names[3]}"
    "'Jo" "${names[3]}"
    "Cos" "${names[4]}"
    '"Cos' "${names[4]}"
    "'Cos" "${names[4]}"
    '\`' "${names[5]}"
    "'\`" "${names[5]}"
    "Bac" "${names[6]}"
    '"Bac' "${names[6]}"
    "Kopf" "${names[8]}"
    "'Kopf" "${names[8]}"
    "Esc" "${names[9]}"
)
# fish cannot offer a name with a tab (a tab starts a candidate's
# description), and offers no part of one; the other two can, unquoted, as
# they do the names below.
tab_cases=("Ta" "${names[7]}" "Tab" "${names[7]}")
# A name that would drive the terminal: bash and zsh insert it unquoted in
# $'...', which shows each such byte as an escape; inside a quote, and in
# fish, nothing shows it safely, so nothing is offered.
hostile_cases=("Ti" "${hostile[0]}" "Clip" "${hostile[1]}" "Zed" "${hostile[2]}" "Ctl" "${hostile[3]}"
    "Lone" "${hostile[4]}")
hostile_quoted=('"Ti' "'Clip" '"Zed' '"Tab')
# What must complete to nothing: a capture device's name (the list ends
# with the playback block), a word after the first (alreport reads only
# that one).
nothing=('Desk\ M' 'Desk\ Speakers Liv' '"Desk Speakers" Liv')
[ $shell != fish ] || nothing+=("Ta" "Tab" "Ti" "Clip" "Zed" "Ctl" "Lone")
nothing+=("${hostile_quoted[@]}")

start_shell $shell $(shell_command $shell)
watch_terminal
all=("${cases[@]}")
[ $shell = fish ] || all+=("${tab_cases[@]}" "${hostile_cases[@]}")
for ((i = 0; i < ${#all[@]}; i += 2)); do
    complete_and_run $shell "${all[i]}" "${all[i + 1]}"
done
[ ! -e "$scratch/work/pwned" ] && [ ! -e "$scratch/work/pwned2" ] || stop "$shell: a device name ran a command"
for typed in "${nothing[@]}"; do
    no_completion $shell "$typed"
done
# No playback device at all: the list's marker is no name.
ln -sfn empty.scenario "$scratch/current.scenario"
no_completion $shell ""
ln -sfn names.scenario "$scratch/current.scenario"

# TAB TAB on the names that would drive the terminal lists them visibly:
# unquoted, bash and zsh list each in its $'...' form; inside a quote, and
# in fish, none is offered.
for typed in "" '"'; do
    clear_screen
    tmux_ send-keys -t shell -l "alreport $typed"
    tmux_ send-keys -t shell Tab
    sleep 1
    tmux_ send-keys -t shell Tab Tab
    if [ -z "$typed" ] && [ $shell != fish ]; then
        for listed in "${hostile_listed[@]}"; do
            await "$listed" || fail "$shell: TAB TAB does not list $listed"
        done
    else
        sleep 1
    fi
    tmux_ send-keys -t shell C-c
    await '^READY\$$'
done
terminal_untouched
# TAB TAB lists the names as they are.
clear_screen
tmux_ send-keys -t shell -l "alreport Desk"
tmux_ send-keys -t shell Tab
sleep 1
tmux_ send-keys -t shell Tab Tab
if await 'Speakers #2' && ! screen | grep -v '^READY' | grep -q '\\'; then
    echo "ok: $shell: TAB TAB lists the plain names"
else
    fail "$shell: TAB TAB does not list the plain names:"
    screen
fi
tmux_ send-keys -t shell C-c
await '^READY\$$'
stuck_library $shell
kill -0 $other 2> /dev/null && echo "ok: $shell: another run of the build's alreport is untouched" ||
    fail "$shell: another run of the build's alreport was ended"
finish

