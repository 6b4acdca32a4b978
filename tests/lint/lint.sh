#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lint.sh SOURCE_DIR BUILD_DIR: the format of the whole tree, the static
# checks of the program's code, the man page, and the licence line of every
# source, script and build file.
source "$(dirname "$0")/../support/lib.sh"
source_dir=$1 build_dir=$2
need clang-format clang-format
need clang-tidy clang-tidy
need mandoc mandoc
need python3 python3
cd "$source_dir" || stop "no source folder $source_dir"

mapfile -d '' -t sources < <(tree_files . '*.cpp' '*.h')
[ ${#sources[@]} -gt 20 ] || stop "found only ${#sources[@]} sources to check"
clang-format --dry-run --Werror "${sources[@]}" || fail "clang-format"
# The program's folders, as the build lists its sources.
mapfile -t program < "$build_dir/program_sources.txt"
mapfile -t folders < <(printf '%s\n' "${program[@]%/*}" | sort -u)
[ ${#folders[@]} -ge 4 ] || stop "the build lists the program's sources in only ${#folders[@]} folders"
header_filter="^$(pwd)/($(IFS='|'; echo "${folders[*]}"))/"
clang-tidy --quiet -p "$build_dir" --header-filter="$header_filter" "${program[@]}" 2> /dev/null || fail "clang-tidy"
python3 tests/lint/text_arguments.py "${folders[@]}" || fail "text reaching printf unchecked"
# The same check on a copy with one library string passed on unchecked.
cp -r sections "$scratch/planted"
sed -i 's/showText("OpenAL vendor string: ", alGetString(AL_VENDOR), "\\n")/std::printf("OpenAL vendor string: %s\\n", alGetString(AL_VENDOR))/' \
    "$scratch/planted/implementation.cpp"
grep -q 'printf("OpenAL vendor' "$scratch/planted/implementation.cpp" || fail "the planted fault was not planted"
! python3 tests/lint/text_arguments.py "$scratch/planted" > /dev/null || fail "the printf check missed a planted fault"
for page in alreport alreport-gather; do
    mandoc -T lint -W style "$build_dir/$page.1" || fail "mandoc: $page.1"
done

# Every source, script and build file names its licence near the top.
checked=0
while IFS= read -r -d '' file; do
    [[ $file != tests/golden/* ]] || continue
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier"\?: "\?MIT' || fail "$file: no SPDX-License-Identifier line"
    checked=$((checked + 1))
done < <(tree_files . '*.cpp' '*.h' '*.sh' '*.cmake' '*.cmake.in' '*.py' 'CMakeLists.txt' '*/CMakeLists.txt' Makefile \
    .ci/run 'scripts/*' 'bench/*' 'completion/*' '*.env' CMakePresets.json)
[ $checked -gt 40 ] || fail "the licence check found only $checked files"
finish
