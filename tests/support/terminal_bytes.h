// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// Read as a terminal reads UTF-8: the length of the character at `at` when
// the terminal shows it as text, 0 when it could obey the byte there: a C0
// control other than the newline, DEL, a C1 control, or a byte that is no
// part of a well-formed character. A terminal in any other character set
// may obey every byte from 0x80 up, so there only ASCII is text.
inline std::size_t textCharacterLength(const std::string &text, std::size_t at, bool utf8 = true)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char lead = bytes[at];
    if (lead == '\n' || (lead >= 0x20 && lead < 0x7f))
        return 1;
    const std::size_t length = !utf8                          ? 0
                               : lead >= 0xc2 && lead <= 0xdf ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[at + i] & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (bytes[at + i] & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff) || point <= 0x9f)
        return 0;
    return length;
}

// Where the first thing a terminal would obey stands; npos when none.
inline std::size_t firstCommandByte(const std::string &text, bool utf8 = true)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = textCharacterLength(text, at, utf8);
        if (length == 0)
            return at;
        at += length;
    }
    return std::string::npos;
}
