// SPDX-License-Identifier: MIT
#pragma once

// What the stand-in library answers: the scenario file named by
// FAKE_OPENAL_SCENARIO, read once, on the first call. The scenario language
// is described in tests/golden/README.md.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {

// What an enumerant is to the stand-in: a device-level (ALC) or
// context-level (AL) query parameter, or a filter or effect type that
// alGetEnumValue answers for by name.
enum class Kind { Alc, Al, Lookup };

struct Enumerant {
    const char *name;
    int value;
    Kind kind;
};

// The enumerants the scenarios may name, with the values of the published
// headers, which name every one.
const std::vector<Enumerant> &enumerants();

enum Scope { NoDevice, Device, Context, ScopeCount };

struct Raise {
    std::string function;
    std::string argument; // empty: any argument
    long occurrence = 0;  // 0: every matching call
    long seen = 0;
    int code = 0;
};

// A call that does not return as it should: a sound server that does not
// answer for a while or ever, or a driver that crashes the process.
struct Interruption {
    enum Action { Sleep, Forever, Segv, Abort, Bus };
    std::string function;
    std::string argument; // empty: any argument
    Action action = Forever;
    long seconds = 0; // with Sleep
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
    std::vector<Interruption> interruptions;
    int pendingOnOpen = 0; // the device's error from the moment it is opened
    std::string open = "known";
    bool contextFails = false;
    bool makeCurrentFails = false;
    // What happens to the run's helper processes at the first call: stopped
    // (SIGSTOP), as a debugger or a job-control stop may stop them, or killed,
    // as an OOM killer or a user may.
    enum class Helpers { leftAlone, stopped, killed };
    Helpers helpers = Helpers::leftAlone;
    // From the first call on, the run is interrupted this often by a signal
    // whose handler does not restart what it interrupts (0: never), as a
    // library's own timer may: every wait of the run's must go on.
    long interruptMilliseconds = 0;
    // From the first call on, SIGPIPE is blocked in the calling thread, as
    // a sound server's client library may block it: a write to a pipe
    // whose reader has gone then fails with EPIPE, its signal pending.
    bool blocksSigpipe = false;
    // For the test runner: the arguments after the program path, and the
    // exit status the run must end with.
    std::vector<std::string> args;
    int status = 0;
};

// The defaults (the library's error texts, the header values of every effect
// and filter type) changed by the scenario file's lines.
Scenario loadScenario(const char *path);

// Ends the process with a message on standard error: a scenario the tests
// wrote wrong.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fake
