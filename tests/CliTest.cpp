// End-to-end runs of the built img2svf binary, each in a fresh directory, comparing exact
// standard error, exit status and every file in the directory afterwards.

#include "CliFixtures.h"
#include "ExpectedSvf.h"
#include "FileLayerCapabilities.h"
#include "FilesUnderWay.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::InterruptCase;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using namespace cli_fixtures;
using expected::wordsOf;

// Gives a file the wanted length without writing its data, so a length such as 0x100000004 costs
// next to no disk space where the file system supports holes. The bytes read back as zeros.
void makeSparseFile(const fs::path& file, std::uintmax_t length)
{
    // resize_file works on an existing file, so the unnamed stream first creates it and closes it
    // again at the end of this statement.
    std::ofstream{file};
    fs::resize_file(file, length);
}

// One run of the program, with what the directory holds before and after it. The tables below fill
// it by position, so a new field belongs at the end with a default value; one placed in the middle
// would shift the values of the cases that follow the old order.
struct CliCase {
    std::string name;
    // A third argument marks a split run: partOfImage tells the two kinds apart by this count
    // alone.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;   // made before the run
    std::function<void(const fs::path&)> setUp; // more set-up: links, FIFOs, sparse files
    // The exit status, or 128 plus the signal number when a signal ends the process, as in the
    // SIGXFSZ case.
    int status;
    // Compared exactly, so the final newline of a message is part of it.
    std::string standardError;
    // Files the run must leave with exactly this content; everything else stays as it was.
    std::map<std::string, std::string> outputs;
    // Largest file the run may write, in bytes. The write-failure cases set 64 KiB, which the text
    // for a 100000-byte image exceeds; the test writes that image itself, outside the limit.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // Decides what crossing the limit does: with the signal ignored the write fails and the
    // program can report it, with false SIGXFSZ ends the process and standard error stays empty.
    bool fileSizeSignalIgnored = true;
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages; otherwise
// it would fall back to a dump of the object's bytes.
void PrintTo(const CliCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<CliCase>& run)
{
    // GoogleTest accepts letters, digits and underscores here and wants each name in a suite to be
    // unique. whyWineCannotRun looks up the same name.
    return run.param.name;
}

// Which part of the image a kept output carries: "whole", or "K/N" for part K of an /N split,
// whose file name has K where the output name has its first dot (in front when it has none).
std::string partOfImage(const CliCase& c, const std::string& output)
{
    // Cases with two arguments convert the whole image. The one with four arguments has no
    // outputs, so it doesn't get here.
    if (c.arguments.size() != 3) {
        return "whole";
    }
    // The part digit is inserted at the first dot, so the dot's index in the output argument is
    // the digit's index in the part name. For "out.svf" that is 3, and "out2.svf" has '2' there;
    // "img" has no dot, and "1img" has its digit at 0. It is a byte index, which also suits UTF-8
    // names because the bytes before the digit are the same in both.
    const std::size_t dot = c.arguments[1].find('.');
    // N is the one character after the slash, as the program reads it: "/25" counts as 2, so
    // "out1.svf" gives "1/2". Both uses of at() throw on a string that is too short.
    return std::string(1, output.at(dot == std::string::npos ? 0 : dot)) + "/" + c.arguments[2].at(1);
}

// With IMG2SVF_KEEP_SVF set to a directory, every SVF file a case produces is copied there,
// into a folder named after the case, for the SVF player test to replay. Beside the folder go the
// case's image (<folder>.image) and a list of the kept files, each line "whole NAME" or "K/N NAME".
void keepOutputsForPlayer(const CliCase& c, const fs::path& directory)
{
    const char* keep = std::getenv("IMG2SVF_KEEP_SVF");
    // Unset is the normal case and copies nothing.
    if (keep == nullptr) {
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(test->test_suite_name()) + "." + c.name;
    // The suite name of a parameterised test has a slash, which would make nested folders:
    // "WholeImage/CliRun.FourBytes" becomes "WholeImage.CliRun.FourBytes", one folder directly
    // under the kept directory.
    std::replace(folder.begin(), folder.end(), '/', '.');
    std::string kept;
    for (const auto& [name, text] : c.outputs) {
        // The checks before this call are EXPECTs and don't stop the test, so an output the run
        // failed to write can be absent here. It is passed over instead of making copy_file throw.
        if (fs::is_regular_file(directory / name)) {
            const fs::path copy = fs::path(keep) / folder / name;
            // Also makes the kept directory itself when it is missing, which the .image and .kept
            // files written later rely on.
            fs::create_directories(copy.parent_path());
            // Lets the same directory serve again in a later test run, where the copies already
            // exist.
            fs::copy_file(directory / name, copy, fs::copy_options::overwrite_existing);
            kept += partOfImage(c, name) + " " + name + "\n";
        }
    }
    // Cases without outputs leave no trace. The test also guards at(0), which would throw for the
    // case that has no arguments.
    if (!kept.empty()) {
        fs::copy_file(directory / c.arguments.at(0), fs::path(keep) / (folder + ".image"),
                      fs::copy_options::overwrite_existing);
        std::ofstream(fs::path(keep) / (folder + ".kept")) << kept;
    }
}

// Why the current test can't run against the Windows build under Wine,
// by the name of its case or test; nullptr when it can.
const char* whyWineCannotRun()
{
    static const std::map<std::string, const char*> reasons = {
        {"FileSizeSignalKeepsTheOldOutput", "SIGXFSZ is a POSIX signal; Windows has no file size signal"},
        {"SymbolicLinkStaysALinkAndItsTargetIsReplaced",
         "Wine shows a Unix symbolic link as the file it leads to, not as a Windows link"},
        {"DanglingLinkGetsItsTargetCreated",
         "Wine shows a Unix symbolic link as the file it leads to, not as a Windows link"},
        {"KeepsTheModeOfTheFileItReplaces",
         "POSIX permission bits and the umask have no Windows counterpart"},
        {"WritesInPlaceWhereNoTemporaryFileCanBeMade",
         "a directory closed to new files by POSIX permission bits has no Windows counterpart"},
        {"WholeImageSigterm", "Wine ends a Windows program on SIGTERM as TerminateProcess does, uncatchable"},
        {"WholeImageSighup", "Wine ends a Windows program on SIGHUP as TerminateProcess does, uncatchable"},
        {"SplitSigtermAtPartThree",
         "Wine ends a Windows program on SIGTERM as TerminateProcess does, uncatchable"},
        {"WholeImageSigquit", "SIGQUIT is a POSIX signal; Windows has none a program could catch"},
        {"SplitSigquitAtPartThree", "SIGQUIT is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigalrm", "SIGALRM is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigusr1", "Wine takes SIGUSR1 for itself, to suspend threads"},
        {"WholeImageSigusr2", "SIGUSR2 is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigpipe", "SIGPIPE is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigvtalrm", "SIGVTALRM is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigprof", "SIGPROF is a POSIX signal; Windows has none a program could catch"},
        {"WholeImageSigio", "SIGIO is a POSIX signal; Windows has none a program could catch"},
    };
    if (!testing_support::windowsProgramsUnderTest()) {
        return nullptr;
    }
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto reason = reasons.find(test.substr(test.rfind('/') + 1));
    return reason == reasons.end() ? nullptr : reason->second;
}

// Holds no state: each case gets its directory in the test body.
class CliRun : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliRun, LeavesExactlyTheExpectedFiles)
{
    const CliCase& c = GetParam();
    // Asked before anything is made on disk. GTEST_SKIP returns from the test body, so nothing
    // after it runs.
    if (const char* reason = whyWineCannotRun()) {
        GTEST_SKIP() << reason;
    }
    TempDirectory directory;
    for (const auto& [name, bytes] : c.files) {
        directory.write(name, bytes);
    }
    // Comes after the listed files, because some set-ups link to them. An empty std::function
    // would throw when called, hence the check.
    if (c.setUp) {
        c.setUp(directory.path());
    }
    // The expectation starts from the directory as it is just before the run, and the outputs are
    // then laid over it. A case without outputs therefore demands an unchanged directory, and a
    // temporary file left behind shows up as an extra entry.
    std::map<std::string, std::string> expectedEntries = snapshot(directory.path());
    for (const auto& [name, text] : c.outputs) {
        // Assignment covers both an output that is new and one that replaces a file already in the
        // snapshot.
        expectedEntries[name] = text;
    }

