// The built img2svf under strace, with one system call of the file layer failing per run: every
// occurrence of every such call a clean run makes, with each errno that matters. After each
// run, status and files must agree:
//   status 0: every output new and complete, its data flushed before it was closed and every
//             name change flushed by its directory (or its file system); nothing else added;
//   status 1: every file as it was and none added (an output written in place or directly may
//             instead be visibly incomplete: it never ends with the closing lines);
//   any other status only 128 + a signal, with the files as before or the whole new set;
// and standard error is empty after success, otherwise exactly one of the program's messages.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDirectory;

// Rows known to break the rule today, each to be deleted once its fix lands: the test fails for
// a row listed here that holds, as for one that breaks and is not listed. A row names the
// scenario, the call and its occurrence among the file-layer calls of its kind (from 1), and its
// errnos, separated by spaces.
struct KnownFault {
    const char* scenario;
    const char* call;
    int occurrence;
    const char* errnos;
};
// None today: every row holds, on every file layer.
const std::vector<KnownFault> knownFaults = {};

const char* const errnosThatMatter[] = {"EIO",    "ENOSPC", "EDQUOT", "EINTR",      "EACCES", "EPERM",
                                        "EMFILE", "ENOSYS", "EXDEV",  "EOPNOTSUPP", "EEXIST"};

// What the program may print on standard error when it fails.
const char* const programMessages[] = {"Cannot open input file.\n",
                                       "Cannot open output file.\n",
                                       "Output file is the input file.\n",
                                       "Invalid part count.\n",
                                       "Input file is too large.\n",
                                       "Input file changed during conversion.\n",
                                       "Part count leaves image bytes out.\n",
                                       "Cannot write output file.\n",
                                       "Cannot read input file.\n",
                                       "Part files would overwrite each other.\n",
                                       "Not enough memory.\n"};

// Calls that can't fail for a reason of the file system, or that only the runtime makes: the
// memory map, signals, the process itself.
const std::set<std::string> notFileCalls = {
    "mmap",           "munmap",          "mremap",       "brk",        "madvise",     "mprotect",
    "rt_sigprocmask", "rt_sigaction",    "rt_sigreturn", "exit_group", "exit",        "getpid",
    "gettid",         "getuid",          "geteuid",      "getgid",     "getegid",     "getrandom",
    "clock_gettime",  "prlimit64",       "sigaltstack",  "futex",      "sched_yield", "tgkill",
    "kill",           "set_robust_list", "rseq"};

// The text with the six random letters of each temporary name (".out.svf.a1b2c3") as XXXXXX, so
// that runs differing only by them read alike.
std::string withTemporaryNamesMasked(const std::string& text)
{
    static const std::regex temporaryName(R"((\.[^ "/;]+\.svf\.)[0-9a-z]{6})");
    return std::regex_replace(text, temporaryName, "$1XXXXXX");
}

std::string img2svf()
{
    return testing_support::programUnderTest(IMG2SVF_BINARY);
}

constexpr uid_t nobody = 65534;

// One way of running the converter, with the files its directory holds before the run.
struct Scenario {
    std::string name;
    std::vector<std::string> arguments;
    std::string image;
    std::map<std::string, std::string> oldFiles;   // besides the image
    std::map<std::string, std::string> newOutputs; // name in the directory: content on success
    bool asSecondUser = false;                     // in a directory that user can't add to
    bool toStandardOutput = false;                 // OUTPUT /dev/stdout, into a file elsewhere
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> all;
    const std::string image = cli_fixtures::countingBytes(1200, 7);
    const std::string whole = expected::wholeImageFile(image);
    all.push_back({"WholeNew", {"image.bin", "out.svf"}, image, {}, {{"out.svf", whole}}});
    all.push_back({"WholeReplacing",
                   {"image.bin", "out.svf"},
                   image,
                   {{"out.svf", cli_fixtures::oldOutput}},
                   {{"out.svf", whole}}});
    std::map<std::string, std::string> parts;
    for (std::size_t part = 1; part <= 3; ++part) {
        parts["out" + std::to_string(part) + ".svf"] = expected::partFile(image, part, 3);
    }
    all.push_back({"SplitTwoOfThreeReplaced",
                   {"image.bin", "out.svf", "/3"},
                   image,
                   {{"out1.svf", "old part 1\n"}, {"out3.svf", "old part 3\n"}},
                   parts});
    all.push_back({"SplitInPlace",
                   {"image.bin", "out.svf", "/3"},
                   image,
                   {{"out1.svf", "old part 1\n"}, {"out2.svf", "old part 2\n"}, {"out3.svf", "old part 3\n"}},
                   parts,
                   true});
    all.push_back({"Direct", {"image.bin", "/dev/stdout"}, image, {}, {}, false, true});
    return all;
}

