// SPDX-License-Identifier: MIT
// alreport-gather in the situations it exists for that need no sound
// server: a program with its own library copies, 64-bit and 32-bit, with
// an alsoft.conf in its folder, started by a script, with PULSE_SERVER in
// its environment, in another mount and PID namespace; names that match no
// process or several; a process that ends during the run; a name with
// control characters. Where the facts are the test's own the whole output
// is compared with a golden file, its variable parts named; where they are
// the machine's, its shape.

#include "gather/gather.h"
#include "gather/gather_fixture.h"

#include "support/rows.h"
#include "support/terminal_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST_F(Gather, PartsAreTheGuidesChecks)
{
    std::vector<std::string> checks;
    for (const std::string &line : linesOf(readFile(GUIDE_PATH)))
        if (std::regex_match(line, std::regex("## [0-9]+\\. .*")))
            checks.push_back(line.substr(3));
    ASSERT_EQ(checks.size(), 6u) << "the guide's checks";
    const RunResult run = gather({}, fakeLibrary());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(headingsOf(run.out), checks) << run.out;
}

// Each check of the guide names the section of the command's output that
// shows what it reads, by its own number, and no other section.
TEST(GuideChecks, EachNamesItsSectionOfTheOutput)
{
    std::map<int, std::string> sections;
    int check = 0;
    for (const std::string &line : linesOf(readFile(GUIDE_PATH))) {
        if (line.starts_with("## "))
            check = std::regex_match(line, std::regex("## [0-9]+\\. .*")) ? std::stoi(line.substr(3)) : 0;
        else if (check > 0)
            sections[check] += line + " ";
    }
    ASSERT_EQ(sections.size(), 6u) << "the guide's checks";
    const std::regex named("[Ss]ection ([0-9]+) of\\s+alreport-gather's\\s+output");
    for (const auto &[number, text] : sections) {
        std::vector<int> parts;
        for (std::sregex_iterator found(text.begin(), text.end(), named), end; found != end; ++found)
            parts.push_back(std::stoi((*found)[1].str()));
        EXPECT_FALSE(parts.empty()) << "check " << number << " names no section of alreport-gather's output";
        for (const int part : parts)
            EXPECT_EQ(part, number) << "check " << number << " names section " << part;
    }
}

// The man page names the sections as the guide does, and lists the variables
// and the limits that the command has.
TEST_F(Gather, ManPageSaysWhatTheCommandDoes)
{
    const std::vector<std::string> page = linesOf(readFile(PROJECT_SOURCE_DIR "/doc/alreport-gather.1.in"));
    std::vector<std::string> checks, titles;
    for (const std::string &line : linesOf(readFile(GUIDE_PATH)))
        if (std::regex_match(line, std::regex("## [0-9]+\\. .*")))
            checks.push_back(line.substr(3));
    std::vector<std::string> environment;
    std::string section;
    for (const std::string &line : page) {
        if (line.starts_with(".SH "))
            section = line.substr(4);
        else if (std::regex_match(line, std::regex("\\.B [0-9]\\. .*")))
            titles.push_back(line.substr(3));
        else if (section == "ENVIRONMENT" && line == ".PP")
            section = "ENVIRONMENT, after its list";
        else if (section == "ENVIRONMENT" && (line.starts_with(".B ") || line.starts_with(".BR ")))
            environment.push_back(
                line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1));
    }
    EXPECT_EQ(titles, checks);
    std::vector<std::string> variables;
    for (const auto &prefix : soundVariablePrefixes)
        if (prefix[0] != '\0')
            variables.emplace_back(prefix);
    for (const auto &name : soundVariableNames)
        if (name[0] != '\0')
            variables.emplace_back(name);
    std::sort(variables.begin(), variables.end());
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(environment, variables);
    const std::string text = readFile(PROJECT_SOURCE_DIR "/doc/alreport-gather.1.in");
    for (const std::string &limit : {"run " + std::to_string(alreportLimitMs / 1000) + " seconds",
                                     "server " + std::to_string(connectLimitMs / 1000) + " seconds",
                                     "to it " + std::to_string(questionLimitMs / 1000) + " second"})
        EXPECT_NE(text.find(limit), std::string::npos) << limit;
}

