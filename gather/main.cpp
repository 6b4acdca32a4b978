// SPDX-License-Identifier: MIT
// alreport-gather [PROGRAM | PID]: what concerns a program's sound, for a bug
// report, in the order of the guide's six checks. Each source of facts is
// read in full before its sections are printed, and each section reaches the
// file or pipe before the next source is asked: a run cut short keeps what
// it had.
#include "gather/gather.h"
#include "output/writer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void sayWhy(const char *what, int error)
{
    std::string line = std::string("alreport-gather: ") + what;
    if (error > 0)
        line += std::string(": ") + std::strerror(error);
    line += '\n';
    writeAll(STDERR_FILENO, line.data(), line.size());
}

// Whether a reader that goes away ends the run by SIGPIPE, as the run was
// started; the run itself ignores the signal from then on.
bool readerGoneEndsRun = false;

// A file that cannot be written is no bug report: say so and stop. A
// reader that went away ends the run as it would end cat; where the run
// was started with SIGPIPE ignored or blocked, the broken pipe is said like
// any other failure, as alreport says it.
[[noreturn]] void endLostReport(const char *what, int error)
{
    if (error == EPIPE && readerGoneEndsRun)
        endAsSigpipe();
    sayWhy(what, error);
    std::_Exit(1);
}

constexpr char usage[] = "Usage: alreport-gather [PROGRAM | PID]\n";

} // namespace

int main(int argc, char **argv)
{
    if (!holdStandardStreams()) {
        sayWhy("cannot hold a closed standard stream", errno);
        return 1;
    }
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        writeAll(STDOUT_FILENO, usage, sizeof usage - 1);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--") == 0)
        first = 2;
    else if (argc > 1 && argv[1][0] == '-') {
        sayWhy("no such option (a program whose name starts with '-' follows --)", 0);
        writeAll(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    if (argc - first > 1) {
        writeAll(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    const std::string argument = argc > first ? argv[first] : "";

    // A reader that goes away is noticed at the write, not by a signal in
    // the middle of the client library's calls.
    readerGoneEndsRun = sigpipeEndsRun();
    std::signal(SIGPIPE, SIG_IGN);
    whenReportLost(endLostReport);
    setTextForm(screenForm(STDOUT_FILENO));

    const Session session = readSession();
    const Program program = argument.empty() ? findOpenAlUsers(session) : findProgram(argument, session);
    const AlreportRun run = runAlreport();
    showTop(session, program);
    showProgramPart(program, session, run);
    showConfigurationPart(program, session, run);
    showOutputPart(run);
    flushReport();

    const ServerFacts server = askServer(session);
    showWhatItGotPart(program, run, server);
    showStreamsPart(program, server);
    showSinksPart(server);
    finishReport();
    return 0;
}
