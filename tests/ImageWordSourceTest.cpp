#include "ImageWordSource.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

namespace {

using testing_support::TempDirectory;

// Reads until the end marker, checking that atEnd() turns true only with the read that
// meets the end, and stays there.
std::vector<std::uint16_t> readAllWords(svf::ImageWordSource& source)
{
    std::vector<std::uint16_t> words;
    for (;;) {
        EXPECT_FALSE(source.atEnd());
        const std::uint16_t word = source.readWord();
        if (source.atEnd()) {
            EXPECT_EQ(word, svf::ImageWordSource::endMarker);
            break;
        }
        words.push_back(word);
    }
    EXPECT_EQ(source.readWord(), svf::ImageWordSource::endMarker);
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
        TempDirectory directory;
        const std::string image = directory.write("image.bin", c.bytes).string();
        svf::ImageWordSource source;
        ASSERT_TRUE(source.open(image));
        EXPECT_EQ(readAllWords(source), c.words) << c.bytes.size() << "-byte image";
        EXPECT_FALSE(source.readFailed());
        EXPECT_EQ(svf::ImageWordSource::measureLength(image), c.bytes.size());
    }
}

// An odd length much larger than the read block, so a word straddles block boundaries.
TEST(ImageWordSource, LargeImageArrivesWholeAcrossReadBlocks)
{
    std::mt19937 random(7);
    std::string bytes(1000001, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    TempDirectory directory;
    const std::string image = directory.write("image.bin", bytes).string();
    svf::ImageWordSource source;
    ASSERT_TRUE(source.open(image));
    const std::vector<std::uint16_t> words = readAllWords(source);
    ASSERT_EQ(words.size(), bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        ASSERT_EQ(words[i], low | (high << 8)) << "word " << i;
    }
}

TEST(ImageWordSource, ReadWordsStopsShortOnlyAtTheEnd)
{
    TempDirectory directory;
    const std::string image = directory.write("image.bin", "\x01\x02\x03\x04\x05\x06\x07").string();
    svf::ImageWordSource source;
    ASSERT_TRUE(source.open(image));
    std::uint16_t words[4] = {};
    EXPECT_EQ(source.readWords(words, 2), 2u);
    EXPECT_FALSE(source.atEnd());
    EXPECT_EQ(source.readWords(words + 2, 2), 1u);
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.readWords(words, 4), 0u);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 3),
              (std::vector<std::uint16_t>{0x0201, 0x0403, 0x0605}));
}

TEST(ImageWordSource, MeasuringByPathLeavesTheOpenInputWhereItWas)
{
    TempDirectory directory;
    const std::string image = directory.write("image.bin", "\x12\x34\x56\x78\x9A").string();
    svf::ImageWordSource source;
    ASSERT_TRUE(source.open(image));
    EXPECT_EQ(source.readWord(), 0x3412);
    EXPECT_EQ(svf::ImageWordSource::measureLength(image), 5u);
    EXPECT_EQ(source.readWord(), 0x7856);
    EXPECT_FALSE(source.atEnd());
    EXPECT_EQ(source.readWord(), svf::ImageWordSource::endMarker);
    EXPECT_TRUE(source.atEnd());
}

TEST(ImageWordSource, OpensOnlyRegularFiles)
{
    TempDirectory directory;
    const std::filesystem::path image = directory.write("image.bin", "\x01\x02");
    std::filesystem::create_symlink(image, directory.path() / "link");
    const std::filesystem::path fifo = directory.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    svf::ImageWordSource source;
    EXPECT_TRUE(source.open((directory.path() / "link").string()));
    EXPECT_EQ(source.readWord(), 0x0201);
    for (const std::filesystem::path& refused :
         {directory.path() / "missing", directory.path(), fifo, std::filesystem::path("/dev/zero")}) {
        EXPECT_FALSE(source.open(refused.string())) << refused;
    }
    EXPECT_FALSE(svf::ImageWordSource::measureLength((directory.path() / "missing").string()));
}

// /proc/self/mem passes for a regular file but fails every read at offset 0.
TEST(ImageWordSource, ReadErrorEndsTheInputAndIsReported)
{
    svf::ImageWordSource source;
    if (!source.open("/proc/self/mem")) {
        GTEST_SKIP() << "/proc/self/mem can't be opened here";
    }
    EXPECT_EQ(source.readWord(), svf::ImageWordSource::endMarker);
    EXPECT_TRUE(source.atEnd());
    EXPECT_TRUE(source.readFailed());
    EXPECT_EQ(source.readWord(), svf::ImageWordSource::endMarker);
}

} // namespace
