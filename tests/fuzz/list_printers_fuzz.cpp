// SPDX-License-Identifier: MIT
// Feeds any bytes to the two list printers and checks their output against
// the layout rules, not against a copy of the code:
// - showWrappedList: the items are the input split at runs of the separator
//   (a leading separator gives an empty first item; trailing ones give no
//   item). The output is a newline, the indent and the first item, then
//   each further item after ", " or ",\n" plus the indent, then a newline;
//   a line holding two or more items is at most 79 columns wide, and a line
//   breaks before an item exactly when the item, with room for a comma and
//   a space after it, would reach column 80 on the current line.
// - showNameList: one indented line per name, or the marker.
// - on a terminal, either printer: nothing in the output that a terminal
//   could take as a command.
// The first input byte picks the printer; the rest is its input.

#include "output/output.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/terminal_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void violated(const char *rule, const std::string &out)
{
    std::fprintf(stderr, "layout rule broken: %s\noutput (%zu bytes): [%.*s]\n", rule, out.size(),
                 static_cast<int>(out.size() < 2000 ? out.size() : 2000), out.data());
    std::abort();
}

std::vector<std::string> splitItems(const std::string &text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(separator, end);
        if (start == std::string::npos)
            break;
    }
    return items;
}

void checkWrapped(const std::string &text, char separator)
{
    const std::string out = captureStdout([&] { showWrappedList(text.c_str(), separator); });
    if (text.empty()) {
        if (out != "\n    !!! none !!!\n")
            violated("empty input gives the marker", out);
        return;
    }
    const std::vector<std::string> items = splitItems(text, separator);
    std::size_t at = 0;
    std::size_t lineStart = 1;
    std::size_t itemsOnLine = 0;
    auto expect = [&](const std::string &piece, const char *rule) {
        if (out.compare(at, piece.size(), piece) != 0)
            violated(rule, out);
        at += piece.size();
    };
    auto endLine = [&] {
        if (itemsOnLine >= 2 && at - lineStart > 79)
            violated("a line of two or more items fits in 79 columns", out);
    };
    expect("\n    ", "the first item starts a fresh indented line");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            // The line so far, its comma included.
            const std::size_t column = at + 1 - lineStart;
            const bool fits = column + items[i].size() + 2 < 80;
            if (out.compare(at, 2, ", ") == 0) {
                if (!fits)
                    violated("an item that would reach column 80 starts a new line", out);
                at += 2;
            } else {
                if (fits)
                    violated("a line breaks only before an item that would not fit", out);
                expect(",\n", "items are joined by a comma and a space or a newline");
                --at;
                endLine();
                ++at;
                expect("    ", "a wrapped line starts with the indent");
                lineStart = at - 4;
                itemsOnLine = 0;
            }
        }
        expect(items[i], "every item appears whole and in order");
        ++itemsOnLine;
    }
    endLine();
    expect("\n", "the list ends with a newline");
    if (at != out.size())
        violated("nothing follows the list", out);
}

void checkNames(const std::string &data)
{
    // The printer reads up to the empty name; give it two NULs to stop at.
    const std::string list = data + std::string(2, '\0');
    const std::string out = captureStdout([&] { showNameList(list.c_str()); });
    std::string expected;
    for (std::size_t at = 0; list[at] != '\0'; at += std::strlen(list.c_str() + at) + 1)
        expected += "    " + std::string(list.c_str() + at) + "\n";
    if (expected.empty())
        expected = "    !!! none !!!\n";
    if (out != expected)
        violated("one indented line per name, or the marker", out);
}

void checkTerminal(const std::string &data)
{
    const std::string list = data + std::string(2, '\0');
    setTextForm(TextForm::visibleUtf8);
    const std::string out = captureStdout([&] {
        showWrappedList(data.c_str(), ' ');
        showNameList(list.c_str());
    });
    setTextForm(TextForm::asItIs);
    if (firstCommandByte(out) != std::string::npos)
        violated("a terminal receives nothing it could obey", out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: checkWrapped(rest.c_str(), ' '); break;
    case 1: checkWrapped(rest.c_str(), ','); break;
    case 2: checkNames(rest); break;
    default: checkTerminal(rest); break;
    }
    return 0;
}
