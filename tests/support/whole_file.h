// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The whole of a file's bytes, for the test runner and the stand-in library
// alike; false when it cannot be opened.
inline bool readWholeFile(const char *path, std::string &content)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    std::fclose(file);
    return true;
}
