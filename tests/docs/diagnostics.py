#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every fixed message that the program can print has its entry under
DIAGNOSTICS in the man page, and so has every check-point number: a message
or a check point added to the code without its entry fails here. The other
way too: an entry whose message or check point the program no longer has,
and a wait named in the notice's entry that no wait of the program names,
fail here, as the page would then explain what no run prints.

A message is a line of the program's own text that is not a heading of the
report: what putLine prints (headings end in a colon), the fixed text
around a name in showText when it is marked with "!!!" or names an error,
the text that stands in for a null string, the failure lines on standard
error (sayWhy, and the writer's reasons for losing the report), and the
wait notices. Check points are the numbers given
to reportAlcError and reportAlError.

Each check point's entry says where its line stands: it names, in bold,
the line of the report that comes before it in every golden report where
that check shows an error (blank, indented and other error lines aside),
and a line it says is missing is one that such a report has fewer of than
the complete one; so two entries swapped fail here.

usage: diagnostics.py MANPAGE GOLDEN FOLDER...   (prints what is missing; status 1 if any)
"""

import pathlib
import re
import sys

LITERAL = r'"((?:[^"\\]|\\.)*)"'


def unescape(text):
    return text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def messages(text):
    """The program's fixed messages in one source, each stripped of its
    newlines and outer spaces."""
    found = []
    for match in re.finditer(r"\bputLine\(\s*" + LITERAL + r"\s*\)", text):
        line = unescape(match.group(1)).strip()
        if line and not line.endswith(":"):
            found.append(line)
    for match in re.finditer(r"\bshowText\(\s*" + LITERAL + r"\s*,[^;]*?,\s*" + LITERAL + r"\s*\)", text):
        before, after = unescape(match.group(1)).strip(), unescape(match.group(2)).strip()
        if "!!!" in before or "Error" in before:
            found.append(before)
            if after:
                found.append(after)
    for match in re.finditer(r"\b(?:sayWhy|loseReport)\(\s*" + LITERAL, text):
        found.append(unescape(match.group(1)).strip())
    for match in re.finditer(r"\bwriteFailed\[\]\s*=\s*" + LITERAL, text):
        found.append(unescape(match.group(1)))
    for match in re.finditer(r"waitNotice<\s*" + LITERAL + r"\s*>", text):
        found.append(unescape(match.group(1)).strip())
    for match in re.finditer(r"\badd\(\s*" + LITERAL + r"\s*\)", text):
        words = unescape(match.group(1)).strip()
        if len(words) > 20:  # the notice's own words, not its separators
            found.append(words)
    for match in re.finditer(r"missingText\[\]\s*=\s*" + LITERAL, text):
        found.append(unescape(match.group(1)))
    return found


def check_points(text):
    return [int(number) for number in
            re.findall(r"\breportAlc?Error\((?:[^;()]*,\s*)?(\d+)\s*\)", text)]


def diagnostics(manpage):
    """The DIAGNOSTICS section as plain text: each line's request name,
    quotes and escapes taken out, its words kept."""
    text = pathlib.Path(manpage).read_text()
    start = text.index("\n.SH DIAGNOSTICS")
    end = text.index("\n.SH ", start + 1)
    plain = []
    for line in text[start:end].splitlines():
        line = re.sub(r"^\.[A-Za-z]+\s*", "", line).replace('"', "")
        plain.append(line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'"))
    return "\n".join(plain)


# Entries for lines that the library prints, not the program.
LIBRARY_LINES = {"AL lib:", "ALSA lib"}


def roff_words(line):
    """A font request's arguments: quoted pieces or single words."""
    return [piece.replace('""', '"') for piece in re.findall(r'"((?:[^"]|"")*)"|(\S+)', line) for piece in piece if piece]


def plain(text):
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def entries(manpage):
    """Each entry's tag under DIAGNOSTICS, by subsection: the bold pieces
    of the line after each .TP or .TQ (the fixed words; the italic pieces
    name what varies)."""
    text = pathlib.Path(manpage).read_text()
    start = text.index("\n.SH DIAGNOSTICS")
    end = text.index("\n.SH ", start + 1)
    found = []
    subsection = ""
    lines = text[start:end].splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SS "):
            subsection = line[4:].strip()
        if line not in (".TP", ".TQ") or i + 1 >= len(lines):
            continue
        tag = lines[i + 1]
        request, _, rest = tag.partition(" ")
        words = roff_words(rest)
        if request == ".B":
            bold = [" ".join(words)]
        elif request in (".BI", ".BR"):
            bold = words[0::2]
        else:
            continue
        found.append((subsection, [plain(word) for word in bold]))
    return found


def waits_named(manpage):
    """The waits that the notice's entry lists, one a line after "in the
    order of the run:", up to the one that ends in a full stop."""
    lines = pathlib.Path(manpage).read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.endswith("in the order of the run:"))
    waits = []
    for line in lines[start + 1:]:
        if not line.startswith("("):
            waits.append(line.rstrip(",."))
        if line.endswith("."):
            break
    return waits


