// SPDX-License-Identifier: MIT
// The program's own state, from /proc: its processes, what each runs, the
// OpenAL library in its map, and where it runs. A process may end at any
// read; the reads that find it gone mark it so, and the rest goes on.
#include "gather/gather.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The whole file, or an errno.
int readWhole(const std::string &path, std::string &text, std::size_t limit = 1 << 24)
{
    // Emptied first, so a caller may reuse one string, and a file that cannot be opened leaves it
    // empty. A read that fails later leaves what came before it.
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before close, which may set errno itself.
            const int error = errno;
            close(fd);
            return error;
        }
        // A longer file is cut, not refused: the return is still 0. The size is tested before the
        // append, so the text may pass `limit` by almost one chunk.
        if (got == 0 || text.size() >= limit)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return 0;
}

// On success `error` becomes 0, so one variable can serve several calls in a row. readlink adds no
// NUL, hence the string built from its length.
std::string readLink(const std::string &path, int &error)
{
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0) {
        error = errno;
        return "";
    }
    error = 0;
    return std::string(target, static_cast<std::size_t>(length));
}

// "/usr/lib/libopenal.so.1" gives "libopenal.so.1"; a path that ends in a slash gives "".
std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A read that found the process gone: its folder, or what it names, is no
// more; a zombie has no executable, map or arguments left.
bool gone(int error)
{
    return error == ENOENT || error == ESRCH;
}

std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // strtol gives 0 for "self" and the like, and stops early at a name that merely begins
        // with digits; both tests together leave the folders named by a number.
        if (pid > 0 && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string statusField(const std::string &status, const char *field)
{
    // The newline ties the field to the start of a line, so that "Pid" cannot match inside "PPid".
    // One is put before the text too, for a field on the first line.
    const std::string key = std::string("\n") + field + ":";
    const std::size_t at = ("\n" + status).find(key);
    if (at == std::string::npos)
        return "";
    // `at` counts in the text with the added newline, one ahead of `status`. For "Name:\tfoo" the
    // key has 6 characters and `at` is 0, so `start` is 5, the tab, and the loop moves it to 6.
    std::size_t start = at + key.size() - 1;
    while (start < status.size() && (status[start] == '\t' || status[start] == ' '))
        ++start;
    const std::size_t end = status.find('\n', start);
    return status.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One process in the snapshot taken before matching: enough to match it by name and owner and to
// find its family. The fuller reads are left to readProcess.
struct Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    uid_t uid = 0;
    bool zombie = false;
    std::string name;
};

// False when the status cannot be read, as for a process that ended after /proc was listed;
// entriesOf then leaves it out.
bool readEntry(pid_t pid, Entry &entry)
{
    std::string status;
    if (readWhole("/proc/" + std::to_string(pid) + "/status", status) != 0)
        return false;
    entry.pid = pid;
    entry.name = statusField(status, "Name");
    entry.parent = static_cast<pid_t>(std::strtol(statusField(status, "PPid").c_str(), nullptr, 10));
    // The line holds four ids, the real one first, and strtoul stops at the tab after it.
    entry.uid = static_cast<uid_t>(std::strtoul(statusField(status, "Uid").c_str(), nullptr, 10));
    entry.zombie = statusField(status, "State").starts_with("Z");
    // The kernel shows a control character of a name as it is, but for
    // the newline, which it shows as "\n"; comm has the name's own bytes.
    std::string comm;
    // The kernel ends comm with one newline that is no part of the name. If comm cannot be read,
    // the name from the status stays.
    if (readWhole("/proc/" + std::to_string(pid) + "/comm", comm) == 0 && !comm.empty() && comm.back() == '\n') {
        comm.pop_back();
        entry.name = comm;
    }
    return true;
}

// Byte 4 of an ELF header is its class, 1 for 32-bit and 2 for 64-bit. A file that is too short,
// unreadable or not ELF, such as a Windows DLL, gives 0, and so does an empty path.
int elfClassOf(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char header[5] = {};
    const ssize_t got = read(fd, header, sizeof header);
    close(fd);
    if (got != sizeof header || std::memcmp(header,
                                            "\x7f"
                                            "ELF",
                                            4) != 0)
        return 0;
    return header[4] == 1 ? 32 : header[4] == 2 ? 64 : 0;
}

// The release in the version string that the library holds, "1.1 ALSOFT
// X.Y.Z", for a copy whose name says none.
std::string releaseInFile(const std::string &path)
{
    std::string bytes;
    if (readWhole(path, bytes, 64u << 20) != 0)
        return "";
    constexpr char mark[] = "1.1 ALSOFT ";
    const std::size_t at = bytes.find(mark);
    if (at == std::string::npos)
        return "";
    // The mark is 11 characters without its NUL. After it, digits and dots are taken up to the
    // first other byte: "1.1 ALSOFT 1.19.1" followed by a NUL gives "1.19.1".
    std::size_t end = at + sizeof mark - 1;
    while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '.'))
        ++end;
    return bytes.substr(at + sizeof mark - 1, end - (at + sizeof mark - 1));
}

