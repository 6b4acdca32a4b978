// SPDX-License-Identifier: MIT
// Text from outside on a terminal: each byte that a terminal could take as
// a command is shown as \xHH, each backslash as \\, and every character it
// would show as text stays as it is. Off a terminal nothing changes. The rows hold bytes at and
// above 0x80, where the signedness of char decides, so `make test` builds
// these in one build with -funsigned-char too.

#include "output/output.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/terminal_bytes.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct TextCase : NamedRow {
    std::string raw;
    std::string shown; // on a terminal
};

const TextCase textCases[] = {
    // Characters a terminal shows as text.
    {"PrintableAscii", "Built-In 44100hz ~!{}", "Built-In 44100hz ~!{}"},
    {"Utf8OfEveryLength",
     "Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbc"
     "che \xe2\x99\xab \xf0\x9f\x8e\xa7",
     "Kopfh\xc3\xb6rer \xe2\x80\x93 K\xc3\xbc"
     "che \xe2\x99\xab \xf0\x9f\x8e\xa7"},
    {"Utf8Boundaries", "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    // A backslash from outside never reads as the start of an escape.
    {"BackslashIsDoubled", "C:\\x1b \\\\", "C:\\\\x1b \\\\\\\\"},
    // C0 controls and DEL.
    {"OscSetsTheTitle", "Evil\x1b]0;TITLE\x07One", "Evil\\x1b]0;TITLE\\x07One"},
    {"SgrColours", "Evil\x1b[31mTwo", "Evil\\x1b[31mTwo"},
    {"ClipboardWrite", "\x1b]52;c;cGF3bmVk\x1b\\", "\\x1b]52;c;cGF3bmVk\\x1b\\\\"},
    {"TabNewlineReturn", "a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
    {"FirstAndLastC0", "\x01\x1f", "\\x01\\x1f"},
    {"Delete", "x\x7fy", "x\\x7fy"},
    // C1 controls, in UTF-8 and as single bytes.
    {"C1AsUtf8",
     "\xc2\x80\xc2\x9b"
     "31m\xc2\x9f",
     "\\xc2\\x80\\xc2\\x9b31m\\xc2\\x9f"},
    {"C1AsSingleBytes",
     "\x9b"
     "31m\x9d"
     "0;T\x9c",
     "\\x9b31m\\x9d0;T\\x9c"},
    // Bytes that are no UTF-8, each shown, none read as the start of more.
    {"LoneContinuation",
     "a\x80"
     "b\xbf",
     "a\\x80b\\xbf"},
    {"SequenceCutShort",
     "\xe2\x82"
     "A\xf0\x9f\x8e",
     "\\xe2\\x82A\\xf0\\x9f\\x8e"},
    {"Overlong", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf",
     "\\xc0\\xaf\\xc1\\xbf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    // A four-byte lead whose later bytes are not all continuations: each
    // byte shown on its own, the ESC inside it too.
    {"FourByteWithEscThird", "\xf0\x9f\x1b\x80", "\\xf0\\x9f\\x1b\\x80"},
    {"FourByteWithAsciiThird",
     "\xf0\x9f"
     "A\x80",
     "\\xf0\\x9fA\\x80"},
    {"FourByteWithEscLast", "\xf4\x8f\xbf\x1b", "\\xf4\\x8f\\xbf\\x1b"},
    {"PastU10FFFF", "\xf4\x90\x80\x80\xf5\xff", "\\xf4\\x90\\x80\\x80\\xf5\\xff"},
};

class OutsideText : public ::testing::TestWithParam<TextCase> {
  protected:
    void TearDown() override
    {
        setTextForm(TextForm::asItIs);
    }
};

TEST_P(OutsideText, OnATerminalEveryControlByteIsShown)
{
    const TextCase &c = GetParam();
    setTextForm(TextForm::visibleUtf8);
    EXPECT_EQ(captureStdout([&] { putText(c.raw.data(), c.raw.size()); }), c.shown);
    EXPECT_EQ(shownLength(c.raw.data(), c.raw.size()), c.shown.size());
}

TEST_P(OutsideText, OffATerminalTheBytesAreTheirOwn)
{
    const TextCase &c = GetParam();
    setTextForm(TextForm::asItIs);
    EXPECT_EQ(captureStdout([&] { putText(c.raw.data(), c.raw.size()); }), c.raw);
    EXPECT_EQ(shownLength(c.raw.data(), c.raw.size()), c.raw.size());
}

// alreport's own messages show the visible form wherever they go.
TEST_P(OutsideText, VisibleCopyIsTheTerminalForm)
{
    const TextCase &c = GetParam();
    char out[256];
    EXPECT_EQ(visibleCopy(out, sizeof out, c.raw.c_str(), TextForm::visibleUtf8), c.shown.size());
    EXPECT_EQ(std::string(out), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Bytes, OutsideText, ::testing::ValuesIn(textCases), rowName<TextCase>);

// A copy that does not fit is cut after a whole character or a whole \xHH,
// never inside one, and says so.
TEST(VisibleCopy, CutsAfterAWholeCharacterAndSaysSo)
{
    char out[9];
    EXPECT_EQ(visibleCopy(out, sizeof out,
                          "abcd\x1b"
                          "efgh",
                          TextForm::visibleUtf8),
              7u);
    EXPECT_STREQ(out, "abcd...");
    EXPECT_EQ(visibleCopy(out, sizeof out, "ab\xe2\x99\xab\xe2\x99\xab\xe2\x99\xab", TextForm::asItIs), 8u);
    EXPECT_STREQ(out, "ab\xe2\x99\xab...");
    EXPECT_EQ(visibleCopy(out, sizeof out, "12345678", TextForm::visibleUtf8), 8u);
    EXPECT_STREQ(out, "12345678");
    EXPECT_EQ(visibleCopy(out, 3, "1234", TextForm::visibleUtf8), 0u);
    EXPECT_STREQ(out, "");
}

TEST(ShowText, NullIsShownAsNullOnATerminalAndOff)
{
    for (const bool terminal : {false, true}) {
        setTextForm(terminal ? TextForm::visibleUtf8 : TextForm::asItIs);
        EXPECT_EQ(captureStdout([] { showText("vendor: ", nullptr, "\n"); }), "vendor: (null)\n");
        EXPECT_EQ(captureStdout([] { showText("\"", "a\x1b", "\" *\n"); }),
                  terminal ? "\"a\\x1b\" *\n" : "\"a\x1b\" *\n");
    }
    setTextForm(TextForm::asItIs);
}

// The wrap counts the columns an item takes as shown: 51 bytes with four
// escapes take 63, which no longer fit after a first item of 10.
TEST(WrappedListOnATerminal, WrapsByTheShownWidth)
{
    const std::string item = std::string(47, 'C') + "\x1b\x1b\x1b\x1b";
    const std::string text = std::string(10, 'B') + " " + item;
    setTextForm(TextForm::visibleUtf8);
    EXPECT_EQ(captureStdout([&] { showWrappedList(text.c_str(), ' '); }),
              "\n    BBBBBBBBBB,\n    " + std::string(47, 'C') + "\\x1b\\x1b\\x1b\\x1b\n");
    setTextForm(TextForm::asItIs);
    EXPECT_EQ(captureStdout([&] { showWrappedList(text.c_str(), ' '); }), "\n    BBBBBBBBBB, " + item + "\n");
}

TEST(NameListOnATerminal, EachNameIsShown)
{
    const char list[] = "Evil\x1b]0;T\x07One\0Kopfh\xc3\xb6rer\0";
    setTextForm(TextForm::visibleUtf8);
    EXPECT_EQ(captureStdout([&] { showNameList(list); }), "    Evil\\x1b]0;T\\x07One\n    Kopfh\xc3\xb6rer\n");
    setTextForm(TextForm::asItIs);
}

// The visible form that an independent reading of the bytes as a terminal
// takes them gives: text characters as they are, a backslash doubled, any
// other byte as \xHH.
std::string referenceForm(const std::string &raw, bool utf8)
{
    std::string shown;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t length = raw[at] == '\n' ? 0 : textCharacterLength(raw, at, utf8);
        if (raw[at] == '\\') {
            shown += "\\\\";
        } else if (length > 0) {
            shown.append(raw, at, length);
            at += length;
            continue;
        } else {
            constexpr char hex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(raw[at]);
            shown += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        }
        ++at;
    }
    return shown;
}

// Under AddressSanitizer every call costs many times more, and the sweep of
// all 16 million strings of three bytes would take a minute. There the
// third byte's sweep takes the bytes at the edges of every range that
// decides a character, which is where the rules could be wrong; the
// strings of one and two bytes are swept whole in every build, and every
// string of three bytes in the others.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sweepSampled = true;
#elif defined(__has_feature)
constexpr bool sweepSampled = __has_feature(address_sanitizer);
#else
constexpr bool sweepSampled = false;
#endif

std::vector<unsigned char> bytesToSweep(bool all)
{
    std::vector<unsigned char> bytes;
    if (all) {
        for (unsigned byte = 1; byte <= 0xff; ++byte)
            bytes.push_back(static_cast<unsigned char>(byte));
        return bytes;
    }
    return {0x01, 0x07, 0x09, 0x0a, 0x1b, 0x1f, 0x20, 0x41, 0x5c, 0x7e, 0x7f, 0x80, 0x8f,
            0x90, 0x9b, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xc3, 0xdf, 0xe0, 0xe1, 0xec,
            0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff};
}

// Every string of one to three bytes (with no NUL, which ends a C string),
// in both terminal forms: nothing a terminal could obey is left as it is,
// and nothing it shows as text is escaped.
TEST(VisibleForm, EveryShortStringMatchesAStrictReading)
{
    const std::vector<unsigned char> all = bytesToSweep(true);
    const std::vector<unsigned char> third = bytesToSweep(!sweepSampled);
    for (const std::pair<TextForm, bool> &terminal :
         {std::pair{TextForm::visibleUtf8, true}, std::pair{TextForm::visibleAscii, false}}) {
        // Named, not bound: a lambda cannot capture a structured binding
        // in C++20 as clang 14 reads it.
        const TextForm form = terminal.first;
        const bool utf8 = terminal.second;
        setTextForm(form);
        std::size_t mismatches = 0;
        const auto check = [&](const std::string &raw) {
            char out[32];
            const std::size_t shown = visibleCopy(out, sizeof out, raw.c_str(), form);
            const std::string expected = referenceForm(raw, utf8);
            if ((std::string(out, shown) != expected || shownLength(raw.data(), raw.size()) != shown) &&
                ++mismatches <= 5)
                ADD_FAILURE() << (utf8 ? "UTF-8" : "ASCII") << " form of " << ::testing::PrintToString(raw) << ": "
                              << ::testing::PrintToString(std::string(out, shown)) << ", not "
                              << ::testing::PrintToString(expected);
        };
        for (const unsigned char a : all) {
            check(std::string(1, static_cast<char>(a)));
            for (const unsigned char b : all) {
                check({static_cast<char>(a), static_cast<char>(b)});
                for (const unsigned char c : third)
                    check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
    setTextForm(TextForm::asItIs);
}

// A terminal whose character set is not UTF-8 takes the continuation bytes
// of valid UTF-8 (0x80 to 0x9f) for C1 controls: there every byte from 0x80
// up is shown, and ASCII text stays.
TEST(VisibleForm, InAnAsciiLocaleEveryHighByteIsShown)
{
    setTextForm(TextForm::visibleAscii);
    EXPECT_EQ(captureStdout([] {
                  showText("",
                           "Speakers \xc5\x9d"
                           "0;PWNED \xc4\x9c",
                           "\n");
              }),
              "Speakers \\xc5\\x9d0;PWNED \\xc4\\x9c\n");
    setTextForm(TextForm::asItIs);
}

// The locale decides the form on a terminal only; the process's own locale
// is left as it was.
TEST(ScreenForm, FollowsTheLocaleOnATerminalAndIsAsItIsElsewhere)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << "no pseudo-terminal";
    const int follower = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    const char *before = std::setlocale(LC_CTYPE, nullptr);
    const std::string processLocale = before ? before : "";
    for (const auto &[locale, form] :
         {std::pair{"C.UTF-8", TextForm::visibleUtf8}, std::pair{"C", TextForm::visibleAscii},
          std::pair{"POSIX", TextForm::visibleAscii}}) {
        setenv("LC_ALL", locale, 1);
        EXPECT_EQ(screenForm(follower), form) << locale;
    }
    unsetenv("LC_ALL");
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), processLocale);
    const int file = open("/dev/null", O_WRONLY);
    EXPECT_EQ(screenForm(file), TextForm::asItIs);
    close(file);
    close(follower);
    close(master);
}

} // namespace
