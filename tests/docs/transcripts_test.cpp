// SPDX-License-Identifier: MIT
// The guide's commands print what the guide shows: each of its transcripts
// (read, run and compared as transcripts.h says) is run in the situation
// NAME of its marker, made here (a sound server of the test's own with its
// sinks, a program that plays, a configuration file); the commands run in
// bash, as typed, with alreport, alreport-gather and the program on PATH, and a server's
// runtime folder where a login session has it. A RELEASE ("1.19") or a
// SERVER ("PipeWire") after the name runs the block there alone.

#include "docs/situation.h"
#include "docs/transcripts.h"

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Every transcript of the guide, in order.
std::vector<Transcript> guideTranscripts()
{
    return transcriptsOf(readFile(GUIDE_PATH));
}

// What the test makes before the commands run, in the scene's folder: the
// shell lines that start it (a program that plays, in the background),
// and what the run needs besides.
struct Scene {
    std::string folder; // the commands' current folder
    std::string before; // shell lines run first, in the same shell
    std::vector<std::string> env;
    RunOptions options;
};

// A shell line that waits until `condition` holds, or gives up after 20
// s, saying on standard error that it waited for `what` (no quote in it),
// and ends the commands' shell, so that no command runs in a scene that
// was not made.
std::string waitUntil(const std::string &condition, const std::string &what)
{
    return "i=0; until " + condition + "; do [ $((i += 1)) -lt 400 ] || { echo 'gave up waiting for " + what +
           "' >&2; exit 1; }; sleep 0.05; done\n";
}

// The program of the examples, `mygame`, a copy of the test's player, in
// the scene's folder, started before the commands, once it plays and,
// with a server, once the server has put its stream on a sink.
void playMygame(Scene &scene, bool server)
{
    std::filesystem::copy_file(PLAYER, scene.folder + "/mygame");
    scene.before += "./mygame > mygame.log 2>&1 &\n" + waitUntil("grep -q playing mygame.log", "mygame to play");
    if (server)
        scene.before += waitUntil("pactl list short sink-inputs | awk '$2 != 4294967295' | grep -q .",
                                  "the server to put mygame on a sink");
}

// What a scene's maker says: nothing, or why the scene cannot be made here.
using Made = std::optional<std::string>;

// The test's own server, and its folder, as a scene is made on them.
class SceneServer : public PulseProtocol {
  public:
    using PulseProtocol::addSink;
    using PulseProtocol::ctl;
    using PulseProtocol::kind;
    using PulseProtocol::removeSink;
    using PulseProtocol::setDefault;
    using SoundServer::home;
};

struct TranscriptRow : NamedRow {
    const char *transcript;
    bool server; // made on PulseAudio and on PipeWire
    // The scene, on the server when there is one; a reason when it cannot
    // be made here.
    std::function<Made(Scene &, SceneServer &)> make;
    // What a script leaves in the scene's folder, as the guide says.
    std::function<void(const Scene &)> check = nullptr;
    // The one server it is made on, where it is not made on both.
    const char *onlyOn = nullptr;
};

const Sink speakers{"speakers", "Speakers"};

constexpr std::nullopt_t made = std::nullopt;

Made nothing(Scene &, SceneServer &)
{
    return made;
}

Made speakersSink(Scene &, SceneServer &server)
{
    server.addSink(speakers);
    return made;
}

// `mygame` playing on the speakers.
Made playingOnSpeakers(Scene &scene, SceneServer &server)
{
    server.addSink(speakers);
    playMygame(scene, true);
    return made;
}

// `mygame` playing on the null output, in a PID namespace and /proc of the
// commands' own, where pgrep finds this test's mygame alone.
Made playingAlone(Scene &scene, SceneServer &)
{
    scene.options.pidNamespace = true;
    scene.options.ownProc = true;
    scene.env.emplace_back("ALSOFT_DRIVERS=null");
    playMygame(scene, false);
    return made;
}

// A copy of the system's library in ~/mygame/lib, as a game brings one.
Made ownCopy(Scene &scene, SceneServer &server)
{
    const std::string copy = server.home + "/mygame/lib";
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(libraryPath("libopenal.so.1"), copy + "/libopenal.so.1");
    scene.env.emplace_back("ALSOFT_DRIVERS=null");
    return made;
}

