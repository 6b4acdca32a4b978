#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# memcheck.sh BINARY: the report against the real library's null output
# under valgrind memcheck. Any memory error, memory lost for good, or a
# complaint of the library's on standard error (such as a device left open)
# fails the run; so does an exit status other than the report's own.
source "$(dirname "$0")/../support/lib.sh"
binary=$1
need valgrind valgrind
isolate_library
export ALSOFT_DRIVERS=null

check() {
    local expected=$1
    shift
    local status=0
    "$(dirname "$0")/../support/memcheck.sh" "$binary" "$@" > /dev/null 2> "$scratch/stderr" || status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "alreport $* exited $status under memcheck (expected $expected)"
    elif [ -s "$scratch/stderr" ]; then
        fail "alreport $*: standard error under memcheck:"
        cat "$scratch/stderr"
    else
        echo "ok: alreport $* (status $status)"
    fi
}

check 0
check 1 "no such device"
finish
