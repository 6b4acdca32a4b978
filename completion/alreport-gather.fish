# SPDX-License-Identifier: MIT
# fish completion for alreport-gather: the first argument completes to the
# names of the user's running programs, read from /proc; a name that the
# terminal would not show as text is not offered, as alreport's device
# names are not (the function of its completion, beside this file).
source (status dirname)/alreport.fish

function __alreport_programs
    set -l words (commandline -opc)
    test (count $words) -eq 1; or return
    # The processes the user owns that run a program (a kernel thread has
    # no executable), by their own names (comm), as alreport-gather matches.
    for comm in /proc/*/comm
        string match -qr '^/proc/[0-9]+/comm$' -- $comm; or continue
        test -O $comm; and test -e (string replace -r 'comm$' exe -- $comm); or continue
        # Read whole, as alreport's completion reads its names.
        for name in (cat $comm 2>/dev/null)
            __alreport_hidden $name; or printf '%s\n' $name
        end
    end | sort -u
end

complete -c alreport-gather -f -a '(__alreport_programs)'
