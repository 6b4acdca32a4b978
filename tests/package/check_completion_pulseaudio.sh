#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_completion_pulseaudio.sh COMPLETION_DIR ALREPORT: bash completion on
# a real PulseAudio server with sinks like a desktop's. Listing the devices
# makes the library open one short probe stream per list; a TAB must make
# no more, and never the playing stream of a context, which a whole report
# makes. Then completions checked against the report's own names, and
# names holding what a terminal would obey listed by TAB TAB without the
# terminal obeying any of it.
source "$(dirname "$0")/../support/lib.sh"
completion=$(cd "$1" && pwd) binary=$(readlink -f "$2")
need tmux tmux
need timeout coreutils
need pulseaudio pulseaudio
need pactl pulseaudio-utils
[ -f /usr/share/bash-completion/bash_completion ] ||
    skip "/usr/share/bash-completion/bash_completion not found: install bash-completion"
isolate_library
source "$(dirname "$0")/completion_shell.sh"
setup_alreport "$binary"
library_dir=

mkdir -p "$scratch/run"
chmod 700 "$scratch/run"
printf 'autospawn = no\n' > "$scratch/client.conf"
export XDG_RUNTIME_DIR=$scratch/run PULSE_SERVER=unix:$scratch/run/pulse/native \
    PULSE_CLIENTCONFIG=$scratch/client.conf ALSOFT_DRIVERS=pulse
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    -L module-native-protocol-unix > "$scratch/pulseaudio.log" 2>&1 &
pulse=$! events=
trap 'kill $pulse $events 2> /dev/null; wait; tmux_ kill-server 2> /dev/null; [ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
deadline=$((SECONDS + 30))
until pactl info > /dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { cat "$scratch/pulseaudio.log"; stop "PulseAudio did not start"; }
    sleep 0.1
done
kitchen=$(printf 'Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbcche \xe2\x99\xab')
sink=0
for description in 'Living Room (HDMI)' 'Desk Speakers' 'Desk Speakers' "$kitchen"; do
    pactl load-module module-null-sink sink_name=sink$((sink++)) \
        "sink_properties=device.description=\"${description// /\\ }\"" > /dev/null || stop "loading a sink"
done
listed=$("$alreport" | sed -n '/^Available playback devices:$/,/^Available capture devices:$/s/^    //p')
second=$(grep -x 'Desk Speakers.\+' <<< "$listed") || stop "no second Desk Speakers in [$listed]"

pactl subscribe > "$scratch/events" 2> /dev/null &
events=$!
streams() { grep -c "Event '$1' on $2" "$scratch/events"; }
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

for row in "Liv:Living Room (HDMI)" '"Desk Speakers #:'"$second" "'Kopf:$kitchen"; do
    complete_and_run "bash on PulseAudio" "${row%%:*}" "${row#*:}"
done

# Sinks named by a program that wants the terminal: a title, a colour, and
# a C1 CSI in UTF-8. TAB TAB lists them; the terminal must show them, and
# neither take the title nor colour the screen.
sink=0
for description in $'Evil\e]0;TITLE\aOne' $'Evil\e[31mTwo' $'Evil\xc2\x9b31mThree'; do
    pactl load-module module-null-sink sink_name=evil$((sink++)) \
        "sink_properties=device.description=\"$description\"" > /dev/null || stop "loading a sink"
done
title=$(tmux_ display-message -p -t shell '#{pane_title}')
tmux_ send-keys -t shell C-u
tmux_ send-keys -t shell -l "alreport Evi"
tmux_ send-keys -t shell Tab
sleep 1
runs_end 50
tmux_ send-keys -t shell Tab Tab
if await 'Three' 10 && await 'One' 1 && await '31mTwo' 1; then
    echo "ok: pulse: TAB TAB lists the names that hold control characters"
else
    fail "pulse: TAB TAB did not list the names as text:"
    screen
fi
[ "$(tmux_ display-message -p -t shell '#{pane_title}')" = "$title" ] || fail "pulse: a listed name set the title"
! tmux_ capture-pane -e -p -t shell | grep -q $'\e\\[[0-9;]*31m' || fail "pulse: a listed name coloured the screen"
tmux_ send-keys -t shell C-c
finish
