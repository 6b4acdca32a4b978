// SPDX-License-Identifier: MIT
#pragma once

#include "output/writer.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstddef>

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