// The whole output for a program of the test's own: its own copy of the
// library, named as the loader asks for it, an alsoft.conf in its folder
// and PULSE_SERVER in its environment, with no server at all.
TEST_F(Gather, OwnCopyIsAsTheGoldenFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the golden file holds a run as root, as the test suite runs";
    const std::string own = root + "/mygame";
    fs::create_directories(own + "/lib");
    fs::copy_file(systemLibrary(), own + "/lib/libopenal.so.1");
    writeFile(own + "/alsoft.conf", "# the game's own\n[general]\nchannels = stereo\n");
    writeFile(root + "/alsoft.conf", "[pulse]\nallow-moves = true\n");
    const pid_t pid = startMapper(64, own + "/" + game, own + "/lib/libopenal.so.1",
                                  {"PULSE_SERVER=tcp:elsewhere.invalid", "ALSOFT_LOGLEVEL=2"});
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
    ASSERT_FALSE(HasFailure());
    const RunResult run = gather({game}, fakeLibrary());
    ASSERT_EQ(run.status, 0) << run.err;

    // The machine's own: the user, the host, the paths, the ids, the
    // settings of /etc/openal/alsoft.conf, the library's release.
    std::string out = std::regex_replace(run.out, std::regex("/etc/openal/alsoft.conf: .*\n(           .*\n)*"),
                                         "/etc/openal/alsoft.conf: {ITS SETTINGS}\n");
    replaceAll(out, root, "{DIR}");
    replaceAll(out, fs::path(ALREPORT_BINARY).parent_path().string(), "{BUILD}");
    replaceAll(out, game, "{GAME}");
    replaceAll(out, "rocess " + std::to_string(pid) + " ", "rocess {PID} ");
    replaceAll(out, "/proc/" + std::to_string(pid) + "/", "/proc/{PID}/");
    replaceAll(out, "release " + systemRelease() + " ", "release {RELEASE} ");
    // The stand-in library's report is of 1.19.1; the copy may be of
    // another release, which a row of ProgramPart shows is said.
    replaceAll(out, "        another release than alreport's report (section 3), which is of 1.19.1\n", "");
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    replaceAll(out, "Host: " + std::string(host) + "\n", "Host: {HOST}\n");
    const std::string golden = GATHER_GOLDEN_DIR "/own_copy.txt";
    if (std::getenv("ALREPORT_UPDATE_GOLDEN"))
        writeFile(golden, out);
    EXPECT_EQ(out, readFile(golden));
    // alreport's report, byte for byte, within it.
    EXPECT_NE(run.out.find("--8<--\n" + readFile(GOLDEN_DIR "/complete.txt") + "-->8--\n"), std::string::npos);
}

// What section 1 says of a program, by what the test made of it.
struct ProgramRow : NamedRow {
    std::function<std::vector<std::string>(Gather &)> make; // the arguments and the environment, after "--"
    std::vector<std::string> lines;                         // patterns of lines of section 1, in any order
};

// A file that looks like a 32-bit x86 build of the library to whoever
// reads its header and its version string.
std::string thirtyTwoBitCopy()
{
    return elf32Library() + std::string("\0OpenAL Soft\0"
                                        "1.1 ALSOFT 1.19.1\0",
                                        31);
}

