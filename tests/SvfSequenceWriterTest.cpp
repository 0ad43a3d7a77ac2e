#include "SvfSequenceWriter.h"

#include "ExpectedSvf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

std::string writeFile(std::int32_t lengthValue, const std::vector<std::uint16_t>& words)
{
    std::ostringstream out;
    svf::SvfSequenceWriter writer(out);
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    for (std::uint16_t word : words) {
        writer.writeDataWord(word);
    }
    writer.writeTrailer();
    return out.str();
}

TEST(SvfSequenceWriter, FileWithoutDataWordsHas76CrLfLines)
{
    const std::string text = writeFile(1, {});
    EXPECT_EQ(text, expected::svfFile(0x0100, 0x0000, {}));
    EXPECT_EQ(expected::lineCount(text), 76u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
}

TEST(SvfSequenceWriter, LengthHeaderCarriesLow24BitsOfLengthValue)
{
    struct Case {
        std::int32_t lengthValue;
        std::uint16_t wordA;
        std::uint16_t wordB;
    };
    const Case cases[] = {
        {0, 0x0000, 0x0000},        {4, 0x0400, 0x0000},        {255, 0xFF00, 0x0000},
        {256, 0x0000, 0x0001},      {0x123456, 0x5600, 0x1234}, {0x01000005, 0x0500, 0x0000},
        {0xFFFFFF, 0xFF00, 0xFFFF}, {-1, 0xFF00, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeFile(c.lengthValue, {}), expected::svfFile(c.wordA, c.wordB, {}))
            << "length value " << c.lengthValue;
    }
}

TEST(SvfSequenceWriter, DataWordsAreFourUpperCaseHexDigits)
{
    const std::vector<std::uint16_t> words = {0x0000, 0x000A, 0x00AB, 0x3412, 0xBEEF, 0xFFFF};
    const std::string text = writeFile(4, words);
    EXPECT_EQ(text, expected::svfFile(0x0400, 0x0000, words));
    EXPECT_NE(text.find("SDR 16 TDI (000A);\r\nRUNTEST 2000 TCK;\r\n"), std::string::npos);
    EXPECT_NE(text.find("SDR 16 TDI (00AB);\r\n"), std::string::npos);
}

// Enough words to fill the writer's block many times over, with every digit value, handed
// over in runs of uneven length.
TEST(SvfSequenceWriter, LongSequenceArrivesWholeAndInOrder)
{
    std::vector<std::uint16_t> words;
    for (std::uint32_t word = 0; word < 0x30000; ++word) {
        words.push_back(static_cast<std::uint16_t>(word * 0x9E37u));
    }
    std::ostringstream out;
    svf::SvfSequenceWriter writer(out);
    writer.writePreamble();
    writer.writeLengthHeader(0x60000);
    writer.writeFiller();
    for (std::size_t done = 0, run = 1; done < words.size(); done += run, run = run * 3 + 1) {
        writer.writeDataWords(words.data() + done, std::min(run, words.size() - done));
    }
    writer.writeTrailer();
    EXPECT_EQ(expected::lineCount(out.str()), 76u + 2u * words.size());
    EXPECT_EQ(out.str(), expected::svfFile(0x0000, 0x0600, words));
}

} // namespace
