// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the guide share: a library that reads nothing of the
// machine's or the user's, and the guide's text, read as a user reads it.

#include "support/runner.h"

#include <algorithm>
#include <cstddef>
#include <dlfcn.h>
#include <iterator>
#include <link.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

// `text` cut at its newlines; a last line without one is kept.
inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Whether `line` of the guide stands for `actual`: the same bytes, where
// each "…" may stand for any text.
inline bool lineMatches(const std::string &line, const std::string &actual)
{
    const std::string any = "…";
    const std::size_t wild = line.find(any);
    if (wild == std::string::npos)
        return line == actual;
    if (actual.compare(0, wild, line, 0, wild) != 0)
        return false;
    const std::string rest = line.substr(wild + any.size());
    for (std::size_t from = wild; from <= actual.size(); ++from)
        if (lineMatches(rest, actual.substr(from)))
            return true;
    return false;
}

inline bool blockMatches(const std::vector<std::string> &block, std::size_t b, const std::vector<std::string> &actual,
                         std::size_t a)
{
    if (b == block.size())
        return a == actual.size();
    if (block[b] == "...") {
        for (std::size_t skip = a; skip <= actual.size(); ++skip)
            if (blockMatches(block, b + 1, actual, skip))
                return true;
        return false;
    }
    return a < actual.size() && lineMatches(block[b], actual[a]) && blockMatches(block, b + 1, actual, a + 1);
}

// The file that the loader takes for `soname`, as a program that loads
// it gets; empty where there is none.
inline std::string libraryPath(const char *soname)
{
    void *library = dlopen(soname, RTLD_NOW);
    link_map *map = nullptr;
    const std::string path = library && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
    if (library)
        dlclose(library);
    return path;
}

// The start of a 32-bit x86 shared object, which is all the loader reads
// of a library it then passes over: a whole header's worth, before it
// looks at the class.
inline std::string elf32Library()
{
    std::string elf32(4096, '\0');
    const unsigned char header[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(header), std::end(header), elf32.begin());
    elf32[16] = 3; // a shared object
    elf32[18] = 3; // for i386
    elf32[20] = 1;
    return elf32;
}

// The name of the device that a program's library made, by the `Created
// device` line of its log at level 3, in the file `log`: with a sound
// server, the description of the sink that its first stream was on.
inline std::string deviceMadeOn(const std::string &log)
{
    std::smatch found;
    const std::string text = readFile(log);
    return std::regex_search(text, found, std::regex("Created device [^\n]*, \"([^\"\n]*)\"")) ? found[1].str() : "";
}

// The release of the library that answered, as its version string ends:
// "1.19.1" from "OpenAL version string: 1.1 ALSOFT 1.19.1".
inline std::string libraryRelease(const std::string &report)
{
    std::smatch found;
    return std::regex_search(report, found, std::regex("OpenAL version string: .* ALSOFT ([^ \n]+)\n")) ? found[1].str()
                                                                                                        : "";
}

// The release of the library present, from its report on the null output
// in the environment `env`.
inline std::string releasePresent(const std::vector<std::string> &env)
{
    std::vector<std::string> changes = env;
    changes.emplace_back("ALSOFT_DRIVERS=null");
    return libraryRelease(runProgram(ALREPORT_BINARY, {}, changes).out);
}

// Whether the pages speak of this release, as the guide's opening says:
// Debian 12's library (1.19) or Debian 13's (1.24). On another, a case that
// they give for those two alone is skipped, saying so. No release at all (a
// report without its version line) is no other release: the case runs, and
// fails.
inline bool pagesSpeakOf(const std::string &release)
{
    return release.empty() || release.starts_with("1.19.") || release.starts_with("1.24.");
}

inline std::string notSpokenOf(const std::string &release)
{
    return "the pages give this for Debian 12's and 13's libraries alone, not for OpenAL Soft " + release;
}

// The column of a table whose heading names this release, or 0.
inline std::size_t releaseColumn(const std::vector<std::string> &heading, const std::string &release)
{
    for (std::size_t column = 1; column < heading.size(); ++column)
        if (!release.empty() && heading[column].find("OpenAL Soft " + release + ")") != std::string::npos)
            return column;
    return 0;
}

// The library in the test's own folder: nothing of the machine's or the
// user's configuration, no sound server of theirs, and clients that never
// start one.
struct Situation {
    Situation()
    {
        mkdir(runtime.c_str(), 0700);
        writeFile(folder.path + "/client.conf", "autospawn = no\n");
    }

    // Every run's environment, with no runtime folder: the caller says
    // where a server is found, if anywhere.
    std::vector<std::string> env() const
    {
        std::vector<std::string> env = isolatedLibraryEnv(folder.path);
        env.insert(env.end(),
                   {"PULSE_CLIENTCONFIG=" + folder.path + "/client.conf", "PULSE_SERVER", "XDG_RUNTIME_DIR"});
        return env;
    }

    RunResult real(const std::string &drivers, const std::vector<std::string> &args = {},
                   const RunOptions &options = {}) const
    {
        std::vector<std::string> changes = env();
        changes.insert(changes.end(), {"ALSOFT_DRIVERS=" + drivers, "XDG_RUNTIME_DIR=" + runtime,
                                       "PULSE_SERVER=unix:" + runtime + "/pulse/native"});
        return runProgram(ALREPORT_BINARY, args, changes, options);
    }

    const TempDir folder;
    const std::string runtime = folder.path + "/run";
};

// The rows of the guide's table marked "<!-- table: NAME -->", each cut
// into its cells: the heading first, then the rows, without the line under
// the heading. A cell holds no '|'.
inline std::vector<std::vector<std::string>> guideTable(const std::string &name)
{
    const std::vector<std::string> lines = linesOf(readFile(GUIDE_PATH));
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "<!-- table: " + name + " -->")
        ++at;
    for (++at; at < lines.size() && lines[at].starts_with("|"); ++at) {
        if (lines[at].starts_with("|---"))
            continue;
        std::vector<std::string> cells;
        std::size_t from = 1;
        for (std::size_t bar; (bar = lines[at].find('|', from)) != std::string::npos; from = bar + 1) {
            const std::string cell = lines[at].substr(from, bar - from);
            const std::size_t first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos ? ""
                                                       : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// The texts in backticks of a cell of the guide, in order.
inline std::vector<std::string> quoted(const std::string &cell)
{
    std::vector<std::string> texts;
    for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        texts.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return texts;
}
