// SPDX-License-Identifier: MIT
// What the guide says the library does, run on the library present: each
// of its tables (the settings, what a report shows with nothing
// configured, the codes a failed open logs, the buffer and HRTF a device
// gets, what a playing program does when the default changes, what a
// program gets when it asks, the extensions of each release) is read from
// the guide and each row run, and so are its statements on the library's
// log and configuration files, so that a statement true for one case and
// false for the next fails here, on whichever release the suite runs on.

#include "docs/situation.h"

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace {

// `env` with the system's data folders, where the library finds the HRTF
// data sets of libopenal-data, as on a user's machine.
std::vector<std::string> withSystemData(std::vector<std::string> env)
{
    std::erase_if(env, [](const std::string &change) { return change.starts_with("XDG_DATA_DIRS="); });
    env.emplace_back("XDG_DATA_DIRS");
    return env;
}

// The configuration of a run on `drivers` with `setting` under [general].
std::string configurationOf(const std::string &drivers, const std::pair<std::string, std::string> &setting)
{
    std::string conf = "[general]\ndrivers = " + drivers + "\n";
    if (!setting.first.empty())
        conf += setting.first + " = " + setting.second + "\n";
    return conf;
}

// The report of the null output, with `key = value` in the library's
// configuration (for drivers, in place of null), and, with `waveFile`, a
// file for the wave output, in the test's folder.
RunResult runWithSetting(const Situation &situation, const std::string &key, const std::string &value,
                         const std::vector<std::string> &env = {}, bool waveFile = false)
{
    std::string conf = key == "drivers" ? configurationOf(value, {}) : configurationOf("null", {key, value});
    if (waveFile)
        conf += "[wave]\nfile = " + situation.folder.path + "/out.wav\n";
    writeFile(situation.folder.path + "/alsoft.conf", conf);
    std::vector<std::string> changes = withSystemData(situation.env());
    changes.insert(changes.end(), env.begin(), env.end());
    // A folder without data sets: the library lists those of the folder a
    // program runs in.
    return runProgram(ALREPORT_BINARY, {}, changes, {.cwd = situation.folder.path + "/empty"});
}

RunResult nothingConfigured(const Situation &situation)
{
    return runWithSetting(situation, "drivers", "null");
}

// "`key = value`" of a table's first cell as the pair; "nothing set" (no
// text in backticks) as an empty key.
std::pair<std::string, std::string> settingOf(const std::string &cell)
{
    const std::vector<std::string> texts = quoted(cell);
    if (texts.empty())
        return {};
    const std::size_t equals = texts[0].find(" = ");
    return {texts[0].substr(0, equals), texts[0].substr(equals + 3)};
}

// The end of the library's line on what the device got, "Post-reset: ...".
std::string postReset(const std::string &log)
{
    std::smatch found;
    return std::regex_search(log, found, std::regex("Post-reset: ([^\n]*)")) ? found[1].str() : "";
}

// The buffer table's rows on `server` (empty: those of the null output),
// each run with its setting and output: the Post-reset line of alreport's
// own device ends as the release's cell says, or, where it says "no such
// output", the output gives no device.
void expectBufferRows(const std::string &server, const std::string &release,
                      const std::function<RunResult(const std::string &conf)> &run)
{
    const auto rows = guideTable("buffer");
    ASSERT_GT(rows.size(), 3U) << "no table of the buffer a device gets";
    const std::size_t column = releaseColumn(rows[0], release);
    if (column == 0)
        GTEST_SKIP() << "the table has no column for OpenAL Soft " << release;
    int tried = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        const std::string &output = row.at(1);
        const std::size_t on = output.find(" on ");
        if ((on == std::string::npos ? "" : output.substr(on + 4)) != server)
            continue;
        ++tried;
        SCOPED_TRACE(row[0] + ", " + output);
        const RunResult result = run(configurationOf(quoted(output).at(0), settingOf(row[0])));
        const std::string got = postReset(result.err);
        if (row.at(column) == "no such output") {
            EXPECT_EQ(got, "") << "the output gave a device";
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string expected = quoted(row.at(column)).at(0);
        EXPECT_TRUE(got.ends_with(expected)) << "Post-reset: " << got;
        // "…, N ms" after it: the buffer's samples over the line's rate.
        std::smatch delay, buffer;
        if (std::regex_search(row[column], delay, std::regex(", ([0-9]+) ms$"))) {
            ASSERT_TRUE(std::regex_search(
                got, buffer, std::regex("([0-9]+)hz, (?:([0-9]+) update size x([0-9]+)|[0-9]+ / ([0-9]+) buffer)")))
                << got;
            const long samples = buffer[4].matched ? std::stol(buffer[4]) : std::stol(buffer[2]) * std::stol(buffer[3]);
            EXPECT_EQ(std::lround(static_cast<double>(samples) * 1000 / std::stod(buffer[1])), std::stol(delay[1]))
                << samples << " samples at " << buffer[1] << " Hz";
        }
    }
    EXPECT_GT(tried, 0) << "no row " << (server.empty() ? "for the null output" : "on " + server);
}

// A table of the guide whose columns are releases, with the column of the
// library present (0 when the table has none for it).
struct ReleaseTable {
    std::vector<std::vector<std::string>> rows;
    std::size_t column = 0;
};

ReleaseTable releaseTable(const std::string &name, const Situation &situation)
{
    ReleaseTable table{guideTable(name)};
    if (!table.rows.empty())
        table.column = releaseColumn(table.rows[0], libraryRelease(nothingConfigured(situation).out));
    return table;
}

// The items under a heading line of the report ("Available HRTFs:"), as
// listed, without their indent and the default's mark kept.
std::vector<std::string> itemsUnder(const std::string &report, const std::string &heading)
{
    std::vector<std::string> items;
    const std::vector<std::string> lines = linesOf(report);
    auto line = std::find(lines.begin(), lines.end(), heading);
    if (line == lines.end())
        return items;
    for (++line; line != lines.end() && line->starts_with("    "); ++line)
        items.push_back(line->substr(4));
    return items;
}

bool hasLine(const std::string &report, const std::string &expected)
{
    for (const std::string &line : linesOf(report))
        if (line.substr(std::min(line.find_first_not_of(' '), line.size())) == expected)
            return true;
    return false;
}

// Each row of the settings table: its values, one by one, each alone in the
// configuration. A value with no arrow leaves the report as it is, byte for
// byte; "→ `LINE`" gives a report that holds that line (and status 1,
// where the line is a failure to open); "→ first" puts the HRTF of that
// name first in the list where the library has one of that name, and
// changes nothing where it has none. Each run starts in an empty folder,
// where the library finds no data set of its own.
TEST(SettingsTable, EachValueChangesTheReportAsItsRowSays)
{
    const auto rows = guideTable("settings");
    ASSERT_GT(rows.size(), 5U) << "no settings table in the guide";
    const Situation situation;
    const RunResult base = nothingConfigured(situation);
    ASSERT_EQ(base.status, 0) << base.err;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        ASSERT_GE(row.size(), 3U);
        const std::string key = quoted(row[0]).at(0);
        const bool unchanged = row[2].starts_with("unchanged");
        bool someChange = false;
        std::string values = row[1];
        for (std::size_t from = 0; from <= values.size();) {
            std::size_t end = values.find(';', from);
            if (end == std::string::npos)
                end = values.size();
            const std::string item = values.substr(from, end - from);
            from = end + 1;
            const std::vector<std::string> texts = quoted(item);
            if (texts.empty())
                continue;
            SCOPED_TRACE(key + " = " + texts[0]);
            // A value may name the wave output's file beside it; the line it
            // gives stands after the arrow.
            const RunResult run =
                runWithSetting(situation, key, texts[0], {}, item.find("under `[wave]`") != std::string::npos);
            const std::size_t arrow = item.find("→");
            const std::vector<std::string> gives =
                arrow == std::string::npos ? std::vector<std::string>{} : quoted(item.substr(arrow));
            const bool fails = !gives.empty() && gives[0].starts_with("!!! Failed to open");
            EXPECT_EQ(run.status, fails ? 1 : 0) << run.err;
            if (arrow == std::string::npos) {
                EXPECT_TRUE(run.out == base.out) << "the report changed:\n" << run.out;
            } else if (item.find("first", arrow) != std::string::npos && gives.empty()) {
                someChange = true;
                const auto before = itemsUnder(base.out, "Available HRTFs:");
                const auto after = itemsUnder(run.out, "Available HRTFs:");
                if (std::find(before.begin(), before.end(), texts[0]) == before.end()) {
                    EXPECT_TRUE(run.out == base.out) << "no HRTF of that name, and the report changed";
                } else {
                    ASSERT_FALSE(after.empty());
                    EXPECT_EQ(after[0], texts[0]);
                    EXPECT_TRUE(std::is_permutation(before.begin(), before.end(), after.begin(), after.end()));
                }
            } else {
                someChange = true;
                ASSERT_EQ(gives.size(), 1U) << "a value and the line it gives";
                EXPECT_TRUE(run.out != base.out) << "the report did not change";
                EXPECT_TRUE(hasLine(run.out, gives[0])) << "no line \"" << gives[0] << "\" in:\n" << run.out;
            }
        }
        EXPECT_EQ(unchanged, !someChange) << "the row of " << key << " says \"" << row[2] << "\"";
    }
}