    const RunResult result =
        runProgram(IMG2SVF_BINARY, directory.path(), c.arguments, c.fileSizeLimit, c.fileSizeSignalIgnored);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardError, c.standardError);
    // The program has nothing to say on standard output in any case, successful or not.
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(snapshot(directory.path()), expectedEntries);
    // Runs after the comparison so that copying can't affect it; the function does nothing unless
    // the environment variable is set.
    keepOutputsForPlayer(c, directory.path());
}

// The length is given because the first byte is zero: without it the constructor would stop there
// and make an empty string.
const std::string ten = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
const std::string cannotOpenInput = "Cannot open input file.\n";
const std::string outputIsInput = "Output file is the input file.\n";
const std::string tooLarge = "Input file is too large.\n";
const std::string invalidPartCount = "Invalid part count.\n";

// Expected both when an image grows during the run and when its content doesn't match its reported
// size, as with /proc/cpuinfo, which reports size 0 but has text.
const std::string inputChanged = "Input file changed during conversion.\n";
const std::string leavesBytesOut = "Part count leaves image bytes out.\n";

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
        // Past 2 GiB, where a build with 32-bit file offsets can't even open the file.
        CliCase{"LengthBeyond31Bits",
                {"big.bin", "out.svf"},
                {},
                [](const fs::path& d) { makeSparseFile(d / "big.bin", 3000000000); },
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
        CliCase{"WriteFailureLeavesNoFile",
                {"image.bin", "out.svf"},
                {{"image.bin", countingBytes(100000)}},
                {},
                1,
                cannotWrite,
                {},
                64 * 1024},
        CliCase{"WriteFailureKeepsTheOldOutput",
                {"image.bin", "out.svf"},
                {{"image.bin", countingBytes(100000)}, {"out.svf", oldOutput}},
                {},
                1,
                cannotWrite,
                {},
                64 * 1024},
        CliCase{"FileSizeSignalKeepsTheOldOutput",
                {"image.bin", "out.svf"},
                {{"image.bin", countingBytes(100000)}, {"out.svf", oldOutput}},
                {},
                128 + SIGXFSZ,
                "",
                {},
                64 * 1024,
                false},
        CliCase{"SymbolicLinkStaysALinkAndItsTargetIsReplaced",
                {"image.bin", "link.svf"},
                {{"image.bin", bytes1234}, {"real.svf", oldOutput}},
                [](const fs::path& d) { fs::create_symlink("real.svf", d / "link.svf"); },
                0,
                "",
                {{"real.svf", fourBytesFile}}},
        CliCase{"DanglingLinkGetsItsTargetCreated",
                {"image.bin", "link.svf"},
                {{"image.bin", bytes1234}},
                [](const fs::path& d) { fs::create_symlink("new.svf", d / "link.svf"); },
                0,
                "",
                {{"new.svf", fourBytesFile}}},
        CliCase{"HardLinkKeepsTheOldContent",
                {"image.bin", "out.svf"},
                {{"image.bin", bytes1234}, {"out.svf", oldOutput}},
                [](const fs::path& d) { fs::create_hard_link(d / "out.svf", d / "old.svf"); },
                0,
                "",
                {{"out.svf", fourBytesFile}}},
        CliCase{"DirectoryAsOutput",
                {"image.bin", "dir"},
                {{"image.bin", bytes1234}},
                [](const fs::path& d) { fs::create_directory(d / "dir"); },
                1,
                cannotOpenOutput,
                {}},
        CliCase{
            "EmptyOutputName", {"image.bin", ""}, {{"image.bin", bytes1234}}, {}, 1, cannotOpenOutput, {}},
        CliCase{"ImageWhoseSizeIsNotItsContent",
                {"/proc/cpuinfo", "out.svf"},
                {{"out.svf", oldOutput}},
                {},
                1,
                inputChanged,
                {}}),

    caseName);

