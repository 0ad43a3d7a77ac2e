// End-to-end runs of the built img2svf binary, each in a fresh directory, comparing exact
// standard error, exit status and every file in the directory afterwards.

#include "ExpectedSvf.h"
#include "RunProgram.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;

// What the directory holds: regular files by content (large ones by size), others by kind.
std::map<std::string, std::string> snapshot(const fs::path& directory)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        } else if (entry.is_regular_file() && entry.file_size() > (8u << 20)) {
            entries[name] = "<" + std::to_string(entry.file_size()) + " bytes>";
        } else if (entry.is_regular_file()) {
            entries[name] = readFile(entry.path());
        } else {
            entries[name] = entry.is_directory() ? "<directory>" : "<special>";
        }
    }
    return entries;
}

std::vector<std::uint16_t> wordsOf(const std::string& bytes)
{
    std::vector<std::uint16_t> words;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        words.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                                   static_cast<unsigned char>(bytes[at + 1]) << 8));
    }
    return words;
}

std::string countingBytes(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t at = 0; at < length; ++at) {
        bytes[at] = static_cast<char>(at % 251);
    }
    return bytes;
}

void makeSparseFile(const fs::path& file, std::uintmax_t length)
{
    std::ofstream{file};
    fs::resize_file(file, length);
}

struct CliCase {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;   // made before the run
    std::function<void(const fs::path&)> setUp; // more set-up: links, FIFOs, sparse files
    int status;
    std::string standardError;
    // Files the run must leave with exactly this content; everything else stays as it was.
    std::map<std::string, std::string> outputs;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

void PrintTo(const CliCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<CliCase>& run)
{
    return run.param.name;
}

// Which part of the image a kept output carries: "whole", or "K/N" for part K of an /N split,
// whose file name has K where the output name has its first dot (in front when it has none).
std::string partOfImage(const CliCase& c, const std::string& output)
{
    if (c.arguments.size() != 3) {
        return "whole";
    }
    const std::size_t dot = c.arguments[1].find('.');
    return std::string(1, output.at(dot == std::string::npos ? 0 : dot)) + "/" + c.arguments[2].at(1);
}

// With IMG2SVF_KEEP_SVF set to a directory, every SVF file a case produces is copied there,
// into a folder named after the case, for the SVF player test to replay. Beside the folder go the
// case's image (<folder>.image) and a list of the kept files, each line "whole NAME" or "K/N NAME".
void keepOutputsForPlayer(const CliCase& c, const fs::path& directory)
{
    const char* keep = std::getenv("IMG2SVF_KEEP_SVF");
    if (keep == nullptr) {
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(test->test_suite_name()) + "." + c.name;
    std::replace(folder.begin(), folder.end(), '/', '.');
    std::string kept;
    for (const auto& [name, text] : c.outputs) {
        if (fs::is_regular_file(directory / name)) {
            const fs::path copy = fs::path(keep) / folder / name;
            fs::create_directories(copy.parent_path());
            fs::copy_file(directory / name, copy, fs::copy_options::overwrite_existing);
            kept += partOfImage(c, name) + " " + name + "\n";
        }
    }
    if (!kept.empty()) {
        fs::copy_file(directory / c.arguments.at(0), fs::path(keep) / (folder + ".image"),
                      fs::copy_options::overwrite_existing);
        std::ofstream(fs::path(keep) / (folder + ".kept")) << kept;
    }
}

class CliRun : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliRun, LeavesExactlyTheExpectedFiles)
{
    const CliCase& c = GetParam();
    TempDirectory directory;
    for (const auto& [name, bytes] : c.files) {
        directory.write(name, bytes);
    }
    if (c.setUp) {
        c.setUp(directory.path());
    }
    std::map<std::string, std::string> expectedEntries = snapshot(directory.path());
    for (const auto& [name, text] : c.outputs) {
        expectedEntries[name] = text;
    }

    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), c.arguments, c.fileSizeLimit);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(snapshot(directory.path()), expectedEntries);
    keepOutputsForPlayer(c, directory.path());
}

