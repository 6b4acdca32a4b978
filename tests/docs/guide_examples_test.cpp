// SPDX-License-Identifier: MIT
// The guide's examples are what runs print. Each example in
// doc/reading-a-report.md, marked "<!-- example: NAME STREAM -->" above its
// block, is compared with the standard output or error of a run in its
// situation: the real library wherever the suite can make the situation
// (its null output, a sound server that is not there, ALSA with no card, a
// name it does not list), the stand-in library where only it can (a stuck
// call, an error at a check point, no HRTF data set), and a sound server of
// the test's own where the situation needs one: a desktop's, PulseAudio
// and PipeWire alike, with what the user did on it. In a block, a line
// "..." stands for any number of lines, and "…" within a line for any
// text; every other byte must be the run's.

#include "e2e/fake_run.h"

#include "docs/situation.h"
#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The guide's example blocks, by "NAME STREAM" (STREAM: stdout or stderr).
std::map<std::string, std::vector<std::string>> guideExamples()
{
    const std::string marker = "<!-- example: ";
    std::map<std::string, std::vector<std::string>> examples;
    const std::vector<std::string> lines = linesOf(readFile(GUIDE_PATH));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(marker))
            continue;
        std::istringstream words(lines[i].substr(marker.size()));
        std::string name, stream;
        words >> name >> stream;
        // The block starts on the next line, with its fence.
        std::vector<std::string> &block = examples[name + " " + stream];
        for (std::size_t at = i + 2; at < lines.size() && lines[at] != "```"; ++at)
            block.push_back(lines[at]);
    }
    return examples;
}

// The stand-in library, with the realistic answers of the golden cases
// changed by `lines`.
RunResult standIn(const std::string &lines, const RunOptions &options = {})
{
    std::string log;
    return runOverBase(lines, {}, log, options);
}

// What a run that could not be made here returns, with the reason in `err`.
constexpr int notHere = 77;

// A desktop user's sound server, found by the library through
// XDG_RUNTIME_DIR alone, as in a login session, on a system with no sound
// card; then the run as sudo makes it, which drops that variable.
RunResult runAsRootBesideTheUsersServer()
{
    const std::string pactl = findTool("pactl");
    for (const auto &[tool, package] :
         {std::pair{"pactl", "pulseaudio-utils"}, std::pair{"pulseaudio", "pulseaudio"}}) {
        if (findTool(tool).empty()) {
            RunResult notMade;
            notMade.err = missingToolReason(tool, package);
            notMade.status = notHere;
            return notMade;
        }
    }
    const Situation situation;
    const std::vector<std::string> root = situation.env();
    std::vector<std::string> user = root;
    user.push_back("XDG_RUNTIME_DIR=" + situation.runtime);
    const std::string serverLog = situation.folder.path + "/server.log";
    pid_t server = startProgram(PULSE_SERVER_SCRIPT, {"pulseaudio"}, user, serverLog);
    const bool ready = waitUntilReady(server, [&] { return runProgram(pactl, {"info"}, user).status == 0; });
    EXPECT_TRUE(ready) << readFile(serverLog);
    runProgram(pactl,
               {"load-module", "module-null-sink", "sink_name=speakers", "sink_properties=device.description=Speakers"},
               user);
    const RunResult asUser = runProgram(ALREPORT_BINARY, {}, user, {.emptyDev = true});
    if (asUser.status != noNamespace) {
        EXPECT_NE(asUser.out.find("\n    Speakers\n"), std::string::npos) << "the user's own run: " << asUser.out;
    }
    const RunResult asRoot = runProgram(ALREPORT_BINARY, {}, root, {.emptyDev = true});
    stopServer(server);
    return asRoot;
}

struct ExampleRow : NamedRow {
    const char *example; // its name in the guide
    std::function<RunResult()> run;
    int status;
    bool quiet; // the guide says that standard error stays empty
};

