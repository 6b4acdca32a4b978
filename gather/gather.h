// SPDX-License-Identifier: MIT
#pragma once

// alreport-gather: what concerns one program's sound, read from where each
// fact lives (the program's /proc, the files the library reads, alreport's
// own run, the sound server through its client library), and written in the
// order of the guide's checks. It gathers a source's facts first and prints
// them after, so these are plain data; the printers write through output/.

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// The limits of the steps that may wait, in milliseconds: alreport's own
// run, and each step of the talk with the sound server (connecting, then
// each question). A stuck server costs each step its limit, and after the
// first step that ran out nothing more is asked of it.
inline constexpr int alreportLimitMs = 4000;
inline constexpr int connectLimitMs = 2000;
inline constexpr int questionLimitMs = 1000;

// The environment variables that the library or a sound server's client
// reads: those that start with one of the prefixes, and those named. An
// empty row ends each table.
inline constexpr char soundVariablePrefixes[][16] = {
    "ALSOFT_", "__ALSOFT_", "PULSE_", "PIPEWIRE_", "JACK_", "",
};
inline constexpr char soundVariableNames[][24] = {
    "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME", "LD_LIBRARY_PATH", "LD_PRELOAD", "",
};

bool isSoundVariable(const std::string &entry);

// Calls `take` with each piece of `text` between `separator`s, in order; a
// last piece without one is a piece too, and an empty text has none.
template <typename Take>
void forEachPiece(const std::string &text, char separator, Take take)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        take(text.substr(at, end - at));
        at = end + 1;
    }
}

// "NAME=value" entries of an environment block (NUL-separated), the sound
// variables only, in the block's order.
std::vector<std::string> soundVariables(const std::string &block);

// The session the command runs in, as it sees it.
struct Session {
    uid_t uid = 0;
    std::string user, host, home, runtimeDir;
    std::string sudoUser; // SUDO_USER, where sudo started it
    std::vector<std::string> variables;
    std::string mountNamespace; // readlink of /proc/self/ns/mnt
    dev_t rootDevice = 0;
    ino_t rootInode = 0;
};
Session readSession();

// The OpenAL library in a process's map.
struct Library {
    std::string path;    // as the map names it (Process::inOwnRoot says in which frame)
    std::string release; // from its name, or from its version string; empty if neither says
    bool releaseFromFile = false;
    bool windows = false;           // openal32.dll, soft_oal.dll: a Windows program's
    int elfClass = 0;               // 32 or 64; 0 unknown
    bool sameFileAsSession = false; // this session has the same file at that path
};

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    int depth = 0; // 0 for a process that matched, 1 for its child, ...
    bool ended = false;
    std::string name;        // comm
    std::string commandLine; // the arguments, NUL-separated as /proc has them
    std::string executable;  // as /proc/PID/exe names it
    std::string readError;   // what could not be read, and why
    int elfClass = 0;
    std::vector<Library> libraries;
    bool otherMountNamespace = false;
    bool otherRoot = false;
    std::string rootLink; // as /proc/PID/root names it
    std::string flatpak;  // the application's name from .flatpak-info, or "" where none
    bool flatpakInfo = false;
    std::string nsPids;                 // NSpid's numbers, where it has more than one
    pid_t innerPid = 0;                 // its id in its own PID namespace
    std::vector<std::string> variables; // its sound variables
    bool environmentRead = false;
    std::string root() const
    {
        return "/proc/" + std::to_string(pid) + "/root";
    }
    // A path as /proc names the process's files (its map, its executable),
    // made a path in the process's own root. /proc names them from the top
    // of the process's mount namespace, as it names its root: for a program
    // in a chroot of this session's namespace, by this session's paths (its
    // root a folder here); for one whose namespace has a root of its own
    // (pivot_root, as a container's is), by paths in that root (its root
    // "/"), which in this session may name other files or none. Where this
    // session itself runs in a chroot, the namespace's top lies above its
    // root, and the paths of a program in another namespace start with the
    // chroot's folder. Either way the root's link is the part of the path
    // above the process's own root.
    std::string inOwnRoot(const std::string &path) const
    {
        if (rootLink.empty() || rootLink == "/" || !path.starts_with(rootLink + "/"))
            return path;
        return path.substr(rootLink.size());
    }
};

