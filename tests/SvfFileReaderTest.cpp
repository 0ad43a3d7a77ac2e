/*
 * Feeds sound and damaged SVF texts to SvfFileReader and checks the Report from finish(): whether
 * the file is complete, its first fault and its first difference from an expected image. The line
 * helpers damage a small sound file, and readEveryWay cuts a text in three ways that must all give
 * the expected report. An optional Expectation supplies the image's length and words, so a
 * well-formed file can still differ from it. The last two tests call the pair scans directly on
 * runs of data pairs.
 */
#include "SvfFileReader.h"

#include "DataPairs.h"
#include "ExpectedSvf.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using svfcheck::Expectation;
using svfcheck::FileKind;
using svfcheck::Report;
using svfcheck::SvfFileReader;

// The callable hands out the words in batches and returns 0 once they are used up. Capturing
// `next` by value gives each copy of the callable its own position; a counter shared between
// copies would leave a second reading without words.
Expectation expecting(std::int32_t lengthValue, std::vector<std::uint16_t> words)
{
    return Expectation{lengthValue,
                       [words, next = std::size_t{0}](std::uint16_t* out, std::size_t maxCount) mutable {
                           // `next` never passes words.size(), so the subtraction cannot wrap.
                           // Three words asked for two at a time come as 2, 1 and then 0.
                           const std::size_t count = std::min(maxCount, words.size() - next);
                           std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(next), count, out);
                           next += count;
                           return count;
                       }};
}

// The text handed over in pieces of `pieceSize` bytes, `std::string::npos` for all at once.
Report readInPieces(const std::string& text, std::size_t pieceSize,
                    const std::optional<Expectation>& expectation = std::nullopt)
{
    SvfFileReader reader(expectation);
    // With npos as the piece size, substr takes the whole text and the step moves `at` from 0 to
    // npos, so the loop runs once. An empty text never enters the loop, and finish() alone has to
    // report it.
    for (std::size_t at = 0; at < text.size(); at += pieceSize) {
        reader.consume(std::string_view(text).substr(at, pieceSize));
    }
    return reader.finish();
}

// The same text read whole, byte by byte, and in pieces that split data pairs across calls.
std::vector<Report> readEveryWay(const std::string& text, const std::optional<Expectation>& expectation = {})
{
    std::vector<Report> reports;
    // A data pair is 20 + 19 = 39 bytes, so each cut at 50 bytes falls 11 bytes further into a
    // pair than the one before. Single bytes also separate each CR from its LF.
    for (const std::size_t pieceSize : {std::string::npos, std::size_t{1}, std::size_t{50}}) {
        reports.push_back(readInPieces(text, pieceSize, expectation));
    }
    return reports;
}

// Start of each line (from 1) of `text`, and its end as the last entry.
std::vector<std::size_t> lineStarts(const std::string& text)
{
    // Three ended lines give four entries. An unended last line has only its start here, so
    // replaceLine and lineAt cannot take it.
    std::vector<std::size_t> starts{0};
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        starts.push_back(at + 1);
    }
    return starts;
}

// The text with line `number` (from 1), its line end included, replaced by `replacement`.
std::string replaceLine(const std::string& text, std::size_t number, const std::string& replacement)
{
    // `number` must be that of an ended line, as starts[number] is read without a check. An empty
    // replacement deletes the line and moves the later ones up by one.
    const std::vector<std::size_t> starts = lineStarts(text);
    return text.substr(0, starts[number - 1]) + replacement + text.substr(starts[number]);
}

// The line keeps its CR LF, so the result can go straight into replaceLine.
std::string lineAt(const std::string& text, std::size_t number)
{
    const std::vector<std::size_t> starts = lineStarts(text);
    return text.substr(starts[number - 1], starts[number] - starts[number - 1]);
}

std::string firstLines(const std::string& text, std::size_t count)
{
    return text.substr(0, lineStarts(text)[count]);
}