// What a report of the null output shows with nothing configured, for the
// release present: a list's items in order, or the text after a heading.
TEST(DefaultsTable, IsWhatThisReleaseShows)
{
    const auto rows = guideTable("defaults");
    ASSERT_GT(rows.size(), 3U) << "no table of what a report shows when nothing is configured";
    const Situation situation;
    const RunResult base = nothingConfigured(situation);
    ASSERT_EQ(base.status, 0) << base.err;
    const std::size_t column = releaseColumn(rows[0], libraryRelease(base.out));
    if (column == 0)
        GTEST_SKIP() << "the table has no column for OpenAL Soft " << libraryRelease(base.out);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string heading = quoted(rows[r][0]).at(0);
        const std::vector<std::string> expected = quoted(rows[r].at(column));
        SCOPED_TRACE(heading);
        if (heading.ends_with(":") && hasLine(base.out, heading)) {
            EXPECT_EQ(itemsUnder(base.out, heading), expected);
        } else {
            // A cell without text in backticks stands for a blank value.
            EXPECT_TRUE(hasLine(base.out, heading + " " + (expected.empty() ? "" : expected[0])))
                << "no line \"" << heading << " " << (expected.empty() ? "" : expected[0]) << "\" in:\n"
                << base.out;
        }
    }
}