// A 32-bit copy of the library in ~/mygame/lib, as a 32-bit game brings.
Made copyOf32Bits(Scene &scene, SceneServer &server)
{
    const std::string copy = server.home + "/mygame/lib";
    std::filesystem::create_directories(copy);
    writeFile(copy + "/libopenal.so.1", elf32Library());
    scene.env.emplace_back("ALSOFT_DRIVERS=null");
    return made;
}

// A start script that runs a program of the library's, as a game's does.
Made startScript(Scene &scene, SceneServer &)
{
    writeFile(scene.folder + "/start.sh", "#!/bin/sh\nexec alreport > /dev/null\n");
    chmod((scene.folder + "/start.sh").c_str(), 0755);
    scene.env.emplace_back("ALSOFT_DRIVERS=null");
    return made;
}

// An old ~/.alsoftrc that asks for stereo.
Made stereoAsked(Scene &, SceneServer &server)
{
    writeFile(server.home + "/.alsoftrc", "[general]\nchannels = stereo\n");
    return made;
}

Made debianTools(Scene &, SceneServer &)
{
    if (findTool("apt-cache").empty())
        return "apt-cache not found: not a Debian system";
    return made;
}

Made pulseAudioConfiguration(Scene &, SceneServer &)
{
    if (access("/etc/pulse/default.pa", F_OK) != 0)
        return missingToolReason("/etc/pulse/default.pa", "pulseaudio");
    return made;
}

Made speakersTheDefault(Scene &scene, SceneServer &server)
{
    speakersSink(scene, server);
    server.setDefault("sink", "speakers");
    return made;
}

// Two sinks of one description, as two headsets of one model; and then
// the first of them unplugged.
Made sameDescription(Scene &, SceneServer &server)
{
    server.addSink(speakers);
    server.addSink({"headset", "Speakers"});
    return made;
}

Made oneOfTheSameDescription(Scene &scene, SceneServer &server)
{
    sameDescription(scene, server);
    server.removeSink("speakers");
    return made;
}

// The speakers the default, and a monitor's HDMI input beside them.
Made speakersAndHdmi(Scene &, SceneServer &server)
{
    server.addSink(speakers);
    server.addSink({"hdmi", "HDMI"});
    server.setDefault("sink", "speakers");
    return made;
}

// `mygame` on the library's ALSA output, whose default device is the
// sound server's plugin as PulseAudio's package configures it.
Made playingThroughAlsa(Scene &scene, SceneServer &server)
{
    const std::string plugin = "/etc/alsa/conf.d/99-pulse.conf";
    if (access(plugin.c_str(), F_OK) != 0)
        return missingToolReason(plugin, "pulseaudio");
    scene.env.emplace_back("ALSOFT_DRIVERS=alsa");
    return playingOnSpeakers(scene, server);
}

// `mygame` on USB speakers whose name is not their description, and
// linked to the HDMI input too, as a patchbay links it.
Made playingOnTwoSinks(Scene &scene, SceneServer &server)
{
    server.addSink({"usb-speakers", "Speakers"});
    server.addSink({"hdmi", "HDMI"});
    server.setDefault("sink", "usb-speakers");
    playMygame(scene, true);
    scene.before += "for port in FL FR; do pw-link mygame:output_$port hdmi:playback_$port; done\n" +
                    waitUntil("[ \"$(pw-link -l | grep -c -- '-> hdmi:playback_F')\" = 2 ]", "both links to hdmi");
    return made;
}

// PulseAudio's sink that plays on the speakers and the HDMI input at once.
Made combinedSink(Scene &scene, SceneServer &server)
{
    speakersAndHdmi(scene, server);
    const RunResult load = server.ctl({"load-module", "module-combine-sink", "slaves=speakers,hdmi"});
    if (load.status != 0)
        return "module-combine-sink did not load: " + load.err;
    return made;
}

