// End-to-end runs of the built img2svf binary on the file systems of USB sticks, FAT and exFAT,
// mounted through FUSE as a desktop does: names that differ only by case are one file there
// (though each spelling shows an inode number of its own), no mode, owner or extended attribute
// is kept, no file is made without a name and no two names are swapped.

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
using testing_support::Stick;
using testing_support::tracedChild;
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

struct StickCase {
    std::string name;
    Stick kind;
};

void PrintTo(const StickCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStick : public testing_support::OnAStick<StickCase> {
protected:
    Stick kind() const override { return GetParam().kind; }
};

// `img2svf IMG.BIN img.bin` names the image twice: refused before anything is written, the image
// as it was.
TEST_P(CliStick, NameInAnotherCaseIsTheImage)
{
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
    directory.write("image.bin", bytes1234);
    fs::create_symlink("mnt/OUT.SVF", directory.path() / "t1.svf");
    fs::create_symlink("mnt/out.svf", directory.path() / "t2.svf");
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "t.svf", "/2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Part files would overwrite each other.\n");
    EXPECT_EQ(brief(snapshot(mount)), "");
}

INSTANTIATE_TEST_SUITE_P(Sticks, CliStick,
                         ::testing::Values(StickCase{"Fat", Stick::Fat}, StickCase{"Exfat", Stick::Exfat}),
                         [](const ::testing::TestParamInfo<StickCase>& run) { return run.param.name; });

class CliStickRenamedDirectory : public testing_support::OnAStick<int> {
protected:
    Stick kind() const override { return Stick::Exfat; }
    bool needsStrace() const override { return true; }
};

// The output's directory renamed while the run flushes its named temporary file (strace holds
// the flush for half a second): the run can't publish, or a signal ends it meanwhile (the
// parameter, 0 for none), and it removes its temporary file from the directory under its new
// name. exFAT only: FAT's FUSE driver itself loses the entries of a directory that is renamed.
TEST_P(CliStickRenamedDirectory, KeepsNoTemporaryFile)
{
    const int signalNumber = GetParam();
    std::ofstream(mount / "image.bin", std::ios::binary) << countingBytes(4096);
    fs::create_directory(mount / "dir");
    std::ofstream(mount / "dir" / "out.svf", std::ios::binary) << oldOutput;

    StartedProgram tracer(strace, mount,
                          {"-f", "-E", testing_support::noLeakCheckUnderTracer, "-e",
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
