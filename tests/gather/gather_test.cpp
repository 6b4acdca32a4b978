// SPDX-License-Identifier: MIT
// alreport-gather in the situations it exists for: a program with its own
// library copies, 64-bit and 32-bit, with an alsoft.conf in its folder,
// started by a script, with PULSE_SERVER in its environment, in another
// mount and PID namespace; names that match no process or several; a
// process that ends during the run; a name with control characters; and,
// with servers of the test's own, a program playing on the default, muted,
// at 20%, on another sink and on a combined sink, recording, and the
// servers that do not answer as they should. Where the facts are the
// test's own the whole output is compared with a golden file, its variable
// parts named; where they are the machine's, its shape.

#include "docs/situation.h"
#include "gather/gather.h"

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/rows.h"
#include "support/runner.h"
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
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The parts of an output by their number; 0 is its top.
std::map<int, std::string> partsOf(const std::string &out)
{
    std::map<int, std::string> parts;
    const std::vector<std::string> lines = linesOf(out);
    int part = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size() && !lines[i].empty() && lines[i + 1] == std::string(lines[i].size(), '-') &&
            lines[i][0] >= '1' && lines[i][0] <= '6' && lines[i].compare(1, 2, ". ") == 0)
            part = lines[i][0] - '0';
        parts[part] += lines[i] + "\n";
    }
    return parts;
}

// The headings of an output, in order: each line that a line of as many
// dashes underlines.
std::vector<std::string> headingsOf(const std::string &out)
{
    std::vector<std::string> headings;
    const std::vector<std::string> lines = linesOf(out);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (!lines[i].empty() && lines[i + 1] == std::string(lines[i].size(), '-'))
            headings.push_back(lines[i]);
    return headings;
}

// Whether some line of `text` matches `pattern` whole.
bool hasLine(const std::string &text, const std::string &pattern)
{
    const std::regex line(pattern);
    for (const std::string &actual : linesOf(text))
        if (std::regex_match(actual, line))
            return true;
    return false;
}

void replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class Gather : public PulseProtocol {
  protected:
    void TearDown() override
    {
        // What a start script started first, by the ids its children have.
        for (pid_t &program : programs) {
            if (program <= 0)
                continue;
            const std::string id = std::to_string(program);
            std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
            for (pid_t child = 0; children >> child;)
                stopServer(child);
            stopServer(program);
        }
        for (const pid_t child : unreaped)
            waitpid(child, nullptr, 0);
        PulseProtocol::TearDown();
    }

  public:
    using SoundServer::root;

    // The servers' environment, less every variable of the test's own
    // that the command would show: the machine's are none of the test's.
    std::vector<std::string> env() const override
    {
        std::vector<std::string> e;
        for (char **entry = environ; *entry; ++entry) {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
            for (const char *prefix : {"ALSOFT_", "__ALSOFT_", "PULSE_", "PIPEWIRE_", "JACK_", "XDG_", "LD_"})
                if (name.starts_with(prefix))
                    e.push_back(name);
        }
        const std::vector<std::string> own = PulseProtocol::env();
        e.insert(e.end(), own.begin(), own.end());
        return e;
    }

    RunResult gather(const std::vector<std::string> &args, const std::vector<std::string> &more = {},
                     const RunOptions &options = {.timeoutSeconds = 60}) const
    {
        std::vector<std::string> e = env();
        e.insert(e.end(), more.begin(), more.end());
        return runProgram(GATHER_BINARY, args, e, options);
    }

    // alreport over the stand-in library's complete report, for a report
    // that is the same on every machine.
    static std::vector<std::string> fakeLibrary()
    {
        return {"LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR, "FAKE_OPENAL_SCENARIO=" GOLDEN_DIR "/complete.scenario"};
    }

    // The freestanding program that maps `file` and waits, of `bits`, as
    // `path`, once it has mapped the file.
    pid_t startMapper(int bits, const std::string &path, const std::string &file,
                      const std::vector<std::string> &more = {})
    {
        const std::string mapper = bits == 32 ? MAPPER32 : MAPPER64;
        if (access(mapper.c_str(), X_OK) != 0) {
            skipReason = "no " + std::to_string(bits) + "-bit mapper: " MAPPER_MISSING;
            return -1;
        }
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(mapper, path, fs::copy_options::overwrite_existing);
        std::vector<std::string> e = env();
        e.insert(e.end(), more.begin(), more.end());
        return started(startProgram(path, {file}, e, logFor(path)), path, "mapped\n");
    }

    // The player, copied as `path`, on the library's pulse output, once it
    // plays.
    pid_t startPlayer(const std::string &path, const std::vector<std::string> &more = {})
    {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(PLAYER, path, fs::copy_options::overwrite_existing);
        std::vector<std::string> e = env();
        e.push_back("ALSOFT_DRIVERS=pulse");
        e.insert(e.end(), more.begin(), more.end());
        return started(startProgram(path, {}, e, logFor(path)), path, "playing\n");
    }

    std::string logFor(const std::string &path) const
    {
        return root + "/" + fs::path(path).filename().string() + ".log";
    }

    pid_t started(pid_t pid, const std::string &path, const std::string &says)
    {
        programs.push_back(pid);
        const std::string log = logFor(path);
        EXPECT_TRUE(waitUntilReady(programs.back(), [&] { return readFile(log).find(says) != std::string::npos; }))
            << path << " did not start:\n"
            << readFile(log);
        return programs.back();
    }

    // A process that has ended and that nobody has reaped yet: its name is
    // still in /proc, and nothing else of it.
    pid_t endedProcess(const std::string &name)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_NAME, name.c_str());
            _exit(0);
        }
        close(ready[0]);
        close(ready[1]);
        unreaped.push_back(child);
        // Until the kernel shows it as a zombie.
        const std::string status = "/proc/" + std::to_string(child) + "/status";
        pid_t watched = child;
        EXPECT_TRUE(waitUntilReady(watched, [&] { return readFile(status).find("State:\tZ") != std::string::npos; }));
        return child;
    }

    std::vector<pid_t> programs;
    std::vector<pid_t> unreaped;
    std::string skipReason;
    // The program's name, the test's own: tests that run at the same time
    // start programs too, and the names they match must not meet.
    const std::string game = "game-" + root.substr(root.size() - 6);
};

// The library this machine has, for a copy of a program's own.
std::string systemLibrary()
{
    return libraryPath("libopenal.so.1");
}

// Its release, as its file name says.
std::string systemRelease()
{
    const std::string name = fs::path(fs::canonical(systemLibrary())).filename().string();
    return name.substr(std::string("libopenal.so.").size());
}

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

// The man page names the parts as the guide does, and lists the variables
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
    std::string out = run.out;
    std::string settings;
    for (const std::string &line : linesOf(readFile("/etc/openal/alsoft.conf")))
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] != '#')
            settings += "           " + line + "\n";
    replaceAll(out, "/etc/openal/alsoft.conf: present\n" + settings, "/etc/openal/alsoft.conf: {ITS SETTINGS}\n");
    replaceAll(out, "/etc/openal/alsoft.conf: not there\n", "/etc/openal/alsoft.conf: {ITS SETTINGS}\n");
    replaceAll(out, root, "{DIR}");
    replaceAll(out, fs::path(ALREPORT_BINARY).parent_path().string(), "{BUILD}");
    replaceAll(out, game, "{GAME}");
    replaceAll(out, "rocess " + std::to_string(pid) + " ", "rocess {PID} ");
    replaceAll(out, "/proc/" + std::to_string(pid) + "/", "/proc/{PID}/");
    replaceAll(out, "release " + systemRelease() + " ", "release {RELEASE} ");
    // The stand-in library's report is of 1.19.1; the copy may be of
    // another release, which a row of ProgramPart shows is said.
    replaceAll(out, "        another release than alreport's report (part 3), which is of 1.19.1\n", "");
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

