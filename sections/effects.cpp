// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"
#include "sections/tables.h"

#include <AL/efx.h>

#include <cstddef>
#include <cstring>

namespace {

// Drop the comma-terminated label at `position`, moving the rest of the list
// down over it with its terminating NUL, so the list only ever shrinks.
void removeLabel(char *position)
{
    const char *comma = std::strchr(position, ',');
    if (comma)
        std::memmove(position, comma + 1, std::strlen(comma + 1) + 1);
}

} // namespace

std::size_t pruneUnsupported(const char *table, std::size_t rowWidth, char *labels, std::size_t position)
{
    for (const char *row = table; *row; row += rowWidth) {
        char *label = labels + position;
        const char *comma = std::strchr(label, ',');
        if (!comma)
            break; // more rows than labels: nothing left to decide
        const ALenum value = alGetEnumValue(row);
        // No clearing beforehand: an error that an earlier query left on
        // the context is taken here too, and costs this row its label.
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR || value == 0 || value == -1)
            removeLabel(label);
        else
            position = static_cast<std::size_t>(comma - labels) + 1;
    }
    return position;
}

void showEffectSection(ALCdevice *device)
{
    if (!alcIsExtensionPresent(device, "ALC_EXT_EFX")) {
        putLine("EFX not available");
        return;
    }

    // Zero until the queries fill them; only printed after a clean check.
    ALCint major = 0;
    ALCint minor = 0;
    ALCint sends = 0;
    alcGetIntegerv(device, ALC_EFX_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(device, ALC_EFX_MINOR_VERSION, 1, &minor);
    if (reportAlcError(device, 319) == ALC_NO_ERROR)
        putFormat("EFX version: %d.%d\n", major, minor);

    alcGetIntegerv(device, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
    if (reportAlcError(device, 322) == ALC_NO_ERROR)
        putFormat("Max auxiliary sends: %d\n", sends);

    char filterLabelList[sizeof filterLabels];
    std::memcpy(filterLabelList, filterLabels, sizeof filterLabels);
    pruneUnsupported(filterEnumTable[0], sizeof filterEnumTable[0], filterLabelList, 0);
    putString("Supported filters:");
    showWrappedList(filterLabelList, ',');

    char effectLabelList[sizeof effectLabels];
    std::memcpy(effectLabelList, effectLabels, sizeof effectLabels);
    const std::size_t position = pruneUnsupported(effectEnumTable[0], sizeof effectEnumTable[0], effectLabelList, 0);
    if (alcIsExtensionPresent(device, "ALC_EXT_DEDICATED")) {
        pruneUnsupported(dedicatedEnumTable[0], sizeof dedicatedEnumTable[0], effectLabelList, position);
    } else {
        // Without the extension the dedicated types cannot be used, whatever
        // a lookup would say.
        for (const char *row = dedicatedEnumTable[0]; *row; row += sizeof dedicatedEnumTable[0])
            removeLabel(effectLabelList + position);
    }
    putString("Supported effects:");
    showWrappedList(effectLabelList, ',');
}
