// SPDX-License-Identifier: MIT
// The report against the real library on the sound servers people run:
// PulseAudio with several sinks, plain ALSA through a configured PCM, and
// JACK's dummy driver. None needs sound hardware. Each test starts its own
// server in a folder of its own, waits until the server answers, and stops
// it by process id in TearDown, which runs after a failed assertion too.
// Expected names come from the server's own view (pactl), and from the
// report's own lists, not from one release's spelling.

#include "support/report_shape.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Asks the server to stop, and makes sure after a bounded wait.
void stopServer(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "server " << pid << " ignored SIGTERM";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

// Polls `ready` until it holds, the server ends, or 30 seconds pass. A
// server that ended is reaped here, and `pid` cleared so that nothing is
// sent to its number later.
bool waitUntilReady(pid_t &pid, const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class SoundServer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = makeTempDir();
        home = root + "/home";
        runtime = root + "/run";
        mkdir(home.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);
        mkdir((root + "/empty").c_str(), 0755);
        writeFile(root + "/alsoft.conf", "");
        writeFile(root + "/client.conf", "autospawn = no\n");
    }

    void TearDown() override
    {
        stopServer(server);
        std::error_code error;
        std::filesystem::remove_all(root, error);
        EXPECT_FALSE(error) << error.message();
    }

    // What every process of the test sees: the library configured by
    // nothing of the machine's, and clients that never start a server.
    std::vector<std::string> env() const
    {
        std::vector<std::string> e = isolatedLibraryEnv(root + "/alsoft.conf", home, root + "/empty");
        e.insert(e.end(), {"XDG_RUNTIME_DIR=" + runtime, "PULSE_SERVER=unix:" + runtime + "/pulse/native",
                           "PULSE_CLIENTCONFIG=" + root + "/client.conf"});
        return e;
    }

    RunResult report(const std::string &drivers, const std::vector<std::string> &args = {}) const
    {
        std::vector<std::string> e = env();
        e.push_back("ALSOFT_DRIVERS=" + drivers);
        return runProgram(ALREPORT_BINARY, args, e, {.timeoutSeconds = 60});
    }

    // The tool's full path, or a skip that names its package.
    std::string need(const std::string &tool, const std::string &package)
    {
        const std::string path = findTool(tool);
        if (path.empty())
            missing = tool + " not found: install " + package;
        return path;
    }

    std::string root, home, runtime, missing;
    pid_t server = -1;
};

// ---------------------------------------------------------------- PulseAudio

struct Sink {
    std::string name;
    std::string description; // as given to the server
};

// Spaces, parentheses, non-ASCII UTF-8, and two sinks of one description.
const Sink sinks[] = {
    {"hdmi", "Living Room (HDMI)"},
    {"kitchen", "K\xc3\xbc"
                "che \xe2\x80\x93 Lautsprecher"},
    {"desk1", "Desk Speakers"},
    {"desk2", "Desk Speakers"},
};

class PulseAudio : public SoundServer {
  protected:
    void SetUp() override
    {
        SoundServer::SetUp();
        const std::string pulseaudio = need("pulseaudio", "pulseaudio");
        pactl = need("pactl", "pulseaudio-utils");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        std::vector<std::string> e = env();
        server = startProgram(pulseaudio,
                              {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                               "-L", "module-native-protocol-unix"},
                              e, root + "/server.log");
        ASSERT_TRUE(waitUntilReady(server, [&] { return runProgram(pactl, {"info"}, env()).status == 0; }))
            << "PulseAudio did not start:\n"
            << readFile(root + "/server.log");

        for (const Sink &sink : sinks) {
            // The server splits properties at spaces unless they are escaped.
            std::string escaped;
            for (const char ch : sink.description)
                escaped += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
            const RunResult load = ctl({"load-module", "module-null-sink", "sink_name=" + sink.name,
                                        "sink_properties=device.description=\"" + escaped + "\""});
            ASSERT_EQ(load.status, 0) << load.err;
            modules[sink.name] = load.out.substr(0, load.out.find('\n'));
        }
        // Neither default is the first sink or source the server lists.
        ASSERT_EQ(ctl({"set-default-sink", "kitchen"}).status, 0);
        ASSERT_EQ(ctl({"set-default-source", "desk1.monitor"}).status, 0);
    }

    RunResult ctl(const std::vector<std::string> &args) const
    {
        return runProgram(pactl, args, env(), {.timeoutSeconds = 30});
    }

    // name -> description of every sink or source, as the server has them.
    std::map<std::string, std::string> described(const char *what) const
    {
        std::map<std::string, std::string> result;
        std::istringstream lines(ctl({"list", what}).out);
        std::string line, name;
        while (std::getline(lines, line)) {
            const std::size_t start = line.find_first_not_of('\t');
            if (start == std::string::npos)
                continue;
            if (line.compare(start, 6, "Name: ") == 0)
                name = line.substr(start + 6);
            else if (line.compare(start, 13, "Description: ") == 0)
                result[name] = line.substr(start + 13);
        }
        return result;
    }

