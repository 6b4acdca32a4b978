#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every text that reaches a %s of the program's printf-like calls
(putFormat, the report's writer, among them) is the program's own (a
literal, the indent): text from the library goes through showText or
putText, which show a null as "(null)" and, on a terminal, control
characters as \\xHH. The C library here prints "(null)" for a null %s by
itself, and the tests' outputs are seldom terminals, so a library string
passed to a format would pass most runs: only reading the code catches it.

usage: text_arguments.py FOLDER...   (prints each offence; status 1 if any)
"""

import pathlib
import re
import sys

CALL = re.compile(r"\b(?:std::)?(printf|fprintf|snprintf|sprintf|dprintf|putFormat)\s*\(")
# Arguments that are the program's own text, never the library's.
OWN = {"indent"}
# Arguments before the format, per function.
LEADING = {"printf": 0, "putFormat": 0, "fprintf": 1, "dprintf": 1, "sprintf": 1, "snprintf": 2}


def split_arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start - 1],
    and the position after its ')'."""
    arguments, depth, current, i = [], 0, "", start
    while i < len(text):
        ch = text[i]
        if ch in "\"'":
            end = i + 1
            while text[end] != ch:
                end += 2 if text[end] == "\\" else 1
            current += text[i:end + 1]
            i = end + 1
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                arguments.append(current.strip())
                return arguments, i + 1
            depth -= 1
        elif ch == "," and depth == 0:
            arguments.append(current.strip())
            current = ""
            i += 1
            continue
        current += ch
        i += 1
    raise ValueError("unclosed call")


def literal_text(argument):
    """The text of a run of string literals, or None."""
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', argument)
    if not pieces or re.sub(r'"(?:[^"\\]|\\.)*"', "", argument).strip():
        return None
    return "".join(pieces)


def conversions(format_text):
    """The conversion letters of a printf format, '*' for a width or
    precision taken from the arguments."""
    found = []
    for match in re.finditer(r"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d+))?(hh|h|ll|l|z|j|t|L)?([a-zA-Z%])", format_text):
        if match.group(5) == "%":
            continue
        found += ["*"] * [match.group(2), match.group(3)].count("*")
        found.append(match.group(5))
    return found


def checked(argument):
    if argument in OWN or literal_text(argument) is not None:
        return True
    # a ? b : c is checked when both of its values are.
    conditional = re.fullmatch(r"([^?]+)\?(.+):(.+)", argument)
    return bool(conditional) and checked(conditional.group(2).strip()) and checked(conditional.group(3).strip())


def offences(path):
    text = path.read_text()
    for call in CALL.finditer(text):
        arguments, _ = split_arguments(text, call.end())
        leading = LEADING[call.group(1)]
        if len(arguments) > leading and arguments[leading].startswith("const char *"):
            continue  # the declaration or the definition, not a call
        format_text = literal_text(arguments[leading]) if len(arguments) > leading else None
        line = text.count("\n", 0, call.start()) + 1
        if format_text is None:
            yield f"{path}:{line}: the format is not a literal"
            continue
        values = arguments[leading + 1:]
        for index, letter in enumerate(conversions(format_text)):
            if letter == "s" and (index >= len(values) or not checked(values[index])):
                shown = values[index] if index < len(values) else "nothing"
                yield f"{path}:{line}: %s gets {shown}, which is not alreport's own text: use showText"


def main():
    found = [offence for folder in sys.argv[1:] for path in sorted(pathlib.Path(folder).rglob("*"))
             if path.suffix in (".cpp", ".h")
             for offence in offences(path)]
    for offence in found:
        print(offence)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
