#include "SvfFileReader.h"

#include "ExpectedSvf.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using svfcheck::Expectation;
using svfcheck::Report;
using svfcheck::SvfFileReader;

Report readWhole(const std::string& text, std::optional<Expectation> expectation = std::nullopt)
{
    SvfFileReader reader(std::move(expectation));
    reader.consume(text);
    return reader.finish();
}

Report readByteByByte(const std::string& text)
{
    SvfFileReader reader;
    for (char byte : text) {
        reader.consume(std::string_view(&byte, 1));
    }
    return reader.finish();
}

Expectation expecting(std::int32_t lengthValue, std::vector<std::uint16_t> words)
{
    return Expectation{lengthValue,
                       [words, next = std::size_t{0}](std::uint16_t* out, std::size_t maxCount) mutable {
                           const std::size_t count = std::min(maxCount, words.size() - next);
                           std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(next), count, out);
                           next += count;
                           return count;
                       }};
}

// The text with line `number` (from 1) replaced, its line end included, by `replacement`.
std::string replaceLine(const std::string& text, std::size_t number, const std::string& replacement)
{
    std::size_t start = 0;
    for (std::size_t line = 1; line < number; ++line) {
        start = text.find('\n', start) + 1;
    }
    const std::size_t end = text.find('\n', start) + 1;
    return text.substr(0, start) + replacement + text.substr(end);
}

std::string firstLines(const std::string& text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t line = 0; line < count; ++line) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

const std::string threeWords = expected::svfFile(0x0400, 0x0000, {0x3412, 0x7856, 0xFFFF});

TEST(SvfFileReader, CompleteFilesReportTheirHeaderAndWords)
{
    struct Case {
        std::string text;
        std::int32_t lengthValue;
        std::uint64_t dataWords;
    };
    const Case cases[] = {
        {expected::svfFile(0x0100, 0x0000, {}), 1, 0},
        {threeWords, 4, 3},
        {expected::svfFile(0x5600, 0x1234, {0x000A, 0xABCD}), 0x123456, 2},
        {expected::svfFile(0xFF00, 0xFFFF, std::vector<std::uint16_t>(5000, 0xBEEF)), 0xFFFFFF, 5000},
    };
    for (const Case& c : cases) {
        for (const Report& report : {readWhole(c.text), readByteByByte(c.text)}) {
            EXPECT_TRUE(report.complete) << report.shapeProblem;
            EXPECT_EQ(report.lengthValue, c.lengthValue);
            EXPECT_EQ(report.dataWords, c.dataWords);
            EXPECT_EQ(report.lines, 76 + 2 * c.dataWords);
            EXPECT_EQ(report.shapeProblem, "");
        }
    }
}

TEST(SvfFileReader, NamesTheFirstFaultOfAnIncompleteFile)
{
    const std::string noData = expected::svfFile(0x0100, 0x0000, {});
    struct Case {
        std::string name;
        std::string text;
        std::string problem;
    };
    const Case cases[] = {
        {"empty", "", "file ends inside the preamble"},
        {"preamble only", firstLines(threeWords, 27), "file ends inside the length header"},
        {"header only", firstLines(threeWords, 31), "file ends inside the filler"},
        {"cut in the data", firstLines(threeWords, 76), "file ends before the closing sequence"},
        {"cut after a data scan", firstLines(threeWords, 77), "file ends before the closing sequence"},
        {"cut in the closing sequence", firstLines(threeWords, 81), "file ends inside the closing sequence"},
        {"cut inside a line", threeWords.substr(0, threeWords.size() - 10),
         "file ends inside the closing sequence, inside line 82"},
        {"last line end missing", threeWords.substr(0, threeWords.size() - 2),
         "file ends inside the closing sequence, inside line 82"},
        {"wrong wait", replaceLine(threeWords, 41, "RUNTEST 200 TCK;\r\n"),
         "line 41: expected \"RUNTEST 2000 TCK;\""},
        {"line feed alone", replaceLine(threeWords, 3, "RUNTEST 10000 TCK;\n"),
         "line 3: does not end with carriage return and line feed"},
        {"lower-case digits", replaceLine(threeWords, 74, "SDR 16 TDI (34ab);\r\n"),
         "line 74: expected \"SDR 16 TDI (hhhh);\" or \"SIR 10 TDI (03E);\""},
        {"three digits", replaceLine(threeWords, 76, "SDR 16 TDI (856);\r\n"),
         "line 76: expected \"SDR 16 TDI (hhhh);\" or \"SIR 10 TDI (03E);\""},
        {"header word with a low byte", replaceLine(threeWords, 28, "SDR 16 TDI (0401);\r\n"),
         "line 28: expected \"SDR 16 TDI (hh00);\""},
        {"a filler pair short", replaceLine(replaceLine(noData, 32, ""), 32, ""),
         "line 72: expected \"SDR 16 TDI (FFFF);\""},
        {"wait missing after a data scan", replaceLine(threeWords, 75, ""),
         "line 75: expected \"RUNTEST 2000 TCK;\""},
        {"text after the end", threeWords + "!\r\n", "line 83: text after the closing sequence"},
        {"unended text after the end", threeWords + "!", "line 83: text after the closing sequence"},
        {"endless line", std::string(100000, 'x'), "line 1: line too long"},
    };
    for (const Case& c : cases) {
        for (const Report& report : {readWhole(c.text), readByteByByte(c.text)}) {
            EXPECT_FALSE(report.complete) << c.name;
            EXPECT_EQ(report.shapeProblem, c.problem) << c.name;
        }
    }
}

TEST(SvfFileReader, FindsTheFirstDifferenceFromTheImageAndStillChecksTheShape)
{
    struct Case {
        std::string name;
        std::string text;
        std::optional<Expectation> expectation;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"same", threeWords, expecting(4, {0x3412, 0x7856, 0xFFFF}), ""},
        {"other word", threeWords, expecting(4, {0x3412, 0x7857, 0xFFFF}),
         "line 76: expected \"SDR 16 TDI (7857);\""},
        {"fewer words in the file", threeWords, expecting(4, {0x3412, 0x7856, 0xFFFF, 0xFFFF}),
         "line 80: expected \"SDR 16 TDI (FFFF);\""},
        {"more words in the file", threeWords, expecting(4, {0x3412, 0x7856}),
         "line 78: expected \"SIR 10 TDI (03E);\""},
        {"other length, low byte", threeWords, expecting(5, {0x3412, 0x7856, 0xFFFF}),
         "line 28: expected \"SDR 16 TDI (0500);\""},
        {"other length, high bytes", threeWords, expecting(0x10004, {0x3412, 0x7856, 0xFFFF}),
         "line 30: expected \"SDR 16 TDI (0100);\""},
    };
    for (const Case& c : cases) {
        const Report report = readWhole(c.text, c.expectation);
        EXPECT_TRUE(report.complete) << c.name;
        EXPECT_EQ(report.imageProblem, c.problem) << c.name;
    }
}

} // namespace
