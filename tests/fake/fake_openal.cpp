// SPDX-License-Identifier: MIT
// A scriptable stand-in for libopenal.so.1. The real library cannot be made
// to fail on demand, so the end-to-end tests load this one instead through
// LD_LIBRARY_PATH. It answers from the scenario file named by
// FAKE_OPENAL_SCENARIO and appends every call it receives to the file named
// by FAKE_OPENAL_LOG. The scenario language is described in
// tests/golden/README.md.
//
// Error semantics follow the API: three error states (no device, the
// device, the current context), each holding one pending error; the first
// error raised sticks until the matching get-error call takes and clears it.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include "scenario_text.h"

#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// The enumerants the scenarios may name, with the values of the published
// headers, which name every one. alGetEnumValue answers from the
// AL_FILTER_/AL_EFFECT_ rows.
struct Enumerant {
    const char *name;
    int value;
};
constexpr Enumerant enumerants[] = {
    {"ALC_MAJOR_VERSION", ALC_MAJOR_VERSION},
    {"ALC_MINOR_VERSION", ALC_MINOR_VERSION},
    {"ALC_DEFAULT_DEVICE_SPECIFIER", ALC_DEFAULT_DEVICE_SPECIFIER},
    {"ALC_DEVICE_SPECIFIER", ALC_DEVICE_SPECIFIER},
    {"ALC_EXTENSIONS", ALC_EXTENSIONS},
    {"ALC_DEFAULT_ALL_DEVICES_SPECIFIER", ALC_DEFAULT_ALL_DEVICES_SPECIFIER},
    {"ALC_ALL_DEVICES_SPECIFIER", ALC_ALL_DEVICES_SPECIFIER},
    {"ALC_CAPTURE_DEVICE_SPECIFIER", ALC_CAPTURE_DEVICE_SPECIFIER},
    {"ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER", ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER},
    {"ALC_NUM_HRTF_SPECIFIERS_SOFT", ALC_NUM_HRTF_SPECIFIERS_SOFT},
    {"ALC_HRTF_SPECIFIER_SOFT", ALC_HRTF_SPECIFIER_SOFT},
    {"ALC_EFX_MAJOR_VERSION", ALC_EFX_MAJOR_VERSION},
    {"ALC_EFX_MINOR_VERSION", ALC_EFX_MINOR_VERSION},
    {"ALC_MAX_AUXILIARY_SENDS", ALC_MAX_AUXILIARY_SENDS},
    {"AL_VENDOR", AL_VENDOR},
    {"AL_VERSION", AL_VERSION},
    {"AL_RENDERER", AL_RENDERER},
    {"AL_EXTENSIONS", AL_EXTENSIONS},
    {"AL_NUM_RESAMPLERS_SOFT", AL_NUM_RESAMPLERS_SOFT},
    {"AL_DEFAULT_RESAMPLER_SOFT", AL_DEFAULT_RESAMPLER_SOFT},
    {"AL_RESAMPLER_NAME_SOFT", AL_RESAMPLER_NAME_SOFT},
    {"AL_FILTER_LOWPASS", AL_FILTER_LOWPASS},
    {"AL_FILTER_HIGHPASS", AL_FILTER_HIGHPASS},
    {"AL_FILTER_BANDPASS", AL_FILTER_BANDPASS},
    {"AL_EFFECT_REVERB", AL_EFFECT_REVERB},
    {"AL_EFFECT_CHORUS", AL_EFFECT_CHORUS},
    {"AL_EFFECT_DISTORTION", AL_EFFECT_DISTORTION},
    {"AL_EFFECT_ECHO", AL_EFFECT_ECHO},
    {"AL_EFFECT_FLANGER", AL_EFFECT_FLANGER},
    {"AL_EFFECT_FREQUENCY_SHIFTER", AL_EFFECT_FREQUENCY_SHIFTER},
    {"AL_EFFECT_VOCAL_MORPHER", AL_EFFECT_VOCAL_MORPHER},
    {"AL_EFFECT_PITCH_SHIFTER", AL_EFFECT_PITCH_SHIFTER},
    {"AL_EFFECT_RING_MODULATOR", AL_EFFECT_RING_MODULATOR},
    {"AL_EFFECT_AUTOWAH", AL_EFFECT_AUTOWAH},
    {"AL_EFFECT_COMPRESSOR", AL_EFFECT_COMPRESSOR},
    {"AL_EFFECT_EQUALIZER", AL_EFFECT_EQUALIZER},
    {"AL_EFFECT_EAXREVERB", AL_EFFECT_EAXREVERB},
    {"AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT},
    {"AL_EFFECT_DEDICATED_DIALOGUE", AL_EFFECT_DEDICATED_DIALOGUE},
};

const char *enumName(int value, bool al)
{
    for (const Enumerant &e : enumerants)
        if (e.value == value && (std::strncmp(e.name, "ALC_", 4) == 0) != al &&
            std::strncmp(e.name, "AL_FILTER_", 10) != 0 && std::strncmp(e.name, "AL_EFFECT_", 10) != 0)
            return e.name;
    return nullptr;
}

[[noreturn]] void fail(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("fake libopenal: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

enum Scope { NoDevice, Device, Context, ScopeCount };

struct Raise {
    std::string function;
    std::string argument; // empty: any argument
    long occurrence = 0;  // 0: every matching call
    long seen = 0;
    int code = 0;
};

// A call that does not return for a while, or ever: a sound server that
// does not answer.
struct Block {
    std::string function;
    std::string argument; // empty: any argument
    long seconds = -1;    // -1: until the process is killed
};

struct Scenario {
    // Per scope: string answers (nullopt: null pointer), integer answers,
    // extension presence, indexed strings.
    std::map<int, std::optional<std::string>> strings[ScopeCount];
    std::map<int, int> integers[ScopeCount];
    std::map<std::string, bool> extensions[ScopeCount];
    std::map<int, std::vector<std::optional<std::string>>> indexed[ScopeCount];
    std::map<std::string, int> enumValues;
    std::map<std::string, bool> procMissing;
    std::vector<Raise> raises;
    std::vector<Block> blocks;
    int pendingOnOpen = 0; // the device's error from the moment it is opened
    std::string open = "known";
    bool contextFails = false;
    bool makeCurrentFails = false;
};

Scenario scenario;
int errors[ScopeCount];
std::FILE *logFile;
bool loaded;

int devicesOpened;
std::string openedName; // the name the last device was opened by
int contextsCreated;
ALCcontext *current;

// Handles are addresses inside these arrays, so a stale or foreign pointer
// is recognisable.
char deviceObjects[16];
char contextObjects[16];

// ---------------------------------------------------------------- parsing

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

    std::string word()
    {
        skipSpace();
        const char *start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != '=')
            ++p;
        return std::string(start, p);
    }

    long number()
    {
        skipSpace();
        char *end = nullptr;
        const long value = std::strtol(p, &end, 0);
        if (end == p)
            error("number expected");
        p = end;
        return value;
    }

    std::string quoted()
    {
        std::string out;
        if (const char *what = scenario_text::parseQuoted(p, out))
            error(what);
        return out;
    }

    std::optional<std::string> text()
    {
        std::optional<std::string> value;
        if (const char *what = scenario_text::parseText(p, value))
            error(what);
        return value;
    }

    int enumerant()
    {
        const std::string name = word();
        for (const Enumerant &e : enumerants)
            if (name == e.name)
                return e.value;
        char *end = nullptr;
        const long value = std::strtol(name.c_str(), &end, 0);
        if (name.empty() || *end)
            error("unknown enumerant");
        return static_cast<int>(value);
    }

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

    void expectEnd()
    {
        skipSpace();
        if (*p && *p != '#')
            error("unexpected text at end of line");
    }
};

void load(const char *path, int depth);

void parseLine(Parser &in, const char *path, int depth)
{
    const std::string key = in.word();
    if (key.empty() || key[0] == '#')
        return;

    if (key == "include") {
        const std::string name = in.word();
        std::string dir = path;
        const std::size_t slash = dir.rfind('/');
        dir = slash == std::string::npos || name[0] == '/' ? std::string() : dir.substr(0, slash + 1);
        load((dir + name).c_str(), depth + 1);
        return;
    }
    // Lines for the test runner, not for the library.
    if (key == "args" || key == "status")
        return;

    if (key == "string") {
        const Scope scope = in.scope();
        const int param = in.enumerant();
        in.expectEquals();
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
        auto &list = scenario.indexed[scope][param];
        if (*in.p == '=') {
            in.expectEquals();
            const std::optional<std::string> names = in.text();
            list.clear();
            // Laid out like a device list: NUL-terminated names end to end.
            if (names)
                for (std::size_t at = 0; at < names->size();) {
                    std::size_t end = names->find('\0', at);
                    if (end == std::string::npos)
                        end = names->size();
                    list.emplace_back(names->substr(at, end - at));
                    at = end + 1;
                }
        } else {
            const long index = in.number();
            in.expectEquals();
            if (index < 0)
                in.error("index must not be negative");
            if (list.size() <= static_cast<std::size_t>(index))
                list.resize(static_cast<std::size_t>(index) + 1, std::string());
            list[static_cast<std::size_t>(index)] = in.text();
        }
    } else if (key == "enum") {
        const std::string name = in.word();
        in.expectEquals();
        scenario.enumValues[name] = static_cast<int>(in.number());
    } else if (key == "proc") {
        const std::string name = in.word();
        in.expectEquals();
        scenario.procMissing[name] = in.word() == "missing";
    } else if (key == "raise") {
        // raise FUNCTION [ARGUMENT] [#N] = CODE
        Raise r;
        r.function = in.word();
        for (;;) {
            in.skipSpace();
            if (*in.p == '=')
                break;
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
        scenario.raises.push_back(r);
    } else if (key == "block") {
        // block FUNCTION [ARGUMENT] = SECONDS|forever
        Block b;
        b.function = in.word();
        in.skipSpace();
        if (*in.p == '"')
            b.argument = in.quoted();
        else if (*in.p != '=')
            b.argument = in.word();
        in.expectEquals();
        in.skipSpace();
        if (std::strncmp(in.p, "forever", 7) == 0)
            in.p += 7;
        else
            b.seconds = in.number();
        scenario.blocks.push_back(b);
    } else if (key == "pending") {
        if (in.scope() != Device)
            in.error("only the device can have an error pending");
        in.expectEquals();
        scenario.pendingOnOpen = static_cast<int>(in.number());
    } else if (key == "open") {
        in.expectEquals();
        scenario.open = in.word();
        if (scenario.open != "known" && scenario.open != "any" && scenario.open != "fail")
            in.error("open must be known, any or fail");
    } else if (key == "context") {
        in.expectEquals();
        scenario.contextFails = in.word() == "fail";
    } else if (key == "makecurrent") {
        in.expectEquals();
        scenario.makeCurrentFails = in.word() == "fail";
    } else {
        in.error("unknown key");
    }
    in.expectEnd();
}

void load(const char *path, int depth)
{
    if (depth > 8)
        fail("%s: includes nested too deeply", path);
    std::FILE *file = std::fopen(path, "r");
    if (!file)
        fail("cannot read scenario %s", path);
    std::string content;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    std::fclose(file);

    int lineNumber = 0;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(at, end - at);
        ++lineNumber;
        Parser in{path, lineNumber, line.c_str()};
        parseLine(in, path, depth);
        at = end + 1;
    }
}

void setDefaults()
{
    // Error texts as the library gives them, overridable per scenario.
    const char *alcTexts[] = {"No Error",     "Invalid Device", "Invalid Context",
                              "Invalid Enum", "Invalid Value",  "Out of Memory"};
    const char *alTexts[] = {"No Error",      "Invalid Name",      "Invalid Enum",
                             "Invalid Value", "Invalid Operation", "Out of Memory"};
    for (int scope = NoDevice; scope <= Device; ++scope) {
        scenario.strings[scope][0] = alcTexts[0];
        for (int i = 1; i <= 5; ++i)
            scenario.strings[scope][0xA000 + i] = alcTexts[i];
    }
    scenario.strings[Context][0] = alTexts[0];
    for (int i = 1; i <= 5; ++i)
        scenario.strings[Context][0xA000 + i] = alTexts[i];
    for (const Enumerant &e : enumerants)
        if (std::strncmp(e.name, "AL_FILTER_", 10) == 0 || std::strncmp(e.name, "AL_EFFECT_", 10) == 0)
            scenario.enumValues[e.name] = e.value;
}

void ensureLoaded()
{
    if (loaded)
        return;
    loaded = true;
    setDefaults();
    const char *path = std::getenv("FAKE_OPENAL_SCENARIO");
    if (path && *path)
        load(path, 0);
    const char *logPath = std::getenv("FAKE_OPENAL_LOG");
    if (logPath && *logPath) {
        logFile = std::fopen(logPath, "w");
        if (!logFile)
            fail("cannot write log %s", logPath);
    }
}

// ---------------------------------------------------------------- logging

// Long strings are cut in the log: it records calls, not payloads.
std::string quote(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    std::size_t n = 0;
    for (const char *c = text; *c; ++c, ++n) {
        if (n == 60) {
            out += "...";
            break;
        }
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

// "dev1", "ctx2", ...: the handle's place in its array, counted from 1.
std::string handleId(const void *handle, const char (&objects)[16], const char *prefix, const char *null,
                     const char *foreign)
{
    if (!handle)
        return null;
    const char *p = static_cast<const char *>(handle);
    if (p >= objects && p < objects + sizeof objects)
        return prefix + std::to_string(p - objects + 1);
    return foreign;
}

std::string deviceId(const ALCdevice *device)
{
    return handleId(device, deviceObjects, "dev", "nodevice", "foreign-device");
}

std::string contextId(const ALCcontext *context)
{
    return handleId(context, contextObjects, "ctx", "null", "foreign-context");
}

std::string enumText(int value, bool al)
{
    if (const char *name = enumName(value, al))
        return name;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(value));
    return hex;
}

void logCall(const std::string &line)
{
    if (!logFile)
        return;
    std::fputs(line.c_str(), logFile);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

// ---------------------------------------------------------------- errors

Scope deviceScope(const ALCdevice *device)
{
    return device ? Device : NoDevice;
}

void setError(Scope scope, int code)
{
    if (errors[scope] == 0)
        errors[scope] = code;
}

// Apply the scripted raises for this call; `argument` is what the scenario
// names (an enumerant's name, or the string passed). Returns whether the
// call failed, in which case integer queries fill in nothing.
bool raiseFor(const char *function, const std::string &argument, Scope scope)
{
    bool raised = false;
    for (Raise &r : scenario.raises) {
        if (r.function != function || (!r.argument.empty() && r.argument != argument))
            continue;
        ++r.seen;
        if (r.occurrence == 0 || r.occurrence == r.seen) {
            setError(scope, r.code);
            raised = true;
        }
    }
    return raised;
}

// While a call is held, the signal that ends the process is noted in the
// file named by FAKE_OPENAL_SIGNALS, so a test can tell Ctrl-C from a
// timeout's SIGTERM. The process still ends by that same signal.
int signalsFile = -1;

void noteSignal(int number)
{
    const char *name = number == SIGINT ? "SIGINT\n" : number == SIGTERM ? "SIGTERM\n" : "SIGHUP\n";
    [[maybe_unused]] const ssize_t written = write(signalsFile, name, std::strlen(name));
    std::signal(number, SIG_DFL);
    raise(number);
}

void noteEndingSignals()
{
    const char *path = std::getenv("FAKE_OPENAL_SIGNALS");
    if (!path || !*path || signalsFile >= 0)
        return;
    signalsFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (signalsFile < 0)
        return;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        // A signal the process was started with ignored stays ignored.
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            std::signal(number, noteSignal);
    }
}

void blockFor(const char *function, const std::string &argument)
{
    for (const Block &b : scenario.blocks) {
        if (b.function != function || (!b.argument.empty() && b.argument != argument))
            continue;
        noteEndingSignals();
        if (b.seconds < 0)
            for (;;)
                pause();
        timespec left{b.seconds, 0};
        while (nanosleep(&left, &left) != 0) {
        }
    }
}

const char *answer(Scope scope, int param)
{
    const auto &strings = scenario.strings[scope];
    const auto found = strings.find(param);
    if (found == strings.end())
        return nullptr;
    return found->second ? found->second->c_str() : nullptr;
}

bool listed(int param, const char *name)
{
    const auto found = scenario.strings[NoDevice].find(param);
    if (found == scenario.strings[NoDevice].end() || !found->second)
        return false;
    const std::string &list = *found->second;
    for (std::size_t at = 0; at < list.size();) {
        const char *entry = list.c_str() + at;
        if (!*entry)
            break;
        if (std::strcmp(entry, name) == 0)
            return true;
        at += std::strlen(entry) + 1;
    }
    return false;
}

const ALCchar *ALC_APIENTRY fakeAlcGetStringiSOFT(ALCdevice *device, ALCenum param, ALCsizei index);
const ALchar *AL_APIENTRY fakeAlGetStringiSOFT(ALenum param, ALsizei index);

const char *indexedAnswer(Scope scope, int param, int index, const char *function)
{
    const auto &lists = scenario.indexed[scope];
    const auto found = lists.find(param);
    if (found == lists.end() || index < 0 || static_cast<std::size_t>(index) >= found->second.size()) {
        setError(scope, scope == Context ? AL_INVALID_VALUE : ALC_INVALID_VALUE);
        return nullptr;
    }
    raiseFor(function, std::to_string(index), scope);
    const auto &entry = found->second[static_cast<std::size_t>(index)];
    return entry ? entry->c_str() : nullptr;
}

} // namespace

// ---------------------------------------------------------------- ALC

FAKE_API ALCdevice *ALC_APIENTRY alcOpenDevice(const ALCchar *name)
{
    ensureLoaded();
    blockFor("alcOpenDevice", name ? name : "");
    bool ok =
        scenario.open == "any" || (scenario.open == "known" &&
                                   (!name || listed(ALC_ALL_DEVICES_SPECIFIER, name) ||
                                    listed(ALC_DEVICE_SPECIFIER, name) || listed(ALC_CAPTURE_DEVICE_SPECIFIER, name)));
    if (devicesOpened >= static_cast<int>(sizeof deviceObjects))
        ok = false;
    ALCdevice *device = nullptr;
    if (ok) {
        device = reinterpret_cast<ALCdevice *>(deviceObjects + devicesOpened++);
        openedName = name ? name : "";
        errors[Device] = scenario.pendingOnOpen;
    } else {
        setError(NoDevice, ALC_INVALID_VALUE);
    }
    logCall("alcOpenDevice(" + quote(name) + ") = " + (device ? deviceId(device) : "null"));
    return device;
}

FAKE_API ALCboolean ALC_APIENTRY alcCloseDevice(ALCdevice *device)
{
    ensureLoaded();
    blockFor("alcCloseDevice", "");
    logCall("alcCloseDevice(" + deviceId(device) + ")");
    return ALC_TRUE;
}

FAKE_API ALCcontext *ALC_APIENTRY alcCreateContext(ALCdevice *device, const ALCint *attributes)
{
    ensureLoaded();
    blockFor("alcCreateContext", "");
    ALCcontext *context = nullptr;
    if (!scenario.contextFails && contextsCreated < static_cast<int>(sizeof contextObjects)) {
        context = reinterpret_cast<ALCcontext *>(contextObjects + contextsCreated++);
    } else {
        setError(deviceScope(device), ALC_INVALID_VALUE);
    }
    logCall("alcCreateContext(" + deviceId(device) + ", " + (attributes ? "attributes" : "null") +
            ") = " + contextId(context));
    return context;
}

FAKE_API ALCboolean ALC_APIENTRY alcMakeContextCurrent(ALCcontext *context)
{
    ensureLoaded();
    const bool ok = !context || !scenario.makeCurrentFails;
    if (ok)
        current = context;
    else
        setError(NoDevice, ALC_INVALID_CONTEXT);
    logCall("alcMakeContextCurrent(" + contextId(context) + ") = " + (ok ? "true" : "false"));
    return ok ? ALC_TRUE : ALC_FALSE;
}

FAKE_API void ALC_APIENTRY alcDestroyContext(ALCcontext *context)
{
    ensureLoaded();
    logCall("alcDestroyContext(" + contextId(context) + ")");
}

FAKE_API const ALCchar *ALC_APIENTRY alcGetString(ALCdevice *device, ALCenum param)
{
    ensureLoaded();
    const Scope scope = deviceScope(device);
    blockFor("alcGetString", enumText(param, false));
    raiseFor("alcGetString", enumText(param, false), scope);
    const char *result = answer(scope, param);
    // Unscripted, an open device is named by the name it was opened by.
    if (scope == Device && !scenario.strings[Device].count(param) &&
        (param == ALC_ALL_DEVICES_SPECIFIER || param == ALC_DEVICE_SPECIFIER))
        result = openedName.c_str();
    logCall("alcGetString(" + deviceId(device) + ", " + enumText(param, false) + ") = " + quote(result));
    return result;
}

FAKE_API void ALC_APIENTRY alcGetIntegerv(ALCdevice *device, ALCenum param, ALCsizei size, ALCint *values)
{
    ensureLoaded();
    const Scope scope = deviceScope(device);
    const bool raised = raiseFor("alcGetIntegerv", enumText(param, false), scope);
    const auto &integers = scenario.integers[scope];
    const auto found = integers.find(param);
    std::string shown;
    if (raised) {
        shown = "unset";
    } else if (found == integers.end()) {
        setError(scope, ALC_INVALID_ENUM);
        shown = "unset";
    } else {
        if (size >= 1) {
            values[0] = found->second;
            shown = std::to_string(found->second);
        }
    }
    logCall("alcGetIntegerv(" + deviceId(device) + ", " + enumText(param, false) + ", " + std::to_string(size) +
            ") = " + shown);
}

FAKE_API ALCenum ALC_APIENTRY alcGetError(ALCdevice *device)
{
    ensureLoaded();
    const Scope scope = deviceScope(device);
    const int code = errors[scope];
    errors[scope] = 0;
    logCall("alcGetError(" + deviceId(device) + ") = " + enumText(code, false));
    return code;
}

FAKE_API ALCboolean ALC_APIENTRY alcIsExtensionPresent(ALCdevice *device, const ALCchar *name)
{
    ensureLoaded();
    const Scope scope = deviceScope(device);
    blockFor("alcIsExtensionPresent", name ? name : "");
    raiseFor("alcIsExtensionPresent", name ? name : "", scope);
    const auto &extensions = scenario.extensions[scope];
    const auto found = name ? extensions.find(name) : extensions.end();
    const bool present = found != extensions.end() && found->second;
    logCall("alcIsExtensionPresent(" + deviceId(device) + ", " + quote(name) + ") = " + (present ? "true" : "false"));
    return present ? ALC_TRUE : ALC_FALSE;
}

FAKE_API void *ALC_APIENTRY alcGetProcAddress(ALCdevice *device, const ALCchar *name)
{
    ensureLoaded();
    void *result = nullptr;
    if (name && std::strcmp(name, "alcGetStringiSOFT") == 0 && !scenario.procMissing["alcGetStringiSOFT"])
        result = reinterpret_cast<void *>(&fakeAlcGetStringiSOFT);
    logCall("alcGetProcAddress(" + deviceId(device) + ", " + quote(name) + ") = " + (result ? "entry" : "null"));
    return result;
}

// ---------------------------------------------------------------- AL

namespace {

void logAl(const std::string &line)
{
    logCall(current ? line : line + " [no current context]");
}

} // namespace

FAKE_API const ALchar *AL_APIENTRY alGetString(ALenum param)
{
    ensureLoaded();
    raiseFor("alGetString", enumText(param, true), Context);
    const char *result = answer(Context, param);
    logAl("alGetString(" + enumText(param, true) + ") = " + quote(result));
    return result;
}

FAKE_API ALint AL_APIENTRY alGetInteger(ALenum param)
{
    ensureLoaded();
    const bool raised = raiseFor("alGetInteger", enumText(param, true), Context);
    const auto &integers = scenario.integers[Context];
    const auto found = integers.find(param);
    ALint value = 0;
    if (!raised && found == integers.end())
        setError(Context, AL_INVALID_ENUM);
    else if (!raised)
        value = found->second;
    logAl("alGetInteger(" + enumText(param, true) + ") = " + std::to_string(value));
    return value;
}

FAKE_API ALenum AL_APIENTRY alGetError(void)
{
    ensureLoaded();
    const int code = errors[Context];
    errors[Context] = 0;
    logAl("alGetError() = " + enumText(code, true));
    return code;
}

FAKE_API ALboolean AL_APIENTRY alIsExtensionPresent(const ALchar *name)
{
    ensureLoaded();
    raiseFor("alIsExtensionPresent", name ? name : "", Context);
    const auto &extensions = scenario.extensions[Context];
    const auto found = name ? extensions.find(name) : extensions.end();
    const bool present = found != extensions.end() && found->second;
    logAl("alIsExtensionPresent(" + quote(name) + ") = " + (present ? "true" : "false"));
    return present ? AL_TRUE : AL_FALSE;
}

FAKE_API void *AL_APIENTRY alGetProcAddress(const ALchar *name)
{
    ensureLoaded();
    void *result = nullptr;
    if (name && std::strcmp(name, "alGetStringiSOFT") == 0 && !scenario.procMissing["alGetStringiSOFT"])
        result = reinterpret_cast<void *>(&fakeAlGetStringiSOFT);
    logAl("alGetProcAddress(" + quote(name) + ") = " + (result ? "entry" : "null"));
    return result;
}

FAKE_API ALenum AL_APIENTRY alGetEnumValue(const ALchar *name)
{
    ensureLoaded();
    const std::string key = name ? name : "";
    raiseFor("alGetEnumValue", key, Context);
    const auto found = scenario.enumValues.find(key);
    const int value = found == scenario.enumValues.end() ? 0 : found->second;
    logAl("alGetEnumValue(" + quote(name) + ") = " + std::to_string(value));
    return value;
}

namespace {

const ALCchar *ALC_APIENTRY fakeAlcGetStringiSOFT(ALCdevice *device, ALCenum param, ALCsizei index)
{
    const char *result = indexedAnswer(deviceScope(device), param, index, "alcGetStringiSOFT");
    logCall("alcGetStringiSOFT(" + deviceId(device) + ", " + enumText(param, false) + ", " + std::to_string(index) +
            ") = " + quote(result));
    return result;
}

const ALchar *AL_APIENTRY fakeAlGetStringiSOFT(ALenum param, ALsizei index)
{
    const char *result = indexedAnswer(Context, param, index, "alGetStringiSOFT");
    logAl("alGetStringiSOFT(" + enumText(param, true) + ", " + std::to_string(index) + ") = " + quote(result));
    return result;
}

} // namespace
