# SPDX-License-Identifier: MIT
# Sourced by the shell tests: the common opening and the environment that
# keeps the library's own configuration out of a test.
#   skip REASON        end the test as skipped (ctest: status 77)
#   need TOOL PACKAGE  skip unless TOOL is on PATH
#   need_root WHAT     skip unless root, saying that root is what is missing
#   fail REASON        record a failure and go on; finish ends the test
#   stop REASON        record a failure and end the test now
#   $scratch           a folder of the test's own, removed on exit (KEEP=1 keeps it)

skip() {
    echo "SKIPPED: $*"
    exit 77
}
need() {
    command -v "$1" > /dev/null || skip "$1 not found: install $2"
}
need_root() {
    [ "$(id -u)" = 0 ] || skip "needs root: $*"
}
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
stop() {
    fail "$@"
    exit 1
}
finish() {
    exit $failed
}

scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
unset MAKEFLAGS MAKELEVEL MFLAGS

# The library reads no configuration of the machine's or the user's: the
# environment of isolated_library.env, laid in $scratch.
isolate_library() {
    local line
    mkdir -p "$scratch/home" "$scratch/empty"
    : >> "$scratch/alsoft.conf"
    while IFS= read -r line; do
        case $line in
        '#'* | '') ;;
        *=*) export "${line//@DIR@/$scratch}" ;;
        *) unset "$line" ;;
        esac
    done < "$(dirname "${BASH_SOURCE[0]}")/isolated_library.env"
}

# copy_tree SOURCE DEST: the tree as a clone has it, nothing built.
copy_tree() {
    mkdir -p "$2"
    tar -C "$1" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$2" -xf -
}
