// SPDX-License-Identifier: MIT
// What the pages say of the exit status is what runs end with. The man
// page's EXIT STATUS and the README's table of it are read as sentences,
// each under its status (or the one it names, "the status is N"); each row
// below is a run in the situation that some of those sentences state, by
// their words, and ends with the status they give it, with what they say of
// the output. Every sentence is carried by a row, so that a sentence made
// untrue, or added without a run, fails here.

#include "e2e/fake_run.h"

#include "docs/situation.h"
#include "support/processes.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstddef>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StatusSentence {
    std::string page; // where it stands, for the failure message
    std::string text; // in lower case
    int status;       // -1 where it names none
};

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text;
}

// `text` cut into sentences, each ending where a full stop is followed by a
// space and a capital, each under `status` unless it names its own.
void addSentences(std::vector<StatusSentence> &sentences, const std::string &page, const std::string &text, int status)
{
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool end = at + 1 == text.size() || (text[at] == '.' && text[at + 1] == ' ' && at + 2 < text.size() &&
                                                   std::isupper(static_cast<unsigned char>(text[at + 2])));
        if (!end)
            continue;
        const std::string sentence = lowered(text.substr(from, at + 1 - from));
        std::smatch named;
        const bool names = std::regex_search(sentence, named, std::regex("the status is ([0-9]+)"));
        sentences.push_back({page, sentence, names ? std::stoi(named[1].str()) : status});
        from = at + 2;
    }
}

