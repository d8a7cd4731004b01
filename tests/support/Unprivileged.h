// Runs a piece of a test without the rights that would hide a permission
// failure: in a forked child that, when the tests run as root, first
// becomes the unprivileged user "nobody" (65534).
#pragma once

#include <sys/types.h>

#include <functional>

namespace vek::test {

// The child's result is the exit status (0..255) of fn(); -1 when the child
// could not be started or could not drop its rights. The child ends with
// _exit, so it must not touch GoogleTest assertions.
int RunUnprivileged(const std::function<int()>& fn);

// As RunUnprivileged, as the user `uid` (group `gid`), which need not have
// an account: for tests that play many users.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn);

// True when the process runs with root rights (permission bits do not stop it).
bool IsPrivileged();

}  // namespace vek::test
