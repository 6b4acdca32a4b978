// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"
#include "watch/watch.h"

// Puts four questions to the library through a null device and prints each answer before asking
// the next. Each query runs in a block of its own, under a LibraryWait whose notice names that
// step. The function itself checks no error, so one raised here can stay pending on the no-device
// state.
void showDeviceLists()
{
    // The first query starts the library's outputs, and each list asks the
    // sound server: any of them can wait on one that does not answer.
    putLine("Available playback devices:");
    const ALCchar *playback = nullptr;
    {
        const LibraryWait wait{waitNotice<"listing the playback devices">};
        // The ALL_DEVICES token belongs to the extension, so it is used only once the extension is
        // found.
        playback = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                       ? alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)
                       : alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    }
    // Printed after the block has closed, so the wait spans the library's calls and not the
    // output.
    showNameList(playback);

    putLine("Available capture devices:");
    const ALCchar *capture = nullptr;
    {
        const LibraryWait wait{waitNotice<"listing the capture devices">};
        capture = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    }
    showNameList(capture);

    const ALCchar *defaultPlayback = nullptr;
    {
        const LibraryWait wait{waitNotice<"asking for the default playback device">};
        defaultPlayback = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                              ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER)
                              : alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    }
    showText("Default playback device: ", defaultPlayback, "\n");

    const ALCchar *defaultCapture = nullptr;
    {
        const LibraryWait wait{waitNotice<"asking for the default capture device">};
        defaultCapture = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    }
    showText("Default capture device: ", defaultCapture, "\n");
}