// What part 1 says of a program, by what the test made of it.
struct ProgramRow : NamedRow {
    std::function<std::vector<std::string>(Gather &)> make; // the arguments and the environment, after "--"
    std::vector<std::string> lines;                         // patterns of lines of part 1, in any order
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
      "    OpenAL: .*/game/lib/libopenal.so.1, release [0-9.]+ \\(its version string\\), 64-bit, .*"}},
    {"ThirtyTwoBit",
     [](Gather &g) {
         auto &t = g;
         fs::create_directories(t.root + "/game/lib");
         writeFile(t.root + "/game/lib/libopenal.so.1", thirtyTwoBitCopy());
         t.startMapper(32, t.root + "/game/" + t.game, t.root + "/game/lib/libopenal.so.1");
         return std::vector<std::string>{t.game};
     },
     {"    Executable: .*/game/{GAME}, 32-bit",
      "    OpenAL: .*/game/lib/libopenal.so.1, release 1.19.1 \\(its version string\\), 32-bit, .*",
      "        alreport, a 64-bit program, cannot load it: its report \\(part 3\\) is of another library"}},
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
     {"    OpenAL: .*/game/lib/libopenal.so.1, release 1.99.0 \\(its version string\\), 64-bit, .*",
      "        another release than alreport's report \\(part 3\\), which is of 1.19.1"}},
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

TEST_F(Gather, SaysWhenItDoesNotSeeTheSession)
{
    const RunResult run = gather({}, {"SUDO_USER=someone", "XDG_RUNTIME_DIR"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(partsOf(run.out)[0].find("This run does not see the user's session: it runs" +
                                       std::string(geteuid() == 0 ? " as root" : "") +
                                       ", through sudo for someone, and without XDG_RUNTIME_DIR."),
              std::string::npos)
        << run.out;
}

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

// An output that cannot be written ends the run as alreport's report ends:
// said on standard error with status 1, or, for a reader that went away,
// quietly by SIGPIPE.
TEST_F(Gather, EndsWhenItsOutputCannotBeWritten)
{
    const RunResult full = gather({}, fakeLibrary(), {.out = StdoutTo::full, .timeoutSeconds = 60});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "alreport-gather: write error on standard output: No space left on device\n");
    const RunResult gone = gather({}, fakeLibrary(), {.out = StdoutTo::closedPipe, .timeoutSeconds = 60});
    EXPECT_EQ(gone.status, 128 + SIGPIPE);
    EXPECT_EQ(gone.err, "");
}

// A program in a container: a root of the test's own that holds its own
// copy of the library at the system's path, in mount and PID namespaces
// of its own, as Steam's runtime or a Flatpak runs a game.
struct NamespaceRow : NamedRow {
    bool flatpak;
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

    pid_t outer = -1, inner = -1;
};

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
    if (GetParam().flatpak)
        writeFile(stage + "/.flatpak-info", "[Application]\nname=org.example.MyGame\nruntime=runtime/x\n");
    startInside(stage, "/game/" + game, library);
    ASSERT_FALSE(HasFailure());

    const RunResult run = gather({game}, fakeLibrary());
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, std::string> parts = partsOf(run.out);
    const std::string pid = std::to_string(inner);
    for (const std::string &line : {
             "Process " + pid + " \\(" + game + "\\)",
             // Its executable and its map name its files by their paths in
             // its own root, where nothing in this session's view holds
             // them: below the machine's root, where this session's root is
             // itself a folder of the machine's (a chroot).
             "    Executable: .*/game/" + game + ", 64-bit",
             "    OpenAL: .*" + library + ", release " + systemRelease() +
                 " \\(its version string\\), 64-bit, not the file this session has at that path",
             "    Runs in another mount namespace than this session: its files are read through /proc/" + pid +
                 "/root, and its libraries and",
             "    Runs in a PID namespace of its own \\(NSpid: " + pid +
                 "\\s+1\\): its streams are found by its name \\(part 5\\)",
         })
        EXPECT_TRUE(hasLine(parts[1], line)) << line << "\nin:\n" << parts[1];
    EXPECT_EQ(hasLine(parts[1], "    A Flatpak \\(.flatpak-info in its root\\): org.example.MyGame"),
              GetParam().flatpak)
        << parts[1];
    // Its own root's configuration, by its own paths.
    EXPECT_NE(
        parts[2].find("    1. /etc/openal/alsoft.conf: present\n           [general]\n           drivers = pulse\n"),
        std::string::npos)
        << parts[2];
}

