// End-to-end runs of the built img2svf binary under conditions that try to damage its outputs:
// a power cut, signals while a set is published, concurrent runs, hostile links, the process's
// own descriptors, directories closed to new files, file metadata and a short address space.
// Each compares exact status, standard error and every file left.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FileLayerCapabilities.h"
#include "FilesUnderWay.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::noLeakCheckUnderTracer;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::signalOnceItHolds;
using testing_support::StartedProgram;
using testing_support::TempDirectory;
using testing_support::toolPath;
using testing_support::tracedChild;
using testing_support::waitForContent;
using namespace cli_fixtures;

bool underWine()
{
    return testing_support::windowsProgramsUnderTest();
}

// The command line of a run of img2svf started by another tool (a tracer): through the runner
// where there is one.
std::vector<std::string> img2svfCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command;
    if (!testing_support::programRunner().empty()) {
        command.push_back(testing_support::programRunner());
    }
    command.push_back(testing_support::programUnderTest(IMG2SVF_BINARY));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A tool's options followed by a run of img2svf (see img2svfCommand).
std::vector<std::string> thenImg2svf(std::vector<std::string> options,
                                     const std::vector<std::string>& arguments)
{
    const std::vector<std::string> command = img2svfCommand(arguments);
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

// Runs a shell command in `directory`; the system tools live in sbin as well.
RunResult runShell(const std::string& command, const fs::path& directory)
{
    return runProgram("/bin/sh", directory, {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command});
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

// The power-cut tests, each in a test directory of its own with a power-cut file system in it.
class CliDurability : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (underWine()) {
            GTEST_SKIP() << "the power cut is a Linux file system's going-down ioctl";
        }
        fileSystem = std::make_unique<PowerCutFileSystem>(directory.path());
        if (!fileSystem->whyUnavailable().empty()) {
            SKIP_UNAVAILABLE(fileSystem->whyUnavailable());
        }
    }

    TempDirectory directory;
    std::unique_ptr<PowerCutFileSystem> fileSystem;
};

