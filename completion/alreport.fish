# SPDX-License-Identifier: MIT
# fish completion for alreport: the first argument completes to the playback
# devices that the OpenAL library lists, read from the report of a run
# asked for a device that cannot exist, so that it opens none. A stuck
# library is given 3 seconds; Ctrl-C ends the run at once.

function __alreport_devices
    set -l words (commandline -opc)
    test (count $words) -eq 1; or return
    set -l in_list 0
    timeout --foreground -k 1 3 $words[1] \n'(alreport completion: lists only)'\n 2>/dev/null </dev/null | while read -l line
        if test "$line" = 'Available playback devices:'
            set in_list 1
        else if test $in_list = 1
            string match -q -- '    *' $line; or break
            # A tab starts the description that fish shows beside a
            # candidate, so a name holding one cannot be offered whole.
            test "$line" = '    !!! none !!!'; or string match -q -- "*"\t"*" $line; or string sub -s 5 -- $line
        end
    end
end

complete -c alreport -f -a '(__alreport_devices)'
