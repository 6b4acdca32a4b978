// SPDX-License-Identifier: MIT
// The top of the file and the sections that look at the program and this
// session: its processes and library (1), the configuration the library
// reads for each (2), and alreport's own run (3).
#include "gather/gather.h"
#include "output/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Width in bits of this build's pointers: 8-byte pointers give 64. showLibrary holds a library's
// ELF class against it to tell whether a program of this width can load that library.
constexpr int ownClass = static_cast<int>(sizeof(void *) * 8);

// Works on the text alone: "/usr/bin/game" gives "/usr/bin", while "/game" and a bare "game" both
// give "/". The result is never empty, which matters because configurationFiles takes an empty
// folder to mean that there is no program folder to list.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Finds the whole "NAME=value" entry, not the value. The pointer leads into the caller's vector,
// so it holds only while that vector lives unchanged. Null means not set, which differs from set
// to nothing.
const std::string *variable(const std::vector<std::string> &variables, const std::string &name)
{
    // The comparison takes in the '=' after the name, so that HOME does not match an entry such as
    // HOMEPAGE=x. The first match wins.
    for (const std::string &entry : variables)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return &entry;
    return nullptr;
}

// Gives "" both for a variable that is not set and for one that is set to nothing. A caller that
// must tell the two apart uses variable() instead.
std::string valueOf(const std::vector<std::string> &variables, const std::string &name)
{
    const std::string *entry = variable(variables, name);
    return entry ? entry->substr(name.size() + 1) : "";
}

// The command line with its arguments divided by spaces, as pgrep -a shows.
std::string commandLineText(const std::string &arguments)
{
    std::string text = arguments;
    // The NULs at the end go first, or the loop below would turn them into trailing spaces:
    // "game\0-f\0" becomes "game -f". Empty arguments at the very end go with them.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char &ch : text)
        if (ch == '\0')
            ch = ' ';
    return text;
}

// Builds one line from pieces: the path opens it, each known fact adds to it, and putLine("")
// closes it. A second line follows where alreport's own report does not speak for this library.
void showLibrary(const Library &library, const Process &process, const std::string &sessionRelease)
{
    showString("    OpenAL: ", library.path, "");
    // Leaves before the release and width comparisons, since alreport's report does not apply to
    // such a library whatever they would give.
    if (library.windows) {
        putLine(", a Windows library: the program runs under Wine or Proton, which plays through Wine's own output;");
        putLine("        alreport's report and the settings of sections 2 and 4 do not apply to it");
        return;
    }
    if (library.release.empty())
        putString(", its release named neither in its name nor in a version string");
    else
        showString(", release ", library.release, library.releaseFromFile ? " (its version string)" : " (its name)");
    // Zero stands for a width that is not known, so nothing is said of it here and the comparison
    // with ownClass below is skipped as well.
    if (library.elfClass != 0)
        putFormat(", %d-bit", library.elfClass);
    // In this session's mount namespace the map names the file by this
    // session's own path, so it is the same file unless it changed since
    // it was loaded; in another, the same path may name another file here.
    if (!library.sameFileAsSession)
        putString(", not the file this session has at that path");
    else if (process.otherMountNamespace)
        putString(", the same file as this session's at that path");
    putLine("");
    // The width is tested before the release, and at most one of the two remarks is printed. In a
    // 64-bit build a 32-bit library gets this one even if its release differs too. A release that
    // is empty on either side leaves nothing to compare, so no remark is made.
    if (library.elfClass != 0 && library.elfClass != ownClass)
        putFormat("        alreport, a %d-bit program, cannot load it: its report (section 3) is of another library\n",
                  ownClass);
    else if (!library.release.empty() && !sessionRelease.empty() && library.release != sessionRelease)
        showString("        another release than alreport's report (section 3), which is of ", sessionRelease, "\n");
}

