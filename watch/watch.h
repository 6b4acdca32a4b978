// SPDX-License-Identifier: MIT
#pragma once

// A library call may wait on a sound server that does not answer. While one
// such call is under way, a watch in a process of its own counts the time,
// and after noticeSeconds writes one line on standard error that says what
// alreport is waiting for; the run itself goes on waiting. The watch never
// changes the report: without it (it could not start) the report is the
// same, unannounced.

inline constexpr int noticeSeconds = 5;

// Before the first library call, and after the last. The standard streams
// must be held (holdStandardStreams) first: the watch's socket must never
// take the number of one that the run was started without.
void startWaitWatch();
void stopWaitWatch();

// One call that can wait, as a scope: the report so far is flushed, so a run
// killed while it waits keeps every line it printed, and the wait ends with
// the scope, whichever way the scope is left. `what` is alreport's own text
// ("opening the device"); `name`, when given, is shown in quotes after it,
// its control characters made visible so the line stays one line.
class LibraryWait {
  public:
    explicit LibraryWait(const char *what, const char *name = nullptr);
    ~LibraryWait();
    LibraryWait(const LibraryWait &) = delete;
    LibraryWait &operator=(const LibraryWait &) = delete;
};