// The code the library logs when it cannot open the default device, for
// each output allowed alone, on a system without a sound card, /dev/dsp or
// a server of any kind (the run's own /dev is empty), and whether the
// output started, as the row says.
TEST(OpenFailureCodes, AreTheTablesForThisRelease)
{
    const Situation situation;
    const auto [rows, column] = releaseTable("open-failure codes", situation);
    ASSERT_GT(rows.size(), 3U) << "no table of the codes of a failed open";
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this library's release";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string drivers = quoted(rows[r][0]).at(0);
        const std::string code = quoted(rows[r].at(column)).at(0);
        SCOPED_TRACE(drivers);
        const RunResult run = situation.real(drivers, {}, {.env = {"ALSOFT_LOGLEVEL=3"}, .emptyDev = true});
        if (run.status == noNamespace)
            GTEST_SKIP() << "no system without a sound card here (a mount namespace with an empty /dev): " << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.ends_with("\n!!! Failed to open default device !!!\n\n")) << run.out;
        std::vector<std::string> codes;
        const std::regex logged("code (0x[0-9a-f]+)");
        for (std::sregex_iterator found(run.err.begin(), run.err.end(), logged), end; found != end; ++found)
            codes.push_back((*found)[1].str());
        EXPECT_EQ(codes, std::vector<std::string>{code}) << run.err;
        // What failed: the output itself, or, once it started, its device.
        const bool started = run.err.find("Added \"" + drivers + "\" for playback") != std::string::npos;
        EXPECT_EQ(started, rows[r][1].find("the output starts") != std::string::npos) << run.err;
    }
}

// At level 3 the library names every place it looks for a configuration
// file, whether a file is there or not; the settings it read are on lines
// of their own, whose words differ between releases (Debian 12's "found
// 'sends' = '1'", Debian 13's "Found option sends = \"1\"").
TEST(ConfigurationLog, NamesEveryPlaceLookedAndEachSettingFound)
{
    const Situation situation;
    const std::string conf = situation.folder.path + "/alsoft.conf";
    const RunResult set = runWithSetting(situation, "sends", "1", {"ALSOFT_LOGLEVEL=3"});
    EXPECT_NE(set.err.find("Loading config " + conf + "..."), std::string::npos) << set.err;
    EXPECT_TRUE(std::regex_search(set.err, std::regex("found 'sends' = '1'|Found option sends = \"1\""))) << set.err;
    ASSERT_EQ(std::remove(conf.c_str()), 0);
    const RunResult none =
        runProgram(ALREPORT_BINARY, {}, situation.env(), {.env = {"ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=3"}});
    EXPECT_NE(none.err.find("Loading config " + conf + "..."), std::string::npos) << "no line for a missing file";
}

// The items of the guide's list marked "<!-- list: NAME -->": each line
// "N. ..." starts one, and the indented lines after it go on with it.
std::vector<std::string> guideList(const std::string &name)
{
    const std::vector<std::string> lines = linesOf(readFile(GUIDE_PATH));
    std::vector<std::string> items;
    auto line = std::find(lines.begin(), lines.end(), "<!-- list: " + name + " -->");
    if (line == lines.end())
        return items;
    for (++line; line != lines.end() && !line->empty(); ++line) {
        if (std::regex_search(*line, std::regex("^[0-9]+\\. ")))
            items.push_back(line->substr(line->find(' ') + 1));
        else if (!items.empty())
            items.back() += " " + line->substr(line->find_first_not_of(' '));
    }
    return items;
}

