// End-to-end runs of the built img2svf binary on the file systems of USB sticks, FAT and exFAT,
// mounted through FUSE as a desktop does: names that differ only by case are one file there
// (though each spelling shows an inode number of its own), no mode, owner or extended attribute
// is kept, no file is made without a name and no two names are swapped.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FilesUnderWay.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <map>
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

// What a directory holds, each file by its size and whether it is `oldOutput`, in a line.
std::string brief(const std::map<std::string, std::string>& files)
{
    std::string lines;
    for (const auto& [name, content] : files) {
        lines += name + ": " + std::to_string(content.size()) + " bytes" +
                 (content == oldOutput ? ", old" : "") + "\n";
    }
    return lines;
}

// Runs a shell command in `directory`; the system tools live in sbin as well.
RunResult runShell(const std::string& command, const fs::path& directory)
{
    return runProgram("/bin/sh", directory, {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command});
}

enum class Stick { Fat, Exfat };

// A stick's file system in a file of the test directory, mounted through FUSE on `mnt`.
class FuseStick {
public:
    FuseStick(const fs::path& directory, Stick kind) : directory_(directory), mountPoint_(directory / "mnt")
    {
        if (geteuid() != 0) {
            whyUnavailable_ = "mounting a file system needs root";
            return;
        }
        const std::string make = kind == Stick::Fat ? "mkfs.vfat" : "mkfs.exfat";
        const std::string mountTool = kind == Stick::Fat ? "fusefat" : "mount.exfat-fuse";
        for (const std::string& tool : {make, mountTool, std::string("losetup")}) {
            if (runShell("command -v " + tool, directory_).status != 0) {
                whyUnavailable_ = tool + " is not installed";
                return;
            }
        }
        fs::create_directory(mountPoint_);
        // exFAT's FUSE driver takes a block device only: the file on a loop device.
        const std::string mount =
            kind == Stick::Fat ? "fusefat -o rw+ stick.img mnt >/dev/null"
                               : "losetup -f --show stick.img > loop && mount.exfat-fuse \"$(cat loop)\" mnt";
        const RunResult made = runShell(
            "truncate -s 64M stick.img && " + make + " stick.img >/dev/null && " + mount, directory_);
        if (made.status != 0) {
            whyUnavailable_ = "no FUSE " + mountTool + " stick here: " + made.standardError;
            return;
        }
        mounted_ = true;
    }
    ~FuseStick()
    {
        if (mounted_) {
            runShell("umount mnt", directory_);
        }
        runShell("[ ! -f loop ] || losetup -d \"$(cat loop)\"", directory_);
    }
    FuseStick(const FuseStick&) = delete;
    FuseStick& operator=(const FuseStick&) = delete;

    // Empty when the machine can make one; otherwise why not.
    const std::string& whyUnavailable() const { return whyUnavailable_; }
    const fs::path& mountPoint() const { return mountPoint_; }

private:
    fs::path directory_;
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string whyUnavailable_;
};

// Skips without the stick, except in CI, which installs every tool it needs.
#define SKIP_OR_FAIL_WITHOUT(stick)                                                                          \
    if (!(stick).whyUnavailable().empty()) {                                                                 \
        SKIP_UNAVAILABLE((stick).whyUnavailable());                                                          \
    }

struct StickCase {
    std::string name;
    Stick kind;
};

void PrintTo(const StickCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStick : public ::testing::TestWithParam<StickCase> {};

const char* linuxMounts = "the sticks are FUSE mounts, which the Windows build under Wine is not run on";

// `img2svf IMG.BIN img.bin` names the image twice: refused before anything is written, the image
// as it was.
TEST_P(CliStick, NameInAnotherCaseIsTheImage)
{
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << linuxMounts;
    }
    TempDirectory directory;
    FuseStick stick(directory.path(), GetParam().kind);
    SKIP_OR_FAIL_WITHOUT(stick);
    const fs::path mount = stick.mountPoint();
    std::ofstream(mount / "IMG.BIN", std::ios::binary) << bytes1234;
    const std::map<std::string, std::string> before = snapshot(mount);
    for (const char* output : {"img.bin", "Img.Bin"}) {
        SCOPED_TRACE(output);
        const RunResult result = runProgram(IMG2SVF_BINARY, mount, {"IMG.BIN", output});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardError, "Output file is the input file.\n");
        EXPECT_TRUE(snapshot(mount) == before) << brief(snapshot(mount));
    }
}