// Writes `files` into `place` with the mode `mode`, and commits them to disk with all else on
// its file system, as a power cut finds them; false when the commit failed.
bool writeAndSync(const fs::path& place, const std::map<std::string, std::string>& files,
                  std::optional<fs::perms> mode = std::nullopt)
{
    for (const auto& [name, content] : files) {
        std::ofstream(place / name, std::ios::binary) << content;
        if (mode) {
            fs::permissions(place / name, *mode);
        }
    }
    const int descriptor = open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = syncfs(descriptor) == 0;
    close(descriptor);
    return synced;
}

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
TEST_F(CliDurability, PowerCutAfterTheRunKeepsEveryNewOutput)
{
    const fs::path mount = fileSystem->mountPoint();
    const std::vector<std::string> names = {"out.svf", "out1.svf", "out2.svf", "out3.svf"};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string image = countingBytes(30000, static_cast<std::size_t>(round) * 37);
        std::ofstream(mount / "image.bin", std::ios::binary) << image;
        std::map<std::string, std::string> oldFiles;
        for (const std::string& name : names) {
            oldFiles[name] = "old " + name + " of round " + std::to_string(round) + "\n";
        }
        ASSERT_TRUE(writeAndSync(mount, oldFiles));

        const RunResult whole = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf"});
        const RunResult split = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf", "/3"});
        const int other =
            open((mount / "other.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_TRUE(other >= 0 && write(other, "x", 1) == 1 && fsync(other) == 0);
        close(other);
        ASSERT_EQ(fileSystem->cutPowerAndMountAgain(), "");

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

// The power cut comes right after a /3 run, with nothing in between: the run's own flush of the
// directory after its last rename is all that commits the new names, so an old part after the
// cut means the run said it was done before its set was on disk.
TEST_F(CliDurability, PowerCutRightAfterASplitRunKeepsEveryNewPart)
{
    const fs::path mount = fileSystem->mountPoint();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string image = countingBytes(30000, static_cast<std::size_t>(round) * 41);
        std::ofstream(mount / "image.bin", std::ios::binary) << image;
        std::map<std::string, std::string> oldParts;
        for (int part = 1; part <= 3; ++part) {
            const std::string name = "out" + std::to_string(part) + ".svf";
            oldParts[name] = "old " + name + " of round " + std::to_string(round) + "\n";
        }
        ASSERT_TRUE(writeAndSync(mount, oldParts));

        const RunResult split = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf", "/3"});
        ASSERT_EQ(fileSystem->cutPowerAndMountAgain(), "");

        EXPECT_EQ(split.status, 0);
        EXPECT_EQ(split.standardError, "");
        for (int part = 1; part <= 3; ++part) {
            const std::string name = "out" + std::to_string(part) + ".svf";
            EXPECT_EQ(whichContent(readFile(mount / name), oldParts[name],
                                   expected::partFile(image, static_cast<std::size_t>(part), 3)),
                      "the new file")
                << name;
        }
    }
}

// A run whose output directory can't be opened still flushes its outputs, or refuses: a power
// cut right after the run, with nothing between, finds what the run's status says: with 0 every
// output new, with 1 every file as it was. The directory is a drop box that the run's user
// (nobody) may add files to but not list, or the process is short of descriptors: every limit
// from 4 up to three past the first at which the run succeeds is tried.
TEST_F(CliDurability, PowerCutRightAfterARunThatCantOpenItsDirectory)
{
    fs::permissions(directory.path(), fs::perms(0755));
    const fs::path mount = fileSystem->mountPoint();
    fs::permissions(mount, fs::perms(0755));
    const std::string image = countingBytes(30000, 11);
    std::ofstream(mount / "image.bin", std::ios::binary) << image;
    fs::create_directory(mount / "drop");
    fs::permissions(mount / "drop", fs::perms(0733));

    // One run and its cut; what was wrong, or empty. `status` is the run's.
    const auto runAndCut = [&](const fs::path& in, const std::vector<std::string>& arguments, bool asNobody,
                               rlim_t descriptors, int& status) {
        const bool split = arguments.size() == 3;
        std::map<std::string, std::string> newFiles;
        if (split) {
            for (std::size_t part = 1; part <= 3; ++part) {
                newFiles["out" + std::to_string(part) + ".svf"] = expected::partFile(image, part, 3);
            }
        } else {
            newFiles["out.svf"] = expected::wholeImageFile(image);
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(in)) {
            fs::remove(entry.path());
        }
        std::map<std::string, std::string> oldFiles;
        for (const auto& [name, content] : newFiles) {
            oldFiles[name] = "old " + name + "\n";
        }
        const bool synced = writeAndSync(in, oldFiles, fs::perms(0666));
        const RunResult result =
            runProgram(IMG2SVF_BINARY, in, arguments, RLIM_INFINITY, true, asNobody, [descriptors] {
                // Only the standard descriptors stay open: the limit is what the run has.
                for (int descriptor = 3; descriptor < 64; ++descriptor) {
                    close(descriptor);
                }
                const rlimit limit{descriptors, descriptors};
                setrlimit(RLIMIT_NOFILE, &limit);
            });
        status = result.status;
        const std::string cut = fileSystem->cutPowerAndMountAgain();
        if (!synced || !cut.empty()) {
            return "the power cut failed: " + cut;
        }
        const std::map<std::string, std::string> found = snapshot(in);
        if (result.status == 0 && result.standardError.empty()) {
            return differences(newFiles, found);
        }
        if (result.status == 1 && !result.standardError.empty()) {
            return differences(oldFiles, found);
        }
        return "status " + std::to_string(result.status) + ", \"" + result.standardError + "\"";
    };

    std::vector<std::string> faults;
    for (const bool split : {false, true}) {
        const std::vector<std::string> arguments =
            split ? std::vector<std::string>{"../image.bin", "out.svf", "/3"}
                  : std::vector<std::string>{"../image.bin", "out.svf"};
        const std::string what = split ? "/3 run" : "whole-image run";
        int status = -1;
        if (geteuid() == 0) {
            const std::string fault = runAndCut(mount / "drop", arguments, true, RLIM_INFINITY, status);
            if (!fault.empty()) {
                faults.push_back(what + " into a drop box: " + fault);
            }
            if (status != (split ? 1 : 0)) {
                faults.push_back(what + " into a drop box: status " + std::to_string(status));
            }
        }
        fs::create_directory(mount / "plain");
        int successes = 0;
        for (rlim_t descriptors = 4; descriptors < 64 && successes < 4; ++descriptors) {
            const std::string fault = runAndCut(mount / "plain", arguments, false, descriptors, status);
            successes += status == 0 ? 1 : 0;
            if (!fault.empty()) {
                faults.push_back(what + " with " + std::to_string(descriptors) + " descriptors: " + fault);
            }
        }
        if (successes == 0) {
            faults.push_back(what + ": no limit of descriptors below 64 let it succeed");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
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

// A test that holds or fails a run's renames with strace (see usableStrace), in a test directory
// of its own: it skips under Wine, and where strace can't trace (see SKIP_UNAVAILABLE).
template <typename Case> class WithRenamesTraced : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (underWine()) {
            GTEST_SKIP()
                << "under Wine the wine server makes a Windows program's renames, outside the traced process";
        }
        std::string why;
        strace = usableStrace(directory.path(), why);
        if (strace.empty()) {
            SKIP_UNAVAILABLE(why);
        }
    }

    TempDirectory directory;
    std::string strace;
};

class CliPublishing : public WithRenamesTraced<SignalCase> {};

// strace holds each rename of a /9 split run for 100 ms, so the signal, sent to the converter
// once its first part has its new content, arrives while the set is being published. The
// signal must wait for the last rename: all nine parts are new, and the run then ends by the
// signal. strace ends as its tracee did, by the same signal, so its status is the run's.
TEST_P(CliPublishing, SignalDuringPublishingEndsTheRunWithEveryPartNew)
{
    const SignalCase& c = GetParam();
    const std::string image = countingBytes(18);
    directory.write("image.bin", image);
    std::map<std::string, std::string> expectedEntries = {{"image.bin", image}};
    for (int part = 1; part <= 9; ++part) {
        const std::string name = "out" + std::to_string(part) + ".svf";
        directory.write(name, "old part " + std::to_string(part) + "\n");
        expectedEntries[name] = expected::partFile(image, static_cast<std::size_t>(part), 9);
    }

    StartedProgram tracer(
        strace, directory.path(),
        thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e",
                     "inject=rename,renameat,renameat2:delay_exit=100000", "-o", "/dev/null"},
                    {"image.bin", "out.svf", "/9"}));
    bool signalled = false;
    const RunResult result = signalOnceItHolds(tracer, directory.path() / "out1.svf",
                                               expectedEntries["out1.svf"], c.signalNumber, signalled);
    ASSERT_TRUE(signalled) << "the run never renamed its first part";
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(differences(expectedEntries, snapshot(directory.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliPublishing,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM}, SignalCase{"Sighup", SIGHUP},
                                           SignalCase{"Sigint", SIGINT}, SignalCase{"Sigrtmax", SIGRTMAX}),
                         signalCaseName);

// ---- A set is published whole: a rename or naming that fails --------------------------------

struct FailedCallCase {
    std::string name;
    bool oldParts;      // whether the /3 run replaces three old parts or makes new ones
    std::string inject; // strace's fault: which call fails, how and when
};

void PrintTo(const FailedCallCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliFailedPublishing : public WithRenamesTraced<FailedCallCase> {};

// strace makes one call of a /3 run's publishing fail, as a disk or file system may: the parts
// already in place are put back (old content under the old names, new names removed), no
// temporary is left under a name, and the run says it failed.
TEST_P(CliFailedPublishing, PutsBackEveryPartAndSaysSo)
{
    const FailedCallCase& c = GetParam();
    // Each case fails a call that only a file layer with unnamed files and name exchange makes.
    if (const char* lacks = testing_support::lacking(testing_support::Capability::NameExchange)) {
        GTEST_SKIP() << lacks;
    }
    directory.write("image.bin", countingBytes(30));
    for (int part = 1; part <= 3 && c.oldParts; ++part) {
        directory.write("out" + std::to_string(part) + ".svf", "old part " + std::to_string(part) + "\n");
    }
    const std::map<std::string, std::string> before = snapshot(directory.path());

    const RunResult result = runProgram(
        strace, directory.path(),
        thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e", "inject=" + c.inject, "-o", "/dev/null"},
                    {"image.bin", "out.svf", "/3"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotWrite);
    EXPECT_EQ(differences(before, snapshot(directory.path())), "");
}

// Part 2's or part 3's exchange with its old file fails; naming part 2 fails, by the descriptor
// and through /proc alike, for an old part (its hidden temporary name) or a new one (its name).
INSTANTIATE_TEST_SUITE_P(
    Calls, CliFailedPublishing,
    ::testing::Values(FailedCallCase{"SecondExchange", true, "renameat2:error=EIO:when=2"},
                      FailedCallCase{"LastExchange", true, "renameat2:error=ENOSPC:when=3"},
                      FailedCallCase{"SecondTemporaryName", true, "linkat:error=EIO:when=2..3"},
                      FailedCallCase{"SecondNewName", false, "linkat:error=EDQUOT:when=2..3"}),
    [](const ::testing::TestParamInfo<FailedCallCase>& run) { return run.param.name; });

// strace fails the second rename of a /3 split run over an old set: the run says it can't write
// and puts the first part back, swapped back where the file layer swaps names, renamed back from
// the second name its old file was kept under where it can't. The set stays all old, and no
// temporary file stays.
TEST(CliPublishing, RenameFailingAtPartTwoLeavesTheSetAllOld)
{
    if (underWine()) {
        GTEST_SKIP()
            << "under Wine the wine server makes a Windows program's renames, outside the traced process";
    }
    TempDirectory directory;
    std::string why;
    const std::string strace = usableStrace(directory.path(), why);
    if (strace.empty()) {
        SKIP_UNAVAILABLE(why);
    }
    const std::string image = countingBytes(12);
    directory.write("image.bin", image);
    std::map<std::string, std::string> expectedEntries = {{"image.bin", image}};
    for (int part = 1; part <= 3; ++part) {
        const std::string name = "out" + std::to_string(part) + ".svf";
        expectedEntries[name] = "old part " + std::to_string(part) + "\n";
        directory.write(name, expectedEntries[name]);
    }

    const RunResult result =
        runProgram(strace, directory.path(),
                   thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e",
                                "inject=rename,renameat,renameat2:error=EIO:when=2", "-o", "/dev/null"},
                               {"image.bin", "out.svf", "/3"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotWrite);
    EXPECT_EQ(differences(expectedEntries, snapshot(directory.path())), "");
}

// ---- Concurrent runs ------------------------------------------------------------------------

// Where a run of img2svf starts, and its arguments.
struct RunPlace {
    fs::path directory;
    std::vector<std::string> arguments;
};

// Runs img2svf once for each of `runs`, all at once: they wait at a starting line until every one
// has started and leave it together, so that they overlap. Each run's status and what it said,
// each after a space; nothing when the starting line could not be made.
std::optional<std::string> runTogether(const std::vector<RunPlace>& runs)
{
    int start[2];
    if (pipe2(start, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::unique_ptr<StartedProgram>> started;
    started.reserve(runs.size());
    for (const RunPlace& run : runs) {
        started.push_back(std::make_unique<StartedProgram>(IMG2SVF_BINARY, run.directory, run.arguments,
                                                           RLIM_INFINITY, true, false, [&start] {
                                                               char go = 0;
                                                               if (read(start[0], &go, 1) != 1) {
                                                                   _exit(127);
                                                               }
                                                           }));
    }
    const std::string go(runs.size(), '!');
    const bool left = write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
    close(start[0]);
    close(start[1]);
    std::string outcome;
    for (const std::unique_ptr<StartedProgram>& run : started) {
        const RunResult result = run->finish();
        outcome += " " + std::to_string(result.status) + result.standardError;
    }
    return left ? std::optional<std::string>(outcome) : std::nullopt;
}

// Three /3 split runs of three different images into one set, all at once, 50 times: each time
// every run succeeds and the set is the whole set of one of them, with no temporary file left.
// Each run starts in the set's directory by a name of its own, so that each keeps its own record
// of what it printed.
TEST(CliConcurrentRuns, ThreeSplitRunsLeaveTheWholeSetOfOne)
{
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
        std::vector<RunPlace> runs;
        for (std::size_t run = 0; run < 3; ++run) {
            runs.push_back({directory.path() / ("via" + std::to_string(run)),
                            {"../image" + std::to_string(run) + ".bin", "out.svf", "/3"}});
        }
        const std::optional<std::string> started = runTogether(runs);
        ASSERT_TRUE(started) << "the runs could not be started together";
        const std::string& outcome = *started;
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
        SKIP_UNAVAILABLE(why);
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
        StartedProgram slow(
            strace, set,
            thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e",
                         "inject=rename,renameat,renameat2:delay_enter=200000:when=2", "-o", "/dev/null"},
                        {"../slow.bin", "out.svf", "/3"}));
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

// Waits until `file` begins with the text of an SVF file, as an output written in place does once
// its run has written a first block. False when it did not within 10 s.
bool waitForNewText(const fs::path& file)
{
    const std::string start = expected::preamble().substr(0, 8);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string begins(start.size(), '\0');
    while (!std::ifstream(file, std::ios::binary)
                .read(begins.data(), static_cast<std::streamsize>(begins.size())) ||
           begins != start) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(100);
    }
    return true;
}

// Waits until process `pid` has ended, or has slept for 20 ms on end, as a run does that waits
// for another to be done with a file. False when neither happened within 10 s.
bool waitUntilEndedOrWaiting(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int asleep = 0;
    while (std::chrono::steady_clock::now() < deadline && asleep < 200) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(status, line);
        const std::size_t state = line.rfind(") ");
        if (state == std::string::npos || line.at(state + 2) == 'Z') {
            return true;
        }
        asleep = line.at(state + 2) == 'S' ? asleep + 1 : 0;
        usleep(100);
    }
    return asleep == 200;
}

// Two runs writing one output in place at once: the first is stopped once it has written a first
// block, the second, of a smaller image, runs meanwhile as far as it can, then the first goes on.
// The file ends up whole, from one of them, 30 times.
TEST(CliConcurrentRuns, TwoRunsWritingInPlaceLeaveOneWholeFile)
{
    if (underWine()) {
        GTEST_SKIP() << "a directory closed to new files by POSIX permission bits has no Windows counterpart";
    }
    TempDirectory directory;
    LockedDirectory locked(directory.path());
    const std::string first = countingBytes(256 << 10, 5);
    const std::string second = countingBytes(128 << 10, 6);
    locked.write("first.bin", first, fs::perms(0644));
    locked.write("second.bin", second, fs::perms(0644));
    fs::create_directory_symlink("locked", directory.path() / "via");
    const std::string firstFile = expected::wholeImageFile(first);
    const std::string secondFile = expected::wholeImageFile(second);

    std::vector<std::string> faults;
    for (int round = 1; round <= 30; ++round) {
        fs::permissions(locked.path, fs::perms(0755));
        locked.write("out.svf", oldOutput, fs::perms(0666));
        locked.lock();
        StartedProgram firstRun(IMG2SVF_BINARY, locked.path, {"first.bin", "out.svf"}, RLIM_INFINITY, true,
                                true);
        const bool firstWriting =
            waitForNewText(locked.path / "out.svf") && kill(firstRun.pid(), SIGSTOP) == 0;
        StartedProgram secondRun(IMG2SVF_BINARY, directory.path() / "via", {"second.bin", "out.svf"},
                                 RLIM_INFINITY, true, true);
        const bool secondDone = waitUntilEndedOrWaiting(secondRun.pid());
        kill(firstRun.pid(), SIGCONT);
        const RunResult firstResult = firstRun.finish();
        const RunResult secondResult = secondRun.finish();
        const std::string output = readFile(locked.path / "out.svf");
        const bool whole = output == firstFile || output == secondFile;
        if (!firstWriting || !secondDone || firstResult.status != 0 || secondResult.status != 0 || !whole) {
            faults.push_back("round " + std::to_string(round) + ": first " +
                             (firstWriting ? "stopped while writing" : "never writing") + ", second " +
                             (secondDone ? "done or waiting" : "neither done nor waiting") + ", statuses " +
                             std::to_string(firstResult.status) + " " + std::to_string(secondResult.status) +
                             ", " + (whole ? "whole" : "mixed") + " file of " +
                             std::to_string(output.size()) + " bytes");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// ---- Trees of files: names, links, directories closed to new files -----------------------

// What a whole tree holds, by path from `root` (see entryContent); links are not followed.
std::map<std::string, std::string> treeSnapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
         ++entry) {
        entries[entry->path().lexically_relative(root).string()] = entryContent(*entry);
    }
    return entries;
}

void plantLink(const fs::path& target, const fs::path& link, uid_t owner)
{
    fs::create_symlink(target, link);
    if (lchown(link.c_str(), owner, owner) != 0) {
        std::abort();
    }
}

constexpr uid_t nobody = 65534;
const std::string partsOverwriteEachOther = "Part files would overwrite each other.\n";

struct TreeCase {
    std::string name;
    std::function<void(const fs::path&)> setUp; // builds the tree in the test directory
    std::vector<std::string> arguments;
    int status;
    std::string standardError;
    // Files the run must leave with exactly this content, by path from the test directory;
    // everything else stays as it was.
    std::map<std::string, std::string> outputs;
    std::string runIn = ".";           // where the run starts, from the test directory
    bool asNobody = false;             // runs as nobody: needs a test run as root
    bool needsRoot = false;            // the set-up needs root
    std::string whyWineCannotRun = ""; // empty when the Windows build can run the case under Wine
};

void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliFileTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CliFileTree, LeavesExactlyTheExpectedTree)
{
    const TreeCase& c = GetParam();
    if (underWine() && !c.whyWineCannotRun.empty()) {
        GTEST_SKIP() << c.whyWineCannotRun;
    }
    if ((c.asNobody || c.needsRoot) && geteuid() != 0) {
        SKIP_UNAVAILABLE((c.asNobody ? "runs the program as user nobody, which needs root"
                                     : "plants files owned by user nobody, which needs root"));
    }
    TempDirectory directory;
    c.setUp(directory.path());
    std::map<std::string, std::string> expectedTree = treeSnapshot(directory.path());
    for (const auto& [name, text] : c.outputs) {
        expectedTree[name] = text;
    }

    const RunResult result =
        runProgram(IMG2SVF_BINARY, directory.path() / c.runIn, c.arguments, RLIM_INFINITY, true, c.asNobody);
    const std::map<std::string, std::string> tree = treeSnapshot(directory.path());
    unlockTree(directory.path());

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(differences(expectedTree, tree), "");
}

std::string treeCaseName(const ::testing::TestParamInfo<TreeCase>& run)
{
    return run.param.name;
}

// The temporary name of an output must fit the 255-byte name limit however long the output's
// name is.
std::vector<TreeCase> longNameCases()
{
    std::vector<TreeCase> cases;
    for (std::size_t length = 248; length <= 255; ++length) {
        const std::string name = std::string(length - 4, 'n') + ".svf";
        cases.push_back(
            {"NewOutputOf" + std::to_string(length) + "Bytes",
             [](const fs::path& d) { std::ofstream(d / "image.bin", std::ios::binary) << bytes1234; },
             {"image.bin", name},
             0,
             "",
             {{name, fourBytesFile}}});
    }
    const std::string longest = std::string(251, 'n') + ".svf";
    cases.push_back({"ExistingOutputOf255Bytes",
                     [longest](const fs::path& d) {
                         std::ofstream(d / "image.bin", std::ios::binary) << bytes1234;
                         std::ofstream(d / longest, std::ios::binary) << oldOutput;
                     },
                     {"image.bin", longest},
                     0,
                     "",
                     {{longest, fourBytesFile}}});
    const std::string pattern = std::string(250, 'n') + ".svf";
    cases.push_back({"PartsOf255Bytes",
                     [](const fs::path& d) { std::ofstream(d / "image.bin", std::ios::binary) << bytes1234; },
                     {"image.bin", pattern, "/2"},
                     0,
                     "",
                     {{std::string(250, 'n') + "1.svf", expected::svfFile(0x0300, 0x0000, {0x3412})},
                      {std::string(250, 'n') + "2.svf", expected::svfFile(0x0300, 0x0000, {0x7856})}}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LongNames, CliFileTree, ::testing::ValuesIn(longNameCases()), treeCaseName);

void writeImage(const fs::path& directory)
{
    std::ofstream(directory / "image.bin", std::ios::binary) << bytes1234;
}

const char* wineShowsLinksAsFiles =
    "Wine shows a Unix symbolic link as the file it leads to, not as a Windows link";

// Two part names that lead to one file would have one part overwrite the other: refused before
// any file is made.
INSTANTIATE_TEST_SUITE_P(
    PartNames, CliFileTree,
    ::testing::Values(TreeCase{"LinkFromPartOneToAnExistingPartTwo",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   std::ofstream(d / "t2.svf", std::ios::binary) << oldOutput;
                                   fs::create_symlink("t2.svf", d / "t1.svf");
                               },
                               {"image.bin", "t.svf", "/2"},
                               1,
                               partsOverwriteEachOther,
                               {},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles},
                      TreeCase{"LinkFromPartOneToAMissingPartTwo",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_symlink("t2.svf", d / "t1.svf");
                               },
                               {"image.bin", "t.svf", "/2"},
                               1,
                               partsOverwriteEachOther,
                               {},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles},
                      TreeCase{"PartDirectoriesLinkedToOne",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directory(d / "d2.x");
                                   std::ofstream(d / "d2.x" / "out.svf", std::ios::binary) << oldOutput;
                                   fs::create_directory_symlink("d2.x", d / "d1.x");
                               },
                               {"image.bin", "d.x/out.svf", "/2"},
                               1,
                               partsOverwriteEachOther,
                               {},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles}),
    treeCaseName);

// An output that is a link is written where the link leads, the link kept: a relative target is
// read from the link's own directory, not the run's, and a link to a link is followed on.
INSTANTIATE_TEST_SUITE_P(
    OutputLinks, CliFileTree,
    ::testing::Values(TreeCase{"RelativeTargetFromTheLinksDirectory",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directory(d / "sub");
                                   std::ofstream(d / "sub" / "target.svf", std::ios::binary) << oldOutput;
                                   std::ofstream(d / "target.svf", std::ios::binary) << "beside the run\n";
                                   fs::create_symlink("target.svf", d / "sub" / "link.svf");
                               },
                               {"image.bin", "sub/link.svf"},
                               0,
                               "",
                               {{"sub/target.svf", fourBytesFile}},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles},
                      TreeCase{"ChainOfTwoLinks",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directory(d / "sub");
                                   std::ofstream(d / "sub" / "third.svf", std::ios::binary) << oldOutput;
                                   fs::create_symlink("../second.svf", d / "sub" / "first.svf");
                                   fs::create_symlink("sub/third.svf", d / "second.svf");
                               },
                               {"image.bin", "sub/first.svf"},
                               0,
                               "",
                               {{"sub/third.svf", fourBytesFile}},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles}),
    treeCaseName);