// The places the library looks, in the order of the guide's list: each
// item names the place by the file or the variable it holds, as the run
// below lays them out (XDG_CONFIG_DIRS with two folders); with those
// variables unset, the places the list gives "by default". A later file's
// setting wins.
TEST(ConfigurationLog, LooksInTheGuidesOrderAndTheLastFileWins)
{
    const std::vector<std::string> items = guideList("configuration files");
    ASSERT_GE(items.size(), 5U) << "no list of the configuration files in the guide";
    const Situation situation;
    const std::string at = situation.folder.path;
    for (const char *folder : {"/first", "/second", "/home", "/config"})
        mkdir((at + folder).c_str(), 0755);
    const std::string binary = ALREPORT_BINARY;
    // The places of one item: by its default, where the variable it names
    // is unset.
    const auto placesOf = [&](const std::string &item, bool defaults) -> std::vector<std::string> {
        if (item.find("XDG_CONFIG_DIRS") != std::string::npos)
            return defaults ? quoted(item.substr(item.find("by default")))
                            : std::vector<std::string>{at + "/second/alsoft.conf", at + "/first/alsoft.conf"};
        if (item.find("XDG_CONFIG_HOME") != std::string::npos)
            return {defaults ? at + "/home" + quoted(item.substr(item.find("by default"))).at(0).substr(1)
                             : at + "/config/alsoft.conf"};
        if (item.find("~/.alsoftrc") != std::string::npos)
            return {at + "/home/.alsoftrc"};
        if (item.find("folder of the program") != std::string::npos)
            return {binary.substr(0, binary.rfind('/')) + "/alsoft.conf"};
        if (item.find("ALSOFT_CONF") != std::string::npos)
            return {at + "/named.conf"};
        return {quoted(item).at(0)};
    };
    for (const bool defaults : {false, true}) {
        SCOPED_TRACE(defaults ? "XDG_CONFIG_DIRS and XDG_CONFIG_HOME unset" : "each place set");
        std::vector<std::string> expected;
        for (const std::string &item : items) {
            const std::vector<std::string> places = placesOf(item, defaults);
            expected.insert(expected.end(), places.begin(), places.end());
        }
        // Applied after the isolated environment, whose places they replace.
        std::vector<std::string> places{"HOME=" + at + "/home", "ALSOFT_CONF=" + at + "/named.conf",
                                        "ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=3"};
        if (defaults)
            places.insert(places.end(), {"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME"});
        else
            places.insert(places.end(),
                          {"XDG_CONFIG_DIRS=" + at + "/first:" + at + "/second", "XDG_CONFIG_HOME=" + at + "/config"});
        const RunResult run = runProgram(ALREPORT_BINARY, {}, situation.env(), {.env = places});
        std::vector<std::string> looked;
        const std::regex loading("Loading config (.*)\\.\\.\\.");
        for (std::sregex_iterator found(run.err.begin(), run.err.end(), loading), end; found != end; ++found)
            looked.push_back((*found)[1].str());
        EXPECT_EQ(looked, expected) << run.err;
    }
    writeFile(at + "/home/.alsoftrc", "[general]\nsends = 0\n");
    writeFile(at + "/config/alsoft.conf", "[general]\nsends = 1\n");
    EXPECT_TRUE(hasLine(
        runProgram(ALREPORT_BINARY, {}, situation.env(),
                   {.env = {"HOME=" + at + "/home", "XDG_CONFIG_HOME=" + at + "/config", "ALSOFT_DRIVERS=null"}})
            .out,
        "Max auxiliary sends: 1"));
}

// ALSA's own lines are not the library's, and come whatever its level:
// with ALSA failing to find a card, at level 0, where the library writes
// none of its own, and at 2.
TEST(LibraryLines, AlsasComeAtEveryLevel)
{
    const Situation situation;
    for (const char *level : {"0", "2"}) {
        SCOPED_TRACE(std::string("ALSOFT_LOGLEVEL=") + level);
        const RunResult run =
            situation.real("alsa", {}, {.env = {std::string("ALSOFT_LOGLEVEL=") + level}, .emptyDev = true});
        if (run.status == noNamespace)
            GTEST_SKIP() << "no system without a sound card here (a mount namespace with an empty /dev): " << run.err;
        EXPECT_NE(run.err.find("ALSA lib "), std::string::npos) << run.err;
        const bool own = std::regex_search(run.err, std::regex("\\((WW|EE|II)\\)"));
        EXPECT_EQ(own, std::string(level) != "0") << run.err;
    }
}

// The OSS output, tried on a system without /dev/dsp, says so: Debian 12's
// library at the default level (as an error), Debian 13's from level 2 on.
TEST(LibraryLines, OssSaysWhenThereIsNoDevice)
{
    const Situation situation;
    const std::string release = libraryRelease(nothingConfigured(situation).out);
    if (!pagesSpeakOf(release))
        GTEST_SKIP() << notSpokenOf(release);
    for (const char *level : {"", "2"}) {
        SCOPED_TRACE(*level ? "ALSOFT_LOGLEVEL=2" : "the default level");
        const RunResult run =
            situation.real("oss", {}, {.env = {*level ? "ALSOFT_LOGLEVEL=2" : "ALSOFT_LOGLEVEL"}, .emptyDev = true});
        if (run.status == noNamespace)
            GTEST_SKIP() << "no system without a sound card here (a mount namespace with an empty /dev): " << run.err;
        EXPECT_EQ(run.status, 1);
        const bool said = run.err.find("Could not open /dev/dsp") != std::string::npos;
        EXPECT_EQ(said, *level != '\0' || release.starts_with("1.19.")) << run.err;
    }
}

// alreport is a 64-bit program: a 32-bit copy of the library in the folder
// that LD_LIBRARY_PATH names is passed over by the loader without a word,
// and the report is the system library's, with status 0. The copy here is
// the start of a 32-bit x86 shared object, which is all the loader reads of
// a library it then passes over.
TEST(LibraryCopy, ThatIs32BitIsPassedOverWithoutAWord)
{
    const Situation situation;
    const RunResult base = nothingConfigured(situation);
    const std::string folder = situation.folder.path + "/lib32";
    mkdir(folder.c_str(), 0755);
    writeFile(folder + "/libopenal.so.1", elf32Library());
    const RunResult run = runWithSetting(situation, "drivers", "null", {"LD_LIBRARY_PATH=" + folder});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == base.out) << run.out;
}

