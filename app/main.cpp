// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <AL/alc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int runReport(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: %s [playback device]\n", argv[0]);
        return 0;
    }

    startWaitWatch();
    showDeviceLists();
    showAlcDetails(nullptr);

    // Only a missing argument means the default device; an empty one is a
    // name like any other.
    const char *deviceName = argc > 1 ? argv[1] : nullptr;
    if (deviceName)
        beginLibraryWait("opening the device", deviceName);
    else
        beginLibraryWait("opening the default device");
    ALCdevice *device = alcOpenDevice(deviceName);
    endLibraryWait();
    if (!device) {
        std::printf("\n!!! Failed to open %s !!!\n\n", deviceName ? deviceName : "default device");
        return 1;
    }

    showAlcDetails(device);
    showHrtfSection(device);

    // The context starts the device playing.
    beginLibraryWait("creating a context");
    ALCcontext *context = alcCreateContext(device, nullptr);
    const bool current = context && alcMakeContextCurrent(context);
    endLibraryWait();
    if (!current) {
        if (context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        std::puts("\n!!! Failed to set a context !!!\n");
        return 1;
    }

    showImplementationStrings();
    showResamplerSection();
    showEffectSection(device);

    beginLibraryWait("closing the device");
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    endLibraryWait();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int status = runReport(argc, argv);
    stopWaitWatch();

    // A report that never reached its reader is no success. A reader that
    // stopped early (a closed pipe) is the reader's choice, as with cat.
    const int writeError = flushReport();
    if (writeError == 0)
        return status;
    if (writeError > 0 && writeError != EPIPE)
        std::fprintf(stderr, "alreport: write error on standard output: %s\n", std::strerror(writeError));
    else if (writeError < 0)
        std::fputs("alreport: write error on standard output\n", stderr);
    return 1;
}