// Part names are the same file when their directories are one directory and their names agree,
// whether the files exist yet or not; names that only look alike are distinct files.
INSTANTIATE_TEST_SUITE_P(
    PartPlaces, CliFileTree,
    ::testing::Values(TreeCase{"NewPartsInDirectoriesLinkedToOne",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directory(d / "d2.x");
                                   fs::create_directory_symlink("d2.x", d / "d1.x");
                               },
                               {"image.bin", "d.x/out.svf", "/2"},
                               1,
                               partsOverwriteEachOther,
                               {},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles},
                      TreeCase{"LookAlikesThroughDotDotInDistinctDirectories",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directories(d / "p" / "q");
                                   fs::create_directories(d / "a" / "in");
                                   fs::create_directories(d / "b" / "in");
                                   fs::create_directory_symlink("../../a/in", d / "p" / "q" / "x1.y");
                                   fs::create_directory_symlink("../../b/in", d / "p" / "q" / "x2.y");
                               },
                               {"image.bin", "p/q/x.y/../o.svf", "/2"},
                               0,
                               "",
                               {{"a/o.svf", expected::svfFile(0x0300, 0x0000, {0x3412})},
                                {"b/o.svf", expected::svfFile(0x0300, 0x0000, {0x7856})}},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles},
                      // Here names are told apart by case: the probe finds so, and leaves nothing.
                      TreeCase{"NamesInTwoCasesInADirectoryThatKeepsCase",
                               [](const fs::path& d) {
                                   writeImage(d);
                                   fs::create_directory(d / "d");
                                   fs::create_symlink("d/OUT.SVF", d / "t1.svf");
                                   fs::create_symlink("d/out.svf", d / "t2.svf");
                               },
                               {"image.bin", "t.svf", "/2"},
                               0,
                               "",
                               {{"d/OUT.SVF", expected::svfFile(0x0300, 0x0000, {0x3412})},
                                {"d/out.svf", expected::svfFile(0x0300, 0x0000, {0x7856})}},
                               ".",
                               false,
                               false,
                               wineShowsLinksAsFiles}),
    treeCaseName);

