// SPDX-License-Identifier: MIT
#include "output/writer.h"

#include <cstddef>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

namespace {

TextForm outputForm = TextForm::asItIs;

constexpr char missingText[] = "(null)";
constexpr char hexDigits[] = "0123456789abcdef";
// "\x1b": what one hidden byte becomes.
constexpr std::size_t escapeWidth = 4;

// The length of the character at `p` when a terminal would show it as text:
// printable ASCII other than the backslash, which starts the visible form's
// escapes, or, on a UTF-8 terminal, a whole, well-formed UTF-8 sequence that
// is not one of the C1 controls (U+0080 to U+009F, which some terminals obey
// as they would ESC [ and the like). 0 when the byte at `p` must be shown
// escaped: the backslash, a C0 control, DEL, a stray or overlong byte, a
// surrogate, anything past U+10FFFF, a sequence cut short, and, where the
// terminal's character set is not UTF-8, any byte from 0x80 up, which such
// a terminal may take for a C1 control.
std::size_t shownCharacter(const unsigned char *p, std::size_t left, TextForm form)
{
    const unsigned char lead = p[0];
    if (lead >= 0x20 && lead < 0x7f)
        return lead == '\\' ? 0 : 1;
    if (form != TextForm::visibleUtf8 || lead < 0xc2 || lead > 0xf4)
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
std::size_t plainRun(const char *text, std::size_t length, TextForm form)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t run = 0;
    while (run < length) {
        const std::size_t character = shownCharacter(bytes + run, length - run, form);
        if (character == 0)
            break;
        run += character;
    }
    return run;
}

// Writes the visible form of one byte that is not shown as it is, \\ for a
// backslash (so that a \x in a name never reads as an escape), else \xHH,
// and returns its width.
std::size_t escapeByte(char byte, char *out)
{
    out[0] = '\\';
    if (byte == '\\') {
        out[1] = '\\';
        return 2;
    }
    const auto value = static_cast<unsigned char>(byte);
    out[1] = 'x';
    out[2] = hexDigits[value >> 4];
    out[3] = hexDigits[value & 0xf];
    return escapeWidth;
}

// Walks `text` as a terminal is shown it: `take` gets each run of bytes
// shown as they are, and the visible form of each byte between them.
template <typename Take>
void walkShown(const char *text, std::size_t length, TextForm form, Take take)
{
    while (length > 0) {
        const std::size_t run = plainRun(text, length, form);
        if (run > 0)
            take(text, run);
        text += run;
        length -= run;
        if (length > 0) {
            char escaped[escapeWidth];
            take(escaped, escapeByte(*text, escaped));
            ++text;
            --length;
        }
    }
}

void putVisible(const char *text, std::size_t length, TextForm form)
{
    walkShown(text, length, form, [](const char *bytes, std::size_t count) { putBytes(bytes, count); });
}

std::size_t visibleLength(const char *text, std::size_t length, TextForm form)
{
    std::size_t shown = 0;
    walkShown(text, length, form, [&](const char *, std::size_t count) { shown += count; });
    return shown;
}

} // namespace

TextForm screenForm(int fd)
{
    if (isatty(fd) != 1)
        return TextForm::asItIs;
    // The user's locale, asked for without making it the process's own: the
    // library goes on running in the locale it always had.
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!user)
        return TextForm::visibleAscii;
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    freelocale(user);
    return utf8 ? TextForm::visibleUtf8 : TextForm::visibleAscii;
}

void setTextForm(TextForm form)
{
    outputForm = form;
}

void putText(const char *text, std::size_t length)
{
    if (outputForm == TextForm::asItIs)
        putBytes(text, length);
    else
        putVisible(text, length, outputForm);
}

std::size_t shownLength(const char *text, std::size_t length)
{
    return outputForm == TextForm::asItIs ? length : visibleLength(text, length, outputForm);
}

void showText(const char *before, const char *text, const char *after)
{
    putString(before);
    if (text)
        putText(text, std::strlen(text));
    else
        putBytes(missingText, sizeof missingText - 1);
    putString(after);
}

std::size_t visibleCopy(char *out, std::size_t size, const char *text, TextForm form)
{
    constexpr char cut[] = "...";
    constexpr std::size_t cutWidth = sizeof cut - 1;
    if (size == 0)
        return 0;
    if (form == TextForm::asItIs)
        form = TextForm::visibleUtf8;
    const std::size_t room = size - 1;
    std::size_t left = std::strlen(text);
    std::size_t used = 0;
    // Where the text can be cut with the mark still fitting after it.
    std::size_t cutAt = 0;
    while (left > 0) {
        const std::size_t character = shownCharacter(reinterpret_cast<const unsigned char *>(text), left, form);
        char escaped[escapeWidth];
        const std::size_t width = character > 0 ? character : escapeByte(*text, escaped);
        if (used + width > room) {
            if (room < cutWidth) {
                out[0] = '\0';
                return 0;
            }
            std::memcpy(out + cutAt, cut, cutWidth);
            out[cutAt + cutWidth] = '\0';
            return cutAt + cutWidth;
        }
        std::memcpy(out + used, character > 0 ? text : escaped, width);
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
