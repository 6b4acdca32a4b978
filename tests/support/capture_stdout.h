// SPDX-License-Identifier: MIT
#pragma once

#include "output/output.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Runs `print` with standard output pointed at a file in memory and returns
// what the report's writer wrote there; the printers write through it and
// nowhere else.
template <typename Print>
std::string captureStdout(Print print)
{
    const int memory = memfd_create("captured", MFD_CLOEXEC);
    const int saved = dup(STDOUT_FILENO);
    dup2(memory, STDOUT_FILENO);
    print();
    flushReport();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char chunk[65536];
    ssize_t got = 0;
    lseek(memory, 0, SEEK_SET);
    while ((got = read(memory, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(got));
    close(memory);
    return out;
}
