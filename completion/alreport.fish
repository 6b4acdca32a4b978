# SPDX-License-Identifier: MIT
# fish completion for alreport: the first argument completes to the playback
# devices that the OpenAL library lists, read from the report of a run
# asked for a device that cannot exist, so that it opens none. A stuck
# library is given 3 seconds; Ctrl-C ends the run at once.

# Whether a name holds what the terminal would not show as text: a control
# character (C0, DEL, C1; fish keeps a byte that is no UTF-8 as a code
# point of its own, from U+F600), or, where the locale's character set is
# not UTF-8, anything but printable ASCII.
function __alreport_hidden
    if string match -qi -- '*utf-8' (locale charmap 2>/dev/null)
        string match -qr -- '[\x00-\x1f\x7f-\x9f\x{f600}-\x{f6ff}]' $argv[1]
    else
        string match -qvr -- '^[ -~]*$' $argv[1]
    end
end

function __alreport_devices
    set -l words (commandline -opc)
    test (count $words) -eq 1; or return
    set -l in_list 0
    # Read whole, not with `read`, which drops a byte that is no UTF-8 and
    # would offer a name that the library never listed.
    for line in (timeout --foreground -k 1 3 $words[1] \n'(alreport completion: lists only)'\n 2>/dev/null </dev/null)
        if test "$line" = 'Available playback devices:'
            set in_list 1
        else if test $in_list = 1
            string match -q -- '    *' $line; or break
            # A tab starts the description that fish shows beside a
            # candidate, so a name holding one cannot be offered whole; and
            # fish writes a name it inserts to the terminal as it is, so
            # one with a byte that the terminal could obey is not offered.
            test "$line" = '    !!! none !!!'; or __alreport_hidden $line; or string sub -s 5 -- $line
        end
    end
end

complete -c alreport -f -a '(__alreport_devices)'
