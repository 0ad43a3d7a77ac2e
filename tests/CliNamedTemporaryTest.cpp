// End-to-end runs of the built img2svf binary into a FUSE FAT stick, where no file is made
// without a name and no two names are swapped: each output is written under a hidden name beside
// it and renamed over the old file. A signal while it writes or publishes, and a rename that
// fails, must still leave every file as the run's status says, and no hidden name behind.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FilesUnderWay.h"
#include "FuseStick.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::InterruptCase;
using testing_support::noLeakCheckUnderTracer;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::signalOnceItHolds;
using testing_support::StartedProgram;
using testing_support::Stick;
using namespace cli_fixtures;

// What a directory holds, each file by its size and its first bytes, a line each: short enough
// to read when a test finds the wrong files.
std::string listing(const std::map<std::string, std::string>& files)
{
    std::string lines;
    for (const auto& [name, content] : files) {
        std::string start;
        for (const char c : content.substr(0, 12)) {
            start += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        lines += name + ": " + std::to_string(content.size()) + " bytes, \"" + start + "\"\n";
    }
    return lines;
}

// An old whole-image output and five old parts on the stick.
void makeOldOutputs(const fs::path& mount)
{
    std::ofstream(mount / "out.svf", std::ios::binary) << oldOutput;
    makeOldParts(mount);
}

class CliStickInterrupt : public testing_support::OnAStick<InterruptCase> {
protected:
    // Room for two of five parts and a start on the third.
    std::string size() const override { return "128M"; }
};

// A real signal while the run writes the outputs of an 8 MiB image (163 MB of SVF text) onto the
// stick: its hidden temporary files are removed by name, so every file is as it was, and the run
// ended by the signal. (SIGKILL leaves a named temporary file there: nothing can remove it.)
TEST_P(CliStickInterrupt, LeavesEveryFileAsItWas)
{
    const InterruptCase& c = GetParam();
    directory.write("image.bin", countingBytes(0x7FFFFF));
    makeOldOutputs(mount);
    const std::map<std::string, std::string> before = snapshot(mount);

    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "../image.bin");
    StartedProgram run(IMG2SVF_BINARY, mount, arguments);
    const bool signalled = testing_support::waitForFilesUnderWay(run.pid(), mount, c.filesBeforeSignal) &&
                           kill(run.pid(), c.signalNumber) == 0;
    const RunResult result = run.finish();
    ASSERT_TRUE(signalled) << "the run never got so far: status " << result.status << ", "
                           << result.standardError;
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    const std::map<std::string, std::string> after = snapshot(mount);
    EXPECT_TRUE(after == before) << listing(after);
}

INSTANTIATE_TEST_SUITE_P(
    WholeAndSplit, CliStickInterrupt,
    ::testing::Values(InterruptCase{"WholeImageSigint", {"out.svf"}, SIGINT, 1},
                      InterruptCase{"WholeImageSigterm", {"out.svf"}, SIGTERM, 1},
                      InterruptCase{"WholeImageSighup", {"out.svf"}, SIGHUP, 1},
                      InterruptCase{"WholeImageSigquit", {"out.svf"}, SIGQUIT, 1},
                      InterruptCase{"WholeImageSigalrm", {"out.svf"}, SIGALRM, 1},
                      InterruptCase{"WholeImageSigusr1", {"out.svf"}, SIGUSR1, 1},
                      InterruptCase{"WholeImageSigusr2", {"out.svf"}, SIGUSR2, 1},
                      InterruptCase{"WholeImageSigpipe", {"out.svf"}, SIGPIPE, 1},
                      InterruptCase{"WholeImageSigvtalrm", {"out.svf"}, SIGVTALRM, 1},
                      InterruptCase{"WholeImageSigprof", {"out.svf"}, SIGPROF, 1},
                      InterruptCase{"WholeImageSigio", {"out.svf"}, SIGIO, 1},
                      InterruptCase{"SplitSigintAtPartThree", {"out.svf", "/5"}, SIGINT, 3},
                      InterruptCase{"SplitSigtermAtPartThree", {"out.svf", "/5"}, SIGTERM, 3},
                      InterruptCase{"SplitSigquitAtPartThree", {"out.svf", "/5"}, SIGQUIT, 3}),
    [](const ::testing::TestParamInfo<InterruptCase>& run) { return run.param.name; });

struct StickSignalCase {
    std::string name;
    int signalNumber;
};

