// SPDX-License-Identifier: MIT
// The guide's checks along the way the sound goes, as runs show them: the
// output the library takes with each thing that may run on a desktop, the
// lines of those that do not start, and the names their lists start with;
// the channels and rate a device gets on each sink, and what a server does
// with the channels a sink lacks; what becomes of a program's stream when
// its sink goes or its server restarts; what a server remembers of a
// program; and an output's own settings. Each table is read from the
// guide, and each row made and run on the library present, with servers
// of the test's own.

#include "docs/situation.h"

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// What runs on the machine of a row: the servers of the test's own, made
// from the row's words; for the run, its environment and options.
class Machine : public PulseProtocol {
  protected:
    void TearDown() override
    {
        stopServer(jack);
        stopServer(player);
        PulseProtocol::TearDown();
    }

    // Makes what `what` names: "PulseAudio", "PulseAudio, and PipeWire with no
    // sink", "PipeWire, with `pipewire-pulse`", "PipeWire, without
    // `pipewire-pulse`" (and with a sink of its own), "PulseAudio, without
    // `libpulse0`", "PulseAudio, and a JACK server", "a JACK server alone",
    // "nothing".
    void make(const std::string &what)
    {
        if (what.find("without `pipewire-pulse`") != std::string::npos)
            startPipeWireAlone();
        else if (what.starts_with("PipeWire"))
            startServer(PulseServer::PipeWire);
        else if (what.starts_with("PulseAudio"))
            startServer(PulseServer::PulseAudio);
        if (IsSkipped() || HasFatalFailure())
            return;
        if (what.find("and PipeWire with no sink") != std::string::npos)
            startPipeWireAlone();
        if (what.find("without `pipewire-pulse`") != std::string::npos)
            addPipeWireSink();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (what.find("JACK") != std::string::npos)
            startJackServer();
        if (what.find("without `libpulse0`") != std::string::npos)
            hidden.push_back(libraryPath("libpulse.so.0"));
    }

