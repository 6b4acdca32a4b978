#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# openal_prefix.sh SOURCE_DIR: a packager's build against an OpenAL that
# sits in a prefix of its own, found once through CMake's find module
# (CMAKE_PREFIX_PATH) and once through the package config that OpenAL Soft
# installs (OpenAL_DIR). The system's headers and library are hidden in a
# private mount namespace, so only the prefix can satisfy the build; the
# test frameworks are out of reach too, so this is also the lean configure.
source "$(dirname "$0")/../support/lib.sh"
set -eu
source_dir=$1
need unshare util-linux
need_root "hiding the system's OpenAL takes a mount namespace"
unshare -m true 2> /dev/null || skip "cannot make a mount namespace here: unshare -m fails"
system_header=/usr/include/AL/al.h
[ -f "$system_header" ] || skip "no system OpenAL headers to copy: install libopenal-dev"
system_library=$(readlink -f "$(c++ -print-file-name=libopenal.so)")
[ -f "$system_library" ] || skip "no system OpenAL library to copy: install libopenal-dev"
prefix=$scratch/openal
mkdir -p "$prefix/include/AL" "$prefix/lib" "$scratch/config" "$scratch/empty"
cp /usr/include/AL/*.h "$prefix/include/AL/"
cp "$system_library" "$prefix/lib/libopenal.so.1"
ln -s libopenal.so.1 "$prefix/lib/libopenal.so"
# What an OpenAL Soft install provides, reduced to what a consumer sees;
# it names include/AL alone, the harder case. It sits apart from the
# prefix so that the module build cannot find it.
cat > "$scratch/config/OpenALConfig.cmake" <<CONFIG
add_library(OpenAL::OpenAL SHARED IMPORTED)
set_target_properties(OpenAL::OpenAL PROPERTIES
  IMPORTED_LOCATION "$prefix/lib/libopenal.so.1"
  IMPORTED_SONAME "libopenal.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "$prefix/include/AL")
CONFIG

# Inside the namespace: hide the system copy, then configure and build.
cat > "$scratch/build.sh" <<'BUILD'
set -eu
mount --bind "$EMPTY" /usr/include/AL
: > "$EMPTY_FILE"
mount --bind "$EMPTY_FILE" "$SYSTEM_LIBRARY"
[ ! -e /usr/include/AL/al.h ] || { echo "system headers still visible"; exit 1; }
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" > "$BUILD_DIR.configure.log" 2>&1 \
  || { cat "$BUILD_DIR.configure.log"; exit 1; }
cmake --build "$BUILD_DIR" -j 2 > "$BUILD_DIR.build.log" 2>&1 || { cat "$BUILD_DIR.build.log"; exit 1; }
ALSOFT_DRIVERS=null "$BUILD_DIR/alreport" > "$BUILD_DIR.report"
ldd "$BUILD_DIR/alreport" > "$BUILD_DIR.ldd"
BUILD

isolate_library
for way in module config; do
    build_dir=$scratch/build-$way
    if [ $way = module ]; then
        set -- -DCMAKE_PREFIX_PATH="$prefix"
    else
        set -- -DOpenAL_DIR="$scratch/config"
    fi
    SOURCE_DIR=$source_dir BUILD_DIR=$build_dir EMPTY=$scratch/empty EMPTY_FILE=$scratch/empty-file \
    SYSTEM_LIBRARY=$system_library unshare -m bash "$scratch/build.sh" "$@" || stop "$way: build against the prefix"
    grep -q "alreport: left out the tests (GoogleTest not found: .*) and the benchmarks (Google Benchmark not found: .*)" \
        "$build_dir.configure.log" || stop "$way: configure did not say what it left out"
    [ "$(grep -c 'left out' "$build_dir.configure.log")" = 1 ] || stop "$way: more than one line on what was left out"
    grep -q "libopenal.so.1 => $prefix/lib/libopenal.so.1" "$build_dir.ldd" || stop "$way: not linked to the prefix's library"
    tail -n 1 "$build_dir.report" | grep -q '^    ' || stop "$way: the report is not complete"
    grep -q '^Supported effects:$' "$build_dir.report" || stop "$way: the report is not complete"
    echo "ok: $way"
done
finish
