#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_fuzz.sh FUZZER SEED_CORPUS SECONDS: a bounded, repeatable fuzz run.
set -eu
fuzzer=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -seed=1 -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$seeds"
