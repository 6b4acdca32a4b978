// SPDX-License-Identifier: MIT
// A driver that crashes takes the process down inside a library call. The
// sections that were complete before that call must already be in the
// file, whatever signal ends the run: a report of everything up to the
// crash is what the user pastes into the bug report.

#include "e2e/fake_run.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

struct CrashRow : NamedRow {
    const char *scenario;
    int signal;           // what ends the process
    const char *lastLine; // the last line of the last section before the call
};

// One row for each section, the crash at a call inside it.
const CrashRow crashRows[] = {
    {"DeviceLists", "crash alcGetString ALC_CAPTURE_DEVICE_SPECIFIER = segv", SIGSEGV, "Available capture devices:"},
    {"LibraryVersion", "crash alcGetIntegerv ALC_MINOR_VERSION = bus", SIGBUS, "Default capture device: Line In"},
    {"DeviceDetails", "crash alcGetString ALC_EXTENSIONS = abort", SIGABRT, "ALC version: 1.1"},
    {"Hrtfs", "crash alcGetStringiSOFT 1 = segv", SIGSEGV,
     "    ALC_SOFT_loopback, ALC_SOFT_output_limiter, ALC_SOFT_pause_device"},
    {"ImplementationStrings", "crash alGetString AL_RENDERER = abort", SIGABRT, "    Built-In 48000hz"},
    {"Resamplers", "crash alGetStringiSOFT 3 = segv", SIGSEGV, "    AL_SOFT_source_resampler"},
    {"Effects", "crash alGetEnumValue AL_EFFECT_CHORUS = segv", SIGSEGV, "    23rd order Sinc"},
    {"Teardown", "crash alcCloseDevice = abort", SIGABRT, "    Equalizer, Dedicated Dialog, Dedicated LFE"},
};

class CrashInside : public ::testing::TestWithParam<CrashRow> {};

TEST_P(CrashInside, FileHoldsEverySectionBefore)
{
    const CrashRow &row = GetParam();
    std::string log;
    const RunResult run = runOverBase(row.scenario, {}, log, {.timeoutSeconds = 60});
    EXPECT_EQ(run.status, 128 + row.signal);
    EXPECT_EQ(run.out, reportThrough(row.lastLine));
}

INSTANTIATE_TEST_SUITE_P(Sections, CrashInside, ::testing::ValuesIn(crashRows), rowName<CrashRow>);

} // namespace
