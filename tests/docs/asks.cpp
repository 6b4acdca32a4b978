// SPDX-License-Identifier: MIT
// What a program gets when it asks the library for something as it makes
// its context on the default device:
//   asks hrtf [true|false]   HRTF (ALC_HRTF_SOFT), or nothing asked: prints
//                            the HRTF status, by its name in the headers
//   asks sends [N]           N auxiliary sends, or nothing asked: prints the
//                            sends the device reads back once the context
//                            is made
// A failure is said on standard error, with status 1.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Named {
    ALCint value;
    const char *name;
};

const Named hrtfStatuses[] = {
    {ALC_HRTF_DISABLED_SOFT, "ALC_HRTF_DISABLED_SOFT"},
    {ALC_HRTF_ENABLED_SOFT, "ALC_HRTF_ENABLED_SOFT"},
    {ALC_HRTF_DENIED_SOFT, "ALC_HRTF_DENIED_SOFT"},
    {ALC_HRTF_REQUIRED_SOFT, "ALC_HRTF_REQUIRED_SOFT"},
    {ALC_HRTF_HEADPHONES_DETECTED_SOFT, "ALC_HRTF_HEADPHONES_DETECTED_SOFT"},
    {ALC_HRTF_UNSUPPORTED_FORMAT_SOFT, "ALC_HRTF_UNSUPPORTED_FORMAT_SOFT"},
};

int fail(const char *why)
{
    std::fprintf(stderr, "asks: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "hrtf") != 0 && std::strcmp(argv[1], "sends") != 0))
        return fail("usage: asks hrtf [true|false] | asks sends [N]");
    const bool hrtf = std::strcmp(argv[1], "hrtf") == 0;
    std::vector<ALCint> attributes;
    if (argc > 2) {
        attributes.push_back(hrtf ? ALC_HRTF_SOFT : ALC_MAX_AUXILIARY_SENDS);
        attributes.push_back(hrtf ? (std::strcmp(argv[2], "true") == 0 ? ALC_TRUE : ALC_FALSE) : std::atoi(argv[2]));
    }
    attributes.push_back(0);
    ALCdevice *device = alcOpenDevice(nullptr);
    if (device == nullptr)
        return fail("no device");
    ALCcontext *context = alcCreateContext(device, attributes.data());
    if (context == nullptr) {
        alcCloseDevice(device);
        return fail("no context");
    }
    ALCint got = -1;
    alcGetIntegerv(device, hrtf ? ALC_HRTF_STATUS_SOFT : ALC_MAX_AUXILIARY_SENDS, 1, &got);
    std::string answer = std::to_string(got);
    if (hrtf)
        for (const Named &status : hrtfStatuses)
            if (status.value == got)
                answer = status.name;
    // The error of the query, taken while the device is still open.
    const bool asked = alcGetError(device) == ALC_NO_ERROR;
    std::printf("%s\n", answer.c_str());
    alcDestroyContext(context);
    alcCloseDevice(device);
    return asked ? 0 : fail("the query failed");
}
