// SPDX-License-Identifier: MIT
// The report against the real library on PulseAudio with several sinks, and
// on PipeWire through its PulseAudio service.

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"
#include "support/terminal_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Spaces, parentheses, non-ASCII UTF-8, and two sinks of one description.
const Sink sinks[] = {
    {"hdmi", "Living Room (HDMI)"},
    {"kitchen", "K\xc3\xbc"
                "che \xe2\x80\x93 Lautsprecher"},
    {"desk1", "Desk Speakers"},
    {"desk2", "Desk Speakers"},
};

class PulseServers : public PulseProtocol, public ::testing::WithParamInterface<PulseRow> {
  protected:
    void addSinks()
    {
        for (const Sink &sink : sinks)
            addSink(sink);
        // PipeWire makes a loaded sink's node a moment later, and its
        // session manager takes a default only once the node is there.
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return described("sinks").size() == std::size(sinks); }))
            << "the sinks did not appear" << logs();
        // Neither default is the first sink or source the server lists.
        setDefault("sink", "kitchen");
        setDefault("source", "desk1.monitor");
    }

    void SetUp() override
    {
        PulseProtocol::SetUp();
        startServer(GetParam().server);
        if (!IsSkipped() && !HasFatalFailure())
            addSinks();
    }
};

// The devices are the server's: one entry per sink (or source), each the
// server's description, where two share a description the library's own
// way of telling them apart, never the same entry twice.
void expectDevicesOf(const std::vector<std::string> &listed, const std::map<std::string, std::string> &byName)
{
    EXPECT_EQ(listed.size(), byName.size());
    std::map<std::string, int> sharing; // description -> sinks that have it
    for (const auto &[name, description] : byName)
        ++sharing[description];
    for (const auto &[description, count] : sharing) {
        int exact = 0, extended = 0;
        for (const std::string &entry : listed) {
            exact += entry == description;
            extended += entry != description && entry.rfind(description, 0) == 0;
        }
        EXPECT_EQ(exact, 1) << description;
        EXPECT_EQ(exact + extended, count) << description;
    }
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an entry listed twice";
}

TEST_P(PulseServers, ListsEverySinkAndMonitorWithTheServersDefaults)
{
    const RunResult run = report();
    expectCompleteReport(run);
    const auto sinkNames = described("sinks");
    const auto sourceNames = described("sources");
    ASSERT_EQ(sinkNames.size(), std::size(sinks));
    expectDevicesOf(listUnder(run.out, "Available playback devices:"), sinkNames);
    expectDevicesOf(listUnder(run.out, "Available capture devices:"), sourceNames);

    ASSERT_EQ(defaultOf("sink"), "kitchen");
    ASSERT_EQ(defaultOf("source"), "desk1.monitor");
    EXPECT_EQ(lineAfter(run.out, "Default playback device: "), sinkNames.at("kitchen"));
    EXPECT_EQ(lineAfter(run.out, "Default capture device: "), sourceNames.at("desk1.monitor"));
}

TEST_P(PulseServers, EveryListedDeviceOpensByItsName)
{
    const std::vector<std::string> playback = listUnder(report().out, "Available playback devices:");
    ASSERT_EQ(playback.size(), std::size(sinks));
    for (const std::string &device : playback) {
        SCOPED_TRACE(device);
        expectCompleteReport(report({device}), device);
    }
}

TEST_P(PulseServers, CaptureDeviceDoesNotOpenForPlayback)
{
    const std::vector<std::string> capture = listUnder(report().out, "Available capture devices:");
    ASSERT_FALSE(capture.empty());
    const RunResult run = report({capture.back()});
    EXPECT_EQ(run.status, 1);
    const std::string tail = "\n!!! Failed to open " + capture.back() + " !!!\n\n";
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

TEST_P(PulseServers, RemovedSinkDisappearsFromTheList)
{
    const std::vector<std::string> before = listUnder(report().out, "Available playback devices:");
    ASSERT_EQ(ctl({"unload-module", modules.at("hdmi")}).status, 0);
    ASSERT_TRUE(waitUntilReady(pulse, [&] { return described("sinks").size() + 1 == std::size(sinks); }));
    const std::vector<std::string> after = listUnder(report().out, "Available playback devices:");
    EXPECT_EQ(after.size() + 1, before.size());
    EXPECT_NE(std::find(before.begin(), before.end(), "Living Room (HDMI)"), before.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), "Living Room (HDMI)"), after.end());
}

