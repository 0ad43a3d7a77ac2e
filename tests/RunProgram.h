// Runs a built program of the project as a child process, the way a user's shell would.
#pragma once

#include "TempDirectory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

// Runs `program` in `directory` with no standard input and returns what it printed. A hanging
// run is killed after 20 s. Past `fileSizeLimit` bytes, a write fails with EFBIG.
inline RunResult runProgram(const std::string& program, const fs::path& directory,
                            const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    const fs::path outPath = directory.parent_path() / (directory.filename().string() + ".stdout");
    const fs::path errPath = directory.parent_path() / (directory.filename().string() + ".stderr");
    std::vector<char*> argv;
    std::string programCopy = program;
    argv.push_back(programCopy.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        if (fileSizeLimit != RLIM_INFINITY) {
            // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        alarm(20);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    RunResult result;
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    result.standardOutput = readFile(outPath);
    result.standardError = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

} // namespace testing_support
