// SPDX-License-Identifier: MIT
// A scriptable stand-in for libopenal.so.1. The real library cannot be made
// to fail on demand, so the end-to-end tests load this one instead through
// LD_LIBRARY_PATH. It answers from the scenario file named by
// FAKE_OPENAL_SCENARIO (see scenario.h) and appends every call it receives
// to the file named by FAKE_OPENAL_LOG.
//
// Error semantics follow the API: three error states (no device, the
// device, the current context), each holding one pending error; the first
// error raised sticks until the matching get-error call takes and clears it.

#include "scenario.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace fake;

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

const char *enumName(int value, Kind kind)
{
    for (const Enumerant &e : enumerants())
        if (e.value == value && e.kind == kind)
            return e.name;
    return nullptr;
}

// The state letter of process `pid` in /proc, or 0 once it is gone.
char processState(int pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *stat = std::fopen(path.c_str(), "r");
    if (!stat)
        return 0;
    char state = 0;
    // The name in parentheses may hold anything: the state follows its last ')'.
    char line[512] = "";
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char *end = read ? std::strrchr(line, ')') : nullptr;
    if (end && end[1] == ' ')
        state = end[2];
    return state;
}

// The run's helper processes, once the scenario has done something to them.
std::vector<int> helpers;

// Stops or kills every child process of the run, such as the helper that
// watches for stuck calls; a killed one has ended before the run goes on.
void handleChildren(Scenario::Helpers what)
{
    const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    std::FILE *children = std::fopen(path.c_str(), "r");
    if (!children)
        fail("cannot read %s", path.c_str());
    for (int child = 0; std::fscanf(children, "%d", &child) == 1;) {
        kill(child, what == Scenario::Helpers::stopped ? SIGSTOP : SIGKILL);
        helpers.push_back(child); // from here on, the run's signals to it are noted
        for (int tries = 0; what == Scenario::Helpers::killed && tries < 5000; ++tries) {
            const char state = processState(child);
            if (state == 'Z' || state == 0)
                break;
            usleep(1000);
        }
    }
    std::fclose(children);
}

void interrupted(int) {}

// SIGUSR2 from a timer, with a handler installed without SA_RESTART: a
// system call that it interrupts fails with EINTR, and one that had done
// part of its work (a write) returns short.
void startInterrupting(long milliseconds)
{
    struct sigaction action = {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR2;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        fail("cannot create the interrupting timer");
    const timespec every{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    const itimerspec schedule{every, every};
    timer_settime(timer, 0, &schedule, nullptr);
}

void ensureLoaded()
{
    if (loaded)
        return;
    loaded = true;
    scenario = loadScenario(std::getenv("FAKE_OPENAL_SCENARIO"));
    const char *logPath = std::getenv("FAKE_OPENAL_LOG");
    if (logPath && *logPath) {
        logFile = std::fopen(logPath, "w");
        if (!logFile)
            fail("cannot write log %s", logPath);
    }
    if (scenario.helpers != Scenario::Helpers::leftAlone)
        handleChildren(scenario.helpers);
    if (scenario.interruptMilliseconds > 0)
        startInterrupting(scenario.interruptMilliseconds);
    if (scenario.blocksSigpipe) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    }
}

} // namespace

// The run's own kill(), on its way to the kernel: the run looks up its
// symbols in this library before the C library. Each signal the run sends a
// helper of the scenario's is noted in the file FAKE_OPENAL_HELPER_SIGNALS
// names: "SIGKILL helper" while the helper is still the run's (running,
// stopped, or ended and not yet reaped), "SIGKILL reaped helper" once the
// kernel has reaped it, when its number may be another process's.
FAKE_API int kill(pid_t pid, int number)
{
    const char *path = std::getenv("FAKE_OPENAL_HELPER_SIGNALS");
    if (path && *path && std::find(helpers.begin(), helpers.end(), pid) != helpers.end()) {
        if (std::FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "SIG%s %shelper\n", sigabbrev_np(number), processState(pid) ? "" : "reaped ");
            std::fclose(file);
        }
    }
    return static_cast<int>(syscall(SYS_kill, pid, number));
}

namespace {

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

std::string enumText(int value, Kind kind)
{
    if (const char *name = enumName(value, kind))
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

// While a call is held, what the process's standard streams are is written
// to the file named by FAKE_OPENAL_STREAMS, one line each ("0 pipe:[123]",
// "2 closed"): a closed stream must stay held, and no socket of the run's
// may stand in its place.
void noteStreams()
{
    const char *path = std::getenv("FAKE_OPENAL_STREAMS");
    if (!path || !*path)
        return;
    std::FILE *file = std::fopen(path, "w");
    if (!file)
        return;
    for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = "closed";
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length >= 0)
            target[length] = '\0';
        std::fprintf(file, "%d %s\n", fd, target);
    }
    std::fclose(file);
}

