# SPDX-License-Identifier: MIT
# Sourced by the completion checks, after lib.sh: interactive shells in a
# real terminal (tmux), and the runs of alreport they start.
#   setup_alreport BINARY    a private copy of BINARY, the only alreport the
#                            shells find; a run from the command line (not
#                            from a completion) leaves its report in
#                            $scratch/report
#   start_shell SHELL CMD..  a fresh terminal running CMD, SHELL's completion
#                            loaded (of each command in $commands, alreport
#                            by default); $library_dir is its LD_LIBRARY_PATH.
#                            With $installed set to a prefix that alreport
#                            was installed into, its bin/ comes first in
#                            PATH and XDG_DATA_DIRS, and the shell finds the
#                            completion itself, as for /usr/local
#   tab_and_run SHELL COMMAND TYPED FILE   TAB, then Enter, until the run
#                            has left $scratch/FILE
#   complete_and_run SHELL TYPED NAME   TAB, then Enter: the report must be
#                            on device NAME
#   no_completion SHELL TYPED   TAB must leave the line as it is
#   runs, runs_end [TENTHS]  this test's runs of alreport under way, and a
#                            bounded wait for their end
#
# A step that must happen (a shell starting, a key taken, a run ending) is
# given $patience seconds: on a machine busy with other builds, a zsh that
# reads its completion functions from a cold disk can take ten seconds to
# start, and only a fault waits the whole bound out.
#
# A test finds and signals only what it started: its runs are those of its
# own copy of the binary, never another test's runs of the build's.
#
# The terminal's tmux server is the test's own child, so that one that dies
# under the check can say how. Such a death says nothing of alreport: the
# check stops at once with status $terminal_lost, and the check as a whole
# runs once more, from the start, on a new terminal; a second death fails it.

terminal_lost=75
if [ -z "${ALREPORT_TERMINAL_TRY:-}" ]; then
    for try in 1 2; do
        ALREPORT_TERMINAL_TRY=$try "$0" "$@"
        status=$?
        [ $status = $terminal_lost ] || exit $status
        [ $try = 2 ] || echo "the terminal died under the check, which runs once more on a new one"
    done
    stop "the terminal died under the check twice"
fi

setup_alreport() {
    mkdir -p "$scratch/bin" "$scratch/work"
    cp "$1" "$scratch/alreport"
    alreport=$scratch/alreport
    cat > "$scratch/bin/alreport" << WRAPPER
#!/bin/bash
case \$1 in *'alreport completion'*) exec "$alreport" "\$@" ;; esac
"$alreport" "\$@" > "$scratch/report.part" 2>&1
mv "$scratch/report.part" "$scratch/report"
WRAPPER
    chmod +x "$scratch/bin/alreport"
}

patience=60

