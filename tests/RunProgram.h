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

// A program started in the background; finish() waits for it and collects what it printed.
class StartedProgram {
public:
    // Starts `program` in `directory` with no standard input. A hanging run is killed after
    // 20 s. Past `fileSizeLimit` bytes a write fails with EFBIG, or, with
    // `fileSizeSignalIgnored` false, the process gets SIGXFSZ. With `unprivileged`, a test run
    // as root runs the program as user nobody, so that file permissions apply to it.
    StartedProgram(const std::string& program, const fs::path& directory,
                   const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                   bool fileSizeSignalIgnored = true, bool unprivileged = false)
        : outPath_(directory.parent_path() / (directory.filename().string() + ".stdout")),
          errPath_(directory.parent_path() / (directory.filename().string() + ".stderr"))
    {
        std::vector<char*> argv;
        std::string programCopy = program;
        argv.push_back(programCopy.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            }
            constexpr uid_t nobody = 65534;
            if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
                _exit(127);
            }
            alarm(20);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the program to end. The status is the exit status, or 128 + the signal that
    // ended it, as a shell reports it.
    RunResult finish()
    {
        int waitStatus = 0;
        waitpid(pid_, &waitStatus, 0);
        RunResult result;
        result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
        result.standardOutput = readFile(outPath_);
        result.standardError = readFile(errPath_);
        fs::remove(outPath_);
        fs::remove(errPath_);
        return result;
    }

private:
    fs::path outPath_;
    fs::path errPath_;
    pid_t pid_ = -1;
};

// Runs `program` to its end; see StartedProgram.
inline RunResult runProgram(const std::string& program, const fs::path& directory,
                            const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                            bool fileSizeSignalIgnored = true, bool unprivileged = false)
{
    return StartedProgram(program, directory, arguments, fileSizeLimit, fileSizeSignalIgnored, unprivileged)
        .finish();
}

} // namespace testing_support
