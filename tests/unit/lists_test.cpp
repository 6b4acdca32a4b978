// SPDX-License-Identifier: MIT
#include "output/output.h"
#include "tests/support/capture_stdout.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Pins the exact text that showWrappedList and showNameList write to standard output, one fed a
// separated string and the other a run of zero-ended names. Each table row pairs an input with its
// expected output and becomes a gtest case of its own; the test body makes the call inside
// captureStdout and compares the whole result, indent and newlines included. Null input has
// separate tests, since a std::string field cannot hold it.
struct WrapCase : NamedRow {
    std::string input;
    char separator;
    std::string expected;
};

// After the indent of 4, 75 characters end at column 79 and a comma fills column 80; 76 characters
// fill column 80 with no room for a comma.
const std::string a75(75, 'A');
const std::string a76(76, 'A');
const std::string b10(10, 'B');

// A first item of 10 leaves the column at 15 after its comma, so a last item
// of 63 would end the line at column 79 and must wrap; 62 ends it at 78.
const WrapCase wrapCases[] = {
    {"OneSpace", "AAA BBB", ' ', "\n    AAA, BBB\n"},
    {"RunOfSeparators", "AAA  BBB", ' ', "\n    AAA, BBB\n"},
    {"TrailingComma", "Low-pass,High-pass,Band-pass,", ',', "\n    Low-pass, High-pass, Band-pass\n"},
    {"LeadingSeparatorGivesEmptyFirstItem", " AAA", ' ', "\n    , AAA\n"},
    {"SeparatorsOnly", "   ", ' ', "\n    \n"},
    {"Empty", "", ' ', "\n    !!! none !!!\n"},
    {"SingleItem", "ALC_EXT_EFX", ' ', "\n    ALC_EXT_EFX\n"},
    {"ItemOf75ThenAnotherFillsColumn80", a75 + " B", ' ', "\n    " + a75 + ",\n    B\n"},
    {"LastItemOf75StartingLine", "X " + a75, ' ', "\n    X,\n    " + a75 + "\n"},
    {"LastItemOf76StartingLine", "X " + a76, ' ', "\n    X,\n    " + a76 + "\n"},
    {"LastItemReachingColumn79Wraps", b10 + " " + std::string(63, 'C'), ' ',
     "\n    " + b10 + ",\n    " + std::string(63, 'C') + "\n"},
    {"LastItemReachingColumn78Stays", b10 + " " + std::string(62, 'C'), ' ',
     "\n    " + b10 + ", " + std::string(62, 'C') + "\n"},
    {"MiddleItemReachingColumn79Wraps", b10 + " " + std::string(63, 'C') + " D", ' ',
     "\n    " + b10 + ",\n    " + std::string(63, 'C') + ", D\n"},
    {"ItemWithPercentSignsIsLiteral", "%s%n %d", ' ', "\n    %s%n, %d\n"},
};

class WrappedList : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrappedList, Layout)
{
    const WrapCase &c = GetParam();
    EXPECT_EQ(captureStdout([&] { showWrappedList(c.input.c_str(), c.separator); }), c.expected);
}

// gtest builds each case's name from rowName, so the rows' names must be unique within a table and
// hold letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(Cases, WrappedList, ::testing::ValuesIn(wrapCases), rowName<WrapCase>);

TEST(WrappedList, NullPrintsTheSameMarkerAsEmpty)
{
    EXPECT_EQ(captureStdout([] { showWrappedList(nullptr, ' '); }), "\n    !!! none !!!\n");
}

struct NameCase : NamedRow {
    std::string list; // without the closing empty name
    std::string expected;
};

// The explicit lengths keep the zeros inside the literals, where a plain conversion would stop at
// the first: "A\0B b\0C\0" is 8 bytes, three names each with its own zero.
const NameCase nameCases[] = {
    {"OneName", std::string("Speakers\0", 9), "    Speakers\n"},
    {"ThreeNames", std::string("A\0B b\0C\0", 8), "    A\n    B b\n    C\n"},
    {"Empty", "", "    !!! none !!!\n"},
    {"PercentAndQuotesAreLiteral", std::string("100% \"loud\" %s\0", 16), "    100% \"loud\" %s\n"},
};

class NameList : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameList, OneIndentedLinePerName)
{
    const NameCase &c = GetParam();
    // Each name brings its own zero, so the next one reads as the empty name that closes the list.
    // With c.list empty that closing name comes first, and the marker is expected.
    const std::string list = c.list + '\0' + '\0';
    EXPECT_EQ(captureStdout([&] { showNameList(list.c_str()); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameList, ::testing::ValuesIn(nameCases), rowName<NameCase>);

TEST(NameList, NullPrintsTheMarker)
{
    EXPECT_EQ(captureStdout([] { showNameList(nullptr); }), "    !!! none !!!\n");
}

} // namespace
