#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_completion.sh COMPLETION_DIR ALREPORT FAKE_LIBRARY_DIR GOLDEN_DIR PART:
# completion of device names as people use it, in interactive bash (with
# bash-completion), zsh (with compinit) or fish (PART names the shell), in
# a real terminal (tmux). Each case is typed, completed with TAB, run with Enter, and the
# report that ran must name exactly the device meant; nothing a device name
# holds may run. Then the TAB TAB list, a stuck library (Ctrl-C, and the
# 3-second cut). PART pulseaudio: bash on a real PulseAudio server, where a
# TAB must open no stream beyond the listing's own probes.
source "$(dirname "$0")/../support/lib.sh"
completion=$(cd "$1" && pwd) alreport=$(readlink -f "$2") fake_dir=$(cd "$3" && pwd) golden_dir=$(cd "$4" && pwd)
part=$5
need tmux tmux
need timeout coreutils
case $part in
zsh | fish) need $part $part ;;
esac
bash_completion=/usr/share/bash-completion/bash_completion
[ -f $bash_completion ] || skip "$bash_completion not found: install bash-completion"
isolate_library

# Names full of what shells treat specially; each case's prefix picks one.
names=('Living Room (HDMI)' 'Desk Speakers' 'Desk Speakers #2' "Joe's \"Mic\"" 'Costs $HOME and $(touch pwned)'
    '`touch pwned2`' 'Back\slash \\ twice' $'Tab\there' 'Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbcche \xe2\x99\xab')
names[8]=$(printf "${names[8]}")
list=
for name in "${names[@]}"; do
    escaped=${name//\\/\\\\}
    escaped=${escaped//\"/\\\"}
    escaped=${escaped//$'\t'/\\t}
    list+="\"$escaped\\0\" "
done
# Nothing but the lists: the opened device is named by the name it was
# opened by, so the report's heading shows what the shell passed.
printf 'extension nodevice ALC_ENUMERATE_ALL_EXT = 1\nstring nodevice ALC_ALL_DEVICES_SPECIFIER = %s\n' "$list" \
    > "$scratch/names.scenario"
printf 'include %s\nblock alcIsExtensionPresent "ALC_ENUMERATE_ALL_EXT" = forever\n' "$scratch/names.scenario" \
    > "$scratch/stuck.scenario"
ln -s names.scenario "$scratch/current.scenario"

# The shells find alreport on PATH. A run from the command line (not from a
# completion) leaves its report in $scratch/report for the checks.
mkdir -p "$scratch/bin" "$scratch/work"
cat > "$scratch/bin/alreport" << WRAPPER
#!/bin/bash
case \$1 in *'alreport completion'*) exec "$alreport" "\$@" ;; esac
"$alreport" "\$@" > "$scratch/report.part" 2>&1
mv "$scratch/report.part" "$scratch/report"
WRAPPER
chmod +x "$scratch/bin/alreport"

# One tmux server for each shell, so a server that is still going away never
# takes the next shell with it.
socket=alreport-test-$$-0
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2> /dev/null; [ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
screen() { tmux_ capture-pane -p -t shell; }
# Waits up to $2 seconds for the screen to show $1 (a grep pattern).
await() {
    local deadline=$((SECONDS + ${2:-10}))
    until screen | grep -q -- "$1"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
input() { screen | grep '^READY\$' | tail -n 1 | sed 's/^READY\$ \{0,1\}//'; }

start_shell() {
    local shell=$1
    shift
    tmux_ kill-server 2> /dev/null
    socket=alreport-test-$$-$shell-$SECONDS
    tmux_ -f /dev/null new-session -d -s shell -x 220 -y 50 \
        env PATH="$scratch/bin:$PATH" TERM=xterm LANG=C.UTF-8 LD_LIBRARY_PATH="$library_dir" \
        FAKE_OPENAL_SCENARIO="$scratch/current.scenario" FAKE_OPENAL_SIGNALS="$scratch/signals" HOME="$HOME" XDG_CONFIG_HOME="$HOME" \
        XDG_DATA_HOME="$HOME" ALSOFT_CONF="$ALSOFT_CONF" PULSE_SERVER="${PULSE_SERVER:-}" \
        PULSE_CLIENTCONFIG="${PULSE_CLIENTCONFIG:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$HOME}" \
        ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-}" "$@"
    case $shell in
    bash) tmux_ send-keys -t shell "PS1='READY\$ '; PS2='MORE> '; source $bash_completion; source $completion/alreport" ;;
    zsh) tmux_ send-keys -t shell "PS1='READY\$ '; PS2='MORE> '; fpath=($completion \$fpath); autoload -Uz compinit; compinit -u -D" ;;
    fish) tmux_ send-keys -t shell "function fish_prompt; echo 'READY\$ '; end; set -g fish_autosuggestion_enabled 0; source $completion/alreport.fish" ;;
    esac
    tmux_ send-keys -t shell "; cd $scratch/work; clear" Enter
    await '^READY\$$' || { screen; stop "$shell did not start"; }
}
shell_command() {
    case $1 in
    bash) echo bash --norc --noprofile -i ;;
    zsh) echo zsh -f -i ;;
    fish) echo fish --no-config -i ;;
    esac
}