const ProgramRow programRows[] = {
    {"NoSuchName",
     [](Gather &) { return std::vector<std::string>{"nosuchgame"}; },
     {"No process of yours is known as nosuchgame \\(by its name, its executable's or its first argument's\\).*"}},
    {"PidNotThere",
     [](Gather &) {
         const pid_t child = fork();
         if (child == 0)
             _exit(0);
         waitpid(child, nullptr, 0);
         return std::vector<std::string>{std::to_string(child)};
     },
     {"No process [0-9]+ is running\\."}},
    {"SeveralMatch",
     [](Gather &g) {
         auto &t = g;
         writeFile(t.root + "/lib.so", "");
         t.startMapper(64, t.root + "/one/" + t.game, t.root + "/lib.so");
         t.startMapper(64, t.root + "/two/" + t.game, t.root + "/lib.so");
         return std::vector<std::string>{t.game};
     },
     {"Processes of yours known as {GAME} \\(by name, executable or first argument\\): 2, each followed below",
      "Process [0-9]+ \\({GAME}\\)", "    Executable: .*/one/{GAME}, 64-bit", "    Executable: .*/two/{GAME}, 64-bit"}},
    {"StartedByAScript",
     [](Gather &g) {
         auto &t = g;
         const std::string game = t.root + "/game";
         fs::create_directories(game + "/lib");
         fs::copy_file(systemLibrary(), game + "/lib/libopenal.so.1");
         writeFile(game + "/" + t.game + ".sh", "#!/bin/sh\n\"$(dirname \"$0\")/" + t.game + "\" \"$@\"\necho ended\n");
         chmod((game + "/" + t.game + ".sh").c_str(), 0755);
         fs::copy_file(MAPPER64, game + "/" + t.game);
         t.started(
             startProgram(game + "/" + t.game + ".sh", {game + "/lib/libopenal.so.1"}, t.env(), t.root + "/start.log"),
             t.root + "/start", "mapped\n");
         return std::vector<std::string>{t.game + ".sh"};
     },
     {"Process [0-9]+ \\({GAME}.sh\\)", "    Executable: /.*/(ba|da)?sh, 64-bit",
      "    OpenAL: none in its map \\(not loaded now; a start script loads none: see what it started\\)",
      "Process [0-9]+ \\({GAME}\\), started by process [0-9]+",
      "    OpenAL: .*/game/lib/libopenal.so.1, release [0-9.]+ \\(its version string\\), 64-bit"}},
    {"ThirtyTwoBit",
     [](Gather &g) {
         auto &t = g;
         fs::create_directories(t.root + "/game/lib");
         writeFile(t.root + "/game/lib/libopenal.so.1", thirtyTwoBitCopy());
         t.startMapper(32, t.root + "/game/" + t.game, t.root + "/game/lib/libopenal.so.1");
         return std::vector<std::string>{t.game};
     },
     {"    Executable: .*/game/{GAME}, 32-bit",
      "    OpenAL: .*/game/lib/libopenal.so.1, release 1.19.1 \\(its version string\\), 32-bit",
      "        alreport, a 64-bit program, cannot load it: its report \\(section 3\\) is of another library"}},
    {"AnotherRelease",
     [](Gather &t) {
         fs::create_directories(t.root + "/game/lib");
         writeFile(t.root + "/game/lib/libopenal.so.1", std::string("\x7f"
                                                                    "ELF\x02\x01\x01",
                                                                    7) +
                                                            std::string(57, '\0') + "1.1 ALSOFT 1.99.0" +
                                                            std::string(1, '\0'));
         t.startMapper(64, t.root + "/game/" + t.game, t.root + "/game/lib/libopenal.so.1");
         return std::vector<std::string>{t.game};
     },
     {"    OpenAL: .*/game/lib/libopenal.so.1, release 1.99.0 \\(its version string\\), 64-bit",
      "        another release than alreport's report \\(section 3\\), which is of 1.19.1"}},
    {"Windows",
     [](Gather &g) {
         auto &t = g;
         fs::create_directories(t.root + "/game");
         writeFile(t.root + "/game/OpenAL32.dll", "MZ");
         t.startMapper(64, t.root + "/game/" + t.game + ".exe", t.root + "/game/OpenAL32.dll");
         return std::vector<std::string>{t.game + ".exe"};
     },
     {"    OpenAL: .*/game/OpenAL32.dll, a Windows library: the program runs under Wine or Proton, which plays "
      "through Wine's own output;"}},
    {"EndedDuringTheRun",
     [](Gather &g) {
         g.endedProcess(g.game);
         return std::vector<std::string>{g.game};
     },
     {"Process [0-9]+ \\({GAME}\\): ended during the run"}},
};

class ProgramPart : public Gather, public ::testing::WithParamInterface<ProgramRow> {};

