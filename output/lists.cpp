#include "output/output.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr char indent[] = "    ";
constexpr std::size_t indentWidth = sizeof indent - 1;
constexpr std::size_t lineLimit = 80;

} // namespace

// Lists can run to megabytes, and stdio's per-call locking would cost more
// than the printing itself: each printer takes the stream's lock once and
// writes through the unlocked calls.

void showNameList(const char *list)
{
    if (!list || !*list) {
        std::printf("%s!!! none !!!\n", indent);
        return;
    }
    flockfile(stdout);
    do {
        const std::size_t length = std::strlen(list);
        fwrite_unlocked(indent, 1, indentWidth, stdout);
        fwrite_unlocked(list, 1, length, stdout);
        fputc_unlocked('\n', stdout);
        list += length + 1;
    } while (*list);
    funlockfile(stdout);
}

void showWrappedList(const char *text, char separator)
{
    if (!text || !*text) {
        std::printf("\n%s!!! none !!!\n", indent);
        return;
    }

    flockfile(stdout);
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
        if (column + length + 2 >= lineLimit) {
            fputc_unlocked('\n', stdout);
            fwrite_unlocked(indent, 1, indentWidth, stdout);
            column = indentWidth;
        } else {
            fputc_unlocked(' ', stdout);
            ++column;
        }
        column += fwrite_unlocked(item, 1, length, stdout);

        if (!next || !*next) {
            fputc_unlocked('\n', stdout);
            funlockfile(stdout);
            return;
        }
        fputc_unlocked(',', stdout);
        ++column;
        item = next;
    }
}