// Runs with a part count. The expected lengths follow length / N + 1 in whole numbers, and a part
// carries half that many words, rounded down. Ten bytes in three parts: 10 / 3 + 1 = 4, two words
// each, and the sixth place is filled with 0xFFFF. Eight bytes in three parts: 8 / 3 + 1 = 3, one
// word each, so three of four words would fit and the run is refused. With "/1", four bytes give
// length 5 and no room for an end word; 0xFFFFFF bytes give 0x1000000, which is too large.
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
        CliCase{"EightBytesInThreePartsAreRefused",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", ten.substr(0, 8)}},
                {},
                1,
                leavesBytesOut,
                {}},
        CliCase{"TwentySixBytesInNinePartsAreRefused",
                {"image.bin", "out.svf", "/9"},
                {{"image.bin", countingBytes(26)}},
                {},
                1,
                leavesBytesOut,
                {}},
        CliCase{"PartSizeZeroIsRefusedWhenTheImageHasAWord",
                {"image.bin", "out.svf", "/4"},
                {{"image.bin", ten.substr(0, 3)}},
                makeOldParts,
                1,
                leavesBytesOut,
                {}},
        CliCase{"PartSizeZeroWithoutAWordGivesPartsWithoutData",
                {"image.bin", "out.svf", "/2"},
                {{"image.bin", "\x12"}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0100, 0x0000, {})},
                 {"out2.svf", expected::svfFile(0x0100, 0x0000, {})}}},
        CliCase{"OddPartSizePadsTheLastPart",
                {"image.bin", "out.svf", "/3"},
                {{"image.bin", countingBytes(16)}},
                {},
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0600, 0x0000, {0x0100, 0x0302, 0x0504})},
                 {"out2.svf", expected::svfFile(0x0600, 0x0000, {0x0706, 0x0908, 0x0B0A})},
                 {"out3.svf", expected::svfFile(0x0600, 0x0000, {0x0D0C, 0x0F0E, 0xFFFF})}}},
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
        CliCase{"PartFileCannotBeOpenedKeepsTheOldSet",
                {"image.bin", "out.svf", "/5"},
                {{"image.bin", ten}},
                [](const fs::path& d) {
                    // The failing part sits in the middle of a full old set, so parts 1 and 2 come
                    // before the failure and must not have been replaced by then.
                    makeOldParts(d);
                    // The name has to be free, because create_directory can't put a directory
                    // where a file stands.
                    fs::remove(d / "out3.svf");
                    // A directory can't be opened for writing, so part 3 fails on opening.
                    fs::create_directory(d / "out3.svf");
                },
                1,
                cannotOpenOutput,
                {}},
        CliCase{"WriteFailureAtPartThreeKeepsTheOldSet",
                {"image.bin", "out.svf", "/5"},
                {{"image.bin", ten}},
                [](const fs::path& d) {
                    makeOldParts(d);
                    // create_symlink fails when the name is taken, so the old part goes first.
                    fs::remove(d / "out3.svf");
                    // /dev/full opens normally and fails writes with "no space left", so this case
                    // gets past opening and fails on writing, unlike the directory case above.
                    fs::create_symlink("/dev/full", d / "out3.svf");
                },
                1,
                cannotWrite,
                {}},
        CliCase{"NamesOutsideAnyCodePage",
                {"образ-εικόνα-画像.bin", "выход-έξοδος-出力.svf", "/2"},
                {{"образ-εικόνα-画像.bin", ten}},
                {},
                0,
                "",
                {{"выход-έξοδος-出力1.svf", expected::svfFile(0x0600, 0x0000, {0x0100, 0x0302, 0x0504})},
                 {"выход-έξοδος-出力2.svf", expected::svfFile(0x0600, 0x0000, {0x0706, 0x0908, 0xFFFF})}}},
        CliCase{"PartsReplaceTheOldSet",
                {"image.bin", "out.svf", "/5"},
                {{"image.bin", ten}},
                makeOldParts,
                0,
                "",
                {{"out1.svf", expected::svfFile(0x0300, 0x0000, {0x0100})},
                 {"out2.svf", expected::svfFile(0x0300, 0x0000, {0x0302})},
                 {"out3.svf", expected::svfFile(0x0300, 0x0000, {0x0504})},
                 {"out4.svf", expected::svfFile(0x0300, 0x0000, {0x0706})},
                 {"out5.svf", expected::svfFile(0x0300, 0x0000, {0x0908})}}}),
    caseName);