// One run's place: `work`, the directory the converter runs in, and beside it what the test
// keeps of the run (its trace, standard error and, for a direct output, its stream).
struct RunPlace {
    fs::path work;
    fs::path trace;
    fs::path standardError;
    fs::path stream;
};

RunPlace prepare(const Scenario& scenario, const fs::path& root)
{
    fs::create_directories(root / "work");
    fs::create_directories(root / "kept");
    RunPlace place{root / "work", root / "kept" / "trace", root / "kept" / "stderr",
                   root / "kept" / "stream"};
    std::ofstream(place.work / "image.bin", std::ios::binary) << scenario.image;
    for (const auto& [name, content] : scenario.oldFiles) {
        std::ofstream(place.work / name, std::ios::binary) << content;
    }
    if (scenario.asSecondUser) {
        // The second user may write the files but add nothing to their directory.
        fs::permissions(root, fs::perms(0755));
        fs::permissions(place.work, fs::perms(0755));
        for (const auto& [name, content] : scenario.oldFiles) {
            fs::permissions(place.work / name, fs::perms(0666));
        }
        fs::permissions(place.work / "image.bin", fs::perms(0644));
        if (chown((root / "kept").c_str(), nobody, nobody) != 0) {
            std::abort();
        }
    }
    return place;
}

struct Outcome {
    bool hung = false; // killed after 30 s, with its tracer
    int status = -1;
    std::string standardError;
    std::string stream;
    std::string trace;
};

// Runs the converter under strace with `injection` (none when empty) and the trace written out.
Outcome runTraced(const Scenario& scenario, const RunPlace& place, const std::string& injection)
{
    static const std::string strace = testing_support::toolPath("strace");
    std::vector<std::string> arguments = {strace, "-f", "-qq", "-s", "64", "-o", place.trace.string(),
                                          // LeakSanitizer, in the sanitizer build, can't run traced.
                                          "-E", "ASAN_OPTIONS=detect_leaks=0"};
    if (!injection.empty()) {
        arguments.push_back("-e");
        arguments.push_back("inject=" + injection);
    }
    arguments.push_back(img2svf());
    arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string streamName = scenario.toStandardOutput ? place.stream.string() : "/dev/null";

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(streamName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(place.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(place.work.c_str()) != 0) {
            _exit(127);
        }
        // Nothing the test process holds open reaches the run.
        close_range(3, ~0u, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (scenario.asSecondUser &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(127);
        }
        // A group of its own, so that a hanging run and its tracer can be killed together.
        setpgid(0, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    int waitStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &waitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &waitStatus, 0);
            outcome.hung = true;
            break;
        }
        usleep(500);
    }
    outcome.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    outcome.standardError = readFile(place.standardError);
    outcome.stream = scenario.toStandardOutput ? readFile(place.stream) : std::string();
    outcome.trace = readFile(place.trace);
    return outcome;
}

// A line of an strace log: the call's name, its arguments as printed and what it returned.
struct TracedCall {
    std::string name;
    std::string arguments;
    long result = 0;
    bool injected = false;
    std::string text;
};