std::string repeated(const std::string& text, std::size_t count)
{
    std::string result;
    for (std::size_t time = 0; time < count; ++time) {
        result += text;
    }
    return result;
}

const std::vector<std::uint16_t> fourByteWords = {0x3412, 0x7856, 0xFFFF};
const std::string threeWords = expected::svfFile(0x0400, 0x0000, fourByteWords);

// The kind follows from the length and the word count: length v takes v / 2 + 1 words as a whole
// image and v / 2 as a part, rounded down. Header 4500 0123 is 0x45 + 0x12300 = 0x12345, or 74565,
// so 37282 words make a part file.
TEST(SvfFileReader, CompleteFilesReportTheirHeaderWordsAndKind)
{
    struct Case {
        std::string text;
        std::int32_t lengthValue;
        std::uint64_t dataWords;
        FileKind kind;
    };
    const Case cases[] = {
        {expected::svfFile(0x0000, 0x0000, {0xFFFF}), 0, 1, FileKind::WholeImage},
        {expected::svfFile(0x0100, 0x0000, {}), 1, 0, FileKind::Part},
        {threeWords, 4, 3, FileKind::WholeImage},
        {expected::svfFile(0x0500, 0x0000, {0x000A, 0xABCD}), 5, 2, FileKind::Part},
        {expected::svfFile(0x1000, 0x0027, std::vector<std::uint16_t>(5001, 0xBEEF)), 10000, 5001,
         FileKind::WholeImage},
        {expected::svfFile(0x4500, 0x0123, std::vector<std::uint16_t>(37282, 0x1234)), 0x12345, 37282,
         FileKind::Part},
    };
    for (const Case& c : cases) {
        for (const Report& report : readEveryWay(c.text)) {
            EXPECT_TRUE(report.complete()) << report.fault->text;
            EXPECT_EQ(report.kind, c.kind);
            EXPECT_EQ(report.lengthValue, c.lengthValue);
            EXPECT_EQ(report.dataWords, c.dataWords);
            // The 76 lines are the 73 before the data and the 3 of the closing sequence; a data
            // word adds its scan and its wait.
            EXPECT_EQ(report.lines, 76 + 2 * c.dataWords);
            EXPECT_FALSE(report.fault);
        }
    }
}

