#include "image/ImageWordSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Image bytes from memory, handed out at most `pieceSize` at a time; reads fail once
// `failAfter` bytes have been given.
class MemoryBytes final : public image::ImageByteSource {
public:
    explicit MemoryBytes(std::string bytes, std::size_t pieceSize = 1 << 20, std::size_t failAfter = SIZE_MAX)
        : bytes_(std::move(bytes)), pieceSize_(pieceSize), failAfter_(failAfter)
    {
    }

    std::optional<std::size_t> readBytes(unsigned char* into, std::size_t capacity) override
    {
        if (next_ >= failAfter_) {
            return std::nullopt;
        }
        const std::size_t count = std::min({capacity, pieceSize_, bytes_.size() - next_, failAfter_ - next_});
        std::memcpy(into, bytes_.data() + next_, count);
        next_ += count;
        return count;
    }

private:
    std::string bytes_;
    std::size_t pieceSize_;
    std::size_t failAfter_;
    std::size_t next_ = 0;
};

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Reads until the end marker, checking that atEnd() turns true only with the read that
// meets the end, and stays there.
std::vector<std::uint16_t> readAllWords(image::ImageWordSource& source)
{
    std::vector<std::uint16_t> words;
    for (;;) {
        EXPECT_FALSE(source.atEnd());
        std::uint16_t word = 0;
        if (source.readWords(&word, 1) == 0) {
            EXPECT_TRUE(source.atEnd());
            break;
        }
        words.push_back(word);
    }
    std::uint16_t word = 0;
    EXPECT_EQ(source.readWords(&word, 1), 0u);
    EXPECT_TRUE(source.atEnd());
    return words;
}

TEST(ImageWordSource, ReadsLittleEndianWordsAndDropsAFinalOddByte)
{
    struct Case {
        std::string bytes;
        std::vector<std::uint16_t> words;
    };
    const Case cases[] = {
        {"", {}},
        {"\x12", {}},
        {"\x12\x34\x56\x78", {0x3412, 0x7856}},
        {"\x12\x34\x56", {0x3412}},
        {std::string("\xFF\xFF\x00\x80", 4), {0xFFFF, 0x8000}},
    };
    for (const Case& c : cases) {
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            MemoryBytes bytes(c.bytes, pieceSize);
            image::ImageWordSource source(bytes);
            EXPECT_EQ(readAllWords(source), c.words)
                << c.bytes.size() << "-byte image, pieces of " << pieceSize;
            EXPECT_FALSE(source.readFailed());
        }
    }
}

// An odd length much larger than the read block, given in uneven pieces, so words straddle
// both the pieces and the blocks.
TEST(ImageWordSource, LargeImageArrivesWholeAcrossReadBlocks)
{
    const std::string bytes = randomBytes(1000001, 7);
    MemoryBytes source(bytes, 77777);
    image::ImageWordSource words(source);
    const std::vector<std::uint16_t> read = readAllWords(words);
    ASSERT_EQ(read.size(), bytes.size() / 2);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        ASSERT_EQ(read[i], low | (high << 8)) << "word " << i;
    }
}

// Runs taken in place, of any size asked for, add up to the image's bytes as they lie in it,
// the final odd byte left out; an empty run comes only at the end.
TEST(ImageWordSource, TakenRunsAreTheImageAsItLies)
{
    const std::string bytes = randomBytes(600001, 11);
    MemoryBytes source(bytes, 77777);
    image::ImageWordSource words(source);
    const std::size_t asked[] = {1, 7, 100000, SIZE_MAX};
    std::string taken;
    for (std::size_t call = 0;; ++call) {
        const std::size_t maxCount = asked[call % std::size(asked)];
        const image::ImageWordSource::WordRun run = words.takeWords(maxCount);
        if (run.count == 0) {
            break;
        }
        ASSERT_LE(run.count, maxCount);
        taken.append(reinterpret_cast<const char*>(run.bytes), 2 * run.count);
        EXPECT_FALSE(words.atEnd());
    }
    EXPECT_TRUE(words.atEnd());
    EXPECT_EQ(words.takeWords(1).count, 0u);
    EXPECT_TRUE(taken == bytes.substr(0, bytes.size() - 1));
    EXPECT_TRUE(words.endsAt(bytes.size()));
}

TEST(ImageWordSource, ReadWordsStopsShortOnlyAtTheEnd)
{
    MemoryBytes bytes("\x01\x02\x03\x04\x05\x06\x07");
    image::ImageWordSource source(bytes);
    std::uint16_t words[4] = {};
    EXPECT_EQ(source.readWords(words, 2), 2u);
    EXPECT_FALSE(source.atEnd());
    EXPECT_EQ(source.readWords(words + 2, 2), 1u);
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.readWords(words, 4), 0u);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 3),
              (std::vector<std::uint16_t>{0x0201, 0x0403, 0x0605}));
}

TEST(ImageWordSource, ReadErrorEndsTheInputAndIsReported)
{
    MemoryBytes bytes("\x01\x02\x03\x04\x05\x06", 1 << 20, 3);
    image::ImageWordSource source(bytes);
    std::uint16_t words[2] = {};
    EXPECT_EQ(source.readWords(words, 2), 1u);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_TRUE(source.atEnd());
    EXPECT_TRUE(source.readFailed());
    EXPECT_EQ(source.readWords(words, 2), 0u);
    EXPECT_FALSE(source.endsAt(6));
}

// endsAt tells whether the image held exactly the measured number of bytes, wherever the
// words read so far stopped, and reads no further than one byte past that number.
TEST(ImageWordSource, EndsAtComparesTheBytesTheImageHolds)
{
    struct Case {
        std::size_t imageBytes;
        std::size_t wordsRead;
        std::uint64_t measured;
        bool endsThere;
    };
    const Case cases[] = {
        {0, 0, 0, true},
        {0, 1, 0, true},
        {5, 2, 5, true},
        {5, 3, 5, true},
        {6, 3, 6, true},
        {6, 1, 6, true},
        {6, 3, 5, false},
        {5, 2, 6, false},
        {300000, 10, 300000, true},
        {300000, 0, 299999, false},
        {300001, 150001, 300000, false},
    };
    for (const Case& c : cases) {
        MemoryBytes bytes(std::string(c.imageBytes, '\x5A'), 4096);
        image::ImageWordSource source(bytes);
        std::vector<std::uint16_t> words(c.wordsRead);
        source.readWords(words.data(), words.size());
        EXPECT_EQ(source.endsAt(c.measured), c.endsThere)
            << c.imageBytes << " bytes, " << c.wordsRead << " words read, measured " << c.measured;
        EXPECT_TRUE(source.atEnd());
        EXPECT_FALSE(source.readFailed());
    }
}

} // namespace
