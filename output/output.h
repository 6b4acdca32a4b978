// SPDX-License-Identifier: MIT
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

// The library may answer any string query with a null pointer; everything
// that reaches a %s goes through here first, so the report shows the same
// placeholder wherever the library gave no text.
inline constexpr char missingText[] = "(null)";

inline const char *textOr(const char *text)
{
    return text ? text : missingText;
}

// Device names laid end to end, each NUL-terminated, closed by an empty name.
void showNameList(const char *list);

// Items divided by runs of `separator`, printed comma-joined, indented and
// wrapped before column 80. The caller has printed the heading without its
// newline.
void showWrappedList(const char *text, char separator);

// Take the pending error of the device (or of the library when `device` is
// null), print a line naming it and the check point, and return it.
ALCenum reportAlcError(ALCdevice *device, int checkPoint);

// The same for the current context.
ALenum reportAlError(int checkPoint);

// A library call may wait on a sound server that does not answer. Before
// such a call the report so far is flushed, so that a run killed while it
// waits leaves every line it printed; and when the call has not returned
// after 5 seconds, one line on standard error says what alreport is waiting
// for ("opening the device" and `name` in quotes, when given). The watch
// runs in a process of its own that never changes the run: without it (it
// could not start) the report is the same, unannounced.
void startWaitWatch();
void stopWaitWatch();
void beginLibraryWait(const char *what, const char *name = nullptr);
void endLibraryWait();

// Flushes standard output; 0 when everything printed was written, else the
// errno of the first failed write (-1 when the C library gave none).
int flushReport();