# Types TEXT, then TAB once the line editor has taken it: a TAB that comes
# with the text can reach zsh before the text does.
type_and_tab() {
    tmux_ send-keys -t shell -l "$1"
    sleep 0.2
    tmux_ send-keys -t shell Tab
}

# Types `alreport TYPED`, TAB, Enter; the report must be on device NAME.
complete_and_run() {
    local shell=$1 typed=$2 name=$3 line heading
    rm -f "$scratch/report"
    tmux_ send-keys -t shell C-u
    type_and_tab "alreport $typed"
    # The line changes once the candidates are in.
    local deadline=$((SECONDS + 10))
    while [ "$(input)" = "alreport $typed" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    line=$(input)
    tmux_ send-keys -t shell Enter
    deadline=$((SECONDS + 10))
    until [ -f "$scratch/report" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
    if [ ! -f "$scratch/report" ]; then
        fail "$shell: [alreport $typed] TAB gave [$line], and Enter ran no report:"
        screen | tail -n 5
        tmux_ send-keys -t shell C-c
        await '^READY\$$' 5
        return
    fi
    heading=$(sed -n 's/^\*\* Info for device "\(.*\)" \*\*$/\1/p' "$scratch/report")
    if [ "$heading" = "$name" ]; then
        echo "ok: $shell: [alreport $typed] TAB [$line]"
    else
        fail "$shell: [alreport $typed] TAB gave [$line], which reported on [$heading], not [$name]"
        head -n 20 "$scratch/report"
    fi
    await '^READY\$$' 5
}

# The runs of alreport under way, and what they left on the screen.
runs() {
    find /proc/[0-9]*/exe -maxdepth 0 -lname "$alreport" 2> /dev/null | cut -d/ -f3
}
# Waits up to $1 tenths of a second for every run to end.
runs_end() {
    local tries=$1
    while [ -n "$(runs)" ]; do
        [ $((tries--)) -gt 0 ] || return 1
        sleep 0.1
    done
}

# A library stuck on its sound server: Ctrl-C ends the TAB at once, and left
# alone the TAB gives up by itself; either way quietly, and no run is left.
# Ctrl-C first: after an interrupted completion, bash loses the next key
# typed unless it is given a fresh line (as it does with any completion).
clear_screen() {
    tmux_ send-keys -t shell C-c
    sleep 0.3
    tmux_ send-keys -t shell -l clear
    tmux_ send-keys -t shell Enter
    await '^READY\$$' 5
}
# Presses TAB on an empty first word, in the shell as it is or, with
# `fresh`, in a shell of its own (an interrupted completion can leave bash's
# line editor a key behind); succeeds once the run is under way.
stuck_tab() {
    if [ "${2:-}" = fresh ]; then start_shell $1 $(shell_command $1); else clear_screen; fi
    type_and_tab "alreport "
    local deadline=$((SECONDS + 3))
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
        runs_end 100
        grep -qx SIGINT "$scratch/signals" && echo "ok: $shell: Ctrl-C ends a stuck TAB" ||
            fail "$shell: Ctrl-C did not end the stuck run (it ended by: $(tr '\n' ' ' < "$scratch/signals"))"
    fi
    : > "$scratch/signals"
    if stuck_tab $shell fresh; then
        runs_end 100 && grep -qx SIGTERM "$scratch/signals" && echo "ok: $shell: a stuck TAB gives up by itself" ||
            fail "$shell: a stuck TAB did not give up: $(runs) $(tr '\n' ' ' < "$scratch/signals")"
    fi
    [ "$(input)" = "alreport" ] || fail "$shell: a stuck TAB changed the line to [$(input)]"
    ! screen | grep -v '^READY' | grep -q . || { fail "$shell: a stuck TAB printed:"; screen; }
    # The terminal closed during a TAB leaves nothing running for long.
    if stuck_tab $shell fresh; then
        tmux_ kill-server
        runs_end 60 && echo "ok: $shell: closing the terminal during a stuck TAB leaves no run" ||
            fail "$shell: closing the terminal left runs going: $(runs)"
    fi
    ln -sfn names.scenario "$scratch/current.scenario"
    runs_end 50 || kill -9 $(runs)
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
)
# fish cannot offer a name with a tab (a tab starts a candidate's
# description); the other two can.
tab_cases=("Tab" "${names[7]}" '"Tab' "${names[7]}")

library_dir=$fake_dir
if [ "$part" != pulseaudio ]; then
    shell=$part
    start_shell $shell $(shell_command $shell)
    all=("${cases[@]}")
    [ $shell = fish ] || all+=("${tab_cases[@]}")
    for ((i = 0; i < ${#all[@]}; i += 2)); do
        complete_and_run $shell "${all[i]}" "${all[i + 1]}"
    done
    [ ! -e "$scratch/work/pwned" ] && [ ! -e "$scratch/work/pwned2" ] || stop "$shell: a device name ran a command"

    # TAB TAB lists the names as they are.
    clear_screen
    tmux_ send-keys -t shell -l "alreport Desk"
    tmux_ send-keys -t shell Tab
    sleep 1
    tmux_ send-keys -t shell Tab Tab
    if await 'Speakers #2' 5 && ! screen | grep -v '^READY' | grep -q '\\'; then
        echo "ok: $shell: TAB TAB lists the plain names"
    else
        fail "$shell: TAB TAB does not list the plain names:"
        screen
    fi
    tmux_ send-keys -t shell C-c
    await '^READY\$$' 5
    stuck_library $shell
    finish
fi

# A real PulseAudio server with sinks like a desktop's, in bash. Listing
# the devices makes the library open one short probe stream per list; a TAB
# must make no more, and never the playing stream of a context, which a
# whole report makes.
need pulseaudio pulseaudio
need pactl pulseaudio-utils
mkdir -p "$scratch/run"
chmod 700 "$scratch/run"
printf 'autospawn = no\n' > "$scratch/client.conf"
export XDG_RUNTIME_DIR=$scratch/run PULSE_SERVER=unix:$scratch/run/pulse/native \
    PULSE_CLIENTCONFIG=$scratch/client.conf ALSOFT_DRIVERS=pulse
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    -L module-native-protocol-unix > "$scratch/pulseaudio.log" 2>&1 &
pulse=$!
trap 'kill $pulse $events 2> /dev/null; wait; tmux_ kill-server 2> /dev/null; [ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
deadline=$((SECONDS + 30))
until pactl info > /dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { cat "$scratch/pulseaudio.log"; stop "PulseAudio did not start"; }
    sleep 0.1
done
sink=0
for description in 'Living Room (HDMI)' 'Desk Speakers' 'Desk Speakers' "${names[8]}"; do
    pactl load-module module-null-sink sink_name=sink$((sink++)) \
        "sink_properties=device.description=\"${description// /\\ }\"" > /dev/null || stop "loading a sink"
done
listed=$("$alreport" | sed -n '/^Available playback devices:$/,/^Available capture devices:$/s/^    //p')
second=$(grep -x 'Desk Speakers.\+' <<< "$listed") || stop "no second Desk Speakers in [$listed]"

pactl subscribe > "$scratch/events" 2> /dev/null &
events=$!
streams() { grep -c "Event '$1' on $2" "$scratch/events"; }
library_dir=
start_shell bash $(shell_command bash)
sleep 1
: > "$scratch/events"
tmux_ send-keys -t shell -l "alreport Liv"
tmux_ send-keys -t shell Tab
await 'HDMI' 10 || fail "pulse: no completion of Liv"
runs_end 50
sleep 1
tab_new=$(streams new sink-input) tab_changed=$(streams change sink-input)
tmux_ send-keys -t shell C-u
: > "$scratch/events"
"$alreport" > /dev/null
sleep 1
whole_new=$(streams new sink-input)
echo "streams: a TAB made $tab_new playback stream(s) ($tab_changed changed), a whole report $whole_new"
[ "$tab_new" -le 1 ] || fail "pulse: a TAB made $tab_new playback streams, more than the list's probe"
[ "$tab_changed" = 0 ] || fail "pulse: a TAB made a playing stream"
[ "$whole_new" -gt "$tab_new" ] || fail "pulse: a whole report made no more streams ($whole_new) than a TAB"

for row in "Liv:Living Room (HDMI)" '"Desk Speakers #:'"$second" "'Kopf:${names[8]}"; do
    complete_and_run "bash on PulseAudio" "${row%%:*}" "${row#*:}"
done
finish
