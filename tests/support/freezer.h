// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>

// A cgroup of the test's own that the cgroup freezer can freeze, in the
// cgroup v2 hierarchy or in cgroup v1's freezer one, removed with the object
// whatever the test's outcome: thawed, anything of the test's still in it
// killed, then taken away. Where the hierarchy is mounted nowhere the test
// sees, it is mounted in the test's own mount namespace, where the runs it
// starts see it too. A test moves into it only processes it started.
class FreezerCgroup {
  public:
    explicit FreezerCgroup(int hierarchyVersion);
    ~FreezerCgroup();
    FreezerCgroup(const FreezerCgroup &) = delete;
    FreezerCgroup &operator=(const FreezerCgroup &) = delete;

    // Why there is none (not root, no such hierarchy, a read-only cgroup
    // file system, ...); empty where it was made.
    const std::string &whyNot() const
    {
        return reason;
    }
    bool take(pid_t pid) const;
    // Freezes or thaws it, and waits (up to 5 seconds) until the cgroup's
    // own record says it is so.
    bool freeze(bool frozen) const;
    bool isFrozen() const;

    const int version;

  private:
    std::string reason;
    std::string path;     // its folder; empty where there is none
    std::string ownMount; // where it mounted the hierarchy itself
};
