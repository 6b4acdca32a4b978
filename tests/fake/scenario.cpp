// SPDX-License-Identifier: MIT
// Reading a scenario file: one key a line, later lines winning.

#include "scenario.h"

#include "scenario_text.h"
#include "support/whole_file.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace fake {

// Builds a Scenario by starting from defaults and then applying a text file to it line by line.
// loadScenario calls load, which splits the file into lines and gives each one to parseLine, where
// the first word selects what the rest of the line sets. An include line calls load again on the
// same Scenario, so the included lines take effect exactly where the include stands. Parser is the
// cursor over one line: each reader picks up where the last one stopped, so they must be called in
// the order the line is written. Malformed input is not reported to the caller; it ends the
// process through fail.
const std::vector<Enumerant> &enumerants()
{
    // Built on the first call and shared by reference afterwards. A row added with Kind::Lookup
    // also becomes a default entry in enumValues, through setDefaults.
    static const std::vector<Enumerant> all = {
        {"ALC_MAJOR_VERSION", ALC_MAJOR_VERSION, Kind::Alc},
        {"ALC_MINOR_VERSION", ALC_MINOR_VERSION, Kind::Alc},
        {"ALC_DEFAULT_DEVICE_SPECIFIER", ALC_DEFAULT_DEVICE_SPECIFIER, Kind::Alc},
        {"ALC_DEVICE_SPECIFIER", ALC_DEVICE_SPECIFIER, Kind::Alc},
        {"ALC_EXTENSIONS", ALC_EXTENSIONS, Kind::Alc},
        {"ALC_DEFAULT_ALL_DEVICES_SPECIFIER", ALC_DEFAULT_ALL_DEVICES_SPECIFIER, Kind::Alc},
        {"ALC_ALL_DEVICES_SPECIFIER", ALC_ALL_DEVICES_SPECIFIER, Kind::Alc},
        {"ALC_CAPTURE_DEVICE_SPECIFIER", ALC_CAPTURE_DEVICE_SPECIFIER, Kind::Alc},
        {"ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER", ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER, Kind::Alc},
        {"ALC_NUM_HRTF_SPECIFIERS_SOFT", ALC_NUM_HRTF_SPECIFIERS_SOFT, Kind::Alc},
        {"ALC_HRTF_SPECIFIER_SOFT", ALC_HRTF_SPECIFIER_SOFT, Kind::Alc},
        {"ALC_EFX_MAJOR_VERSION", ALC_EFX_MAJOR_VERSION, Kind::Alc},
        {"ALC_EFX_MINOR_VERSION", ALC_EFX_MINOR_VERSION, Kind::Alc},
        {"ALC_MAX_AUXILIARY_SENDS", ALC_MAX_AUXILIARY_SENDS, Kind::Alc},
        {"AL_VENDOR", AL_VENDOR, Kind::Al},
        {"AL_VERSION", AL_VERSION, Kind::Al},
        {"AL_RENDERER", AL_RENDERER, Kind::Al},
        {"AL_EXTENSIONS", AL_EXTENSIONS, Kind::Al},
        {"AL_NUM_RESAMPLERS_SOFT", AL_NUM_RESAMPLERS_SOFT, Kind::Al},
        {"AL_DEFAULT_RESAMPLER_SOFT", AL_DEFAULT_RESAMPLER_SOFT, Kind::Al},
        {"AL_RESAMPLER_NAME_SOFT", AL_RESAMPLER_NAME_SOFT, Kind::Al},
        {"AL_FILTER_LOWPASS", AL_FILTER_LOWPASS, Kind::Lookup},
        {"AL_FILTER_HIGHPASS", AL_FILTER_HIGHPASS, Kind::Lookup},
        {"AL_FILTER_BANDPASS", AL_FILTER_BANDPASS, Kind::Lookup},
        {"AL_EFFECT_REVERB", AL_EFFECT_REVERB, Kind::Lookup},
        {"AL_EFFECT_CHORUS", AL_EFFECT_CHORUS, Kind::Lookup},
        {"AL_EFFECT_DISTORTION", AL_EFFECT_DISTORTION, Kind::Lookup},
        {"AL_EFFECT_ECHO", AL_EFFECT_ECHO, Kind::Lookup},
        {"AL_EFFECT_FLANGER", AL_EFFECT_FLANGER, Kind::Lookup},
        {"AL_EFFECT_FREQUENCY_SHIFTER", AL_EFFECT_FREQUENCY_SHIFTER, Kind::Lookup},
        {"AL_EFFECT_VOCAL_MORPHER", AL_EFFECT_VOCAL_MORPHER, Kind::Lookup},
        {"AL_EFFECT_PITCH_SHIFTER", AL_EFFECT_PITCH_SHIFTER, Kind::Lookup},
        {"AL_EFFECT_RING_MODULATOR", AL_EFFECT_RING_MODULATOR, Kind::Lookup},
        {"AL_EFFECT_AUTOWAH", AL_EFFECT_AUTOWAH, Kind::Lookup},
        {"AL_EFFECT_COMPRESSOR", AL_EFFECT_COMPRESSOR, Kind::Lookup},
        {"AL_EFFECT_EQUALIZER", AL_EFFECT_EQUALIZER, Kind::Lookup},
        {"AL_EFFECT_EAXREVERB", AL_EFFECT_EAXREVERB, Kind::Lookup},
        {"AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT, Kind::Lookup},
        {"AL_EFFECT_DEDICATED_DIALOGUE", AL_EFFECT_DEDICATED_DIALOGUE, Kind::Lookup},
    };
    return all;
}

void fail(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("fake libopenal: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    // Never returns, which lets callers use a failed check as the end of a path without a return
    // value. abort runs no atexit handlers or static destructors.
    std::abort();
}

namespace {

// Borrows both pointers: file and the text behind p must outlive the parser. p only moves forward,
// and the terminating NUL marks the end of the line.
struct Parser {
    const char *file;
    int line;
    const char *p;

    [[noreturn]] void error(const char *what)
    {
        fail("%s:%d: %s", file, line, what);
    }

    void skipSpace()
    {
        scenario_text::skipSpace(p);
    }

    // Stops at white space or '=', so "status=3" and "status = 3" read alike. The result is empty
    // at the end of the line or directly before '='. A '#' or a quote does not end a word.
    std::string word()
    {
        skipSpace();
        const char *start = p;
        // isspace is undefined for negative values other than EOF, hence the cast for bytes above
        // 127.
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != '=')
            ++p;
        return std::string(start, p);
    }

    long number()
    {
        skipSpace();
        char *end = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: "0x10" gives 16 and "010"
        // gives 8. Trailing characters are left for the next reader, so "12x" yields 12 and
        // expectEnd then rejects the "x".
        const long value = std::strtol(p, &end, 0);
        if (end == p)
            error("number expected");
        p = end;
        return value;
    }

    std::string quoted()
    {
        std::string out;
        // The helper returns null on success and otherwise the message to report.
        if (const char *what = scenario_text::parseQuoted(p, out))
            error(what);
        return out;
    }

    // An empty optional is a valid result, meaning a null answer, and is distinct from an empty
    // string.
    std::optional<std::string> text()
    {
        std::optional<std::string> value;
        if (const char *what = scenario_text::parseText(p, value))
            error(what);
        return value;
    }

    // Tries the table of names first, then reads the word as a number, so a parameter missing from
    // the table can still be given by value.
    int enumerant()
    {
        const std::string name = word();
        for (const Enumerant &e : enumerants())
            if (name == e.name)
                return e.value;
        char *end = nullptr;
        const long value = std::strtol(name.c_str(), &end, 0);
        // strtol on an empty word also stops at the NUL and would pass as 0, so emptiness is
        // tested separately. A misspelt name stops at its first letter, leaving *end non-zero.
        if (name.empty() || *end)
            error("unknown enumerant");
        return static_cast<int>(value);
    }

    // The result indexes the per-scope arrays of Scenario, so only the three real scopes are
    // returned, never ScopeCount.
    Scope scope()
    {
        const std::string name = word();
        if (name == "nodevice")
            return NoDevice;
        if (name == "device")
            return Device;
        if (name == "context")
            return Context;
        error("scope must be nodevice, device or context");
    }

    void expectEquals()
    {
        skipSpace();
        if (*p != '=')
            error("'=' expected");
        ++p;
    }

    // Allows a trailing comment after a complete value, but nothing else.
    void expectEnd()
    {
        skipSpace();
        if (*p && *p != '#')
            error("unexpected text at end of line");
    }
};

// Declared ahead because parseLine and load call each other for includes.
void load(Scenario &scenario, const char *path, int depth);

// The function and, when one is given, the argument that a key applies to.
void readCall(Parser &in, std::string &function, std::string &argument)
{
    function = in.word();
    in.skipSpace();
    // One character decides: a quote starts an argument that may hold spaces, '=' means no
    // argument and leaves the caller's string untouched, and anything else is a bare word.
    if (*in.p == '"')
        argument = in.quoted();
    else if (*in.p != '=')
        argument = in.word();
}

void parseLine(Parser &in, Scenario &scenario, const char *path, int depth)
{
    const std::string key = in.word();
    // A comment is recognised by its first character, so "#note" and "# note" are both skipped.
    if (key.empty() || key[0] == '#')
        return;

    if (key == "include") {
        const std::string name = in.word();
        std::string dir = path;
        const std::size_t slash = dir.rfind('/');
        // A relative name is resolved against the including file, not the working directory:
        // "sub/a" including "b" loads "sub/b". An absolute name, or an including path without a
        // slash, gets no prefix.
        dir = slash == std::string::npos || name[0] == '/' ? std::string() : dir.substr(0, slash + 1);
        // The temporary path lives until load returns, so the nested parsers can keep pointing to
        // it.
        load(scenario, (dir + name).c_str(), depth + 1);
        return;
    }
    // Lines for the test runner, not for the library: read here too, so both
    // read a scenario alike, includes and all.
    if (key == "args") {
        in.expectEquals();
        // A later args line replaces the whole list instead of adding to it.
        scenario.args.clear();
        if (const char *what = scenario_text::parseQuotedList(in.p, scenario.args))
            in.error(what);
    } else if (key == "status") {
        in.expectEquals();
        scenario.status = static_cast<int>(in.number());
    } else if (key == "string") {
        const Scope scope = in.scope();
        const int param = in.enumerant();
        in.expectEquals();
        // A null text still creates an entry, so a parameter answered with null differs from one
        // never mentioned.
        scenario.strings[scope][param] = in.text();
    } else if (key == "int") {
        const Scope scope = in.scope();
        const int param = in.enumerant();
        in.expectEquals();
        scenario.integers[scope][param] = static_cast<int>(in.number());
    } else if (key == "extension") {
        const Scope scope = in.scope();
        const std::string name = in.word();
        in.expectEquals();
        scenario.extensions[scope][name] = in.number() != 0;
    } else if (key == "stringi") {
        // stringi SCOPE PARAM = name list        (index i: the i-th name)
        // stringi SCOPE PARAM INDEX = text|null  (one index)
        const Scope scope = in.scope();
        const int param = in.enumerant();
        in.skipSpace();
        // A reference into the map, created empty if absent, so both forms below edit the stored
        // list in place.
        auto &list = scenario.indexed[scope][param];
        if (*in.p == '=') {
            in.expectEquals();
            const std::optional<std::string> names = in.text();
            list.clear();
            // Laid out like a device list: NUL-terminated names end to end.
            if (names)
                for (std::size_t at = 0; at < names->size();) {
                    // "a\0b" has size 3: the first pass finds the NUL at 1, stores "a" and moves
                    // to 2; the second finds none, uses 3 as the end, stores "b" and stops. One
                    // trailing NUL adds no empty name.
                    std::size_t end = names->find('\0', at);
                    if (end == std::string::npos)
                        end = names->size();
                    list.emplace_back(names->substr(at, end - at));
                    at = end + 1;
                }
        } else {
            const long index = in.number();
            in.expectEquals();
            // Must come before the casts, which would turn a negative index into a huge size.
            if (index < 0)
                in.error("index must not be negative");
            // Setting index 2 in an empty list grows it to three entries; 0 and 1 become empty
            // strings, not nulls. Existing entries are kept.
            if (list.size() <= static_cast<std::size_t>(index))
                list.resize(static_cast<std::size_t>(index) + 1, std::string());
            list[static_cast<std::size_t>(index)] = in.text();
        }
    } else if (key == "enum") {
        const std::string name = in.word();
        in.expectEquals();
        // Replaces the header value that setDefaults may have stored under this name.
        scenario.enumValues[name] = static_cast<int>(in.number());
    } else if (key == "proc") {
        const std::string name = in.word();
        in.expectEquals();
        // Any word other than "missing" stores false, which undoes an earlier line for the same
        // name.
        scenario.procMissing[name] = in.word() == "missing";
    } else if (key == "raise") {
        // raise FUNCTION [ARGUMENT] [#N] = CODE
        Raise r;
        r.function = in.word();
        for (;;) {
            in.skipSpace();
            if (*in.p == '=')
                break;
            // Before the '=', '#' introduces the occurrence and not a comment. It must follow a
            // space: "raise f x #2 = 7" sets argument x and occurrence 2, while "x#2" would be
            // read as one argument.
            if (*in.p == '#') {
                ++in.p;
                r.occurrence = in.number();
            } else if (*in.p == '"') {
                r.argument = in.quoted();
            } else {
                r.argument = in.word();
            }
        }
        in.expectEquals();
        r.code = static_cast<int>(in.number());
        // Raises accumulate, as do interruptions below: a second line for the same function adds
        // an entry and does not replace the first.
        scenario.raises.push_back(r);
    } else if (key == "block") {
        // block FUNCTION [ARGUMENT] = SECONDS|forever
        Interruption stall;
        readCall(in, stall.function, stall.argument);
        in.expectEquals();
        in.skipSpace();
        // Only the cursor moves here, since an Interruption starts with the action Forever. The
        // match is by prefix, so "forevermore" leaves "more" for expectEnd to reject.
        if (std::strncmp(in.p, "forever", 7) == 0) {
            in.p += 7;
        } else {
            stall.action = Interruption::Sleep;
            stall.seconds = in.number();
        }
        scenario.interruptions.push_back(stall);
    } else if (key == "crash") {
        // crash FUNCTION [ARGUMENT] = segv|abort|bus
        Interruption crash;
        readCall(in, crash.function, crash.argument);
        in.expectEquals();
        const std::string how = in.word();
        if (how == "segv")
            crash.action = Interruption::Segv;
        else if (how == "abort")
            crash.action = Interruption::Abort;
        else if (how == "bus")
            crash.action = Interruption::Bus;
        else
            in.error("crash must be segv, abort or bus");
        scenario.interruptions.push_back(crash);
    } else if (key == "pending") {
        if (in.scope() != Device)
            in.error("only the device can have an error pending");
        in.expectEquals();
        scenario.pendingOnOpen = static_cast<int>(in.number());
    } else if (key == "open") {
        in.expectEquals();
        scenario.open = in.word();
        // Checked after storing, which is harmless because error does not return.
        if (scenario.open != "known" && scenario.open != "any" && scenario.open != "fail")
            in.error("open must be known, any or fail");
    } else if (key == "context") {
        in.expectEquals();
        scenario.contextFails = in.word() == "fail";
    } else if (key == "makecurrent") {
        in.expectEquals();
        scenario.makeCurrentFails = in.word() == "fail";
    } else if (key == "interrupt") {
        in.expectEquals();
        scenario.interruptMilliseconds = in.number();
    } else if (key == "sigpipe") {
        in.expectEquals();
        scenario.blocksSigpipe = in.word() == "blocked";
    } else if (key == "helpers") {
        in.expectEquals();
        // No word restores leftAlone; once a helpers line is read, a later one can only switch
        // between stopped and killed.
        const std::string what = in.word();
        if (what == "stopped")
            scenario.helpers = Scenario::Helpers::stopped;
        else if (what == "killed")
            scenario.helpers = Scenario::Helpers::killed;
        else
            in.error("helpers must be stopped or killed");
    } else {
        in.error("unknown key");
    }
    // Reached by every key except include, blank lines and comments, which return earlier. "status
    // = 1 2" fails here on the "2".
    in.expectEnd();
}

void load(Scenario &scenario, const char *path, int depth)
{
    // The top file has depth 0, so eight levels of includes are accepted. This also stops a file
    // that includes itself.
    if (depth > 8)
        fail("%s: includes nested too deeply", path);
    std::string content;
    if (!readWholeFile(path, content))
        fail("cannot read scenario %s", path);

    int lineNumber = 0;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        // The copy gives the parser a NUL at the end of the line, and it stays alive for the whole
        // parseLine call.
        const std::string line = content.substr(at, end - at);
        // Blank and comment lines count too, keeping reported numbers true to the file. Counting
        // restarts in each included file.
        ++lineNumber;
        Parser in{path, lineNumber, line.c_str()};
        parseLine(in, scenario, path, depth);
        at = end + 1;
    }
}

void setDefaults(Scenario &scenario)
{
    // Error texts as the library gives them, overridable per scenario.
    const char *alcTexts[] = {"No Error",     "Invalid Device", "Invalid Context",
                              "Invalid Enum", "Invalid Value",  "Out of Memory"};
    const char *alTexts[] = {"No Error",      "Invalid Name",      "Invalid Enum",
                             "Invalid Value", "Invalid Operation", "Out of Memory"};
    // NoDevice and Device share the ALC texts. Context needs its own table because the same code
    // differs there: 0xA002 is "Invalid Context" for ALC but "Invalid Enum" for AL.
    for (int scope = NoDevice; scope <= Device; ++scope) {
        scenario.strings[scope][0] = alcTexts[0];
        for (int i = 1; i <= 5; ++i)
            scenario.strings[scope][0xA000 + i] = alcTexts[i];
    }
    scenario.strings[Context][0] = alTexts[0];
    for (int i = 1; i <= 5; ++i)
        scenario.strings[Context][0xA000 + i] = alTexts[i];
    for (const Enumerant &e : enumerants())
        if (e.kind == Kind::Lookup)
            scenario.enumValues[e.name] = e.value;
}

} // namespace

Scenario loadScenario(const char *path)
{
    Scenario scenario;
    // Defaults go in first so that the file's lines can overwrite them. With a null or empty path
    // they are the whole result.
    setDefaults(scenario);
    if (path && *path)
        load(scenario, path, 0);
    return scenario;
}

} // namespace fake
