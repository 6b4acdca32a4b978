// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

bool terminalOutput;

constexpr char missingText[] = "(null)";
constexpr char hexDigits[] = "0123456789abcdef";
// "\x1b": what one hidden byte becomes.
constexpr std::size_t escapeWidth = 4;

// The length of the character at `p` when a terminal would show it as text:
// printable ASCII, or a whole, well-formed UTF-8 sequence that is not one of
// the C1 controls (U+0080 to U+009F, which some terminals obey as they would
// ESC [ and the like). 0 when the byte at `p` must be shown escaped: a C0
// control, DEL, a stray or overlong byte, a surrogate, anything past
// U+10FFFF, or a sequence cut short.
std::size_t shownCharacter(const unsigned char *p, std::size_t left)
{
    const unsigned char lead = p[0];
    if (lead >= 0x20 && lead < 0x7f)
        return 1;
    if (lead < 0xc2 || lead > 0xf4)
        return 0;
    const std::size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (left < length)
        return 0;
    // The second byte's range rules out overlong forms, surrogates, values
    // past U+10FFFF and, after C2, the C1 controls.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead == 0xc2 || lead == 0xe0)
        low = 0xa0;
    else if (lead == 0xed)
        high = 0x9f;
    else if (lead == 0xf0)
        low = 0x90;
    else if (lead == 0xf4)
        high = 0x8f;
    if (p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

// The leading bytes of `text` that are shown as they are.
std::size_t plainRun(const char *text, std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t run = 0;
    while (run < length) {
        const std::size_t character = shownCharacter(bytes + run, length - run);
        if (character == 0)
            break;
        run += character;
    }
    return run;
}

// Walks `text` as a terminal is shown it: `plain` gets each run of bytes
// shown as they are, `hidden` each byte between them that is shown escaped.
template <typename Plain, typename Hidden>
void walkShown(const char *text, std::size_t length, Plain plain, Hidden hidden)
{
    while (length > 0) {
        const std::size_t run = plainRun(text, length);
        if (run > 0)
            plain(text, run);
        text += run;
        length -= run;
        if (length > 0) {
            hidden(*text);
            ++text;
            --length;
        }
    }
}

void escapeByte(char byte, char *out)
{
    const auto value = static_cast<unsigned char>(byte);
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hexDigits[value >> 4];
    out[3] = hexDigits[value & 0xf];
}

} // namespace

void setTerminalOutput(bool terminal)
{
    terminalOutput = terminal;
}

std::size_t putText(const char *text, std::size_t length)
{
    if (!terminalOutput)
        return std::fwrite(text, 1, length, stdout);
    std::size_t written = 0;
    const auto plain = [&](const char *run, std::size_t bytes) { written += std::fwrite(run, 1, bytes, stdout); };
    const auto hidden = [&](char byte) {
        char escaped[escapeWidth];
        escapeByte(byte, escaped);
        written += std::fwrite(escaped, 1, sizeof escaped, stdout);
    };
    walkShown(text, length, plain, hidden);
    return written;
}

std::size_t shownLength(const char *text, std::size_t length)
{
    if (!terminalOutput)
        return length;
    std::size_t shown = 0;
    const auto plain = [&](const char *, std::size_t bytes) { shown += bytes; };
    const auto hidden = [&](char) { shown += escapeWidth; };
    walkShown(text, length, plain, hidden);
    return shown;
}

void showText(const char *before, const char *text, const char *after)
{
    std::fputs(before, stdout);
    if (text)
        putText(text, std::strlen(text));
    else
        std::fputs(missingText, stdout);
    std::fputs(after, stdout);
}

std::size_t visibleCopy(char *out, std::size_t size, const char *text)
{
    constexpr char cut[] = "...";
    constexpr std::size_t cutWidth = sizeof cut - 1;
    if (size == 0)
        return 0;
    const std::size_t room = size - 1;
    std::size_t left = std::strlen(text);
    std::size_t used = 0;
    // Where the text can be cut with the mark still fitting after it.
    std::size_t cutAt = 0;
    while (left > 0) {
        const std::size_t character = shownCharacter(reinterpret_cast<const unsigned char *>(text), left);
        const std::size_t width = character > 0 ? character : escapeWidth;
        if (used + width > room) {
            if (room < cutWidth) {
                out[0] = '\0';
                return 0;
            }
            std::memcpy(out + cutAt, cut, cutWidth);
            out[cutAt + cutWidth] = '\0';
            return cutAt + cutWidth;
        }
        if (character > 0)
            std::memcpy(out + used, text, character);
        else
            escapeByte(*text, out + used);
        used += width;
        const std::size_t step = character > 0 ? character : 1;
        text += step;
        left -= step;
        if (used + cutWidth <= room)
            cutAt = used;
    }
    out[used] = '\0';
    return used;
}