// A drop box: a directory its users may add files to and enter, but not list (mode 0733).
void makeDropBox(const fs::path& d)
{
    fs::permissions(d, fs::perms(0755));
    writeImage(d);
    fs::create_directory(d / "drop");
    fs::permissions(d / "drop", fs::perms(0733));
}

// A drop box holding an old output that its users may write.
void makeDropBoxWithAnOutput(const fs::path& d)
{
    makeDropBox(d);
    fs::permissions(d / "drop", fs::perms(0777));
    std::ofstream(d / "drop" / "out.svf", std::ios::binary) << oldOutput;
    fs::permissions(d / "drop" / "out.svf", fs::perms(0666));
    fs::permissions(d / "drop", fs::perms(0733));
}

const char* noDropBoxesOnWindows = "a directory that can't be listed by POSIX permission bits has no Windows "
                                   "counterpart";

// A drop box can't be opened, so it can't be locked or flushed: a single output is flushed with
// its whole file system (see the power-cut cases), but a set, which only its directory's lock
// keeps whole against other runs, is refused before any file is made.
INSTANTIATE_TEST_SUITE_P(DropBox, CliFileTree,
                         ::testing::Values(TreeCase{"TakesAWholeImage",
                                                    makeDropBox,
                                                    {"../image.bin", "out.svf"},
                                                    0,
                                                    "",
                                                    {{"drop/out.svf", fourBytesFile}},
                                                    "drop",
                                                    true,
                                                    false,
                                                    noDropBoxesOnWindows},
                                           TreeCase{"ReplacesAnExistingOutput",
                                                    makeDropBoxWithAnOutput,
                                                    {"../image.bin", "out.svf"},
                                                    0,
                                                    "",
                                                    {{"drop/out.svf", fourBytesFile}},
                                                    "drop",
                                                    true,
                                                    false,
                                                    noDropBoxesOnWindows},
                                           TreeCase{"RefusesASet",
                                                    makeDropBox,
                                                    {"../image.bin", "out.svf", "/2"},
                                                    1,
                                                    cannotOpenOutput,
                                                    {},
                                                    "drop",
                                                    true,
                                                    false,
                                                    noDropBoxesOnWindows}),
                         treeCaseName);

// A directory only root may enter, holding a file only root may write, and beside it a sticky
// world-writable directory (as /tmp is), both owned by root.
void makeSharedAndSecret(const fs::path& d)
{
    writeImage(d);
    fs::create_directory(d / "secret");
    std::ofstream(d / "secret" / "passwd", std::ios::binary) << "root:x:0:0:root:/root:/bin/sh\n";
    fs::permissions(d / "secret", fs::perms(0700));
    fs::create_directory(d / "shared");
    fs::permissions(d / "shared", fs::perms(01777));
}

// In a sticky world-writable directory a link is followed only when the caller or the
// directory's owner owns it, as the kernel's protected_symlinks has it: otherwise any user could
// make root's run write wherever the link leads. The converter holds to this whatever the
// kernel's setting; a sticky directory that others may not write is no shared one.
INSTANTIATE_TEST_SUITE_P(
    SharedDirectoryLinks, CliFileTree,
    ::testing::Values(TreeCase{"OtherUsersLinkToAnExistingFileIsRefused",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   plantLink(d / "secret" / "passwd", d / "shared" / "fw.svf", nobody);
                               },
                               {"image.bin", "shared/fw.svf"},
                               1,
                               cannotOpenOutput,
                               {},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles},
                      TreeCase{"OtherUsersLinkToANewNameIsRefused",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   plantLink(d / "secret" / "new.svf", d / "shared" / "fw.svf", nobody);
                               },
                               {"image.bin", "shared/fw.svf"},
                               1,
                               cannotOpenOutput,
                               {},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles},
                      TreeCase{"CallersOwnLinkIsFollowed",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   plantLink(d / "secret" / "passwd", d / "shared" / "fw.svf", geteuid());
                               },
                               {"image.bin", "shared/fw.svf"},
                               0,
                               "",
                               {{"secret/passwd", fourBytesFile}},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles},
                      TreeCase{"LinkOfTheDirectorysOwnerIsFollowed",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   if (chown((d / "shared").c_str(), nobody, nobody) != 0) {
                                       std::abort();
                                   }
                                   plantLink(d / "secret" / "passwd", d / "shared" / "fw.svf", nobody);
                               },
                               {"image.bin", "shared/fw.svf"},
                               0,
                               "",
                               {{"secret/passwd", fourBytesFile}},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles},
                      TreeCase{"OtherUsersLinkInAStickyDirectoryNotWorldWritableIsFollowed",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   fs::create_directory(d / "sticky");
                                   fs::permissions(d / "sticky", fs::perms(01775));
                                   plantLink(d / "secret" / "passwd", d / "sticky" / "fw.svf", nobody);
                               },
                               {"image.bin", "sticky/fw.svf"},
                               0,
                               "",
                               {{"secret/passwd", fourBytesFile}},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles},
                      TreeCase{"OtherUsersLinkInAPlainDirectoryIsFollowed",
                               [](const fs::path& d) {
                                   makeSharedAndSecret(d);
                                   fs::create_directory(d / "plain");
                                   plantLink(d / "secret" / "passwd", d / "plain" / "fw.svf", nobody);
                               },
                               {"image.bin", "plain/fw.svf"},
                               0,
                               "",
                               {{"secret/passwd", fourBytesFile}},
                               ".",
                               false,
                               true,
                               wineShowsLinksAsFiles}),
    treeCaseName);

// A split run into a directory that takes no new file, its parts written in place: every part
// is opened and checked before any is emptied, so a part that can't be opened leaves the others
// as they were.
void makeLockedParts(const fs::path& d, bool partThreeExists, fs::perms partThreeMode)
{
    fs::permissions(d, fs::perms(0755));
    fs::create_directory(d / "locked");
    std::ofstream(d / "locked" / "image.bin", std::ios::binary) << std::string("\x00\x01\x02\x03\x04\x05", 6);
    fs::permissions(d / "locked" / "image.bin", fs::perms(0644));
    for (int part = 1; part <= 3; ++part) {
        const fs::path name = d / "locked" / ("out" + std::to_string(part) + ".svf");
        if (part < 3 || partThreeExists) {
            std::ofstream(name, std::ios::binary) << "old part " << part << "\n";
            fs::permissions(name, part < 3 ? fs::perms(0666) : partThreeMode);
        }
    }
    fs::permissions(d / "locked", fs::perms(0555));
}

const char* noClosedDirectoriesOnWindows =
    "a directory closed to new files by POSIX permission bits has no Windows counterpart";

INSTANTIATE_TEST_SUITE_P(
    InPlace, CliFileTree,
    ::testing::Values(TreeCase{"EveryPartWritten",
                               [](const fs::path& d) { makeLockedParts(d, true, fs::perms(0666)); },
                               {"image.bin", "out.svf", "/3"},
                               0,
                               "",
                               {{"locked/out1.svf", expected::svfFile(0x0300, 0x0000, {0x0100})},
                                {"locked/out2.svf", expected::svfFile(0x0300, 0x0000, {0x0302})},
                                {"locked/out3.svf", expected::svfFile(0x0300, 0x0000, {0x0504})}},
                               "locked",
                               true,
                               false,
                               noClosedDirectoriesOnWindows},
                      TreeCase{"ReadOnlyPartThreeLeavesPartsOneAndTwo",
                               [](const fs::path& d) { makeLockedParts(d, true, fs::perms(0444)); },
                               {"image.bin", "out.svf", "/3"},
                               1,
                               cannotOpenOutput,
                               {},
                               "locked",
                               true,
                               false,
                               noClosedDirectoriesOnWindows},
                      TreeCase{"MissingPartThreeLeavesPartsOneAndTwo",
                               [](const fs::path& d) { makeLockedParts(d, false, fs::perms(0666)); },
                               {"image.bin", "out.svf", "/3"},
                               1,
                               cannotOpenOutput,
                               {},
                               "locked",
                               true,
                               false,
                               noClosedDirectoriesOnWindows}),
    treeCaseName);

