// Runs a built program of the project as a child process, the way a user's shell would.
#pragma once

#include "TempDirectory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// The program that runs other programs, such as Wine for the Windows build: named by
// IMG2SVF_RUNNER, empty when programs run by themselves.
inline std::string programRunner()
{
    const char* runner = std::getenv("IMG2SVF_RUNNER");
    return runner == nullptr ? std::string() : runner;
}

// Whether the programs under test are Windows programs, the .exe files of the Windows build
// (run through Wine), as IMG2SVF_BINARY and SVFCHECK_BINARY name them.
inline bool windowsProgramsUnderTest()
{
    for (const char* variable : {"IMG2SVF_BINARY", "SVFCHECK_BINARY"}) {
        const char* program = std::getenv(variable);
        if (program != nullptr && fs::path(program).extension() == ".exe") {
            return true;
        }
    }
    return false;
}

// The binary a test runs in place of the built `program`: the one the environment variable
// named after it (IMG2SVF_BINARY for img2svf, SVFCHECK_BINARY for svfcheck) names, if set.
inline std::string programUnderTest(const std::string& program)
{
    std::string variable = fs::path(program).stem().string() + "_BINARY";
    std::transform(variable.begin(), variable.end(), variable.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::toupper(letter)); });
    const char* replacement = std::getenv(variable.c_str());
    return replacement == nullptr ? program : replacement;
}

// What a program printed, with the CR LF line ends of a Windows console program's text
// streams read as LF, and without the line qemu adds of its own when a signal that dumps core
// ends the program: the program's text itself is what the tests compare.
inline std::string printedText(std::string text)
{
    if (!windowsProgramsUnderTest()) {
        const std::string emulatorReport = "qemu: uncaught target signal ";
        const std::string::size_type report = text.rfind(emulatorReport);
        if (!programRunner().empty() && report != std::string::npos &&
            (report == 0 || text[report - 1] == '\n') && text.find('\n', report) == text.size() - 1) {
            text.resize(report);
        }
        return text;
    }
    std::string::size_type kept = 0;
    for (std::string::size_type at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            text[kept++] = text[at];
        }
    }
    text.resize(kept);
    return text;
}

// More set-up in the child just before it starts the program, such as extra descriptors or
// limits: it runs after the standard streams are in place and before privileges are dropped.
using ChildSetUp = std::function<void()>;

struct RunResult {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

// A program started in the background; finish() waits for it and collects what it printed.
class StartedProgram {
public:
    // Starts `program` (see programUnderTest), through the runner if there is one (see
    // programRunner), in `directory` with no standard input. A hanging run is killed after
    // 20 s. Past `fileSizeLimit` bytes a write fails with EFBIG, or, with
    // `fileSizeSignalIgnored` false, the process gets SIGXFSZ. With `unprivileged`, a test run
    // as root runs the program as user nobody, so that file permissions apply to it. The
    // program starts as from a plain shell, with no signal blocked or ignored, and it leaves no
    // core dump behind; `setUp` changes the rest.
    StartedProgram(const std::string& program, const fs::path& directory,
                   const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                   bool fileSizeSignalIgnored = true, bool unprivileged = false, const ChildSetUp& setUp = {})
        : outPath_(directory.parent_path() / (directory.filename().string() + ".stdout")),
          errPath_(directory.parent_path() / (directory.filename().string() + ".stderr"))
    {
        std::vector<char*> argv;
        // The runner starts the programs under test only, not helpers such as a shell.
        std::string runner = programRunner();
        std::string programCopy = programUnderTest(program);
        if (!runner.empty() && programCopy != program) {
            argv.push_back(runner.data());
        }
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
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
                signal(signalNumber, SIG_DFL);
            }
            const rlimit noCoreDump{0, 0};
            setrlimit(RLIMIT_CORE, &noCoreDump);
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            }
            if (setUp) {
                setUp();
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
        result.standardOutput = printedText(readFile(outPath_));
        result.standardError = printedText(readFile(errPath_));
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
                            bool fileSizeSignalIgnored = true, bool unprivileged = false,
                            const ChildSetUp& setUp = {})
{
    return StartedProgram(program, directory, arguments, fileSizeLimit, fileSizeSignalIgnored, unprivileged,
                          setUp)
        .finish();
}

// LeakSanitizer, in the sanitizer build, can't run in a process that is being traced: the
// environment setting a tracer gives the programs it starts.
inline const std::string noLeakCheckUnderTracer = "ASAN_OPTIONS=detect_leaks=0";

// The process that `tracer` (a tracer such as strace) started: its one child; -1 while there is
// none.
inline pid_t tracedChild(pid_t tracer)
{
    std::error_code error;
    for (const fs::directory_entry& task :
         fs::directory_iterator("/proc/" + std::to_string(tracer) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        if (children >> child) {
            return child;
        }
    }
    return -1;
}

} // namespace testing_support