// The buffer of alreport's own device on the null output, for each setting
// of the table's rows for it.
TEST(BufferTable, IsWhatTheNullOutputGets)
{
    const Situation situation;
    const std::string release = libraryRelease(nothingConfigured(situation).out);
    expectBufferRows("", release, [&](const std::string &conf) {
        writeFile(situation.folder.path + "/alsoft.conf", conf);
        return runProgram(ALREPORT_BINARY, {}, situation.env(), {.env = {"ALSOFT_LOGLEVEL=3"}});
    });
}

// Whether the device renders with HRTF, for each setting of the table, as
// the library logs it, with the lines the cell names besides.
TEST(HrtfTable, IsWhatTheDeviceGets)
{
    const Situation situation;
    const auto [rows, column] = releaseTable("hrtf", situation);
    ASSERT_GT(rows.size(), 3U) << "no table of the settings that give HRTF";
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this library's release";
    // The lines that any row names: each is in the log of the rows that
    // name it, and of no other.
    std::set<std::string> named;
    for (std::size_t r = 1; r < rows.size(); ++r)
        for (const std::string &line : quoted(rows[r].at(column)))
            named.insert(line);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][0]);
        writeFile(situation.folder.path + "/alsoft.conf", configurationOf("null", settingOf(rows[r][0])));
        const RunResult run =
            runProgram(ALREPORT_BINARY, {}, withSystemData(situation.env()), {.env = {"ALSOFT_LOGLEVEL=3"}});
        EXPECT_EQ(run.status, 0) << run.err;
        const bool on = run.err.find("HRTF rendering enabled, using") != std::string::npos;
        const std::string &cell = rows[r].at(column);
        EXPECT_EQ(on ? "on" : "off", cell.substr(0, cell.find(':'))) << run.err;
        const std::vector<std::string> lines = quoted(cell);
        for (const std::string &line : named) {
            const bool here = std::find(lines.begin(), lines.end(), line) != lines.end();
            EXPECT_EQ(run.err.find(line) != std::string::npos, here)
                << (here ? "no line \"" : "a line the row does not name, \"") << line << "\", in:\n"
                << run.err;
        }
    }
}

// What a program gets when it asks for HRTF or for sends as it makes its
// context, with the row's setting or none: each row of the table run with
// the small program that asks, its answer as the release's cell says.
void expectAskedRows(const std::string &table, const std::string &what)
{
    const Situation situation;
    const auto [rows, column] = releaseTable(table, situation);
    ASSERT_GT(rows.size(), 3U) << "no table " << table;
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this library's release";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][0] + ", " + rows[r][1]);
        std::vector<std::string> args{what};
        const std::vector<std::string> asked = quoted(rows[r][0]);
        if (!asked.empty())
            args.push_back(asked[0] == "ALC_TRUE" ? "true" : asked[0] == "ALC_FALSE" ? "false" : asked[0]);
        writeFile(situation.folder.path + "/alsoft.conf", configurationOf("null", settingOf(rows[r][1])));
        const RunResult run = runProgram(ASKS, args, withSystemData(situation.env()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, quoted(rows[r].at(column)).at(0) + "\n");
    }
}

TEST(ProgramsTable, HrtfStatusIsWhatAProgramGets)
{
    expectAskedRows("hrtf status", "hrtf");
}

TEST(ProgramsTable, SendsAreWhatAProgramGets)
{
    expectAskedRows("sends asked", "sends");
}

// The extensions of the null output's report: every name of its lists.
std::set<std::string> extensionsOf(const std::string &report)
{
    std::set<std::string> names;
    std::istringstream lists(std::regex_replace(report, std::regex("[,\n ]+"), " "));
    for (std::string name; lists >> name;)
        if (std::regex_match(name, std::regex("ALC?_[A-Z]+_.*")))
            names.insert(name);
    return names;
}

// What each release's null output lists, as the run of the test below on
// that release keeps it, so that the run on either release knows both.
std::set<std::string> recordedExtensions(const std::string &release)
{
    std::set<std::string> names;
    std::istringstream lines(readFile(PROJECT_SOURCE_DIR "/tests/docs/extensions/" + release + ".txt"));
    for (std::string name; lines >> name;)
        names.insert(name);
    return names;
}

// The releases a table's columns are for, in order.
std::vector<std::string> releasesOf(const std::vector<std::string> &heading)
{
    std::vector<std::string> releases;
    const std::regex release("OpenAL Soft ([0-9.]+)\\)");
    for (const std::string &cell : heading) {
        std::smatch found;
        if (std::regex_search(cell, found, release))
            releases.push_back(found[1].str());
    }
    return releases;
}

