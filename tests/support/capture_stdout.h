// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// Runs `print` with stdout pointed at a memory stream and returns what it
// wrote; the printers write to stdout and nowhere else.
template <typename Print>
std::string captureStdout(Print print)
{
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *memory = open_memstream(&buffer, &size);
    std::FILE *saved = stdout;
    stdout = memory;
    print();
    stdout = saved;
    std::fclose(memory);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}