// While a call is held, the file named by FAKE_OPENAL_REMOVE is removed: a
// disk that the report filled has room again before the run goes on.
void removeWhileHeld()
{
    const char *path = std::getenv("FAKE_OPENAL_REMOVE");
    if (path && *path)
        unlink(path);
}

void noteEndingSignals()
{
    noteStreams();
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

// As a driver's fault ends a process: by the signal itself, whatever
// handler the program (or a sanitizer) has set.
[[noreturn]] void crashBy(int number)
{
    std::signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

// Every entry point starts here: the scenario is read on the first call,
// and a scripted stall or crash of this call happens before it answers.
void enter(const char *function, const std::string &argument)
{
    ensureLoaded();
    for (const Interruption &i : scenario.interruptions) {
        if (i.function != function || (!i.argument.empty() && i.argument != argument))
            continue;
        switch (i.action) {
        case Interruption::Segv: crashBy(SIGSEGV);
        case Interruption::Bus: crashBy(SIGBUS);
        case Interruption::Abort: std::abort();
        case Interruption::Forever:
            removeWhileHeld();
            noteEndingSignals();
            for (;;)
                pause();
        case Interruption::Sleep: {
            removeWhileHeld();
            noteEndingSignals();
            timespec left{i.seconds, 0};
            while (nanosleep(&left, &left) != 0) {
            }
            break;
        }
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

// alcIsExtensionPresent and alIsExtensionPresent alike.
bool extensionPresent(const char *function, Scope scope, const char *name)
{
    raiseFor(function, name ? name : "", scope);
    const auto &extensions = scenario.extensions[scope];
    const auto found = name ? extensions.find(name) : extensions.end();
    return found != extensions.end() && found->second;
}

// alcGetProcAddress and alGetProcAddress alike: the one entry point each
// hands out, unless the scenario withholds it.
void *entryPoint(const char *name, const char *offered, void *entry)
{
    if (!name || std::strcmp(name, offered) != 0 || scenario.procMissing[offered])
        return nullptr;
    return entry;
}

void logAl(const std::string &line)
{
    logCall(current ? line : line + " [no current context]");
}

} // namespace

// ---------------------------------------------------------------- ALC

FAKE_API ALCdevice *ALC_APIENTRY alcOpenDevice(const ALCchar *name)
{
    enter("alcOpenDevice", name ? name : "");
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
    enter("alcCloseDevice", "");
    logCall("alcCloseDevice(" + deviceId(device) + ")");
    return ALC_TRUE;
}

FAKE_API ALCcontext *ALC_APIENTRY alcCreateContext(ALCdevice *device, const ALCint *attributes)
{
    enter("alcCreateContext", "");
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
    enter("alcMakeContextCurrent", "");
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
    enter("alcDestroyContext", "");
    logCall("alcDestroyContext(" + contextId(context) + ")");
}

FAKE_API const ALCchar *ALC_APIENTRY alcGetString(ALCdevice *device, ALCenum param)
{
    const std::string name = enumText(param, Kind::Alc);
    enter("alcGetString", name);
    const Scope scope = deviceScope(device);
    raiseFor("alcGetString", name, scope);
    const char *result = answer(scope, param);
    // Unscripted, an open device is named by the name it was opened by.
    if (scope == Device && !scenario.strings[Device].count(param) &&
        (param == ALC_ALL_DEVICES_SPECIFIER || param == ALC_DEVICE_SPECIFIER))
        result = openedName.c_str();
    logCall("alcGetString(" + deviceId(device) + ", " + name + ") = " + quote(result));
    return result;
}

FAKE_API void ALC_APIENTRY alcGetIntegerv(ALCdevice *device, ALCenum param, ALCsizei size, ALCint *values)
{
    const std::string name = enumText(param, Kind::Alc);
    enter("alcGetIntegerv", name);
    const Scope scope = deviceScope(device);
    const bool raised = raiseFor("alcGetIntegerv", name, scope);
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
    logCall("alcGetIntegerv(" + deviceId(device) + ", " + name + ", " + std::to_string(size) + ") = " + shown);
}

FAKE_API ALCenum ALC_APIENTRY alcGetError(ALCdevice *device)
{
    enter("alcGetError", "");
    const Scope scope = deviceScope(device);
    const int code = errors[scope];
    errors[scope] = 0;
    logCall("alcGetError(" + deviceId(device) + ") = " + enumText(code, Kind::Alc));
    return code;
}

FAKE_API ALCboolean ALC_APIENTRY alcIsExtensionPresent(ALCdevice *device, const ALCchar *name)
{
    enter("alcIsExtensionPresent", name ? name : "");
    const bool present = extensionPresent("alcIsExtensionPresent", deviceScope(device), name);
    logCall("alcIsExtensionPresent(" + deviceId(device) + ", " + quote(name) + ") = " + (present ? "true" : "false"));
    return present ? ALC_TRUE : ALC_FALSE;
}

FAKE_API void *ALC_APIENTRY alcGetProcAddress(ALCdevice *device, const ALCchar *name)
{
    enter("alcGetProcAddress", name ? name : "");
    void *result = entryPoint(name, "alcGetStringiSOFT", reinterpret_cast<void *>(&fakeAlcGetStringiSOFT));
    logCall("alcGetProcAddress(" + deviceId(device) + ", " + quote(name) + ") = " + (result ? "entry" : "null"));
    return result;
}

// ---------------------------------------------------------------- AL

FAKE_API const ALchar *AL_APIENTRY alGetString(ALenum param)
{
    const std::string name = enumText(param, Kind::Al);
    enter("alGetString", name);
    raiseFor("alGetString", name, Context);
    const char *result = answer(Context, param);
    logAl("alGetString(" + name + ") = " + quote(result));
    return result;
}

FAKE_API ALint AL_APIENTRY alGetInteger(ALenum param)
{
    const std::string name = enumText(param, Kind::Al);
    enter("alGetInteger", name);
    const bool raised = raiseFor("alGetInteger", name, Context);
    const auto &integers = scenario.integers[Context];
    const auto found = integers.find(param);
    ALint value = 0;
    if (!raised && found == integers.end())
        setError(Context, AL_INVALID_ENUM);
    else if (!raised)
        value = found->second;
    logAl("alGetInteger(" + name + ") = " + std::to_string(value));
    return value;
}

FAKE_API ALenum AL_APIENTRY alGetError(void)
{
    enter("alGetError", "");
    const int code = errors[Context];
    errors[Context] = 0;
    logAl("alGetError() = " + enumText(code, Kind::Al));
    return code;
}

FAKE_API ALboolean AL_APIENTRY alIsExtensionPresent(const ALchar *name)
{
    enter("alIsExtensionPresent", name ? name : "");
    const bool present = extensionPresent("alIsExtensionPresent", Context, name);
    logAl("alIsExtensionPresent(" + quote(name) + ") = " + (present ? "true" : "false"));
    return present ? AL_TRUE : AL_FALSE;
}

FAKE_API void *AL_APIENTRY alGetProcAddress(const ALchar *name)
{
    enter("alGetProcAddress", name ? name : "");
    void *result = entryPoint(name, "alGetStringiSOFT", reinterpret_cast<void *>(&fakeAlGetStringiSOFT));
    logAl("alGetProcAddress(" + quote(name) + ") = " + (result ? "entry" : "null"));
    return result;
}

FAKE_API ALenum AL_APIENTRY alGetEnumValue(const ALchar *name)
{
    const std::string key = name ? name : "";
    enter("alGetEnumValue", key);
    raiseFor("alGetEnumValue", key, Context);
    const auto found = scenario.enumValues.find(key);
    const int value = found == scenario.enumValues.end() ? 0 : found->second;
    logAl("alGetEnumValue(" + quote(name) + ") = " + std::to_string(value));
    return value;
}

namespace {

const ALCchar *ALC_APIENTRY fakeAlcGetStringiSOFT(ALCdevice *device, ALCenum param, ALCsizei index)
{
    enter("alcGetStringiSOFT", std::to_string(index));
    const char *result = indexedAnswer(deviceScope(device), param, index, "alcGetStringiSOFT");
    logCall("alcGetStringiSOFT(" + deviceId(device) + ", " + enumText(param, Kind::Alc) + ", " + std::to_string(index) +
            ") = " + quote(result));
    return result;
}

const ALchar *AL_APIENTRY fakeAlGetStringiSOFT(ALenum param, ALsizei index)
{
    enter("alGetStringiSOFT", std::to_string(index));
    const char *result = indexedAnswer(Context, param, index, "alGetStringiSOFT");
    logAl("alGetStringiSOFT(" + enumText(param, Kind::Al) + ", " + std::to_string(index) + ") = " + quote(result));
    return result;
}

} // namespace
