#include "image/ContentHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint64_t hashOf(const std::string& bytes, std::size_t firstPiece = SIZE_MAX, std::size_t secondPiece = 0)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    image::ContentHash hash;
    std::size_t at = 0;
    for (const std::size_t piece : {firstPiece, secondPiece}) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        hash.add(data + at, size);
        at += size;
    }
    hash.add(data + at, bytes.size() - at);
    return hash.value();
}

// However the bytes are split between calls, the hash is the same.
TEST(ContentHash, IgnoresHowTheBytesAreSplit)
{
    std::string bytes;
    for (int at = 0; at < 200; ++at) {
        bytes += static_cast<char>(at * 7 + 3);
    }
    const std::uint64_t whole = hashOf(bytes);
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        for (const std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{33}}) {
            EXPECT_EQ(hashOf(bytes, first, second), whole) << first << " then " << second;
        }
    }
}

// One byte changed anywhere, or one more byte, even a zero, changes the hash.
TEST(ContentHash, TellsEveryByteAndTheLength)
{
    const std::string bytes(100, '\0');
    const std::uint64_t original = hashOf(bytes);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        changed[at] = '\x01';
        EXPECT_NE(hashOf(changed), original) << at;
    }
    EXPECT_NE(hashOf(bytes + '\0'), original);
    EXPECT_NE(hashOf(std::string()), hashOf(std::string(1, '\0')));
}

} // namespace
