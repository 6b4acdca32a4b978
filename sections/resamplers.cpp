// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <AL/alext.h>

void showResamplerSection()
{
    if (!alIsExtensionPresent("AL_SOFT_source_resampler")) {
        putLine("Resampler info not available");
        return;
    }

    // As with HRTFs: an advertised extension without its entry point still
    // lists the count, with the names shown as missing.
    const auto getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));

    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    const ALint defaultIndex = alGetInteger(AL_DEFAULT_RESAMPLER_SOFT);

    if (count == 0) {
        putLine("!!! No resamplers found !!!");
    } else {
        putLine("Available resamplers:");
        for (ALint i = 0; i < count; ++i) {
            const ALchar *name = getStringi ? getStringi(AL_RESAMPLER_NAME_SOFT, i) : nullptr;
            showText("    ", name, i == defaultIndex ? " *\n" : "\n");
        }
    }
    reportAlError(283);
}
