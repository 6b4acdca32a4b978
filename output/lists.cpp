// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr char indent[] = "    ";
constexpr std::size_t indentWidth = sizeof indent - 1;
constexpr std::size_t lineLimit = 80;

} // namespace

void showNameList(const char *list)
{
    if (!list || !*list) {
        putBytes(indent, indentWidth);
        putLine("!!! none !!!");
        return;
    }
    do {
        const std::size_t length = std::strlen(list);
        putBytes(indent, indentWidth);
        putText(list, length);
        putChar('\n');
        list += length + 1;
    } while (*list);
}

void showWrappedList(const char *text, char separator)
{
    if (!text || !*text) {
        putChar('\n');
        putBytes(indent, indentWidth);
        putLine("!!! none !!!");
        return;
    }

    // Starting "full" puts the first item on a fresh line below the heading.
    std::size_t column = lineLimit;
    const char *item = text;
    for (;;) {
        const char *end = std::strchr(item, separator);
        const std::size_t length = end ? static_cast<std::size_t>(end - item) : std::strlen(item);
        const char *next = nullptr;
        if (end) {
            next = end;
            while (*next == separator)
                ++next;
        }

        // The 2 leaves room for the comma and the space that may follow,
        // even after the last item, so no line of items passes column 79.
        const std::size_t shown = shownLength(item, length);
        if (column + shown + 2 >= lineLimit) {
            putChar('\n');
            putBytes(indent, indentWidth);
            column = indentWidth;
        } else {
            putChar(' ');
            ++column;
        }
        putText(item, length);
        column += shown;

        if (!next || !*next) {
            putChar('\n');
            return;
        }
        putChar(',');
        ++column;
        item = next;
    }
}