std::vector<TracedCall> parseTrace(const std::string& trace)
{
    std::vector<TracedCall> calls;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find_first_not_of("0123456789");
        if (at == std::string::npos) {
            continue;
        }
        at = line.find_first_not_of(' ', at);
        const std::size_t open = line.find('(', at);
        const std::size_t equals = line.rfind(" = ");
        const std::size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
        if (open == std::string::npos || close == std::string::npos || close < open ||
            line.compare(at, 3, "+++") == 0 || line.compare(at, 3, "---") == 0) {
            continue;
        }
        TracedCall call;
        call.name = line.substr(at, open - at);
        call.arguments = line.substr(open + 1, close - open - 1);
        call.result = std::strtol(line.c_str() + equals + 3, nullptr, 0);
        call.injected = line.find("(INJECTED)") != std::string::npos;
        // The text without the padding before " = ".
        call.text = line.substr(at, close + 1 - at) + line.substr(equals);
        calls.push_back(call);
    }
    return calls;
}

// The first argument of a call, where it is a descriptor.
int firstNumber(const std::string& arguments)
{
    return std::atoi(arguments.c_str());
}

// A file-layer call of a run, with its place among all the calls of its name since the
// program started: the number strace's `when` counts.
struct FileCall {
    TracedCall call;
    int sinceStart = 0;
};

// The file-layer calls of a run: those from its first mention of the image on (after the
// program's own start), leaving out the pipes through which the sanitizers' runtime probes
// memory.
std::vector<FileCall> fileCallsOf(const std::vector<TracedCall>& trace)
{
    std::vector<FileCall> found;
    std::map<std::string, int> sinceStart;
    std::set<int> probePipes;
    bool started = false;
    for (const TracedCall& call : trace) {
        const int count = ++sinceStart[call.name];
        started =
            started || (call.name != "execve" && call.arguments.find("\"image.bin\"") != std::string::npos);
        if (!started || notFileCalls.count(call.name) != 0) {
            continue;
        }
        if (call.name == "pipe2" || call.name == "pipe") {
            int ends[2] = {-1, -1};
            if (std::sscanf(call.arguments.c_str(), "[%d, %d]", &ends[0], &ends[1]) == 2) {
                probePipes.insert(ends, ends + 2);
            }
            continue;
        }
        const int descriptor = firstNumber(call.arguments);
        if (probePipes.count(descriptor) != 0) {
            if (call.name == "close") {
                probePipes.erase(descriptor);
            }
            continue;
        }
        found.push_back({call, count});
    }
    return found;
}

// The first quoted string of a call's arguments.
std::string quotedName(const std::string& arguments)
{
    const std::size_t open = arguments.find('"');
    const std::size_t close = open == std::string::npos ? open : arguments.find('"', open + 1);
    return close == std::string::npos ? std::string() : arguments.substr(open + 1, close - open - 1);
}

// The quoted names of a call that changes directory entries.
std::vector<std::string> quotedNames(const std::string& arguments)
{
    std::vector<std::string> names;
    for (std::size_t open = arguments.find('"'); open != std::string::npos;) {
        const std::size_t close = arguments.find('"', open + 1);
        if (close == std::string::npos) {
            break;
        }
        names.push_back(arguments.substr(open + 1, close - open - 1));
        open = arguments.find('"', close + 1);
    }
    return names;
}

fs::path directoryOfName(const std::string& name)
{
    const fs::path path(name);
    return path.has_parent_path() ? path.parent_path().lexically_normal() : fs::path(".");
}