// Prints one process with its libraries, then where it runs. sessionRelease is the release named
// in alreport's report, or empty if none was found there, and is handed on to showLibrary.
void showProcess(const Process &process, const std::string &sessionRelease)
{
    putFormat("Process %d", static_cast<int>(process.pid));
    showString(" (", process.name, ")");
    if (process.depth > 0)
        putFormat(", started by process %d", static_cast<int>(process.parent));
    // Ends the entry here, so that fields which may not have been filled for a process that went
    // away are not shown as findings.
    if (process.ended) {
        putLine(": ended during the run");
        return;
    }
    putLine("");
    showString("    Command line: ", commandLineText(process.commandLine), "\n");
    if (!process.executable.empty()) {
        showString("    Executable: ", process.executable, "");
        if (process.elfClass != 0)
            putFormat(", %d-bit", process.elfClass);
        putLine("");
    }
    if (!process.readError.empty())
        showString("    Could not read ", process.readError, "\n");
    for (const Library &library : process.libraries)
        showLibrary(library, process, sessionRelease);
    // An empty list proves that nothing is loaded only if the map could be read. The test relies
    // on the words "memory map" standing in readError, so whoever changes that wording must change
    // it here too, or an unreadable map would be reported as one without OpenAL.
    if (process.libraries.empty() && process.readError.find("memory map") == std::string::npos)
        putLine("    OpenAL: none in its map (not loaded now; a start script loads none: see what it started)");
    // The mount namespace is tested first: a process with both another namespace and another root
    // gets the namespace text, which already covers reading through its root.
    if (process.otherMountNamespace) {
        putFormat("    Runs in another mount namespace than this session: its map and executable name its files by\n"
                  "        their paths there, which here may name other files or none; they are read through\n"
                  "        /proc/%d/root, and its libraries and configuration are its own, not those of alreport's\n"
                  "        report (section 3)\n",
                  static_cast<int>(process.pid));
    } else if (process.otherRoot) {
        showString("    Runs in a root of its own, ", process.rootLink,
                   " (a chroot): its libraries and configuration are that\n"
                   "        root's, not those of alreport's report (section 3)\n");
    } else {
        putLine("    Runs in this session's mount namespace and root");
    }
    // Asked only of a process whose root or mount namespace differs from this session's, as
    // otherwise the file in its root would be the session's as well and say nothing of this
    // process.
    if ((process.otherMountNamespace || process.otherRoot) && process.flatpakInfo)
        showString("    A Flatpak (.flatpak-info in its root): ", process.flatpak, "\n");
    if (!process.nsPids.empty())
        showString("    Runs in a PID namespace of its own (NSpid: ", process.nsPids,
                   "): its streams are found by its name (section 5)\n");
}

// The files the library reads for a process (or for this session), in the
// library's order, each present one's settings.
struct ConfigFile {
    // As the process itself sees it, without any root in front; showFiles adds that. Empty for a
    // place that cannot be named because its variable is not set.
    std::string path;
    // Follows the path on the same line, hence the leading space in most of them. Where the path
    // is empty, the note is the whole text of the entry.
    std::string note;
};

// Lists the places from weakest to strongest, as a setting in a later file wins. The order of the
// push_back calls is therefore part of the result, and showFiles numbers the entries by it.
std::vector<ConfigFile> configurationFiles(const std::vector<std::string> &variables, const std::string &programFolder)
{
    std::vector<ConfigFile> files{{"/etc/openal/alsoft.conf", ""}};
    const std::string dirs = valueOf(variables, "XDG_CONFIG_DIRS");
    std::vector<std::string> folders;
    forEachPiece(dirs, ':', [&](const std::string &folder) {
        if (!folder.empty())
            folders.push_back(folder);
    });
    // Tests the folders found, not the variable, so a value of nothing but colons falls back to
    // /etc/xdg just as an unset one does.
    if (folders.empty())
        files.push_back({"/etc/xdg/alsoft.conf", " (XDG_CONFIG_DIRS not set)"});
    // Walked backwards because the folder named first is the most important and so has to be read
    // last: "/a:/b" lists /b/alsoft.conf, then /a/alsoft.conf.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        files.push_back({*folder + "/alsoft.conf", " (XDG_CONFIG_DIRS)"});
    const std::string home = valueOf(variables, "HOME");
    if (!home.empty())
        files.push_back({home + "/.alsoftrc", ""});
    else
        files.push_back({"", "~/.alsoftrc: HOME not set"});
    // The fallback to .config needs HOME. With neither variable there is no entry here, and the
    // missing HOME has already been noted above.
    const std::string configHome = valueOf(variables, "XDG_CONFIG_HOME");
    if (!configHome.empty())
        files.push_back({configHome + "/alsoft.conf", " (XDG_CONFIG_HOME)"});
    else if (!home.empty())
        files.push_back({home + "/.config/alsoft.conf", " (XDG_CONFIG_HOME not set)"});
    if (!programFolder.empty())
        files.push_back({programFolder + "/alsoft.conf", " (the program's folder)"});
    // Looked up with variable() and not valueOf(), so that "not set" is said only where the entry
    // is truly absent.
    const std::string *conf = variable(variables, "ALSOFT_CONF");
    // sizeof counts the literal's closing NUL, hence the - 1: 13 - 1 = 12 characters are skipped,
    // which leaves the value.
    if (conf)
        files.push_back({conf->substr(sizeof "ALSOFT_CONF=" - 1), " (ALSOFT_CONF)"});
    else
        files.push_back({"", "ALSOFT_CONF: not set"});
    return files;
}