# One tmux server for each shell, so a server that is still going away never
# takes the next shell with it.
socket=alreport-test-$$-0
terminal=
# tmux leaves its sockets behind: they go with the test's folder.
export TMUX_TMPDIR=$scratch
tmux_() { tmux -L "$socket" "$@"; }
at_exit 'end_terminal'
# Ends the terminal, as the check means to.
end_terminal() {
    local server=$terminal
    terminal=
    tmux_ kill-server 2> /dev/null
    [ -z "$server" ] || wait "$server" 2> /dev/null
}
# Stops the check if its terminal has died, saying how.
terminal_alive() {
    [ -z "$terminal" ] || kill -0 "$terminal" 2> /dev/null && return
    local status=0 how
    wait "$terminal" || status=$?
    how="exited with status $status"
    [ $status -le 128 ] || how="was killed by SIG$(kill -l $((status - 128)))"
    echo "TERMINAL LOST: the terminal's server (tmux $(tmux -V | cut -d' ' -f2-), pid $terminal) $how"
    exit $terminal_lost
}
# What fails once the terminal has died is the terminal's doing.
before_fail=terminal_alive
screen() { tmux_ capture-pane -p -t shell; }
# Waits up to $2 seconds (or $patience) for the screen to show $1 (a grep
# pattern).
await() {
    local deadline=$((SECONDS + ${2:-$patience}))
    until screen | grep -q -- "$1"; do
        terminal_alive
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
input() { screen | grep '^READY\$' | tail -n 1 | sed 's/^READY\$ \{0,1\}//'; }

bash_completion=/usr/share/bash-completion/bash_completion
start_shell() {
    local shell=$1
    shift
    end_terminal
    socket=alreport-test-$$-$shell-$SECONDS
    tmux -L "$socket" -f /dev/null -D < /dev/null > /dev/null 2>&1 &
    terminal=$!
    # -N: a new session only once the server is there, never one in a server
    # of the client's own starting.
    local deadline=$((SECONDS + patience))
    until tmux_ -N new-session -d -s shell -x 220 -y 50 \
        env PATH="${installed:+$installed/bin:}$scratch/bin:$PATH" TERM=xterm LANG=C.UTF-8 LD_LIBRARY_PATH="${library_dir:-}" \
        FAKE_OPENAL_SCENARIO="$scratch/current.scenario" FAKE_OPENAL_SIGNALS="$scratch/signals" HOME="$HOME" XDG_CONFIG_HOME="$HOME" \
        XDG_DATA_HOME="$HOME" ALSOFT_CONF="$ALSOFT_CONF" PULSE_SERVER="${PULSE_SERVER:-}" \
        PULSE_CLIENTCONFIG="${PULSE_CLIENTCONFIG:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$HOME}" \
        ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-}" ${installed:+XDG_DATA_DIRS=$installed/share:/usr/share} "$@" 2> /dev/null; do
        terminal_alive
        [ $SECONDS -lt $deadline ] || stop "$shell: no terminal to start it in"
        sleep 0.05
    done
    # The completion of each command named in $commands (alreport's alone
    # by default), from the source tree.
    local zsh_dir=$completion bash_own= fish_own= command
    for command in ${commands:-alreport}; do
        bash_own+="; source $completion/$command" fish_own+="; source $completion/$command.fish"
    done
    [ -z "${installed:-}" ] || zsh_dir=$installed/share/zsh/site-functions bash_own=
    case $shell in
    bash) tmux_ send-keys -t shell "PS1='READY\$ '; PS2='MORE> '; source $bash_completion$bash_own" ;;
    zsh) tmux_ send-keys -t shell "PS1='READY\$ '; PS2='MORE> '; fpath=($zsh_dir \$fpath); autoload -Uz compinit; compinit -u -D" ;;
    fish) tmux_ send-keys -t shell "function fish_prompt; echo 'READY\$ '; end; set -g fish_autosuggestion_enabled 0$fish_own" ;;
    esac
    tmux_ send-keys -t shell "; cd $scratch/work; clear" Enter
    await '^READY\$$' || { screen; shell_state; stop "$shell did not start"; }
}
# What the terminal's processes are doing, for a shell that did not answer.
shell_state() {
    local pid
    pid=$(tmux_ display-message -p -t shell '#{pane_pid}') || return 0
    ps -o pid,stat,wchan:20,etime,time,args --ppid "$pid" -p "$pid" || true
}
shell_command() {
    case $1 in
    bash) echo bash --norc --noprofile -i ;;
    zsh) echo zsh -f -i ;;
    fish) echo fish --no-config -i ;;
    esac
}

# Everything the shell sends its terminal, from here on, into
# $scratch/terminal.raw; tmux takes OSC 52 as a clipboard write into a
# paste buffer.
watch_terminal() {
    tmux_ set-option -g set-clipboard on
    tmux_ pipe-pane -o -t shell "cat >> '$scratch/terminal.raw'"
}
# What the names that would drive the terminal must not have done: their
# sequences never reached it raw, the title is not theirs, and no paste
# buffer holds what they would have put in the clipboard.
terminal_untouched() {
    local raw=$scratch/terminal.raw sequence ok=1
    [ -s "$raw" ] || stop "$shell: nothing was seen of the terminal's input"
    for sequence in $'\e]0;PWNED' $'\e]52;' $'\xc2\x9b2J' $'\xc2\x9d0;PWNED'; do
        if LC_ALL=C grep -aqF -- "$sequence" "$raw"; then
            fail "$shell: the terminal received $(printf '%q' "$sequence") from a device name"
            ok=
        fi
    done
    case $(tmux_ display-message -p -t shell '#{pane_title}') in
    *PWNED*)
        fail "$shell: a device name set the title"
        ok=
        ;;
    esac
    if tmux_ list-buffers -F '#{buffer_sample}' 2> /dev/null | grep -q Hello; then
        fail "$shell: a device name wrote the clipboard"
        ok=
    fi
    [ -z "$ok" ] || echo "ok: $shell: no device name drove the terminal"
}

