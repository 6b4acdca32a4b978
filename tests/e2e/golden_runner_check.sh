#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# golden_runner_check.sh TEST_DIR GOLDEN_DIR: the golden cases are found
# when ctest starts, not when the tests are built. In a scratch folder, a
# case added now runs and passes, and a case whose expected report is wrong
# fails.
source "$(dirname "$0")/../support/lib.sh"
set -eu
test_dir=$1 golden_dir=$2
cp "$golden_dir/base.inc" "$scratch/"
for name in added_now wrong_report; do
    cp "$golden_dir/complete.scenario" "$scratch/$name.scenario"
    cp "$golden_dir/complete.txt" "$scratch/$name.txt"
done
sed -i 's/Max auxiliary sends: 2/Max auxiliary sends: 3/' "$scratch/wrong_report.txt"

status=0
ALREPORT_GOLDEN_DIR=$scratch ctest --test-dir "$test_dir" -L golden > "$scratch/log" 2>&1 || status=$?
cat "$scratch/log"
[ "$status" != 0 ] || fail "ctest passed with a wrong expected report"
grep -q 'golden/added_now .*Passed' "$scratch/log" || fail "the case added after the build did not run and pass"
grep -q 'golden/wrong_report .*Failed' "$scratch/log" || fail "the wrong expected report did not fail"
grep -q '50% tests passed, 1 tests failed out of 2' "$scratch/log" || fail "ctest ran other cases than the folder's"
finish