void PrintTo(const StickSignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStickPublishing : public testing_support::OnAStick<StickSignalCase> {
protected:
    bool needsStrace() const override { return true; }
};

// strace holds each rename of a /9 run onto the stick for 50 ms (the plain renames: the stick
// swaps no names, so each old part is renamed aside first), and the signal comes once the first
// part has its new content: it waits for the last rename, so all nine parts are new, no old one is
// left under a hidden name, and the run then ends by the signal, as strace does.
TEST_P(CliStickPublishing, SignalDuringPublishingEndsTheRunWithEveryPartNew)
{
    const StickSignalCase& c = GetParam();
    const std::string image = countingBytes(18);
    directory.write("image.bin", image);
    std::map<std::string, std::string> expectedEntries;
    for (int part = 1; part <= 9; ++part) {
        const std::string name = "out" + std::to_string(part) + ".svf";
        std::ofstream(mount / name, std::ios::binary) << "old part " << part << "\n";
        expectedEntries[name] = expected::partFile(image, static_cast<std::size_t>(part), 9);
    }

    StartedProgram tracer(strace, mount,
                          {"-f", "-E", noLeakCheckUnderTracer, "-e", "inject=rename:delay_exit=50000", "-o",
                           "/dev/null", testing_support::programUnderTest(IMG2SVF_BINARY), "../image.bin",
                           "out.svf", "/9"});
    bool signalled = false;
    const RunResult result =
        signalOnceItHolds(tracer, mount / "out1.svf", expectedEntries["out1.svf"], c.signalNumber, signalled);
    ASSERT_TRUE(signalled) << "the run never renamed its first part";
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    const std::map<std::string, std::string> after = snapshot(mount);
    EXPECT_TRUE(after == expectedEntries) << listing(after);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStickPublishing,
                         ::testing::Values(StickSignalCase{"Sigterm", SIGTERM},
                                           StickSignalCase{"Sighup", SIGHUP},
                                           StickSignalCase{"Sigint", SIGINT},
                                           StickSignalCase{"Sigrtmax", SIGRTMAX}),
                         [](const ::testing::TestParamInfo<StickSignalCase>& run) { return run.param.name; });

struct StickFailedRenameCase {
    std::string name;
    std::vector<std::string> arguments;
    bool oldOutputs;    // whether the outputs exist before the run
    std::string inject; // strace's fault: which rename fails, how and when
};

void PrintTo(const StickFailedRenameCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStickFailedPublishing : public testing_support::OnAStick<StickFailedRenameCase> {
protected:
    bool needsStrace() const override { return true; }
};

// strace makes one of the renames that put the outputs in place fail, as the stick may: the run
// says it failed, every output is as it was (the parts already renamed put back, old content
// under the old names, new names removed) and no hidden name is left.
TEST_P(CliStickFailedPublishing, LeavesEveryOutputAsItWas)
{
    const StickFailedRenameCase& c = GetParam();
    directory.write("image.bin", countingBytes(30));
    if (c.oldOutputs) {
        makeOldOutputs(mount);
    }
    const std::map<std::string, std::string> before = snapshot(mount);

    std::vector<std::string> arguments = {"-f",
                                          "-E",
                                          noLeakCheckUnderTracer,
                                          "-e",
                                          "inject=" + c.inject,
                                          "-o",
                                          "/dev/null",
                                          testing_support::programUnderTest(IMG2SVF_BINARY),
                                          "../image.bin"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = runProgram(strace, mount, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, cannotWrite);
    const std::map<std::string, std::string> after = snapshot(mount);
    EXPECT_TRUE(after == before) << listing(after);
}

// The stick swaps no names and has no hard links: part k's old file is renamed aside to a hidden
// name (rename 2k - 1) before its temporary file is renamed over the part's name (rename 2k); a
// new part takes the one rename.
INSTANTIATE_TEST_SUITE_P(
    Renames, CliStickFailedPublishing,
    ::testing::Values(
        StickFailedRenameCase{"WholeImage", {"out.svf"}, true, "rename:error=EIO:when=2"},
        StickFailedRenameCase{"WholeImageSetAside", {"out.svf"}, true, "rename:error=EIO:when=1"},
        StickFailedRenameCase{"NewWholeImage", {"out.svf"}, false, "rename:error=EIO:when=1"},
        StickFailedRenameCase{"SecondOfThreeParts", {"out.svf", "/3"}, true, "rename:error=EIO:when=4"},
        StickFailedRenameCase{
            "SecondOfThreePartsSetAside", {"out.svf", "/3"}, true, "rename:error=EIO:when=3"},
        StickFailedRenameCase{"LastOfThreeParts", {"out.svf", "/3"}, true, "rename:error=ENOSPC:when=6"},
        StickFailedRenameCase{"SecondOfThreeNewParts", {"out.svf", "/3"}, false, "rename:error=EIO:when=2"}),
    [](const ::testing::TestParamInfo<StickFailedRenameCase>& run) { return run.param.name; });

} // namespace