const std::string bytes1234 = "\x12\x34\x56\x78";
const std::string ten = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
const std::string cannotOpenInput = "Cannot open input file.\n";
const std::string cannotOpenOutput = "Cannot open output file.\n";
const std::string outputIsInput = "Output file is the input file.\n";
const std::string tooLarge = "Input file is too large.\n";
const std::string cannotWrite = "Cannot write output file.\n";
const std::string invalidPartCount = "Invalid part count.\n";

const std::string noData = expected::svfFile(0x0100, 0x0000, {});

INSTANTIATE_TEST_SUITE_P(
    WholeImage, CliRun,
    ::testing::Values(
        CliCase{"NoArguments", {}, {}, {}, 0, "", {}},
        CliCase{"OneArgument", {"image.bin"}, {{"image.bin", bytes1234}}, {}, 0, "", {}},
        CliCase{"FourArgumentsWithMissingImage", {"missing", "out.svf", "/2", "x"}, {}, {}, 0, "", {}},
        CliCase{"EmptyImage",
                {"image.bin", "out.svf"},
                {{"image.bin", ""}},
                {},
                0,
                "",
                {{"out.svf", expected::svfFile(0x0000, 0x0000, {0xFFFF})}}},
        CliCase{"FourBytes",
                {"image.bin", "out.svf"},
                {{"image.bin", bytes1234}},
                {},
                0,
                "",
                {{"out.svf", expected::svfFile(0x0400, 0x0000, {0x3412, 0x7856, 0xFFFF})}}},
        CliCase{"OddLengthDropsTheLastByte",
                {"image.bin", "out.svf"},
                {{"image.bin", "\x12\x34\x56"}},
                {},
                0,
                "",
                {{"out.svf", expected::svfFile(0x0300, 0x0000, {0x3412, 0xFFFF})}}},
        CliCase{"LengthNeedsBothHeaderWords",
                {"image.bin", "out.svf"},
                {{"image.bin", countingBytes(0x012346)}},
                {},
                0,
                "",
                {{"out.svf",
                  [] {
                      std::vector<std::uint16_t> words = wordsOf(countingBytes(0x012346));
                      words.push_back(0xFFFF);
                      return expected::svfFile(0x4600, 0x0123, words);
                  }()}}},
        CliCase{"ExistingOutputIsReplaced",
                {"image.bin", "out.svf"},
                {{"image.bin", bytes1234}, {"out.svf", std::string(10000, 'x')}},
                {},
                0,
                "",
                {{"out.svf", expected::svfFile(0x0400, 0x0000, {0x3412, 0x7856, 0xFFFF})}}},
        CliCase{"MissingImage", {"missing", "out.svf"}, {}, {}, 1, cannotOpenInput, {}},
        CliCase{"DirectoryAsImage",
                {"dir", "out.svf"},
                {},
                [](const fs::path& d) { fs::create_directory(d / "dir"); },
                1,
                cannotOpenInput,
                {}},
        CliCase{"FifoAsImageDoesNotWait",
                {"fifo", "out.svf"},
                {},
                [](const fs::path& d) { mkfifo((d / "fifo").c_str(), 0600); },
                1,
                cannotOpenInput,
                {}},
        CliCase{"DeviceAsImage", {"/dev/zero", "out.svf"}, {}, {}, 1, cannotOpenInput, {}},
        CliCase{"OutputInMissingDirectory",
                {"image.bin", "nowhere/out.svf"},
                {{"image.bin", bytes1234}},
                {},
                1,
                cannotOpenOutput,
                {}},
        CliCase{"OutputIsTheImage",
                {"image.bin", "image.bin"},
                {{"image.bin", bytes1234}},
                {},
                1,
                outputIsInput,
                {}},
        CliCase{"OutputIsTheImageByAnotherPath",
                {"image.bin", "./image.bin"},
                {{"image.bin", bytes1234}},
                {},
                1,
                outputIsInput,
                {}},
        CliCase{"OutputIsAHardLinkToTheImage",
                {"image.bin", "hard.svf"},
                {{"image.bin", bytes1234}},
                [](const fs::path& d) { fs::create_hard_link(d / "image.bin", d / "hard.svf"); },
                1,
                outputIsInput,
                {}},
        CliCase{"OutputIsASymbolicLinkToTheImage",
                {"image.bin", "soft.svf"},
                {{"image.bin", bytes1234}},
                [](const fs::path& d) { fs::create_symlink("image.bin", d / "soft.svf"); },
                1,
                outputIsInput,
                {}},
        CliCase{"LengthBeyond24Bits",
                {"big.bin", "out.svf"},
                {},
                [](const fs::path& d) { makeSparseFile(d / "big.bin", 0x1000000); },
                1,
                tooLarge,
                {}},
        CliCase{"LengthThatWouldWrapTo32Bits",
                {"big.bin", "out.svf"},
                {},
                [](const fs::path& d) { makeSparseFile(d / "big.bin", 0x100000004); },
                1,
                tooLarge,
                {}},
        CliCase{"FullDevice", {"image.bin", "/dev/full"}, {{"image.bin", bytes1234}}, {}, 1, cannotWrite, {}},
        CliCase{"WriteFailureRemovesThePartialFile",
                {"image.bin", "out.svf"},
                {{"image.bin", countingBytes(100000)}},
                {},
                1,
                cannotWrite,
                {},
                64 * 1024}),

    caseName);