    std::string pactl;
    std::map<std::string, std::string> modules; // sink name -> module index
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

TEST_F(PulseAudio, ListsEverySinkAndMonitorWithTheServersDefaults)
{
    const RunResult run = report("pulse");
    expectCompleteReport(run);
    const auto sinkNames = described("sinks");
    const auto sourceNames = described("sources");
    ASSERT_EQ(sinkNames.size(), std::size(sinks));
    expectDevicesOf(listUnder(run.out, "Available playback devices:"), sinkNames);
    expectDevicesOf(listUnder(run.out, "Available capture devices:"), sourceNames);

    const std::string defaultSink = ctl({"get-default-sink"}).out;
    const std::string defaultSource = ctl({"get-default-source"}).out;
    ASSERT_EQ(defaultSink, "kitchen\n");
    ASSERT_EQ(defaultSource, "desk1.monitor\n");
    EXPECT_EQ(lineAfter(run.out, "Default playback device: "), sinkNames.at("kitchen"));
    EXPECT_EQ(lineAfter(run.out, "Default capture device: "), sourceNames.at("desk1.monitor"));
}

TEST_F(PulseAudio, EveryListedDeviceOpensByItsName)
{
    const std::vector<std::string> playback = listUnder(report("pulse").out, "Available playback devices:");
    ASSERT_EQ(playback.size(), std::size(sinks));
    for (const std::string &device : playback) {
        SCOPED_TRACE(device);
        expectCompleteReport(report("pulse", {device}), device);
    }
}

TEST_F(PulseAudio, CaptureDeviceDoesNotOpenForPlayback)
{
    const std::vector<std::string> capture = listUnder(report("pulse").out, "Available capture devices:");
    ASSERT_FALSE(capture.empty());
    const RunResult run = report("pulse", {capture.back()});
    EXPECT_EQ(run.status, 1);
    const std::string tail = "\n!!! Failed to open " + capture.back() + " !!!\n\n";
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

TEST_F(PulseAudio, RemovedSinkDisappearsFromTheList)
{
    const std::vector<std::string> before = listUnder(report("pulse").out, "Available playback devices:");
    ASSERT_EQ(ctl({"unload-module", modules.at("hdmi")}).status, 0);
    const std::vector<std::string> after = listUnder(report("pulse").out, "Available playback devices:");
    EXPECT_EQ(after.size() + 1, before.size());
    EXPECT_NE(std::find(before.begin(), before.end(), "Living Room (HDMI)"), before.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), "Living Room (HDMI)"), after.end());
}

// Memory errors and leaks are looked for in the whole process; the sound
// server's client library runs inside it too.
TEST_F(PulseAudio, ReportUnderMemcheckHasNoError)
{
    const std::string valgrind = need("valgrind", "valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << missing;
    std::vector<std::string> e = env();
    e.push_back("ALSOFT_DRIVERS=pulse");
    const RunResult run = runProgram(valgrind,
                                     {"--quiet", "--error-exitcode=99", "--leak-check=full",
                                      "--errors-for-leak-kinds=definite,indirect", ALREPORT_BINARY},
                                     e, {.timeoutSeconds = 120});
    expectCompleteReport(run);
    EXPECT_EQ(run.err, "");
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

// ---------------------------------------------------------------- ALSA

class ALSA : public SoundServer {};

TEST_F(ALSA, ConfiguredPcmGivesACompleteReport)
{
    writeFile(home + "/.asoundrc", "pcm.!default {\n    type null\n}\n");
    expectCompleteReport(report("alsa"));
}

// ---------------------------------------------------------------- JACK

// jackd keeps its registry and sockets in /dev/shm and leaves the registry
// behind; a private /dev/shm in a mount namespace of this test's own keeps
// the machine's untouched and lets nothing outlive the test.
class JACK : public SoundServer {
  protected:
    void SetUp() override
    {
        SoundServer::SetUp();
        const std::string jackd = need("jackd", "jackd2");
        const std::string jackWait = need("jack_wait", "jackd2");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
            GTEST_SKIP() << "cannot give JACK a private /dev/shm (needs root): " << std::strerror(errno);
        server = startProgram(jackd, {"--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", "256"},
                              jackEnv(), root + "/server.log");
        ASSERT_TRUE(waitUntilReady(
            server,
            [&] {
                return runProgram(jackWait, {"-s", serverName, "-c"}, jackEnv(), {.timeoutSeconds = 30}).out ==
                       "running\n";
            }))
            << "JACK did not start:\n"
            << readFile(root + "/server.log");
    }

    std::vector<std::string> jackEnv() const
    {
        std::vector<std::string> e = env();
        e.push_back("JACK_DEFAULT_SERVER=" + serverName);
        return e;
    }

    const std::string serverName = "alreport-test";
};

TEST_F(JACK, DummyDriverGivesACompleteReport)
{
    std::vector<std::string> e = jackEnv();
    e.push_back("ALSOFT_DRIVERS=jack");
    expectCompleteReport(runProgram(ALREPORT_BINARY, {}, e, {.timeoutSeconds = 60}));
}

} // namespace