// Whether `path` is a regular file that can be opened but not read: what the read-failure
// tests need. /proc/self/mem fails every read at offset 0; the sysfs attribute below claims
// 4096 bytes and fails every read with EIO.
bool opensButFailsToRead(const std::string& path)
{
    // Opened in this process, while the run opens the same path in its own: /proc/self then leads
    // to that process's memory, which is equally unreadable at offset 0.
    std::ifstream probe(path, std::ios::binary);
    char byte = 0;
    // bad() is what tells a read error from an empty file: reaching the end sets eofbit and
    // failbit but not badbit. The order matters, since the stream must be shown to be open before
    // the failed get() means anything.
    return fs::is_regular_file(path) && probe && !probe.get(byte) && probe.bad();
}

TEST(CliWholeImageRun, ReadFailureKeepsTheOldOutput)
{
    const std::string failingImage = "/proc/self/mem";
    if (!opensButFailsToRead(failingImage)) {
        SKIP_UNAVAILABLE(failingImage << " can't serve as an unreadable image here");
    }
    TempDirectory directory;
    directory.write("out.svf", oldOutput);
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {failingImage, "out.svf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Cannot read input file.\n");
    EXPECT_EQ(snapshot(directory.path()), (std::map<std::string, std::string>{{"out.svf", oldOutput}}));
}