INSTANTIATE_TEST_SUITE_P(
    Split, CliRun,
    ::testing::Values(
        CliCase{"TenBytesInThreeParts",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", ten}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0400, 0x0000, {0x0100, 0x0302})},
                 {"out2.svf", expected::svfFile(0x0400, 0x0000, {0x0504, 0x0706})},
                 {"out3.svf", expected::svfFile(0x0400, 0x0000, {0x0908, 0xFFFF})}}},
        CliCase{"TenBytesInTwoParts",
                {"image.bin", "out.svf", "/2"},
                {{"image.bin", ten}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0600, 0x0000, {0x0100, 0x0302, 0x0504})},
                 {"out2.svf", expected::svfFile(0x0600, 0x0000, {0x0706, 0x0908, 0xFFFF})}}},
        CliCase{"EightBytesInThreePartsLeaveTwoOut",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", ten.substr(0, 8)}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0300, 0x0000, {0x0100})},
                 {"out2.svf", expected::svfFile(0x0300, 0x0000, {0x0302})},
                 {"out3.svf", expected::svfFile(0x0300, 0x0000, {0x0504})}}},
        CliCase{"PartSizeZero",
                {"image.bin", "out.svf", "/4"},
                {{"image.bin", ten.substr(0, 3)}},
                {},
                0,
                "",
                {{"out1.svf", noData}, {"out2.svf", noData}, {"out3.svf", noData}, {"out4.svf", noData}}},
        CliCase{"NineBytesInNineParts",
                {"image.bin", "img", "/9"},
                {{"image.bin", ten.substr(0, 9)}},
                {},
                0,
                "",
                {{"1img", expected::svfFile(0x0200, 0x0000, {0x0100})},
                 {"2img", expected::svfFile(0x0200, 0x0000, {0x0302})},
                 {"3img", expected::svfFile(0x0200, 0x0000, {0x0504})},
                 {"4img", expected::svfFile(0x0200, 0x0000, {0x0706})},
                 {"5img", expected::svfFile(0x0200, 0x0000, {0xFFFF})},
                 {"6img", expected::svfFile(0x0200, 0x0000, {0xFFFF})},
                 {"7img", expected::svfFile(0x0200, 0x0000, {0xFFFF})},
                 {"8img", expected::svfFile(0x0200, 0x0000, {0xFFFF})},
                 {"9img", expected::svfFile(0x0200, 0x0000, {0xFFFF})}}},
        CliCase{"OnePartHasNoEndMarkerPair",
                {"image.bin", "out.svf", "/1"},
                {{"image.bin", bytes1234}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0500, 0x0000, {0x3412, 0x7856})}}},
        CliCase{"OnlyTwoCharactersOfTheOptionCount",
                {"image.bin", "out.svf", "/25"},
                {{"image.bin", ten.substr(0, 5)}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0300, 0x0000, {0x0100})},
                 {"out2.svf", expected::svfFile(0x0300, 0x0000, {0x0302})}}},
        CliCase{"OptionWithoutSlash", {"image.bin", "out.svf", "-2"}, {{"image.bin", ten}}, {}, 1, "", {}},
        CliCase{"OptionLetter", {"image.bin", "out.svf", "x"}, {{"image.bin", ten}}, {}, 1, "", {}},
        CliCase{"EmptyOption", {"image.bin", "out.svf", ""}, {{"image.bin", ten}}, {}, 1, "", {}},
        CliCase{"MissingImageWithOption", {"missing", "out.svf", "x"}, {}, {}, 1, cannotOpenInput, {}},
        CliCase{"PartCountZero",
                {"image.bin", "out.svf", "/0"},
                {{"image.bin", ten}},
                {},
                1,
                invalidPartCount,
                {}},
        CliCase{"PartCountNotADigit",
                {"image.bin", "out.svf", "/x"},
                {{"image.bin", ten}},
                {},
                1,
                invalidPartCount,
                {}},
        CliCase{
            "SlashAlone", {"image.bin", "out.svf", "/"}, {{"image.bin", ten}}, {}, 1, invalidPartCount, {}},
        CliCase{"LaterPartNameIsTheImage",
                {"out2.svf", "out.svf", "/3"},
                {{"out2.svf", ten}},
                {},
                1,
                outputIsInput,
                {}},
        CliCase{"PartLengthBeyond24Bits",
                {"big.bin", "out.svf", "/1"},
                {},
                [](const fs::path& d) { makeSparseFile(d / "big.bin", 0xFFFFFF); },
                1,
                tooLarge,
                {}},
        CliCase{"PartFileCannotBeOpened",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", ten}},
                [](const fs::path& d) { fs::create_directory(d / "out2.svf"); },
                1,
                cannotOpenOutput,
                {{"out1.svf", expected::svfFile(0x0400, 0x0000, {0x0100, 0x0302})}}},
        CliCase{"WriteFailureKeepsEarlierParts",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", ten}},
                [](const fs::path& d) { fs::create_symlink("/dev/full", d / "out2.svf"); },
                1,
                cannotWrite,
                {{"out1.svf", expected::svfFile(0x0400, 0x0000, {0x0100, 0x0302})}}}),
    caseName);

