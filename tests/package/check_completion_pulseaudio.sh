#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_completion_pulseaudio.sh COMPLETION_DIR ALREPORT: bash completion on
# a real PulseAudio-protocol server with sinks like a desktop's: PulseAudio,
# or PipeWire's pulse server where make test keeps PulseAudio off this
# machine. Listing the devices
# makes the library open one short probe stream per list; a TAB must make
# no more, and never the playing stream of a context, which a whole report
# makes. Then completions checked against the report's own names, and
# names holding what a terminal would obey listed by TAB TAB without the
# terminal obeying any of it.
source "$(dirname "$0")/../support/lib.sh"
completion=$(cd "$1" && pwd) binary=$(readlink -f "$2")
need tmux tmux
need timeout coreutils
need pactl pulseaudio-utils
support=$(cd "$(dirname "$0")/../support" && pwd)
if command -v pulseaudio > /dev/null; then
    parts=(pulseaudio)
else
    # The PipeWire family, where it is what this machine has.
    for tool in dbus-daemon pipewire wireplumber pipewire-pulse; do need $tool $tool; done
    parts=(bus pipewire wireplumber pipewire-pulse)
fi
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
    PULSE_CLIENTCONFIG=$scratch/client.conf ALSOFT_DRIVERS=pulse XDG_STATE_HOME=$HOME \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/bus
# Each part waits for the one before it to be there.
ready() {
    case $1 in
    bus) [ -S "$scratch/bus" ] ;;
    pipewire) [ -S "$scratch/run/pipewire-0" ] ;;
    *) true ;;
    esac
}
for part in "${parts[@]}"; do
    "$support/pulse_server.sh" $part > "$scratch/$part.log" 2>&1 &
    at_exit "kill $! 2> /dev/null; wait $! 2> /dev/null"
    deadline=$((SECONDS + patience))
    until ready $part; do
        [ $SECONDS -lt $deadline ] || { cat "$scratch/$part.log"; stop "$part did not start"; }
        sleep 0.1
    done
done
deadline=$((SECONDS + patience))
until pactl info > /dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { cat "$scratch"/*.log; stop "the sound server did not start"; }
    sleep 0.1
done
# A null sink described as $2. PulseAudio splits properties at spaces unless
# they are escaped; PipeWire takes the value quoted whole, and would keep
# the backslashes. PipeWire makes the sink's node a moment later.
sinks=0
add_sink() {
    local properties="device.description=\"${2// /\\ }\""
    [ "${parts[0]}" = pulseaudio ] || properties="'device.description=\"$2\"'"
    pactl load-module module-null-sink sink_name=$1 "sink_properties=$properties" > /dev/null || stop "loading a sink"
    local deadline=$((SECONDS + patience))
    until [ "$(pactl list short sinks | wc -l)" -gt $sinks ]; do
        [ $SECONDS -lt $deadline ] || stop "the sink $1 did not appear"
        sleep 0.05
    done
    sinks=$((sinks + 1))
}
kitchen=$(printf 'Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbcche \xe2\x99\xab')
sink=0
for description in 'Living Room (HDMI)' 'Desk Speakers' 'Desk Speakers' "$kitchen"; do
    add_sink sink$((sink++)) "$description"
done
listed=$("$alreport" | sed -n '/^Available playback devices:$/,/^Available capture devices:$/s/^    //p')
second=$(grep -x 'Desk Speakers.\+' <<< "$listed") || stop "no second Desk Speakers in [$listed]"

pactl subscribe >> "$scratch/events" 2> /dev/null &
at_exit "kill $! 2> /dev/null"
streams() { grep -c "Event '$1' on $2 #" "$scratch/events"; }
# The server sends its events in order: once the event of a sink loaded now
# has arrived, so has every event before it.
barrier() {
    local before module deadline=$((SECONDS + patience))
    before=$(streams new sink)
    module=$(pactl load-module module-null-sink sink_name=barrier) || stop "loading the barrier sink"
    until [ "$(streams new sink)" -gt "$before" ]; do
        [ $SECONDS -lt $deadline ] || stop "the server's events stopped arriving"
        sleep 0.05
    done
    pactl unload-module "$module"
}
start_shell bash $(shell_command bash)
barrier
: > "$scratch/events"
tmux_ send-keys -t shell -l "alreport Liv"
tmux_ send-keys -t shell Tab
await 'HDMI' || fail "pulse: no completion of Liv"
runs_end || fail "pulse: the TAB's run did not end"
barrier
tab_new=$(streams new sink-input) tab_changed=$(streams change sink-input) tab_removed=$(streams remove sink-input)
tmux_ send-keys -t shell C-u
: > "$scratch/events"
"$alreport" > /dev/null
barrier
whole_new=$(streams new sink-input) whole_removed=$(streams remove sink-input)
[ "$tab_removed" = "$tab_new" ] || fail "pulse: a TAB left $((tab_new - tab_removed)) playback stream(s) open"
[ "$whole_removed" = "$whole_new" ] || fail "pulse: a whole report left $((whole_new - whole_removed)) stream(s) open"
echo "streams: a TAB made $tab_new playback stream(s) ($tab_changed changed), a whole report $whole_new"
[ "$tab_new" -le 1 ] || fail "pulse: a TAB made $tab_new playback streams, more than the list's probe"
# PulseAudio changes a stream only once it plays; PipeWire's pulse server
# sends changes for a stream that is only being set up, too.
[ "${parts[0]}" != pulseaudio ] || [ "$tab_changed" = 0 ] || fail "pulse: a TAB made a playing stream"
[ "$whole_new" -gt "$tab_new" ] || fail "pulse: a whole report made no more streams ($whole_new) than a TAB"

for row in "Liv:Living Room (HDMI)" '"Desk Speakers #:'"$second" "'Kopf:$kitchen"; do
    complete_and_run "bash on PulseAudio" "${row%%:*}" "${row#*:}"
done

# Sinks named by a program that wants the terminal: a title, a colour, and
# a C1 CSI in UTF-8. TAB TAB lists them; the terminal must show them, and
# neither take the title nor colour the screen.
sink=0
for description in $'Evil\e]0;TITLE\aOne' $'Evil\e[31mTwo' $'Evil\xc2\x9b31mThree'; do
    add_sink evil$((sink++)) "$description"
done
title=$(tmux_ display-message -p -t shell '#{pane_title}')
tmux_ send-keys -t shell C-u
tmux_ send-keys -t shell -l "alreport Evi"
# bash inserts what the names share, in $'...' once a hidden byte is part of
# it; then TAB TAB lists them. A TAB that came too soon is pressed again,
# and the last look waits as long as a busy machine may need.
listed() { await 'Three' "${1:-3}" && await 'One' 1 && await '31mTwo' 1; }
for tab in 1 2 3; do
    tmux_ send-keys -t shell Tab
    runs_end
    tmux_ send-keys -t shell Tab
    listed && break
done
if listed "$patience"; then
    echo "ok: pulse: TAB TAB lists the names that hold control characters"
else
    fail "pulse: TAB TAB did not list the names as text:"
    screen
fi
[ "$(tmux_ display-message -p -t shell '#{pane_title}')" = "$title" ] || fail "pulse: a listed name set the title"
! tmux_ capture-pane -e -p -t shell | grep -q $'\e\\[[0-9;]*31m' || fail "pulse: a listed name coloured the screen"
tmux_ send-keys -t shell C-c
finish