TEST(CliSplitRun, ReadFailureKeepsTheOldParts)
{
    const std::string failingImage = "/sys/devices/software/power/autosuspend_delay_ms";
    if (!opensButFailsToRead(failingImage) || fs::file_size(failingImage) == 0) {
        SKIP_UNAVAILABLE(failingImage << " is not a sized file whose reads fail here");
    }
    TempDirectory directory;
    makeOldParts(directory.path());
    const std::map<std::string, std::string> before = snapshot(directory.path());
    const RunResult result = runProgram(IMG2SVF_BINARY, directory.path(), {failingImage, "out.svf", "/2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "Cannot read input file.\n");
    EXPECT_EQ(snapshot(directory.path()), before);
}

// Permissions are the old file's when one is replaced, and a new file's (0666 less the umask)
// otherwise, not the temporary file's 0600.
TEST(CliOutputFile, KeepsTheModeOfTheFileItReplaces)
{
    if (const char* reason = whyWineCannotRun()) {
        GTEST_SKIP() << reason;
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    // 0604 is neither the 0600 of a temporary file nor the 0640 a new file gets below, so a match
    // can only come from the old file's mode.
    fs::permissions(directory.write("old.svf", oldOutput), fs::perms(0604));
    // The umask belongs to the process and is inherited by the programs it starts, so setting it
    // here reaches both runs.
    const mode_t previousMask = umask(027);
    const RunResult replaced = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "old.svf"});
    const RunResult created = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "new.svf"});
    // Put back before the checks, so that the mask doesn't carry over into later tests.
    umask(previousMask);
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(fs::status(directory.path() / "old.svf").permissions(), fs::perms(0604));
    // 0666 less 027 is 0640: the group loses write permission and others lose everything.
    EXPECT_EQ(fs::status(directory.path() / "new.svf").permissions(), fs::perms(0640));
    EXPECT_EQ(readFile(directory.path() / "old.svf"), fourBytesFile);
}

