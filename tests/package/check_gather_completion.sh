#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_gather_completion.sh COMPLETION_DIR SHELL: completion of program
# names for alreport-gather as people use it, in interactive bash (with
# bash-completion), zsh (with compinit) or fish, in a real terminal (tmux).
# Programs of the test's own run under names full of what shells treat
# specially, and under names that would drive the terminal; each case is
# typed, completed with TAB and run with Enter, and the run must be handed
# exactly the name meant; nothing a name holds may run. Words that must
# complete to nothing stay as typed; TAB TAB lists the hostile names in
# their visible form.
source "$(dirname "$0")/../support/lib.sh"
completion=$(cd "$1" && pwd) shell=$2
need tmux tmux
need timeout coreutils
case $shell in
zsh | fish) need $shell $shell ;;
esac
[ -f /usr/share/bash-completion/bash_completion ] ||
    skip "/usr/share/bash-completion/bash_completion not found: install bash-completion"
isolate_library

# At most 15 bytes each: the kernel keeps no more of a process's name.
names=('My Game (x64)' "Joe's \"Gm\"" '$(touch pwned)' '`touch pwned2`' $'Kopfh\xc3\xb6rer')
# A window title, and two that share a start, to be listed: another title
# and C1 controls in UTF-8 (a CSI that clears the screen).
hostile=($'Qv\e]0;PWNED\aX' $'Zz\e]0;PWNED\aA' $'Zz \xc2\x9b2J')
hostile_listed=('Zz\\x1b]0;PWNED\\x07A' 'Zz \\xc2\\x9b2J')
sleeper=$(command -v sleep) || stop "no sleep"
mkdir -p "$scratch/programs"
pids=()
for name in "${names[@]}" "${hostile[@]}"; do
    cp "$sleeper" "$scratch/programs/$name"
    "$scratch/programs/$name" 1000 < /dev/null > /dev/null 2>&1 &
    pids+=($!)
done
at_exit 'kill "${pids[@]}" 2> /dev/null'

source "$(dirname "$0")/completion_shell.sh"
commands="alreport alreport-gather"
# A stand-in for the command, which keeps the argument it was handed.
mkdir -p "$scratch/bin" "$scratch/work"
cat > "$scratch/bin/alreport-gather" << WRAPPER
printf '%s' "\$1" > "$scratch/argument.part"
mv "$scratch/argument.part" "$scratch/argument"
WRAPPER
chmod +x "$scratch/bin/alreport-gather"

# Types `alreport-gather TYPED`, TAB, Enter: the run must get NAME.
gather_complete_and_run() {
    local shell=$1 typed=$2 name=$3 line argument
    tab_and_run "$shell" alreport-gather "$typed" argument || return 0
    argument=$(cat "$scratch/argument")
    [ "$argument" = "$name" ] && echo "ok: $shell: [alreport-gather $typed] TAB [$line]" ||
        fail "$shell: [alreport-gather $typed] TAB gave [$line], which handed it [$argument], not [$name]"
    await '^READY\$$'
}

gather_no_completion() {
    local shell=$1 typed=$2 want="alreport-gather $2"
    tmux_ send-keys -t shell C-u
    type_and_tab "alreport-gather $typed"
    keys_handled
    [ "$(input)" = "$want" ] && echo "ok: $shell: [alreport-gather $typed] TAB offers nothing" ||
        fail "$shell: [alreport-gather $typed] TAB gave [$(input)]"
    tmux_ send-keys -t shell C-u
}

# typed : the name it must complete to
cases=(
    "My" "${names[0]}"
    '"My' "${names[0]}"
    "'My" "${names[0]}"
    "Joe" "${names[1]}"
    '"Joe' "${names[1]}"
    "'\$(" "${names[2]}"
    '\$\(' "${names[2]}"
    '\`' "${names[3]}"
    "Kopf" "${names[4]}"
)
# A name that would drive the terminal goes in unquoted as $'...' in bash
# and zsh, and nowhere else.
[ $shell = fish ] || cases+=("Qv" "${hostile[0]}")
nothing=('"Qv' "'Zz" 'My\ Game\ \(x64\) My')
[ $shell != fish ] || nothing+=("Qv" "Zz")

start_shell $shell $(shell_command $shell)
watch_terminal
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    gather_complete_and_run $shell "${cases[i]}" "${cases[i + 1]}"
done
[ ! -e "$scratch/work/pwned" ] && [ ! -e "$scratch/work/pwned2" ] || stop "$shell: a program's name ran a command"
for typed in "${nothing[@]}"; do
    gather_no_completion $shell "$typed"
done
# TAB TAB lists the names that would drive the terminal visibly, in their
# $'...' form. zsh inserts their common start, $'Zz, first, inside which it
# offers none.
if [ $shell = bash ]; then
    tmux_ send-keys -t shell C-u
    type_and_tab "alreport-gather Zz"
    sleep 1
    tmux_ send-keys -t shell Tab Tab
    for listed in "${hostile_listed[@]}"; do
        await "$listed" || { fail "$shell: TAB TAB does not list $listed:"; screen | grep -v "^$" | tail -n 8; }
    done
    tmux_ send-keys -t shell C-c
    await '^READY\$$'
fi
terminal_untouched
finish
