// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cstdio>

ALCenum reportAlcError(ALCdevice *device, int checkPoint)
{
    const ALCenum error = alcGetError(device);
    if (error != ALC_NO_ERROR)
        std::printf("ALC Error: %s (0x%x), @ %d\n", textOr(alcGetString(device, error)), static_cast<unsigned>(error),
                    checkPoint);
    return error;
}

ALenum reportAlError(int checkPoint)
{
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        std::printf("OpenAL Error: %s (0x%x), @ %d\n", textOr(alGetString(error)), static_cast<unsigned>(error),
                    checkPoint);
    return error;
}
