// End-to-end runs of the built svfcheck binary on files written out in the test.

#include "ExpectedSvf.h"
#include "RunProgram.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using testing_support::runProgram;
using testing_support::TempDirectory;

// One run of svfcheck: what to put in a fresh directory, how to call the checker, and what it must
// answer. The table further down fills these in by position, so a new field belongs at the end
// with a default, as shellCommand has; otherwise the existing entries shift or stop compiling.
struct SvfcheckCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores, which is what gtest accepts. whyWineCannotRun also looks cases up by it, so
    // a renamed case must be renamed there too.
    std::string name;
    std::vector<std::string> arguments;
    // Bytes by path, relative to the directory of the run. The same names are also what must be
    // left there afterwards, so a file that a shell command creates has to be removed by that
    // command.
    std::map<std::string, std::string> files;
    // Status 2 can come with lines on standard output: when a part in the middle of a set can't be
    // read, the verdicts on the parts before it have already been printed.
    int status;
    // Compared whole, line ends included. A verdict that finds fault has a line number after the
    // file name, as in "a.svf:80: ", while a good file has only "a.svf: " and a part that isn't
    // there is just "missing".
    std::string standardOutput;
    std::string standardError;
    // When set, svfcheck runs from this shell command, as "$0" "$@", so that it can be fed from
    // a pipe or redirected.
    std::string shellCommand = "";
};

// gtest finds this function by the namespace of its argument, so it has to stay beside
// SvfcheckCase. Without it, a failure message would show the struct as raw bytes.
void PrintTo(const SvfcheckCase& c, std::ostream* out)
{
    *out << c.name;
}

// Passed to the instantiation below so that tests are called by their case, not by their index; a
// failing case can then be picked out with a filter and keeps its name when others are added
// before it.
std::string caseName(const ::testing::TestParamInfo<SvfcheckCase>& run)
{
    return run.param.name;
}

// Runs the checker inside `directory`, so that relative file names in the arguments and in the
// shell command refer to the files of the case. Without a shell command it starts directly; with
// one it goes through /bin/sh, which sets up the pipe or redirection first.
testing_support::RunResult runSvfcheck(const TempDirectory& directory,
                                       const std::vector<std::string>& arguments,
                                       const std::string& shellCommand = "")
{
    if (shellCommand.empty()) {
        return runProgram(SVFCHECK_BINARY, directory.path(), arguments);
    }
    // The command starts "$0" "$@": the checker, through the runner where there is one.
    std::vector<std::string> shellArguments{"-c", shellCommand};
    // After -c and the command, sh takes the next argument as $0 and the rest as "$@". With a
    // runner, $0 is the runner and the checker is the first of "$@"; without one, $0 is the
    // checker itself. Either way "$0" "$@" is a full command line, so the cases need only one
    // spelling.
    if (!testing_support::programRunner().empty()) {
        shellArguments.push_back(testing_support::programRunner());
    }
    shellArguments.push_back(testing_support::programUnderTest(SVFCHECK_BINARY));
    // The case's own arguments come last. For StandardInput the shell thus ends up running the
    // checker with - and image.bin, its input taken from a.svf.
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    return runProgram("/bin/sh", directory.path(), shellArguments);
}

// Every file under `directory` but the directories themselves, by its path from there.
std::set<std::string> filesIn(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        // Directories are skipped because some cases leave them behind: those with a file in a
        // subdirectory, and the one whose command makes a directory called out2.svf. FIFOs aren't
        // directories, so a forgotten one is listed.
        if (!entry.is_directory()) {
            // generic_string uses forward slashes on every platform, so the names can be compared
            // with those the test builds from the case table.
            names.insert(entry.path().lexically_relative(directory).generic_string());
        }
    }
    return names;
}

// Why a case can't run against the Windows build under Wine, or nothing when it can.
const char* whyWineCannotRun(const std::string& caseName)
{
    static const std::map<std::string, const char*> reasons = {
        {"NameWithControlCharacters", "Windows file names can't hold control characters"},
        {"DirectoryAsFile", "Windows refuses to open a directory as a file, so it says it can't open it"},
        {"SplitSetPartUnreadable",
         "Windows refuses to open a directory as a file, so it says it can't open it"},
        {"SplitSetOfADotPath", "Windows drops the dot that ends the directory name 1."},
        {"ImageFailsToRead", "/proc/self/mem is a Linux file"},
    };
    const auto reason = reasons.find(caseName);
    return !testing_support::windowsProgramsUnderTest() || reason == reasons.end() ? nullptr : reason->second;
}

class SvfcheckRun : public ::testing::TestWithParam<SvfcheckCase> {};