// A run with descriptors for the image and one more: the output's directory, opened first to
// lock and flush it and to remove through it, takes the last, so the output can't be made and
// nothing is.
TEST(CliDescriptorLimit, NoDescriptorLeftForTheDirectoryPublishesNothing)
{
    if (underWine()) {
        GTEST_SKIP() << "a descriptor limit would hold Wine itself";
    }
#ifdef IMG2SVF_SANITIZED
    GTEST_SKIP() << "the sanitizers' checks of a sanitized build need descriptors the limit takes";
#endif
    TempDirectory directory;
    std::ofstream(directory.path() / "image.bin", std::ios::binary) << bytes1234;
    std::ofstream(directory.path() / "fw.svf", std::ios::binary) << oldOutput;
    const std::map<std::string, std::string> before = treeSnapshot(directory.path());
    const RunResult result =
        runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "fw.svf"}, RLIM_INFINITY, true, false, [] {
            const int lowestFree = open("/dev/null", O_RDONLY);
            close(lowestFree);
            const rlimit limit{static_cast<rlim_t>(lowestFree) + 2, static_cast<rlim_t>(lowestFree) + 2};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotOpenOutput);
    EXPECT_EQ(differences(before, treeSnapshot(directory.path())), "");
}

// ---- In place: interrupted runs -------------------------------------------------------------

// Starts a whole-image run of the largest image there is, in place in a locked directory, and
// waits until its new text has begun to replace the old file. False when it did not within 10 s.
bool startInPlaceRun(const LockedDirectory& locked, std::unique_ptr<StartedProgram>& run)
{
    locked.write("image.bin", countingBytes(0xFFFFFF), fs::perms(0644));
    locked.write("out.svf", oldOutput, fs::perms(0666));
    locked.lock();
    run = std::make_unique<StartedProgram>(IMG2SVF_BINARY, locked.path,
                                           std::vector<std::string>{"image.bin", "out.svf"}, RLIM_INFINITY,
                                           true, true);
    return waitForNewText(locked.path / "out.svf");
}

// A run written in place and killed: the file shows as far as the run got, not its full size with
// a tail of NUL bytes that looks complete by its size.
TEST(CliInPlace, KilledRunLeavesAVisiblyShortFile)
{
    if (underWine()) {
        GTEST_SKIP() << noClosedDirectoriesOnWindows;
    }
    TempDirectory directory;
    LockedDirectory locked(directory.path());
    std::unique_ptr<StartedProgram> run;
    const bool started = startInPlaceRun(locked, run);
    const bool killed = started && kill(run->pid(), SIGKILL) == 0;
    const RunResult result = run->finish();
    ASSERT_TRUE(killed) << "the run never began writing in place";
    EXPECT_EQ(result.status, 128 + SIGKILL);

    const std::size_t fullSize =
        expected::svfFileOfLength(0xFFFFFF, {}).size() + (0xFFFFFF / 2 + 1) * expected::dataPair(0).size();
    const std::string expectedStart =
        expected::svfFileOfLength(0xFFFFFF, expected::wordsOf(countingBytes(1 << 16))).substr(0, 1 << 20);
    const std::uintmax_t size = fs::file_size(locked.path / "out.svf");
    std::ifstream output(locked.path / "out.svf", std::ios::binary);
    std::string start(static_cast<std::size_t>(std::min<std::uintmax_t>(size, 1 << 20)), '\0');
    output.read(start.data(), static_cast<std::streamsize>(start.size()));
    std::string end(static_cast<std::size_t>(std::min<std::uintmax_t>(size, 4096)), '\0');
    output.seekg(static_cast<std::streamoff>(size - end.size()));
    output.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_LT(size, fullSize) << "the file has its full size";
    EXPECT_TRUE(start == expectedStart.substr(0, start.size())) << "the file starts " << shortly(start);
    EXPECT_EQ(end.find('\0'), std::string::npos) << "the file ends in NUL bytes";
}

// A run written in place, killed once it has written every data line, while it reads its freshly
// written image again to compare: the file lacks its closing lines, which come only once the
// image is known to be as read, so svfcheck (and a player's last check) calls it incomplete.
TEST(CliInPlace, KilledBeforeTheImageIsConfirmedLeavesNoClosingLines)
{
    if (underWine()) {
        GTEST_SKIP() << noClosedDirectoriesOnWindows;
    }
    TempDirectory directory;
    std::string why;
    const std::string strace = usableStrace(directory.path(), why);
    if (strace.empty()) {
        SKIP_UNAVAILABLE(why);
    }
    LockedDirectory locked(directory.path());
    const std::string image = countingBytes(1 << 16);
    locked.write("image.bin", image, fs::perms(0644));
    locked.write("out.svf", oldOutput, fs::perms(0666));
    locked.lock();
    // The image is read again from its start, by offset: strace holds that first read for 10 s.
    StartedProgram tracer(
        strace, locked.path,
        thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-P", "image.bin", "-e", "trace=pread64", "-e",
                     "inject=pread64:delay_enter=10000000", "-o", "/dev/null"},
                    {"image.bin", "out.svf"}),
        RLIM_INFINITY, true, true);
    const std::string whole = expected::wholeImageFile(image);
    const std::string body = whole.substr(0, whole.size() - expected::trailer().size());
    const bool written = waitForContent(locked.path / "out.svf", body);
    const pid_t converter = tracedChild(tracer.pid());
    const bool killed = written && converter > 0 && kill(converter, SIGKILL) == 0;
    const RunResult result = tracer.finish();
    ASSERT_TRUE(killed) << "the file never held its data lines alone";
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(readFile(locked.path / "out.svf"), body);
    const RunResult check = runProgram(SVFCHECK_BINARY, locked.path, {"out.svf", "image.bin"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.standardOutput.find(", incomplete"), std::string::npos) << check.standardOutput;
}

class CliInPlaceInterrupt : public ::testing::TestWithParam<SignalCase> {};

// Every catchable signal that would end the run empties the file written in place, so no
// cut-off sequence stays behind, and then ends the run: the fault signals too, which a failing
// library call may raise.
TEST_P(CliInPlaceInterrupt, EmptiesTheFile)
{
    const SignalCase& c = GetParam();
    if (underWine()) {
        GTEST_SKIP() << noClosedDirectoriesOnWindows;
    }
    TempDirectory directory;
    LockedDirectory locked(directory.path());
    std::unique_ptr<StartedProgram> run;
    const bool signalled = startInPlaceRun(locked, run) && kill(run->pid(), c.signalNumber) == 0;
    const RunResult result = run->finish();
    ASSERT_TRUE(signalled) << "the run never began writing in place";
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    const std::map<std::string, std::string> expectedEntries = {{"image.bin", "<16777215 bytes>"},
                                                                {"out.svf", ""}};
    EXPECT_EQ(differences(expectedEntries, snapshot(locked.path)), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInPlaceInterrupt,
                         ::testing::Values(SignalCase{"Sigint", SIGINT}, SignalCase{"Sigterm", SIGTERM},
                                           SignalCase{"Sighup", SIGHUP}, SignalCase{"Sigquit", SIGQUIT},
                                           SignalCase{"Sigalrm", SIGALRM}, SignalCase{"Sigusr1", SIGUSR1},
                                           SignalCase{"Sigusr2", SIGUSR2}, SignalCase{"Sigpipe", SIGPIPE},
                                           SignalCase{"Sigvtalrm", SIGVTALRM}, SignalCase{"Sigprof", SIGPROF},
                                           SignalCase{"Sigio", SIGIO}, SignalCase{"Sigrtmax", SIGRTMAX},
                                           SignalCase{"Sigbus", SIGBUS}, SignalCase{"Sigsegv", SIGSEGV},
                                           SignalCase{"Sigabrt", SIGABRT}),
                         signalCaseName);

// ---- Pipes and the process's own descriptors ------------------------------------------------

const char* linuxDescriptorNames =
    "/dev/stdout, /dev/fd and /proc/self/fd are Linux names the Windows build does not know";

// A FIFO whose reader goes away part-way: a write failure like any other, not death by SIGPIPE.
TEST(CliStreams, FifoWhoseReaderLeavesIsAWriteFailure)
{
    if (underWine()) {
        GTEST_SKIP() << "under Wine the Windows program hangs writing to a FIFO whose reader has left";
    }
    TempDirectory directory;
    directory.write("image.bin", countingBytes(1 << 20));
    ASSERT_EQ(mkfifo((directory.path() / "out.svf").c_str(), 0600), 0);
    const std::map<std::string, std::string> before = snapshot(directory.path());
    const int reader = open((directory.path() / "out.svf").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    StartedProgram run(IMG2SVF_BINARY, directory.path(), {"image.bin", "out.svf"});
    char received[4096];
    ssize_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((count = read(reader, received, sizeof received)) <= 0 &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(100);
    }
    close(reader);
    const RunResult result = run.finish();
    ASSERT_GT(count, 0) << "nothing came through the FIFO";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotWrite);
    EXPECT_EQ(differences(before, snapshot(directory.path())), "");
}

// A failing run whose standard error is a pipe no one reads: the message is lost, the status
// is still the run's, not death by SIGPIPE.
TEST(CliStreams, StandardErrorAPipeWithoutReader)
{
    TempDirectory directory;
    const RunResult result =
        runProgram(IMG2SVF_BINARY, directory.path(), {"missing", "out.svf"}, RLIM_INFINITY, true, false, [] {
            int ends[2];
            if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 2) < 0) {
                _exit(127);
            }
            close(ends[1]);
        });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