bool isOpenAl(const std::string &base, bool &windows)
{
    std::string lower = base;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    windows = lower == "openal32.dll" || lower == "soft_oal.dll";
    return windows || base.starts_with("libopenal.so");
}

// The file of a map's line: its device ("fe:01") and inode, and its path,
// as the kernel names it (Process::inOwnRoot).
struct MappedFile {
    std::string range; // its addresses, as /proc/PID/map_files names it
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

// False for a line without a file path: anonymous memory, or a name such as "[heap]". `range` may
// be set by then, so the caller must drop `file`.
bool parseMapLine(const std::string &line, MappedFile &file)
{
    // address perms offset dev inode path
    const char *at = line.c_str();
    file.range = line.substr(0, line.find(' '));
    for (int field = 0; field < 3; ++field) {
        at = std::strchr(at, ' ');
        if (!at)
            return false;
        ++at;
    }
    char *end = nullptr;
    // Device numbers are hexadecimal and the inode is decimal: "fe:01 1234" is major 254, minor 1,
    // inode 1234.
    const unsigned long major = std::strtoul(at, &end, 16);
    if (*end != ':')
        return false;
    const unsigned long minor = std::strtoul(end + 1, &end, 16);
    const unsigned long long inode = std::strtoull(end, &end, 10);
    while (*end == ' ')
        ++end;
    if (*end != '/')
        return false;
    file.device = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
    file.inode = static_cast<ino_t>(inode);
    // The rest of the line, spaces included. For a file removed since it was mapped, the kernel
    // adds " (deleted)", which stays in the path.
    file.path = end;
    return true;
}

bool isFile(const std::string &path, const MappedFile &file)
{
    // stat follows links, so a map_files link or a soname link is judged by the file it leads to.
    struct stat found = {};
    return stat(path.c_str(), &found) == 0 && found.st_ino == file.inode;
}

// Needs `pid`, and `rootLink` where the process has another root, since the candidate paths below
// are built from both.
void readLibraries(Process &process, const std::string &maps)
{
    forEachPiece(maps, '\n', [&](const std::string &line) {
        MappedFile file;
        bool windows = false;
        if (!parseMapLine(line, file) || !isOpenAl(baseName(file.path), windows))
            return;
        const std::string &path = file.path;
        // A library is mapped in several segments, each with a line of its own; the first line
        // stands for them all.
        if (std::any_of(process.libraries.begin(), process.libraries.end(),
                        [&](const Library &known) { return known.path == path; }))
            return;
        Library library;
        library.path = path;
        library.windows = windows;
        // The mapped file itself: the map's own link to it, which only a
        // user with CAP_SYS_ADMIN may follow, else by its path in the
        // process's root or in this session's, whichever holds the map's
        // inode. Where none does, nothing is read: another file of that
        // name would tell another library's release.
        std::string readable;
        for (const std::string &candidate : {"/proc/" + std::to_string(process.pid) + "/map_files/" + file.range,
                                             process.root() + process.inOwnRoot(path), path})
            if (readable.empty() && isFile(candidate, file))
                readable = candidate;
        if (!windows) {
            // libopenal.so.1.19.1 is release 1.19.1; libopenal.so.1, a copy
            // or a link, says none.
            const std::string base = baseName(path);
            constexpr char soname[] = "libopenal.so.";
            if (base.starts_with(soname))
                library.release = base.substr(sizeof soname - 1);
            // A full release has exactly two dots and otherwise digits. "1.19.1" passes; "1", an
            // empty release and "1.19.1 (deleted)" do not, and the file's own string, or "",
            // replaces them.
            if (std::count(library.release.begin(), library.release.end(), '.') != 2 ||
                library.release.find_first_not_of("0123456789.") != std::string::npos) {
                library.release = releaseInFile(readable);
                library.releaseFromFile = !library.release.empty();
            }
        }
        // Where no candidate matched, `readable` is empty, the open fails and the class stays 0,
        // unknown.
        library.elfClass = elfClassOf(readable);
        struct stat mine = {};
        library.sameFileAsSession =
            stat(path.c_str(), &mine) == 0 && mine.st_ino == file.inode && mine.st_dev == file.device;
        process.libraries.push_back(library);
    });
}

// The caller sets `pid` first, and the name, parent and depth, which are not read here. One failed
// read does not stop those after it, so a process of which little may be read still shows the
// rest.
void readProcess(Process &process, const Session &session)
{
    const std::string dir = "/proc/" + std::to_string(process.pid);
    // A vanished process is marked ended without a message; another error is added to `readError`,
    // with "; " between two. An error of 0 does nothing, so the calls below need no test.
    const auto note = [&](const char *what, int error) {
        if (gone(error)) {
            process.ended = true;
        } else if (error != 0) {
            if (!process.readError.empty())
                process.readError += "; ";
            process.readError += std::string(what) + ": " + std::strerror(error);
        }
    };
    int error = readWhole(dir + "/cmdline", process.commandLine);
    note("its command line", error);
    process.executable = readLink(dir + "/exe", error);
    note("its executable", error);
    if (error == 0)
        process.elfClass = elfClassOf(dir + "/exe");
    // Must come before readLibraries, which uses it through inOwnRoot to find the library's file.
    // Its error is not noted here; the stat of the same link below reports trouble with the root.
    process.rootLink = readLink(dir + "/root", error);
    std::string maps;
    error = readWhole(dir + "/maps", maps);
    note("its memory map", error);
    if (error == 0)
        readLibraries(process, maps);
    const std::string mount = readLink(dir + "/ns/mnt", error);
    note("its mount namespace", error);
    // A link that could not be read leaves this false: the difference is claimed where it was
    // seen.
    process.otherMountNamespace = error == 0 && mount != session.mountNamespace;
    struct stat root = {};
    if (stat((dir + "/root").c_str(), &root) == 0)
        process.otherRoot = root.st_dev != session.rootDevice || root.st_ino != session.rootInode;
    else
        note("its root", errno);
    std::string flatpak;
    // Looked for where the process sees other files than this session. Most such processes have no
    // such file, so a failed read is no error to note.
    if (process.otherRoot || process.otherMountNamespace) {
        process.flatpakInfo = readWhole(dir + "/root/.flatpak-info", flatpak) == 0;
        if (process.flatpakInfo) {
            // The newline keeps a longer key that ends in "name=" from matching; 6 is the length
            // of the searched text.
            const std::size_t name = flatpak.find("\nname=");
            if (name != std::string::npos)
                process.flatpak = flatpak.substr(name + 6, flatpak.find('\n', name + 6) - (name + 6));
        }
    }
    std::string status;
    error = readWhole(dir + "/status", status);
    note("its status", error);
    const std::string nsPid = statusField(status, "NSpid");
    // A tab inside the value means more than one number, from the outer namespace to the
    // innermost. "4321\t17" gives `nsPids` "4321 17" and `innerPid` 17.
    if (nsPid.find_first_of(" \t") != std::string::npos) {
        process.nsPids = nsPid;
        std::replace(process.nsPids.begin(), process.nsPids.end(), '\t', ' ');
        process.innerPid =
            static_cast<pid_t>(std::strtol(nsPid.substr(nsPid.find_last_of(" \t") + 1).c_str(), nullptr, 10));
    }
    std::string environment;
    error = readWhole(dir + "/environ", environment);
    note("its environment", error);
    // Tells an environment without sound variables from one that was not read. An ended process
    // may give an empty one without an error, so that does not count as read.
    process.environmentRead = error == 0 && !process.ended;
    if (process.environmentRead)
        process.variables = soundVariables(environment);
    // A zombie's status can still be read, so its state has to be looked at as well as the errors.
    if (statusField(status, "State").starts_with("Z"))
        process.ended = true;
}

// Whether the process is known by `name`: its own name (comm, which the
// kernel cuts to 15 bytes), its executable's or its first argument's.
bool knownAs(const Entry &entry, const std::string &name)
{
    constexpr std::size_t commLength = 15;
    // A longer name is also tried cut: "gnome-sound-recorder" matches the comm "gnome-sound-rec".
    if (entry.name == name || (name.size() > commLength && entry.name == name.substr(0, commLength)))
        return true;
    const std::string dir = "/proc/" + std::to_string(entry.pid);
    int error = 0;
    std::string executable = readLink(dir + "/exe", error);
    // The kernel adds these 10 characters when the running file was removed or replaced, as by an
    // upgrade; the name before them still counts.
    if (executable.ends_with(" (deleted)"))
        executable.resize(executable.size() - 10);
    if (error == 0 && baseName(executable) == name)
        return true;
    std::string arguments;
    if (readWhole(dir + "/cmdline", arguments) != 0 || arguments.empty())
        return false;
    return baseName(arguments.substr(0, arguments.find('\0'))) == name;
}

// The matched processes, each followed by its descendants, depth first.
Program follow(Program program, const std::vector<pid_t> &matched, const std::map<pid_t, Entry> &entries,
               const Session &session)
{
    // Built from the snapshot, so a child started after it is not followed.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto &[pid, entry] : entries)
        children[entry.parent].push_back(pid);
    // A lambda cannot name itself, so it gets itself as `self`. The check for a known pid keeps
    // each process to one entry, even if two walks reach it.
    const auto add = [&](auto &self, pid_t pid, int depth) -> void {
        if (std::any_of(program.processes.begin(), program.processes.end(),
                        [&](const Process &known) { return known.pid == pid; }))
            return;
        Process process;
        process.pid = pid;
        process.depth = depth;
        const auto found = entries.find(pid);
        if (found != entries.end()) {
            process.name = found->second.name;
            process.parent = found->second.parent;
        }
        readProcess(process, session);
        program.processes.push_back(process);
        // For a process without children, `children[pid]` adds an empty list; a std::map keeps its
        // other elements in place, so the lists being walked further up stay valid. This command
        // itself is skipped, as it may descend from the match, for instance a terminal.
        for (const pid_t child : children[pid])
            if (child != getpid())
                self(self, child, depth + 1);
    };
    for (const pid_t pid : matched)
        add(add, pid, 0);
    return program;
}

std::map<pid_t, Entry> entriesOf(const std::vector<pid_t> &pids)
{
    std::map<pid_t, Entry> entries;
    for (const pid_t pid : pids) {
        Entry entry;
        if (readEntry(pid, entry))
            entries[pid] = entry;
    }
    return entries;
}

} // namespace