const ExampleRow exampleRows[] = {
    {"NoCard", "no-card", [] { return Situation().real("alsa", {}, {.emptyDev = true}); }, 1, false},
    {"NoServer", "no-server", [] { return Situation().real("pulse"); }, 1, true},
    {"StuckServer", "stuck-server",
     [] {
         return standIn("block alcIsExtensionPresent \"ALC_ENUMERATE_ALL_EXT\" = forever",
                        {.signalOnStderrLine = SIGINT});
     },
     128 + SIGINT, false},
    {"NameNotListed", "name-not-listed", [] { return Situation().real("null", {"Living Room"}); }, 1, true},
    {"NoHrtfs", "no-hrtfs", [] { return standIn("int device ALC_NUM_HRTF_SPECIFIERS_SOFT = 0"); }, 0, true},
    {"NullOutput", "null-output", [] { return Situation().real("null"); }, 0, true},
    {"ContextFailure", "context-failure", [] { return standIn("context = fail"); }, 1, true},
    {"ErrorLine", "error-line", [] { return standIn("raise alcGetIntegerv ALC_MAJOR_VERSION #1 = 40964"); }, 0, true},
};

// The examples made beside a sound server of the test's own.
const ExampleRow serverExampleRows[] = {
    {"RunAsRoot", "run-as-root", runAsRootBesideTheUsersServer, 1, false},
};

// A default of the server's: what ("sink" or "source") and its name.
struct Default {
    std::string what;
    std::string name;
};

// A desktop's sound server with these sinks and sources, the defaults set
// as the user left them, then the guide's command (`pactl
// set-default-WHAT NAME`, none where `command` is empty), and the run once
// the server has the default `expected`.
struct DesktopRow : NamedRow {
    const char *example;
    std::vector<Sink> sinks;
    std::vector<Sink> sources;
    std::vector<Default> before;
    Default command;
    Default expected;
};

const Sink speakers{"speakers", "Speakers"};
const Sink hdmi{"hdmi", "HDMI / DisplayPort"};
const Sink microphone{"mic", "Microphone"};

const DesktopRow desktopRows[] = {
    // With no source of its own, the server takes a monitor.
    {"MonitorAsDefault", "monitor-default", {speakers}, {}, {}, {}, {"source", "speakers.monitor"}},
    {"MicrophoneChosen",
     "microphone-chosen",
     {speakers},
     {microphone},
     {{"source", "speakers.monitor"}},
     {"source", "mic"},
     {"source", "mic"}},
    {"WrongDefault", "wrong-default", {speakers, hdmi}, {}, {{"sink", "hdmi"}}, {}, {"sink", "hdmi"}},
    {"DefaultChosen",
     "default-chosen",
     {speakers, hdmi},
     {},
     {{"sink", "hdmi"}},
     {"sink", "speakers"},
     {"sink", "speakers"}},
};

class GuideExample : public ::testing::TestWithParam<ExampleRow> {};

// Whether the guide's blocks for `example` are what `run` printed.
void expectGuideExample(const std::string &example, const RunResult &run)
{
    const auto examples = guideExamples();
    int shown = 0;
    for (const std::string stream : {"stdout", "stderr"}) {
        const auto block = examples.find(example + " " + stream);
        if (block == examples.end())
            continue;
        ++shown;
        const std::string &actual = stream == "stdout" ? run.out : run.err;
        EXPECT_TRUE(blockMatches(block->second, 0, linesOf(actual), 0))
            << "the guide's " << stream << " of \"" << example << "\" is not what the run printed:\n"
            << actual;
    }
    EXPECT_GT(shown, 0) << "no example \"" << example << "\" in the guide";
}

