// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the guide share: a library that reads nothing of the
// machine's or the user's, and the guide's text, read as a user reads it.

#include "support/runner.h"

#include <cstddef>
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