// A server with no sink of its own: PipeWire as it is, PulseAudio with
// the module that Debian's configuration loads for that; once the server
// lists the sink it makes.
Made noSink(Scene &scene, SceneServer &server)
{
    if (server.kind == PulseServer::PulseAudio) {
        const RunResult load = server.ctl({"load-module", "module-always-sink"});
        if (load.status != 0)
            return "module-always-sink did not load: " + load.err;
    }
    scene.before += waitUntil("pactl list short sinks | grep -q auto_null", "the sink auto_null");
    return made;
}

// One of the system's HRTF data sets, as mine.mhr in the folder the
// commands run in; and with the configuration's hrtf-paths elsewhere.
Made aDataSetHere(Scene &scene, SceneServer &)
{
    const std::string sets = "/usr/share/openal/hrtf";
    if (!std::filesystem::is_directory(sets) || std::filesystem::is_empty(sets))
        return missingToolReason(sets, "libopenal-data");
    std::filesystem::copy_file(std::filesystem::directory_iterator(sets)->path(), scene.folder + "/mine.mhr");
    return made;
}

Made pathsAndADataSetHere(Scene &scene, SceneServer &server)
{
    writeFile(server.home + "/.alsoftrc", "[general]\nhrtf-paths = /nonexistent\n");
    return aDataSetHere(scene, server);
}

// A desktop as a user reports from it: `mygame` moved to the HDMI input and
// set to 20%, the speakers the default, with moves allowed by an old
// setting of theirs; in a PID namespace and /proc of the commands' own,
// where alreport-gather finds this test's mygame alone.
Made quietOnHdmi(Scene &scene, SceneServer &server)
{
    writeFile(server.home + "/.alsoftrc", "[pulse]\nallow-moves = true\n");
    speakersAndHdmi(scene, server);
    scene.options.pidNamespace = true;
    scene.options.ownProc = true;
    playMygame(scene, true);
    scene.before += "stream=$(pactl list short sink-inputs | awk '$2 != 4294967295 { print $1; exit }')\n"
                    "pactl move-sink-input \"$stream\" hdmi && pactl set-sink-input-volume \"$stream\" 20%\n";
    return made;
}

const TranscriptRow transcriptRows[] = {
    {"LibraryLoaded", "library loaded", false, playingAlone},
    {"OwnCopy", "own copy", false, ownCopy},
    {"CopyOf32Bits", "32-bit copy", false, copyOf32Bits},
    {"StartScript", "start script", false, startScript},
    {"SettingsFound", "settings found", false, stereoAsked},
    {"PulseRecommended", "pulse recommended", false, debianTools},
    {"ServerSocket", "server socket", true, speakersSink},
    {"PostReset", "post-reset", false, nothing},
    {"Stream", "stream", true, playingOnSpeakers},
    {"AlsaAtTheServer", "alsa at the server", true, playingThroughAlsa},
    {"PipeWireAudio", "pipewire-audio", false, debianTools},
    {"DeviceAsked", "device asked", true, speakersAndHdmi},
    {"Links", "links", true, playingOnTwoSinks, nullptr, "PipeWire"},
    {"StreamRestore", "stream restore", false, pulseAudioConfiguration},
    {"DefaultSink", "default sink", true, speakersTheDefault},
    {"SinkDetails", "sink details", true, speakersSink},
    {"CombinedSink", "combined sink", true, combinedSink, nullptr, "PulseAudio"},
    {"DummyOutput", "dummy output", true, noSink},
    {"SameDescription", "same description", true, sameDescription},
    {"OneOfTheSameDescription", "one of the same description", true, oneOfTheSameDescription},
    {"ServersName", "server's name", true, speakersSink},
    {"DataSetHere", "data set here", false, aDataSetHere},
    {"PathsAndADataSetHere", "paths and a data set here", false, pathsAndADataSetHere},
    {"BugReport", "bug report", true, quietOnHdmi},
    {"Release", "release", false, nothing},
    {"NoServer", "no server", false, nothing},
    {"Overrides", "overrides", false, nothing},
};

class TranscriptRun : public SceneServer, public ::testing::WithParamInterface<std::tuple<TranscriptRow, PulseRow>> {
  protected:
    void SetUp() override
    {
        SceneServer::SetUp();
        if (std::get<0>(GetParam()).server)
            startServer(std::get<1>(GetParam()).server);
    }
};

