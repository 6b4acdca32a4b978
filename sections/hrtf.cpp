// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <AL/alext.h>

void showHrtfSection(ALCdevice *device)
{
    if (!alcIsExtensionPresent(device, "ALC_SOFT_HRTF")) {
        putLine("HRTF extension not available");
        return;
    }

    // The extension's presence does not promise its entry point, and a
    // null one is never called: the names then show as missing text, and
    // the count is still the library's.
    const auto getStringi = reinterpret_cast<LPALCGETSTRINGISOFT>(alcGetProcAddress(device, "alcGetStringiSOFT"));

    // A failed count query leaves this at 0, and the failure shows at the
    // check below.
    ALCint count = 0;
    alcGetIntegerv(device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &count);

    if (count == 0) {
        putLine("No HRTFs found");
    } else {
        putLine("Available HRTFs:");
        for (ALCint i = 0; i < count; ++i) {
            const ALCchar *name = getStringi ? getStringi(device, ALC_HRTF_SPECIFIER_SOFT, i) : nullptr;
            showText("    ", name, "\n");
        }
    }
    reportAlcError(device, 241);
}