// Where the output's directory takes no new file but the output itself may be written, the run
// writes it in place, and empties it when the run fails, so no cut-off sequence stays behind.
TEST(CliOutputFile, WritesInPlaceWhereNoTemporaryFileCanBeMade)
{
    if (const char* reason = whyWineCannotRun()) {
        GTEST_SKIP() << reason;
    }
    TempDirectory directory;
    const fs::path locked = directory.path() / "locked";
    fs::create_directory(locked);
    // The files must be made before the directory is closed to new entries further down.
    std::ofstream(locked / "image.bin", std::ios::binary) << bytes1234;
    std::ofstream(locked / "big.bin", std::ios::binary) << countingBytes(100000);
    std::ofstream(locked / "out.svf", std::ios::binary) << oldOutput;
    // Set outright rather than left to the umask, so that the output stays writable for any
    // account.
    fs::permissions(locked / "out.svf", fs::perms(0666));
    // Without write permission on the directory no entry can be added or renamed there, which
    // rules out a temporary file beside the output. Writing to an existing file depends on that
    // file's own mode and is still allowed.
    fs::permissions(locked, fs::perms(0555));
    // Lets group and others pass through the parent; a process under another account couldn't
    // reach the locked directory otherwise.
    fs::permissions(directory.path(), fs::perms(0755));

    const RunResult written =
        runProgram(IMG2SVF_BINARY, locked, {"image.bin", "out.svf"}, RLIM_INFINITY, true, true);
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.standardError, "");
    EXPECT_EQ(readFile(locked / "out.svf"), fourBytesFile);

    // The output holds the first run's result by now. Written in place, it can't be kept when the
    // write fails at 64 KiB, so an empty file is expected here rather than the old content.
    const RunResult failed =
        runProgram(IMG2SVF_BINARY, locked, {"big.bin", "out.svf"}, 64 * 1024, true, true);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standardError, cannotWrite);
    EXPECT_EQ(fs::file_size(locked / "out.svf"), 0u);
    // Entries can't be removed from a directory without write permission on it, so this is given
    // back once the runs are over.
    fs::permissions(locked, fs::perms(0755));
    // The three entries are image.bin, big.bin and out.svf; a fourth would be a file left by one
    // of the runs.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 3);
}

// On Windows NUL is a device in every directory: written directly, it leaves no file.
TEST(CliOutputFile, NulIsWrittenDirectlyOnWindows)
{
    if (!testing_support::windowsProgramsUnderTest()) {
        GTEST_SKIP() << "NUL is a device only on Windows";
    }
    TempDirectory directory;
    directory.write("image.bin", bytes1234);
    const RunResult whole = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "NUL"});
    const RunResult split = runProgram(IMG2SVF_BINARY, directory.path(), {"image.bin", "NUL", "/2"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.standardError, "");
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(snapshot(directory.path()),
              (std::map<std::string, std::string>{{"image.bin", bytes1234},
                                                  {"1NUL", expected::svfFile(0x0300, 0x0000, {0x3412})},
                                                  {"2NUL", expected::svfFile(0x0300, 0x0000, {0x7856})}}));
}

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// A real signal, sent to the real process while it writes the output of the largest image
// there is (327 MB of SVF text): afterwards every file is as it was before the run, and the
// process ended by that signal. SIGKILL can't be caught: on Linux the run's temporary files have
// no name and go with the process; the Windows build's go with their handles, which Wine closes
// as it ends the process, as TerminateProcess does. Only the named ones of a file layer that has
// neither may stay.
TEST_P(CliInterrupt, LeavesEveryFileAsItWas)
{
    const InterruptCase& c = GetParam();
    if (const char* reason = whyWineCannotRun()) {
        GTEST_SKIP() << reason;
    }
    TempDirectory directory;
    directory.write("image.bin", countingBytes(0xFFFFFF));
    directory.write("out.svf", oldOutput);
    makeOldParts(directory.path());
    const std::map<std::string, std::string> before = snapshot(directory.path());

    testing_support::StartedProgram run(IMG2SVF_BINARY, directory.path(), c.arguments);
    const bool signalled =
        testing_support::waitForFilesUnderWay(run.pid(), directory.path(), c.filesBeforeSignal) &&
        kill(run.pid(), c.signalNumber) == 0;
    const RunResult result = run.finish();
    ASSERT_TRUE(signalled);
    // Wine hands SIGINT to a Windows program as Ctrl-C (CTRL_C_EVENT) and, once its handler is
    // done, ends it with status 0 where Windows reports STATUS_CONTROL_C_EXIT.
    const bool ctrlCUnderWine = testing_support::windowsProgramsUnderTest() && c.signalNumber == SIGINT;
    EXPECT_EQ(result.status, ctrlCUnderWine ? 0 : 128 + c.signalNumber);
    EXPECT_EQ(result.standardError, "");
    if (c.signalNumber == SIGKILL && !testing_support::programRunner().empty()) {
        // The wine server closes the handles of a process killed outright only once the
        // process has gone, and so removes its temporary files a moment after it has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!testing_support::temporaryFiles(directory.path()).empty() &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
        }
    }
    std::map<std::string, std::string> after = snapshot(directory.path());
    // Named temporary files stay behind a run that can't clean up.
    if (c.signalNumber == SIGKILL &&
        testing_support::lacking(testing_support::Capability::TemporariesGoWithTheProcess)) {
        for (const std::string& leftOver : testing_support::temporaryFiles(directory.path())) {
            after.erase(leftOver);
        }
    }
    EXPECT_EQ(after, before);
}

