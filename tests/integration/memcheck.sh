#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# memcheck.sh BINARY: the report against the real library's null output
# under valgrind memcheck. Any memory error, or memory lost for good, fails
# the run; so does an exit status other than the report's own.
set -u
binary=$1
command -v valgrind >/dev/null || { echo "SKIPPED: valgrind not found"; exit 77; }

# The library reads user and system configuration; give it none.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/empty"
export HOME=$root/home XDG_CONFIG_HOME=$root/home XDG_DATA_HOME=$root/home
export XDG_CONFIG_DIRS=$root/empty XDG_DATA_DIRS=$root/empty ALSOFT_DRIVERS=null
unset ALSOFT_CONF ALSOFT_LOGLEVEL ALSOFT_LOGFILE

failed=0
check() {
    local expected=$1
    shift
    valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        "$binary" "$@" > /dev/null
    local status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAILED: alreport $* exited $status under memcheck (expected $expected)"
        failed=1
    else
        echo "ok: alreport $* (status $status)"
    fi
}

check 0
check 1 "no such device"
exit $failed
