// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr char indent[] = "    ";
constexpr std::size_t indentWidth = sizeof indent - 1;
constexpr std::size_t lineLimit = 80;

std::size_t putBytes(const char *bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, stdout);
}

void putChar(char ch)
{
    std::fputc(ch, stdout);
}

} // namespace

void showNameList(const char *list)
{
    if (!list || !*list) {
        std::printf("%s!!! none !!!\n", indent);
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
        std::printf("\n%s!!! none !!!\n", indent);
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
        if (column + shownLength(item, length) + 2 >= lineLimit) {
            putChar('\n');
            putBytes(indent, indentWidth);
            column = indentWidth;
        } else {
            putChar(' ');
            ++column;
        }
        column += putText(item, length);

        if (!next || !*next) {
            putChar('\n');
            return;
        }
        putChar(',');
        ++column;
        item = next;
    }
}