// Whole runs are signalled with one file under way, split runs with three of five, when earlier
// parts have been written but must not have replaced the old ones. The split is valid for this
// image: 16777215 / 5 + 1 = 3355444, or 1677722 words a part, and five of those hold its 8388607
// words.
INSTANTIATE_TEST_SUITE_P(
    WholeAndSplit, CliInterrupt,
    ::testing::Values(InterruptCase{"WholeImageSigint", {"image.bin", "out.svf"}, SIGINT, 1},
                      InterruptCase{"WholeImageSigterm", {"image.bin", "out.svf"}, SIGTERM, 1},
                      InterruptCase{"WholeImageSighup", {"image.bin", "out.svf"}, SIGHUP, 1},
                      InterruptCase{"WholeImageSigkill", {"image.bin", "out.svf"}, SIGKILL, 1},
                      InterruptCase{"WholeImageSigquit", {"image.bin", "out.svf"}, SIGQUIT, 1},
                      InterruptCase{"WholeImageSigalrm", {"image.bin", "out.svf"}, SIGALRM, 1},
                      InterruptCase{"WholeImageSigusr1", {"image.bin", "out.svf"}, SIGUSR1, 1},
                      InterruptCase{"WholeImageSigusr2", {"image.bin", "out.svf"}, SIGUSR2, 1},
                      InterruptCase{"WholeImageSigpipe", {"image.bin", "out.svf"}, SIGPIPE, 1},
                      InterruptCase{"WholeImageSigvtalrm", {"image.bin", "out.svf"}, SIGVTALRM, 1},
                      InterruptCase{"WholeImageSigprof", {"image.bin", "out.svf"}, SIGPROF, 1},
                      InterruptCase{"WholeImageSigio", {"image.bin", "out.svf"}, SIGIO, 1},
                      InterruptCase{"SplitSigintAtPartThree", {"image.bin", "out.svf", "/5"}, SIGINT, 3},
                      InterruptCase{"SplitSigtermAtPartThree", {"image.bin", "out.svf", "/5"}, SIGTERM, 3},
                      InterruptCase{"SplitSigquitAtPartThree", {"image.bin", "out.svf", "/5"}, SIGQUIT, 3},
                      InterruptCase{"SplitSigkillAtPartThree", {"image.bin", "out.svf", "/5"}, SIGKILL, 3}),
    [](const ::testing::TestParamInfo<InterruptCase>& run) { return run.param.name; });