    // A sink that plays into nothing, made on PipeWire itself, where no
    // PulseAudio service takes pactl's modules; once the library lists it.
    void addPipeWireSink()
    {
        const std::string pwCli = need("pw-cli", "pipewire-bin");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        const RunResult made = runProgram(pwCli,
                                          {"create-node", "adapter",
                                           "{ factory.name=support.null-audio-sink node.name=speakers "
                                           "node.description=Speakers media.class=Audio/Sink object.linger=true "
                                           "audio.position=[FL FR] }"},
                                          env());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // JACK's dummy driver, under a name of the test's.
    void startJackServer()
    {
        jackEnv = {"JACK_DEFAULT_SERVER=" + jackName};
        startJack(jackName, runEnv(), jack);
    }

    std::vector<std::string> runEnv() const
    {
        std::vector<std::string> e = env();
        e.insert(e.end(), jackEnv.begin(), jackEnv.end());
        return e;
    }

    // alreport, with the output the library takes by itself, at `level`
    // ("" leaves the level unset).
    RunResult run(const std::string &level, const std::vector<std::string> &args = {}) const
    {
        std::vector<std::string> e = runEnv();
        e.push_back(level.empty() ? "ALSOFT_LOGLEVEL" : "ALSOFT_LOGLEVEL=" + level);
        return runProgram(ALREPORT_BINARY, args, e, {.hiddenFiles = hidden, .timeoutSeconds = 60});
    }

    std::string release() const
    {
        return releasePresent(env());
    }

    const std::string jackName = "alreport-guide-test";
    std::vector<std::string> jackEnv;
    std::vector<std::string> hidden;
    pid_t jack = -1;
    pid_t player = -1;
};

// The rows of a table whose first cell names what runs, each a test of
// its own, by its row number.
struct TableRow : NamedRow {
    std::size_t row;
};

std::vector<TableRow> rowsOf(const std::string &table)
{
    std::vector<TableRow> rows;
    const auto cells = guideTable(table);
    for (std::size_t r = 1; r < cells.size(); ++r)
        rows.push_back({"Row" + std::to_string(r), r});
    return rows;
}

// The outputs the library took, as "PLAYBACK, CAPTURE" from its log.
std::string outputsTaken(const std::string &log)
{
    std::smatch playback, capture;
    std::regex_search(log, playback, std::regex("Added \"([a-z]+)\" for playback"));
    std::regex_search(log, capture, std::regex("Added \"([a-z]+)\" for capture"));
    return (playback.empty() ? "none" : playback[1].str()) + ", " + (capture.empty() ? "none" : capture[1].str());
}

class WhichOutput : public Machine, public ::testing::WithParamInterface<TableRow> {};

// The rows of the table of outputs that a cell of the table of their lines
// names: "none"; "every row without X", those whose name does not hold X;
// "every row but: A; B", all others; or "A; B", those named.
bool cellNamesRow(const std::string &cell, const std::string &row, const std::vector<std::vector<std::string>> &rows)
{
    if (cell == "none")
        return false;
    const std::string without = "every row without ";
    if (cell.starts_with(without))
        return row.find(cell.substr(without.size())) == std::string::npos;
    const std::string but = "every row but: ";
    const bool allBut = cell.starts_with(but);
    std::vector<std::string> named;
    std::istringstream names(allBut ? cell.substr(but.size()) : cell);
    for (std::string name; std::getline(names, name, ';');)
        named.push_back(name.substr(name.find_first_not_of(' ')));
    for (const std::string &name : named) {
        const bool isRow = std::any_of(rows.begin() + 1, rows.end(), [&](const auto &r) { return r[0] == name; });
        EXPECT_TRUE(isRow) << "\"" << name << "\" is no row of the table of outputs";
    }
    return (std::find(named.begin(), named.end(), row) != named.end()) != allBut;
}

// Each row's outputs, taken with what the row names running; and each line
// of the table of outputs that did not start, at level 2 (and at the
// default level, where it says so), where the line's cell for this release
// names the row, and nowhere else.
TEST_P(WhichOutput, IsWhatTheTablesSay)
{
    const auto rows = guideTable("which output");
    const auto lines = guideTable("output lines");
    ASSERT_GT(rows.size(), 5U) << "no table of the output the library takes";
    ASSERT_GT(lines.size(), 3U) << "no table of the lines of outputs that did not start";
    const std::vector<std::string> &row = rows.at(GetParam().row);
    SCOPED_TRACE(row[0]);
    make(row[0]);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string release = this->release();
    const std::size_t column = releaseColumn(rows[0], release);
    const std::size_t linesColumn = releaseColumn(lines[0], release);
    if (column == 0 || linesColumn == 0)
        GTEST_SKIP() << "the tables have no column for OpenAL Soft " << release;
    const RunResult logged = run("3");
    const std::vector<std::string> expected = quoted(row.at(column));
    ASSERT_EQ(expected.size(), 2U) << row.at(column);
    EXPECT_EQ(outputsTaken(logged.err), expected[0] + ", " + expected[1]) << logged.err;
    // The first playback name tells the output: the name of its own that
    // the table of first names gives, or a sound server's sink, none of
    // those names.
    const std::vector<std::string> listed = listUnder(logged.out, "Available playback devices:");
    ASSERT_FALSE(listed.empty()) << logged.out;
    const auto names = guideTable("first names");
    const std::size_t namesColumn = releaseColumn(names.at(0), release);
    ASSERT_NE(namesColumn, 0U) << "the table of first names has no column for OpenAL Soft " << release;
    bool own = false;
    for (std::size_t n = 1; n < names.size(); ++n) {
        const std::string name = quoted(names[n].at(namesColumn)).at(0);
        if (quoted(names[n][0]).at(0) == expected[0]) {
            own = true;
            EXPECT_EQ(listed[0], name);
        } else {
            EXPECT_NE(listed[0], name);
        }
    }
    EXPECT_TRUE(own || expected[0] == "pulse" || expected[0] == "pipewire") << "no first name for " << expected[0];
    const RunResult warned = run("2");
    const RunResult byDefault = run("");
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::string text = quoted(lines[l].at(0)).at(0);
        SCOPED_TRACE(text);
        const bool here = cellNamesRow(lines[l].at(linesColumn), row[0], rows);
        EXPECT_EQ(warned.err.find(text) != std::string::npos, here)
            << (here ? "no such line at level 2:\n" : "a line the table does not list here:\n") << warned.err;
        if (lines[l].at(1).find("default level") != std::string::npos) {
            EXPECT_EQ(byDefault.err.find(text) != std::string::npos, here) << byDefault.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, WhichOutput, ::testing::ValuesIn(rowsOf("which output")), rowName<TableRow>);

class FirstNames : public Machine, public ::testing::WithParamInterface<TableRow> {};

// Each output allowed alone, with what its row names running: the first
// name of its playback list, and the default capture device where the
// release's cell gives one, as the cell says.
TEST_P(FirstNames, AreWhatTheTableSays)
{
    const auto rows = guideTable("first names");
    ASSERT_GT(rows.size(), 2U) << "no table of the outputs' first names";
    const std::vector<std::string> &row = rows.at(GetParam().row);
    SCOPED_TRACE(row[0]);
    make(row[0]);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::size_t column = releaseColumn(rows[0], release());
    if (column == 0)
        GTEST_SKIP() << "the table has no column for OpenAL Soft " << release();
    writeFile(root + "/alsoft.conf", "[general]\ndrivers = " + quoted(row[0]).at(0) + "\n");
    const RunResult got = run("");
    const std::vector<std::string> expected = quoted(row.at(column));
    const std::vector<std::string> listed = listUnder(got.out, "Available playback devices:");
    ASSERT_FALSE(listed.empty()) << got.out;
    EXPECT_EQ(listed[0], expected.at(0)) << got.out;
    if (expected.size() > 1) {
        EXPECT_EQ(lineAfter(got.out, "Default capture device: "), expected[1]) << got.out;
        EXPECT_EQ(listUnder(got.out, "Available capture devices:"), std::vector<std::string>{"!!! none !!!"});
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FirstNames, ::testing::ValuesIn(rowsOf("first names")), rowName<TableRow>);

// The channels of the library's line on what the device got, and its
// rate ("44100hz").
std::string channelsGot(const std::string &log)
{
    std::smatch found;
    return std::regex_search(log, found, std::regex("Post-reset: ([^,\n]*),")) ? found[1].str() : "";
}

std::string rateGot(const std::string &log)
{
    std::smatch found;
    return std::regex_search(log, found, std::regex("Post-reset: [^,\n]*, [^,\n]*, ([0-9]+hz)")) ? found[1].str() : "";
}

// What a cell says for `server`: its one text in backticks, or, in a cell
// "`A` on PulseAudio, `B` on PipeWire", the one for that server.
std::string forServer(const std::string &cell, const std::string &server)
{
    if (cell.find(" on ") == std::string::npos)
        return quoted(cell).at(0);
    std::smatch found;
    return std::regex_search(cell, found, std::regex("`([^`]*)` on " + server)) ? found[1].str() : "";
}

// The settings of a table's first cell, as lines of a configuration:
// "`key = value`" under [general], "`allow-moves = true`" under [pulse],
// "`drivers`" (a bare output's name) as "drivers = NAME".
std::string configurationFrom(const std::vector<std::string> &cells)
{
    std::string general = "[general]\n", pulse = "[pulse]\n";
    for (const std::string &cell : cells)
        for (const std::string &text : quoted(cell)) {
            if (text.starts_with("allow-moves"))
                pulse += text + "\n";
            else if (text.find(" = ") != std::string::npos)
                general += text + "\n";
            else if (text == "pulse" || text == "pipewire")
                general += "drivers = " + text + "\n";
        }
    return general + pulse;
}

class DesktopChecks : public Machine, public ::testing::WithParamInterface<PulseRow> {
  protected:
    void SetUp() override
    {
        Machine::SetUp();
        startServer(GetParam().server);
    }

    // The playing program under `name`, its log of the library at `level`;
    // true once it plays on a sink.
    bool play(const std::string &name, const std::string &level = "2")
    {
        const std::string program = root + "/" + name;
        std::filesystem::copy_file(PLAYER, program, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> e = env();
        e.push_back("ALSOFT_LOGLEVEL=" + level);
        const std::size_t before = streams().size();
        for (int start = 1;; ++start) {
            const std::size_t from = sessionLogSize();
            player = startProgram(program, {}, e, program + ".log");
            if (waitUntilReady(player, [&] {
                    const std::vector<std::string> now = streams();
                    return readFile(program + ".log").find("playing\n") != std::string::npos &&
                           now.size() == before + 1 && onASink(now.back());
                }))
                return true;
            stopServer(player);
            if (start == 3 || !linkingFailed(readFile(program + ".log"), from))
                return false;
        }
    }

    // `name` playing, as play() starts it, beside those that play until
    // stopAll(); its stream's index, or empty where it does not play.
    std::string playAlongside(const std::string &name, const std::string &level = "2")
    {
        const bool plays = play(name, level);
        playing.push_back(player);
        player = -1;
        return plays ? streams().back().substr(0, streams().back().find(' ')) : "";
    }

    void stopAll()
    {
        for (pid_t &each : playing)
            stopServer(each);
        playing.clear();
    }

    void TearDown() override
    {
        stopAll();
        Machine::TearDown();
    }

    // A stream as the server has it: the sink's name, and its mute and
    // volume (the first channel's, in percent).
    struct StreamState {
        std::string sink;
        bool muted = false;
        std::string volume;
    };

    StreamState stateOf(const std::string &index) const
    {
        StreamState state;
        for (const std::string &stream : streams())
            if (stream.starts_with(index + " "))
                state.sink = stream.substr(index.size() + 1);
        std::istringstream lines(ctl({"list", "sink-inputs"}).out);
        bool here = false;
        for (std::string line; std::getline(lines, line);) {
            std::smatch percent;
            if (line.starts_with("Sink Input #"))
                here = line == "Sink Input #" + index;
            else if (here && line == "\tMute: yes")
                state.muted = true;
            else if (here && line.starts_with("\tVolume: ") &&
                     std::regex_search(line, percent, std::regex("([0-9]+)%")))
                state.volume = percent[1].str();
        }
        return state;
    }

    std::vector<pid_t> playing;

    // Each row of `table` on a sink of its own, made the default with the
    // module arguments that `sinkArguments` makes of the row's first cell,
    // and the row's setting: what `got` finds in the library's log is what
    // the release's cell says for this server.
    void expectPostResetRows(const std::string &table,
                             const std::function<std::vector<std::string>(const std::string &)> &sinkArguments,
                             const std::function<std::string(const std::string &)> &got)
    {
        const auto rows = guideTable(table);
        ASSERT_GT(rows.size(), 2U) << "no table " << table;
        const std::size_t column = releaseColumn(rows[0], release());
        if (column == 0)
            GTEST_SKIP() << "the table has no column for this release";
        for (std::size_t r = 1; r < rows.size(); ++r) {
            SCOPED_TRACE(rows[r][0] + ", " + rows[r][1]);
            const std::string sink = "sink" + std::to_string(r);
            addSink({sink, "Sink " + std::to_string(r)}, sinkArguments(rows[r][0]));
            setDefault("sink", sink);
            writeFile(root + "/alsoft.conf", configurationFrom({rows[r][1]}));
            const RunResult run = this->run("3");
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(got(run.err), forServer(rows[r].at(column), GetParam().name)) << run.err;
        }
    }
};

// The channels the device got, by the sink's channel map and a setting.
TEST_P(DesktopChecks, ChannelsAreWhatTheTableSays)
{
    expectPostResetRows(
        "channels",
        [](const std::string &cell) {
            const std::string map = quoted(cell).at(0);
            return std::vector<std::string>{"channels=" + std::to_string(std::count(map.begin(), map.end(), ',') + 1),
                                            "channel_map=" + map};
        },
        channelsGot);
}

// The rate the device got, by the sink's rate and a setting.
TEST_P(DesktopChecks, RateIsWhatTheTableSays)
{
    expectPostResetRows(
        "rate", [](const std::string &cell) { return std::vector<std::string>{"rate=" + cell}; }, rateGot);
}

// The loudest sample of one channel of a recording of 16-bit stereo.
int peakOf(const std::string &samples, std::size_t channel)
{
    int peak = 0;
    for (std::size_t at = channel * 2; at + 1 < samples.size(); at += 4) {
        const auto low = static_cast<unsigned char>(samples[at]);
        const auto high = static_cast<unsigned char>(samples[at + 1]);
        const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

// A 5.1 stream with a tone on its front-left, centre and rear channels,
// played on a stereo sink and recorded from the sink's monitor: once the
// front-left one is heard on the left, the right is what the centre and
// the right rear gave it, heard or not as the row for this server says.
// A row's setting is of the server's own configuration file, which it
// reads as it starts.
TEST_P(DesktopChecks, ChannelsASinkLacksAreWhatTheTableSays)
{
    const auto rows = guideTable("channels a sink lacks");
    ASSERT_GT(rows.size(), 2U) << "no table of what a server does with the channels a sink lacks";
    const std::string pacat = need("pacat", "pulseaudio-utils"), parec = need("parec", "pulseaudio-utils");
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string rate = "48000";
    std::string tone;
    for (int frame = 0; frame < 4800; ++frame) {
        const auto level = static_cast<std::int16_t>(12000 * std::sin(frame * 2 * 3.14159265 * 440 / 48000));
        const std::int16_t channels[] = {level, 0, level, 0, level, level}; // FL FR FC LFE RL RR
        tone.append(reinterpret_cast<const char *>(channels), sizeof channels);
    }
    writeFile(root + "/tone.raw", tone);
    int tried = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        if (!row[0].starts_with(GetParam().name))
            continue;
        ++tried;
        SCOPED_TRACE(row[0]);
        const std::vector<std::string> settings = quoted(row[0]);
        if (!settings.empty()) {
            ASSERT_TRUE(settings.at(1).starts_with("~/")) << "a setting without its file";
            const std::filesystem::path file = home + settings[1].substr(1);
            std::filesystem::create_directories(file.parent_path());
            writeFile(file.string(), settings[0] + "\n");
            restartServer();
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::string sink = "stereo" + std::to_string(r), recording = root + "/" + sink + ".raw";
        addSink({sink, "Stereo"}, {"channels=2"});
        pid_t recorder = startProgram(parec,
                                      // A short latency, or PulseAudio's null sink hands the recording
                                      // over in blocks of seconds.
                                      {"--latency-msec=20", "-d", sink + ".monitor", "--format=s16le", "--rate=" + rate,
                                       "--channels=2", "--raw", recording},
                                      env(), recording + ".log");
        RunResult played;
        const bool heard = waitUntilReady(recorder, [&] {
            played = runProgram(pacat,
                                {"-d", sink, "--format=s16le", "--rate=" + rate, "--channels=6",
                                 "--channel-map=front-left,front-right,front-center,lfe,rear-left,rear-right", "--raw",
                                 root + "/tone.raw"},
                                env(), {.timeoutSeconds = 30});
            return played.status == 0 && peakOf(readFile(recording), 0) > 0;
        });
        stopServer(recorder);
        ASSERT_TRUE(heard) << "the front-left tone was not heard: " << played.err << readFile(recording + ".log");
        const int right = peakOf(readFile(recording), 1);
        if (row[1] == "dropped") {
            EXPECT_EQ(right, 0) << "the centre and rear were heard";
        } else {
            ASSERT_EQ(row[1], "mixed into the front ones");
            EXPECT_GT(right, 0) << "the centre and rear were not heard";
        }
    }
    EXPECT_GT(tried, 0) << "no row for " << GetParam().name;
}

// What becomes of a playing program's stream when its sink goes, or its
// server restarts, as each row for this server says: the line of its log
// and where its stream then is.
TEST_P(DesktopChecks, AStreamGoesAsTheTableSays)
{
    const auto rows = guideTable("stream gone");
    ASSERT_GT(rows.size(), 3U) << "no table of what becomes of a stream";
    const std::size_t column = releaseColumn(rows[0], release());
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this release";
    int tried = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        if (!row[0].ends_with(" on " + GetParam().name))
            continue;
        ++tried;
        SCOPED_TRACE(row[0] + ", " + row[1]);
        addSink({"speakers", "Speakers"});
        addSink({"hdmi", "HDMI"});
        setDefault("sink", "speakers");
        writeFile(root + "/alsoft.conf", configurationFrom({row[1]}));
        const std::string &becomes = row.at(column);
        const std::string name = "player" + std::to_string(r);
        if (becomes == "no such output") {
            EXPECT_FALSE(play(name)) << "the program played";
            stopServer(player);
            continue;
        }
        ASSERT_TRUE(play(name)) << readFile(root + "/" + name + ".log");
        if (row[0].starts_with("its sink removed"))
            removeSink("speakers");
        else
            restartServer();
        ASSERT_FALSE(HasFatalFailure());
        const std::string log = root + "/" + name + ".log";
        const std::vector<std::string> lines = quoted(becomes);
        if (becomes.find("moves to the default") != std::string::npos) {
            EXPECT_TRUE(waitUntilReady(
                pulse, [&] { return streams().size() == 1 && streams()[0].ends_with(" " + defaultOf("sink")); }))
                << "the stream did not move: " << ::testing::PrintToString(streams());
        } else if (becomes.find("on no sink") != std::string::npos) {
            EXPECT_TRUE(waitUntilReady(pulse, [&] {
                return streams().size() == 1 && streams()[0].ends_with(" 4294967295");
            })) << ::testing::PrintToString(streams());
        } else {
            ASSERT_NE(becomes.find("no stream"), std::string::npos) << becomes;
            EXPECT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }))
                << ::testing::PrintToString(streams());
        }
        for (const std::string &line : lines)
            EXPECT_TRUE(waitUntilReady(pulse, [&] { return readFile(log).find(line) != std::string::npos; }))
                << readFile(log);
        if (becomes.starts_with("no line")) {
            EXPECT_EQ(readFile(log).find("(EE)"), std::string::npos) << readFile(log);
        }
        stopServer(player);
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
        for (const char *sink : {"speakers", "hdmi"})
            if (modules.count(sink))
                removeSink(sink);
    }
    EXPECT_GT(tried, 0) << "no row on " << GetParam().name;
}

// What a server gave a program of what it remembers of `mygame`, as the
// table of what servers remember names it: "sink" where it plays on the
// sink mygame was moved to, "mute", "volume" where it has mygame's.
std::set<std::string> rememberedOf(const std::string &sink, bool muted, const std::string &volume)
{
    std::set<std::string> given;
    if (sink == "hdmi")
        given.insert("sink");
    if (muted)
        given.insert("mute");
    if (volume == "50")
        given.insert("volume");
    return given;
}

// What a cell of that table says each program gets: "nothing", or groups
// "`mygame`, `othergame`: mute, volume, sink in some runs" and "stays",
// apart by "; ". A thing "in some runs" is given or not; one "in most
// runs" is given, but where the start's log names the default in its
// `Created device` line it may not be, and then a later start gets it.
std::map<std::string, std::set<std::string>> rememberedIn(const std::string &cell, bool &stays)
{
    std::map<std::string, std::set<std::string>> given;
    stays = false;
    std::istringstream groups(cell);
    for (std::string group; std::getline(groups, group, ';');) {
        group = group.substr(group.find_first_not_of(' '));
        const std::size_t colon = group.find(':');
        if (group == "stays") {
            stays = true;
        } else if (colon != std::string::npos) {
            std::istringstream things(group.substr(colon + 1));
            for (std::string thing; std::getline(things, thing, ',');)
                for (const std::string &program : quoted(group.substr(0, colon)))
                    given[program].insert(thing.substr(thing.find_first_not_of(' ')));
        } else {
            EXPECT_EQ(group, "nothing") << cell;
        }
    }
    return given;
}

// `mygame` moved by hand to another sink, muted and set to 50%, stopped,
// started again (once moved back, unmuted and at 100%, or once the files
// the row names were removed, where it says so), and `othergame` after it:
// what each got of mygame's, and whether mygame could then be moved, as
// the row for this server and output says. PulseAudio's test server has
// the module that remembers streams loaded, as Debian's configuration does.
TEST_P(DesktopChecks, RememberedIsWhatTheTableSays)
{
    const auto rows = guideTable("remembered");
    ASSERT_GT(rows.size(), 2U) << "no table of what a server remembers";
    const std::size_t column = releaseColumn(rows[0], release());
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this release";
    const bool pulseAudio = GetParam().server == PulseServer::PulseAudio;
    const auto desktop = [&] {
        if (pulseAudio) {
            ASSERT_EQ(ctl({"load-module", "module-stream-restore"}).status, 0);
        }
        addSink({"speakers", "Speakers"});
        addSink({"hdmi", "HDMI"});
        setDefault("sink", "speakers");
    };
    desktop();
    ASSERT_FALSE(HasFatalFailure());
    int tried = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        if (!row[0].starts_with(GetParam().name + ","))
            continue;
        ++tried;
        SCOPED_TRACE(row[0]);
        const std::vector<std::string> named = quoted(row[0]);
        const std::string drivers = "[general]\ndrivers = " + named.at(0) + "\n";
        const std::string moves = drivers + "[pulse]\nallow-moves = true\n";
        const std::string mygame = "mygame" + std::to_string(r), othergame = "othergame" + std::to_string(r);
        writeFile(root + "/alsoft.conf", moves);
        if (row.at(column) == "no such output") {
            EXPECT_EQ(playAlongside(mygame), "") << "the program played";
            stopAll();
            continue;
        }
        // The program set by hand as the row says, until the server has it so.
        const auto setTo = [&](const std::string &sink, bool muted, const std::string &volume) {
            const std::string stream = playAlongside(mygame);
            ASSERT_NE(stream, "");
            // A server remembers the moves it makes, and a move onto the sink
            // that a stream is on is none: one that started there (where it
            // was remembered, or on the default, where its library kept it) is
            // moved away first, as a user moves a program back from elsewhere.
            const std::string away = sink == "hdmi" ? "speakers" : "hdmi";
            ASSERT_TRUE(waitUntilReady(pulse, [&] {
                return stateOf(stream).sink != sink ||
                       (ctl({"move-sink-input", stream, away}).status == 0 && stateOf(stream).sink == away);
            })) << "the program could not be moved away";
            // The session manager may still be linking the new stream when
            // the move comes, and then undo it: a move that did not take is
            // made again, as a user would.
            ASSERT_TRUE(waitUntilReady(pulse, [&] {
                ctl({"move-sink-input", stream, sink});
                ctl({"set-sink-input-mute", stream, muted ? "1" : "0"});
                ctl({"set-sink-input-volume", stream, volume + "%"});
                const StreamState now = stateOf(stream);
                return now.sink == sink && now.muted == muted && now.volume == volume;
            })) << "the program was not set so";
            stopAll();
            ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
        };
        setTo("hdmi", true, "50");
        ASSERT_FALSE(HasFatalFailure());
        if (row[0].find("moved back") != std::string::npos) {
            setTo("speakers", false, "100");
            ASSERT_FALSE(HasFatalFailure());
        } else if (row[0].ends_with(" removed")) {
            // The server's own files, in the folder of its state: they hold
            // mygame's name, or, where Debian 12's library gives every
            // stream the same role, that role's mute.
            const std::string stateFolder = home + (pulseAudio ? "/pulse" : "/wireplumber");
            const auto files = [&] {
                std::vector<std::filesystem::path> found;
                for (const auto &entry : std::filesystem::directory_iterator(stateFolder))
                    for (std::size_t n = 1; n < named.size(); ++n) {
                        const std::string name = entry.path().filename().string();
                        if (name == named[n] || (named[n].starts_with("*") && name.ends_with(named[n].substr(1))))
                            found.push_back(entry.path());
                    }
                return found;
            };
            const auto holdsIt = [&](const std::filesystem::path &file) {
                const std::string held = readFile(file.string());
                return held.find(mygame) != std::string::npos || held.find("mute=true") != std::string::npos;
            };
            // PipeWire's session manager writes its file a moment after a
            // change; PulseAudio writes its own as it stops.
            if (!pulseAudio) {
                ASSERT_TRUE(waitUntilReady(pulse,
                                           [&] {
                                               const auto now = files();
                                               return std::any_of(now.begin(), now.end(), holdsIt);
                                           }))
                    << "no file in " << stateFolder << " holds what was set";
            }
            restartServer([&] {
                const auto now = files();
                EXPECT_TRUE(std::any_of(now.begin(), now.end(), holdsIt)) << "no file in " << stateFolder << " held it";
                for (const auto &file : now)
                    std::filesystem::remove(file);
            });
            ASSERT_FALSE(HasFatalFailure());
            desktop();
            ASSERT_FALSE(HasFatalFailure());
        }
        writeFile(root + "/alsoft.conf", row[0].find("`allow-moves` not set") == std::string::npos ? moves : drivers);
        bool stays = false;
        const auto expected = rememberedIn(row.at(column), stays);
        std::string mygameStream;
        for (const std::string &program : {mygame, othergame}) {
            SCOPED_TRACE(program);
            const std::string name = program.substr(0, program.size() - std::to_string(r).size());
            std::set<std::string> wanted, maybe, most;
            for (const std::string &thing : expected.count(name) ? expected.at(name) : std::set<std::string>{}) {
                const std::size_t some = thing.find(" in some runs"), mostly = thing.find(" in most runs");
                if (mostly != std::string::npos)
                    most.insert(thing.substr(0, mostly));
                (some == std::string::npos ? wanted : maybe).insert(thing.substr(0, std::min(some, mostly)));
            }
            // A start whose log names the default may lack what the row gives
            // "in most runs": the program is started again, and one of ten
            // starts must get it.
            for (int start = 1;; ++start) {
                SCOPED_TRACE("start " + std::to_string(start));
                const std::string stream = playAlongside(program, "3");
                ASSERT_NE(stream, "");
                if (program == mygame)
                    mygameStream = stream;
                // The session manager may set a new stream a moment after it
                // plays: once another started after it plays too, it has, but
                // for what it is still to set where the row says it does.
                ASSERT_NE(playAlongside(program + "later"), "");
                const bool onTheDefault = !most.empty() && deviceMadeOn(root + "/" + program + ".log") ==
                                                               described("sinks").at(defaultOf("sink"));
                std::set<std::string> wantedNow = wanted, unsure = maybe;
                if (onTheDefault)
                    for (const std::string &thing : most) {
                        wantedNow.erase(thing);
                        unsure.insert(thing);
                    }
                const auto given = [&](const std::set<std::string> &leftOut) {
                    const StreamState now = stateOf(stream);
                    std::set<std::string> got = rememberedOf(now.sink, now.muted, now.volume);
                    for (const std::string &thing : leftOut)
                        got.erase(thing);
                    return got;
                };
                waitUntilReady(pulse, [&] { return given(unsure) == wantedNow; });
                EXPECT_EQ(given(unsure), wantedNow) << "what " << name << " got of what was set";
                const std::set<std::string> got = given(maybe);
                stopServer(playing.back());
                playing.pop_back();
                if (!onTheDefault || std::includes(got.begin(), got.end(), most.begin(), most.end()))
                    break;
                ASSERT_LT(start, 10) << "in no start did " << name << " get " << ::testing::PrintToString(most);
                stopServer(playing.back());
                playing.pop_back();
                ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().size() == playing.size(); }));
            }
        }
        const std::string elsewhere = stateOf(mygameStream).sink == "hdmi" ? "speakers" : "hdmi";
        const RunResult moved = ctl({"move-sink-input", mygameStream, elsewhere});
        EXPECT_EQ(moved.status != 0, stays) << moved.err;
        stopAll();
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
    }
    EXPECT_GT(tried, 0) << "no row for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopChecks, ::testing::ValuesIn(pulseServers), rowName<PulseRow>);

// An output's own section, where that output is taken: ALSA, whose default
// device the test's own ALSA configuration makes one that plays into
// nothing.
TEST(OutputSettings, AlsaDeviceIsWhatTheTableSays)
{
    const auto rows = guideTable("alsa device");
    ASSERT_GT(rows.size(), 2U) << "no table of ALSA's device setting";
    const Situation situation;
    const std::vector<std::string> env = situation.env();
    writeFile(situation.folder.path + "/home/.asoundrc", "pcm.!default {\n    type null\n}\n");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string device = quoted(rows[r][0]).at(0);
        SCOPED_TRACE(device);
        writeFile(situation.folder.path + "/alsoft.conf",
                  "[general]\ndrivers = alsa\n[alsa]\ndevice = " + device + "\n");
        const RunResult run = runProgram(ALREPORT_BINARY, {}, env);
        if (rows[r][1] == "complete") {
            expectCompleteReport(run);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.ends_with("\n" + quoted(rows[r][1]).at(0) + "\n\n")) << run.out;
        }
    }
}

} // namespace
