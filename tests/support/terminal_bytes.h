// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// Where the first thing a terminal would obey stands, read as a terminal
// reads UTF-8: a C0 control other than the newline, DEL, a C1 control, or
// a byte that is no part of a well-formed character. npos when none.
inline std::size_t firstCommandByte(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = bytes[at];
        if (lead == '\n' || (lead >= 0x20 && lead < 0x7f)) {
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                                   : lead >= 0xe0 && lead <= 0xef ? 3
                                   : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                  : 0;
        if (length == 0 || at + length > text.size())
            return at;
        char32_t point = lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((bytes[at + i] & 0xc0) != 0x80)
                return at;
            point = point << 6 | (bytes[at + i] & 0x3f);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff) || point <= 0x9f)
            return at;
        at += length;
    }
    return std::string::npos;
}
