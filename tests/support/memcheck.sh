#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# memcheck.sh COMMAND...: COMMAND under valgrind memcheck, as every memory
# check of the tests runs it: a memory error or memory lost for good makes
# the exit status 99; valgrind says nothing else.
exec valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect "$@"