// What a successful run's trace lacks for its outputs to be durable: a file written and closed
// (or left open) with no data flush after its last write, a name changed with no flush of its
// directory (or its file system) after. Empty when nothing.
std::string durabilityGaps(const std::vector<TracedCall>& trace)
{
    std::map<int, std::string> openedFiles;  // descriptor: name, for files opened by name
    std::map<int, fs::path> openDirectories; // descriptor: directory
    std::set<int> unflushed;
    std::vector<std::pair<fs::path, std::string>> unflushedEntries; // directory, the change
    std::string gaps;
    const auto flushDirectory = [&](const std::optional<fs::path>& directory) {
        unflushedEntries.erase(
            std::remove_if(unflushedEntries.begin(), unflushedEntries.end(),
                           [&](const auto& entry) { return !directory || entry.first == *directory; }),
            unflushedEntries.end());
    };
    for (const TracedCall& call : trace) {
        if (call.result < 0) {
            continue;
        }
        const int descriptor = firstNumber(call.arguments);
        if (call.name == "openat" || call.name == "open") {
            const int opened = static_cast<int>(call.result);
            const std::string name = quotedName(call.arguments);
            // An unnamed file (O_TMPFILE) is opened on its directory, but it is a file.
            if (call.arguments.find("O_DIRECTORY") != std::string::npos &&
                call.arguments.find("O_TMPFILE") == std::string::npos) {
                openDirectories[opened] = fs::path(name).lexically_normal();
            } else {
                openedFiles[opened] = name;
            }
            unflushed.erase(opened);
        } else if ((call.name == "write" || call.name == "pwrite64" || call.name == "writev") &&
                   openedFiles.count(descriptor) != 0) {
            unflushed.insert(descriptor);
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            unflushed.erase(descriptor);
            if (openDirectories.count(descriptor) != 0) {
                flushDirectory(openDirectories[descriptor]);
            }
        } else if (call.name == "syncfs" || call.name == "sync") {
            unflushed.clear();
            flushDirectory(std::nullopt);
        } else if (call.name == "close") {
            if (unflushed.count(descriptor) != 0) {
                gaps += "; closed unflushed: " + openedFiles[descriptor];
            }
            unflushed.erase(descriptor);
            openedFiles.erase(descriptor);
            openDirectories.erase(descriptor);
        } else if (call.name == "linkat" || call.name == "renameat2" || call.name == "renameat" ||
                   call.name == "rename" || call.name == "link" || call.name == "unlink" ||
                   call.name == "unlinkat") {
            // An unnamed file gets its name from its descriptor, or its /proc name.
            const std::string procName = "/proc/self/fd/";
            const std::string source = quotedName(call.arguments);
            const int named = call.arguments.find("AT_EMPTY_PATH") != std::string::npos ? descriptor
                              : source.rfind(procName, 0) == 0 ? std::atoi(source.c_str() + procName.size())
                                                               : -1;
            if (call.name == "linkat" && unflushed.count(named) != 0) {
                gaps += "; named before its data was flushed: " + call.text;
            }
            for (const std::string& name : quotedNames(call.arguments)) {
                if (!name.empty() && name.rfind(procName, 0) != 0) {
                    unflushedEntries.emplace_back(directoryOfName(name), call.text);
                }
            }
        }
    }
    for (const int descriptor : unflushed) {
        gaps += "; left unflushed: " + openedFiles[descriptor];
    }
    std::set<std::string> changes;
    for (const auto& entry : unflushedEntries) {
        changes.insert(entry.second);
    }
    for (const std::string& change : changes) {
        gaps += "; directory not flushed after " + change;
    }
    return gaps;
}

bool endsWithClosingLines(const std::string& content)
{
    const std::string& closing = expected::trailer();
    return content.size() >= closing.size() &&
           content.compare(content.size() - closing.size(), closing.size(), closing) == 0;
}

bool isProgramMessage(const std::string& text)
{
    return std::any_of(std::begin(programMessages), std::end(programMessages),
                       [&](const char* message) { return text == message; });
}

