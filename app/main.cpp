// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

#include <AL/alc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void showDeviceLists()
{
    std::puts("Available playback devices:");
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        showNameList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
    else
        showNameList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER));

    std::puts("Available capture devices:");
    showNameList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));

    const ALCchar *defaultPlayback = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                                         ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER)
                                         : alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    std::printf("Default playback device: %s\n", textOr(defaultPlayback));
    std::printf("Default capture device: %s\n", textOr(alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER)));
}

int runReport(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: %s [playback device]\n", argv[0]);
        return 0;
    }

    showDeviceLists();
    showAlcDetails(nullptr);

    // Only a missing argument means the default device; an empty one is a
    // name like any other.
    const char *deviceName = argc > 1 ? argv[1] : nullptr;
    ALCdevice *device = alcOpenDevice(deviceName);
    if (!device) {
        std::printf("\n!!! Failed to open %s !!!\n\n", deviceName ? deviceName : "default device");
        return 1;
    }

    showAlcDetails(device);
    showHrtfSection(device);

    ALCcontext *context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        std::puts("\n!!! Failed to set a context !!!\n");
        return 1;
    }

    showImplementationStrings();
    showResamplerSection();
    showEffectSection(device);

    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int status = runReport(argc, argv);

    // A report that never reached its reader is no success. A reader that
    // stopped early (a closed pipe) is the reader's choice, as with cat.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (errno == EPIPE)
            return 1;
        if (errno != 0)
            std::fprintf(stderr, "alreport: write error on standard output: %s\n", std::strerror(errno));
        else
            std::fputs("alreport: write error on standard output\n", stderr);
        return 1;
    }
    return status;
}