// A stopped server answers nothing; the library waits out its own timeout.
// The user hears why within seconds, and an interrupted run keeps what it
// printed.
TEST_P(PulseServers, StoppedServerIsNamedAndTheReportSoFarKept)
{
    ASSERT_EQ(kill(pulse, SIGSTOP), 0);
    const RunResult run = report({}, {.timeoutSeconds = 60, .signalOnStderrLine = SIGINT});
    kill(pulse, SIGCONT);
    expectInterruptedWhileListing(run);
}

// Memory errors and leaks are looked for in the whole process; the sound
// server's client library runs inside it too.
TEST_P(PulseServers, ReportUnderMemcheckHasNoError)
{
    if (need("valgrind", "valgrind").empty())
        GTEST_SKIP() << missing;
    std::vector<std::string> e = env();
    e.push_back("ALSOFT_DRIVERS=pulse");
    const RunResult run = runProgram(MEMCHECK_SCRIPT, {ALREPORT_BINARY}, e, {.timeoutSeconds = 120});
    expectCompleteReport(run);
    EXPECT_EQ(run.err, "");
}

// A sink's description is any local program's to choose. On a terminal the
// report shows what in it a terminal would obey; in a file it keeps the
// description's bytes.
struct HostileSink {
    Sink sink;
    const char *shown; // on a terminal
};

const HostileSink hostileSinks[] = {
    {{"title", "Evil\x1b]0;TITLE\x07One"}, "Evil\\x1b]0;TITLE\\x07One"},
    {{"red", "Evil\x1b[31mTwo"}, "Evil\\x1b[31mTwo"},
    {{"csi", "Evil\xc2\x9b"
             "31mThree"},
     "Evil\\xc2\\x9b31mThree"},
};

TEST_P(PulseServers, NamesHoldingControlsAreShownOnATerminalAndKeptInAFile)
{
    for (const HostileSink &hostile : hostileSinks)
        addSink(hostile.sink);
    ASSERT_TRUE(
        waitUntilReady(pulse, [&] { return described("sinks").size() == std::size(sinks) + std::size(hostileSinks); }));
    const RunResult file = report();
    const RunResult terminal = report({}, {.out = StdoutTo::terminal, .timeoutSeconds = 60});
    expectCompleteReport(file);
    EXPECT_EQ(terminal.status, 0);
    const std::vector<std::string> listed = listUnder(file.out, "Available playback devices:");
    for (const HostileSink &hostile : hostileSinks) {
        SCOPED_TRACE(hostile.sink.name);
        EXPECT_NE(std::find(listed.begin(), listed.end(), hostile.sink.description), listed.end()) << file.out;
        EXPECT_NE(terminal.out.find("\n    " + std::string(hostile.shown) + "\n"), std::string::npos) << terminal.out;
    }
    const std::size_t at = firstCommandByte(terminal.out);
    EXPECT_EQ(at, std::string::npos) << terminal.out.substr(at == std::string::npos ? 0 : at, 16);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseServers, ::testing::ValuesIn(pulseServers), rowName<PulseRow>);

// With no sink of its own, PipeWire's session manager offers a dummy one.
class PipeWireAlone : public PulseProtocol {
  protected:
    void SetUp() override
    {
        PulseProtocol::SetUp();
        startServer(PulseServer::PipeWire);
    }
};

TEST_F(PipeWireAlone, DummyOutputIsListedAndOpenedAsTheDefault)
{
    std::map<std::string, std::string> sinkNames;
    ASSERT_TRUE(waitUntilReady(
        pulse,
        [&] { return (sinkNames = described("sinks")).size() == 1 && defaultOf("sink") == sinkNames.begin()->first; }))
        << "no dummy sink as the default" << logs();
    const std::string dummy = sinkNames.begin()->second;
    EXPECT_EQ(dummy, "Dummy Output");
    const RunResult run = report();
    expectCompleteReport(run);
    EXPECT_EQ(listUnder(run.out, "Available playback devices:"), std::vector<std::string>{dummy});
    EXPECT_EQ(lineAfter(run.out, "Default playback device: "), dummy);
    EXPECT_EQ(lineAfter(run.out, "** Info for device \""), dummy + "\" **");
}

// With the pulse output chosen and no server, there is nothing to list or
// open, and the run ends at once.
class PulseAudioGone : public SoundServer {};

TEST_F(PulseAudioGone, EmptyListsAndAnOpenFailure)
{
    const RunResult run = report("pulse");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(listUnder(run.out, "Available playback devices:"), std::vector<std::string>{"!!! none !!!"});
    EXPECT_EQ(listUnder(run.out, "Available capture devices:"), std::vector<std::string>{"!!! none !!!"});
    EXPECT_TRUE(run.out.ends_with("\n!!! Failed to open default device !!!\n\n")) << run.out;
}

} // namespace