// The table of extensions by release lists each extension that one
// release's null output lists and the other's not, and no other, with
// each release's cell as its list has it: this release's from its report,
// the other's from its record, which that release's run keeps true.
TEST(ProgramsTable, ExtensionsAreListedByTheReleaseTheTableSays)
{
    const Situation situation;
    const auto [rows, column] = releaseTable("extensions by release", situation);
    ASSERT_GT(rows.size(), 3U) << "no table of the extensions that differ between releases";
    if (column == 0)
        GTEST_SKIP() << "the table has no column for this library's release";
    const RunResult report = nothingConfigured(situation);
    ASSERT_EQ(report.status, 0) << report.err;
    const std::vector<std::string> releases = releasesOf(rows[0]);
    ASSERT_EQ(releases.size(), 2U);
    const std::string present = libraryRelease(report.out);
    EXPECT_EQ(recordedExtensions(present), extensionsOf(report.out))
        << "tests/docs/extensions/" << present << ".txt is not what this release lists";
    const std::set<std::string> first = recordedExtensions(releases[0]);
    const std::set<std::string> second = recordedExtensions(releases[1]);
    ASSERT_FALSE(first.empty() || second.empty()) << "no record of a release's extensions";
    std::set<std::string> differ;
    std::set_symmetric_difference(first.begin(), first.end(), second.begin(), second.end(),
                                  std::inserter(differ, differ.begin()));
    std::set<std::string> tabled;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string extension = quoted(rows[r][0]).at(0);
        tabled.insert(extension);
        for (std::size_t c = 0; c < releases.size(); ++c) {
            const std::string &listed = rows[r].at(c + 1);
            ASSERT_TRUE(listed == "listed" || listed == "not listed") << listed;
            EXPECT_EQ((c == 0 ? first : second).count(extension) == 1, listed == "listed")
                << extension << " on " << releases[c];
        }
    }
    EXPECT_EQ(tabled, differ) << "the table does not list exactly the extensions that differ";
}

// The names that the tables for programs give (in backticks, of the AL
// and ALC interfaces), each defined in the library's installed headers,
// where this release lists the extension of the row; a row of an
// extension this release does not list is the other release's. An
// unfinished extension (SOFTX) is named in no header.
TEST(ProgramsTable, NamesAreTheHeaders)
{
    std::string headers;
    std::istringstream dirs(OPENAL_INCLUDE_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char *header : {"al.h", "alc.h", "alext.h", "efx.h"})
            for (const std::string &at : {dir + "/" + header, dir + "/AL/" + header})
                headers += readFile(at);
    ASSERT_NE(headers.find("alcOpenDevice"), std::string::npos) << "no OpenAL headers in " << OPENAL_INCLUDE_DIRS;
    const Situation situation;
    const std::set<std::string> listed = extensionsOf(nothingConfigured(situation).out);
    const std::regex identifier("(alc?[A-Z][A-Za-z0-9]*|ALC?_[A-Z0-9_]+)");
    int checked = 0;
    for (const char *table : {"what a program can do", "extensions by release"}) {
        const auto rows = guideTable(table);
        ASSERT_GT(rows.size(), 3U) << "no table " << table;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const std::string extension = quoted(rows[r][0]).at(0);
            if (extension.find("SOFTX") != std::string::npos) {
                EXPECT_EQ(headers.find(extension), std::string::npos) << extension << " is in a header";
                continue;
            }
            if (listed.count(extension) == 0)
                continue;
            for (const std::string &name : quoted(rows[r].back())) {
                if (!std::regex_match(name, identifier))
                    continue;
                ++checked;
                EXPECT_TRUE(std::regex_search(headers, std::regex("\\b" + name + "\\b")))
                    << name << ", of " << extension << ", is in no installed header";
            }
        }
    }
    EXPECT_GT(checked, 0) << "no name checked";
}

// A desktop's sound server of the test's own, with two sinks; the library
// there plays through its sound-server output.
class DesktopServer : public PulseProtocol, public ::testing::WithParamInterface<PulseRow> {
  protected:
    void SetUp() override
    {
        PulseProtocol::SetUp();
        startServer(GetParam().server);
        if (IsSkipped() || HasFatalFailure())
            return;
        addSink({"speakers", "Speakers"});
        addSink({"hdmi", "HDMI"});
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return described("sinks").size() == 2; }))
            << "the sinks did not appear" << logs();
        setDefault("sink", "speakers");
        // The library's release, from its null output: a report through the
        // server, which a loaded server may fail, would leave it unknown, and
        // the tests would then expect another release's output.
        release = releasePresent(env());
        ASSERT_FALSE(release.empty()) << "no release from the library's null output";
    }

    void TearDown() override
    {
        stopServer(player);
        PulseProtocol::TearDown();
    }

    // Starts the playing program under the name `name` and returns its
    // stream's index, once it plays on a sink (PipeWire's session manager
    // links a new stream a moment after it appears); empty when it does
    // not. Callers give another name each time where they must: the
    // session manager remembers where a program of that name was moved by
    // hand, and would start the next one there. With `libraryLog`, the
    // library's own lines, at level 3, go to a log of their own,
    // NAME.library.log.
    std::string play(const std::string &name, bool libraryLog = false)
    {
        const std::string program = root + "/" + name;
        std::filesystem::copy_file(PLAYER, program);
        const std::vector<std::string> before = streams();
        std::vector<std::string> e = env();
        if (libraryLog)
            e.insert(e.end(), {"ALSOFT_LOGLEVEL=3", "ALSOFT_LOGFILE=" + program + ".library.log"});
        std::vector<std::string> now;
        for (int start = 1;; ++start) {
            const std::size_t from = sessionLogSize();
            player = startProgram(program, {}, e, program + ".log");
            if (waitUntilReady(player, [&] {
                    return readFile(program + ".log") == "playing\n" && (now = streams()).size() == before.size() + 1 &&
                           onASink(now.back());
                }))
                return now.back().substr(0, now.back().find(' '));
            stopServer(player);
            if (start == 3 || !linkingFailed(readFile(program + ".log") + readFile(program + ".library.log"), from))
                return "";
        }
    }

    // PipeWire's release, as its PulseAudio service names it ("PulseAudio
    // (on PipeWire 1.4.2)").
    std::string pipeWireRelease() const
    {
        const std::string name = lineAfter(ctl({"info"}).out, "Server Name: ");
        const std::size_t at = name.find("on PipeWire ");
        return at == std::string::npos ? "" : name.substr(at + 12, name.find(')', at) - at - 12);
    }

    std::string release;
    pid_t player = -1;
};