TEST(SvfFileReader, NamesTheLineAndWhatIsWrongWithIt)
{
    const std::string noData = expected::svfFile(0x0100, 0x0000, {});
    struct Case {
        std::string name;
        std::string text;
        std::uint64_t line;
        std::string problem;
    };
    // A cut at a line boundary reads "before line n" and a cut inside a line, its CR LF included,
    // reads "in line n". Length zero allows only a whole image, with 0 / 2 + 1 = 1 word, so those
    // messages offer no count for a part file.
    const Case cases[] = {
        {"empty", "", 1, "file ends before line 1, inside the preamble"},
        {"preamble only", firstLines(threeWords, 27), 28,
         "file ends before line 28, inside the length header"},
        {"header only", firstLines(threeWords, 31), 32, "file ends before line 32, inside the filler"},
        {"cut in the data", firstLines(threeWords, 76), 77,
         "file ends before line 77, before the closing sequence"},
        {"cut after a data scan", firstLines(threeWords, 77), 78,
         "file ends before line 78, before the closing sequence"},
        {"cut in the closing sequence", firstLines(threeWords, 81), 82,
         "file ends before line 82, inside the closing sequence"},
        {"cut inside a line", threeWords.substr(0, threeWords.size() - 10), 82,
         "file ends in line 82, inside the closing sequence"},
        {"last line end missing", threeWords.substr(0, threeWords.size() - 2), 82,
         "file ends in line 82, inside the closing sequence"},
        {"wrong wait", replaceLine(threeWords, 41, "RUNTEST 200 TCK;\r\n"), 41,
         "expected \"RUNTEST 2000 TCK;\", found \"RUNTEST 200 TCK;\""},
        {"line feed alone", replaceLine(threeWords, 3, "RUNTEST 10000 TCK;\n"), 3,
         "expected \"RUNTEST 10000 TCK;\\r\\n\", found \"RUNTEST 10000 TCK;\\n\""},
        {"carriage return inside", replaceLine(threeWords, 2, "SIR 10 TDI\r(1A6);\r\n"), 2,
         "expected \"SIR 10 TDI (1A6);\", found \"SIR 10 TDI\\r(1A6);\""},
        {"lower-case digits", replaceLine(threeWords, 74, "SDR 16 TDI (34ab);\r\n"), 74,
         "expected \"SDR 16 TDI (hhhh);\" or \"SIR 10 TDI (03E);\", found \"SDR 16 TDI (34ab);\""},
        {"three digits", replaceLine(threeWords, 76, "SDR 16 TDI (856);\r\n"), 76,
         "expected \"SDR 16 TDI (hhhh);\" or \"SIR 10 TDI (03E);\", found \"SDR 16 TDI (856);\""},
        {"header word with a low byte", replaceLine(threeWords, 28, "SDR 16 TDI (0401);\r\n"), 28,
         "expected \"SDR 16 TDI (hh00);\", found \"SDR 16 TDI (0401);\""},
        {"a filler pair short", replaceLine(replaceLine(noData, 32, ""), 32, ""), 72,
         "expected \"SDR 16 TDI (FFFF);\", found \"SIR 10 TDI (03E);\""},
        {"wait missing after a data scan", replaceLine(threeWords, 75, ""), 75,
         "expected \"RUNTEST 2000 TCK;\", found \"SDR 16 TDI (7856);\""},
        {"the compare edited",
         replaceLine(threeWords, 82, "SDR 18 TDI (3FFFF) TDO (00000) MASK (00000);\r\n"), 82,
         "expected \"SDR 18 TDI (3FFFF) TDO (00002) MASK (00003);\", "
         "found \"SDR 18 TDI (3FFFF) TDO (00000) MASK (00000);\""},
        {"text after the end", threeWords + "!\r\n", 83, "expected the end of the file, found \"!\""},
        {"unended text after the end", threeWords + "!", 83, "expected the end of the file, found \"!\""},
        {"endless line", std::string(100000, 'x'), 1,
         "expected \"!\", found \"" + std::string(60, 'x') + "\"..."},
        {"control characters", "\x1B[2J\t\x7F\"\\\r\n", 1,
         "expected \"!\", found \"\\x1B[2J\\t\\x7F\\\"\\\\\""},
        {"two data pairs short", firstLines(threeWords, 73) + threeWords.substr(lineStarts(threeWords)[77]),
         76, "expected 3 data words for a whole-image file or 2 for a part file, found 1"},
        {"a data pair too many",
         replaceLine(threeWords, 80, expected::dataPair(0xFFFF) + "SIR 10 TDI (03E);\r\n"), 80,
         "expected 3 data words for a whole-image file or 2 for a part file, found 4"},
        {"data pairs without end", firstLines(threeWords, 73) + repeated(expected::dataPair(0x1234), 5000),
         80, "expected 3 data words for a whole-image file or 2 for a part file, found 4"},
        {"a second data pair after length zero",
         firstLines(expected::svfFile(0x0000, 0x0000, {0xFFFF, 0xFFFF}), 77), 76,
         "expected 1 data word for a whole-image file, found 2"},
        {"header edited", replaceLine(threeWords, 28, "SDR 16 TDI (0900);\r\n"), 80,
         "expected 5 data words for a whole-image file or 4 for a part file, found 3"},
        {"length zero without data", expected::svfFile(0x0000, 0x0000, {}), 74,
         "expected 1 data word for a whole-image file, found 0"},
    };
    for (const Case& c : cases) {
        for (const Report& report : readEveryWay(c.text)) {
            // The checks below dereference the fault, so the test has to stop here without one.
            ASSERT_TRUE(report.fault) << c.name;
            EXPECT_FALSE(report.complete()) << c.name;
            EXPECT_EQ(report.fault->line, c.line) << c.name;
            EXPECT_EQ(report.fault->text, c.problem) << c.name;
        }
    }
}

