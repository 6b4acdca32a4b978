// SPDX-License-Identifier: MIT
// pruneUnsupported against a scripted alGetEnumValue/alGetError: these
// definitions take the place of the library's for this test program.
#include "sections/tables.h"

#include <AL/al.h>

#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks how pruneUnsupported edits a comma-ended label list in place, dropping the labels whose
// table rows the library does not know. A test fills the shared answers and pendingError, then
// calls it; the two fake AL functions below serve the lookups from that state and record each name
// asked for. The state outlives a test, so each test must set what it depends on before the call.
struct Answer {
    ALenum value;
    ALenum error;
};

std::map<std::string, Answer> answers;
ALenum pendingError;
std::vector<std::string> lookups;

} // namespace

extern "C" ALenum alGetEnumValue(const ALchar *name)
{
    lookups.emplace_back(name);
    const auto found = answers.find(name);
    // A name with no scripted answer gets 0 and AL_INVALID_VALUE, so NoneKnown can leave its map
    // empty.
    const Answer answer = found == answers.end() ? Answer{0, AL_INVALID_VALUE} : found->second;
    // The first error stays until alGetError reads it, as in OpenAL; a later failure does not
    // replace it.
    if (pendingError == AL_NO_ERROR)
        pendingError = answer.error;
    return answer.value;
}

extern "C" ALenum alGetError()
{
    const ALenum error = pendingError;
    pendingError = AL_NO_ERROR;
    return error;
}

namespace {

// Rows have a fixed width, so the tests pass the first row and its size, 32 here, as the stride to
// the next.
constexpr char table[][32] = {"T_ONE", "T_TWO", "T_THREE", ""};

struct PruneCase : NamedRow {
    std::map<std::string, Answer> answers;
    ALenum pendingBefore;
    std::string expectedList;
    std::size_t expectedPosition;
};

// In the last row the old error is still pending when T_ONE is looked up: its value 1 is good, but
// the error read after it is the old one, so "One," goes. That read clears it, and "Two,Three,"
// stays, 4 + 6 = 10 characters.
const PruneCase pruneCases[] = {
    {"AllKnown", {{"T_ONE", {1, 0}}, {"T_TWO", {2, 0}}, {"T_THREE", {3, 0}}}, 0, "One,Two,Three,", 14},
    {"ZeroRemovesOnlyThatLabel", {{"T_ONE", {1, 0}}, {"T_TWO", {0, 0}}, {"T_THREE", {3, 0}}}, 0, "One,Three,", 10},
    {"MinusOneRemovesOnlyThatLabel", {{"T_ONE", {-1, 0}}, {"T_TWO", {2, 0}}, {"T_THREE", {3, 0}}}, 0, "Two,Three,", 10},
    {"UsableValueWithErrorIsRemoved",
     {{"T_ONE", {1, 0}}, {"T_TWO", {2, 0}}, {"T_THREE", {3, AL_INVALID_ENUM}}},
     0,
     "One,Two,",
     8},
    {"NoneKnown", {}, 0, "", 0},
    {"ErrorLeftByEarlierCallCostsTheFirstLabel",
     {{"T_ONE", {1, 0}}, {"T_TWO", {2, 0}}, {"T_THREE", {3, 0}}},
     AL_INVALID_OPERATION,
     "Two,Three,",
     10},
};

class Prune : public ::testing::TestWithParam<PruneCase> {};

TEST_P(Prune, KeepsLabelsOfKnownRowsInOrder)
{
    const PruneCase &c = GetParam();
    answers = c.answers;
    pendingError = c.pendingBefore;
    lookups.clear();
    // A writable array, made afresh for each case, because the labels are removed in place.
    char labels[] = "One,Two,Three,";
    EXPECT_EQ(pruneUnsupported(table[0], sizeof table[0], labels, 0), c.expectedPosition);
    EXPECT_EQ(std::string(labels), c.expectedList);
    // A removed label must not end the walk: all three rows are looked up once, in table order.
    EXPECT_EQ(lookups, (std::vector<std::string>{"T_ONE", "T_TWO", "T_THREE"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Prune, ::testing::ValuesIn(pruneCases), rowName<PruneCase>);

// The dedicated types continue a list that the effect types began.
TEST(Prune, StartsAtTheGivenPositionAndLeavesEarlierLabels)
{
    constexpr char wide[][64] = {"T_WIDE_ONE", "T_WIDE_TWO", ""};
    answers = {{"T_WIDE_ONE", {0, 0}}, {"T_WIDE_TWO", {7, 0}}};
    pendingError = AL_NO_ERROR;
    char labels[] = "Kept,Also kept,Wide one,Wide two,";
    // The result is a position in the whole string, not a count of what was added: 15 for the two
    // earlier labels plus 9 for "Wide two," gives 24.
    EXPECT_EQ(pruneUnsupported(wide[0], sizeof wide[0], labels, 15), 24u);
    EXPECT_STREQ(labels, "Kept,Also kept,Wide two,");
}

// A table longer than its label list stops at the list's end instead of
// running past it.
TEST(Prune, StopsWhenLabelsRunOut)
{
    answers = {{"T_ONE", {1, 0}}, {"T_TWO", {2, 0}}, {"T_THREE", {3, 0}}};
    pendingError = AL_NO_ERROR;
    lookups.clear();
    char labels[] = "One,";
    EXPECT_EQ(pruneUnsupported(table[0], sizeof table[0], labels, 0), 4u);
    EXPECT_STREQ(labels, "One,");
    // T_TWO and T_THREE are known here, so just the missing lookups show that the walk ended with
    // the labels.
    EXPECT_EQ(lookups, (std::vector<std::string>{"T_ONE"}));
}

} // namespace

// The counts that keep the label lists and their tables in step.
constexpr char twoRows[][8] = {"A", "B", ""};
// Checked while compiling, so a wrong count stops the build. A malformed list counts as 0, not as
// its good labels, and so cannot match a table that has rows.
static_assert(countRows(twoRows) == 2);
static_assert(countLabels("Low,High,") == 2);
static_assert(countLabels("Low,,High,") == 0, "an empty label");
static_assert(countLabels("Low,High") == 0, "a label without its comma");
static_assert(countLabels(",") == 0);
