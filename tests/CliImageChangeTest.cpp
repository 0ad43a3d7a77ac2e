// End-to-end runs of img2svf and svfcheck whose image is rewritten in place while they read it
// (strace holds each read of the image, so the rewrite lands between two of them), on the test
// directory's file system and on one whose times tick once a second, and runs that start with
// standard descriptors closed. Each compares exact status, what was printed and the files left.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::StartedProgram;
using testing_support::TempDirectory;
using namespace cli_fixtures;

const std::string inputChanged = "Input file changed during conversion.\n";
const std::string imageChanged = "Image file changed during the check.\n";

std::string img2svf()
{
    return testing_support::programUnderTest(IMG2SVF_BINARY);
}

std::string svfcheck()
{
    return testing_support::programUnderTest(SVFCHECK_BINARY);
}

// Why strace can't hold the reads of a run here; empty when it can.
std::string whyNoTracer(const fs::path& directory)
{
    const std::string strace = testing_support::toolPath("strace");
    if (strace.empty()) {
        return "strace is not installed";
    }
    const RunResult probe = runProgram(strace, directory, {"-f", "-o", "/dev/null", "true"});
    return probe.status == 0 ? std::string() : "strace can't trace here: " + probe.standardError;
}

// An image of 1 MiB whose bytes count up: four of the programs' 256 KiB reads.
const std::string image = countingBytes(1 << 20);
// The image's next version, of the same size: every byte differs.
const std::string nextImage = countingBytes(1 << 20, 100);

// Starts `program` with `arguments` in `directory` under strace, which holds each read of the
// file `held` for 300 ms and logs them to `log`.
std::unique_ptr<StartedProgram> startWithReadsHeld(const fs::path& directory, const std::string& program,
                                                   const fs::path& held, const fs::path& log,
                                                   const std::vector<std::string>& arguments)
{
    std::vector<std::string> traced = {
        "-f",         "-E", testing_support::noLeakCheckUnderTracer, "-o",   log, "-P", held, "-e",
        "trace=read", "-e", "inject=read:delay_enter=300000",        program};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    return std::make_unique<StartedProgram>(testing_support::toolPath("strace"), directory, traced);
}

// A test whose runs have their reads held by strace (see startWithReadsHeld), in a test directory
// of its own: it skips under a runner, and where strace can't hold the reads (see
// SKIP_UNAVAILABLE).
template <typename Base> class WithReadsHeld : public Base {
protected:
    void SetUp() override
    {
        if (!testing_support::programRunner().empty()) {
            GTEST_SKIP() << "under a runner such as Wine, strace can't tell the image's reads";
        }
        if (const std::string why = whyNoTracer(directory.path()); !why.empty()) {
            SKIP_UNAVAILABLE(why);
        }
    }

    TempDirectory directory;
};

// Waits until the log shows a read of the held file done; false when none was within 10 s.
bool waitForFirstRead(const fs::path& log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(log).find("read(") == std::string::npos ||
           readFile(log).find(") = ") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct timespec modificationTime(const fs::path& file)
{
    struct stat status {};
    stat(file.c_str(), &status);
    return status.st_mtim;
}

bool sameTime(const timespec& first, const timespec& second)
{
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// Writes the image's next version over `file` in place, as `dd conv=notrunc` does: a run that
// has read part of it goes on with the new bytes. With `timeKept`, the file then gets back the
// modification time it had, as a file system whose times tick once a second shows a rewrite
// within that second.
void rewriteInPlace(const fs::path& file, bool timeKept)
{
    struct stat before {};
    stat(file.c_str(), &before);
    const int descriptor = open(file.c_str(), O_WRONLY);
    const bool written = descriptor >= 0 && pwrite(descriptor, nextImage.data(), nextImage.size(), 0) ==
                                                static_cast<ssize_t>(nextImage.size());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const bool timed = !timeKept || futimens(descriptor, times) == 0;
    close(descriptor);
    EXPECT_TRUE(written && timed);
}

// Runs `program` with `arguments` in `directory`, its reads of the image held (see
// startWithReadsHeld), and rewrites the image in place once it has read some (see
// rewriteInPlace). `held` says whether it read any within 10 s.
RunResult runWhileTheImageIsRewritten(const fs::path& directory, const std::string& program,
                                      const fs::path& imageFile, const std::vector<std::string>& arguments,
                                      bool timeKept, bool& held)
{
    const fs::path log = directory.parent_path() / (directory.filename().string() + ".strace");
    const auto run = startWithReadsHeld(directory, program, imageFile, log, arguments);
    held = waitForFirstRead(log);
    if (held) {
        rewriteInPlace(imageFile, timeKept);
    }
    RunResult result = run->finish();
    fs::remove(log);
    return result;
}

// What the directory holds, by name: each file by its size and a hash of its content, so that a
// difference in a large file prints in a line.
std::map<std::string, std::string> summary(const fs::path& directory)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string content = readFile(entry.path());
        entries[entry.path().filename().string()] = std::to_string(content.size()) + " bytes, hash " +
                                                    std::to_string(std::hash<std::string>{}(content));
    }
    return entries;
}