// Every single-line damage of a small converted file is a fault at that line or, where it
// only shows there, at the next one: with the image or without.
TEST(SvfFileReader, EveryDamagedLineIsAFault)
{
    const std::size_t lineCount = expected::lineCount(threeWords);
    for (std::size_t number = 1; number <= lineCount; ++number) {
        const std::string line = lineAt(threeWords, number);
        const std::string bare = line.substr(0, line.size() - 2);
        const std::pair<std::string, std::string> damages[] = {
            {"emptied", replaceLine(threeWords, number, "\r\n")},
            {"first character changed", replaceLine(threeWords, number, "#" + line.substr(1))},
            {"space appended", replaceLine(threeWords, number, bare + " \r\n")},
            {"carriage return dropped", replaceLine(threeWords, number, bare + "\n")},
            {"deleted", replaceLine(threeWords, number, "")},
            {"duplicated", replaceLine(threeWords, number, line + line)},
        };
        for (const auto& [damage, text] : damages) {
            // The damage must be a fault of the shape in both runs; with the image, a mere
            // difference is not enough.
            for (const std::optional<Expectation>& expectation :
                 {std::optional<Expectation>(), std::optional<Expectation>(expecting(4, fourByteWords))}) {
                const std::string name =
                    "line " + std::to_string(number) + " " + damage + (expectation ? ", with image" : "");
                for (const Report& report : readEveryWay(text, expectation)) {
                    ASSERT_TRUE(report.fault) << name;
                    EXPECT_GE(report.fault->line, number) << name;
                    EXPECT_LE(report.fault->line, number + 1) << name;
                }
            }
        }
    }
}

// A line of the file put in place of another never passes for the converter's output.
TEST(SvfFileReader, NoOtherLineInPlaceOfOnePassesWithTheImage)
{
    const std::size_t lineCount = expected::lineCount(threeWords);
    for (std::size_t number = 1; number <= lineCount; ++number) {
        for (std::size_t other = 1; other <= lineCount; ++other) {
            const std::string text = replaceLine(threeWords, number, lineAt(threeWords, other));
            if (text == threeWords) {
                continue;
            }
            const Report report = readInPieces(text, std::string::npos, expecting(4, fourByteWords));
            EXPECT_TRUE(!report.complete() || report.difference) << "line " << number << " as line " << other;
        }
    }
}

// After a fault the reader must ignore further text, or the second consume could add lines or
// replace the fault. The faulty line itself is counted, so both numbers are 27.
TEST(SvfFileReader, StopsAtTheFirstFault)
{
    SvfFileReader reader;
    const std::string damaged = replaceLine(threeWords, 27, "RUNTEST 200 TCK;\r\n");
    reader.consume(damaged);
    EXPECT_TRUE(reader.failed());
    reader.consume(threeWords);
    const Report report = reader.finish();
    ASSERT_TRUE(report.fault);
    EXPECT_EQ(report.fault->line, 27u);
    EXPECT_EQ(report.lines, 27u);

    // Both endless inputs must fail before finish() is called: a line without an end cannot be
    // waited for, and length 4 already rules out a fourth pair.
    SvfFileReader endless;
    endless.consume(std::string(1 << 20, '\0'));
    EXPECT_TRUE(endless.failed());

    SvfFileReader endlessPairs;
    endlessPairs.consume(firstLines(threeWords, 73));
    endlessPairs.consume(repeated(expected::dataPair(0x1234), 1000));
    EXPECT_TRUE(endlessPairs.failed());
}