// The lines of a file that are settings, each after the section heading
// that it stands under; a heading with no setting under it is left out, as
// the files that Debian ships are mostly such headings. A line that starts
// with '#' is a comment (the library reads one that starts with ';' as a
// setting).
std::vector<std::string> settingsOf(const std::string &text)
{
    std::vector<std::string> lines;
    // Held back until a setting turns up under it. From "[general]", "[pulse]", "fix-rate = true"
    // come "[pulse]" and the setting; "[general]" is overwritten unseen.
    std::string heading;
    forEachPiece(text, '\n', [&](const std::string &line) {
        // '\r' counts as blank, so the empty lines of a file with CRLF endings are skipped too.
        // The position serves only to judge the line, which is kept with its indentation.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            return;
        if (line[first] == '[') {
            heading = line;
            return;
        }
        if (!heading.empty())
            lines.push_back(heading);
        // Clearing it keeps the heading from being repeated before the second and later settings
        // of the same section.
        heading.clear();
        lines.push_back(line);
    });
    return lines;
}

// Takes the variables that decide which files apply, the program's folder (empty for none) and the
// root to read through (empty for this session's own). It opens each file and prints its settings
// below its path.
void showFiles(const std::vector<std::string> &variables, const std::string &programFolder, const std::string &root)
{
    int number = 0;
    for (const ConfigFile &file : configurationFiles(variables, programFolder)) {
        putFormat("    %d. ", ++number);
        if (file.path.empty()) {
            showString("", file.note, "\n");
            continue;
        }
        showString("", file.path, "");
        showString("", file.note, ": ");
        // The root goes into the path that is opened but not into the one printed above, so the
        // reader sees the name that the process itself would use.
        const std::string readPath = root + file.path;
        const int fd = open(readPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // errno is read straight after the failed open, before an output call could change it.
            // ENOTDIR means that a part of the path is not a folder, so the file is just as absent
            // as with ENOENT; other errors, such as a denied permission, are given in words.
            putLine(errno == ENOENT || errno == ENOTDIR ? "not there" : std::strerror(errno));
            continue;
        }
        std::string text;
        char chunk[8192];
        ssize_t got;
        // Reading stops once 1 MiB (1u << 20 bytes) is held, so that a huge file or an endless
        // one, such as a device, cannot fill the memory. The size is tested before each append, so
        // the last one can go past the limit by less than one chunk.
        while ((got = read(fd, chunk, sizeof chunk)) > 0 && text.size() < (1u << 20))
            text.append(chunk, static_cast<std::size_t>(got));
        close(fd);
        const std::vector<std::string> settings = settingsOf(text);
        putLine(settings.empty() ? "present, no settings" : "present");
        for (const std::string &line : settings)
            showString("           ", line, "\n");
    }
}

// Compares in two passes: first the process's entries against the session's, then the session's
// entries that the process lacks. One pass over either list would miss what only the other has.
void showVariables(const std::vector<std::string> &own, const std::vector<std::string> &session)
{
    putLine("    Its variables that the library or a sound server's client reads, beside this session's:");
    bool any = false;
    for (const std::string &entry : own) {
        any = true;
        const std::string name = entry.substr(0, entry.find('='));
        showString("        ", entry, "");
        const std::string *mine = variable(session, name);
        // Both entries carry the same name, so comparing them whole compares the values; an equal
        // pair is shown without a remark.
        if (!mine)
            putLine(" (this session: not set)");
        else if (*mine != entry)
            showString(" (this session: ", mine->substr(name.size() + 1), ")\n");
        else
            putLine("");
    }
    // Names that the first pass has shown are skipped here, so each difference appears once.
    for (const std::string &entry : session) {
        const std::string name = entry.substr(0, entry.find('='));
        if (variable(own, name))
            continue;
        any = true;
        showString("        ", name, ": not set");
        showString(" (this session: ", entry.substr(name.size() + 1), ")\n");
    }
    if (!any)
        putLine("        none, here or in this session");
}

} // namespace

void showHeading(const char *title)
{
    putChar('\n');
    putLine(title);
    for (std::size_t i = std::strlen(title); i > 0; --i)
        putChar('-');
    putChar('\n');
}

void showByHand(const char *command)
{
    putString("By hand: ");
    putLine(command);
}