TEST_P(ProgramPart, SaysWhatTheProcessesAre)
{
    const std::vector<std::string> args = GetParam().make(*this);
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
    ASSERT_FALSE(HasFailure());
    const RunResult run = gather(args, fakeLibrary());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string part = partsOf(run.out)[1];
    for (std::string line : GetParam().lines) {
        replaceAll(line, "{GAME}", game);
        EXPECT_TRUE(hasLine(part, line)) << line << "\nin:\n" << part;
    }
}

INSTANTIATE_TEST_SUITE_P(Gather, ProgramPart, ::testing::ValuesIn(programRows), rowName<ProgramRow>);

// Run outside the user's session, the top says why in a line for each
// reason, whichever apply; within it, it says nothing of the kind.
struct SessionRow : NamedRow {
    std::vector<std::string> env;
    std::vector<std::string> reasons; // besides "- it runs as root", for a run as root
};

const SessionRow sessionRows[] = {
    {"InASession", {}, {}},
    {"ThroughSudo", {"SUDO_USER=someone"}, {"- it runs through sudo, for someone"}},
    {"WithoutARuntimeFolder", {"XDG_RUNTIME_DIR"}, {"- XDG_RUNTIME_DIR is not set (a login session sets it)"}},
    {"ThroughSudoWithoutARuntimeFolder",
     {"SUDO_USER=someone", "XDG_RUNTIME_DIR"},
     {"- it runs through sudo, for someone", "- XDG_RUNTIME_DIR is not set (a login session sets it)"}},
};

class OutsideTheSession : public Gather, public ::testing::WithParamInterface<SessionRow> {};

TEST_P(OutsideTheSession, SaysWhyAtTheTop)
{
    std::vector<std::string> reasons = GetParam().reasons;
    if (geteuid() == 0)
        reasons.insert(reasons.begin(), "- it runs as root");
    std::string expected;
    if (!reasons.empty()) {
        expected = "This run does not see the user's session:\n";
        for (const std::string &reason : reasons)
            expected += reason + "\n";
        expected += "A sound server belongs to the user whose desktop it plays for: run alreport-gather as yourself,\n"
                    "in the desktop session. What follows is what this run could gather.\n";
    }
    std::vector<std::string> env = fakeLibrary();
    env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
    const RunResult run = gather({}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    // The top after its Program line, to the blank line before section 1.
    const std::string top = partsOf(run.out)[0];
    const std::size_t program = top.find("\nProgram: ");
    ASSERT_NE(program, std::string::npos) << top;
    const std::size_t after = top.find('\n', program + 1) + 1;
    EXPECT_EQ(top.substr(after, top.size() - after - 1), expected) << top;
}

INSTANTIATE_TEST_SUITE_P(Gather, OutsideTheSession, ::testing::ValuesIn(sessionRows), rowName<SessionRow>);

// Section 2 shows a file's settings, each under its [heading], and says of a
// file that holds none that it holds none.
struct SettingsRow : NamedRow {
    const char *file;  // what ALSOFT_CONF names
    const char *shown; // what section 2 then shows of it, after its name
};

const SettingsRow settingsRows[] = {
    {"Empty", "", ": present, no settings\n"},
    {"HeadingsAndComments", "# nothing set\n[general]\n\n[pulse]\n  # allow-moves = true\n[alsa]\n",
     ": present, no settings\n"},
    {"SomeSectionsSet", "[general]\n[decoder]\nhq-mode = false\n[pulse]\n[alsa]\n# a comment\ndevice = hw:0\n",
     ": present\n           [decoder]\n           hq-mode = false\n           [alsa]\n           device = hw:0\n"},
    {"BeforeAnySection", "channels = stereo\n; kept = yes\n[pulse]\nallow-moves = true\n",
     ": present\n           channels = stereo\n           ; kept = yes\n           [pulse]\n           allow-moves = "
     "true\n"},
};

class Settings : public Gather, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(Settings, AreShownUnderTheirSections)
{
    writeFile(root + "/alsoft.conf", GetParam().file);
    const RunResult run = gather({}, fakeLibrary());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string part = partsOf(run.out)[2];
    const std::string name = "    6. " + root + "/alsoft.conf (ALSOFT_CONF)";
    const std::size_t at = part.find(name);
    ASSERT_NE(at, std::string::npos) << part;
    const std::size_t end = part.find("\n    The library's lines", at);
    EXPECT_EQ(part.substr(at + name.size(), end + 1 - at - name.size()), GetParam().shown) << part;
}

INSTANTIATE_TEST_SUITE_P(Gather, Settings, ::testing::ValuesIn(settingsRows), rowName<SettingsRow>);

// The system's own file, which Debian ships as mostly empty sections, shows
// no heading without a setting under it.
TEST_F(Gather, ShowsNoEmptySectionOfTheSystemsFile)
{
    if (access("/etc/openal/alsoft.conf", R_OK) != 0)
        GTEST_SKIP() << "no /etc/openal/alsoft.conf here";
    const RunResult run = gather({}, fakeLibrary());
    const std::vector<std::string> lines = linesOf(partsOf(run.out)[2]);
    const auto first = std::find(lines.begin(), lines.end(), "    1. /etc/openal/alsoft.conf: present");
    if (first == lines.end()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "    1. /etc/openal/alsoft.conf: present, no settings"),
                  lines.end())
            << partsOf(run.out)[2];
        return;
    }
    auto line = first + 1;
    for (; line != lines.end() && line->starts_with("           "); ++line) {
        const bool heading = line->find_first_not_of(' ') == 11 && (*line)[11] == '[';
        const bool settingNext = line + 1 != lines.end() && line[1].starts_with("           ") && line[1][11] != '[';
        EXPECT_TRUE(!heading || settingNext) << *line << " has no setting under it";
    }
    EXPECT_GT(line - first, 1) << "\"present\", and no setting shown";
}