TEST(SvfFileReader, FindsTheFirstDifferenceFromTheImageAndStillChecksTheShape)
{
    std::vector<std::uint16_t> manyWords(5001, 0xBEEF);
    const std::string manyWordsFile = expected::svfFile(0x1000, 0x0027, manyWords);
    std::vector<std::uint16_t> otherManyWords = manyWords;
    otherManyWords[4500] = 0xBEEE;
    struct Case {
        std::string name;
        std::string text;
        Expectation expectation;
        std::uint64_t line;
        std::string problem;
        bool inHeader = false;
    };
    const std::vector<Case> cases = {
        {"same", threeWords, expecting(4, fourByteWords), 0, ""},
        {"same, beyond a batch of words", manyWordsFile, expecting(10000, manyWords), 0, ""},
        {"other word", threeWords, expecting(4, {0x3412, 0x7857, 0xFFFF}), 76,
         "expected \"SDR 16 TDI (7857);\", found \"SDR 16 TDI (7856);\""},
        {"other word beyond a batch of words", manyWordsFile, expecting(10000, otherManyWords), 74 + 2 * 4500,
         "expected \"SDR 16 TDI (BEEE);\", found \"SDR 16 TDI (BEEF);\""},
        {"fewer words in the file", threeWords, expecting(4, {0x3412, 0x7856, 0xFFFF, 0xFFFF}), 80,
         "expected \"SDR 16 TDI (FFFF);\", found \"SIR 10 TDI (03E);\""},
        {"more words in the file", threeWords, expecting(4, {0x3412, 0x7856}), 78,
         "expected \"SIR 10 TDI (03E);\", found \"SDR 16 TDI (FFFF);\""},
        {"other length, low byte", threeWords, expecting(5, fourByteWords), 28,
         "expected \"SDR 16 TDI (0500);\", found \"SDR 16 TDI (0400);\"", true},
        {"other length, high bytes", threeWords, expecting(0x10004, fourByteWords), 30,
         "expected \"SDR 16 TDI (0100);\", found \"SDR 16 TDI (0000);\"", true},
        {"other length and other word", threeWords, expecting(5, {0x3412, 0x7857, 0xFFFF}), 28,
         "expected \"SDR 16 TDI (0500);\", found \"SDR 16 TDI (0400);\"", true},
    };
    for (const Case& c : cases) {
        for (const Report& report : readEveryWay(c.text, c.expectation)) {
            EXPECT_TRUE(report.complete()) << c.name;
            // An empty problem stands for no difference, and `line` is then not looked at.
            EXPECT_EQ(report.difference.has_value(), !c.problem.empty()) << c.name;
            if (report.difference) {
                EXPECT_EQ(report.difference->line, c.line) << c.name;
                EXPECT_EQ(report.difference->text, c.problem) << c.name;
            }
            EXPECT_EQ(report.headerDiffers, c.inHeader) << c.name;
        }
    }
}

// A header edited to another length leaves the data pairs unfitting: the count is a fault of
// the file's shape, and the header scan is where it differs from the image.
TEST(SvfFileReader, NotesAHeaderThatDiffersBeforeTheCountThatFailsToFitIt)
{
    struct Case {
        std::string name;
        std::string text;
        std::uint64_t faultLine;
        std::uint64_t differenceLine;
    };
    const Case cases[] = {
        {"length grown", replaceLine(threeWords, 28, "SDR 16 TDI (0800);\r\n"), 80, 28},
        {"length shrunk", replaceLine(threeWords, 28, "SDR 16 TDI (0200);\r\n"), 78, 28},
        {"high word edited", replaceLine(threeWords, 30, "SDR 16 TDI (0001);\r\n"), 80, 30},
    };
    for (const Case& c : cases) {
        for (const Report& report : readEveryWay(c.text, expecting(4, fourByteWords))) {
            ASSERT_TRUE(report.fault) << c.name;
            ASSERT_TRUE(report.difference) << c.name;
            EXPECT_EQ(report.fault->line, c.faultLine) << c.name;
            EXPECT_EQ(report.difference->line, c.differenceLine) << c.name;
            EXPECT_TRUE(report.headerDiffers) << c.name;
        }
    }
}

