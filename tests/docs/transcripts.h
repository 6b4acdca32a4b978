// SPDX-License-Identifier: MIT
#pragma once
// A page's transcripts: each block marked "<!-- run: NAME [RELEASE]
// [SERVER] -->" holds lines "$ COMMAND", each followed by what it printed,
// standard output and error as one, with "..." and "…" standing for lines
// and text left out; a block without commands is a script that a reader
// pastes whole. Here they are read from the page, run in bash, and what
// each command printed is set against the lines under it.

#include "docs/situation.h"
#include "support/runner.h"

#include <algorithm>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

struct Transcript {
    std::string name;
    std::string release; // "1.19": on that release alone
    std::string server;  // "PipeWire": on that server alone
    std::vector<std::string> lines;
};

// Every transcript of `page`, in order. A block in a list item is indented
// as its marker is.
inline std::vector<Transcript> transcriptsOf(const std::string &page)
{
    const std::string marker = "<!-- run: ";
    std::vector<Transcript> transcripts;
    const std::vector<std::string> lines = linesOf(page);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(marker);
        if (at == std::string::npos || lines[i].find_first_not_of(' ') != at)
            continue;
        std::istringstream words(lines[i].substr(at + marker.size(), lines[i].rfind(" -->") - at - marker.size()));
        Transcript transcript;
        for (std::string word; words >> word;) {
            if (std::regex_match(word, std::regex("[0-9]+\\.[0-9]+")))
                transcript.release = word;
            else if (word == "PulseAudio" || word == "PipeWire")
                transcript.server = word;
            else
                transcript.name += (transcript.name.empty() ? "" : " ") + word;
        }
        for (std::size_t line = i + 2;
             line < lines.size() && lines[line].substr(std::min(at, lines[line].size())) != "```"; ++line)
            transcript.lines.push_back(lines[line].substr(std::min(at, lines[line].size())));
        transcripts.push_back(transcript);
    }
    return transcripts;
}

struct Step {
    std::string command;
    std::vector<std::string> printed;
};

inline std::vector<Step> stepsOf(const Transcript &transcript)
{
    std::vector<Step> steps;
    for (const std::string &line : transcript.lines) {
        if (line.starts_with("$ "))
            steps.push_back({line.substr(2), {}});
        else if (!steps.empty())
            steps.back().printed.push_back(line);
    }
    return steps;
}

// The commands of `transcript`, run in one bash after the lines `before`,
// each one's output after a line of its own, in order; or, for a script,
// its output whole.
inline std::vector<std::string> runCommands(const Transcript &transcript, const std::vector<Step> &steps,
                                            const std::string &before, const std::vector<std::string> &env,
                                            const RunOptions &options, RunResult &run)
{
    const std::string mark = "\036";
    std::string script = "trap 'kill $(jobs -p) 2> /dev/null' EXIT\n" + before;
    if (steps.empty()) {
        for (const std::string &line : transcript.lines)
            script += line + "\n";
    }
    for (const Step &step : steps)
        script += "echo " + mark + "\n{ " + step.command + "\n} 2>&1\n";
    run = runProgram("/bin/bash", {"-c", script}, env, options);
    std::vector<std::string> printed;
    for (const std::string &line : linesOf(run.out)) {
        if (line == mark)
            printed.emplace_back();
        else if (!printed.empty())
            printed.back() += line + "\n";
    }
    return printed;
}

// Where what the commands printed is not what the steps show: a line for
// each command whose block does not stand for its output, and one where
// not every command printed; none where all match.
inline std::vector<std::string> mismatches(const std::vector<Step> &steps, const std::vector<std::string> &printed)
{
    std::vector<std::string> found;
    if (printed.size() != steps.size())
        found.push_back(std::to_string(steps.size()) + " commands, and " + std::to_string(printed.size()) +
                        " that printed");
    for (std::size_t i = 0; i < std::min(steps.size(), printed.size()); ++i)
        if (!blockMatches(steps[i].printed, 0, linesOf(printed[i]), 0))
            found.push_back("$ " + steps[i].command + "\nprinted:\n" + printed[i]);
    return found;
}
