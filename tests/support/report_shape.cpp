// SPDX-License-Identifier: MIT
#include "support/report_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// Checks a report by its layout. The two readers find a line by searching for a newline followed
// by the wanted words; expectCompleteReport first walks the headings in order, then uses both
// readers to match the opened device against the playback list and the device block.
std::vector<std::string> listUnder(const std::string &out, const std::string &heading)
{
    std::vector<std::string> items;
    // The added newline lets a heading on the very first line match too.
    const std::string text = "\n" + out;
    const std::size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return items;
    // The 2 counts the newlines around the heading: for heading "A" matched at 0, 0 + 1 + 2 = 3 is
    // where the first item's line begins.
    std::istringstream lines(text.substr(start + heading.size() + 2));
    std::string line;
    while (std::getline(lines, line) && line.rfind("    ", 0) == 0)
        items.push_back(line.substr(4));
    return items;
}

std::string lineAfter(const std::string &out, const std::string &prefix)
{
    const std::string text = "\n" + out;
    const std::size_t start = text.find("\n" + prefix);
    if (start == std::string::npos)
        return "(no such line)";
    const std::size_t from = start + 1 + prefix.size();
    // On a last line without a newline, npos - from is still a huge count, which substr cuts to
    // what is left.
    return text.substr(from, text.find('\n', from) - from);
}

void expectCompleteReport(const RunResult &run, const std::string &device)
{
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::size_t at = 0;
    for (const char *heading :
         {"Available playback devices:\n    ", "\nAvailable capture devices:\n",
          "\nDefault playback device: ", "\nDefault capture device: ", "\nALC version: ", "\n\n** Info for device \"",
          "\nALC version: ", "\nALC extensions:\n    ", "HRTF", "\nOpenAL vendor string: ",
          "\nOpenAL renderer string: ", "\nOpenAL version string: ", "\nOpenAL extensions:\n    ",
          "\nAvailable resamplers:\n", "\nEFX version: ", "\nMax auxiliary sends: ",
          "\nSupported filters:\n    Low-pass", "\nSupported effects:\n    "}) {
        const std::size_t found = run.out.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading << "\n" << run.out;
        // One past the match's start, not its end: the heading of an empty list may share its
        // final newline with the next heading, while the second ALC version still has to be a
        // later one.
        at = found + 1;
    }
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(null)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("!!!", run.out.find("** Info for device")), std::string::npos) << run.out;
    EXPECT_EQ(run.out.back(), '\n');

    const std::string opened = device.empty() ? lineAfter(run.out, "Default playback device: ") : device;
    const std::vector<std::string> playback = listUnder(run.out, "Available playback devices:");
    EXPECT_NE(std::find(playback.begin(), playback.end(), opened), playback.end()) << opened << "\n" << run.out;
    EXPECT_NE(run.out.find("\n\n** Info for device \"" + opened + "\" **\n"), std::string::npos) << run.out;
}