// What the argument named, and the processes followed.
struct Program {
    std::string argument; // empty: no program named
    bool byPid = false;
    int matched = 0; // processes that matched, before their descendants
    std::vector<Process> processes;
};

Program findProgram(const std::string &argument, const Session &session);
// Without an argument: the user's processes that have an OpenAL library in
// their map.
Program findOpenAlUsers(const Session &session);

// alreport's own run in this session, at the library's log level 3.
struct AlreportRun {
    std::string path;
    std::string startError; // empty where it started
    std::string report;
    std::string log;
    int status = -1;       // its exit status, or 128 + the signal that ended it
    bool cutShort = false; // ended at its limit
};
AlreportRun runAlreport();

// The log's lines that hold one of `patterns` (an empty row ends it).
std::vector<std::string> logLines(const std::string &log, const char (*patterns)[16]);

// The release that alreport's report names on its version line, or "".
std::string reportRelease(const std::string &report);

// The sound server, through its client library.
struct Volume {
    std::string text; // pa_cvolume_snprint_verbose's
    bool muted = false;
};

struct Device { // a sink or a source
    unsigned index = 0;
    std::string name, description, state, sampleSpec, channelMap, driver;
    unsigned rate = 0, channels = 0;
    unsigned long long latencyUs = 0, configuredLatencyUs = 0;
    Volume volume;
    unsigned ownerModule = ~0u;
    unsigned monitorOf = ~0u; // a source: the sink it is the monitor of
    bool isDefault = false;
};

struct Stream { // a sink input or a source output
    bool capture = false;
    unsigned index = 0;
    unsigned client = ~0u, ownerModule = ~0u, device = ~0u; // its sink or source
    std::string sampleSpec, channelMap, driver;
    unsigned rate = 0, channels = 0;
    std::string applicationName, processId, processBinary, mediaName, restoreId;
    // The application's properties are its client's: a stream of PipeWire's
    // own protocol, seen through pipewire-pulse, carries none of its own.
    bool applicationOfClient = false;
    Volume volume;
    bool corked = false;
};

struct Client {
    unsigned index = 0;
    std::string applicationName, processId, processBinary;
};

struct Card {
    unsigned index = 0;
    std::string name, profile, profileDescription;
};

struct Module {
    unsigned index = 0;
    std::string name, argument;
};

struct RestoreEntry {
    std::string name, device;
    Volume volume;
    bool hasVolume = false;
};

struct ServerFacts {
    std::string libraryError; // libpulse.so.0 could not be loaded: why
    bool connected = false;
    std::string socket;       // the server it reached, or tried last
    std::string connectError; // why it failed, in the library's words
    std::string cutShortAt;   // the step that ran out of time, or ""
    std::string serverName, serverVersion, hostName, userName, defaultSink, defaultSource;
    std::vector<Device> sinks, sources;
    std::vector<Stream> streams;
    std::vector<Client> clients;
    std::vector<Card> cards;
    std::vector<Module> modules;
    bool restoreAsked = false, restoreOffered = false;
    std::vector<RestoreEntry> restore;
    // Where no PulseAudio-protocol server answers: PipeWire's own socket.
    std::string pipewireSocket;
    bool pipewireAnswers = false;
};
ServerFacts askServer(const Session &session);

// The sections, in the guide's order. Each names the command that shows the
// same by hand.
void showTop(const Session &session, const Program &program);
void showProgramPart(const Program &program, const Session &session, const AlreportRun &run);
void showConfigurationPart(const Program &program, const Session &session, const AlreportRun &run);
void showOutputPart(const AlreportRun &run);
void showWhatItGotPart(const Program &program, const AlreportRun &run, const ServerFacts &server);
void showStreamsPart(const Program &program, const ServerFacts &server);
void showSinksPart(const ServerFacts &server);

// A section's heading: "N. Title", underlined.
void showHeading(const char *title);
// "By hand: COMMAND".
void showByHand(const char *command);
// Outside text of a std::string, between the program's own words.
void showString(const char *before, const std::string &text, const char *after);
