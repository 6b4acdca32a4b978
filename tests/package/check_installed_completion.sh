#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_installed_completion.sh BUILD_DIR FAKE_LIBRARY_DIR SHELL: after
# `cmake --install` into a prefix of the test's own, a new interactive
# SHELL (bash with bash-completion, zsh with compinit) completes alreport's
# device names, finding the completion where it looks for /usr/local: bash
# in the folders of XDG_DATA_DIRS (/usr/local/share first, unless a session
# sets it), zsh in that prefix's site-functions, which Debian's zsh has on
# its path for /usr/local.
source "$(dirname "$0")/../support/lib.sh"
build_dir=$1 fake_dir=$(cd "$2" && pwd) shell=$3
need tmux tmux
need timeout coreutils
[ $shell = bash ] || need $shell $shell
[ -f /usr/share/bash-completion/bash_completion ] ||
    skip "/usr/share/bash-completion/bash_completion not found: install bash-completion"
if [ $shell = bash ]; then
    grep -q 'XDG_DATA_DIRS:-/usr/local/share:' /usr/share/bash-completion/bash_completion ||
        fail "bash-completion does not look in /usr/local/share by default"
else
    zsh -fc 'print -rl -- $fpath' | grep -qx /usr/local/share/zsh/site-functions ||
        fail "zsh does not look in /usr/local/share/zsh/site-functions: $(zsh -fc 'print -r -- $fpath')"
fi
isolate_library
installed=$scratch/prefix
cmake --install "$build_dir" --prefix "$installed" > /dev/null || stop "cmake --install"
printf 'extension nodevice ALC_ENUMERATE_ALL_EXT = 1\nstring nodevice ALC_ALL_DEVICES_SPECIFIER = "Living Room (HDMI)\\0Desk\\0"\n' \
    > "$scratch/current.scenario"

completion=/nowhere
source "$(dirname "$0")/completion_shell.sh"
alreport=$installed/bin/alreport
library_dir=$fake_dir
start_shell $shell $(shell_command $shell)
tmux_ send-keys -t shell -l "alreport Liv"
await 'alreport Liv$' || stop "$shell: the typed text did not show"
tmux_ send-keys -t shell Tab
if await 'alreport Living'; then
    echo "ok: $shell: completes alreport from $installed"
else
    fail "$shell: no completion from $installed:"
    screen
fi
finish