TEST_P(TranscriptRun, PrintsWhatTheGuideShows)
{
    const auto &[row, on] = GetParam();
    Scene scene;
    scene.folder = root + "/here";
    mkdir(scene.folder.c_str(), 0755);
    scene.env = env();
    if (row.server) {
        // The server's runtime folder where a login session has it, and no
        // PULSE_SERVER, as a session has none.
        scene.options.userRuntime = runtime;
        scene.env.insert(scene.env.end(), {"XDG_RUNTIME_DIR=/run/user/" + std::to_string(getuid()), "PULSE_SERVER"});
    }
    const char *path = std::getenv("PATH");
    const std::string binary = ALREPORT_BINARY;
    scene.env.push_back("PATH=" + binary.substr(0, binary.rfind('/')) + ":" + scene.folder + ":" +
                        (path ? path : "/usr/bin:/bin"));
    if (const std::optional<std::string> notHere = row.make(scene, *this))
        GTEST_SKIP() << *notHere;
    ASSERT_FALSE(HasFatalFailure());
    const std::string release = releasePresent(env());
    int ran = 0;
    for (const Transcript &transcript : guideTranscripts()) {
        if (transcript.name != row.transcript ||
            (!transcript.release.empty() && !release.starts_with(transcript.release + ".")) ||
            (!transcript.server.empty() && (!row.server || transcript.server != serverName(on.server))))
            continue;
        ++ran;
        SCOPED_TRACE("the guide's \"" + transcript.name + "\"" +
                     (transcript.release.empty() ? "" : " for " + transcript.release));
        const std::vector<Step> steps = stepsOf(transcript);
        RunOptions options = scene.options;
        options.cwd = scene.folder;
        options.timeoutSeconds = 60;
        RunResult run;
        const std::vector<std::string> printed = runCommands(transcript, steps, scene.before, scene.env, options, run);
        if (run.status == noNamespace)
            GTEST_SKIP() << "no namespace for the commands here: " << run.err;
        if (steps.empty()) {
            ASSERT_TRUE(row.check) << "a script that nothing checks";
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            row.check(scene);
            continue;
        }
        for (const std::string &mismatch : mismatches(steps, printed))
            ADD_FAILURE() << mismatch << (printed.size() == steps.size() ? "" : "\n" + run.out + run.err);
    }
    if (ran == 0 && !pagesSpeakOf(release))
        GTEST_SKIP() << "no transcript \"" << row.transcript << "\" here: " << notSpokenOf(release);
    EXPECT_GT(ran, 0) << "no transcript \"" << row.transcript << "\" for OpenAL Soft " << release << " here";
}

// A transcript that no row makes would be a claim nobody checks.
TEST(GuideTranscripts, EachIsRun)
{
    const std::vector<Transcript> transcripts = guideTranscripts();
    EXPECT_FALSE(transcripts.empty());
    for (const Transcript &transcript : transcripts) {
        EXPECT_FALSE(transcript.lines.empty()) << transcript.name;
        const bool isRun = std::any_of(std::begin(transcriptRows), std::end(transcriptRows),
                                       [&](const TranscriptRow &row) { return transcript.name == row.transcript; });
        EXPECT_TRUE(isRun) << "the guide's transcript \"" << transcript.name << "\" is run by no test";
    }
}

std::string rowNameOn(const ::testing::TestParamInfo<std::tuple<TranscriptRow, PulseRow>> &info)
{
    const auto &[row, server] = info.param;
    return row.server ? row.name + "On" + server.name : row.name;
}

// Rows without a server once; with one, on each.
std::vector<std::tuple<TranscriptRow, PulseRow>> transcriptRuns(bool server)
{
    std::vector<std::tuple<TranscriptRow, PulseRow>> runs;
    for (const TranscriptRow &row : transcriptRows) {
        if (row.server != server)
            continue;
        for (const PulseRow &on : pulseServers) {
            if (!row.onlyOn || on.name == row.onlyOn)
                runs.emplace_back(row, on);
            if (!server)
                break;
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Guide, TranscriptRun, ::testing::ValuesIn(transcriptRuns(false)), rowNameOn);
INSTANTIATE_TEST_SUITE_P(Servers, TranscriptRun, ::testing::ValuesIn(transcriptRuns(true)), rowNameOn);

} // namespace
