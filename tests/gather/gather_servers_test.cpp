// SPDX-License-Identifier: MIT
// alreport-gather with sound servers of the test's own: a program playing
// on the default, muted, at 20%, on another sink and on a combined sink,
// recording, in a PID namespace of its own; and the servers that do not
// answer as they should.

#include "gather/gather_fixture.h"

#include "integration/pulse_protocol.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A program playing, or recording, with a server of the test's own, in
// each situation that a person meets: what each section then says.
struct StreamRow : NamedRow {
    // What the test does before the program starts, with the sink
    // "speakers" the default; and what it does to the program's stream.
    std::function<void(class Streams &)> before, after;
    std::vector<std::string> programEnv, gatherEnv; // changes to each one's environment
    std::vector<std::pair<int, std::string>> lines; // a section, and the pattern of one of its lines
    bool records = false;
    bool inPidNamespace = false;
    bool unnamed = false;         // the command run without naming the program
    const char *onlyOn = nullptr; // the one server it is run on, where it is not run on both
    int sinceMinor = 0;           // the first OpenAL Soft 1.x with what it needs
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

    // The server without its module `name`, as a server may run.
    void unloadModule(const std::string &name)
    {
        const RunResult unloaded = ctl({"unload-module", name});
        ASSERT_EQ(unloaded.status, 0) << unloaded.err;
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
        e.emplace_back("ALSOFT_DRIVERS=pulse");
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
      {4, "    its sink [0-9]+ \\(speakers\\): \\S+ 2ch [0-9]+Hz, channel map front-left,front-right; the same rate, "
          "channels and channel map"},
      {4, "alreport's device in this session: .*Post-reset: .*"},
      {5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its process id "
          "\\(application.process.id {PID}\\)"},
      {5, "    sink: [0-9]+, speakers \\(Speakers\\)"},
      {5, "    mute: no; corked: no"},
      {5, "    volume: .*100%.*"},
      {5, "    the server (remembers|would remember) it by sink-input-by-\\S+, and .*"},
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
    {"OnASinkOfOtherChannels",
     [](Streams &t) {
         t.addSink({"aux", "Aux"}, {"channels=6", "channel_map=aux0,aux1,aux2,aux3,aux4,aux5"});
         t.setDefault("sink", "aux");
     },
     {},
     {},
     {},
     {{4, "    its sink [0-9]+ \\(aux\\): \\S+ 6ch [0-9]+Hz, channel map aux0,aux1,aux2,aux3,aux4,aux5; differs in "
          "(rate, )?channels and channel map"}}},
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
      {5, "    playback [0-9]+: module-combine-sink's own, sink: [0-9]+, (speakers|other) \\(.*\\)"},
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
    // PipeWire's own protocol, which Debian 13's library takes first: the
    // stream that pipewire-pulse shows of it has no process id of its own,
    // its client has.
    {"OnPipeWiresOwnProtocol",
     {},
     {},
     {"ALSOFT_DRIVERS=pipewire"},
     {},
     {{5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its process id \\(its client's "
          "application.process.id {PID}\\)"},
      {5, "    application: {GAME}; media: .*"},
      {5, "    sink: [0-9]+, speakers \\(Speakers\\)"},
      {5, "Other programs' streams: none"}},
     false,
     false,
     false,
     "PipeWire",
     22},
    {"InItsOwnPidNamespace",
     {},
     {},
     {},
     {},
     {{1, "    Runs in a PID namespace of its own \\(NSpid: {PID} 1\\): its streams are found by its name \\(section "
          "5\\)"},
      {5, "Playback stream [0-9]+ of process {PID} \\({GAME}\\), found by its name, {GAME}, as the process runs in a "
          "PID namespace of its own"}},
     false,
     true},
    {"RememberedOnPulseAudio",
     {},
     [](Streams &t) { t.changeStream("set-sink-input-mute", "1"); },
     {},
     {},
     {{5, "    the server remembers it by sink-input-by-application-name:{GAME}, and holds under that name:"},
      {5, "        mute: yes"}},
     false,
     false,
     false,
     "PulseAudio"},
    {"NothingToRememberItBy",
     [](Streams &t) { t.unloadModule("module-stream-restore"); },
     {},
     {},
     {},
     {{5, "    the server names nothing to remember it by: the stream has no module-stream-restore.id"}},
     false,
     false,
     false,
     "PulseAudio"},
    {"RememberedOnPipeWire",
     {},
     [](Streams &t) { t.changeStream("set-sink-input-mute", "1"); },
     {},
     {},
     {{5, "    the server would remember it by sink-input-by-\\S+, and holds nothing under that name"}},
     false,
     false,
     false,
     "PipeWire"},
    {"NoProgramNamed",
     {},
     [](Streams &t) { t.changeStream("set-sink-input-mute", "1"); },
     {},
     {},
     {{5, "Streams at the server: 1"},
      {5, "Playback stream [0-9]+ of process {PID}"},
      {5, "    application: {GAME}; media: .*"},
      {5, "    sink: [0-9]+, speakers \\(Speakers\\)"},
      {5, "    mute: yes; corked: no"}},
     false,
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
    const RunResult run = gather(row.unnamed ? std::vector<std::string>{} : std::vector<std::string>{game}, changes);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, std::string> parts = partsOf(run.out);
    for (auto [part, line] : row.lines) {
        replaceAll(line, "{GAME}", game);
        replaceAll(line, "{PID}", std::to_string(programPid));
        replaceAll(line, "{DIR}", root);
        EXPECT_TRUE(hasLine(parts[part], line)) << line << "\nin section " << part << ":\n" << parts[part];
    }
}

std::string streamCaseName(const ::testing::TestParamInfo<StreamCase> &info)
{
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// Each row on each server, or on the one it names, where the library has
// what it needs (Debian 12's 1.19 has no PipeWire output).
std::vector<StreamCase> streamCases()
{
    const std::string release = systemRelease();
    const int minor = release.starts_with("1.") ? std::stoi(release.substr(2)) : 99;
    std::vector<StreamCase> cases;
    for (const PulseRow &server : pulseServers)
        for (const StreamRow &row : streamRows)
            if ((!row.onlyOn || server.name == row.onlyOn) && minor >= row.sinceMinor)
                cases.emplace_back(server, row);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, Streams, ::testing::ValuesIn(streamCases()), streamCaseName);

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
      {5, "The sound server was not reached: section 6 says why."}}},
    {"ASocketThatRefuses",
     [](Unanswered &t) { t.refusingSocket(); },
     {{6, "No PulseAudio-protocol server answered at unix:{DIR}/run/pulse/native: Connection refused"},
      {6, "PipeWire's own socket, {DIR}/run/pipewire-0, takes no connection either."},
      {4, "alreport's device in this session: no Post-reset line, as it did not play \\(exit status 1, section 3\\)"}}},
    {"NoClientLibrary",
     [](Unanswered &t) {
         t.startServer(PulseServer::PulseAudio);
         t.hidden.push_back(libraryPath("libpulse.so.0"));
     },
     {{6, "The sound server's client library could not be loaded \\(package libpulse0\\): libpulse.so.0: .*"},
      {6, "No server was asked. Without it the library's pulse output cannot start either \\(section 3\\)."},
      {3, "Its report, byte for byte, between the marks:"}}},
    {"AStoppedServer",
     [](Unanswered &t) {
         t.startServer(PulseServer::PulseAudio);
         if (t.HasFatalFailure() || t.IsSkipped())
             return;
         // The stop lands once the server next runs, which a loaded
         // machine delays past the start of alreport's own run.
         ASSERT_EQ(kill(t.pulse, SIGSTOP), 0);
         const std::string stat = "/proc/" + std::to_string(t.pulse) + "/stat";
         ASSERT_TRUE(waitUntilReady(t.pulse, [&] {
             const std::string now = readFile(stat);
             return now.size() > now.rfind(')') + 2 && now[now.rfind(')') + 2] == 'T';
         })) << "the server did not stop";
     },
     {{3, "alreport: .*, run in this session with ALSOFT_LOGLEVEL=3; cut short: it had not ended after 4 seconds, "
          "as the library waits on a sound server that does not"},
      {3, "answer, and its process group was ended; what it printed until then follows"},
      {4, "alreport's device in this session: no Post-reset line, as its run was cut short \\(section 3\\)"},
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
        EXPECT_TRUE(hasLine(parts[part], line)) << line << "\nin section " << part << ":\n" << parts[part];
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Unanswered, ::testing::ValuesIn(unansweredRows), rowName<UnansweredRow>);

} // namespace

namespace {

// What the sound server's client library leaves in a user's folders, in the
// command's own connection and in alreport's run, once it has reached a
// server: its cookie, made where there is none or one of another size, and
// kept where it has one (the man page says what).
struct ClientFilesRow : NamedRow {
    bool alreportAlone;
    bool configHome;          // XDG_CONFIG_HOME set, where the cookie then is
    const char *cookieBefore; // the cookie there before the run, or none
    bool kept;                // the cookie is the same bytes after the run
};

const ClientFilesRow clientFilesRows[] = {
    {"GatherMakesACookie", false, false, nullptr, false},
    {"GatherMakesItInTheConfigHome", false, true, nullptr, false},
    {"GatherKeepsACookie", false, false, "256 bytes", true},
    {"GatherReplacesACookieOfAnotherSize", false, false, "mine", false},
    {"AlreportMakesACookie", true, false, nullptr, false},
};

using ClientFilesCase = std::tuple<PulseRow, ClientFilesRow>;

class ClientFiles : public Gather, public ::testing::WithParamInterface<ClientFilesCase> {};

TEST_P(ClientFiles, AreTheCookieAlone)
{
    const ClientFilesRow &row = std::get<1>(GetParam());
    startServer(std::get<0>(GetParam()).server);
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!missing.empty())
        GTEST_SKIP() << missing;
    addSink({"speakers", "Speakers"}); // for alreport's device to open
    const std::string fresh = root + "/fresh";
    const std::string config = row.configHome ? "config" : "home/.config";
    std::string before;
    if (row.cookieBefore) {
        before = std::string(row.cookieBefore) == "256 bytes" ? std::string(256, '\x5a') : row.cookieBefore;
        fs::create_directories(fresh + "/" + config + "/pulse");
        writeFile(fresh + "/" + config + "/pulse/cookie", before);
    }
    const RunResult run = runInFreshFolders(*this, row.alreportAlone, fresh, row.configHome, runtime + "/pulse/native");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected{config + "/pulse", config + "/pulse/cookie", "home", "run"};
    if (!row.configHome)
        expected.insert(expected.begin(), "home/.config");
    else
        expected.insert(expected.begin(), "config");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder(fresh), expected);
    const std::string after = readFile(fresh + "/" + config + "/pulse/cookie");
    EXPECT_EQ(after.size(), 256u);
    EXPECT_EQ(after == before, row.kept);
}

std::string clientFilesCaseName(const ::testing::TestParamInfo<ClientFilesCase> &info)
{
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientFiles,
                         ::testing::Combine(::testing::ValuesIn(pulseServers), ::testing::ValuesIn(clientFilesRows)),
                         clientFilesCaseName);

} // namespace