// A line of the man page as it reads: requests and quotes taken out, the
// two-font requests' pieces joined as they print.
std::string plainRoff(const std::string &line)
{
    std::string text = line;
    if (line.starts_with(".")) {
        const std::string request = line.substr(0, line.find(' '));
        const std::string rest = line.size() > request.size() ? line.substr(request.size() + 1) : "";
        std::vector<std::string> pieces;
        const std::regex piece("\"((?:[^\"]|\"\")*)\"|(\\S+)");
        for (auto found = std::sregex_iterator(rest.begin(), rest.end(), piece); found != std::sregex_iterator();
             ++found)
            pieces.push_back((*found)[1].matched ? std::regex_replace((*found)[1].str(), std::regex("\"\""), "\"")
                                                 : (*found)[2].str());
        const bool oneFont = request == ".B" || request == ".I";
        text.clear();
        for (const std::string &word : pieces)
            text += (oneFont && !text.empty() ? " " : "") + word;
    }
    for (const auto &[escape, plain] : {std::pair{"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}})
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;)
            text.replace(at, std::string(escape).size(), plain);
    return text;
}

// The sentences of the man page's EXIT STATUS, under the status of their
// entry, and of the paragraphs after the entries, under none.
void addManPage(std::vector<StatusSentence> &sentences)
{
    const std::vector<std::string> lines = linesOf(readFile(MANPAGE_PATH));
    auto at = std::find(lines.begin(), lines.end(), ".SH EXIT STATUS");
    ASSERT_NE(at, lines.end()) << "no EXIT STATUS in the man page";
    int status = -1;
    std::string text;
    const auto flush = [&] {
        if (!text.empty())
            addSentences(sentences, "the man page", text.substr(1), status);
        text.clear();
    };
    for (++at; at != lines.end() && !at->starts_with(".SH "); ++at) {
        if (*at == ".TP" && std::next(at) != lines.end()) {
            flush();
            ++at;
            status = std::stoi(plainRoff(*at));
        } else if (*at == ".PP") {
            flush();
            status = -1;
        } else {
            text += " " + plainRoff(*at);
        }
    }
    flush();
}

// The sentences of the README's table under "Exit status", under each row's
// status.
void addReadme(std::vector<StatusSentence> &sentences)
{
    const std::vector<std::string> lines = linesOf(readFile(PROJECT_SOURCE_DIR "/README.md"));
    auto at = std::find(lines.begin(), lines.end(), "## Exit status");
    ASSERT_NE(at, lines.end()) << "no exit status in the README";
    while (at != lines.end() && !at->starts_with("|"))
        ++at;
    for (; at != lines.end() && at->starts_with("|"); ++at) {
        std::string row = std::regex_replace(*at, std::regex("`"), "");
        row = std::regex_replace(row, std::regex("\\\\\\|"), "\x1f");
        const std::size_t meaning = row.find('|', 1);
        const std::string status = row.substr(1, meaning - 1);
        if (!std::isdigit(static_cast<unsigned char>(status[status.find_first_not_of(' ')])))
            continue;
        std::string text = row.substr(meaning + 1, row.rfind('|') - meaning - 1);
        text = std::regex_replace(text, std::regex("\x1f"), "|");
        addSentences(
            sentences, "the README",
            text.substr(text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1),
            std::stoi(status));
    }
}

std::vector<StatusSentence> statusSentences()
{
    std::vector<StatusSentence> sentences;
    addManPage(sentences);
    addReadme(sentences);
    return sentences;
}

struct StatusRow : NamedRow {
    std::vector<std::string> says; // words of the sentences it carries, in lower case
    std::function<RunResult()> run;
    std::function<void(const RunResult &)> check; // what they say besides the status
    bool endsWithTheirStatus = true;              // false: the run is not alreport's, or is many
    const char *needs = nullptr;                  // a library the run loads, by its soname
    const char *package = nullptr;                // ... and the package that has it
};

const std::string writeError = "alreport: write error on standard output: ";

RunResult standIn(const std::string &lines, const std::vector<std::string> &args = {}, const RunOptions &options = {})
{
    std::string log;
    return runOverBase(lines, args, log, options);
}

// The stand-in's run, with the library's calls in `err` after its own.
RunResult standInCalls(const std::string &lines, const RunOptions &options)
{
    std::string log;
    RunResult run = runOverBase(lines, {}, log, options);
    run.err += "--- calls:\n" + log;
    return run;
}

RunResult standInScenario(const char *name, const RunOptions &options = {})
{
    std::string log;
    return runWithScenario(std::string(GOLDEN_DIR) + "/" + name + ".scenario", {}, log, options);
}

// Standard output failing as failing_stdout.cpp makes it: `how` is
// FAILING_WRITE=BYTE,ERRNO or FAILING_CLOSE=ERRNO.
RunOptions failing(const std::string &how, RunOptions options = {})
{
    options.env = {"LD_PRELOAD=" FAILING_STDOUT_LIBRARY, how};
    return options;
}

// cat, with the run's options, copying a report.
RunResult cat(RunOptions options)
{
    options.argv0 = "cat";
    return runProgram(findTool("cat"), {GOLDEN_DIR "/complete.txt"}, {}, options);
}

// `program` with `args` on the real library, at the default level of its
// log, with nothing of the machine's configuration or servers, and the
// output `drivers` (none: as the library takes one by itself).
RunResult real(const std::string &program, const std::vector<std::string> &args, const std::string &drivers,
               const RunOptions &options = {})
{
    const Situation situation;
    std::vector<std::string> env = situation.env();
    env.push_back(drivers.empty() ? "ALSOFT_DRIVERS" : "ALSOFT_DRIVERS=" + drivers);
    return runProgram(program, args, env, options);
}

// What the library does to SIGPIPE, as PIPE_SIGNAL says after each step,
// on its JACK output, its null output, and the output it takes by itself.
RunResult pipeSignalByOutput()
{
    RunResult said;
    said.status = 0;
    for (const char *drivers : {"jack", "null", ""})
        said.out += "[" + std::string(drivers) + "]\n" + real(PIPE_SIGNAL, {}, drivers).out;
    return said;
}

// Whether the library had blocked SIGPIPE once it listed the devices, on
// `drivers`, from pipeSignalByOutput.
bool blockedOnceListed(const std::string &said, const std::string &drivers)
{
    const std::size_t from = said.find("[" + drivers + "]\nstarted: not blocked\nlisted: ");
    EXPECT_NE(from, std::string::npos) << said;
    return from != std::string::npos && said.compare(said.find("listed: ", from) + 8, 8, "blocked\n") == 0;
}

void saysNothing(const RunResult &run)
{
    EXPECT_EQ(run.err, "");
}

void isWholeReport(const RunResult &run)
{
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, "");
}

// The output ends with `line`, and alreport itself said nothing.
std::function<void(const RunResult &)> endsWith(const std::string &line)
{
    return [line](const RunResult &run) {
        EXPECT_TRUE(run.out.ends_with("\n" + line + "\n\n")) << run.out;
        EXPECT_EQ(run.err.find("alreport:"), std::string::npos) << run.err;
    };
}

std::function<void(const RunResult &)> saysWhy(const std::string &why)
{
    return [why](const RunResult &run) { EXPECT_EQ(run.err, writeError + why + "\n"); };
}

std::function<void(const RunResult &)> catSaysWhy(const std::string &why)
{
    return [why](const RunResult &run) { EXPECT_EQ(run.err, "cat: write error: " + why + "\n"); };
}

// The report's bytes up to the end of its line `line`, less that line's
// last byte: where a write made to fail there cuts it.
std::size_t throughLine(const std::string &line)
{
    return ("\n" + completeReport()).find("\n" + line + "\n") + line.size();
}

const std::string noticeOfClose =
    "alreport: closing the device: no answer from the library for 5 seconds; a sound server may not be answering "
    "(still waiting)\n";

const StatusRow statusRows[] = {
    {"Complete", {"the report is complete"}, [] { return standIn(""); }, isWholeReport},
    {"UsageLine",
     {"the usage line was printed"},
     [] { return standIn("", {"--help"}); },
     [](const RunResult &run) {
         EXPECT_TRUE(run.out.starts_with("Usage: ")) << run.out;
         EXPECT_EQ(run.err, "");
     }},
    // A reader that takes the whole report, then goes.
    {"ReaderGoneAfterTheWholeReport",
     {"once the whole report was written", "after it was all written"},
     [] { return standIn("", {}, {.out = StdoutTo::leavingReader, .outRoom = completeReport().size()}); },
     isWholeReport},
    {"HeadLeavesBeforeOrAfter",
     {"alreport | head -n 3"},
     [] {
         RunResult statuses;
         statuses.status = 0;
         const std::string pipeline = std::string(ALREPORT_BINARY) + " | head -n 3 > /dev/null; exit ${PIPESTATUS[0]}";
         for (int i = 0; i < 20; ++i)
             statuses.out += std::to_string(real("/bin/bash", {"-c", pipeline}, "null").status) + "\n";
         return statuses;
     },
     [](const RunResult &run) {
         for (const std::string &status : linesOf(run.out))
             EXPECT_TRUE(status == "0" || status == "141") << "a run ended with " << status;
     },
     false},
    {"NonBlockingPipe",
     {"output set non-blocking"},
     [] { return standIn("", {}, {.out = StdoutTo::slowReader, .outRoom = 900}); },
     isWholeReport},
    {"NonBlockingTerminal",
     {"terminal shared with a program"},
     [] { return standIn("", {}, {.out = StdoutTo::lateTerminal}); },
     [](const RunResult &run) {
         EXPECT_EQ(run.out, completeReport());
         EXPECT_EQ(run.err, "");
     }},
    {"OpenFails",
     {"device could not be opened"},
     [] { return standInScenario("open_failure_default"); },
     [](const RunResult &run) {
         endsWith("!!! Failed to open default device !!!")(run);
         EXPECT_EQ(run.err, "") << "the stand-in library says nothing";
     }},
    // No sound card: what the library says on standard error is the reason.
    {"TheLibrarySaysWhy",
     {"may say why"},
     [] { return real(ALREPORT_BINARY, {}, "alsa", {.emptyDev = true}); },
     [](const RunResult &run) {
         endsWith("!!! Failed to open default device !!!")(run);
         EXPECT_NE(run.err.find("cannot find card"), std::string::npos) << run.err;
     }},
    {"NoContext",
     {"no context could be created", "no context could be set"},
     [] { return standIn("context = fail"); },
     endsWith("!!! Failed to set a context !!!")},
    {"NotCurrent",
     {"made current on it", "no context could be set"},
     [] { return standInScenario("make_current_failure"); },
     endsWith("!!! Failed to set a context !!!")},
    {"FullDisk",
     {"standard output (a full disk", "could not be written (a full disk)"},
     [] { return standIn("", {}, {.out = StdoutTo::full}); },
     saysWhy("No space left on device")},
    {"ClosedDescriptor",
     {"a closed descriptor"},
     [] { return standIn("", {}, {.out = StdoutTo::closed}); },
     saysWhy("Bad file descriptor")},
    {"HungUpTerminal",
     {"a terminal that hung up"},
     [] { return standIn("", {}, {.out = StdoutTo::hungUpTerminal}); },
     saysWhy("Input/output error")},
    {"LostAtClose",
     {"reports at close"},
     [] { return standIn("", {}, failing("FAILING_CLOSE=5")); },
     [](const RunResult &run) {
         EXPECT_EQ(run.out, completeReport());
         saysWhy("Input/output error")(run);
     }},
    // Lost as the context is about to be made: the device is closed, and
    // the library is asked nothing else.
    {"StopsAtTheFirstFailedWrite",
     {"stops at the first failed write", "ends at the first failed write"},
     [] {
         return standInCalls("",
                             failing("FAILING_WRITE=" + std::to_string(throughLine("    Built-In 48000hz")) + ",28"));
     },
     [](const RunResult &run) {
         EXPECT_EQ(run.out, completeReport().substr(0, throughLine("    Built-In 48000hz")));
         EXPECT_TRUE(run.err.starts_with(writeError + "No space left on device\n--- calls:\n")) << run.err;
         EXPECT_TRUE(run.err.ends_with("\nalcCloseDevice(dev1)\n")) << run.err;
         EXPECT_EQ(run.err.find("alcCreateContext"), std::string::npos) << run.err;
     }},
    {"SigpipeIgnored",
     {"sigpipe ignored"},
     [] { return standIn("", {}, {.out = StdoutTo::closedPipe, .ignoreSigpipe = true}); },
     saysWhy("Broken pipe")},
    {"SigpipeBlocked",
     {"ignored or blocked"},
     [] { return standIn("", {}, {.out = StdoutTo::closedPipe, .blockSigpipe = true}); },
     saysWhy("Broken pipe")},
    {"CatWithSigpipeIgnored",
     {"says its own"},
     [] { return cat({.out = StdoutTo::closedPipe, .ignoreSigpipe = true}); },
     catSaysWhy("Broken pipe")},
    {"CatWithSigpipeBlocked",
     {"says its own"},
     [] { return cat({.out = StdoutTo::closedPipe, .blockSigpipe = true}); },
     catSaysWhy("Broken pipe")},
    {"ReaderGone",
     {"went away before the end"},
     [] { return standIn("", {}, {.out = StdoutTo::closedPipe}); },
     saysNothing},
    {"CatWithReaderGone",
     {"as cat(1) does", "as cat does"},
     [] { return cat({.out = StdoutTo::closedPipe}); },
     saysNothing},
    {"ErrorsReaderGoneToo",
     {"reader of standard error has gone"},
     [] { return standInCalls("", {.out = StdoutTo::full, .err = StderrTo::closedPipe}); },
     [](const RunResult &run) {
         EXPECT_TRUE(run.err.starts_with("--- calls:\n")) << run.err;
         EXPECT_EQ(run.err.find("alcCloseDevice"), std::string::npos) << "the device was closed:\n" << run.err;
     }},
    {"LibraryBlockedSigpipe",
     {"library has blocked sigpipe"},
     [] { return standIn("sigpipe = blocked", {}, {.out = StdoutTo::closedPipe}); },
     saysNothing},
    {"JackOutputTried",
     {"tried their jack output"},
     [] { return real(ALREPORT_BINARY, {}, "jack", {.out = StdoutTo::closedPipe}); },
     [](const RunResult &run) { EXPECT_EQ(run.err.find("alreport:"), std::string::npos) << run.err; },
     true,
     "libjack.so.0",
     "libjack-jackd2-0"},
    // With no JACK server: the JACK client library blocks SIGPIPE as the
    // library tries its JACK output, which Debian 12's tries first.
    {"JackOutputBlocksSigpipe",
     {"tried their jack output", "debian 12's tries first"},
     pipeSignalByOutput,
     [](const RunResult &run) {
         const std::string release = releasePresent(Situation().env());
         if (!pagesSpeakOf(release))
             GTEST_SKIP() << notSpokenOf(release);
         EXPECT_TRUE(blockedOnceListed(run.out, "jack")) << run.out;
         EXPECT_FALSE(blockedOnceListed(run.out, "null")) << run.out;
         EXPECT_EQ(blockedOnceListed(run.out, ""), release.starts_with("1.19.")) << run.out;
     },
     false,
     "libjack.so.0",
     "libjack-jackd2-0"},
    {"ErrorsPipeFull",
     {"full and that nobody reads"},
     [] {
         return standInCalls("", failing("FAILING_WRITE=" + std::to_string(completeReport().size() - 1) + ",28",
                                         {.err = StderrTo::fullPipe, .timeoutSeconds = 5}));
     },
     [](const RunResult &run) {
         EXPECT_EQ(run.status, 128 + SIGALRM) << "the run was not held";
         EXPECT_EQ(run.out, completeReport().substr(0, completeReport().size() - 1));
         EXPECT_EQ(run.err.find("alcCloseDevice"), std::string::npos) << "the device was closed:\n" << run.err;
     },
     false},
    {"LaterCallNotMade",
     {"would hold a later call"},
     [] {
         return standInCalls("block alcCreateContext = forever",
                             failing("FAILING_WRITE=" + std::to_string(throughLine("    Built-In 48000hz")) + ",28",
                                     {.timeoutSeconds = 30}));
     },
     [](const RunResult &run) {
         EXPECT_EQ(run.status, 1);
         EXPECT_EQ(run.err.find("alcCreateContext"), std::string::npos) << run.err;
     },
     false},
    {"CloseHeld",
     {"holds the close"},
     [] {
         return standIn("block alcCloseDevice = forever", {},
                        failing("FAILING_WRITE=" + std::to_string(completeReport().size() - 1) + ",28",
                                {.err = StderrTo::seqpacket,
                                 .timeoutSeconds = 30,
                                 .signalOnStderrLine = SIGTERM,
                                 .signalAfterLines = 2}));
     },
     [](const RunResult &run) {
         EXPECT_EQ(run.status, 128 + SIGTERM) << "the run ended by itself";
         EXPECT_EQ(run.errMessages,
                   (std::vector<std::string>{writeError + "No space left on device\n", noticeOfClose}));
     },
     false},
};

class ExitStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ExitStatus, IsWhatThePagesSay)
{
    const StatusRow &row = GetParam();
    if (row.needs && libraryPath(row.needs).empty())
        GTEST_SKIP() << missingToolReason(row.needs, row.package);
    const RunResult run = row.run();
    if (run.status == noNamespace)
        GTEST_SKIP() << "no namespace for the run here: " << run.err;
    const std::vector<StatusSentence> sentences = statusSentences();
    for (const std::string &words : row.says) {
        int carried = 0;
        for (const StatusSentence &sentence : sentences) {
            if (sentence.text.find(words) == std::string::npos)
                continue;
            ++carried;
            if (row.endsWithTheirStatus && sentence.status >= 0) {
                EXPECT_EQ(run.status, sentence.status) << sentence.page << ": \"" << sentence.text << "\"\n"
                                                       << run.out << run.err;
            }
        }
        EXPECT_GT(carried, 0) << "no sentence of the pages says \"" << words << "\"";
    }
    if (row.check)
        row.check(run);
}

INSTANTIATE_TEST_SUITE_P(Pages, ExitStatus, ::testing::ValuesIn(statusRows), rowName<StatusRow>);

// Every sentence that the pages say of the exit status is a row's.
TEST(ExitStatusPages, EachSentenceIsCarriedByARun)
{
    const std::vector<StatusSentence> sentences = statusSentences();
    for (const char *page : {"the man page", "the README"})
        EXPECT_TRUE(std::any_of(sentences.begin(), sentences.end(), [&](const auto &s) { return s.page == page; }))
            << "nothing read from " << page;
    for (const StatusSentence &sentence : sentences) {
        const bool carried = std::any_of(std::begin(statusRows), std::end(statusRows), [&](const StatusRow &row) {
            return std::any_of(row.says.begin(), row.says.end(), [&](const std::string &words) {
                return sentence.text.find(words) != std::string::npos;
            });
        });
        EXPECT_TRUE(carried) << sentence.page << ": \"" << sentence.text << "\" is carried by no run";
    }
}

} // namespace
