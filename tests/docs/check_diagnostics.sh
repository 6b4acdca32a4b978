#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_diagnostics.sh SOURCE_DIR: the man page's DIAGNOSTICS has an entry
# for every fixed message and every check point of the program, and no
# entry for one that the program does not have: the check fails on a copy of
# the program with a message that has no entry, and on one without a
# message, a check point or a wait that has an entry.
source "$(dirname "$0")/../support/lib.sh"
source_dir=$1
need python3 python3
cd "$source_dir" || stop "no source folder $source_dir"
folders=(app output sections watch)
python3 tests/docs/diagnostics.py doc/alreport.1.in tests/golden "${folders[@]}" || fail "DIAGNOSTICS lacks an entry"
cp -r "${folders[@]}" "$scratch/"
sed -i 's/putLine("EFX not available");/putLine("EFX not available");\n        putLine("A new message");/' \
    "$scratch/sections/effects.cpp"
grep -q 'A new message' "$scratch/sections/effects.cpp" || stop "the new message was not planted"
(cd "$scratch" && ! python3 "$source_dir/tests/docs/diagnostics.py" "$source_dir/doc/alreport.1.in" \
    "$source_dir/tests/golden" "${folders[@]}" > /dev/null) || fail "the check missed a message without its entry"
sed -i 's/reportAlError(251);/reportAlError(252);/' "$scratch/sections/implementation.cpp"
(cd "$scratch" && python3 "$source_dir/tests/docs/diagnostics.py" "$source_dir/doc/alreport.1.in" \
    "$source_dir/tests/golden" "${folders[@]}" | grep -q 'check point 252') || fail "the check missed a check point without its entry"
cp -r "${folders[@]}" "$scratch/"
sed -i 's/putLine("EFX not available");/putLine("No effects");/' "$scratch/sections/effects.cpp"
(cd "$scratch" && python3 "$source_dir/tests/docs/diagnostics.py" "$source_dir/doc/alreport.1.in" \
    "$source_dir/tests/golden" "${folders[@]}" | grep -q '"EFX not available"') || fail "the check missed an entry whose message is gone"
cp -r "${folders[@]}" "$scratch/"
sed -i 's/"closing the device"/"closing"/' "$scratch/app/main.cpp"
(cd "$scratch" && python3 "$source_dir/tests/docs/diagnostics.py" "$source_dir/doc/alreport.1.in" \
    "$source_dir/tests/golden" "${folders[@]}" | grep -q 'wait "closing the device"') || fail "the check missed an entry whose wait is gone"
# Two check points' entries swapped: each then says another place.
awk '/^\.B 319$/ { print ".B 322"; next } /^\.B 322$/ { print ".B 319"; next } { print }' doc/alreport.1.in \
    > "$scratch/swapped.1"
grep -q '^\.B 322$' "$scratch/swapped.1" || stop "the entries were not swapped"
! python3 tests/docs/diagnostics.py "$scratch/swapped.1" tests/golden "${folders[@]}" > /dev/null ||
    fail "the check missed two check points' entries swapped"
finish