ino_t inodeOf(const fs::path& file)
{
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// `img2svf image.bin /dev/stdout >> build.log`: the file is appended to the log, which keeps
// its earlier lines and stays the same file.
TEST(CliOwnDescriptors, StandardOutputAppendedToALog)
{
    if (underWine()) {
        GTEST_SKIP() << linuxDescriptorNames;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    const fs::path log = directory.write("build.log", "earlier line\n");
    const ino_t before = inodeOf(log);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "/dev/stdout"},
                                        RLIM_INFINITY, true, false, [log] {
                                            const int appended = open(log.c_str(), O_WRONLY | O_APPEND);
                                            if (appended < 0 || dup2(appended, 1) < 0) {
                                                _exit(127);
                                            }
                                            close(appended);
                                        });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(inodeOf(log), before);
    EXPECT_EQ(differences((std::map<std::string, std::string>{
                              {"image.bin", bytes1234}, {"build.log", "earlier line\n" + fourBytesFile}}),
                          snapshot(directory.path())),
              "");
}

struct StreamCase {
    std::string name;
    std::string output;
    int descriptor;
    std::optional<testing_support::Capability> needs = std::nullopt; // beyond every file layer's
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliPipedStream : public ::testing::TestWithParam<StreamCase> {};

// A standard stream that is a pipe, named as the output: the pipe carries exactly the file.
TEST_P(CliPipedStream, CarriesTheFile)
{
    const StreamCase& c = GetParam();
    if (underWine()) {
        GTEST_SKIP() << linuxDescriptorNames;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int descriptor = c.descriptor;
    StartedProgram run(IMG2SVF_BINARY, directory.path(), {"image.bin", c.output}, RLIM_INFINITY, true, false,
                       [&ends, descriptor] {
                           if (dup2(ends[1], descriptor) < 0) {
                               _exit(127);
                           }
                       });
    close(ends[1]);
    std::string carried;
    char block[4096];
    for (ssize_t count = 0; (count = read(ends[0], block, sizeof block)) > 0;) {
        carried.append(block, static_cast<std::size_t>(count));
    }
    close(ends[0]);
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(carried == fourBytesFile) << "the pipe carried " << shortly(carried);
    EXPECT_EQ(differences((std::map<std::string, std::string>{{"image.bin", bytes1234}}),
                          snapshot(directory.path())),
              "");
}

INSTANTIATE_TEST_SUITE_P(Streams, CliPipedStream,
                         ::testing::Values(StreamCase{"DevStdout", "/dev/stdout", 1},
                                           StreamCase{"DevStderr", "/dev/stderr", 2}),
                         [](const ::testing::TestParamInfo<StreamCase>& run) { return run.param.name; });

class CliDescriptorFive : public ::testing::TestWithParam<StreamCase> {};

// Descriptor 5 open on a file, named as the output: the file is written through that
// descriptor, at its offset, with nothing truncated or renamed.
TEST_P(CliDescriptorFive, IsWrittenAtItsOffset)
{
    const StreamCase& c = GetParam();
    if (underWine()) {
        GTEST_SKIP() << linuxDescriptorNames;
    }
    if (const char* why = c.needs ? testing_support::lacking(*c.needs) : nullptr) {
        GTEST_SKIP() << why;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    const std::string tail(2000, 'x');
    const fs::path record = directory.write("record.log", "header\n" + tail);
    const ino_t before = inodeOf(record);
    const int open5 = open(record.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(open5, 0);
    ASSERT_EQ(lseek(open5, 7, SEEK_SET), 7);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", c.output},
                                        RLIM_INFINITY, true, false, [open5] {
                                            if (dup2(open5, 5) < 0) {
                                                _exit(127);
                                            }
                                        });
    close(open5);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(inodeOf(record), before);
    EXPECT_EQ(
        differences((std::map<std::string, std::string>{
                        {"image.bin", bytes1234},
                        {"record.log", "header\n" + fourBytesFile + tail.substr(fourBytesFile.size())}}),
                    snapshot(directory.path())),
        "");
}

INSTANTIATE_TEST_SUITE_P(Names, CliDescriptorFive,
                         ::testing::Values(StreamCase{"ProcSelfFd", "/proc/self/fd/5", 5,
                                                      testing_support::Capability::ProcDescriptorNames},
                                           StreamCase{"DevFd", "/dev/fd/5", 5}),
                         [](const ::testing::TestParamInfo<StreamCase>& run) { return run.param.name; });

// Descriptor 5 open on a file that has since been deleted: the file is written through the
// descriptor, and no file is made under the name the link shows ("gone.svf (deleted)").
TEST(CliOwnDescriptors, DescriptorOfADeletedFile)
{
    if (underWine()) {
        GTEST_SKIP() << linuxDescriptorNames;
    }
    if (const char* why = testing_support::lacking(testing_support::Capability::ProcDescriptorNames)) {
        GTEST_SKIP() << why;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    const fs::path gone = directory.path() / "gone.svf";
    const int open5 = open(gone.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(open5, 0);
    fs::remove(gone);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "/proc/self/fd/5"},
                                        RLIM_INFINITY, true, false, [open5] {
                                            if (dup2(open5, 5) < 0) {
                                                _exit(127);
                                            }
                                        });
    std::string written(fourBytesFile.size() + 1, '\0');
    const ssize_t count = pread(open5, written.data(), written.size(), 0);
    close(open5);
    written.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(written == fourBytesFile) << "the descriptor's file holds " << shortly(written);
    EXPECT_EQ(differences((std::map<std::string, std::string>{{"image.bin", bytes1234}}),
                          snapshot(directory.path())),
              "");
}

// ---- Metadata of a replaced or new output ---------------------------------------------------

// Runs a shell command that must succeed; its output.
std::string shellOutput(const std::string& command, const fs::path& directory)
{
    const RunResult result = runShell(command, directory);
    EXPECT_EQ(result.status, 0) << command << ": " << result.standardError;
    return result.standardOutput;
}

// Why the ACL and extended attribute tools can't be used on `directory`; empty when they can.
std::string whyNoAclOrAttributes(const fs::path& directory)
{
    for (const char* tool : {"setfacl", "getfacl", "setfattr", "getfattr"}) {
        if (toolPath(tool).empty()) {
            return std::string(tool) + " is not installed";
        }
    }
    const RunResult probe = runShell(
        "touch probe && setfacl -m u:nobody:r probe && setfattr -n user.probe -v 1 probe; status=$?; "
        "rm -f probe; exit $status",
        directory);
    return probe.status == 0
               ? ""
               : "the file system takes no ACL or user extended attribute: " + probe.standardError;
}

// A replaced output keeps its extended attributes (one with an empty value too) and its ACL
// exactly: the entry for another user, and a mask that keeps it to reading, which must not gain
// bits.
TEST(CliOutputMetadata, ReplacedOutputKeepsItsAttributesAndAcl)
{
    if (underWine()) {
        GTEST_SKIP() << "POSIX ACLs and extended attributes have no Windows counterpart the build keeps";
    }
    if (const char* why = testing_support::lacking(testing_support::Capability::ExtendedAttributes)) {
        GTEST_SKIP() << why;
    }
    TempDirectory directory;
    if (const std::string why = whyNoAclOrAttributes(directory.path()); !why.empty()) {
        SKIP_UNAVAILABLE(why);
    }
    directory.write("image.bin", bytes1234);
    fs::permissions(directory.write("out.svf", oldOutput), fs::perms(0640));
    shellOutput("setfattr -n user.origin -v 'lab bench 3' out.svf && setfattr -n user.empty out.svf && "
                "setfacl -m u:nobody:rw,m::r out.svf",
                directory.path());
    const std::string acl = shellOutput("getfacl out.svf", directory.path());
    const std::string attributes = shellOutput("getfattr -d -m '^user\\.' out.svf", directory.path());

    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "out.svf"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(readFile(directory.path() / "out.svf") == fourBytesFile);
    EXPECT_EQ(shellOutput("getfacl out.svf", directory.path()), acl);
    EXPECT_EQ(shellOutput("getfattr -d -m '^user\\.' out.svf", directory.path()), attributes);
}

// Root replacing another user's file gives the new file that user and group back, and its mode
// whole: the set-user-ID, set-group-ID and sticky bits, which a change of owner would clear, too.
TEST(CliOutputMetadata, ReplacedOutputKeepsItsOwnerAndSpecialModeBits)
{
    if (underWine()) {
        GTEST_SKIP() << "POSIX owners and mode bits have no Windows counterpart the build keeps";
    }
    if (geteuid() != 0) {
        SKIP_UNAVAILABLE("giving a file to another user needs root");
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    for (const mode_t mode : {04755u, 02750u, 01644u, 06777u}) {
        const std::string name = "out" + std::to_string(mode) + ".svf";
        const fs::path output = directory.write(name, oldOutput);
        ASSERT_EQ(chown(output.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chmod(output.c_str(), mode), 0);
        const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", name});
        struct stat status {};
        ASSERT_EQ(stat(output.c_str(), &status), 0);
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.standardError, "") << name;
        EXPECT_TRUE(readFile(output) == fourBytesFile) << name;
        EXPECT_EQ(status.st_uid, nobody) << name;
        EXPECT_EQ(status.st_gid, nobody) << name;
        EXPECT_EQ(status.st_mode & 07777, mode) << name;
    }
}

// A new output in a directory with a default ACL gets exactly the ACL a new file gets there.
TEST(CliOutputMetadata, NewOutputGetsTheAclOfANewFile)
{
    if (underWine()) {
        GTEST_SKIP() << "POSIX ACLs have no Windows counterpart the build keeps";
    }
    TempDirectory directory;
    if (const std::string why = whyNoAclOrAttributes(directory.path()); !why.empty()) {
        SKIP_UNAVAILABLE(why);
    }
    directory.write("image.bin", bytes1234);
    fs::create_directory(directory.path() / "d");
    shellOutput("setfacl -d -m u::rwx,u:nobody:rwx,g::rx,m::rwx,o::rw d && touch d/touched.svf",
                directory.path());

    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "d/new.svf"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(readFile(directory.path() / "d" / "new.svf") == fourBytesFile);
    EXPECT_EQ(shellOutput("getfacl --omit-header d/new.svf", directory.path()),
              shellOutput("getfacl --omit-header d/touched.svf", directory.path()));
}

// ---- Memory ---------------------------------------------------------------------------------

const std::string notEnoughMemory = "Not enough memory.\n";

// Under an address-space limit the program starts with but its run's allocations fail, the run
// says "Not enough memory." and leaves every file as it was, whether the allocation that fails
// comes before or after the outputs are made: every limit from the smallest the program starts
// under up to the first at which the run succeeds is tried, in steps of 128 KiB.
TEST(CliMemory, AllocationFailureSaysNotEnoughMemory)
{
    if (underWine()) {
        GTEST_SKIP() << "Wine itself aborts at start-up under an address-space limit of 1 GiB";
    }
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP()
            << "under an emulator the limit holds the emulator's own allocations (its code buffer) too";
    }
    const auto runUnder = [](rlim_t limit, const fs::path& directory,
                             const std::vector<std::string>& arguments) {
        return runProgram(IMG2SVF_BINARY, directory, arguments, RLIM_INFINITY, true, false, [limit] {
            const rlimit addressSpace{limit, limit};
            setrlimit(RLIMIT_AS, &addressSpace);
        });
    };
    // Whether the program's own code runs under `limit`, not only the loader's: with no arguments
    // it does nothing, or says it has no memory.
    TempDirectory empty;
    const auto startsUnder = [&runUnder, &empty](rlim_t limit) {
        const RunResult result = runUnder(limit, empty.path(), {});
        return result.status == 0 || (result.status == 1 && result.standardError == notEnoughMemory);
    };
    constexpr rlim_t step = 128 << 10;
    rlim_t starts = rlim_t(1) << 30;
    if (!startsUnder(starts)) {
        GTEST_SKIP()
            << "img2svf does not start within 1 GiB of address space (a sanitizer build reserves more)";
    }
    for (rlim_t fails = 1 << 20; starts - fails > step;) {
        const rlim_t middle = fails + (starts - fails) / 2;
        (startsUnder(middle) ? starts : fails) = middle;
    }

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"image.bin", "out.svf"},
          std::vector<std::string>{"image.bin", "out.svf", "/2"}}) {
        SCOPED_TRACE(arguments.size() == 2 ? "whole image" : "split");
        TempDirectory directory;
        directory.write("image.bin", countingBytes(4096));
        directory.write("out.svf", oldOutput);
        const std::map<std::string, std::string> before = snapshot(directory.path());
        std::vector<std::string> faults;
        int failingLimits = 0;
        rlim_t limit = starts;
        for (; limit < starts + (64 << 20); limit += step) {
            const RunResult result = runUnder(limit, directory.path(), arguments);
            if (result.status == 0) {
                break;
            }
            ++failingLimits;
            if (result.status != 1 || result.standardError != notEnoughMemory ||
                snapshot(directory.path()) != before) {
                faults.push_back(std::to_string(limit >> 10) + " KiB: status " +
                                 std::to_string(result.status) + ", \"" + result.standardError + "\"" +
                                 (snapshot(directory.path()) == before ? "" : ", files changed"));
                // Back to the files before, so that the next limit is judged on its own.
                for (const auto& [name, text] : snapshot(directory.path())) {
                    if (before.count(name) == 0) {
                        fs::remove(directory.path() / name);
                    }
                }
                directory.write("out.svf", oldOutput);
            }
        }
        EXPECT_GT(failingLimits, 0) << "no limit above " << (starts >> 10) << " KiB made the run fail";
        EXPECT_LT(limit, starts + (64 << 20)) << "the run never succeeded";
        EXPECT_EQ(faults, std::vector<std::string>{});
    }
}

