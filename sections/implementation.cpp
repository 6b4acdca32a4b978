// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <cstdio>

void showImplementationStrings()
{
    std::printf("OpenAL vendor string: %s\n", textOr(alGetString(AL_VENDOR)));
    std::printf("OpenAL renderer string: %s\n", textOr(alGetString(AL_RENDERER)));
    std::printf("OpenAL version string: %s\n", textOr(alGetString(AL_VERSION)));
    std::fputs("OpenAL extensions:", stdout);
    showWrappedList(alGetString(AL_EXTENSIONS), ' ');
    reportAlError(251);
}