TEST_P(GuideExample, IsWhatTheRunPrints)
{
    const ExampleRow &row = GetParam();
    const RunResult run = row.run();
    if (run.status == notHere)
        GTEST_SKIP() << run.err;
    if (run.status == noNamespace)
        GTEST_SKIP() << "no system without a sound card here (a mount namespace with an empty /dev): " << run.err;
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.quiet) {
        EXPECT_EQ(run.err, "");
    }
    expectGuideExample(row.example, run);
}

class DesktopExample : public PulseProtocol, public ::testing::WithParamInterface<std::tuple<DesktopRow, PulseRow>> {
  protected:
    void SetUp() override
    {
        PulseProtocol::SetUp();
        startServer(std::get<1>(GetParam()).server);
    }
};

TEST_P(DesktopExample, IsWhatTheRunPrints)
{
    const DesktopRow &row = std::get<0>(GetParam());
    for (const Sink &sink : row.sinks)
        addSink(sink);
    for (const Sink &source : row.sources)
        addSource(source);
    // Each sink has its monitor among the sources. PipeWire's service lists
    // a new node to one client a moment before another sees it: the
    // library too must list them all before the user's steps begin.
    ASSERT_TRUE(waitUntilReady(pulse,
                               [&] {
                                   const std::string listed = report().out;
                                   return described("sinks").size() == row.sinks.size() &&
                                          described("sources").size() == row.sinks.size() + row.sources.size() &&
                                          listUnder(listed, "Available playback devices:").size() == row.sinks.size() &&
                                          listUnder(listed, "Available capture devices:").size() ==
                                              row.sinks.size() + row.sources.size();
                               }))
        << "the sinks and sources did not appear" << logs();
    for (const Default &wanted : row.before)
        setDefault(wanted.what, wanted.name);
    if (!row.command.what.empty()) {
        const RunResult command = ctl({"set-default-" + row.command.what, row.command.name});
        EXPECT_EQ(command.status, 0) << command.err;
    }
    ASSERT_TRUE(waitUntilReady(pulse, [&] { return defaultOf(row.expected.what) == row.expected.name; }))
        << "the default " << row.expected.what << " is " << defaultOf(row.expected.what) << ", not "
        << row.expected.name << logs();
    const RunResult run = report();
    EXPECT_EQ(run.status, 0) << run.err;
    expectGuideExample(row.example, run);
}

// An example that no row runs would be a claim nobody checks.
TEST(GuideExamples, EachIsChecked)
{
    const auto examples = guideExamples();
    EXPECT_GE(examples.size(), std::size(exampleRows) + std::size(serverExampleRows) + std::size(desktopRows));
    for (const auto &[key, block] : examples) {
        const std::string name = key.substr(0, key.find(' '));
        const std::string stream = key.substr(key.find(' ') + 1);
        EXPECT_TRUE(stream == "stdout" || stream == "stderr") << key;
        EXPECT_FALSE(block.empty()) << key;
        bool checked = false;
        for (const ExampleRow &row : exampleRows)
            checked = checked || name == row.example;
        for (const ExampleRow &row : serverExampleRows)
            checked = checked || name == row.example;
        for (const DesktopRow &row : desktopRows)
            checked = checked || name == row.example;
        EXPECT_TRUE(checked) << "the guide's example \"" << name << "\" is checked by no test";
    }
}

// The text that a reader reads: without code blocks and code spans, every
// run of white space one space.
std::string proseOf(const std::string &page)
{
    std::string prose;
    bool inBlock = false;
    for (const std::string &line : linesOf(page)) {
        if (line.starts_with("```")) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock)
            prose += line + " ";
    }
    prose = std::regex_replace(prose, std::regex("`[^`]*`"), "");
    return std::regex_replace(prose, std::regex("\\s+"), " ");
}

