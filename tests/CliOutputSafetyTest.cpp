// End-to-end runs of the built img2svf binary under conditions that try to damage its outputs:
// a power cut, signals while a set is published, concurrent runs, hostile links, the process's
// own descriptors, directories closed to new files, file metadata and a short address space.
// Each compares exact status, standard error and every file left.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FilesUnderWay.h"
#include "RunProgram.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::StartedProgram;
using testing_support::TempDirectory;
using namespace cli_fixtures;

bool underWine()
{
    return !testing_support::programRunner().empty();
}

std::string img2svf()
{
    return testing_support::programUnderTest(IMG2SVF_BINARY);
}

// Runs a shell command in `directory`; the system tools live in sbin as well.
RunResult runShell(const std::string& command, const fs::path& directory)
{
    return runProgram("/bin/sh", directory, {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command});
}

// Where the tool `name` is installed; empty when it is not.
std::string toolPath(const std::string& name)
{
    std::string found = runShell("command -v " + name, fs::temp_directory_path()).standardOutput;
    while (!found.empty() && found.back() == '\n') {
        found.pop_back();
    }
    return found;
}

// A file's content in a line: its size and 40 bytes from `from` on, escaped.
std::string shortly(const std::string& content, std::size_t from = 0)
{
    std::string shown;
    for (const char c : content.substr(std::min(from, content.size()), 40)) {
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return std::to_string(content.size()) + " bytes, " +
           (from == 0 ? "" : "at " + std::to_string(from) + " ") + "\"" + shown + "\"";
}

// How the tree found differs from the tree expected, one line per entry; empty when alike.
std::string differences(const std::map<std::string, std::string>& expectedTree,
                        const std::map<std::string, std::string>& tree)
{
    std::string lines;
    for (const auto& [name, content] : expectedTree) {
        const auto found = tree.find(name);
        if (found == tree.end()) {
            lines += name + ": missing\n";
        } else if (found->second != content) {
            const std::size_t from = static_cast<std::size_t>(
                std::mismatch(content.begin(), content.end(), found->second.begin(), found->second.end())
                    .first -
                content.begin());
            lines += name + ": " + shortly(found->second, from) + " where " + shortly(content, from) +
                     " belongs\n";
        }
    }
    for (const auto& [name, content] : tree) {
        if (expectedTree.count(name) == 0) {
            lines += name + ": not expected, " + shortly(content) + "\n";
        }
    }
    return lines;
}

// ---- Durability: a power cut after a run ---------------------------------------------------

// A small ext4 file system in a file of the test directory, mounted on a loop device, whose
// power can be cut: the going-down ioctl without a log flush drops every change its journal
// has not committed, as a power loss does. It is mounted with noauto_da_alloc, without which
// ext4 itself writes out a file renamed over another and so hides a rename made before the
// data was on disk.
class PowerCutFileSystem {
public:
    explicit PowerCutFileSystem(const fs::path& directory)
        : directory_(directory), mountPoint_(directory / "mnt")
    {
        if (geteuid() != 0) {
            whyUnavailable_ = "mounting a file system needs root";
            return;
        }
        for (const char* tool : {"mkfs.ext4", "xfs_io", "mount", "umount", "truncate"}) {
            if (toolPath(tool).empty()) {
                whyUnavailable_ = std::string(tool) + " is not installed";
                return;
            }
        }
        fs::create_directory(mountPoint_);
        const RunResult made = runShell("truncate -s 32M fs.img && mkfs.ext4 -q -F fs.img", directory_);
        if (made.status != 0) {
            whyUnavailable_ = "mkfs.ext4 failed: " + made.standardError;
            return;
        }
        const std::string error = mount();
        if (!error.empty()) {
            whyUnavailable_ = "no loop-mounted ext4 here: " + error;
        }
    }
    ~PowerCutFileSystem()
    {
        if (mounted_) {
            runShell("umount mnt", directory_);
        }
    }
    PowerCutFileSystem(const PowerCutFileSystem&) = delete;
    PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

    // Empty when the machine can make one; otherwise why not.
    const std::string& whyUnavailable() const { return whyUnavailable_; }
    const fs::path& mountPoint() const { return mountPoint_; }

    // Cuts the power and mounts the file system again, as after a restart: the journal is
    // replayed as far as it was committed. Empty when that worked; otherwise what failed.
    std::string cutPowerAndMountAgain()
    {
        const RunResult cut = runShell("xfs_io -x -c shutdown mnt && umount mnt", directory_);
        if (cut.status != 0) {
            return "the power cut failed: " + cut.standardError;
        }
        mounted_ = false;
        return mount();
    }

private:
    std::string mount()
    {
        const RunResult mounted = runShell("mount -o loop,noauto_da_alloc fs.img mnt", directory_);
        mounted_ = mounted.status == 0;
        return mounted_ ? std::string()
                        : mounted.standardError + "(status " + std::to_string(mounted.status) + ")";
    }

    fs::path directory_;
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string whyUnavailable_;
};

// What an output holds after the power cut: the new file, the old one, or neither.
std::string whichContent(const std::string& content, const std::string& oldContent,
                         const std::string& newContent)
{
    if (content == newContent) {
        return "the new file";
    }
    return content == oldContent
               ? "the old file"
               : "neither the old nor the new file (" + std::to_string(content.size()) + " bytes)";
}

// A run that has ended with status 0 has its outputs on disk: each output's data reaches it
// before its name changes, and the directory follows the last rename. A power cut right after the
// run, with another program's fsync in between (which commits the journal, renames and all),
// leaves every output name holding the whole new file: an old file means the directory was not
// synced, neither old nor new means a name reached the disk before its data.
TEST(CliDurability, PowerCutAfterTheRunKeepsEveryNewOutput)
{
    if (underWine()) {
        GTEST_SKIP() << "the power cut is a Linux file system's going-down ioctl";
    }
    TempDirectory directory;
    PowerCutFileSystem fileSystem(directory.path());
    if (!fileSystem.whyUnavailable().empty()) {
        GTEST_SKIP() << fileSystem.whyUnavailable();
    }
    const fs::path mount = fileSystem.mountPoint();
    const std::vector<std::string> names = {"out.svf", "out1.svf", "out2.svf", "out3.svf"};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string image = countingBytes(30000, static_cast<std::size_t>(round) * 37);
        std::ofstream(mount / "image.bin", std::ios::binary) << image;
        std::map<std::string, std::string> oldFiles;
        for (const std::string& name : names) {
            oldFiles[name] = "old " + name + " of round " + std::to_string(round) + "\n";
            std::ofstream(mount / name, std::ios::binary) << oldFiles[name];
        }
        const int mountDescriptor = open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(syncfs(mountDescriptor), 0);
        close(mountDescriptor);

        const RunResult whole = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf"});
        const RunResult split = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf", "/3"});
        const int other =
            open((mount / "other.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_TRUE(other >= 0 && write(other, "x", 1) == 1 && fsync(other) == 0);
        close(other);
        ASSERT_EQ(fileSystem.cutPowerAndMountAgain(), "");

        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(split.status, 0);
        EXPECT_EQ(whole.standardError + split.standardError, "");
        const std::map<std::string, std::string> newFiles = {{"out.svf", expected::wholeImageFile(image)},
                                                             {"out1.svf", expected::partFile(image, 1, 3)},
                                                             {"out2.svf", expected::partFile(image, 2, 3)},
                                                             {"out3.svf", expected::partFile(image, 3, 3)}};
        for (const std::string& name : names) {
            EXPECT_EQ(whichContent(readFile(mount / name), oldFiles[name], newFiles.at(name)), "the new file")
                << name;
        }
    }
}

// ---- A set is published whole: a signal during the renames --------------------------------

struct SignalCase {
    std::string name;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string signalCaseName(const ::testing::TestParamInfo<SignalCase>& run)
{
    return run.param.name;
}

// The process that `tracer` started: its one child.
pid_t tracedChild(pid_t tracer)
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

// Where strace is, to hold a run's renames; empty, with the reason in `why`, when it can't.
std::string usableStrace(const fs::path& directory, std::string& why)
{
    const std::string strace = toolPath("strace");
    if (strace.empty()) {
        why = "strace is not installed";
        return strace;
    }
    const RunResult probe = runProgram(strace, directory, {"-f", "-o", "/dev/null", "true"});
    if (probe.status != 0) {
        why = "strace can't trace here (ptrace not permitted?): " + probe.standardError;
        return std::string();
    }
    return strace;
}

// Waits until `file` holds `content`; false when it did not within 10 s.
bool waitForContent(const fs::path& file, const std::string& content)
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

class CliPublishing : public ::testing::TestWithParam<SignalCase> {};

// strace holds each rename of a /9 split run for 100 ms, so the signal, sent to the converter
// once its first part has its new content, arrives while the set is being published. The
// signal must wait for the last rename: all nine parts are new, and the run then ends by the
// signal. strace ends as its tracee did, by the same signal, so its status is the run's.
TEST_P(CliPublishing, SignalDuringPublishingEndsTheRunWithEveryPartNew)
{
    const SignalCase& c = GetParam();
    if (underWine()) {
        GTEST_SKIP()
            << "under Wine the wine server makes a Windows program's renames, outside the traced process";
    }
    TempDirectory directory;
    std::string why;
    const std::string strace = usableStrace(directory.path(), why);
    if (strace.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string image = countingBytes(18);
    directory.write("image.bin", image);
    std::map<std::string, std::string> expectedEntries = {{"image.bin", image}};
    for (int part = 1; part <= 9; ++part) {
        const std::string name = "out" + std::to_string(part) + ".svf";
        directory.write(name, "old part " + std::to_string(part) + "\n");
        expectedEntries[name] = expected::partFile(image, static_cast<std::size_t>(part), 9);
    }

    StartedProgram tracer(strace, directory.path(),
                          {"-f", "-e", "inject=rename,renameat,renameat2:delay_exit=100000", "-o",
                           "/dev/null", img2svf(), "image.bin", "out.svf", "/9"});
    const bool firstRenamed = waitForContent(directory.path() / "out1.svf", expectedEntries["out1.svf"]);
    const pid_t converter = tracedChild(tracer.pid());
    const bool signalled = firstRenamed && converter > 0 && kill(converter, c.signalNumber) == 0;
    const RunResult result = tracer.finish();
    ASSERT_TRUE(signalled) << "the run never renamed its first part";
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(differences(expectedEntries, snapshot(directory.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliPublishing,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM}, SignalCase{"Sighup", SIGHUP},
                                           SignalCase{"Sigint", SIGINT}),
                         signalCaseName);

// ---- Concurrent runs ------------------------------------------------------------------------

// Three /3 split runs of three different images into one set, all at once, 50 times: each time
// every run succeeds and the set is the whole set of one of them, with no temporary file left.
// Each run starts in the set's directory by a name of its own, so that each keeps its own record
// of what it printed.
TEST(CliConcurrentRuns, ThreeSplitRunsLeaveTheWholeSetOfOne)
{
    if (underWine()) {
        GTEST_SKIP() << "150 Wine processes, three at a time, take minutes";
    }
    TempDirectory directory;
    const fs::path set = directory.path() / "set";
    fs::create_directory(set);
    std::vector<std::string> images;
    std::vector<std::vector<std::string>> parts;
    for (std::size_t run = 0; run < 3; ++run) {
        images.push_back(countingBytes(65538, 83 * run + 1));
        directory.write("image" + std::to_string(run) + ".bin", images.back());
        parts.push_back({expected::partFile(images.back(), 1, 3), expected::partFile(images.back(), 2, 3),
                         expected::partFile(images.back(), 3, 3)});
        fs::create_directory_symlink("set", directory.path() / ("via" + std::to_string(run)));
    }
    std::vector<std::string> faults;
    for (int round = 1; round <= 50; ++round) {
        // The three wait at a starting line and leave it together, so that they overlap.
        int start[2];
        ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
        std::vector<std::unique_ptr<StartedProgram>> runs;
        for (std::size_t run = 0; run < 3; ++run) {
            runs.push_back(std::make_unique<StartedProgram>(
                IMG2SVF_BINARY, directory.path() / ("via" + std::to_string(run)),
                std::vector<std::string>{"../image" + std::to_string(run) + ".bin", "out.svf", "/3"},
                RLIM_INFINITY, true, false, [&start] {
                    char go = 0;
                    if (read(start[0], &go, 1) != 1) {
                        _exit(127);
                    }
                }));
        }
        const bool started = write(start[1], "go!", 3) == 3;
        close(start[0]);
        close(start[1]);
        ASSERT_TRUE(started);
        std::string outcome;
        for (const std::unique_ptr<StartedProgram>& run : runs) {
            const RunResult result = run->finish();
            outcome += " " + std::to_string(result.status) + result.standardError;
        }
        // Which run each part came from, by its position in the set.
        std::string origins;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::string content = readFile(set / ("out" + std::to_string(part + 1) + ".svf"));
            char origin = '?';
            for (std::size_t run = 0; run < 3; ++run) {
                origin = content == parts[run][part] ? static_cast<char>('0' + run) : origin;
            }
            origins += origin;
        }
        const std::size_t entries =
            static_cast<std::size_t>(std::distance(fs::directory_iterator(set), fs::directory_iterator()));
        if (outcome != " 0 0 0" || origins.find_first_not_of(origins[0]) != std::string::npos ||
            origins[0] == '?' || entries != 3) {
            faults.push_back("round " + std::to_string(round) + ": statuses" + outcome +
                             ", parts from runs " + origins + ", " + std::to_string(entries) + " files");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// One run is held by strace for 200 ms between the renames of its first and second part; another
// run, started once the first part is in place, publishes its whole set meanwhile. However the
// two are ordered, the set ends up as the whole set of one of them, and both succeed.
TEST(CliConcurrentRuns, ARunPublishingMeanwhileLeavesTheWholeSetOfOne)
{
    if (underWine()) {
        GTEST_SKIP()
            << "under Wine the wine server makes a Windows program's renames, outside the traced process";
    }
    TempDirectory directory;
    std::string why;
    const std::string strace = usableStrace(directory.path(), why);
    if (strace.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path set = directory.path() / "set";
    fs::create_directory(set);
    fs::create_directory_symlink("set", directory.path() / "via");
    const std::string slowImage = countingBytes(6000, 1);
    const std::string fastImage = countingBytes(6000, 2);
    directory.write("slow.bin", slowImage);
    directory.write("fast.bin", fastImage);
    const auto setOf = [](const std::string& image) {
        return std::map<std::string, std::string>{{"out1.svf", expected::partFile(image, 1, 3)},
                                                  {"out2.svf", expected::partFile(image, 2, 3)},
                                                  {"out3.svf", expected::partFile(image, 3, 3)}};
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StartedProgram slow(strace, set,
                            {"-f", "-e", "inject=rename,renameat,renameat2:delay_enter=200000:when=2", "-o",
                             "/dev/null", img2svf(), "../slow.bin", "out.svf", "/3"});
        const bool firstRenamed = waitForContent(set / "out1.svf", setOf(slowImage)["out1.svf"]);
        const RunResult fastResult =
            runProgram(IMG2SVF_BINARY, directory.path() / "via", {"../fast.bin", "out.svf", "/3"});
        const RunResult slowResult = slow.finish();
        ASSERT_TRUE(firstRenamed) << "the held run never renamed its first part";
        EXPECT_EQ(slowResult.status, 0);
        EXPECT_EQ(fastResult.status, 0);
        EXPECT_EQ(slowResult.standardError + fastResult.standardError, "");
        const std::map<std::string, std::string> found = snapshot(set);
        EXPECT_TRUE(found == setOf(slowImage) || found == setOf(fastImage))
            << "against the held run's set:\n"
            << differences(setOf(slowImage), found) << "against the other run's set:\n"
            << differences(setOf(fastImage), found);
    }
}

// Opens every directory of the tree to its owner again, so that it can be removed.
void unlockTree(const fs::path& root)
{
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
         ++entry) {
        if (entry->is_directory() && !entry->is_symlink()) {
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add);
        }
    }
}

// A directory the run's user can't add files to, holding an output that user may write: the
// output is written in place. Runs as nobody when the test runs as root.
struct LockedDirectory {
    explicit LockedDirectory(const fs::path& testDirectory) : path(testDirectory / "locked")
    {
        fs::permissions(testDirectory, fs::perms(0755));
        fs::create_directory(path);
    }
    ~LockedDirectory() { unlockTree(path); }
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;

    void write(const std::string& name, const std::string& bytes, fs::perms mode) const
    {
        std::ofstream(path / name, std::ios::binary) << bytes;
        fs::permissions(path / name, mode);
    }
    void lock() const { fs::permissions(path, fs::perms(0555)); }

    fs::path path;
};

// Two runs writing one output in place at once, the second, of a smaller image, started once the
// first has it open: the file ends up whole, from one of them, 30 times.
TEST(CliConcurrentRuns, TwoRunsWritingInPlaceLeaveOneWholeFile)
{
    if (underWine()) {
        GTEST_SKIP() << "a directory closed to new files by POSIX permission bits has no Windows counterpart";
    }
    TempDirectory directory;
    LockedDirectory locked(directory.path());
    const std::string first = countingBytes(2 << 20, 5);
    const std::string second = countingBytes(1 << 20, 6);
    locked.write("first.bin", first, fs::perms(0644));
    locked.write("second.bin", second, fs::perms(0644));
    locked.write("out.svf", oldOutput, fs::perms(0666));
    fs::create_directory_symlink("locked", directory.path() / "via");
    locked.lock();
    const std::string firstFile = expected::wholeImageFile(first);
    const std::string secondFile = expected::wholeImageFile(second);

    std::vector<std::string> faults;
    for (int round = 1; round <= 30; ++round) {
        StartedProgram firstRun(IMG2SVF_BINARY, locked.path, {"first.bin", "out.svf"}, RLIM_INFINITY, true,
                                true);
        const bool firstUnderWay = testing_support::waitForFilesUnderWay(firstRun.pid(), locked.path, 1);
        StartedProgram secondRun(IMG2SVF_BINARY, directory.path() / "via", {"second.bin", "out.svf"},
                                 RLIM_INFINITY, true, true);
        const RunResult firstResult = firstRun.finish();
        const RunResult secondResult = secondRun.finish();
        const std::string output = readFile(locked.path / "out.svf");
        const bool whole = output == firstFile || output == secondFile;
        if (!firstUnderWay || firstResult.status != 0 || secondResult.status != 0 || !whole) {
            faults.push_back("round " + std::to_string(round) + ": first " +
                             (firstUnderWay ? "under way" : "never under way") + ", statuses " +
                             std::to_string(firstResult.status) + " " + std::to_string(secondResult.status) +
                             ", " + (whole ? "whole" : "mixed") + " file of " +
                             std::to_string(output.size()) + " bytes");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

} // namespace
