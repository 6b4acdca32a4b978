// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"
#include "watch/watch.h"

#include <AL/alc.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace {

// What the run holds of the library, for the one release that every path
// takes: the end of the report, a context that could not be set, and a
// report lost in the middle of a section.
struct Held {
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    bool current = false;
};
Held held;

// In reverse order of acquisition; a run that holds nothing asks nothing.
void releaseHeld()
{
    if (!held.device)
        return;
    // The wait hands the report on first. A write that fails there loses the
    // report, and the run ends through this release, which then still finds
    // everything held.
    const LibraryWait wait{waitNotice<"closing the device">};
    const Held releasing = held;
    held = {};
    if (releasing.current)
        alcMakeContextCurrent(nullptr);
    if (releasing.context)
        alcDestroyContext(releasing.context);
    alcCloseDevice(releasing.device);
}

// One line on standard error: "alreport: ", `what`, then the reason, when
// there is one. Written whole, however standard error is set, as the report
// is.
void sayWhy(const char *what, int error)
{
    char line[256];
    std::size_t at = 0;
    const auto add = [&](const char *text) {
        const std::size_t length = std::min(std::strlen(text), sizeof line - 1 - at);
        std::copy_n(text, length, line + at);
        at += length;
    };
    add("alreport: ");
    add(what);
    if (error > 0) {
        add(": ");
        add(std::strerror(error));
    }
    line[at++] = '\n';
    writeAll(STDERR_FILENO, line, at);
}

// Whether a reader that goes away ends the run by SIGPIPE, as the run was
// started. A library may block the signal in the run later (the JACK client
// library does, once the library has tried its JACK output: Debian 12's
// tries it first), so that the write that finds the reader gone fails with
// EPIPE instead.
bool readerGoneEndsRun = false;

// A report that never reaches its reader is no success, and nobody reads the
// rest of it: the library, which may be stuck on a sound server, is asked
// nothing more but to close what is open. A reader that went away ends the
// run by SIGPIPE, as with cat, with nothing released and nothing said;
// where the run was started with that signal ignored, the broken pipe is
// said like any other failure.
//
// The reason comes first: a close that never returns must not keep it from
// the user, who then sees it above the watch's notice of the close. Where
// standard error is a pipe whose reader has gone too and SIGPIPE ends the
// run, it ends before the close; the kernel then closes the device's
// sockets and files, and a sound server sees a client that went away.
[[noreturn]] void endLostReport(const char *what, int error)
{
    if (error == EPIPE && readerGoneEndsRun)
        endAsSigpipe();
    sayWhy(what, error);
    releaseHeld();
    stopWaitWatch();
    std::exit(1);
}

// Everything printed so far reaches the file before the section asks the
// library anything: a library that crashes inside a section takes only that
// section with it.
template <typename... Args>
void showSection(void (*show)(Args...), std::type_identity_t<Args>... args)
{
    flushReport();
    show(args...);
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

    // Only a missing argument means the default device; an empty one is a
    // name like any other.
    const char *deviceName = argc > 1 ? argv[1] : nullptr;
    {
        const LibraryWait wait{deviceName ? waitNotice<"opening the device"> : waitNotice<"opening the default device">,
                               deviceName};
        held.device = alcOpenDevice(deviceName);
    }
    if (!held.device) {
        showText("\n!!! Failed to open ", deviceName ? deviceName : "default device", " !!!\n\n");
        return 1;
    }

    showSection(showAlcDetails, held.device);
    showSection(showHrtfSection, held.device);

    {
        // The context starts the device playing.
        const LibraryWait wait{waitNotice<"creating a context">};
        held.context = alcCreateContext(held.device, nullptr);
        held.current = held.context && alcMakeContextCurrent(held.context);
    }
    if (!held.current) {
        releaseHeld();
        putLine("\n!!! Failed to set a context !!!\n");
        return 1;
    }

    showSection(showImplementationStrings);
    showSection(showResamplerSection);
    showSection(showEffectSection, held.device);
    releaseHeld();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!holdStandardStreams()) {
        sayWhy("cannot hold a closed standard stream", errno);
        return 1;
    }
    readerGoneEndsRun = sigpipeEndsRun();
    whenReportLost(endLostReport);
    setTextForm(screenForm(STDOUT_FILENO));
    const int status = runReport(argc, argv);
    stopWaitWatch();
    finishReport();
    return status;
}