Session readSession()
{
    Session session;
    session.uid = getuid();
    if (const passwd *user = getpwuid(session.uid)) {
        session.user = user->pw_name;
        // Taken first as a fallback: HOME, where set, replaces it below.
        session.home = user->pw_dir;
    }
    if (const char *home = std::getenv("HOME"))
        session.home = home;
    // Zeroed and passed one byte short, so that a name cut to fit still ends in NUL.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        session.host = host;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"))
        session.runtimeDir = runtime;
    if (const char *sudo = std::getenv("SUDO_USER"))
        session.sudoUser = sudo;
    std::string environment;
    // The kernel shows the environment as it was when this command started.
    if (readWhole("/proc/self/environ", environment) == 0)
        session.variables = soundVariables(environment);
    int error = 0;
    // This link and the root's device and inode are what readProcess compares each process with.
    session.mountNamespace = readLink("/proc/self/ns/mnt", error);
    struct stat root = {};
    if (stat("/", &root) == 0) {
        session.rootDevice = root.st_dev;
        session.rootInode = root.st_ino;
    }
    return session;
}

Program findProgram(const std::string &argument, const Session &session)
{
    Program program;
    program.argument = argument;
    const std::map<pid_t, Entry> entries = entriesOf(allProcesses());
    std::vector<pid_t> matched;
    // An argument of digits alone is a PID, even if a program has such a name.
    program.byPid = !argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos;
    if (program.byPid) {
        // A PID is followed whoever owns the process, while a name is matched among this user's
        // processes only, without this command.
        const long pid = std::strtol(argument.c_str(), nullptr, 10);
        if (entries.count(static_cast<pid_t>(pid)))
            matched.push_back(static_cast<pid_t>(pid));
    } else {
        for (const auto &[pid, entry] : entries)
            if (entry.uid == session.uid && pid != getpid() && knownAs(entry, argument))
                matched.push_back(pid);
    }
    // A match that descends from another is followed as its descendant.
    std::vector<pid_t> tops;
    for (const pid_t pid : matched) {
        bool below = false;
        // Climbs the parents until one is a match, or is missing from the snapshot. If 100 and 102
        // match and 102's parent 101 is a child of 100, the climb from 102 passes 101 and stops at
        // 100, so only 100 is a top.
        for (pid_t up = entries.at(pid).parent; up > 0 && entries.count(up) && !below; up = entries.at(up).parent)
            below = std::find(matched.begin(), matched.end(), up) != matched.end();
        if (!below)
            tops.push_back(pid);
    }
    // Counts the tops, not every match: 1 in the example above.
    program.matched = static_cast<int>(tops.size());
    return follow(program, tops, entries, session);
}

