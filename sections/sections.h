// SPDX-License-Identifier: MIT
#pragma once

#include <AL/alc.h>

// Each section queries the library afresh and prints as it goes, and none
// calls another, so the report's order is the order of the calls. The one
// thing that carries from a section to the next is the library's own
// pending error: a query that no check follows leaves its error on its
// state (no device, the device, or the current context) until the next
// check of that state, which may lie in a later section.

// The playback and capture devices and the two defaults, asked of the
// library itself.
void showDeviceLists();

// With a null device: the library's ALC version line alone. With a device:
// the device block (name, ALC version, ALC extensions).
void showAlcDetails(ALCdevice *device);

void showHrtfSection(ALCdevice *device);

// These three need a current context.
void showImplementationStrings();
void showResamplerSection();
void showEffectSection(ALCdevice *device);
