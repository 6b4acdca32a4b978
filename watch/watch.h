// SPDX-License-Identifier: MIT
#pragma once

// A library call may wait on a sound server that does not answer. While one
// such call is under way, a watch in a process of its own counts the time
// the run spends in it, neither stopped (by Ctrl-Z, a debugger, SIGSTOP) nor
// frozen (the cgroup freezer), and after noticeSeconds of it writes one line
// on standard error that says what alreport is waiting for; the run itself
// goes on waiting. The watch never changes the report: without it (it could
// not start) the report is the same, unannounced.

#include <cstddef>

inline constexpr int noticeSeconds = 5;

// Before the first library call, and after the last. The watch's socket
// never takes the number of a standard stream; holdStandardStreams holds
// those the run was started without, so that nothing else does either. The
// stop ends the watcher, whatever state it is in, before the run ends.
void startWaitWatch();
void stopWaitWatch();

// The line written for one wait, "alreport: WHAT: no answer from the library
// for 5 seconds; ...", made whole when alreport is built, so that a wait
// costs the run no more than handing it over.
struct WaitNotice {
    char text[192];
    std::size_t whatEnd; // where a device name goes, after WHAT
    std::size_t length;
};

// A string literal as a template argument.
template <std::size_t N>
struct FixedText {
    char chars[N];
    // Not explicit: the literal itself stands as the template argument.
    consteval FixedText(const char (&text)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
};

consteval WaitNotice makeWaitNotice(const char *what)
{
    WaitNotice notice{};
    std::size_t at = 0;
    const auto add = [&](const char *text) {
        while (*text)
            notice.text[at++] = *text++;
    };
    add("alreport: ");
    add(what);
    notice.whatEnd = at;
    add(": no answer from the library for ");
    char digits[12] = {};
    std::size_t count = 0;
    for (int left = noticeSeconds; left > 0 || count == 0; left /= 10)
        digits[count++] = static_cast<char>('0' + left % 10);
    while (count > 0)
        notice.text[at++] = digits[--count];
    add(" seconds; a sound server may not be answering (still waiting)\n");
    notice.length = at;
    return notice;
}

template <FixedText what>
inline constexpr WaitNotice waitNotice = makeWaitNotice(what.chars);

// One call that can wait, as a scope: the report so far is flushed, so a run
// killed while it waits keeps every line it printed, and the wait ends with
// the scope, whichever way the scope is left. A device name, when given, is
// shown in quotes after the wait's own words, in its visible form, so the
// line stays one line and drives no terminal.
class LibraryWait {
  public:
    explicit LibraryWait(const WaitNotice &notice, const char *name = nullptr);
    ~LibraryWait();
    LibraryWait(const LibraryWait &) = delete;
    LibraryWait &operator=(const LibraryWait &) = delete;
};
