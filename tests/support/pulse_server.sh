#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pulse_server.sh PROGRAM: one process of a test's own PulseAudio-protocol
# sound server, in the foreground (exec'd, so its process id is the
# caller's to stop), in the caller's environment: XDG_RUNTIME_DIR, HOME and
# XDG_CONFIG_HOME in the test's folder, and for PipeWire a
# DBUS_SESSION_BUS_ADDRESS of the test's own. No program here opens a
# device of the machine.
#   pulseaudio      PulseAudio with its protocol module only: no device,
#                   no idle exit, no shared memory
#   bus             the session bus at DBUS_SESSION_BUS_ADDRESS
#   pipewire        PipeWire
#   wireplumber     its session manager, with every device monitor off
#   wireplumber-config  that configuration alone, for one started otherwise
#   pipewire-pulse  PipeWire's PulseAudio server
set -eu
# Run by ctest, a test that starts a server carries the label servers, so
# that `ctest -L servers` runs them all: one without it stops here.
if [[ -v ALREPORT_TEST_LABELS && ,$ALREPORT_TEST_LABELS, != *,servers,* ]]; then
    echo "pulse_server.sh: a test labelled \"$ALREPORT_TEST_LABELS\" starts a sound server without the label servers" >&2
    exit 3
fi
# The monitors of ALSA, Bluetooth, cameras (V4L2, libcamera) and MIDI are
# off, so that a session manager started with this configuration neither
# takes the user's sound cards nor sees them (the private bus hides the
# user's device reservations). Off too is the watch on the seats for
# Bluetooth, which exits where no logind runs (a container, a chroot). Lua
# for WirePlumber 0.4, run after the system's settings and before they are
# acted on; SPA-JSON for 0.5; each ignores the other's files.
wireplumber_config() {
    local config=${XDG_CONFIG_HOME:-$HOME/.config}/wireplumber
    mkdir -p "$config/main.lua.d" "$config/bluetooth.lua.d" "$config/wireplumber.conf.d"
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' 'libcamera_monitor.enabled = false' \
        > "$config/main.lua.d/51-alreport-test.lua"
    echo 'bluez_monitor.enabled = false' > "$config/bluetooth.lua.d/51-alreport-test.lua"
    cat > "$config/wireplumber.conf.d/51-alreport-test.conf" << 'CONF'
wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.bluez = disabled
    monitor.bluez.seat-monitoring = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
  }
}
CONF
}

case $1 in
pulseaudio)
    exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
        -L module-native-protocol-unix
    ;;
bus) exec dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" ;;
pipewire | pipewire-pulse) exec "$1" ;;
wireplumber)
    wireplumber_config
    exec wireplumber
    ;;
wireplumber-config) wireplumber_config ;;
*)
    echo "pulse_server.sh: no such program: $1" >&2
    exit 2
    ;;
esac