// Writes the files of the case, runs the checker once, and compares the status, both output
// streams and the files left behind. The checks are all EXPECTs, so one failing run shows every
// difference together.
TEST_P(SvfcheckRun, ReportsOneLineAndItsStatus)
{
    const SvfcheckCase& c = GetParam();
    if (const char* reason = whyWineCannotRun(c.name)) {
        // GTEST_SKIP returns from the test, so nothing is written for a case that can't run; a
        // name with control characters would already fail while its file was being created.
        GTEST_SKIP() << reason;
    }
    TempDirectory directory;
    std::set<std::string> written;
    for (const auto& [name, bytes] : c.files) {
        // Needed for names with a directory in them, such as dir.old/out1.svf. For a plain name
        // the parent is the temporary directory, which already exists, and the call changes
        // nothing.
        std::filesystem::create_directories((directory.path() / name).parent_path());
        directory.write(name, bytes);
        // Brought to the same form as the names from filesIn: normalised, with forward slashes.
        // Otherwise equal paths could compare as different.
        written.insert(std::filesystem::path(name).lexically_normal().generic_string());
    }
    const testing_support::RunResult result = runSvfcheck(directory, c.arguments, c.shellCommand);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, c.standardError);
    // The checker only reads, so exactly the files written above must remain: none added, none
    // removed. This is also why the commands that make a FIFO or a status file delete it before
    // they exit.
    EXPECT_EQ(filesIn(directory.path()), written);
}

const std::string ten = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
const std::string whole = expected::svfFile(0x0A00, 0x0000, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0xFFFF});
const std::string part2of3 = expected::svfFile(0x0400, 0x0000, {0x0504, 0x0706});
const std::string part3of3 = expected::svfFile(0x0400, 0x0000, {0x0908, 0xFFFF});
const std::string four = ten.substr(0, 4);
const std::string fourWhole = expected::svfFile(0x0400, 0x0000, {0x0100, 0x0302, 0xFFFF});
// A header of 3001 over 1498 data pairs: three pairs gone from the middle of the file.
const std::string threePairsGone =
    expected::svfFile(0xB900, 0x000B, std::vector<std::uint16_t>(1498, 0x5A5A));
const std::string part1of3 = expected::svfFile(0x0400, 0x0000, {0x0100, 0x0302});
// /1 of the ten bytes: one part of 10 bytes, whose header says 11.
const std::string onlyPart = expected::svfFile(0x0B00, 0x0000, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908});
const std::string usage = "Usage: svfcheck FILE.svf [IMAGE [K/N]]\n"
                          "       svfcheck OUTPUT [IMAGE] /N\n";
const std::string badPart = "The part must be K/N or /N with 1 <= K <= N <= 9.\n";
const std::string cannotWrite = "Cannot write to standard output.\n";
const std::string help = usage +
                         "Tells whether FILE.svf, an SVF file written by img2svf, is complete and, given\n"
                         "IMAGE, whether it carries that image, or part K of its N-way split. A FILE.svf\n"
                         "of \"-\" reads standard input. With /N, checks each of the N part files that\n"
                         "\"img2svf IMAGE OUTPUT /N\" writes, one line each; without IMAGE, that each is\n"
                         "complete and that their headers agree.\n"
                         "\n"
                         "  -h, --help     print this help and exit\n"
                         "      --version  print the version and exit\n"
                         "\n"
                         "Exit status: 0 complete (and matching), 1 incomplete, different or missing,\n"
                         "2 the check could not be made.\n";

// Runs the checker with its standard output a pipe whose reading end is already closed, and
// ends with its status. The reader closes its end, then lets the checker start through a FIFO.
const std::string intoAClosedPipe =
    "mkfifo ready && { read go <ready; \"$0\" \"$@\"; echo $? >status; } | { exec <&-; echo >ready; }; "
    "rm ready; read status <status; rm status; exit $status";

// The text with line `number` (from 1), its line end included, replaced by `replacement`.
std::string replaceLine(const std::string& text, std::size_t number, const std::string& replacement)
{
    // Steps over number - 1 line ends to reach the start of the wanted line. The text must have
    // that many lines: a search that finds nothing gives npos, and npos + 1 is 0, which would lead
    // back to the first line.
    std::size_t start = 0;
    for (std::size_t line = 1; line < number; ++line) {
        start = text.find('\n', start) + 1;
    }
    // The old line end goes with the line, so the replacement has to bring its own. An empty
    // replacement deletes the line, and the line given twice duplicates it.
    return text.substr(0, start) + replacement + text.substr(text.find('\n', start) + 1);
}

// Line `number` (from 1) of `text`, its line end included.
std::string lineAt(const std::string& text, std::size_t number)
{
    // Same walk as in replaceLine and the same condition: the text must have at least `number`
    // lines.
    std::size_t start = 0;
    for (std::size_t line = 1; line < number; ++line) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) + 1 - start);
}

