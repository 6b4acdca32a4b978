// SPDX-License-Identifier: MIT
// Text from outside on a terminal: each byte that a terminal could take as
// a command is shown as \xHH, and every character it would show as text
// stays as it is. Off a terminal nothing changes. The rows hold bytes at and
// above 0x80, where the signedness of char decides, so `make test` builds
// these in one build with -funsigned-char too.

#include "output/output.h"
#include "tests/support/capture_stdout.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    {"BackslashStaysAsItIs", "C:\\x1b", "C:\\x1b"},
    // C0 controls and DEL.
    {"OscSetsTheTitle", "Evil\x1b]0;TITLE\x07One", "Evil\\x1b]0;TITLE\\x07One"},
    {"SgrColours", "Evil\x1b[31mTwo", "Evil\\x1b[31mTwo"},
    {"ClipboardWrite", "\x1b]52;c;cGF3bmVk\x1b\\", "\\x1b]52;c;cGF3bmVk\\x1b\\"},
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
    {"PastU10FFFF", "\xf4\x90\x80\x80\xf5\xff", "\\xf4\\x90\\x80\\x80\\xf5\\xff"},
};

class OutsideText : public ::testing::TestWithParam<TextCase> {
  protected:
    void TearDown() override
    {
        setTerminalOutput(false);
    }
};

TEST_P(OutsideText, OnATerminalEveryControlByteIsShown)
{
    const TextCase &c = GetParam();
    setTerminalOutput(true);
    std::size_t written = 0;
    EXPECT_EQ(captureStdout([&] { written = putText(c.raw.data(), c.raw.size()); }), c.shown);
    EXPECT_EQ(written, c.shown.size());
    EXPECT_EQ(shownLength(c.raw.data(), c.raw.size()), c.shown.size());
}

TEST_P(OutsideText, OffATerminalTheBytesAreTheirOwn)
{
    const TextCase &c = GetParam();
    setTerminalOutput(false);
    EXPECT_EQ(captureStdout([&] { putText(c.raw.data(), c.raw.size()); }), c.raw);
    EXPECT_EQ(shownLength(c.raw.data(), c.raw.size()), c.raw.size());
}

// alreport's own messages show the visible form wherever they go.
TEST_P(OutsideText, VisibleCopyIsTheTerminalForm)
{
    const TextCase &c = GetParam();
    char out[256];
    EXPECT_EQ(visibleCopy(out, sizeof out, c.raw.c_str()), c.shown.size());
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
                          "efgh"),
              7u);
    EXPECT_STREQ(out, "abcd...");
    EXPECT_EQ(visibleCopy(out, sizeof out, "ab\xe2\x99\xab\xe2\x99\xab\xe2\x99\xab"), 8u);
    EXPECT_STREQ(out, "ab\xe2\x99\xab...");
    EXPECT_EQ(visibleCopy(out, sizeof out, "12345678"), 8u);
    EXPECT_STREQ(out, "12345678");
    EXPECT_EQ(visibleCopy(out, 3, "1234"), 0u);
    EXPECT_STREQ(out, "");
}

TEST(ShowText, NullIsShownAsNullOnATerminalAndOff)
{
    for (const bool terminal : {false, true}) {
        setTerminalOutput(terminal);
        EXPECT_EQ(captureStdout([] { showText("vendor: ", nullptr, "\n"); }), "vendor: (null)\n");
        EXPECT_EQ(captureStdout([] { showText("\"", "a\x1b", "\" *\n"); }),
                  terminal ? "\"a\\x1b\" *\n" : "\"a\x1b\" *\n");
    }
    setTerminalOutput(false);
}

// The wrap counts the columns an item takes as shown: 51 bytes with four
// escapes take 63, which no longer fit after a first item of 10.
TEST(WrappedListOnATerminal, WrapsByTheShownWidth)
{
    const std::string item = std::string(47, 'C') + "\x1b\x1b\x1b\x1b";
    const std::string text = std::string(10, 'B') + " " + item;
    setTerminalOutput(true);
    EXPECT_EQ(captureStdout([&] { showWrappedList(text.c_str(), ' '); }),
              "\n    BBBBBBBBBB,\n    " + std::string(47, 'C') + "\\x1b\\x1b\\x1b\\x1b\n");
    setTerminalOutput(false);
    EXPECT_EQ(captureStdout([&] { showWrappedList(text.c_str(), ' '); }), "\n    BBBBBBBBBB, " + item + "\n");
}

TEST(NameListOnATerminal, EachNameIsShown)
{
    const char list[] = "Evil\x1b]0;T\x07One\0Kopfh\xc3\xb6rer\0";
    setTerminalOutput(true);
    EXPECT_EQ(captureStdout([&] { showNameList(list); }), "    Evil\\x1b]0;T\\x07One\n    Kopfh\xc3\xb6rer\n");
    setTerminalOutput(false);
}

} // namespace