// The text goes out by pointer and length through putText, apart from the fixed words around it,
// which go through putString. No newline is added: a caller that wants one puts it in after.
void showString(const char *before, const std::string &text, const char *after)
{
    putString(before);
    putText(text.data(), text.size());
    putString(after);
}

void showTop(const Session &session, const Program &program)
{
    putLine("alreport-gather: what concerns a program's sound, along the six checks of the guide to reading");
    putLine("an alreport report. Read it before you attach it to a bug report: it holds the user and host");
    putLine("names, the home folder's path, the names, process ids and command lines of running programs,");
    putLine("their variables and settings that concern sound, and the names of sound devices and sinks.");
    putLine("");
    showString("User: ", session.user, "");
    putFormat(" (uid %u)\n", static_cast<unsigned>(session.uid));
    showString("Host: ", session.host, "\n");
    showString("Home: ", session.home, "\n");
    if (program.argument.empty())
        putLine("Program: none named; section 1 lists the programs that have OpenAL loaded");
    else
        showString("Program: ", program.argument, program.byPid ? " (a process id)\n" : "\n");
    // One line for each reason that applies, so that the paragraph reads
    // the same whichever of them do.
    const bool root = session.uid == 0;
    // Kept apart from the test for root, since sudo can also run a program as a user other than
    // root.
    const bool sudo = !session.sudoUser.empty();
    const bool noRuntime = session.runtimeDir.empty();
    if (root || sudo || noRuntime) {
        putLine("This run does not see the user's session:");
        if (root)
            putLine("- it runs as root");
        if (sudo)
            showString("- it runs through sudo, for ", session.sudoUser, "\n");
        if (noRuntime)
            putLine("- XDG_RUNTIME_DIR is not set (a login session sets it)");
        putLine("A sound server belongs to the user whose desktop it plays for: run alreport-gather as yourself,");
        putLine("in the desktop session. What follows is what this run could gather.");
    }
}

// Prints what was already gathered. Though alreport's own section comes third, its run must be
// over before this is called, as the release in its report is needed here for the comparisons.
void showProgramPart(const Program &program, const Session &, const AlreportRun &run)
{
    showHeading("1. The program and its library");
    showByHand("pgrep -a PROGRAM; grep -i openal /proc/PID/maps; file -L /proc/PID/exe");
    const std::string release = reportRelease(run.report);
    if (program.argument.empty()) {
        putFormat("Processes of yours with OpenAL in their map: %d\n", program.matched);
    } else if (program.byPid) {
        // Speaks only on failure: a process id that was found needs no count, because its entry
        // follows below.
        if (program.matched == 0)
            showString("No process ", program.argument, " is running.\n");
    } else if (program.matched == 0) {
        showString("No process of yours is known as ", program.argument,
                   " (by its name, its executable's or its first argument's): start it, and run this while it "
                   "plays.\n");
    } else {
        showString("Processes of yours known as ", program.argument, "");
        putFormat(" (by name, executable or first argument): %d%s\n", program.matched,
                  program.matched > 1 ? ", each followed below" : "");
    }
    for (const Process &process : program.processes)
        showProcess(process, release);
    if (!release.empty())
        showString("alreport's report (section 3) is of release ", release,
                   ", the library this session's loader finds\n");
}

