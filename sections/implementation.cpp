// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

// Prints the current context's identity strings and extension list, with one error check at the
// end covering all four queries.
void showImplementationStrings()
{
    showText("OpenAL vendor string: ", alGetString(AL_VENDOR), "\n");
    showText("OpenAL renderer string: ", alGetString(AL_RENDERER), "\n");
    showText("OpenAL version string: ", alGetString(AL_VERSION), "\n");
    putString("OpenAL extensions:");
    showWrappedList(alGetString(AL_EXTENSIONS), ' ');
    reportAlError(251);
}