// Section 4 says why alreport's device has no Post-reset line, as alreport's
// run went: complete over a library that logs none, failed, or not run.
struct PostResetRow : NamedRow {
    const char *scenario; // of the stand-in library
    bool alone;           // the command copied to a folder without alreport
    const char *line;     // section 4's line on alreport's device
};

const PostResetRow postResetRows[] = {
    {"ReportComplete", "complete", false,
     "alreport's device in this session: no Post-reset line, though its report is complete (section 3): the library "
     "logged none"},
    {"DeviceNotOpened", "open_failure_default", false,
     "alreport's device in this session: no Post-reset line, as it did not play (exit status 1, section 3)"},
    {"NoAlreport", "complete", true,
     "alreport's device in this session: none, as alreport could not be run (section 3)"},
};

class PostReset : public Gather, public ::testing::WithParamInterface<PostResetRow> {};

TEST_P(PostReset, SaysWhyThereIsNoLine)
{
    std::string binary = GATHER_BINARY;
    if (GetParam().alone) {
        binary = root + "/alone/alreport-gather";
        fs::create_directories(root + "/alone");
        fs::copy_file(GATHER_BINARY, binary);
    }
    std::vector<std::string> e = env();
    e.insert(e.end(), {"LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR,
                       std::string("FAKE_OPENAL_SCENARIO=" GOLDEN_DIR "/") + GetParam().scenario + ".scenario"});
    const RunResult run = runProgram(binary, {}, e, {.timeoutSeconds = 60});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, std::string> parts = partsOf(run.out);
    EXPECT_TRUE(hasLine(parts[4], std::regex_replace(GetParam().line, std::regex("[().]"), "\\$&"))) << parts[4];
    if (GetParam().alone) {
        EXPECT_TRUE(
            hasLine(parts[3], "alreport could not be run: " + root + "/alone/alreport: No such file or directory"))
            << parts[3];
    }
}

INSTANTIATE_TEST_SUITE_P(Gather, PostReset, ::testing::ValuesIn(postResetRows), rowName<PostResetRow>);

