# SPDX-License-Identifier: MIT
# The list printers take the stream's lock once per list and write through
# the unlocked calls, which glibc and musl have and POSIX does not promise.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <cstdio>
int main()
{
    flockfile(stdout);
    fwrite_unlocked("x", 1, 1, stdout);
    fputc_unlocked('x', stdout);
    funlockfile(stdout);
}
]] ALREPORT_HAVE_UNLOCKED_STDIO)