const NamespaceRow namespaceRows[] = {{"Container", false}, {"Flatpak", true}};
INSTANTIATE_TEST_SUITE_P(Gather, InNamespaces, ::testing::ValuesIn(namespaceRows), rowName<NamespaceRow>);

} // namespace

namespace {

// A program playing, or recording, with a server of the test's own, in
// each situation that a person meets: what each part then says.
struct StreamRow : NamedRow {
    // What the test does before the program starts, with the sink
    // "speakers" the default; and what it does to the program's stream.
    std::function<void(class Streams &)> before, after;
    std::vector<std::string> programEnv, gatherEnv; // changes to each one's environment
    std::vector<std::pair<int, std::string>> lines; // a part, and the pattern of one of its lines
    bool records = false;
    bool inPidNamespace = false;
};

using StreamCase = std::tuple<PulseRow, StreamRow>;

class Streams : public Gather, public ::testing::WithParamInterface<StreamCase> {
  public:
    using PulseProtocol::addSink;
    using PulseProtocol::ctl;
    using PulseProtocol::setDefault;

    void SetUp() override
    {
        Gather::SetUp();
        startServer(std::get<0>(GetParam()).server);
        if (IsSkipped() || HasFatalFailure())
            return;
        if (kind == PulseServer::PulseAudio) {
            ASSERT_EQ(ctl({"load-module", "module-stream-restore"}).status, 0);
        }
        addSink({"speakers", "Speakers"});
        setDefault("sink", "speakers");
    }

    // The index of the program's stream, once the server has one.
    std::string streamIndex(const char *list)
    {
        std::string index;
        EXPECT_TRUE(waitUntilReady(pulse, [&] {
            std::istringstream lines(ctl({"list", "short", list}).out);
            return static_cast<bool>(lines >> index);
        })) << "no stream";
        return index;
    }

    // pactl's COMMAND on the program's stream, to `value`.
    void changeStream(const char *command, const char *value)
    {
        const RunResult changed = ctl({command, streamIndex("sink-inputs"), value});
        EXPECT_EQ(changed.status, 0) << changed.err;
    }

    void startProgram(const StreamRow &row)
    {
        const std::string path = root + "/" + game + "/" + game;
        fs::create_directories(root + "/" + game);
        std::vector<std::string> e = env();
        for (std::string change : row.programEnv) {
            replaceAll(change, "{DIR}", root);
            e.push_back(change);
        }
        if (row.records) {
            const std::string pacat = need("pacat", "pulseaudio-utils");
            fs::copy_file(pacat, path);
            programs.push_back(::startProgram(path, {"--record", "/dev/null"}, e, root + "/program.log"));
            programPid = programs.back();
            streamIndex("source-outputs");
            return;
        }
        fs::copy_file(PLAYER, path);
        e.push_back("ALSOFT_DRIVERS=pulse");
        if (row.inPidNamespace) {
            // The player is the first process of its PID namespace, and
            // ends when unshare does.
            const std::string unshare = need("unshare", "util-linux");
            programs.push_back(
                ::startProgram(unshare, {"--pid", "--fork", "--kill-child", path}, e, root + "/program.log"));
        } else {
            programs.push_back(::startProgram(path, {}, e, root + "/program.log"));
        }
        EXPECT_TRUE(waitUntilReady(programs.back(), [&] { return readFile(root + "/program.log") == "playing\n"; }))
            << readFile(root + "/program.log");
        programPid = programs.back();
        if (row.inPidNamespace) {
            const std::string id = std::to_string(programPid);
            std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
            children >> programPid;
        }
        streamIndex("sink-inputs");
    }

    // The first process of a PID namespace takes from outside it no
    // signal that it has no handler for but SIGKILL.
    void TearDown() override
    {
        if (std::get<1>(GetParam()).inPidNamespace && programPid > 0)
            kill(programPid, SIGKILL);
        Gather::TearDown();
    }