std::string summaryOf(const std::string& content)
{
    return std::to_string(content.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(content));
}

// Sets the file's times an hour back: long enough ago for its time to tell every change.
void makeOld(const fs::path& file)
{
    const timespec anHourAgo{time(nullptr) - 3600, 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct ChangeCase {
    const char* name;
    bool old;      // the image was last modified an hour before the run
    bool timeKept; // the rewrite leaves the modification time as it was
    bool direct;   // the output is the run's standard output, a file the test reads
};

class CliImageRewritten : public WithReadsHeld<::testing::TestWithParam<ChangeCase>> {};

// The image is rewritten in place, its size kept, between two of the run's reads: the run says
// so and publishes nothing, so the old output stays. Recently modified, the image's time can't
// tell the rewrite, and the run reads it again to compare; an old image's time tells it. A
// direct output can't be taken back, but lacks its closing lines, and svfcheck calls it
// incomplete.
TEST_P(CliImageRewritten, RunPublishesNothing)
{
    const ChangeCase& c = GetParam();
    const fs::path imageFile = directory.write("image.bin", image);
    directory.write("out.svf", oldOutput);
    if (c.old) {
        makeOld(imageFile);
    }
    bool held = false;
    const RunResult result =
        runWhileTheImageIsRewritten(directory.path(), img2svf(), imageFile,
                                    {"image.bin", c.direct ? "/dev/stdout" : "out.svf"}, c.timeKept, held);
    ASSERT_TRUE(held) << "the run never read its image";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, inputChanged);
    EXPECT_EQ(summary(directory.path()),
              (std::map<std::string, std::string>{{"image.bin", summaryOf(nextImage)},
                                                  {"out.svf", summaryOf(oldOutput)}}));
    if (!c.direct) {
        EXPECT_EQ(result.standardOutput, "");
        return;
    }
    const std::string whole =
        expected::svfFile(0x0000, 0x1000, std::vector<std::uint16_t>(image.size() / 2 + 1));
    EXPECT_EQ(result.standardOutput.size(), whole.size() - expected::trailer().size());
    directory.write("stream.svf", result.standardOutput);
    const RunResult check = runProgram(svfcheck(), directory.path(), {"stream.svf"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.standardOutput.find(", incomplete: "), std::string::npos) << check.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(FreshAndOld, CliImageRewritten,
                         ::testing::Values(ChangeCase{"FreshImageTimeKept", false, true, false},
                                           ChangeCase{"OldImage", true, false, false},
                                           ChangeCase{"FreshImageTimeKeptDirectOutput", false, true, true},
                                           ChangeCase{"OldImageDirectOutput", true, false, true}),
                         [](const ::testing::TestParamInfo<ChangeCase>& run) { return run.param.name; });

class SvfcheckImageRewritten : public WithReadsHeld<::testing::TestWithParam<ChangeCase>> {};

// svfcheck, comparing a file with an image that is rewritten while it reads it, says the image
// changed rather than giving a verdict on a mix of old and new bytes.
TEST_P(SvfcheckImageRewritten, CheckSaysTheImageChanged)
{
    const ChangeCase& c = GetParam();
    const fs::path imageFile = directory.write("image.bin", image);
    ASSERT_EQ(runProgram(img2svf(), directory.path(), {"image.bin", "out.svf"}).status, 0);
    if (c.old) {
        makeOld(imageFile);
    }
    bool held = false;
    const RunResult result = runWhileTheImageIsRewritten(directory.path(), svfcheck(), imageFile,
                                                         {"out.svf", "image.bin"}, c.timeKept, held);
    ASSERT_TRUE(held) << "the check never read its image";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, imageChanged);
}

INSTANTIATE_TEST_SUITE_P(FreshAndOld, SvfcheckImageRewritten,
                         ::testing::Values(ChangeCase{"FreshImageTimeKept", false, true, false},
                                           ChangeCase{"OldImage", true, false, false}),
                         [](const ::testing::TestParamInfo<ChangeCase>& run) { return run.param.name; });

// A small ext4 file system made with 128-byte inodes, which keep times in whole seconds, in a
// file of the test directory, mounted on a loop device while the object lives.
class SecondsFileSystem {
public:
    explicit SecondsFileSystem(const fs::path& directory)
        : directory_(directory), mountPoint_(directory / "mnt")
    {
        if (geteuid() != 0) {
            whyUnavailable_ = "mounting a file system needs root";
            return;
        }
        for (const char* tool : {"mkfs.ext4", "mount", "umount", "truncate"}) {
            if (testing_support::toolPath(tool).empty()) {
                whyUnavailable_ = std::string(tool) + " is not installed";
                return;
            }
        }
        fs::create_directory(mountPoint_);
        const RunResult made =
            runProgram("/bin/sh", directory_,
                       {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; truncate -s 128M fs.img && "
                              "mkfs.ext4 -q -F -I 128 fs.img && mount -o loop fs.img mnt"});
        if (made.status != 0) {
            whyUnavailable_ = "the file system can't be made or mounted: " + made.standardError;
            return;
        }
        mounted_ = true;
    }
    SecondsFileSystem(const SecondsFileSystem&) = delete;
    SecondsFileSystem& operator=(const SecondsFileSystem&) = delete;
    ~SecondsFileSystem()
    {
        if (mounted_) {
            runProgram(testing_support::toolPath("umount"), directory_, {mountPoint_.string()});
        }
    }

    const std::string& whyUnavailable() const { return whyUnavailable_; }
    const fs::path& mountPoint() const { return mountPoint_; }

private:
    fs::path directory_;
    fs::path mountPoint_;
    std::string whyUnavailable_;
    bool mounted_ = false;
};

// Sleeps until just past the next whole second of the clock files are stamped with.
void waitForANewSecond()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto next = std::chrono::duration_cast<std::chrono::seconds>(now) + std::chrono::seconds(1);
    std::this_thread::sleep_for(next - now + std::chrono::milliseconds(20));
}

class CliImageRewrittenOnSecondsFileSystem : public WithReadsHeld<::testing::Test> {};

// On a file system whose times tick once a second, the image is written and then rewritten in
// place within one second, between two reads of each program: the time can't tell, and both
// programs still see the change. A rewrite that happens to cross into the next second is tried
// again, so that each program meets the case where the time stays the same.
TEST_F(CliImageRewrittenOnSecondsFileSystem, BothProgramsSeeTheChange)
{
    SecondsFileSystem mounted(directory.path());
    if (!mounted.whyUnavailable().empty()) {
        SKIP_UNAVAILABLE(mounted.whyUnavailable());
    }
    const fs::path& place = mounted.mountPoint();
    const fs::path imageFile = place / "image.bin";
    const fs::path log = directory.path() / "reads.strace";
    std::ofstream(imageFile, std::ios::binary) << image;
    const RunResult converted = runProgram(img2svf(), place, {"image.bin", "image.svf"});
    ASSERT_EQ(converted.status, 0) << converted.standardError;
    std::ofstream(place / "out.svf", std::ios::binary) << oldOutput;
    struct Program {
        std::string binary;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    for (const Program& program : {Program{img2svf(), {"image.bin", "out.svf"}, 1, inputChanged},
                                   Program{svfcheck(), {"image.svf", "image.bin"}, 2, imageChanged}}) {
        bool timeStayed = false;
        for (int attempt = 0; attempt < 3 && !timeStayed; ++attempt) {
            waitForANewSecond();
            std::ofstream(imageFile, std::ios::binary) << image;
            const timespec written = modificationTime(imageFile);
            ASSERT_EQ(written.tv_nsec, 0) << "the file system keeps times finer than a second";
            fs::remove(log);
            const auto run = startWithReadsHeld(place, program.binary, imageFile, log, program.arguments);
            const bool held = waitForFirstRead(log);
            if (held) {
                rewriteInPlace(imageFile, false);
            }
            timeStayed = sameTime(modificationTime(imageFile), written);
            const RunResult result = run->finish();
            ASSERT_TRUE(held) << program.binary << " never read its image";
            if (timeStayed) {
                EXPECT_EQ(result.status, program.status) << program.binary << ": " << result.standardOutput;
                EXPECT_EQ(result.standardError, program.message) << program.binary;
            }
        }
        EXPECT_TRUE(timeStayed) << "every rewrite crossed into the next second";
        EXPECT_EQ(readFile(place / "out.svf"), oldOutput);
    }
}

// ---- Standard descriptors --------------------------------------------------------------------

struct DescriptorCase {
    const char* name;
    bool checker; // svfcheck, rather than img2svf
    std::vector<int> closed;
    std::vector<std::string> arguments;
    int status;
    std::string standardOutput;
    std::string standardError;
};

class CliClosedStandardDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// A program started with standard descriptors closed runs as with them on /dev/null: no file it
// opens takes the place of one, so the image is never read as the SVF file nor taken for the
// output, and a verdict never goes into the image. The files stay as they were.
TEST_P(CliClosedStandardDescriptors, ProgramRunsAsWithTheNullDevice)
{
    const DescriptorCase& c = GetParam();
    if (c.checker && !testing_support::programRunner().empty()) {
        GTEST_SKIP() << "Wine hands a closed descriptor to the program as a handle that fails every "
                        "call, not as no handle";
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    directory.write("out.svf", fourBytesFile);
    const std::vector<int> closed = c.closed;
    const RunResult result = runProgram(c.checker ? SVFCHECK_BINARY : IMG2SVF_BINARY, directory.path(),
                                        c.arguments, RLIM_INFINITY, true, false, [closed] {
                                            for (const int descriptor : closed) {
                                                close(descriptor);
                                            }
                                        });
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(snapshot(directory.path()),
              (std::map<std::string, std::string>{{"image.bin", bytes1234}, {"out.svf", fourBytesFile}}));
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, CliClosedStandardDescriptors,
    ::testing::Values(
        DescriptorCase{
            "SvfcheckStdinClosed",
            true,
            {0},
            {"-", "image.bin"},
            1,
            "-:1: length unknown, 0 data words, incomplete: file ends before line 1, inside the preamble\n",
            ""},
        DescriptorCase{"SvfcheckStdoutClosed", true, {1}, {"out.svf", "image.bin"}, 0, "", ""},
        DescriptorCase{"SvfcheckAllClosed", true, {0, 1, 2}, {"-", "image.bin"}, 1, "", ""},
        DescriptorCase{"Img2svfStdoutClosed", false, {1}, {"image.bin", "/dev/stdout"}, 0, "", ""},
        DescriptorCase{"Img2svfStderrClosed", false, {2}, {"image.bin", "/dev/stderr"}, 0, "", ""},
        DescriptorCase{"Img2svfAllClosed", false, {0, 1, 2}, {"image.bin", "/dev/stdout"}, 0, "", ""}),
    [](const ::testing::TestParamInfo<DescriptorCase>& run) { return run.param.name; });

// Where the null device can't be opened (a mount namespace with an empty /dev), a program that
// starts with standard input closed stops before it opens anything, and says why.
TEST(CliClosedStandardDescriptors, NoNullDeviceEndsTheRun)
{
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << "a runner such as Wine needs /dev";
    }
    TempDirectory directory;
    const std::string unshare = testing_support::toolPath("unshare");
    if (geteuid() != 0) {
        SKIP_UNAVAILABLE("a mount namespace needs root");
    }
    if (unshare.empty()) {
        SKIP_UNAVAILABLE("unshare is not installed");
    }
    directory.write("image.bin", bytes1234);
    for (const auto& [program, status] : {std::pair<std::string, int>{img2svf(), 1}, {svfcheck(), 2}}) {
        const RunResult result =
            runProgram(unshare, directory.path(),
                       {"-m", "/bin/sh", "-c", "mount -t tmpfs none /dev && exec \"$0\" image.bin \"$1\" <&-",
                        program, status == 1 ? "out.svf" : "image.bin"});
        EXPECT_EQ(result.status, status) << program;
        EXPECT_EQ(result.standardError, "Cannot open /dev/null.\n") << program;
        EXPECT_EQ(snapshot(directory.path()), (std::map<std::string, std::string>{{"image.bin", bytes1234}}));
    }
}

} // namespace
