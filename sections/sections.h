#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstddef>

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

// Walk `table` (rows of `rowWidth` bytes, ended by an empty row) and the
// comma-terminated labels of `labels` from offset `position` in step,
// dropping the label of every row whose enumerant the library does not
// know. Returns the offset of the first label not yet decided.
std::size_t pruneUnsupported(const char *table, std::size_t rowWidth, char *labels, std::size_t position);
