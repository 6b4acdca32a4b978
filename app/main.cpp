// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"
#include "watch/watch.h"

#include <AL/alc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace {

// Everything printed so far reaches the file before the section asks the
// library anything: a library that crashes inside a section takes only that
// section with it. Once the report could not be written, nobody reads the
// rest, and the library is asked nothing more for it.
template <typename... Args>
void showSection(void (*show)(Args...), std::type_identity_t<Args>... args)
{
    if (flushReport())
        show(args...);
}

// One line on standard error, in one write: `what`, then the reason, when
// there is one. Not through stdio, which the program does not use at all.
void sayWhy(const char *what, int error)
{
    char line[256];
    std::size_t at = 0;
    const auto add = [&](const char *text) {
        const std::size_t length = std::min(std::strlen(text), sizeof line - 1 - at);
        std::copy_n(text, length, line + at);
        at += length;
    };
    add(what);
    if (error > 0) {
        add(": ");
        add(std::strerror(error));
    }
    line[at++] = '\n';
    while (write(STDERR_FILENO, line, at) < 0 && errno == EINTR) {
    }
}

int runReport(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        showText("Usage: ", argv[0], " [playback device]\n");
        return 0;
    }

    startWaitWatch();
    showSection(showDeviceLists);
    showSection(showAlcDetails, nullptr);
    if (!flushReport())
        return 1;

    // Only a missing argument means the default device; an empty one is a
    // name like any other.
    const char *deviceName = argc > 1 ? argv[1] : nullptr;
    ALCdevice *device = nullptr;
    {
        const LibraryWait wait{deviceName ? waitNotice<"opening the device"> : waitNotice<"opening the default device">,
                               deviceName};
        device = alcOpenDevice(deviceName);
    }
    if (!device) {
        showText("\n!!! Failed to open ", deviceName ? deviceName : "default device", " !!!\n\n");
        return 1;
    }

    showSection(showAlcDetails, device);
    showSection(showHrtfSection, device);

    ALCcontext *context = nullptr;
    bool current = false;
    {
        // The context starts the device playing.
        const LibraryWait wait{waitNotice<"creating a context">};
        context = alcCreateContext(device, nullptr);
        current = context && alcMakeContextCurrent(context);
    }
    if (!current) {
        {
            const LibraryWait wait{waitNotice<"closing the device">};
            if (context)
                alcDestroyContext(context);
            alcCloseDevice(device);
        }
        putLine("\n!!! Failed to set a context !!!\n");
        return 1;
    }

    showSection(showImplementationStrings);
    showSection(showResamplerSection);
    showSection(showEffectSection, device);

    const LibraryWait wait{waitNotice<"closing the device">};
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!holdStandardStreams()) {
        sayWhy("alreport: cannot hold a closed standard stream", errno);
        return 1;
    }
    setTextForm(screenForm(STDOUT_FILENO));
    const int status = runReport(argc, argv);
    stopWaitWatch();

    // A report that never reached its reader is no success. A reader that
    // went away ends the run by SIGPIPE, as with cat; where that signal is
    // ignored, the broken pipe is said like any other failure.
    const int writeError = finishReport();
    if (writeError == 0)
        return status;
    sayWhy("alreport: write error on standard output", writeError);
    return 1;
}