    pid_t programPid = -1;
};

const StreamRow streamRows[] = {
    {"OnTheDefault",
     {},
     {},
     {},
     {},
     {{4, "Playback stream [0-9]+ of process {PID}: \\S+ [0-9]+ch [0-9]+Hz, channel map \\S+"},
      {4, "    its sink [0-9]+ \\(speakers\\): \\S+ 2ch [0-9]+Hz, channel map front-left,front-right"},
      {4, "alreport's device in this session: .*Post-reset: .*"},
      {5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its process id "
          "\\(application.process.id {PID}\\)"},
      {5, "    sink: [0-9]+, speakers \\(Speakers\\)"},
      {5, "    mute: no; corked: no"},
      {5, "    volume: .*100%.*"},
      {5, "    the server remembers it as sink-input-by-\\S+, and .*"},
      {5, "Other programs' streams: none"},
      {6, "Server: .*, at unix:{DIR}/run/pulse/native"},
      {6, "Sink [0-9]+: speakers \\(Speakers\\), the default"},
      {6, "    state: running; \\S+ 2ch [0-9]+Hz \\(rate [0-9]+, channels 2\\); channel map: front-left,front-right; "
          "latency .*"},
      {6, "Source [0-9]+: speakers.monitor \\(Monitor of Speakers\\), the default, the monitor of sink [0-9]+: .*"}}},
    {"Muted",
     {},
     [](Streams &t) { t.changeStream("set-sink-input-mute", "1"); },
     {},
     {},
     {{5, "    mute: yes; corked: no"}}},
    {"AtTwentyPercent",
     {},
     [](Streams &t) { t.changeStream("set-sink-input-volume", "20%"); },
     {},
     {},
     {{5, "    volume: .* 20% .*"}}},
    {"OnAnotherSink",
     [](Streams &t) {
         t.addSink({"other", "Other Sink"});
         t.setDefault("sink", "other");
     },
     {},
     {},
     {},
     {{5, "    sink: [0-9]+, other \\(Other Sink\\)"},
      {6, "Sink [0-9]+: other \\(Other Sink\\), the default"},
      {6, "Sink [0-9]+: speakers \\(Speakers\\)"}}},
    {"OnACombinedSink",
     [](Streams &t) {
         t.addSink({"other", "Other Sink"});
         ASSERT_EQ(t.ctl({"load-module", "module-combine-sink", "sink_name=both", "slaves=speakers,other"}).status, 0);
         t.setDefault("sink", "both");
     },
     {},
     {},
     {},
     {{5, "    sink: [0-9]+, both \\(.*\\)"},
      {6, "Sink [0-9]+: both \\(.*\\), the default, a combined sink: module-combine-sink sink_name=both "
          "slaves=speakers,other"}}},
    {"WithPulseServerInItsEnvironment",
     {},
     {},
     {"PULSE_SERVER=unix:{DIR}/run/pulse/native"},
     {"PULSE_SERVER"},
     {{2, "        PULSE_SERVER=unix:{DIR}/run/pulse/native \\(this session: not set\\)"},
      {5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its process id .*"},
      {6, "Server: .*, at .*{DIR}/run/pulse/native"}}},
    {"InItsOwnPidNamespace",
     {},
     {},
     {},
     {},
     {{1,
       "    Runs in a PID namespace of its own \\(NSpid: {PID} 1\\): its streams are found by its name \\(part 5\\)"},
      {5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its name, {GAME}, as the process runs in a "
          "PID namespace of its own"}},
     false,
     true},
    {"Recording",
     {},
     {},
     {},
     {},
     {{5, "Capture stream [0-9]+ of process {PID} \\({GAME}\\), found by its process id .*"},
      {5, "    source: [0-9]+, speakers.monitor \\(Monitor of Speakers\\)"}},
     true},
};

TEST_P(Streams, PartsSayWhereItPlays)
{
    const StreamRow &row = std::get<1>(GetParam());
    if (row.before)
        row.before(*this);
    ASSERT_FALSE(HasFailure());
    startProgram(row);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_FALSE(HasFailure()) << logs();
    if (row.after)
        row.after(*this);
    std::vector<std::string> changes = row.gatherEnv;
    changes.emplace_back("ALSOFT_DRIVERS=pulse");
    const RunResult run = gather({game}, changes);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, std::string> parts = partsOf(run.out);
    for (auto [part, line] : row.lines) {
        replaceAll(line, "{GAME}", game);
        replaceAll(line, "{PID}", std::to_string(programPid));
        replaceAll(line, "{DIR}", root);
        EXPECT_TRUE(hasLine(parts[part], line)) << line << "\nin part " << part << ":\n" << parts[part];
    }
}

std::string streamCaseName(const ::testing::TestParamInfo<StreamCase> &info)
{
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Servers, Streams,
                         ::testing::Combine(::testing::ValuesIn(pulseServers), ::testing::ValuesIn(streamRows)),
                         streamCaseName);

} // namespace

namespace {

// The servers that do not answer as they should, and a machine without the
// server's client library: the run goes on and says what it found.
struct UnansweredRow : NamedRow {
    std::function<void(class Unanswered &)> make;
    std::vector<std::pair<int, std::string>> lines;
};

class Unanswered : public Gather, public ::testing::WithParamInterface<UnansweredRow> {
  public:
    using PulseProtocol::pulse;
    using PulseProtocol::startPipeWireAlone;
    using PulseProtocol::startServer;

