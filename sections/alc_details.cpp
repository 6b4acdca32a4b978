// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "sections/sections.h"

namespace {

void showAlcVersion(ALCdevice *device)
{
    // Zero until the queries fill them; only printed after a clean check.
    ALCint major = 0;
    ALCint minor = 0;
    alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &minor);
    if (reportAlcError(device, 205) == ALC_NO_ERROR)
        putFormat("ALC version: %d.%d\n", major, minor);
}

} // namespace

void showAlcDetails(ALCdevice *device)
{
    if (!device) {
        showAlcVersion(nullptr);
        return;
    }

    putChar('\n');

    const ALCchar *name = nullptr;
    if (alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT"))
        name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    // Runs even without the extension, so an error already waiting on the
    // device is reported here rather than blamed on the name query below.
    if (reportAlcError(device, 199) != ALC_NO_ERROR || !name)
        name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    showText("** Info for device \"", name, "\" **\n");

    showAlcVersion(device);

    putString("ALC extensions:");
    showWrappedList(alcGetString(device, ALC_EXTENSIONS), ' ');
    reportAlcError(device, 211);
}