// Each section the pages send the reader to is one of the guide's: a text
// in quotes of three words or more that starts with a capital (two are a
// menu's name, such as "Sound card"; a small letter starts a table's word
// or a phrase), and each check by its number ("check 3", "checks 2 and
// 4", the index's "6, 3, 5"), the guide's numbered sections; each row of
// the index by what the reader notices sends the reader somewhere; and
// each section that the README calls the guide's is one.
TEST(GuideSections, EachOneNamedIsThere)
{
    const std::string guide = readFile(GUIDE_PATH);
    std::vector<std::string> headings;
    std::vector<std::string> checks; // the numbers of the numbered sections
    for (const std::string &line : linesOf(guide)) {
        if (!line.starts_with("#"))
            continue;
        headings.push_back(line.substr(line.find(' ') + 1));
        std::smatch numbered;
        if (std::regex_match(headings.back(), numbered, std::regex("([0-9]+)\\. .*")))
            checks.push_back(numbered[1].str());
    }
    const auto isHeading = [&](const std::string &name) {
        return std::find(headings.begin(), headings.end(), name) != headings.end();
    };
    const auto isCheck = [&](const std::string &number) {
        return std::find(checks.begin(), checks.end(), number) != checks.end();
    };
    ASSERT_FALSE(checks.empty()) << "no numbered check in the guide";
    const std::regex inQuotes("\"([^\"]+)\"");
    const std::string prose = proseOf(guide);
    for (std::sregex_iterator found(prose.begin(), prose.end(), inQuotes), end; found != end; ++found) {
        const std::string name = (*found)[1].str();
        if (std::isupper(static_cast<unsigned char>(name[0])) && std::count(name.begin(), name.end(), ' ') >= 2) {
            EXPECT_TRUE(isHeading(name)) << "the guide sends the reader to \"" << name << "\", which it has not";
        }
    }
    const std::regex checkNumbers("checks? ([0-9]+(?:(?:, | and | to )[0-9]+)*)");
    const std::regex number("[0-9]+");
    const auto expectChecks = [&](const std::string &numbers, const std::string &where) {
        int named = 0;
        for (std::sregex_iterator each(numbers.begin(), numbers.end(), number), end; each != end; ++each, ++named)
            EXPECT_TRUE(isCheck(each->str())) << where << " names check " << each->str() << ", which the guide has not";
        return named;
    };
    for (std::sregex_iterator found(prose.begin(), prose.end(), checkNumbers), end; found != end; ++found)
        expectChecks((*found)[1].str(), "the guide");
    const auto index = guideTable("what you notice");
    ASSERT_GT(index.size(), 5U) << "no index by what the reader notices";
    for (std::size_t r = 1; r < index.size(); ++r) {
        const std::string &read = index[r].at(1);
        int named = 0;
        for (std::sregex_iterator found(read.begin(), read.end(), inQuotes), end; found != end; ++found, ++named)
            EXPECT_TRUE(isHeading((*found)[1].str())) << "the index names \"" << (*found)[1].str() << "\"";
        if (named == 0)
            named = expectChecks(read, "the index");
        EXPECT_GT(named, 0) << "the index sends \"" << index[r][0] << "\" nowhere";
    }
    const std::string readme = proseOf(readFile(PROJECT_SOURCE_DIR "/README.md"));
    const std::regex guides("the guide's \"([^\"]+)\"");
    for (std::sregex_iterator found(readme.begin(), readme.end(), guides), end; found != end; ++found)
        EXPECT_TRUE(isHeading((*found)[1].str())) << "the README names the guide's \"" << (*found)[1].str() << "\"";
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideExample, ::testing::ValuesIn(exampleRows), rowName<ExampleRow>);
INSTANTIATE_TEST_SUITE_P(Servers, GuideExample, ::testing::ValuesIn(serverExampleRows), rowName<ExampleRow>);
INSTANTIATE_TEST_SUITE_P(Servers, DesktopExample,
                         ::testing::Combine(::testing::ValuesIn(desktopRows), ::testing::ValuesIn(pulseServers)),
                         [](const auto &combined) {
                             return std::get<0>(combined.param).name + "On" + std::get<1>(combined.param).name;
                         });

} // namespace
