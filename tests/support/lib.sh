# SPDX-License-Identifier: MIT
# Sourced by the shell tests: the common opening and the environment that
# keeps the library's own configuration out of a test.
#   skip REASON        end the test as skipped (ctest: status 77)
#   need TOOL PACKAGE  skip unless TOOL is on PATH (saying so where make test
#                      keeps PACKAGE off this machine)
#   need_root WHAT     skip unless root, saying that root is what is missing
#   fail REASON        record a failure and go on; finish ends the test
#   $before_fail       a command fail runs first: a test whose means of
#                      judging has gone (its terminal died) ends there
#   stop REASON        record a failure and end the test now
#   at_exit COMMAND    run COMMAND when the test ends, the last added first,
#                      before $scratch goes
#   $scratch           a folder of the test's own, removed on exit (KEEP=1
#                      keeps it, and says where)

skip() {
    echo "SKIPPED: $*"
    exit 77
}
need() {
    command -v "$1" > /dev/null && return
    local why
    why=$("$(dirname "${BASH_SOURCE[0]}")/../../scripts/deps" --kept-off "$2" 2> /dev/null) && skip "$why"
    skip "$1 not found: install $2"
}
need_root() {
    [ "$(id -u)" = 0 ] || skip "needs root: $*"
}
failed=0
before_fail=:
fail() {
    $before_fail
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
cleanups=()
at_exit() {
    cleanups=("$1" "${cleanups[@]}")
}
run_cleanups() {
    local cleanup
    for cleanup in "${cleanups[@]}"; do eval "$cleanup"; done
    if [ -n "${KEEP:-}" ]; then
        echo "kept: $scratch" >&2
    else
        rm -rf "$scratch"
    fi
}
trap run_cleanups EXIT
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

# tree_files DIR [PATTERN...]: the project's files below DIR, NUL-separated:
# in a git checkout those a commit of the working tree would hold (tracked
# or new, never ignored, as they are now); elsewhere every file outside the
# build folders. PATTERNs, as git takes them, narrow the list.
tree_files() {
    local dir=$1 file
    shift
    if git -C "$dir" rev-parse --git-dir > /dev/null 2>&1; then
        git -C "$dir" ls-files -z -co --exclude-standard -- "$@" | while IFS= read -r -d '' file; do
            [ -e "$dir/$file" ] && printf '%s\0' "$file"
        done
    else
        local names=() pattern
        for pattern in "$@"; do names+=(-o -path "./$pattern" -o -name "$pattern"); done
        (cd "$dir" && find . \( -path ./.git -o -path ./build -o -path './build-*' \) -prune -o -type f \
            \( -false "${names[@]}" $([ $# -gt 0 ] || echo -o -true) \) -printf '%P\0')
    fi
}

# copy_tree SOURCE DEST: the project's files (tree_files) and, in a git
# checkout, its history; nothing built, ignored or left behind by a run.
copy_tree() {
    mkdir -p "$2"
    { tree_files "$1"; [ ! -d "$1/.git" ] || printf '.git\0'; } | tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
}
