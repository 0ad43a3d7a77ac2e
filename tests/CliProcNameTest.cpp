// End-to-end runs of the built img2svf binary as a user without privileges on a kernel where
// linking an open file by its descriptor needs one (Linux before 6.10): the unnamed temporary
// file then gets its name through its /proc/self/fd entry. The run is started as user nobody
// and strace makes each link by descriptor fail, as that kernel would, so the second way is the
// one that names every output.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FileLayerCapabilities.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using namespace cli_fixtures;

struct ProcNameCase {
    std::string name;
    std::vector<std::string> arguments;
    bool oldOutputs; // whether the outputs exist before the run
};

void PrintTo(const ProcNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliNamingThroughProc : public ::testing::TestWithParam<ProcNameCase> {};

// Each output gets its name in two links, the one by descriptor (which fails) and the one
// through /proc: strace fails the first, third, fifth and so on. A new output gets the target's
// name itself, one that replaces an old file a hidden name, swapped with the old file. The run
// publishes the exact files, owned by nobody where they are new, and leaves nothing else.
TEST_P(CliNamingThroughProc, PublishesEveryOutput)
{
    const ProcNameCase& c = GetParam();
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << "the Windows build names no file through /proc";
    }
    if (const char* lacks = testing_support::lacking(testing_support::Capability::ProcDescriptorNames)) {
        GTEST_SKIP() << lacks;
    }
    if (geteuid() != 0) {
        SKIP_UNAVAILABLE("running the program as another user needs root");
    }
    const std::string strace = testing_support::toolPath("strace");
    const std::string setpriv = testing_support::toolPath("setpriv");
    if (strace.empty() || setpriv.empty()) {
        SKIP_UNAVAILABLE("strace or setpriv is not installed");
    }
    TempDirectory directory;
    fs::permissions(directory.path(), fs::perms(0777));
    const std::string image = countingBytes(30);
    directory.write("image.bin", image);
    std::map<std::string, std::string> expectedEntries = {{"image.bin", image}};
    const bool split = c.arguments.size() == 2;
    if (split) {
        for (std::size_t part = 1; part <= 3; ++part) {
            expectedEntries["out" + std::to_string(part) + ".svf"] = expected::partFile(image, part, 3);
        }
    } else {
        expectedEntries["out.svf"] = expected::wholeImageFile(image);
    }
    for (const auto& [name, content] : expectedEntries) {
        if (c.oldOutputs && name != "image.bin") {
            fs::permissions(directory.write(name, oldOutput), fs::perms(0666));
        }
    }

    std::vector<std::string> arguments = {"-f",
                                          "-E",
                                          "ASAN_OPTIONS=detect_leaks=0",
                                          "-e",
                                          "inject=linkat:error=ENOENT:when=1+2",
                                          "-o",
                                          "/dev/null",
                                          setpriv,
                                          "--reuid=nobody",
                                          "--regid=nogroup",
                                          "--clear-groups",
                                          testing_support::programUnderTest(IMG2SVF_BINARY),
                                          "image.bin"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = runProgram(strace, directory.path(), arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(snapshot(directory.path()), expectedEntries);
    for (const auto& [name, content] : expectedEntries) {
        struct stat status {};
        if (name != "image.bin" && !c.oldOutputs && stat((directory.path() / name).c_str(), &status) == 0) {
            EXPECT_EQ(status.st_uid, 65534u) << name << " was not made by user nobody";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliNamingThroughProc,
                         ::testing::Values(ProcNameCase{"NewWholeImage", {"out.svf"}, false},
                                           ProcNameCase{"ReplacedWholeImage", {"out.svf"}, true},
                                           ProcNameCase{"NewParts", {"out.svf", "/3"}, false},
                                           ProcNameCase{"ReplacedParts", {"out.svf", "/3"}, true}),
                         [](const ::testing::TestParamInfo<ProcNameCase>& run) { return run.param.name; });

} // namespace