# Types TEXT, then TAB once the line editor shows it: a TAB that comes with
# the text can reach zsh before the text does.
type_and_tab() {
    local shown=$1 deadline=$((SECONDS + patience))
    shown=${shown%"${shown##*[! ]}"} # the screen keeps no trailing space
    tmux_ send-keys -t shell -l "$1"
    until [ "$(input)" = "$shown" ]; do
        terminal_alive
        [ $SECONDS -lt $deadline ] || stop "$shell: [$1] typed, but the line shows [$(input)]"
        sleep 0.05
    done
    tmux_ send-keys -t shell Tab
}

# Once the line editor has handled every key sent before: it takes keys in
# order, so a key typed now shows only after them; then it is taken back.
keys_handled() {
    local deadline=$((SECONDS + patience))
    tmux_ send-keys -t shell -l '@'
    until [[ $(input) == *@ ]]; do
        terminal_alive
        [ $SECONDS -lt $deadline ] || stop "$shell: the line editor did not take a key: [$(input)]"
        sleep 0.05
    done
    tmux_ send-keys -t shell BSpace
    until [[ $(input) != *@ ]]; do
        terminal_alive
        [ $SECONDS -lt $deadline ] || stop "$shell: the line editor did not take a key back: [$(input)]"
        sleep 0.05
    done
}

# Types `COMMAND TYPED`, TAB, Enter, and sets `line` to what the TAB made
# of it; succeeds once the run has left the file $scratch/RESULT.
tab_and_run() {
    local shell=$1 command=$2 typed=$3 result=$scratch/$4
    rm -f "$result"
    tmux_ send-keys -t shell C-u
    type_and_tab "$command $typed"
    # The line changes once the candidates are in.
    local deadline=$((SECONDS + patience))
    while [ "$(input)" = "$command $typed" ] && [ $SECONDS -lt $deadline ]; do
        terminal_alive
        sleep 0.1
    done
    line=$(input)
    tmux_ send-keys -t shell Enter
    deadline=$((SECONDS + patience))
    until [ -f "$result" ] || [ $SECONDS -ge $deadline ]; do
        terminal_alive
        sleep 0.1
    done
    [ -f "$result" ] && return
    fail "$shell: [$command $typed] TAB gave [$line], and Enter ran nothing:"
    screen | tail -n 5
    tmux_ send-keys -t shell C-c
    await '^READY\$$'
    return 1
}

# Types `alreport TYPED`, TAB, Enter; the report must be on device NAME.
complete_and_run() {
    local shell=$1 typed=$2 name=$3 line heading
    tab_and_run "$shell" alreport "$typed" report || return 0
    # A name's bytes need not be UTF-8: they are compared as bytes.
    heading=$(LC_ALL=C sed -n 's/^\*\* Info for device "\(.*\)" \*\*$/\1/p' "$scratch/report")
    if [ "$heading" = "$name" ]; then
        echo "ok: $shell: [alreport $typed] TAB [$line]"
    else
        fail "$shell: [alreport $typed] TAB gave [$line], which reported on [$heading], not [$name]"
        head -n 20 "$scratch/report"
    fi
    await '^READY\$$'
}

# Types `alreport TYPED` and TAB; once the line editor has handled the TAB
# (and with it any listing run), the line must be as typed.
no_completion() {
    local shell=$1 typed=$2 want="alreport $2"
    want=${want%"${want##*[! ]}"} # the screen keeps no trailing space
    tmux_ send-keys -t shell C-u
    type_and_tab "alreport $typed"
    keys_handled
    runs_end || fail "$shell: [alreport $typed] TAB left a run going"
    if [ "$(input)" = "$want" ]; then
        echo "ok: $shell: [alreport $typed] TAB offers nothing"
    else
        fail "$shell: [alreport $typed] TAB gave [$(input)]"
    fi
    tmux_ send-keys -t shell C-u
}

# This test's runs of alreport under way.
runs() {
    find /proc/[0-9]*/exe -maxdepth 0 -lname "$alreport" 2> /dev/null | cut -d/ -f3
}
# Waits up to $1 tenths of a second (or $patience seconds) for every run to
# end.
runs_end() {
    local tries=${1:-$((patience * 10))}
    while [ -n "$(runs)" ]; do
        [ $((tries--)) -gt 0 ] || return 1
        sleep 0.1
    done
}