// In an append-only directory names can be added but never removed or renamed: an existing
// output is written in place and a new one gets its name once, and no temporary name is left.
TEST(CliAppendOnlyDirectory, WritesInPlaceOrNamesANewFileOnce)
{
    if (underWine()) {
        GTEST_SKIP() << "append-only directories are a Linux file attribute";
    }
    if (const char* why = testing_support::lacking(testing_support::Capability::AppendOnlyDirectories)) {
        GTEST_SKIP() << why;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    fs::create_directory(directory.path() / "log");
    directory.write("log/out.svf", oldOutput);
    const RunResult locked = runShell("chattr +a log", directory.path());
    if (locked.status != 0) {
        SKIP_UNAVAILABLE(
            "the file system or process can't make an append-only directory: " << locked.standardError);
    }
    const RunResult replaced = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "log/out.svf"});
    const RunResult created = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "log/new.svf"});
    const std::map<std::string, std::string> entries = snapshot(directory.path() / "log");
    runShell("chattr -a log", directory.path());
    EXPECT_EQ(replaced.status, 0) << replaced.standardError;
    EXPECT_EQ(created.status, 0) << created.standardError;
    EXPECT_EQ(entries,
              (std::map<std::string, std::string>{{"new.svf", fourBytesFile}, {"out.svf", fourBytesFile}}));
}

// ---- Kernel settings and one directory by two names --------------------------------------

struct PseudoFileCase {
    std::string name;
    std::string output;     // the output name, from the test directory
    std::string linkTarget; // where a link named `output` leads, if the case plants one
    bool needsRoot;
};

void PrintTo(const PseudoFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliPseudoFileSystem : public ::testing::TestWithParam<PseudoFileCase> {};

// An output on a file system of kernel settings (procfs, sysfs) is refused before it is opened
// for writing, by its own name or through a link: its setting keeps what it held, and the test
// directory is as it was.
TEST_P(CliPseudoFileSystem, OutputIsRefusedUnwritten)
{
    const PseudoFileCase& c = GetParam();
    if (underWine()) {
        GTEST_SKIP() << "procfs and sysfs are Linux file systems";
    }
    if (const char* why = testing_support::lacking(testing_support::Capability::PseudoFileSystems)) {
        GTEST_SKIP() << why;
    }
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "only root may write this setting";
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    if (!c.linkTarget.empty()) {
        fs::create_symlink(c.linkTarget, directory.path() / c.output);
    }
    const fs::path setting = c.linkTarget.empty() ? fs::path(c.output) : fs::path(c.linkTarget);
    const std::string before = readFile(setting);
    const std::map<std::string, std::string> tree = treeSnapshot(directory.path());

    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", c.output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotOpenOutput);
    EXPECT_EQ(differences(tree, treeSnapshot(directory.path())), "");
    // The process's own name is its own; the others are the machine's.
    if (setting != "/proc/self/comm") {
        EXPECT_EQ(readFile(setting), before);
    }

    // Not even opened for writing, as strace sees the run. strace is looked up from the test's
    // own directory, so that parallel lookups never share a file.
    std::string strace = runShell("command -v strace", directory.path()).standardOutput;
    if (strace.empty()) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "strace is not installed";
        }
        GTEST_SKIP() << "strace is not installed";
    }
    strace.pop_back();
    TempDirectory traceDirectory;
    const fs::path trace = traceDirectory.path() / "trace";
    const RunResult traced = runProgram(strace, directory.path(),
                                        thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e",
                                                     "trace=open,openat,creat", "-o", trace.string()},
                                                    {"image.bin", c.output}));
    EXPECT_EQ(traced.status, 1);
    std::ifstream calls(trace);
    for (std::string call; std::getline(calls, call);) {
        const bool forWriting = call.find("O_WRONLY") != std::string::npos ||
                                call.find("O_RDWR") != std::string::npos ||
                                call.find("creat(") != std::string::npos;
        EXPECT_FALSE(forWriting && call.find("\"" + setting.string()) != std::string::npos) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CliPseudoFileSystem,
    ::testing::Values(PseudoFileCase{"ProcSelfComm", "/proc/self/comm", "", false},
                      PseudoFileCase{"LinkToProcSelfComm", "out.svf", "/proc/self/comm", false},
                      PseudoFileCase{"NewNameInProcSelf", "/proc/self/out.svf", "", false},
                      PseudoFileCase{"SysfsSetting", "/sys/kernel/profiling", "", true},
                      PseudoFileCase{"LinkToASysfsSetting", "out.svf", "/sys/kernel/profiling", true}),
    [](const ::testing::TestParamInfo<PseudoFileCase>& run) { return run.param.name; });