// Outputs that exist are replaced, though the stick keeps no mode, owner or attribute to copy
// onto the new file; so are the parts of a set.
TEST_P(CliStick, ReplacesExistingOutputs)
{
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << linuxMounts;
    }
    TempDirectory directory;
    FuseStick stick(directory.path(), GetParam().kind);
    SKIP_OR_FAIL_WITHOUT(stick);
    const fs::path mount = stick.mountPoint();
    std::ofstream(mount / "image.bin", std::ios::binary) << bytes1234;
    for (const char* name : {"out.svf", "out1.svf", "out2.svf"}) {
        std::ofstream(mount / name, std::ios::binary) << oldOutput;
    }
    const RunResult whole = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf"});
    const RunResult split = runProgram(IMG2SVF_BINARY, mount, {"image.bin", "out.svf", "/2"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(whole.standardError + split.standardError, "");
    const std::map<std::string, std::string> found = snapshot(mount);
    EXPECT_TRUE(found == (std::map<std::string, std::string>{
                             {"image.bin", bytes1234},
                             {"out.svf", fourBytesFile},
                             {"out1.svf", expected::svfFile(0x0300, 0x0000, {0x3412})},
                             {"out2.svf", expected::svfFile(0x0300, 0x0000, {0x7856})}}))
        << brief(found);
}

// Two part names whose links lead to one name on the stick, spelt in two cases, are one file:
// refused before any file is made.
TEST_P(CliStick, PartNamesInTwoCasesAreOneFile)
{
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << linuxMounts;
    }
    TempDirectory directory;
    FuseStick stick(directory.path(), GetParam().kind);
    SKIP_OR_FAIL_WITHOUT(stick);
    directory.write("image.bin", bytes1234);
    fs::create_symlink("mnt/OUT.SVF", directory.path() / "t1.svf");
    fs::create_symlink("mnt/out.svf", directory.path() / "t2.svf");
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "t.svf", "/2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Part files would overwrite each other.\n");
    EXPECT_EQ(brief(snapshot(stick.mountPoint())), "");
}

INSTANTIATE_TEST_SUITE_P(Sticks, CliStick,
                         ::testing::Values(StickCase{"Fat", Stick::Fat}, StickCase{"Exfat", Stick::Exfat}),
                         [](const ::testing::TestParamInfo<StickCase>& run) { return run.param.name; });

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

class CliStickRenamedDirectory : public ::testing::TestWithParam<int> {};

// The output's directory renamed while the run flushes its named temporary file (strace holds
// the flush for half a second): the run can't publish, or a signal ends it meanwhile (the
// parameter, 0 for none), and it removes its temporary file from the directory under its new
// name. exFAT only: FAT's FUSE driver itself loses the entries of a directory that is renamed.
TEST_P(CliStickRenamedDirectory, KeepsNoTemporaryFile)
{
    const int signalNumber = GetParam();
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << linuxMounts;
    }
    TempDirectory directory;
    FuseStick stick(directory.path(), Stick::Exfat);
    SKIP_OR_FAIL_WITHOUT(stick);
    const std::string strace = testing_support::toolPath("strace");
    if (strace.empty()) {
        SKIP_UNAVAILABLE("strace is not installed");
    }
    const fs::path mount = stick.mountPoint();
    std::ofstream(mount / "image.bin", std::ios::binary) << countingBytes(4096);
    fs::create_directory(mount / "dir");
    std::ofstream(mount / "dir" / "out.svf", std::ios::binary) << oldOutput;

    StartedProgram tracer(strace, mount,
                          {"-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                           "inject=fdatasync:delay_enter=500000", "-o", "/dev/null",
                           testing_support::programUnderTest(IMG2SVF_BINARY), "image.bin", "dir/out.svf"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing_support::temporaryFiles(mount / "dir").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
    const bool made = !testing_support::temporaryFiles(mount / "dir").empty();
    fs::rename(mount / "dir", mount / "moved");
    const pid_t converter = tracedChild(tracer.pid());
    const bool signalled = signalNumber == 0 || (converter > 0 && kill(converter, signalNumber) == 0);
    const RunResult result = tracer.finish();
    ASSERT_TRUE(made) << "the run never made its temporary file: status " << result.status << ", "
                      << result.standardError;
    ASSERT_TRUE(signalled);
    EXPECT_EQ(result.status, signalNumber == 0 ? 1 : 128 + signalNumber);
    EXPECT_EQ(result.standardError, signalNumber == 0 ? cannotWrite : "");
    EXPECT_EQ(brief(snapshot(mount / "moved")),
              "out.svf: " + std::to_string(oldOutput.size()) + " bytes, old\n");
}

INSTANTIATE_TEST_SUITE_P(Endings, CliStickRenamedDirectory, ::testing::Values(0, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& run) {
                             return run.param == 0 ? std::string("PublishingFails") : std::string("Sigterm");
                         });

} // namespace
