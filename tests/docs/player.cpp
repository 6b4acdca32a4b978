// SPDX-License-Identifier: MIT
// A program that plays, as a game does, until it is stopped: on the default
// device, through the library present, one looping source of silence. It
// says "playing" on standard output once the source plays, and nothing
// else; a failure is said on standard error, with status 1.

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <cstdio>
#include <unistd.h>

int main()
{
    ALCdevice *device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        std::fputs("player: no device\n", stderr);
        return 1;
    }
    ALCcontext *context = alcCreateContext(device, nullptr);
    if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
        std::fputs("player: no context\n", stderr);
        if (context != nullptr)
            alcDestroyContext(context);
        alcCloseDevice(device);
        return 1;
    }
    static const std::array<short, 4410> silence{};
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, silence.data(), sizeof silence, 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    alSourcePlay(source);
    if (alGetError() != AL_NO_ERROR) {
        std::fputs("player: the source does not play\n", stderr);
        return 1;
    }
    std::puts("playing");
    std::fflush(stdout);
    // Until SIGTERM, whose default action ends the process.
    for (;;)
        pause();
}
