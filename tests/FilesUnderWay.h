// What a running conversion is writing: how the end-to-end tests tell it is part-way through.
#pragma once

#include "RunProgram.h"
#include "TempDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The named temporary files of a run writing outputs called out*: hidden names beside them.
inline std::vector<std::string> temporaryFiles(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".out", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// How many files process `pid` has under way in `directory`: named temporary files there, and
// files in it the process holds open for writing, such as a temporary file without a name or an
// output written in place, each once it has something in it (a run makes every named temporary
// file of a set before it writes the first, and may not yet have marked a file only just made
// for removal with its handle). Each file counts once.
inline std::size_t filesUnderWay(pid_t pid, const std::filesystem::path& directory)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string inside = fs::canonical(directory, error).string() + "/";
    std::set<std::pair<dev_t, ino_t>> files;
    for (const std::string& name : temporaryFiles(directory)) {
        struct stat status {};
        if (lstat((directory / name).c_str(), &status) == 0 && status.st_size > 0) {
            files.insert({status.st_dev, status.st_ino});
        }
    }
    const fs::path process = "/proc/" + std::to_string(pid);
    for (const fs::directory_entry& descriptor : fs::directory_iterator(process / "fd", error)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(descriptor.path().c_str(), target, sizeof target);
        if (length <= 0 || std::string(target, static_cast<std::size_t>(length)).rfind(inside, 0) != 0) {
            continue;
        }
        std::ifstream information(process / "fdinfo" / descriptor.path().filename());
        std::string field;
        long long position = 0;
        unsigned long flags = 0;
        while (information >> field) {
            if (field == "pos:") {
                information >> position;
            } else if (field == "flags:") {
                information >> std::oct >> flags >> std::dec;
            }
        }
        struct stat status {};
        const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
        if (forWriting && stat(descriptor.path().c_str(), &status) == 0 &&
            (position > 0 || status.st_size > 0)) {
            files.insert({status.st_dev, status.st_ino});
        }
    }
    return files.size();
}

// Waits until process `pid` has `count` files under way in `directory` (see filesUnderWay): it
// is then part-way through its run. False when that did not happen within 10 s.
inline bool waitForFilesUnderWay(pid_t pid, const std::filesystem::path& directory, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (filesUnderWay(pid, directory) >= count) {
            return true;
        }
        usleep(100);
    }
    return false;
}

// A run that a signal ends part-way, a case of a table: the signal comes once the run has
// `filesBeforeSignal` files under way (see waitForFilesUnderWay).
struct InterruptCase {
    std::string name;
    std::vector<std::string> arguments;
    int signalNumber;
    std::size_t filesBeforeSignal;
};

inline void PrintTo(const InterruptCase& c, std::ostream* out)
{
    *out << c.name;
}

// Waits until `file` holds `content`, as a part does once the run has published it; false when it
// did not within 10 s.
inline bool waitForContent(const std::filesystem::path& file, const std::string& content)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(file) != content) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(200);
    }
    return true;
}

// Sends `signalNumber` to the run that `tracer` traces once `file` holds `content` (see
// waitForContent), and waits for the tracer to end. `signalled` says whether the signal went.
inline RunResult signalOnceItHolds(StartedProgram& tracer, const std::filesystem::path& file,
                                   const std::string& content, int signalNumber, bool& signalled)
{
    const bool holds = waitForContent(file, content);
    const pid_t converter = tracedChild(tracer.pid());
    signalled = holds && converter > 0 && kill(converter, signalNumber) == 0;
    return tracer.finish();
}

} // namespace testing_support