TEST_P(DesktopServer, BufferIsWhatTheTableSays)
{
    // The output is the configuration's, as ALSOFT_DRIVERS is not set.
    expectBufferRows(GetParam().name, release, [&](const std::string &conf) {
        writeFile(root + "/alsoft.conf", conf);
        for (int start = 1;; ++start) {
            const std::size_t from = sessionLogSize();
            RunResult run =
                runProgram(ALREPORT_BINARY, {}, env(), {.env = {"ALSOFT_LOGLEVEL=3"}, .timeoutSeconds = 60});
            if (run.status == 0 || start == 3 || !linkingFailed(run.err, from))
                return run;
        }
    });
}

// A program that plays on the default sink, then the default changes: the
// program moves to it, stays where it is and cannot be moved, or stays and
// can be moved, as the table's row for the library's output and setting
// says.
TEST_P(DesktopServer, APlayingProgramFollowsTheDefaultAsTheTableSays)
{
    const auto rows = guideTable("following the default");
    ASSERT_GT(rows.size(), 2U) << "no table of what a playing program does when the default changes";
    const std::size_t column = releaseColumn(rows[0], release);
    if (column == 0)
        GTEST_SKIP() << "the table has no column for OpenAL Soft " << release;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][0]);
        // The row's settings: the output (`drivers = ...`) and, for the
        // sound server's, `allow-moves = ...` or `allow-moves` not set.
        std::string drivers, moves;
        for (const std::string &setting : quoted(rows[r][0])) {
            if (setting.starts_with("drivers = "))
                drivers = setting;
            else if (setting.starts_with("allow-moves = "))
                moves = setting;
        }
        ASSERT_NE(drivers, "") << "a row without its output";
        // PipeWire's own output plays on PipeWire alone.
        if (drivers == "drivers = pipewire" && GetParam().server != PulseServer::PipeWire)
            continue;
        writeFile(root + "/alsoft.conf",
                  "[general]\n" + drivers + "\n" + (moves.empty() ? "" : "[pulse]\n" + moves + "\n"));
        setDefault("sink", "speakers");
        const std::string &does = rows[r].at(column);
        const std::string program = "player" + std::to_string(r);
        if (does == "no such output") {
            EXPECT_EQ(play(program), "") << "the program played";
            continue;
        }
        const std::string stream = play(program);
        ASSERT_NE(stream, "");
        EXPECT_EQ(streams(), std::vector{stream + " speakers"});
        setDefault("sink", "hdmi");
        if (does == "follows") {
            EXPECT_TRUE(waitUntilReady(pulse, [&] { return streams() == std::vector{stream + " hdmi"}; }))
                << "the program stayed";
            const RunResult moved = ctl({"move-sink-input", stream, "speakers"});
            EXPECT_EQ(moved.status, 0) << moved.err;
        } else if (does == "stays") {
            const RunResult moved = ctl({"move-sink-input", stream, "hdmi"});
            EXPECT_NE(moved.status, 0);
            EXPECT_EQ(moved.err, "Failure: Invalid argument\n");
            EXPECT_EQ(streams(), std::vector{stream + " speakers"}) << "the program followed";
        } else {
            ASSERT_EQ(does, "stays, and can be moved by hand");
            // A program started now plays on the new default: once it does,
            // the session manager has acted on the change.
            const pid_t first = player;
            const std::string later = play(program + "later");
            EXPECT_EQ(streams(), (std::vector{stream + " speakers", later + " hdmi"})) << "the program followed";
            stopServer(player);
            player = first;
            // The session manager may still be acting on the new default
            // when the move comes, and undo it: a move that did not take is
            // made again, as a user would.
            EXPECT_TRUE(waitUntilReady(pulse,
                                       [&] {
                                           return ctl({"move-sink-input", stream, "hdmi"}).status == 0 &&
                                                  streams() == std::vector{stream + " hdmi"};
                                       }))
                << "the program could not be moved: " << ::testing::PrintToString(streams());
        }
        stopServer(player);
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
    }
}

