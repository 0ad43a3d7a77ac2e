#include "svf/SvfSequenceWriter.h"

#include "ExpectedSvf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Keeps what the writer hands over, and the size of every hand-over; refuses every hand-over
// once `acceptedBytes` would be passed.
class MemorySink final : public svf::SvfByteSink {
public:
    explicit MemorySink(std::size_t acceptedBytes = SIZE_MAX) : acceptedBytes_(acceptedBytes) {}

    bool write(const char* bytes, std::size_t size) override
    {
        // Recorded before the limit is checked, so a refused hand-over is counted too; the last
        // test relies on that.
        handOvers.push_back(size);
        if (text.size() + size > acceptedBytes_) {
            return false;
        }
        text.append(bytes, size);
        return true;
    }

    std::string text;
    std::vector<std::size_t> handOvers;

private:
    std::size_t acceptedBytes_;
};

std::string writeFile(std::int32_t lengthValue, const std::vector<std::uint16_t>& words)
{
    MemorySink out;
    svf::SvfSequenceWriter writer(out);
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    for (std::uint16_t word : words) {
        writer.writeDataWord(word);
    }
    writer.endBody();
    EXPECT_FALSE(writer.failed());
    EXPECT_TRUE(svf::SvfSequenceWriter::writeTrailer(out));
    return out.text;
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
    // wordA carries the lowest byte of the length value in its upper half, and wordB carries bits
    // 8 to 23: 0x123456 gives 0x5600 and 0x1234. Higher bits are dropped, so 0x01000005 gives the
    // words of 5, and -1 those of 0xFFFFFF.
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

std::vector<std::uint16_t> manyWords(std::size_t count)
{
    std::vector<std::uint16_t> words;
    for (std::uint32_t word = 0; word < count; ++word) {
        // The multiplier is odd, so the low 16 bits take each possible value once in 0x10000
        // consecutive words; 0x30000 words go through them all three times.
        words.push_back(static_cast<std::uint16_t>(word * 0x9E37u));
    }
    return words;
}

void writeInUnevenRuns(svf::SvfSequenceWriter& writer, std::int32_t lengthValue,
                       const std::vector<std::uint16_t>& words)
{
    std::vector<unsigned char> littleEndian;
    for (std::uint16_t word : words) {
        littleEndian.push_back(static_cast<unsigned char>(word & 0xFFu));
        littleEndian.push_back(static_cast<unsigned char>(word >> 8));
    }
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    for (std::size_t done = 0, run = 1; done < words.size(); done += run, run = run * 3 + 1) {
        writer.writeDataWords(littleEndian.data() + 2 * done, std::min(run, words.size() - done));
    }
    writer.endBody();
}

// Enough words to fill the writer's block several times over, with every digit value, handed
// over in runs of uneven length, and as many as end the file just short of the first block's
// end. The body arrives in whole blocks at block-aligned offsets, the last one shorter, and is the
// whole file but its 3 closing lines; they come in one piece of their own, and the file's size
// is what fileSize promised.
TEST(SvfSequenceWriter, LongSequenceArrivesWholeInAlignedBlocks)
{
    const std::uint64_t pairSize = svf::SvfSequenceWriter::fileSize(1) - svf::SvfSequenceWriter::fileSize(0);
    const auto oneBlockWordCount = static_cast<std::size_t>(
        (svf::SvfSequenceWriter::blockSize - svf::SvfSequenceWriter::fileSize(0)) / pairSize);
    for (std::size_t wordCount : {std::size_t{0}, oneBlockWordCount, std::size_t{0x30000}}) {
        const std::vector<std::uint16_t> words = manyWords(wordCount);
        MemorySink out;
        svf::SvfSequenceWriter writer(out);
        writeInUnevenRuns(writer, 0x60000, words);
        EXPECT_FALSE(writer.failed());
        const std::string file = expected::svfFile(0x0000, 0x0600, words);
        EXPECT_EQ(out.text, file.substr(0, file.size() - expected::trailer().size()))
            << wordCount << " words";
        ASSERT_FALSE(out.handOvers.empty());
        for (std::size_t block = 0; block + 1 < out.handOvers.size(); ++block) {
            EXPECT_EQ(out.handOvers[block], svf::SvfSequenceWriter::blockSize) << "block " << block;
        }
        EXPECT_GT(out.handOvers.back(), 0u);
        EXPECT_LE(out.handOvers.back(), svf::SvfSequenceWriter::blockSize);

        const std::size_t bodyHandOvers = out.handOvers.size();
        EXPECT_TRUE(svf::SvfSequenceWriter::writeTrailer(out));
        EXPECT_EQ(out.text, file);
        EXPECT_EQ(out.text.size(), svf::SvfSequenceWriter::fileSize(wordCount));
        EXPECT_EQ(out.handOvers.size(), bodyHandOvers + 1);
    }
}

// After the first refused hand-over the writer stops: one refusal, nothing handed over after it.
TEST(SvfSequenceWriter, StopsAtTheFirstRefusedHandOver)
{
    const std::vector<std::uint16_t> words = manyWords(0x30000);
    for (std::size_t accepted : {std::size_t{0}, std::size_t{100}, svf::SvfSequenceWriter::blockSize,
                                 2 * svf::SvfSequenceWriter::blockSize + 1}) {
        MemorySink out(accepted);
        svf::SvfSequenceWriter writer(out);
        writeInUnevenRuns(writer, 0x60000, words);
        EXPECT_TRUE(writer.failed()) << accepted;
        EXPECT_EQ(out.text, expected::svfFile(0x0000, 0x0600, words).substr(0, out.text.size()));
        // Accepted blocks plus the one refusal. With a limit of two blocks and one byte, two
        // blocks are taken and the third is refused: 2 + 1 = 3 hand-overs. With a limit of 0 or
        // 100 the first is refused: 0 + 1 = 1.
        EXPECT_EQ(out.handOvers.size(), out.text.size() / svf::SvfSequenceWriter::blockSize + 1) << accepted;
    }
}

} // namespace
