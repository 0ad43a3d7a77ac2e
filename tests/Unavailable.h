// What a test needs from the machine (root, a loop device, a tool) and what it does when that is
// missing: it skips on a developer's machine, but fails under CI=true, where the suite runs as
// root with every tool .ci/run installs, so that no case there can vanish as a quiet skip.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// Whether a missing tool or privilege fails the test instead of skipping it.
inline bool missingNeedsFail()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Where the program `name` is installed, searched in PATH and in the system directories that
// hold the mount and file system tools; empty when it is not. The search runs in the test's own
// process, so that tests looking for tools at the same time can't disturb each other.
inline std::string toolPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string directories = std::string(path == nullptr ? "" : path) + ":/usr/sbin:/sbin";
    for (std::string::size_type from = 0; from <= directories.size();) {
        std::string::size_type end = directories.find(':', from);
        end = end == std::string::npos ? directories.size() : end;
        const std::string directory = directories.substr(from, end - from);
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        from = end + 1;
    }
    return std::string();
}

} // namespace testing_support

// Skips the test for `reason` (a streamable description of what is missing), or fails it under
// CI=true (see missingNeedsFail).
#define SKIP_UNAVAILABLE(reason)                                                                             \
    do {                                                                                                     \
        if (::testing_support::missingNeedsFail()) {                                                         \
            GTEST_FAIL() << "missing under CI=true, where it must be there: " << reason;                     \
        }                                                                                                    \
        GTEST_SKIP() << reason;                                                                              \
    } while (false)