// A name that a terminal could obey reaches a terminal in its visible form,
// and a file as its own bytes.
TEST_F(Gather, ShowsAControlCharacterOfANameOnATerminal)
{
    const std::string name = "my\x1b]0;T\x07" + root.substr(root.size() - 6);
    writeFile(root + "/lib.so", "");
    startMapper(64, root + "/game/" + name, root + "/lib.so");
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
    ASSERT_FALSE(HasFailure());
    RunResult onTerminal = gather({name}, {"LC_ALL=C.UTF-8"}, {.out = StdoutTo::terminal, .timeoutSeconds = 60});
    EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
    replaceAll(onTerminal.out, "\r\n", "\n");
    EXPECT_EQ(firstCommandByte(onTerminal.out), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("(my\\x1b]0;T\\x07" + root.substr(root.size() - 6) + ")"), std::string::npos)
        << onTerminal.out;
    const RunResult inFile = gather({name});
    EXPECT_NE(inFile.out.find("(" + name + ")"), std::string::npos) << inFile.out;
}

TEST_F(Gather, AsksForOneProgramAtMost)
{
    for (const auto &[args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"one", "two"}, 2}, {{"--no-such-option"}, 2}, {{"--help"}, 0}, {{"--", "-game"}, 0}}) {
        const RunResult run = gather(args, fakeLibrary());
        EXPECT_EQ(run.status, status) << args[0] << ": " << run.err;
        if (status == 2) {
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
    EXPECT_EQ(gather({"-h"}).out, "Usage: alreport-gather [PROGRAM | PID]\n");
}

// Section 3 holds the rest of what alreport's standard error said, but the
// library's (II) lines: why its device did not open, in the library's words
// and in ALSA's.
TEST_F(Gather, ShowsWhatTheLibrarySaidOfAFailure)
{
    writeFile(root + "/alsoft.conf", "[alsa]\ndevice = hw:7\n");
    const RunResult run = gather({}, {"ALSOFT_DRIVERS=alsa"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string part = partsOf(run.out)[3];
    EXPECT_TRUE(hasLine(part, "alreport: .*; exit status 1")) << part;
    const std::string heading = "Its other lines on standard error, the library's (II) lines left out:\n";
    const std::size_t at = part.find(heading);
    ASSERT_NE(at, std::string::npos) << part;
    const std::string others = part.substr(at + heading.size(), part.find("Its report, byte for byte") - at);
    EXPECT_TRUE(hasLine(others, "    ALSA lib .*7")) << others;
    EXPECT_FALSE(hasLine(others, ".*\\(II\\).*")) << others;
    // The library's own line of it: an error in Debian 12's, a warning
    // that starts "Failed" in Debian 13's, among the outputs' lines.
    EXPECT_TRUE(hasLine(part, "    (AL lib: \\(EE\\)|\\[ALSOFT\\] \\(WW\\)) .*hw:7.*")) << part;
}

// With no server to reach, the sound server's client library makes the
// runtime folder's pulse/ where it looks for one, in the command's own
// connection and in alreport's run alike (its man page says so).
TEST_F(Gather, ItsClientMakesTheRuntimeFoldersPulseFolder)
{
    for (const bool alreportAlone : {false, true}) {
        SCOPED_TRACE(alreportAlone ? "alreport alone" : "alreport-gather over the stand-in library");
        const std::string fresh = root + (alreportAlone ? "/alone" : "/gather");
        const RunResult run = runInFreshFolders(*this, alreportAlone, fresh, false, "");
        EXPECT_EQ(run.status, alreportAlone ? 1 : 0) << run.err;
        EXPECT_EQ(filesUnder(fresh), (std::vector<std::string>{"home", "run", "run/pulse"}));
        EXPECT_TRUE(fs::is_empty(fresh + "/run/pulse"));
    }
}

// An output that cannot be written ends the run as alreport's report ends:
// said on standard error with status 1, or, for a reader that went away,
// quietly by SIGPIPE where the run was started with that signal's default,
// and said like any other failure where it was started with the signal
// ignored or blocked.
TEST_F(Gather, EndsWhenItsOutputCannotBeWritten)
{
    const RunResult full = gather({}, fakeLibrary(), {.out = StdoutTo::full, .timeoutSeconds = 60});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "alreport-gather: write error on standard output: No space left on device\n");
    for (const char *sigpipe : {"default", "ignored", "blocked"}) {
        SCOPED_TRACE(std::string("SIGPIPE ") + sigpipe);
        const bool byDefault = std::string(sigpipe) == "default";
        const RunResult gone = gather({}, fakeLibrary(),
                                      {.out = StdoutTo::closedPipe,
                                       .ignoreSigpipe = std::string(sigpipe) == "ignored",
                                       .blockSigpipe = std::string(sigpipe) == "blocked",
                                       .timeoutSeconds = 60});
        EXPECT_EQ(gone.status, byDefault ? 128 + SIGPIPE : 1);
        EXPECT_EQ(gone.err, byDefault ? "" : "alreport-gather: write error on standard output: Broken pipe\n");
    }
}

// A program in a container: a root of the test's own that holds its own
// copy of the library at the system's path, in mount and PID namespaces
// of its own, as Steam's runtime or a Flatpak runs a game.
struct NamespaceRow : NamedRow {
    bool flatpak;
    bool chroot; // in a chroot of this session's mount namespace, not a container
};

class InNamespaces : public Gather, public ::testing::WithParamInterface<NamespaceRow> {
  protected:
    void TearDown() override
    {
        if (inner > 0)
            kill(inner, SIGKILL);
        if (outer > 0)
            waitpid(outer, nullptr, 0);
        Gather::TearDown();
    }

    // Starts `program` (a path in the root) in a root that holds what
    // `stage` holds, mapping `file`; the process's id as this session sees
    // it.
    void startInside(const std::string &stage, const std::string &program, const std::string &file)
    {
        const std::string cp = findTool("cp");
        const std::string newRoot = root + "/container";
        fs::create_directories(newRoot);
        int ids[2];
        ASSERT_EQ(pipe(ids), 0);
        const std::string log = root + "/inside.log";
        outer = fork();
        if (outer == 0) {
            close(ids[0]);
            if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
                _exit(125);
            const pid_t child = fork();
            if (child == 0) {
                // Its root is a file system of its own namespace alone, as a
                // container's is: its map then names its files by their
                // paths there, which this session cannot reach.
                const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
                    _exit(126);
                const auto copied = [&] {
                    const pid_t copy = fork();
                    if (copy == 0) {
                        execl(cp.c_str(), cp.c_str(), "-a", (stage + "/.").c_str(), newRoot.c_str(),
                              static_cast<char *>(nullptr));
                        _exit(127);
                    }
                    int status = 0;
                    const bool done = copy > 0 && waitpid(copy, &status, 0) == copy;
                    return done && status == 0 && mkdir((newRoot + "/old").c_str(), 0755) == 0;
                };
                const char *failed = mount("tmpfs", newRoot.c_str(), "tmpfs", 0, "mode=0755") != 0 ? "mount -t tmpfs"
                                     : !copied()                                                   ? "copying the root"
                                     : chdir(newRoot.c_str()) != 0                                 ? "chdir"
                                     : syscall(SYS_pivot_root, ".", "old") != 0                    ? "pivot_root"
                                     : umount2("/old", MNT_DETACH) != 0                            ? "umount"
                                     : chdir("/") != 0                                             ? "chdir /"
                                                                                                   : nullptr;
                if (failed) {
                    dprintf(STDOUT_FILENO, "%s: %s\n", failed, std::strerror(errno));
                    _exit(126);
                }
                execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            const ssize_t sent = write(ids[1], &child, sizeof child);
            waitpid(child, nullptr, 0);
            _exit(sent == sizeof child ? 0 : 1);
        }
        close(ids[1]);
        ASSERT_EQ(read(ids[0], &inner, sizeof inner), static_cast<ssize_t>(sizeof inner))
            << "no PID namespace could be made";
        close(ids[0]);
        // The process this one started, which ends when the program does.
        pid_t watched = outer;
        ASSERT_TRUE(waitUntilReady(watched, [&] { return readFile(log) == "mapped\n"; })) << readFile(log);
    }

    // Starts `program` chrooted into `stage`, in this session's mount
    // namespace, mapping `file`.
    void startInChroot(const std::string &stage, const std::string &program, const std::string &file)
    {
        const std::string log = root + "/inside.log";
        outer = fork();
        if (outer == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chroot(stage.c_str()) != 0 || chdir("/") != 0)
                _exit(126);
            execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        inner = outer;
        pid_t watched = outer;
        ASSERT_TRUE(waitUntilReady(watched, [&] { return readFile(log) == "mapped\n"; })) << readFile(log);
    }

    pid_t outer = -1, inner = -1;
};

// `text` as a regular expression that matches it alone.
std::string literally(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
}

TEST_P(InNamespaces, ReadsTheProgramThroughItsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: a root of its own and namespaces for the program";
    if (access(MAPPER64, X_OK) != 0)
        GTEST_SKIP() << "no 64-bit mapper: " MAPPER_MISSING;
    const std::string stage = root + "/stage";
    const std::string library = "/usr/lib/x86_64-linux-gnu/libopenal.so.1";
    fs::create_directories(stage + "/usr/lib/x86_64-linux-gnu");
    fs::create_directories(stage + "/game");
    fs::create_directories(stage + "/etc/openal");
    fs::copy_file(systemLibrary(), stage + library);
    fs::copy_file(MAPPER64, stage + "/game/" + game);
    writeFile(stage + "/etc/openal/alsoft.conf", "[general]\ndrivers = pulse\n");
    writeFile(stage + "/game/alsoft.conf", "[general]\nchannels = mono\n");
    if (GetParam().flatpak)
        writeFile(stage + "/.flatpak-info", "[Application]\nname=org.example.MyGame\nruntime=runtime/x\n");
    if (GetParam().chroot)
        startInChroot(stage, "/game/" + game, library);
    else
        startInside(stage, "/game/" + game, library);
    ASSERT_FALSE(HasFailure());

    const RunResult run = gather({game}, fakeLibrary());
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, std::string> parts = partsOf(run.out);
    const std::string pid = std::to_string(inner);
    const std::string release = ", release " + systemRelease() + " \\(its version string\\), 64-bit";
    // A chroot's files are named by this session's paths, its own root a
    // folder here, and nothing is said of their being this session's; a
    // container's by its own paths, which here name other files.
    const std::vector<std::string> lines =
        GetParam().chroot
            ? std::vector<std::string>{"    Executable: " + literally(stage + "/game/" + game) + ", 64-bit",
                                       "    OpenAL: " + literally(stage + library) + release,
                                       "    Runs in a root of its own, " + literally(stage) +
                                           " \\(a chroot\\): its libraries and configuration are that"}
            : std::vector<std::string>{
                  "    Executable: .*/game/" + game + ", 64-bit",
                  "    OpenAL: .*" + library + release + ", not the file this session has at that path",
                  "    Runs in another mount namespace than this session: its map and executable name its files by",
                  "        /proc/" + pid +
                      "/root, and its libraries and configuration are its own, not those of "
                      "alreport's",
                  "    Runs in a PID namespace of its own \\(NSpid: " + pid +
                      "\\s+1\\): its streams are found by its name \\(section 5\\)"};
    EXPECT_TRUE(hasLine(parts[1], "Process " + pid + " \\(" + game + "\\)")) << parts[1];
    for (const std::string &line : lines)
        EXPECT_TRUE(hasLine(parts[1], line)) << line << "\nin:\n" << parts[1];
    EXPECT_EQ(hasLine(parts[1], "    A Flatpak \\(.flatpak-info in its root\\): org.example.MyGame"),
              GetParam().flatpak)
        << parts[1];
    // Its own root's configuration, by its own paths, its own folder's too.
    for (const char *file :
         {"    1. /etc/openal/alsoft.conf: present\n           [general]\n           drivers = pulse\n",
          "    5. /game/alsoft.conf (the program's folder): present\n           [general]\n           channels = "
          "mono\n"})
        EXPECT_NE(parts[2].find(file), std::string::npos) << file << "in:\n" << parts[2];
}

const NamespaceRow namespaceRows[] = {{"Container", false, false}, {"Flatpak", true, false}, {"Chroot", false, true}};
INSTANTIATE_TEST_SUITE_P(Gather, InNamespaces, ::testing::ValuesIn(namespaceRows), rowName<NamespaceRow>);

} // namespace