Program findOpenAlUsers(const Session &session)
{
    Program program;
    const std::map<pid_t, Entry> entries = entriesOf(allProcesses());
    for (const auto &[pid, entry] : entries) {
        if (entry.uid != session.uid || pid == getpid() || entry.zombie)
            continue;
        std::string maps;
        // A map that may not be read tells nothing of a library, so the process is passed over
        // without a word.
        if (readWhole("/proc/" + std::to_string(pid) + "/maps", maps) != 0)
            continue;
        // Used just to learn whether there is a library. It has no `rootLink` yet, so its entries
        // may lack what the file would tell; readProcess fills a new Process, as readLibraries
        // skips paths already listed.
        Process probe;
        probe.pid = pid;
        readLibraries(probe, maps);
        if (probe.libraries.empty())
            continue;
        Process process;
        process.pid = pid;
        process.name = entry.name;
        process.parent = entry.parent;
        readProcess(process, session);
        program.processes.push_back(process);
    }
    // Descendants are not followed here, so each process listed is a match of depth 0.
    program.matched = static_cast<int>(program.processes.size());
    return program;
}

bool isSoundVariable(const std::string &entry)
{
    const std::string name = entry.substr(0, entry.find('='));
    // The empty closing row must be skipped: every name starts with "".
    for (const auto &prefix : soundVariablePrefixes)
        if (prefix[0] != '\0' && name.starts_with(prefix))
            return true;
    // These are compared whole, so "HOME" does not take in a longer name that starts with it.
    for (const auto &known : soundVariableNames)
        if (known[0] != '\0' && name == known)
            return true;
    return false;
}

std::vector<std::string> soundVariables(const std::string &block)
{
    std::vector<std::string> variables;
    forEachPiece(block, '\0', [&](const std::string &entry) {
        // An entry without "=" is no variable and is dropped, though isSoundVariable would accept
        // a bare name.
        if (entry.find('=') != std::string::npos && isSoundVariable(entry))
            variables.push_back(entry);
    });
    return variables;
}