def stale_entries(manpage, sources):
    """What the page explains that the program no longer prints."""
    literals = re.sub(r"\s+", "", "".join(unescape(match) for text in sources for match in re.findall(LITERAL, text)))
    points = {point for text in sources for point in check_points(text)}
    notices = {unescape(match).strip() for text in sources for match in re.findall(r"waitNotice<\s*" + LITERAL, text)}
    stale = []
    for subsection, bold in entries(manpage):
        if subsection == "Check points":
            if not bold[0].isdigit() or int(bold[0]) not in points:
                stale.append(f"the entry for check point {bold[0]} names none that the program has")
            continue
        for words in bold:
            if words.strip() in LIBRARY_LINES:
                continue
            # The program joins its lines from pieces ("alreport: ", what
            # failed, ": ", the reason) and numbers: each piece on its own.
            for piece in re.split(r": |\d+", words):
                flat = re.sub(r"\s+", "", piece)
                if len(flat) >= 3 and flat not in literals:
                    stale.append(f"the entry \"{''.join(bold)}\" names \"{piece.strip()}\", "
                                 "which the program never prints")
    for wait in waits_named(manpage):
        if wait not in notices:
            stale.append(f"the notice's entry names the wait \"{wait}\", which the program has not")
    return stale


def check_point_entries(manpage):
    """Each check point's entry: its number, the bold pieces of its text,
    and its text as plain words."""
    lines = pathlib.Path(manpage).read_text().splitlines()
    start = lines.index(".SS Check points")
    found = {}
    number = None
    for line in lines[start + 1:]:
        if line.startswith(".SS ") or line.startswith(".SH "):
            break
        if line == ".TP":
            number = None
            continue
        request, _, rest = line.partition(" ")
        if number is None and request == ".B" and rest.strip().isdigit():
            number = int(rest)
            found[number] = ([], [])
            continue
        if number is None:
            continue
        bold, words = found[number]
        pieces = roff_words(rest) if request.startswith(".") else []
        if request == ".B":
            bold.append(plain(" ".join(pieces)))
        elif request in (".BR", ".BI"):
            bold.extend(plain(piece) for piece in pieces[0::2])
        bold.extend(plain(piece) for piece in re.findall(r"\\fB(.*?)\\f[RP]", line))
        words.append(plain(" ".join(pieces)) if request.startswith(".") else plain(line))
    return {n: (bold, " ".join(words)) for n, (bold, words) in found.items()}


def label(line):
    """How a line of the report is named: up to its colon, or the device
    heading's words."""
    if line.startswith("** Info for device"):
        return "Info for device"
    return line.split(":")[0] if ":" in line else line


def misplaced_check_points(manpage, golden):
    """Where an entry's words do not say where its check's line stands."""
    error = re.compile(r"Error: .*@ (\d+)$")
    complete = pathlib.Path(golden, "complete.txt").read_text().splitlines()
    wrong = []
    for number, (bold, text) in sorted(check_point_entries(manpage).items()):
        reports = [path.read_text(errors="replace").splitlines() for path in sorted(pathlib.Path(golden).glob("*.txt"))]
        seen = 0
        for lines in reports:
            for at, line in enumerate(lines):
                found = error.search(line)
                if not found or int(found.group(1)) != number:
                    continue
                seen += 1
                before = at - 1
                while before >= 0 and (not lines[before] or lines[before].startswith(" ") or error.search(lines[before])):
                    before -= 1
                name = label(lines[before]) if before >= 0 else ""
                if name not in bold:
                    wrong.append(f"the entry for check point {number} does not name \"{name}\", the line before it")
            for name in bold:
                if re.search(re.escape(name) + r" line is (then )?missing", text) and any(
                        error.search(line) and int(error.search(line).group(1)) == number for line in lines):
                    count = lambda report: sum(1 for line in report if line.startswith(name + ":"))
                    if count(lines) >= count(complete):
                        wrong.append(f"the entry for check point {number} says the \"{name}\" line is missing, "
                                     "and its reports have it")
        if seen == 0:
            wrong.append(f"no golden report shows check point {number}")
    return sorted(set(wrong))


def main():
    manpage, golden, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    section = diagnostics(manpage)
    # The words of each entry, whatever the fonts made of their spaces.
    flat = re.sub(r"\s+", "", section)
    missing = []
    points = set()
    sources = []
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*.cpp")) + sorted(pathlib.Path(folder).rglob("*.h")):
            text = path.read_text()
            sources.append(text)
            for message in messages(text):
                if re.sub(r"\s+", "", message) not in flat:
                    missing.append(f"{path}: the message \"{message}\" has no entry under DIAGNOSTICS")
            points.update(check_points(text))
    if len(points) < 8:
        missing.append(f"found only {len(points)} check points in the program")
    for point in sorted(points):
        if not re.search(rf"(?m)^{point}$", section):
            missing.append(f"check point {point} has no entry under DIAGNOSTICS")
    missing += stale_entries(manpage, sources)
    missing += misplaced_check_points(manpage, golden)
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