// The image grows while it is read: the run notices, says so and publishes nothing.
TEST(CliImageFile, ChangeDuringConversionPublishesNothing)
{
    TempDirectory directory;
    directory.write("image.bin", countingBytes(0xFFFFFF));
    directory.write("out.svf", oldOutput);
    std::map<std::string, std::string> expectedEntries = snapshot(directory.path());
    // The snapshot shows a file this big by its size instead of its content. The four bytes of
    // "more" are added here, giving 16777219; the other entries must stay as they were.
    expectedEntries["image.bin"] = "<" + std::to_string(0xFFFFFF + 4) + " bytes>";

    testing_support::StartedProgram run(IMG2SVF_BINARY, directory.path(), {"image.bin", "out.svf"});
    // The image must grow after the conversion has begun. Had it grown earlier, the run might
    // simply have taken the new length, one beyond 24 bits, and failed with a different message.
    ASSERT_TRUE(testing_support::waitForFilesUnderWay(run.pid(), directory.path(), 1));
    // Append mode adds to the same file; without it the stream would cut the image to nothing
    // first. The temporary stream closes at the end of the statement, so the bytes are handed over
    // before the run is awaited.
    std::ofstream(directory.path() / "image.bin", std::ios::binary | std::ios::app) << "more";
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, inputChanged);
    EXPECT_EQ(snapshot(directory.path()), expectedEntries);
}

// A change in place that keeps the size, to a byte the run has already read, of an image last
// written long ago: only its modification time shows it. The run notices and publishes nothing.
TEST(CliImageFile, SameSizeChangeInPlacePublishesNothing)
{
    TempDirectory directory;
    const fs::path image = directory.write("image.bin", countingBytes(0xFFFFFF));
    directory.write("out.svf", oldOutput);
    const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), longAgo, 0), 0);
    const std::map<std::string, std::string> before = snapshot(directory.path());

    testing_support::StartedProgram run(IMG2SVF_BINARY, directory.path(), {"image.bin", "out.svf"});
    ASSERT_TRUE(testing_support::waitForFilesUnderWay(run.pid(), directory.path(), 1));
    const int patched = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    const bool changed = patched >= 0 && pwrite(patched, "\xA5", 1, 0) == 1;
    close(patched);
    const RunResult result = run.finish();
    ASSERT_TRUE(changed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, inputChanged);
    EXPECT_EQ(snapshot(directory.path()), before);
}

// Two runs writing one output at the same time, the second started once the first is writing:
// it ends up as the whole file of one of them, never a mix, and neither leaves a temporary file.
TEST(CliOutputFile, ConcurrentRunsLeaveOneWholeFile)
{
    TempDirectory directory;
    // 4 MiB, or 4194304 bytes: within the 24-bit length, and enough output to keep the first run
    // busy while the second starts.
    const std::size_t length = 4 << 20;
    std::string first = countingBytes(length);
    // The same bytes in reverse give an output of equal length but different data, so a mixture of
    // the two would match neither expected file.
    std::string second(first.rbegin(), first.rend());
    directory.write("first.bin", first);
    directory.write("second.bin", second);
    fs::create_directory(directory.path() / "other");

    testing_support::StartedProgram firstRun(IMG2SVF_BINARY, directory.path(), {"first.bin", "out.svf"});
    const bool firstUnderWay = testing_support::waitForFilesUnderWay(firstRun.pid(), directory.path(), 1);
    // Starts in another directory and reaches the same output by a relative path, so the two runs
    // name one file in different ways.
    testing_support::StartedProgram secondRun(IMG2SVF_BINARY, directory.path() / "other",
                                              {"../second.bin", "../out.svf"});
    const RunResult firstResult = firstRun.finish();
    const RunResult secondResult = secondRun.finish();
    // Checked after both runs have finished, so a failure here doesn't leave either of them
    // running. Without this condition the runs might not have overlapped at all.
    ASSERT_TRUE(firstUnderWay) << "the first run never got to writing its output";
    EXPECT_EQ(firstResult.status, 0);
    EXPECT_EQ(secondResult.status, 0);
    const std::string output = readFile(directory.path() / "out.svf");
    // Either run may be the last to publish, so both results are accepted. A plain comparison
    // inside EXPECT_TRUE keeps a failure from printing many megabytes of SVF text, as EXPECT_EQ
    // would.
    EXPECT_TRUE(output == expected::wholeImageFile(first) || output == expected::wholeImageFile(second));
    EXPECT_TRUE(testing_support::temporaryFiles(directory.path()).empty());
}

} // namespace