// How a run broke the rule; empty when it held.
std::string ruleBroken(const Scenario& scenario, const RunPlace& place, const Outcome& outcome,
                       const std::map<std::string, std::string>& before)
{
    const std::map<std::string, std::string> after = cli_fixtures::snapshot(place.work);
    std::map<std::string, std::string> published = before;
    for (const auto& [name, content] : scenario.newOutputs) {
        published[name] = content;
    }
    const std::string wholeStream = expected::wholeImageFile(scenario.image);
    const auto changedFiles = [&](const std::map<std::string, std::string>& wanted) {
        std::string seen;
        for (const auto& [name, content] : after) {
            const auto found = wanted.find(name);
            if (found == wanted.end()) {
                seen += " " + name + " added (" + std::to_string(content.size()) + " bytes);";
            } else if (found->second != content) {
                const bool old = before.count(name) != 0 && before.at(name) == content;
                seen += " " + name +
                        (old               ? " old"
                         : content.empty() ? " emptied"
                                           : " changed") +
                        " (" + std::to_string(content.size()) + " bytes);";
            }
        }
        for (const auto& [name, content] : wanted) {
            if (after.count(name) == 0) {
                seen += " " + name + " missing;";
            }
        }
        return seen;
    };
    const std::string status = "status " + std::to_string(outcome.status);
    if (outcome.status == 0) {
        if (!outcome.standardError.empty()) {
            return status + ", standard error \"" + outcome.standardError + "\"";
        }
        std::string seen = changedFiles(published);
        if (scenario.toStandardOutput && outcome.stream != wholeStream) {
            seen += " stream of " + std::to_string(outcome.stream.size()) + " bytes, not the whole file;";
        }
        if (!seen.empty()) {
            return status + ":" + seen;
        }
        const std::string gaps = durabilityGaps(parseTrace(outcome.trace));
        return gaps.empty() ? std::string() : status + ", not durable" + gaps;
    }
    if (outcome.status == 1) {
        if (!isProgramMessage(outcome.standardError)) {
            return status + ", standard error \"" + outcome.standardError + "\"";
        }
        // Written in place or directly, an output may also be left visibly incomplete.
        std::map<std::string, std::string> allowed = before;
        if (scenario.asSecondUser) {
            for (const auto& [name, content] : scenario.newOutputs) {
                if (after.count(name) != 0 && !endsWithClosingLines(after.at(name))) {
                    allowed[name] = after.at(name);
                }
            }
        }
        std::string seen = changedFiles(allowed);
        if (scenario.toStandardOutput && endsWithClosingLines(outcome.stream)) {
            seen += " the stream looks complete (" + std::to_string(outcome.stream.size()) + " bytes);";
        }
        return seen.empty()
                   ? std::string()
                   : status + " (" + outcome.standardError.substr(0, outcome.standardError.size() - 1) +
                         "):" + seen;
    }
    if (outcome.status > 128 && outcome.status < 128 + 65) {
        const std::string asBefore = changedFiles(before);
        const std::string asPublished = changedFiles(published);
        return asBefore.empty() || asPublished.empty() ? std::string() : status + ":" + asBefore;
    }
    return status + ", standard error \"" + outcome.standardError + "\"";
}

struct Row {
    std::string call;
    int occurrence = 0; // among the file-layer calls of its kind, from 1
    int sinceStart = 0; // among all calls of its kind
    std::string errnoName;
    std::string callText; // as the clean run made it
    std::string broken;   // empty when the rule held
};

bool listedAsKnown(const std::string& scenario, const Row& row)
{
    for (const KnownFault& fault : knownFaults) {
        std::istringstream errnos(fault.errnos);
        std::string errnoName;
        while (errnos >> errnoName) {
            if (scenario == fault.scenario && row.call == fault.call && row.occurrence == fault.occurrence &&
                row.errnoName == errnoName) {
                return true;
            }
        }
    }
    return false;
}

class CliFailingSystemCall : public ::testing::TestWithParam<Scenario> {};