// The pair scan takes many pairs at a time: a byte changed anywhere in a run of pairs stops it
// at the pair holding that byte, wherever the pair stands in the run.
TEST(SvfFileReaderDataPairs, StopAtThePairThatIsNotOne)
{
    const std::vector<std::uint16_t> words = {0x0000, 0xFFFF, 0x1234, 0xABCD, 0x0F0F, 0xF0E1, 0x9A5B,
                                              0x8000, 0x0001, 0xC3D2, 0x7E6F, 0xBEEF, 0x4096, 0xDEAD,
                                              0x0A0B, 0x5555, 0xE00E, 0x2468, 0x3579, 0xACE0};
    std::string text;
    for (const std::uint16_t word : words) {
        text += expected::dataPair(word);
    }
    ASSERT_EQ(text.size(), words.size() * svfcheck::pairSize);
    // Sound pairs follow after `count`, so a scan that ran past its limit would return too much.
    for (std::size_t count = 0; count <= words.size(); ++count) {
        EXPECT_EQ(svfcheck::dataPairsAt(text.data(), count), count);
        EXPECT_EQ(svfcheck::pairsOfWordsAt(text.data(), count, words.data()), count);
    }
    // None of these is an upper-case hexadecimal digit, nor any byte of the fixed text.
    const char replacements[] = {'#', 'a', 'f', 'G', ':', '@', '/', '`', '\0', '\x80', '\xB0', '\xC1'};
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Several of these border the valid ranges: '/' and ':' enclose 0 to 9, '@' and 'G'
        // enclose A to F. \xB0 and \xC1 are '0' and 'A' with the top bit set, which a check that
        // drops that bit would let through.
        for (const char replacement : replacements) {
            std::string damaged = text;
            damaged[at] = replacement;
            // The whole pairs before the damaged byte are what both scans must return: byte 38
            // ends pair 0 and byte 39 begins pair 1.
            const std::size_t pair = at / svfcheck::pairSize;
            EXPECT_EQ(svfcheck::dataPairsAt(damaged.data(), words.size()), pair) << "byte " << at;
            EXPECT_EQ(svfcheck::pairsOfWordsAt(damaged.data(), words.size(), words.data()), pair)
                << "byte " << at;
        }
    }
}

TEST(SvfFileReaderDataPairs, StopAtTheFirstWordThatDiffers)
{
    std::vector<std::uint16_t> words(19);
    std::string text;
    for (std::size_t at = 0; at < words.size(); ++at) {
        // The cast keeps the low 16 bits: word 13 comes to 66934 and is stored as 1398.
        words[at] = static_cast<std::uint16_t>(0x1357 * at + 0x0A0B);
        text += expected::dataPair(words[at]);
    }
    for (std::size_t at = 0; at < words.size(); ++at) {
        // The flips touch each of the four digits alone, then all bits together. XOR with a
        // nonzero value changes the word, so word `at` is the first that differs.
        for (const unsigned flip : {0x0001u, 0x0010u, 0x0100u, 0x1000u, 0x8000u, 0x0008u, 0xFFFFu}) {
            std::vector<std::uint16_t> other = words;
            other[at] = static_cast<std::uint16_t>(other[at] ^ flip);
            EXPECT_EQ(svfcheck::pairsOfWordsAt(text.data(), words.size(), other.data()), at) << "word " << at;
        }
        // This scan checks the form of the pairs and takes no words to compare, so it counts all
        // 19.
        EXPECT_EQ(svfcheck::dataPairsAt(text.data(), words.size()), words.size());
    }
}

} // namespace