// Whether `path` is a regular file that can be opened but not read: what the read-failure
// tests need. /proc/self/mem fails every read at offset 0; the sysfs attribute below claims
// 4096 bytes and fails every read with EIO.
bool opensButFailsToRead(const std::string& path)
{
    std::ifstream probe(path, std::ios::binary);
    char byte = 0;
    return fs::is_regular_file(path) && probe && !probe.get(byte) && probe.bad();
}

TEST(CliWholeImageRun, ReadFailureRemovesThePartialFile)
{
    const std::string failingImage = "/proc/self/mem";
    if (!opensButFailsToRead(failingImage)) {
        GTEST_SKIP() << failingImage << " can't serve as an unreadable image here";
    }
    TempDirectory directory;
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {failingImage, "out.svf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Cannot read input file.\n");
    EXPECT_TRUE(snapshot(directory.path()).empty());
}

TEST(CliSplitRun, ReadFailureRemovesThePartAndStops)
{
    const std::string failingImage = "/sys/devices/software/power/autosuspend_delay_ms";
    if (!opensButFailsToRead(failingImage) || fs::file_size(failingImage) == 0) {
        GTEST_SKIP() << failingImage << " is not a sized file whose reads fail here";
    }
    TempDirectory directory;
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {failingImage, "out.svf", "/2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Cannot read input file.\n");
    EXPECT_TRUE(snapshot(directory.path()).empty());
}

} // namespace