// The output's directory swapped for a link into procfs after the output was checked, while
// strace holds the run just before it makes its temporary file: the file the run opens is
// checked again, and refused before it is written.
TEST(CliPseudoFileSystem, DirectorySwappedForProcAfterTheCheckIsRefused)
{
    if (underWine()) {
        GTEST_SKIP() << "procfs is a Linux file system";
    }
    if (const char* why = testing_support::lacking(testing_support::Capability::PseudoFileSystems)) {
        GTEST_SKIP() << why;
    }
    TempDirectory directory;
    std::string strace = runShell("command -v strace", directory.path()).standardOutput;
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    strace.pop_back();
    directory.write("image.bin", bytes1234);
    fs::create_directory(directory.path() / "d");
    directory.write("d/comm", oldOutput);
    // The one statx call asks whether the directory is append-only, right after it is opened. A
    // 32-bit ARM program with 64-bit times makes every stat a statx, each held up as well: the
    // directory is opened only after many of them, well into such a run.
    StartedProgram tracer(strace, directory.path(),
                          thenImg2svf({"-f", "-E", noLeakCheckUnderTracer, "-e",
                                       "inject=statx:delay_enter=500000", "-o", "/dev/null"},
                                      {"image.bin", "d/comm"}));
    const std::string opened = fs::canonical(directory.path() / "d").string();
    bool swapped = false;
    for (int wait = 0; wait < 60000 && !swapped; ++wait) {
        std::error_code error;
        const pid_t converter = tracedChild(tracer.pid());
        for (const fs::directory_entry& descriptor :
             fs::directory_iterator("/proc/" + std::to_string(converter) + "/fd", error)) {
            if (!swapped && fs::read_symlink(descriptor.path(), error) == opened) {
                fs::rename(directory.path() / "d", directory.path() / "d.old");
                fs::create_directory_symlink("/proc/self", directory.path() / "d");
                swapped = true;
            }
        }
        usleep(1000);
    }
    const RunResult result = tracer.finish();
    ASSERT_TRUE(swapped) << "the run never opened the output's directory";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotOpenOutput);
    EXPECT_EQ(readFile(directory.path() / "d.old" / "comm"), oldOutput);
}

// The process's own descriptors keep their way: /proc/self/fd/1 is standard output, however it
// is reached.
TEST(CliPseudoFileSystem, OwnDescriptorThroughProcIsWritten)
{
    if (underWine()) {
        GTEST_SKIP() << linuxDescriptorNames;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "/proc/self/fd/1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(result.standardOutput == fourBytesFile);
}

// A directory mounted on another (a bind mount) is one directory by two names: part names
// that reach it by both are one file, refused before any file is made.
TEST(CliPartPlaces, BindMountOfOneDirectoryIsOneDirectory)
{
    if (underWine()) {
        GTEST_SKIP() << "bind mounts are Linux mounts";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a bind mount needs root";
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    fs::create_directory(directory.path() / "m1.x");
    fs::create_directory(directory.path() / "m2.x");
    ASSERT_EQ(runShell("mount --bind m1.x m2.x", directory.path()).status, 0);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "m.x/out.svf", "/2"});
    const std::map<std::string, std::string> tree = treeSnapshot(directory.path() / "m1.x");
    ASSERT_EQ(runShell("umount m2.x", directory.path()).status, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, partsOverwriteEachOther);
    EXPECT_EQ(tree, (std::map<std::string, std::string>{}));
}

// ---- Names Windows reads otherwise, and the in-place lock -----------------------------------

// What a run should leave: its status, what it says, and the files it adds or changes.
struct NameOutcome {
    int status;
    std::string standardError;
    std::map<std::string, std::string> changed;
};

struct NameCase {
    std::string name;
    std::vector<std::string> arguments;
    NameOutcome onLinux;
    NameOutcome onWindows;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string sixBytes("\x00\x01\x02\x03\x04\x05", 6);
const std::string sixBytesWhole = expected::wholeImageFile(sixBytes);
const std::string sixBytesPart1of2 = expected::partFile(sixBytes, 1, 2);
const std::string sixBytesPart2of2 = expected::partFile(sixBytes, 2, 2);
std::string sixBytesPart(std::size_t part)
{
    return expected::partFile(sixBytes, part, 3);
}
const NameOutcome refused{1, cannotOpenOutput, {}};

class CliWindowsNames : public ::testing::TestWithParam<NameCase> {};

// Names that are ordinary files on Linux but that Windows reads as a device, a file's stream or
// another file's 8.3 short name: the Windows build refuses them before it writes anything, so
// no port, stream or unrelated file gets the output. The directory holds a file whose short
// name under Wine is SETT~OZ3.SVF.
TEST_P(CliWindowsNames, AreFilesOnLinuxAndRefusedOnWindows)
{
    const NameCase& c = GetParam();
    const NameOutcome& expectedOutcome = underWine() ? c.onWindows : c.onLinux;
    TempDirectory directory;
    directory.write("image.bin", sixBytes);
    directory.write("settings-backup-120.svf", oldOutput);
    std::map<std::string, std::string> expectedTree = snapshot(directory.path());
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), c.arguments);
    for (const auto& [name, content] : expectedOutcome.changed) {
        expectedTree[name] = content;
    }
    EXPECT_EQ(result.status, expectedOutcome.status);
    EXPECT_EQ(result.standardError, expectedOutcome.standardError);
    EXPECT_EQ(differences(expectedTree, snapshot(directory.path())), "");
}

INSTANTIATE_TEST_SUITE_P(
    DevicesStreamsAndShortNames, CliWindowsNames,
    ::testing::Values(NameCase{"PartsNamedAsSerialPorts",
                               {"image.bin", "COM.svf", "/2"},
                               {0, "", {{"COM1.svf", sixBytesPart1of2}, {"COM2.svf", sixBytesPart2of2}}},
                               refused},
                      NameCase{"PartsNamedAsPrinterPorts",
                               {"image.bin", "LPT.svf", "/2"},
                               {0, "", {{"LPT1.svf", sixBytesPart1of2}, {"LPT2.svf", sixBytesPart2of2}}},
                               refused},
                      NameCase{"PartsNamedAsPortsInAnyCase",
                               {"image.bin", "com.SVF", "/2"},
                               {0, "", {{"com1.SVF", sixBytesPart1of2}, {"com2.SVF", sixBytesPart2of2}}},
                               refused},
                      NameCase{"NullDeviceWithAnExtension",
                               {"image.bin", "NUL.svf"},
                               {0, "", {{"NUL.svf", sixBytesWhole}}},
                               refused},
                      NameCase{"ConsoleWithASpaceAndAnExtension",
                               {"image.bin", "con .txt"},
                               {0, "", {{"con .txt", sixBytesWhole}}},
                               refused},
                      NameCase{"PortWithASuperscriptDigit",
                               {"image.bin", "LPT\u00B2.svf"},
                               {0, "", {{"LPT\u00B2.svf", sixBytesWhole}}},
                               refused},
                      NameCase{"AStream",
                               {"image.bin", "out.svf:stream"},
                               {0, "", {{"out.svf:stream", sixBytesWhole}}},
                               refused},
                      NameCase{"AShortName",
                               {"image.bin", "sett~oz3.svf"},
                               {0, "", {{"sett~oz3.svf", sixBytesWhole}}},
                               refused},
                      NameCase{"APartNamedAsAShortName",
                               {"image.bin", "SETT~OZ.SVF", "/3"},
                               {0,
                                "",
                                {{"SETT~OZ1.SVF", sixBytesPart(1)},
                                 {"SETT~OZ2.SVF", sixBytesPart(2)},
                                 {"SETT~OZ3.SVF", sixBytesPart(3)}}},
                               refused},
                      // The same file in another case is no alias: Windows replaces it, keeping its name.
                      NameCase{"TheLongNameInAnotherCase",
                               {"image.bin", "SETTINGS-backup-120.svf"},
                               {0, "", {{"SETTINGS-backup-120.svf", sixBytesWhole}}},
                               {0, "", {{"settings-backup-120.svf", sixBytesWhole}}}}),
    [](const ::testing::TestParamInfo<NameCase>& run) { return run.param.name; });

// Six runs at once writing one output in place, in a directory made immutable so that it takes
// no new file while the file itself stays writable: each run waits for the lock of the file, so
// it ends up as the whole file of one of them, five rounds out of five.
TEST(CliConcurrentRuns, SixRunsWritingInPlaceLeaveOneWholeFile)
{
    TempDirectory directory;
    const fs::path closed = directory.path() / "closed";
    fs::create_directory(closed);
    std::vector<std::string> files;
    for (int run = 0; run < 6; ++run) {
        const std::string image = countingBytes(std::size_t{2} << 20, static_cast<std::size_t>(run) * 7 + 1);
        directory.write("closed/image" + std::to_string(run) + ".bin", image);
        files.push_back(expected::wholeImageFile(image));
    }
    std::vector<std::string> faults;
    for (int round = 1; round <= 5; ++round) {
        directory.write("closed/out.svf", oldOutput);
        const RunResult madeImmutable = runShell("chattr +i closed", directory.path());
        // Made mutable again however the round ends, so that the test directory can be removed.
        const std::unique_ptr<const fs::path, void (*)(const fs::path*)> mutableAgain(
            &directory.path(), [](const fs::path* path) { runShell("chattr -i closed", *path); });
        if (madeImmutable.status != 0 && std::getenv("CI") == nullptr) {
            GTEST_SKIP() << "the process can't make a directory immutable: " << madeImmutable.standardError;
        }
        ASSERT_EQ(madeImmutable.status, 0) << madeImmutable.standardError;
        std::vector<RunPlace> runs;
        runs.reserve(6);
        for (int run = 0; run < 6; ++run) {
            runs.push_back({closed, {"image" + std::to_string(run) + ".bin", "out.svf"}});
        }
        const std::optional<std::string> started = runTogether(runs);
        ASSERT_TRUE(started) << "the runs could not be started together";
        const std::string& outcome = *started;
        const std::string output = readFile(closed / "out.svf");
        const bool whole = std::find(files.begin(), files.end(), output) != files.end();
        const std::size_t entries =
            static_cast<std::size_t>(std::distance(fs::directory_iterator(closed), fs::directory_iterator()));
        if (outcome != " 0 0 0 0 0 0" || !whole || entries != 7) {
            faults.push_back("round " + std::to_string(round) + ": statuses" + outcome + ", " +
                             (whole ? "one run's whole file" : "a file of no one run: " + shortly(output)) +
                             ", " + std::to_string(entries) + " files");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

} // namespace
