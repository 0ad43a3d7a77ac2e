// img2svf --help, -h and --version: only as the one argument, printed on standard output.

#include "RunProgram.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;

struct HelpCase {
    std::vector<std::string> arguments;
    int status;
    std::string standardOutputStart; // what standard output begins with
    std::string standardError;
};

TEST(CliHelp, OnlyAsTheOneArgument)
{
    const std::string usage = "Usage: img2svf IMAGE OUTPUT\n       img2svf IMAGE OUTPUT /N\n";
    const HelpCase cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--version"}, 0, "img2svf " IMG2SVF_VERSION "\n", ""},
        // Two arguments are a conversion of an image named "--help"; four do nothing at all.
        {{"--help", "out.svf"}, 1, "", "Cannot open input file.\n"},
        {{"--version", "a", "b", "c"}, 0, "", ""},
        {{"--Help"}, 0, "", ""},
    };
    for (const HelpCase& c : cases) {
        TempDirectory directory;
        const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), c.arguments);
        const std::string shown =
            c.arguments.front() + " with " + std::to_string(c.arguments.size()) + " arguments";
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.standardOutput.substr(0, c.standardOutputStart.size()), c.standardOutputStart)
            << shown;
        EXPECT_EQ(result.standardOutput.empty(), c.standardOutputStart.empty()) << shown;
        EXPECT_EQ(result.standardError, c.standardError) << shown;
        EXPECT_TRUE(std::filesystem::is_empty(directory.path())) << shown;
    }
}

// The whole help: the two forms, what each writes, where to read on.
TEST(CliHelp, SaysWhatEachFormWrites)
{
    TempDirectory directory;
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {"--help"});
    for (const char* part : {"img2svf IMAGE OUTPUT     writes the whole image into the one SVF file OUTPUT",
                             "fw.svf /3\n", "writes fw1.svf, fw2.svf and fw3.svf",
                             "An image of L bytes takes /N unless L div N is even and L mod N is 2 or more.",
                             "svfcheck", "man img2svf"}) {
        EXPECT_NE(result.standardOutput.find(part), std::string::npos) << part;
    }
}

// What is asked for must be printed: where standard output takes nothing (a full disk), the run
// says so and fails, with nothing on standard output and no file made.
TEST(CliHelp, UnprintedHelpOrVersionIsAFailure)
{
    for (const char* argument : {"--help", "-h", "--version"}) {
        TempDirectory directory;
        const RunResult result =
            runProgram(IMG2SVF_BINARY, directory.path(), {argument}, RLIM_INFINITY, true, false, [] {
                const int full = open("/dev/full", O_WRONLY);
                if (full < 0 || dup2(full, 1) < 0) {
                    _exit(127);
                }
                close(full);
            });
        EXPECT_EQ(result.status, 1) << argument;
        EXPECT_EQ(result.standardError, "Cannot write to standard output.\n") << argument;
        EXPECT_TRUE(std::filesystem::is_empty(directory.path())) << argument;
    }
}

// A terminal of 80 columns shows the help of both programs without wrapping a line.
TEST(CliHelp, FitsEightyColumns)
{
    for (const char* program : {IMG2SVF_BINARY, SVFCHECK_BINARY}) {
        TempDirectory directory;
        const RunResult result = runProgram(program, directory.path(), {"--help"});
        ASSERT_EQ(result.status, 0) << program;
        std::size_t lineStart = 0;
        for (std::size_t lineEnd;
             (lineEnd = result.standardOutput.find('\n', lineStart)) != std::string::npos;
             lineStart = lineEnd + 1) {
            const std::string line = result.standardOutput.substr(lineStart, lineEnd - lineStart);
            EXPECT_LE(line.size(), 80U) << program << ": " << line;
        }
        EXPECT_EQ(lineStart, result.standardOutput.size()) << program << ": the help ends in a line feed";
    }
}

} // namespace
