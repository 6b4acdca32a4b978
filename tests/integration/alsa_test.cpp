// SPDX-License-Identifier: MIT
// Plain ALSA, through a PCM that the test's own configuration defines.

#include "integration/sound_server.h"
#include "support/report_shape.h"

#include <gtest/gtest.h>

namespace {

class ALSA : public SoundServer {};

TEST_F(ALSA, ConfiguredPcmGivesACompleteReport)
{
    writeFile(home + "/.asoundrc", "pcm.!default {\n    type null\n}\n");
    expectCompleteReport(report("alsa"));
}

} // namespace
