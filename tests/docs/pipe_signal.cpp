// SPDX-License-Identifier: MIT
// Whether the library blocks SIGPIPE in the thread that calls it: after
// each step a program takes (listing the devices, opening the default one,
// making a context on it, closing it), a line "STEP: blocked" or "STEP: not
// blocked" on standard output. A device that does not open ends the list
// there, with status 1.

#include <AL/al.h>
#include <AL/alc.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

void say(const char *step)
{
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    std::printf("%s: %s\n", step, sigismember(&blocked, SIGPIPE) == 1 ? "blocked" : "not blocked");
}

} // namespace

int main()
{
    say("started");
    alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
    say("listed");
    ALCdevice *device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        std::puts("no device");
        return 1;
    }
    say("opened");
    ALCcontext *context = alcCreateContext(device, nullptr);
    if (context != nullptr) {
        say("context made");
        alcDestroyContext(context);
    }
    alcCloseDevice(device);
    say("closed");
    return context != nullptr ? 0 : 1;
}
