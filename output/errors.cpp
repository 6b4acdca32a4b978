// SPDX-License-Identifier: MIT
#include "output/output.h"

ALCenum reportAlcError(ALCdevice *device, int checkPoint)
{
    // Reading the error clears it, so the caller can learn it only from the return value.
    const ALCenum error = alcGetError(device);
    if (error != ALC_NO_ERROR) {
        showText("ALC Error: ", alcGetString(device, error), "");
        putFormat(" (0x%x), @ %d\n", static_cast<unsigned>(error), checkPoint);
    }
    return error;
}

ALenum reportAlError(int checkPoint)
{
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        // The library's wording may be null or hold control bytes, which showText handles;
        // putFormat gets only numbers.
        showText("OpenAL Error: ", alGetString(error), "");
        putFormat(" (0x%x), @ %d\n", static_cast<unsigned>(error), checkPoint);
    }
    return error;
}