// Shows the files once for each process that matters and once for this session, so that the two
// can be compared.
void showConfigurationPart(const Program &program, const Session &session, const AlreportRun &run)
{
    showHeading("2. The library's configuration");
    showByHand("ALSOFT_LOGLEVEL=3 alreport 2>&1 > /dev/null | grep -E \"Loading config|found '|setting '\"");
    putLine("The files the library reads, in its order, each one that is there with its settings (a setting");
    putLine("in a later file wins):");
    // The processes that load OpenAL, or, where none does, those that
    // matched: a start script's own settings are those it hands on.
    bool anyLoads = false;
    // Settled over the whole list before the next loop, whose filter depends on it.
    for (const Process &process : program.processes)
        anyLoads = anyLoads || (!process.ended && !process.libraries.empty());
    for (const Process &process : program.processes) {
        // With a script at depth 0 that starts a game at depth 1, only the game is shown once it
        // has loaded OpenAL. While no process has, only the script is, as its depth is 0.
        if (process.ended || (anyLoads ? process.libraries.empty() : process.depth > 0))
            continue;
        putFormat("For process %d", static_cast<int>(process.pid));
        showString(" (", process.name, "):\n");
        if (!process.environmentRead) {
            putLine("    its environment could not be read: the files below are by this session's");
        }
        const std::vector<std::string> &variables = process.environmentRead ? process.variables : session.variables;
        std::string executable = process.executable;
        // Linux adds this suffix to the target of /proc/PID/exe when the file was removed or
        // replaced while running. Its 10 characters are cut off so that the path is the plain one
        // again.
        if (executable.ends_with(" (deleted)"))
            executable.resize(executable.size() - 10);
        const bool throughRoot = process.otherRoot || process.otherMountNamespace;
        // An unknown executable has to be passed on as "", because folderOf("") would give "/" and
        // list a file there. The path goes through inOwnRoot first, since showFiles puts the root
        // in front of it again.
        showFiles(variables, executable.empty() ? "" : folderOf(process.inOwnRoot(executable)),
                  throughRoot ? process.root() : "");
        // Skipped for an unread environment: compared with an empty list, every variable of the
        // session would wrongly appear as not set in the process.
        if (process.environmentRead)
            showVariables(process.variables, session.variables);
    }
    putLine("For this session, where alreport ran (section 3):");
    showFiles(session.variables, folderOf(run.path), "");
    // The same pieces of text as in the grep command shown by hand above, so a change to one
    // belongs in the other. Each must fit in 16 bytes with its closing NUL; "Loading config" takes
    // 15.
    constexpr char patterns[][16] = {"Loading config", "found '", "setting '", ""};
    const std::vector<std::string> lines = logLines(run.log, patterns);
    putLine(lines.empty() ? "    The library's lines on them: none" : "    The library's lines on them:");
    for (const std::string &line : lines)
        showString("        ", line, "\n");
}

// Splits alreport's standard error in two, the lines on outputs and the remaining ones, and ends
// with its report unchanged.
void showOutputPart(const AlreportRun &run)
{
    showHeading("3. The output the library chose");
    showByHand("ALSOFT_LOGLEVEL=3 alreport 2>&1 > /dev/null | grep -E 'Added|Failed'; ALSOFT_LOGLEVEL=2 alreport");
    // Without a run there is no status, log or report, so the section ends with the reason.
    if (!run.startError.empty()) {
        showString("alreport could not be run: ", run.path, "");
        showString(": ", run.startError, "\n");
        return;
    }
    showString("alreport: ", run.path, ", run in this session with ALSOFT_LOGLEVEL=3");
    // The exit status is given only for a run that ended by itself; one that was cut short has the
    // time limit reported in its place, in whole seconds.
    if (run.cutShort)
        putFormat("; cut short: it had not ended after %d seconds, as the library waits on a sound server that does "
                  "not\nanswer, and its process group was ended; what it printed until then follows\n",
                  alreportLimitMs / 1000);
    else
        putFormat("; exit status %d\n", run.status);
    constexpr char patterns[][16] = {"Added", "Failed", ""};
    const std::vector<std::string> lines = logLines(run.log, patterns);
    putLine(lines.empty() ? "The library's lines on the outputs it tried and took: none"
                          : "The library's lines on the outputs it tried and took:");
    for (const std::string &line : lines)
        showString("    ", line, "\n");
    // The rest of alreport's standard error but the library's (II) lines,
    // which come at level 3 alone and which the sections show where they read
    // them: the library's errors and warnings, often a failure's reason in
    // its own words, and the lines of others, ALSA's among them.
    std::vector<std::string> others;
    forEachPiece(run.log, '\n', [&](const std::string &line) {
        // The library's log lines can start in either of these two ways, so both are tested.
        const bool information = line.starts_with("AL lib: (II)") || line.starts_with("[ALSOFT] (II)");
        // A line already shown above is not repeated: a warning that contains "Failed" stands in
        // the first list and is left out here. Lines are compared whole, so this depends on
        // logLines handing them back unaltered.
        if (!line.empty() && !information && std::find(lines.begin(), lines.end(), line) == lines.end())
            others.push_back(line);
    });
    putLine(others.empty() ? "Its other lines on standard error, the library's (II) lines left out: none"
                           : "Its other lines on standard error, the library's (II) lines left out:");
    for (const std::string &line : others)
        showString("    ", line, "\n");
    putLine("Its report, byte for byte, between the marks:");
    putLine("--8<--");
    putText(run.report.data(), run.report.size());
    // Without this newline the closing mark would stick to the report's last line. The added note
    // tells the reader that the line break is not the report's own.
    if (!run.report.empty() && run.report.back() != '\n')
        putString("\n(no newline at its end)\n");
    putLine("-->8--");
}
