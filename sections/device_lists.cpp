// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <cstdio>

void showDeviceLists()
{
    // The first query starts the library's outputs, and each list asks the
    // sound server: any of them can wait on one that does not answer.
    std::puts("Available playback devices:");
    beginLibraryWait("listing the playback devices");
    const ALCchar *playback = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                                  ? alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)
                                  : alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    endLibraryWait();
    showNameList(playback);

    std::puts("Available capture devices:");
    beginLibraryWait("listing the capture devices");
    const ALCchar *capture = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    endLibraryWait();
    showNameList(capture);

    beginLibraryWait("asking for the default playback device");
    const ALCchar *defaultPlayback = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                                         ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER)
                                         : alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    endLibraryWait();
    std::printf("Default playback device: %s\n", textOr(defaultPlayback));

    beginLibraryWait("asking for the default capture device");
    const ALCchar *defaultCapture = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    endLibraryWait();
    std::printf("Default capture device: %s\n", textOr(defaultCapture));
}
