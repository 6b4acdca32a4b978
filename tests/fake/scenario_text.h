// SPDX-License-Identifier: MIT
#pragma once

// The string values of scenario files, shared by the stand-in library and
// the test runner so that both read `args` and library answers alike:
//   null                 a null pointer (where the key allows one)
//   "text"               with \n \t \0 \\ \" and \xHH escapes
//   repeat N "piece"     the piece N times
//   numbered N "prefix"  prefix0\0prefix1\0... (N NUL-terminated names)
// Pieces written one after another are joined.

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scenario_text {

inline void skipSpace(const char *&p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
}

// Returns an error message, or null on success.
inline const char *parseQuoted(const char *&p, std::string &out)
{
    skipSpace(p);
    if (*p != '"')
        return "quoted string expected";
    ++p;
    while (*p && *p != '"') {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        ++p;
        switch (*p) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            const char digits[3] = {p[1], p[1] ? p[2] : '\0', '\0'};
            char *end = nullptr;
            const long byte = std::strtol(digits, &end, 16);
            if (end != digits + 2)
                return "\\x needs two hex digits";
            out += static_cast<char>(byte);
            p += 2;
            break;
        }
        default: return "unknown escape";
        }
        ++p;
    }
    if (*p != '"')
        return "unterminated string";
    ++p;
    return nullptr;
}

inline const char *parseCount(const char *&p, long &count)
{
    skipSpace(p);
    char *end = nullptr;
    count = std::strtol(p, &end, 0);
    if (end == p || count < 0)
        return "count expected";
    p = end;
    return nullptr;
}

// One value made of pieces. `value` stays empty (nullopt) for null.
inline const char *parseText(const char *&p, std::optional<std::string> &value)
{
    skipSpace(p);
    if (std::strncmp(p, "null", 4) == 0) {
        p += 4;
        value.reset();
        return nullptr;
    }
    std::string out;
    bool any = false;
    for (;; any = true) {
        skipSpace(p);
        const char *error = nullptr;
        long count = 0;
        std::string piece;
        if (*p == '"') {
            error = parseQuoted(p, out);
        } else if (std::strncmp(p, "repeat", 6) == 0) {
            p += 6;
            if (!(error = parseCount(p, count)) && !(error = parseQuoted(p, piece)))
                for (long i = 0; i < count; ++i)
                    out += piece;
        } else if (std::strncmp(p, "numbered", 8) == 0) {
            p += 8;
            if (!(error = parseCount(p, count)) && !(error = parseQuoted(p, piece)))
                for (long i = 0; i < count; ++i) {
                    out += piece + std::to_string(i);
                    out += '\0';
                }
        } else {
            break;
        }
        if (error)
            return error;
    }
    if (!any)
        return "string value expected";
    value = std::move(out);
    return nullptr;
}

// Several values in a row, each a quoted string (for argument lists).
inline const char *parseQuotedList(const char *&p, std::vector<std::string> &values)
{
    for (;;) {
        skipSpace(p);
        if (*p != '"')
            return nullptr;
        std::string one;
        if (const char *error = parseQuoted(p, one))
            return error;
        values.push_back(std::move(one));
    }
}

} // namespace scenario_text
