// SPDX-License-Identifier: MIT
#pragma once

#include <AL/alc.h>

// Each section queries the library afresh and prints as it goes; none keeps
// state or calls another, so the report's order is the order of the calls.

// With a null device: the library's ALC version line alone. With a device:
// the device block (name, ALC version, ALC extensions).
void showAlcDetails(ALCdevice *device);

void showHrtfSection(ALCdevice *device);

// These three need a current context.
void showImplementationStrings();
void showResamplerSection();
void showEffectSection(ALCdevice *device);
