// SPDX-License-Identifier: MIT
#include "support/freezer.h"

#include "support/runner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the hierarchy is mounted, from the test's own mount table; empty
// where it is not.
std::string mountOf(int version)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount, field;
        fields >> id >> parent >> device >> root >> mount;
        // A mountinfo line has a varying number of optional fields before a lone "-", so they are
        // skipped until the type comes next.
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        // The added commas make the match a whole option: "rw,freezer" becomes ",rw,freezer,",
        // which holds ",freezer,".
        const bool freezer = ("," + options + ",").find(",freezer,") != std::string::npos;
        // A root other than "/" is a mount of only part of the hierarchy.
        if (root == "/" && ((version == 2 && type == "cgroup2") || (version == 1 && type == "cgroup" && freezer)))
            return mount;
    }
    return {};
}

bool writeTo(const std::string &file, const std::string &text)
{
    // The flush makes the write happen before the stream is tested, so a value the kernel refuses
    // comes back as false.
    std::ofstream out(file);
    out << text << std::flush;
    return static_cast<bool>(out);
}

} // namespace

// Each failing step sets `reason` and returns. `path` and `ownMount` are set only once their
// folder or mount exists, so the destructor undoes just what was done.
FreezerCgroup::FreezerCgroup(int hierarchyVersion) : version(hierarchyVersion)
{
    if (geteuid() != 0) {
        reason = "making a cgroup needs root";
        return;
    }
    std::string mount = mountOf(version);
    if (mount.empty()) {
        // Mounted for this test alone: the mount namespace is the test's own.
        if (!ownMountNamespace()) {
            reason = "no mount namespace of the test's own: " + std::string(std::strerror(errno));
            return;
        }
        std::string folder =
            (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/alreport-cgroup-XXXXXX";
        if (!mkdtemp(folder.data())) {
            reason = "mkdtemp: " + std::string(std::strerror(errno));
            return;
        }
        const int mounted = version == 2 ? ::mount("cgroup2", folder.c_str(), "cgroup2", 0, nullptr)
                                         : ::mount("cgroup", folder.c_str(), "cgroup", 0, "freezer");
        if (mounted != 0) {
            reason = std::string("no cgroup ") + (version == 2 ? "v2 hierarchy" : "v1 freezer hierarchy") +
                     " here: mount: " + std::strerror(errno);
            rmdir(folder.c_str());
            return;
        }
        ownMount = mount = folder;
    }
    // The process id keeps concurrent tests apart and the counter keeps one test's objects apart:
    // their folders end in -0, -1 and so on.
    static std::atomic<int> made{0};
    const std::string folder = mount + "/alreport-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    if (mkdir(folder.c_str(), 0755) != 0) {
        reason = "cannot make a cgroup in " + mount + ": " + std::strerror(errno);
        return;
    }
    // Set before the freezer is checked, so that a cgroup found to have none is still removed.
    path = folder;
    if (access((path + (version == 2 ? "/cgroup.freeze" : "/freezer.state")).c_str(), W_OK) != 0)
        reason = "the cgroup has no freezer: " + std::string(std::strerror(errno));
}

FreezerCgroup::~FreezerCgroup()
{
    if (!path.empty()) {
        // Thawed first, because a process frozen by v1's freezer acts on SIGKILL only once it is
        // thawed.
        freeze(false);
        // Whatever of the test's is still there ends now; a cgroup can be
        // taken away only once it is empty.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The list of processes is read again each round, so one forked meanwhile is killed too;
        // an error other than EBUSY ends the loop at once.
        while (rmdir(path.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline) {
            std::istringstream procs(readFile(path + "/cgroup.procs"));
            for (pid_t pid; procs >> pid;)
                kill(pid, SIGKILL);
            usleep(10000);
        }
    }
    if (!ownMount.empty()) {
        umount2(ownMount.c_str(), MNT_DETACH);
        rmdir(ownMount.c_str());
    }
}

// Moves the one process with all its threads; children it already has stay in their own cgroup,
// and later ones start in this one.
bool FreezerCgroup::take(pid_t pid) const
{
    return !path.empty() && writeTo(path + "/cgroup.procs", std::to_string(pid));
}

bool FreezerCgroup::isFrozen() const
{
    // While v1 is still at work the file reads "FREEZING", which does not count as frozen.
    if (version == 1)
        return readFile(path + "/freezer.state") == "FROZEN\n";
    return readFile(path + "/cgroup.events").find("frozen 1\n") != std::string::npos;
}

bool FreezerCgroup::freeze(bool frozen) const
{
    if (path.empty())
        return false;
    const bool asked = version == 1 ? writeTo(path + "/freezer.state", frozen ? "FROZEN" : "THAWED")
                                    : writeTo(path + "/cgroup.freeze", frozen ? "1" : "0");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The write only asks, and the kernel freezes the processes afterwards, hence the polling. A
    // failed write skips the loop and returns false.
    while (asked && isFrozen() != frozen) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(500);
    }
    return asked;
}
