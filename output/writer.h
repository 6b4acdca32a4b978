// SPDX-License-Identifier: MIT
#pragma once

// The part of output/ that needs no OpenAL: the writer, the visible form of
// outside text and the write loop, shared by alreport and alreport-gather.

#include <cstddef>

// Text that another program chose (the library, and through it the sound
// server, a Bluetooth device, a configuration file) reaches the report only
// through putText and showText. On a terminal it is shown in a visible form:
// each byte that a terminal could obey as \xHH and each backslash as \\,
// so no byte of it can set the window title, colour the screen, move the
// cursor or fill the clipboard, and the form reads back to the bytes.
// Anywhere else the bytes are its own, so files, pipes and scripts see
// exactly what the library said.
enum class TextForm : unsigned char {
    asItIs,       // a file or a pipe
    visibleUtf8,  // a terminal whose character set is UTF-8: its text stays
    visibleAscii, // any other terminal, which may obey any byte from 0x80 up
};

// The form for a terminal, by the user's locale, or asItIs when `fd` is
// none. The locale is looked at only on a terminal.
TextForm screenForm(int fd);

// The form of everything putText and showText write; decided once, at the
// start, so every line of one report is shown alike.
void setTextForm(TextForm form);

// Writes `length` bytes of outside text.
void putText(const char *text, std::size_t length);

// How many bytes putText would write for the same text.
std::size_t shownLength(const char *text, std::size_t length);

// Prints `before`, the outside text, then `after`. The library may answer any
// string query with a null pointer, which shows as "(null)" wherever it
// stands.
void showText(const char *before, const char *text, const char *after);

// A visible form of `text` whatever the output (asItIs counts as
// visibleUtf8), for alreport's own messages on standard error: at most
// `size` - 1 bytes and a NUL, cut after a whole character with "..." when
// it does not fit. Returns its length.
std::size_t visibleCopy(char *out, std::size_t size, const char *text, TextForm form);

// First thing in the run. A standard stream that the run was started
// without stays one: its number is held by a descriptor that fails every
// write with EBADF, so that no socket or file opened later (by alreport or
// by the library) takes it and receives the report or the library's
// messages. False when one could not be held.
bool holdStandardStreams();

// Whether a reader that goes away would end the run by SIGPIPE: the
// signal's action is the default and this thread does not block it. Asked
// at the start, before anything in the run changes either.
bool sigpipeEndsRun();

// The end that SIGPIPE would have made, for a run that has since ignored or
// blocked it. The masks are this thread's, raise's target: a library may
// have started threads, and POSIX leaves sigprocmask unspecified in such a
// process.
void endAsSigpipe();

// Writes all of `count` bytes to `fd`, as git's write_in_full does: a
// short write goes on where it stopped, an interrupted one again, and a
// descriptor set non-blocking (a terminal that a crashed program left so, a
// pipe shared with a parent that wanted it so) is waited on until it has
// room, as a blocking one would be. Returns 0, or the errno of the write
// (or of the wait) that failed. The report, alreport's own messages and the
// watch's notice all go out through it.
int writeAll(int fd, const char *bytes, std::size_t count);

// The report's one writer. Every byte of the report goes through these
// into a buffer of the writer's own, which reaches standard output through
// writeAll. The first write that fails loses the report: what the reader
// has is the report up to that write, never one with a part missing from
// its middle, and nothing more is written after it.

// What the run does once the report is lost, called once, at the loss, with
// what failed ("write error on standard output") and its errno. Nobody
// reads the rest of the report, so the run asks the library nothing more
// for it: the action releases what the run holds, says why and ends the
// run, wherever the loss found it. Without one, the writer only stops
// writing.
using ReportLostAction = void (*)(const char *what, int error);
void whenReportLost(ReportLostAction action);

void putBytes(const char *bytes, std::size_t count);
void putChar(char ch);
// alreport's own text, as it is; putLine adds the newline.
void putString(const char *text);
void putLine(const char *text);
// alreport's own line, formatted as printf does. Text from outside never
// goes to a %s here: it goes through showText or putText. A line that
// cannot be formatted whole loses the report, as a failed write does.
void putFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Hands the report so far to the file or pipe. Called before anything that
// may not return: a section's first library call (a driver that crashes
// takes only its own section with it) and a call that can wait on a sound
// server (a run killed there keeps every line it printed). False once the
// report is lost.
bool flushReport();

// After the last line: the last flush, then standard output closed, whose
// failure loses the report too.
void finishReport();