// With no source but the sinks' monitors, a new default sink moves the
// capture default to its monitor on PulseAudio, and leaves it on PipeWire;
// it never makes another source the default.
TEST_P(DesktopServer, ANewDefaultSinkMovesTheCaptureDefaultOnPulseAudioAlone)
{
    ASSERT_TRUE(waitUntilReady(pulse, [&] { return defaultOf("source") == "speakers.monitor"; }))
        << "the capture default is " << defaultOf("source");
    setDefault("sink", "hdmi");
    const std::string expected = GetParam().server == PulseServer::PulseAudio ? "hdmi.monitor" : "speakers.monitor";
    EXPECT_TRUE(waitUntilReady(pulse, [&] { return defaultOf("source") == expected; }))
        << "the capture default is " << defaultOf("source");
    EXPECT_EQ(lineAfter(report().out, "Default capture device: "), described("sources").at(expected));
}

// PipeWire's session manager remembers where a program of that name was
// moved by hand, and starts it there again, whatever the default; with
// Debian 13's PipeWire it then stays there when the default changes, with
// Debian 12's it follows the next change. The library plays through the
// sound server's output, and lets programs be moved. PulseAudio's test
// server runs without the modules that remember streams.
class PipeWireDesktop : public DesktopServer {};

TEST_P(PipeWireDesktop, RemembersWhereAProgramWasMovedByHand)
{
    writeFile(root + "/alsoft.conf", "[general]\ndrivers = pulse\n[pulse]\nallow-moves = true\n");
    std::string again;
    // The library makes its device on the sink that its first stream is
    // on when it asks, and keeps its next stream there; the session manager
    // may link a remembered stream to the default first and move it a
    // moment later. On a busy machine the library can ask in between (its
    // log's `Created device` line then names the default), and the server
    // then forgets the move: the start that lost that race is made again,
    // from the move.
    for (int attempt = 0; attempt < 3 && again.empty(); ++attempt) {
        const std::string moved = play("moved");
        ASSERT_NE(moved, "");
        // The session manager may still be linking the new stream to the
        // default when the move comes, and then undo it: a move that did
        // not take is made again, as a user would.
        ASSERT_TRUE(waitUntilReady(pulse, [&] {
            return ctl({"move-sink-input", moved, "hdmi"}).status == 0 && streams() == std::vector{moved + " hdmi"};
        }));
        stopServer(player);
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
        // The same program again, from a copy of the same name.
        std::filesystem::remove(root + "/moved");
        const std::string started = play("moved", true);
        ASSERT_NE(started, "");
        // The session manager moves it there once it has started.
        if (waitUntilReady(pulse, [&] { return streams() == std::vector{started + " hdmi"}; })) {
            again = started;
            break;
        }
        ASSERT_EQ(deviceMadeOn(root + "/moved.library.log"), "Speakers")
            << "it stayed on the default, not where it was moved";
        stopServer(player);
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return streams().empty(); }));
        std::filesystem::remove(root + "/moved");
    }
    ASSERT_NE(again, "") << "it stayed on the default, not where it was moved, in every try";
    setDefault("sink", "hdmi");
    setDefault("sink", "speakers");
    const pid_t first = player;
    const std::string later = play("later");
    ASSERT_NE(later, "");
    // Once a program started now plays on the default, the session manager
    // has acted on the change.
    const std::string where = pipeWireRelease().starts_with("0.3.") ? " speakers" : " hdmi";
    // Where the later one plays is no matter: Debian 12's library's
    // streams all carry one role, which the session manager may restore
    // for it too.
    EXPECT_TRUE(waitUntilReady(pulse,
                               [&] {
                                   const std::vector<std::string> now = streams();
                                   return std::find(now.begin(), now.end(), again + where) != now.end();
                               }))
        << "expected on" << where << ": " << ::testing::PrintToString(streams());
    stopServer(player);
    player = first;
}

// With nothing set, the library takes the first output that starts:
// Debian 13's its own PipeWire output on PipeWire, the sound server's
// output everywhere else.
TEST_P(DesktopServer, WithNothingSetTheOutputIsTheFirstThatStarts)
{
    if (!pagesSpeakOf(release))
        GTEST_SKIP() << notSpokenOf(release);
    writeFile(root + "/alsoft.conf", "");
    const RunResult run = runProgram(ALREPORT_BINARY, {}, env(), {.env = {"ALSOFT_LOGLEVEL=3"}});
    // What the servers said, where the run took another output.
    SCOPED_TRACE(logs());
    expectCompleteReport(run);
    const bool own = GetParam().server == PulseServer::PipeWire && !release.starts_with("1.19.");
    EXPECT_NE(run.err.find(own ? "Added \"pipewire\" for playback" : "Added \"pulse\" for playback"), std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopServer, ::testing::ValuesIn(pulseServers), rowName<PulseRow>);
INSTANTIATE_TEST_SUITE_P(Servers, PipeWireDesktop, ::testing::Values(PulseRow{"PipeWire", PulseServer::PipeWire}),
                         rowName<PulseRow>);

} // namespace
