#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ci_status.sh SOURCE_DIR: .ci/run's status is the run's. In a copy of the
# tree whose make and scripts/deps are stand-ins, the real user's server
# runs; .ci/run succeeds when make test and make fresh do and the
# suite did not reach the user's server, fails otherwise, and leaves
# neither its folder nor its server behind.
source "$(dirname "$0")/../support/lib.sh"
source_dir=$1
need pulseaudio pulseaudio
need pactl pulseaudio-utils
need parec pulseaudio-utils

tree=$scratch/tree
mkdir -p "$tree/.ci" "$tree/scripts" "$tree/tests/support" "$scratch/bin" "$scratch/tmp"
cp "$source_dir/.ci/run" "$tree/.ci/run"
cp "$source_dir/tests/support/pulse_server.sh" "$tree/tests/support/"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/deps"
# make test does what the row asks; make fresh only says it ran.
cat > "$scratch/bin/make" << 'STUB'
#!/bin/bash
case $1 in
test)
    case $MAKE_TEST in
    passes) ;;
    fails) exit 2 ;;
    reaches_server) pactl info > /dev/null ;;
    records_from_server) timeout 1 parec --device=@DEFAULT_MONITOR@ > /dev/null || true ;;
    esac
    ;;
fresh) echo "stand-in make fresh ran" ;;
esac
STUB
# pactl as a busy machine runs it: each call late. The server may also tell
# of its clients late; CI counts them by their numbers, not by its news.
pactl=$(command -v pactl)
cat > "$scratch/bin/pactl" << STUB
#!/bin/bash
sleep \${PACTL_LATE:-0}
exec "$pactl" "\$@"
STUB
chmod +x "$tree/scripts/deps" "$scratch/bin/make" "$scratch/bin/pactl"

reached="CI: the suite reached the user's own sound server"
# what make test does : seconds each pactl call is late : .ci/run's status : what its output has
rows=(
    passes 0 0 "stand-in make fresh ran"
    fails 0 2 ""
    reaches_server 0 1 "$reached: 1 client(s)"
    records_from_server 0 1 "$reached"
    passes 1.5 0 "stand-in make fresh ran"
    reaches_server 1.5 1 "$reached: 1 client(s)"
)
for ((i = 0; i < ${#rows[@]}; i += 4)); do
    case=${rows[i]} late=${rows[i + 1]} want=${rows[i + 2]} text=${rows[i + 3]}
    out=$(MAKE_TEST=$case PACTL_LATE=$late TMPDIR=$scratch/tmp PATH=$scratch/bin:$PATH timeout 120 \
        bash "$tree/.ci/run" 2>&1)
    status=$?
    case="$case (pactl $late s late)"
    [ $status = "$want" ] && echo "ok: make test $case: status $status" ||
        fail "make test $case: status $status, not $want; output:"$'\n'"$out"
    [ -z "$text" ] || grep -qF "$text" <<< "$out" || fail "make test $case: no \"$text\" in:"$'\n'"$out"
    [ "$want" = 0 ] || ! grep -q "stand-in make fresh ran" <<< "$out" || fail "make test $case: make fresh ran"
    left=$(ls -A "$scratch/tmp")
    [ -z "$left" ] || fail "make test $case: left in its temporary folder: $left"
    rm -rf "${scratch:?}/tmp/"*
done
# Every server this test started had its runtime folder below $scratch;
# one that was sent its signal may take a moment to go.
ours() {
    pgrep -u "$(id -u)" -x pulseaudio | while read -r pid; do
        grep -qzF "XDG_RUNTIME_DIR=$scratch/" "/proc/$pid/environ" 2> /dev/null && echo "$pid"
    done
}
for _ in $(seq 100); do
    servers=$(ours)
    [ -n "$servers" ] || break
    sleep 0.1
done
# One left behind is reported, then stopped: it is this test's.
[ -z "$servers" ] || { fail "user's servers left running: $servers"; kill $servers; }
finish