// Part `index` (from 0) of the ten bytes split in two: parts of 5 bytes, whose header says 6,
// in three words each; the second runs out of image and ends in FFFF.
std::string fiveBytePart(std::size_t index)
{
    // Three words hold six bytes, so the first part reaches byte 5 and the second starts at byte
    // 6, not at 5. It has only bytes 6 to 9 left, which fill two words. The header is 10 / 2 + 1 =
    // 6 for both.
    return index == 0 ? expected::svfFile(0x0600, 0x0000, {0x0100, 0x0302, 0x0504})
                      : expected::svfFile(0x0600, 0x0000, {0x0706, 0x0908, 0xFFFF});
}

// The first `count` lines of `text`.
std::string firstLines(const std::string& text, std::size_t count)
{
    // A count of 0 gives an empty string, and the count must not exceed the lines of the text. 73
    // lines of a converted file are everything before the first data word; 75 lines of a part keep
    // exactly one data word.
    std::size_t end = 0;
    for (std::size_t line = 0; line < count; ++line) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

INSTANTIATE_TEST_SUITE_P(
    Svfcheck, SvfcheckRun,
    ::testing::Values(
        SvfcheckCase{"Complete",
                     {"a.svf"},
                     {{"a.svf", whole}},
                     0,
                     "a.svf: whole-image file, length 10, 6 data words, complete\n",
                     ""},
        SvfcheckCase{"MatchesTheImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole}, {"image.bin", ten}},
                     0,
                     "a.svf: whole-image file, length 10, 6 data words, complete, matches the image\n",
                     ""},
        SvfcheckCase{"OneDataWord",
                     {"e.svf", "empty.bin"},
                     {{"e.svf", expected::svfFile(0x0000, 0x0000, {0xFFFF})}, {"empty.bin", ""}},
                     0,
                     "e.svf: whole-image file, length 0, 1 data word, complete, matches the image\n",
                     ""},
        SvfcheckCase{"CompletePart",
                     {"a2.svf"},
                     {{"a2.svf", part2of3}},
                     0,
                     "a2.svf: part file, length 4, 2 data words, complete\n",
                     ""},
        SvfcheckCase{
            "MatchesAPart",
            {"a2.svf", "image.bin", "2/3"},
            {{"a2.svf", part2of3}, {"image.bin", ten}},
            0,
            "a2.svf: part file, length 4, 2 data words, complete, matches part 2 of 3 of the image\n",
            ""},
        SvfcheckCase{
            "LastPartEndsInEndMarkers",
            {"a3.svf", "image.bin", "3/3"},
            {{"a3.svf", part3of3}, {"image.bin", ten}},
            0,
            "a3.svf: part file, length 4, 2 data words, complete, matches part 3 of 3 of the image\n",
            ""},
        SvfcheckCase{
            "OtherPart",
            {"a2.svf", "image.bin", "1/3"},
            {{"a2.svf", part2of3}, {"image.bin", ten}},
            1,
            "a2.svf:74: part file, length 4, 2 data words, complete, differs from part 1 of 3 of the "
            "image: expected \"SDR 16 TDI (0100);\", found \"SDR 16 TDI (0504);\"\n",
            ""},
        SvfcheckCase{"OtherImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole}, {"image.bin", ten.substr(0, 9)}},
                     1,
                     "a.svf:28: whole-image file, length 10, 6 data words, complete, differs from the image: "
                     "expected \"SDR 16 TDI (0900);\", found \"SDR 16 TDI (0A00);\"\n",
                     ""},
        SvfcheckCase{
            "CutShort",
            {"a.svf", "image.bin"},
            {{"a.svf", whole.substr(0, whole.find("SDR 16 TDI (0706)") + 5)}, {"image.bin", ten}},
            1,
            "a.svf:80: length 10, 3 data words, incomplete: file ends in line 80, before the closing "
            "sequence\n",
            ""},
        SvfcheckCase{
            "PreambleEndChanged",
            {"s.svf"},
            {{"s.svf", replaceLine(fourWhole, 27, "RUNTEST 200 TCK;\r\n")}},
            1,
            "s.svf:27: length unknown, 0 data words, incomplete: expected \"RUNTEST 2000 TCK;\", found "
            "\"RUNTEST 200 TCK;\"\n",
            ""},
        SvfcheckCase{"FillerEndChanged",
                     {"s.svf", "four.bin"},
                     {{"s.svf", replaceLine(fourWhole, 73, "RUNTEST 20000 TCK;\r\n")}, {"four.bin", four}},
                     1,
                     "s.svf:73: length 4, 0 data words, incomplete: expected \"RUNTEST 2000 TCK;\", found "
                     "\"RUNTEST 20000 TCK;\"\n",
                     ""},
        SvfcheckCase{
            "CompareChanged",
            {"s.svf", "four.bin"},
            {{"s.svf", replaceLine(fourWhole, 82, "SDR 18 TDI (3FFFF);\r\n")}, {"four.bin", four}},
            1,
            "s.svf:82: length 4, 3 data words, incomplete: expected \"SDR 18 TDI (3FFFF) TDO (00002) "
            "MASK (00003);\", found \"SDR 18 TDI (3FFFF);\"\n",
            ""},
        SvfcheckCase{"DataPairsGone",
                     {"x.svf"},
                     {{"x.svf", threePairsGone}},
                     1,
                     "x.svf:3070: length 3001, 1498 data words, incomplete: expected 1501 data words for a "
                     "whole-image file or 1500 for a part file, found 1498\n",
                     ""},
        SvfcheckCase{
            "HeaderEdited",
            {"s.svf"},
            {{"s.svf", replaceLine(fourWhole, 28, "SDR 16 TDI (0800);\r\n")}},
            1,
            "s.svf:80: length 8, 3 data words, incomplete: expected 5 data words for a whole-image file "
            "or 4 for a part file, found 3\n",
            ""},
        SvfcheckCase{"HeaderEditedWithImage",
                     {"s.svf", "four.bin"},
                     {{"s.svf", replaceLine(fourWhole, 28, "SDR 16 TDI (0800);\r\n")}, {"four.bin", four}},
                     1,
                     "s.svf:28: length 8, 3 data words, differs from the image: expected \"SDR 16 TDI "
                     "(0400);\", found \"SDR 16 TDI (0800);\"\n",
                     ""},
        SvfcheckCase{"HeaderHighWordEditedWithImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", replaceLine(whole, 30, "SDR 16 TDI (0001);\r\n")}, {"image.bin", ten}},
                     1,
                     "a.svf:30: length 266, 6 data words, differs from the image: expected \"SDR 16 TDI "
                     "(0000);\", found \"SDR 16 TDI (0001);\"\n",
                     ""},
        SvfcheckCase{"HeaderShrunkWithImage",
                     {"a.svf", "image.bin"},
                     {{"a.svf", replaceLine(whole, 28, "SDR 16 TDI (0400);\r\n")}, {"image.bin", ten}},
                     1,
                     "a.svf:28: length 4, 4 data words, differs from the image: expected \"SDR 16 TDI "
                     "(0A00);\", found \"SDR 16 TDI (0400);\"\n",
                     ""},
        SvfcheckCase{
            "WholeImageFileAsAPart",
            {"a.svf", "image.bin", "1/2"},
            {{"a.svf", whole}, {"image.bin", ten}},
            1,
            "a.svf:28: whole-image file, length 10, 6 data words, complete, differs from part 1 of 2 "
            "of the image: expected \"SDR 16 TDI (0600);\", found \"SDR 16 TDI (0A00);\"\n",
            ""},
        SvfcheckCase{
            "EndlessZeros",
            {"/dev/zero"},
            {},
            1,
            "/dev/zero:1: length unknown, 0 data words, incomplete: expected \"!\", found \"" +
                std::string("\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00") +
                "\"...\n",
            ""},
        SvfcheckCase{
            "EndlessDataPairs",
            {"-"},
            {{"start.svf", firstLines(whole, 73)}},
            1,
            "-:86: length 10, 7 data words, incomplete: expected 6 data words for a whole-image "
            "file or 5 for a part file, found 7\n",
            "",
            "{ cat start.svf && yes \"$(printf 'SDR 16 TDI (1234);\\r\\nRUNTEST 2000 TCK;\\r')\"; } | "
            "\"$0\" \"$@\""},
        SvfcheckCase{
            "NameWithControlCharacters",
            {"a\nb: complete\x1B[2K.svf"},
            {{"a\nb: complete\x1B[2K.svf", whole.substr(0, 3)}},
            1,
            "a\\nb: complete\\x1B[2K.svf:2: length unknown, 0 data words, incomplete: file ends before "
            "line 2, inside the preamble\n",
            ""},
        SvfcheckCase{"LongNameInFull",
                     {std::string(196, 'n') + ".svf"},
                     {{std::string(196, 'n') + ".svf", whole}},
                     0,
                     std::string(196, 'n') + ".svf: whole-image file, length 10, 6 data words, complete\n",
                     ""},
        SvfcheckCase{"NameOutsideAscii",
                     {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.svf"},
                     {{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.svf", whole}},
                     0,
                     "\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80.svf: whole-image file, length 10, 6 "
                     "data words, complete\n",
                     ""},
        SvfcheckCase{"StandardInput",
                     {"-", "image.bin"},
                     {{"a.svf", whole}, {"image.bin", ten}},
                     0,
                     "-: whole-image file, length 10, 6 data words, complete, matches the image\n",
                     "",
                     "exec \"$0\" \"$@\" <a.svf"},
        SvfcheckCase{"Pipe",
                     {"-"},
                     {{"a.svf", whole}},
                     0,
                     "-: whole-image file, length 10, 6 data words, complete\n",
                     "",
                     "cat a.svf | \"$0\" \"$@\""},
        SvfcheckCase{"VerdictNotWritten",
                     {"a.svf"},
                     {{"a.svf", whole}},
                     2,
                     "",
                     cannotWrite,
                     "exec \"$0\" \"$@\" >/dev/full"},
        SvfcheckCase{
            "VerdictIntoAClosedPipe", {"a.svf"}, {{"a.svf", whole}}, 2, "", cannotWrite, intoAClosedPipe},
        SvfcheckCase{"Help", {"--help"}, {}, 0, help, ""},
        SvfcheckCase{"ShortHelp", {"a.svf", "-h"}, {}, 0, help, ""},
        SvfcheckCase{"HelpNotWritten", {"--help"}, {}, 2, "", cannotWrite, "exec \"$0\" \"$@\" >/dev/full"},
        SvfcheckCase{"Version", {"--version"}, {}, 0, "svfcheck " IMG2SVF_VERSION "\n", ""},
        SvfcheckCase{"UnknownOption", {"-x", "a.svf"}, {{"a.svf", whole}}, 2, "", usage},
        SvfcheckCase{"DashNamedFile",
                     {"--", "-x"},
                     {{"-x", whole}},
                     0,
                     "-x: whole-image file, length 10, 6 data words, complete\n",
                     ""},
        SvfcheckCase{"NoArguments", {}, {}, 2, "", usage},
        SvfcheckCase{"TooManyArguments", {"a", "b", "1/2", "x"}, {}, 2, "", usage},
        SvfcheckCase{"PartBeyondCount", {"a.svf", "image.bin", "4/3"}, {}, 2, "", badPart},
        SvfcheckCase{"PartNotAFraction", {"a.svf", "image.bin", "3"}, {}, 2, "", badPart},
        SvfcheckCase{"SplitLeavesBytesOut",
                     {"a.svf", "image.bin", "1/4"},
                     {{"a.svf", whole}, {"image.bin", ten}},
                     2,
                     "",
                     "Part count leaves image bytes out.\n"},
        SvfcheckCase{"SetPartNotADigit", {"out.svf", "image.bin", "/0"}, {}, 2, "", badPart},
        SvfcheckCase{"SetOfTenParts", {"out.svf", "image.bin", "/10"}, {}, 2, "", badPart},
        SvfcheckCase{
            "SplitSetMatches",
            {"out.svf", "image.bin", "/3"},
            {{"out1.svf", part1of3}, {"out2.svf", part2of3}, {"out3.svf", part3of3}, {"image.bin", ten}},
            0,
            "out1.svf: part file, length 4, 2 data words, complete, matches part 1 of 3 of the image\n"
            "out2.svf: part file, length 4, 2 data words, complete, matches part 2 of 3 of the image\n"
            "out3.svf: part file, length 4, 2 data words, complete, matches part 3 of 3 of the image\n",
            ""},
        SvfcheckCase{
            "SplitSetPartMissing",
            {"out.svf", "image.bin", "/3"},
            {{"out1.svf", part1of3}, {"out3.svf", part3of3}, {"image.bin", ten}},
            1,
            "out1.svf: part file, length 4, 2 data words, complete, matches part 1 of 3 of the image\n"
            "out2.svf: missing\n"
            "out3.svf: part file, length 4, 2 data words, complete, matches part 3 of 3 of the image\n",
            ""},
        SvfcheckCase{
            "SplitSetPartsSwapped",
            {"out.svf", "image.bin", "/3"},
            {{"out1.svf", part1of3}, {"out2.svf", part3of3}, {"out3.svf", part2of3}, {"image.bin", ten}},
            1,
            "out1.svf: part file, length 4, 2 data words, complete, matches part 1 of 3 of the image\n"
            "out2.svf:74: part file, length 4, 2 data words, complete, differs from part 2 of 3 of the "
            "image: expected \"SDR 16 TDI (0504);\", found \"SDR 16 TDI (0908);\"\n"
            "out3.svf:74: part file, length 4, 2 data words, complete, differs from part 3 of 3 of the "
            "image: expected \"SDR 16 TDI (0908);\", found \"SDR 16 TDI (0504);\"\n",
            ""},
        SvfcheckCase{
            "SplitSetPartCutShort",
            {"out.svf", "image.bin", "/3"},
            {{"out1.svf", firstLines(part1of3, 75)},
             {"out2.svf", part2of3},
             {"out3.svf", part3of3},
             {"image.bin", ten}},
            1,
            "out1.svf:76: length 4, 1 data word, incomplete: file ends before line 76, before the closing "
            "sequence\n"
            "out2.svf: part file, length 4, 2 data words, complete, matches part 2 of 3 of the image\n"
            "out3.svf: part file, length 4, 2 data words, complete, matches part 3 of 3 of the image\n",
            ""},
        SvfcheckCase{
            "SplitSetWithStrayParts",
            {"out.svf", "image.bin", "/2"},
            {{"out1.svf", fiveBytePart(0)},
             {"out2.svf", fiveBytePart(1)},
             {"out3.svf", part3of3},
             {"out9.svf", ""},
             {"out10.svf", ""},
             {"image.bin", ten}},
            0,
            "out1.svf: part file, length 6, 3 data words, complete, matches part 1 of 2 of the image\n"
            "out2.svf: part file, length 6, 3 data words, complete, matches part 2 of 2 of the image\n",
            "out3.svf: not part of this 2-part set\n"
            "out9.svf: not part of this 2-part set\n"},
        SvfcheckCase{
            "SplitSetBeforeTheFirstDot",
            {"a.b.svf", "image.bin", "/1"},
            {{"a1.b.svf", onlyPart}, {"image.bin", ten}},
            0,
            "a1.b.svf: part file, length 11, 5 data words, complete, matches part 1 of 1 of the image\n",
            ""},
        SvfcheckCase{
            "SplitSetWithoutADot",
            {"image", "image.bin", "/1"},
            {{"1image", onlyPart}, {"image.bin", ten}},
            0,
            "1image: part file, length 11, 5 data words, complete, matches part 1 of 1 of the image\n",
            ""},
        SvfcheckCase{
            "SplitSetDotInADirectory",
            {"dir.old/out.svf", "image.bin", "/1"},
            {{"dir1.old/out.svf", onlyPart}, {"dir.old/out1.svf", onlyPart}, {"image.bin", ten}},
            0,
            "dir1.old/out.svf: part file, length 11, 5 data words, complete, matches part 1 of 1 of the "
            "image\n",
            ""},
        SvfcheckCase{
            "SplitSetOfADotPath",
            {"./out.svf", "image.bin", "/1"},
            {{"1./out.svf", onlyPart}, {"image.bin", ten}},
            0,
            "1./out.svf: part file, length 11, 5 data words, complete, matches part 1 of 1 of the image\n",
            ""},
        SvfcheckCase{"SplitSetLeavesBytesOut",
                     {"out.svf", "image.bin", "/4"},
                     {{"image.bin", ten}},
                     2,
                     "",
                     "Part count leaves image bytes out.\n"},
        SvfcheckCase{
            "SplitSetPartUnreadable",
            {"out.svf", "image.bin", "/3"},
            {{"out1.svf", part1of3}, {"out3.svf", part3of3}, {"image.bin", ten}},
            2,
            "out1.svf: part file, length 4, 2 data words, complete, matches part 1 of 3 of the image\n",
            "Cannot read SVF file.\n",
            "mkdir out2.svf && exec \"$0\" \"$@\""},
        SvfcheckCase{
            "SplitSetWithoutImage",
            {"out.svf", "/3"},
            {{"out1.svf", part1of3}, {"out2.svf", part2of3}, {"out3.svf", part3of3}},
            0,
            "out1.svf: part file, length 4, 2 data words, complete\n"
            "out2.svf: part file, length 4, 2 data words, complete, matches the header of out1.svf\n"
            "out3.svf: part file, length 4, 2 data words, complete, matches the header of out1.svf\n",
            ""},
        // Parts 1 of a 3-way and 2 of a 2-way split of the ten bytes: no one split has both.
        SvfcheckCase{"SplitSetWithoutImageHeadersDisagree",
                     {"out.svf", "/2"},
                     {{"out1.svf", part1of3}, {"out2.svf", fiveBytePart(1)}},
                     1,
                     "out1.svf: part file, length 4, 2 data words, complete\n"
                     "out2.svf:28: part file, length 6, 3 data words, complete, differs from the header of "
                     "out1.svf: expected \"SDR 16 TDI (0400);\", found \"SDR 16 TDI (0600);\"\n",
                     ""},
        // The first part that is a complete part file sets the header; a whole-image file is none.
        SvfcheckCase{
            "SplitSetWithoutImageWholeFileAndCutPart",
            {"out.svf", "/3"},
            {{"out1.svf", fourWhole}, {"out2.svf", firstLines(part2of3, 75)}, {"out3.svf", part3of3}},
            1,
            "out1.svf: whole-image file, length 4, 3 data words, complete, not a part file\n"
            "out2.svf:76: length 4, 1 data word, incomplete: file ends before line 76, before the closing "
            "sequence\n"
            "out3.svf: part file, length 4, 2 data words, complete\n",
            ""},
        SvfcheckCase{
            "SplitSetWithoutImagePartMissing",
            {"out.svf", "/3"},
            {{"out1.svf", part1of3}, {"out3.svf", part2of3}, {"out4.svf", part3of3}},
            1,
            "out1.svf: part file, length 4, 2 data words, complete\n"
            "out2.svf: missing\n"
            "out3.svf: part file, length 4, 2 data words, complete, matches the header of out1.svf\n",
            "out4.svf: not part of this 3-part set\n"},
        // Only "/N" alone makes the second operand a part count; anything else names the image.
        SvfcheckCase{"ImageNamedLikeAPart",
                     {"out.svf", "1/3"},
                     {{"out.svf", part1of3}},
                     2,
                     "",
                     "Cannot open image file.\n"},
        SvfcheckCase{"MissingFile", {"a.svf"}, {}, 2, "", "Cannot open SVF file.\n"},
        SvfcheckCase{
            "MissingImage", {"a.svf", "image.bin"}, {{"a.svf", whole}}, 2, "", "Cannot open image file.\n"},
        SvfcheckCase{"DirectoryAsFile", {"."}, {}, 2, "", "Cannot read SVF file.\n"},
        SvfcheckCase{"FifoAsImageDoesNotWait",
                     {"a.svf", "image.bin"},
                     {{"a.svf", whole}},
                     2,
                     "",
                     "Cannot open image file.\n",
                     "mkfifo image.bin && \"$0\" \"$@\"; status=$?; rm image.bin; exit $status"}),
    caseName);

// `length` bytes counting up from 0x80, so that no two nearby words are alike.
std::string countingImage(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t at = 0; at < length; ++at) {
        bytes[at] = static_cast<char>((0x80 + at) % 251);
    }
    return bytes;
}

// The nine part files of an 18-byte image, by name.
std::map<std::string, std::string> nineParts(const std::string& image)
{
    std::map<std::string, std::string> files{{"image.bin", image}};
    for (std::size_t part = 1; part <= 9; ++part) {
        files["out" + std::to_string(part) + ".svf"] = expected::partFile(image, part, 9);
    }
    return files;
}

// Runs the checker with an image of `length` bytes (a sparse file), removed afterwards.
std::string withImageOfLength(const std::string& length)
{
    return "truncate -s " + length + " big.bin && \"$0\" \"$@\"; status=$?; rm big.bin; exit $status";
}

// The edges: an odd image length (its last byte in no word), a header whose low byte has its top
// bit set, the largest part count, the largest images a header can carry whole or in parts (the
// SVF file is missing, so that getting as far as opening it shows the image was accepted), and
// an image whose reads fail.
INSTANTIATE_TEST_SUITE_P(
    Edges, SvfcheckRun,
    ::testing::Values(
        SvfcheckCase{"OddLengthImage",
                     {"o.svf"},
                     {{"o.svf", expected::wholeImageFile(ten.substr(0, 9))}},
                     0,
                     "o.svf: whole-image file, length 9, 5 data words, complete\n",
                     ""},
        SvfcheckCase{"OddLengthImageMatches",
                     {"o.svf", "image.bin"},
                     {{"o.svf", expected::wholeImageFile(ten.substr(0, 9))}, {"image.bin", ten.substr(0, 9)}},
                     0,
                     "o.svf: whole-image file, length 9, 5 data words, complete, matches the image\n",
                     ""},
        SvfcheckCase{
            "HeaderLowByteWithTopBitSet",
            {"h.svf", "image.bin"},
            {{"h.svf", expected::wholeImageFile(countingImage(0x1FE))}, {"image.bin", countingImage(0x1FE)}},
            0,
            "h.svf: whole-image file, length 510, 256 data words, complete, matches the image\n",
            ""},
        SvfcheckCase{"HeaderLowByteWithTopBitSetAlone",
                     {"h.svf"},
                     {{"h.svf", expected::wholeImageFile(countingImage(0x1FE))}},
                     0,
                     "h.svf: whole-image file, length 510, 256 data words, complete\n",
                     ""},
        SvfcheckCase{
            "SetOfNineParts",
            {"out.svf", "image.bin", "/9"},
            nineParts(countingImage(18)),
            0,
            "out1.svf: part file, length 3, 1 data word, complete, matches part 1 of 9 of the image\n"
            "out2.svf: part file, length 3, 1 data word, complete, matches part 2 of 9 of the image\n"
            "out3.svf: part file, length 3, 1 data word, complete, matches part 3 of 9 of the image\n"
            "out4.svf: part file, length 3, 1 data word, complete, matches part 4 of 9 of the image\n"
            "out5.svf: part file, length 3, 1 data word, complete, matches part 5 of 9 of the image\n"
            "out6.svf: part file, length 3, 1 data word, complete, matches part 6 of 9 of the image\n"
            "out7.svf: part file, length 3, 1 data word, complete, matches part 7 of 9 of the image\n"
            "out8.svf: part file, length 3, 1 data word, complete, matches part 8 of 9 of the image\n"
            "out9.svf: part file, length 3, 1 data word, complete, matches part 9 of 9 of the image\n",
            ""},
        SvfcheckCase{
            "NinthOfNineParts",
            {"out9.svf", "image.bin", "9/9"},
            nineParts(countingImage(18)),
            0,
            "out9.svf: part file, length 3, 1 data word, complete, matches part 9 of 9 of the image\n",
            ""},
        SvfcheckCase{"LargestWholeImage",
                     {"none.svf", "big.bin"},
                     {},
                     2,
                     "",
                     "Cannot open SVF file.\n",
                     withImageOfLength("16777215")},
        SvfcheckCase{"WholeImageOneByteTooLarge",
                     {"none.svf", "big.bin"},
                     {},
                     2,
                     "",
                     "Image file is too large.\n",
                     withImageOfLength("16777216")},
        SvfcheckCase{"LargestImageInTwoParts",
                     {"none.svf", "big.bin", "1/2"},
                     {},
                     2,
                     "",
                     "Cannot open SVF file.\n",
                     withImageOfLength("33554429")},
        SvfcheckCase{"ImageOneByteTooLargeForTwoParts",
                     {"none.svf", "big.bin", "1/2"},
                     {},
                     2,
                     "",
                     "Image file is too large.\n",
                     withImageOfLength("33554430")},
        SvfcheckCase{"ImageFailsToRead",
                     {"e.svf", "/proc/self/mem"},
                     {{"e.svf", expected::wholeImageFile("")}},
                     2,
                     "",
                     "Cannot read image file.\n"}),
    caseName);

// Each line of a small converted file changed, deleted or duplicated in turn: svfcheck names
// that line, or the next one where the fault only shows there, with the image and without.
TEST(SvfcheckSweep, NamesEveryDamagedLine)
{
    // The 492 runs are 82 lines, times three kinds of damage, times two calls.
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP()
            << "the reader is the same code on every platform, and 492 runs under a runner take long";
    }
    TempDirectory directory;
    directory.write("four.bin", four);
    const std::size_t lineCount = expected::lineCount(fourWhole);
    for (std::size_t number = 1; number <= lineCount; ++number) {
        // Taken from the undamaged text each time, so every round has exactly one damage and they
        // don't add up.
        const std::string line = lineAt(fourWhole, number);
        // "changed" replaces only the first character, so the line keeps its length and its line
        // end and the lines after it keep their numbers. "deleted" moves the following lines up by
        // one, and "duplicated" moves them down by one.
        const std::pair<std::string, std::string> damages[] = {
            {"changed", replaceLine(fourWhole, number, "#" + line.substr(1))},
            {"deleted", replaceLine(fourWhole, number, "")},
            {"duplicated", replaceLine(fourWhole, number, line + line)},
        };
        for (const auto& [damage, text] : damages) {
            // Each damaged text takes the place of the previous s.svf, and both calls below read
            // the same one. four.bin is written once and stays as it is.
            directory.write("s.svf", text);
            // With the image the checker can also compare contents, which could change the line it
            // blames; the same rule has to hold for both calls.
            for (const std::vector<std::string>& arguments :
                 {std::vector<std::string>{"s.svf"}, std::vector<std::string>{"s.svf", "four.bin"}}) {
                const testing_support::RunResult result = runSvfcheck(directory, arguments);
                // Attached to every check, because a failure inside three nested loops would
                // otherwise not tell which file was being read.
                const std::string where = "line " + std::to_string(number) + " " + damage + ", " +
                                          std::to_string(arguments.size()) + " arguments";
                // A damaged file is an answer, not a failed check, so status 1 and an empty
                // standard error are expected, never status 2.
                EXPECT_EQ(result.status, 1) << where;
                EXPECT_EQ(result.standardError, "") << where;
                const auto names = [&result](std::size_t named) {
                    return result.standardOutput.rfind("s.svf:" + std::to_string(named) + ": ", 0) == 0;
                };
                EXPECT_TRUE(names(number) || names(number + 1)) << where << ": " << result.standardOutput;
            }
        }
    }
}

// Part names Windows reads as devices, the serial ports COM1 to COM3: on Linux they are files
// like any other, on Windows svfcheck opens none of them, where a port could block the check
// for ever, and says why each part goes unchecked.
TEST(SvfcheckSplitSet, PartsNamedAsDevicesAreNeverOpenedOnWindows)
{
    TempDirectory directory;
    directory.write("image.bin", ten);
    directory.write("COM1.svf", part1of3);
    directory.write("COM2.svf", part2of3);
    directory.write("COM3.svf", part3of3);
    const testing_support::RunResult result = runSvfcheck(directory, {"COM.svf", "image.bin", "/3"});
    if (!testing_support::windowsProgramsUnderTest()) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(
            result.standardOutput,
            "COM1.svf: part file, length 4, 2 data words, complete, matches part 1 of 3 of the image\n"
            "COM2.svf: part file, length 4, 2 data words, complete, matches part 2 of 3 of the image\n"
            "COM3.svf: part file, length 4, 2 data words, complete, matches part 3 of 3 of the image\n");
        EXPECT_EQ(result.standardError, "");
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError,
                  "Part file name is a device.\nPart file name is a device.\nPart file name is a device.\n");
    }
}

} // namespace
