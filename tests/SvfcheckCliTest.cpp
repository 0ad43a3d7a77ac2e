// End-to-end runs of the built svfcheck binary on files written out in the test.

#include "ExpectedSvf.h"
#include "RunProgram.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using testing_support::runProgram;
using testing_support::TempDirectory;

struct SvfcheckCase {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;
    int status;
    std::string standardOutput;
    std::string standardError;
};

void PrintTo(const SvfcheckCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<SvfcheckCase>& run)
{
    return run.param.name;
}

class SvfcheckRun : public ::testing::TestWithParam<SvfcheckCase> {};

TEST_P(SvfcheckRun, ReportsOneLineAndItsStatus)
{
    const SvfcheckCase& c = GetParam();
    TempDirectory directory;
    for (const auto& [name, bytes] : c.files) {
        directory.write(name, bytes);
    }
    const testing_support::RunResult result = runProgram(SVFCHECK_BINARY, directory.path(), c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, c.standardError);
}

const std::string ten = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
const std::string whole = expected::svfFile(0x0A00, 0x0000, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0xFFFF});
const std::string part2of3 = expected::svfFile(0x0400, 0x0000, {0x0504, 0x0706});
const std::string part3of3 = expected::svfFile(0x0400, 0x0000, {0x0908, 0xFFFF});
const std::string usage = "Usage: svfcheck FILE.svf [IMAGE [K/N]]\n";
const std::string badPart = "The part must be K/N with 1 <= K <= N <= 9.\n";

INSTANTIATE_TEST_SUITE_P(
    Svfcheck, SvfcheckRun,
    ::testing::Values(
        SvfcheckCase{
            "Complete", {"a.svf"}, {{"a.svf", whole}}, 0, "a.svf: length 10, 6 data words, complete\n", ""},
        SvfcheckCase{"MatchesTheImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole}, {"image.bin", ten}},
                     0,
                     "a.svf: length 10, 6 data words, complete, matches the image\n",
                     ""},
        SvfcheckCase{"MatchesAPart",
                     {"a2.svf", "image.bin", "2/3"},
                     {{"a2.svf", part2of3}, {"image.bin", ten}},
                     0,
                     "a2.svf: length 4, 2 data words, complete, matches part 2 of 3 of the image\n",
                     ""},
        SvfcheckCase{"LastPartEndsInEndMarkers",
                     {"a3.svf", "image.bin", "3/3"},
                     {{"a3.svf", part3of3}, {"image.bin", ten}},
                     0,
                     "a3.svf: length 4, 2 data words, complete, matches part 3 of 3 of the image\n",
                     ""},
        SvfcheckCase{"OtherPart",
                     {"a2.svf", "image.bin", "1/3"},
                     {{"a2.svf", part2of3}, {"image.bin", ten}},
                     1,
                     "a2.svf: length 4, 2 data words, complete, differs from part 1 of 3 of the image: "
                     "line 74: expected \"SDR 16 TDI (0100);\"\n",
                     ""},
        SvfcheckCase{"OtherImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole}, {"image.bin", ten.substr(0, 9)}},
                     1,
                     "a.svf: length 10, 6 data words, complete, differs from the image: "
                     "line 28: expected \"SDR 16 TDI (0900);\"\n",
                     ""},
        SvfcheckCase{"CutShort",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole.substr(0, whole.find("SDR 16 TDI (0706)") + 5)}, {"image.bin", ten}},
                     1,
                     "a.svf: length 10, 3 data words, incomplete: file ends before the closing sequence, "
                     "inside line 80\n",
                     ""},
        SvfcheckCase{"NoArguments", {}, {}, 2, "", usage},
        SvfcheckCase{"TooManyArguments", {"a", "b", "1/2", "x"}, {}, 2, "", usage},
        SvfcheckCase{"PartBeyondCount", {"a.svf", "image.bin", "4/3"}, {}, 2, "", badPart},
        SvfcheckCase{"PartNotAFraction", {"a.svf", "image.bin", "/3"}, {}, 2, "", badPart},
        SvfcheckCase{"MissingFile", {"a.svf"}, {}, 2, "", "Cannot open SVF file.\n"},
        SvfcheckCase{
            "MissingImage", {"a.svf", "image.bin"}, {{"a.svf", whole}}, 2, "", "Cannot open image file.\n"}),
    caseName);

} // namespace