    // A socket where the server's would be, that takes no connection.
    void refusingSocket()
    {
        fs::create_directories(runtime + "/pulse");
        const std::string path = runtime + "/pulse/native";
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size());
        refusing = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(refusing, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

    void TearDown() override
    {
        if (refusing >= 0)
            close(refusing);
        Gather::TearDown();
    }

    int refusing = -1;
    std::vector<std::string> hidden;
};

const UnansweredRow unansweredRows[] = {
    {"PipeWireWithoutItsPulseAudioService",
     [](Unanswered &t) { t.startPipeWireAlone(); },
     {{6, "No PulseAudio-protocol server answered at unix:{DIR}/run/pulse/native: Connection refused"},
      {6, "PipeWire's own socket, {DIR}/run/pipewire-0, takes connections: PipeWire runs without its PulseAudio "
          "service"},
      {5, "The sound server was not reached: part 6 says why."}}},
    {"ASocketThatRefuses",
     [](Unanswered &t) { t.refusingSocket(); },
     {{6, "No PulseAudio-protocol server answered at unix:{DIR}/run/pulse/native: Connection refused"},
      {6, "PipeWire's own socket, {DIR}/run/pipewire-0, takes no connection either."}}},
    {"NoClientLibrary",
     [](Unanswered &t) {
         t.startServer(PulseServer::PulseAudio);
         t.hidden.push_back(libraryPath("libpulse.so.0"));
     },
     {{6, "The sound server's client library could not be loaded \\(package libpulse0\\): libpulse.so.0: .*"},
      {6, "No server was asked. Without it the library's pulse output cannot start either \\(part 3\\)."},
      {3, "Its report, byte for byte, between the marks:"}}},
    {"AStoppedServer",
     [](Unanswered &t) {
         t.startServer(PulseServer::PulseAudio);
         if (!t.HasFatalFailure() && !t.IsSkipped())
             kill(t.pulse, SIGSTOP);
     },
     {{3, "alreport: .*, run in this session with ALSOFT_LOGLEVEL=3; cut short: it had not ended after 4 seconds, "
          "as the library waits on a sound server that does not"},
      {3, "answer, and its process group was ended; what it printed until then follows"},
      {6, "The server at unix:{DIR}/run/pulse/native did not answer within 2 seconds of connecting \\(stopped, or "
          "overloaded\\);"}}},
};

TEST_P(Unanswered, SaysSoAndGoesOn)
{
    GetParam().make(*this);
    if (IsSkipped())
        return;
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_FALSE(HasFailure()) << logs();
    const RunResult run = gather({}, {"ALSOFT_DRIVERS=pulse"}, {.hiddenFiles = hidden, .timeoutSeconds = 60});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(headingsOf(run.out).size(), 6u) << run.out;
    std::map<int, std::string> parts = partsOf(run.out);
    for (auto [part, line] : GetParam().lines) {
        replaceAll(line, "{DIR}", root);
        EXPECT_TRUE(hasLine(parts[part], line)) << line << "\nin part " << part << ":\n" << parts[part];
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Unanswered, ::testing::ValuesIn(unansweredRows), rowName<UnansweredRow>);

} // namespace
