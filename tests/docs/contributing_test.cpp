// SPDX-License-Identifier: MIT
// CONTRIBUTING's blocks that start a sound server without hardware, each
// run as written, pasted whole into bash: in a PID namespace of its own,
// so that the servers it leaves running end with it, each of them one of
// the shell's jobs, as a person's are, with the test's own home, runtime
// folder and session bus, and its ALSA configuration taken from the
// block's comment. Each ends in a complete report that lists the
// server's devices, not the empty lists of a server not yet started.

#include "docs/situation.h"

#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The blocks of the shell example under "Sound servers without
// hardware", as they stand between blank lines.
std::vector<std::vector<std::string>> serverBlocks()
{
    const std::vector<std::string> lines = linesOf(readFile(PROJECT_SOURCE_DIR "/CONTRIBUTING.md"));
    std::vector<std::vector<std::string>> blocks;
    auto at = std::find(lines.begin(), lines.end(), "### Sound servers without hardware");
    at = std::find(at, lines.end(), "```sh");
    if (at == lines.end())
        return blocks;
    blocks.emplace_back();
    for (++at; at != lines.end() && *at != "```"; ++at) {
        if (at->empty())
            blocks.emplace_back();
        else
            blocks.back().push_back(*at);
    }
    return blocks;
}

struct BlockRow : NamedRow {
    std::vector<std::pair<std::string, std::string>> tools; // each with its package
    // The server keeps its sockets in /dev/shm, which isolatedLibraryEnv
    // makes the test's own where it may, as root.
    bool inDevShm = false;
};

const BlockRow blockRows[] = {
    {"PulseAudio", {{"pulseaudio", "pulseaudio"}, {"pactl", "pulseaudio-utils"}}},
    {"PipeWire",
     {{"dbus-run-session", "dbus-daemon"},
      {"pipewire", "pipewire"},
      {"pw-cli", "pipewire-bin"},
      {"wireplumber", "wireplumber"},
      {"pipewire-pulse", "pipewire-pulse"},
      {"pactl", "pulseaudio-utils"}}},
    {"JACK", {{"jackd", "jackd2"}, {"jack_wait", "jackd2 (jack-example-tools where the release has it)"}}, true},
    {"ALSA", {}},
};

class ServerBlock : public ::testing::TestWithParam<BlockRow> {};

TEST_P(ServerBlock, EndsInAReportOfTheServersDevices)
{
    const BlockRow &row = GetParam();
    std::vector<std::string> block;
    for (const std::vector<std::string> &each : serverBlocks())
        if (!each.empty() && each[0].starts_with("# " + row.name + " "))
            block = each;
    ASSERT_FALSE(block.empty()) << "no block for " << row.name << " in CONTRIBUTING.md";
    for (const auto &[tool, package] : row.tools)
        if (findTool(tool).empty())
            GTEST_SKIP() << missingToolReason(tool, package);
    if (row.inDevShm && geteuid() != 0)
        GTEST_SKIP() << "needs root, for a /dev/shm of the test's own";
    expectServersLabel();
    const Situation situation;
    const std::string home = situation.folder.path + "/home";
    std::filesystem::create_directories(home);
    // The ALSA configuration that the block's comment gives, "#   " and
    // the line.
    std::string asoundrc;
    for (const std::string &line : block)
        if (line.starts_with("#   "))
            asoundrc += line.substr(4) + "\n";
    if (!asoundrc.empty())
        writeFile(home + "/.asoundrc", asoundrc);
    std::filesystem::create_directories(situation.folder.path + "/here/build");
    std::filesystem::create_symlink(ALREPORT_BINARY, situation.folder.path + "/here/build/alreport");
    std::string script;
    for (const std::string &line : block)
        script += line + "\n";
    // A server that is none of the shell's jobs (a daemon that forks, whose
    // parent is then the first process of the namespace, the shell) is
    // left running by a person's shell that ends, and no `kill %1` ends it.
    script += "jobs=\" $(jobs -p | tr '\\n' ' ') \"\n"
              "for p in /proc/[0-9]*; do s=$(< $p/stat) 2> /dev/null || continue; s=${s##*) }; set -- $s\n"
              "  if [ \"$2\" = $$ ] && [[ $jobs != *\" ${p#/proc/} \"* ]]; then\n"
              "    echo \"none of the shell's jobs: $(< $p/comm)\" >&2; fi; done\n";
    // WirePlumber with its device monitors off, as the tests' own runs it,
    // in the test's configuration folder: no device of the machine's.
    const RunResult monitorsOff =
        runProgram(PULSE_SERVER_SCRIPT, {"wireplumber-config"}, {"HOME=" + home, "XDG_CONFIG_HOME=" + home});
    ASSERT_EQ(monitorsOff.status, 0) << monitorsOff.err;
    std::vector<std::string> env = situation.env();
    env.insert(env.end(), {"XDG_RUNTIME_DIR=" + situation.runtime, "DBUS_SESSION_BUS_ADDRESS"});
    const RunResult run = runProgram(
        "/bin/bash", {"-c", script}, env,
        {.pidNamespace = true, .ownProc = true, .cwd = situation.folder.path + "/here", .timeoutSeconds = 90});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no PID namespace for the block here: " << run.err;
    RunResult report = run;
    report.out = run.out.substr(std::min(run.out.find("Available playback devices:"), run.out.size()));
    expectCompleteReport(report);
    const std::vector<std::string> playback = listUnder(report.out, "Available playback devices:");
    EXPECT_NE(playback, std::vector<std::string>{"!!! none !!!"}) << run.out << run.err;
    EXPECT_NE(playback, std::vector<std::string>{"No Output"}) << "the null output's";
    EXPECT_EQ(run.err.find("none of the shell's jobs"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerBlock, ::testing::ValuesIn(blockRows), rowName<BlockRow>);

} // namespace
