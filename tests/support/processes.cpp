// SPDX-License-Identifier: MIT
#include "support/processes.h"

#include "support/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

void stopServer(pid_t &pid)
{
    // To kill, 0 means the caller's own group and -1 every process it may signal, so neither may
    // get that far.
    if (pid <= 0)
        return;
    // A server a test stopped takes SIGTERM only once it runs again.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    // 0 means still running; the process id, once reaped, or -1 on an error ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "server " << pid << " ignored SIGTERM";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

std::string missingToolReason(const std::string &tool, const std::string &package)
{
    const RunResult keptOff = runProgram(PROJECT_SOURCE_DIR "/scripts/deps", {"--kept-off", package}, {});
    // Only status 0 with some output means the package is kept off; the reason is the output's
    // first line.
    if (keptOff.status == 0 && !keptOff.out.empty())
        return keptOff.out.substr(0, keptOff.out.find('\n'));
    return tool + " not found: install " + package;
}

void expectServersLabel()
{
    const char *labels = std::getenv("ALREPORT_TEST_LABELS");
    // Commas on both sides match the whole label only, and without the variable, as outside ctest,
    // nothing fails.
    if (labels && ("," + std::string(labels) + ",").find(",servers,") == std::string::npos)
        ADD_FAILURE() << "a test labelled \"" << labels << "\" starts a sound server without the label servers";
}

bool waitUntilReady(pid_t &pid, const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // After a timeout the process still runs and `pid` is kept, so the caller can pass it to
    // stopServer.
    return false;
}