TEST_P(CliFailingSystemCall, StatusAndFilesAgree)
{
    const Scenario& scenario = GetParam();
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << "strace traces Linux programs only";
    }
    if (testing_support::toolPath("strace").empty()) {
        SKIP_UNAVAILABLE("strace is not installed");
    }
    if (scenario.asSecondUser && geteuid() != 0) {
        SKIP_UNAVAILABLE("running as a second user needs root");
    }
    TempDirectory directory;
    // The tree must be open to the second user, down to each run's own directory.
    fs::permissions(directory.path(), fs::perms(0755));

    // A clean run: what it does is what the failing runs break, call by call.
    const RunPlace cleanPlace = prepare(scenario, directory.path() / "clean");
    const std::map<std::string, std::string> cleanBefore = cli_fixtures::snapshot(cleanPlace.work);
    const Outcome clean = runTraced(scenario, cleanPlace, "");
    ASSERT_EQ(clean.status, 0) << clean.standardError;
    ASSERT_EQ(ruleBroken(scenario, cleanPlace, clean, cleanBefore), "");
    const std::vector<FileCall> fileCalls = fileCallsOf(parseTrace(clean.trace));
    ASSERT_FALSE(fileCalls.empty()) << "the trace never names the image:\n" << clean.trace;

    std::vector<Row> rows;
    std::map<std::string, int> occurrences;
    for (const FileCall& fileCall : fileCalls) {
        const int occurrence = ++occurrences[fileCall.call.name];
        for (const char* errnoName : errnosThatMatter) {
            rows.push_back({fileCall.call.name,
                            occurrence,
                            fileCall.sinceStart,
                            errnoName,
                            withTemporaryNamesMasked(fileCall.call.text),
                            {}});
        }
    }

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < rows.size(); index = next++) {
            Row& row = rows[index];
            const RunPlace place = prepare(scenario, directory.path() / std::to_string(index));
            const std::map<std::string, std::string> snapshotBefore = cli_fixtures::snapshot(place.work);
            const Outcome outcome =
                runTraced(scenario, place,
                          row.call + ":error=" + row.errnoName + ":when=" + std::to_string(row.sinceStart));
            const std::vector<TracedCall> trace = parseTrace(outcome.trace);
            const long injected = std::count_if(trace.begin(), trace.end(),
                                                [](const TracedCall& call) { return call.injected; });
            row.broken = withTemporaryNamesMasked(
                outcome.hung    ? std::string("the run hung")
                : injected != 1 ? "the call was not reached (" + std::to_string(injected) + " injected)"
                                : ruleBroken(scenario, place, outcome, snapshotBefore));
            std::error_code ignored;
            fs::remove_all(directory.path() / std::to_string(index), ignored);
        }
    };
    std::vector<std::thread> workers;
    for (int worker = 0; worker < FAILING_CALL_WORKERS; ++worker) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    // One line for each call and outcome, with the errnos that led to it.
    std::size_t held = 0;
    std::string unexpected;
    std::string knownNowHolding;
    std::string known;
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last < rows.size() && rows[last].call == rows[first].call &&
               rows[last].occurrence == rows[first].occurrence) {
            ++last;
        }
        std::map<std::pair<std::string, bool>, std::string> outcomes; // (broken, listed): errnos
        for (std::size_t index = first; index < last; ++index) {
            const Row& row = rows[index];
            held += row.broken.empty() ? 1u : 0u;
            outcomes[{row.broken, listedAsKnown(scenario.name, row)}] += " " + row.errnoName;
        }
        const std::string name = "  " + rows[first].call + " #" + std::to_string(rows[first].occurrence) +
                                 " [" + rows[first].callText + "]";
        for (const auto& [outcome, errnos] : outcomes) {
            const auto& [broken, listed] = outcome;
            if (!broken.empty() && !listed) {
                unexpected += name + errnos + ": " + broken + "\n";
            } else if (!broken.empty()) {
                known += name + errnos + ": " + broken + "\n";
            } else if (listed) {
                knownNowHolding += name + errnos + "\n";
            }
        }
        first = last;
    }
    std::cout << scenario.name << ": " << occurrences.size() << " calls, " << fileCalls.size()
              << " occurrences, x " << std::size(errnosThatMatter) << " errnos = " << rows.size() << " runs; "
              << held << " hold\n";
    std::string counts;
    for (const auto& [call, count] : occurrences) {
        counts += (counts.empty() ? "  " : ", ") + call + " x" + std::to_string(count);
    }
    std::cout << counts << "\n";
    if (!known.empty()) {
        std::cout << "known faults:\n" << known;
    }
    if (!unexpected.empty()) {
        ADD_FAILURE() << "rows that break the rule:\n" << unexpected;
    }
    if (!knownNowHolding.empty()) {
        ADD_FAILURE() << "rows listed as known faults that hold now (delete them from the table):\n"
                      << knownNowHolding;
    }
}

std::string scenarioName(const ::testing::TestParamInfo<Scenario>& run)
{
    return run.param.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CliFailingSystemCall, ::testing::ValuesIn(scenarios()), scenarioName);

} // namespace
