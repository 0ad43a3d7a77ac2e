#include "image/ImageWordSource.h"

#include <algorithm>
#include <cstring>

namespace image {

namespace {

std::uint16_t littleEndianWord(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

// The kernel copies into a page-aligned buffer several times faster than into one that starts
// just past a cache line, as a plain heap allocation does. 256 KiB stays in the core's L2 cache
// while the words are taken from it, and costs few reads.
struct alignas(4096) ImageWordSource::Block {
    static constexpr std::size_t size = 256 * 1024;
    unsigned char bytes[size];
};

ImageWordSource::ImageWordSource(ImageByteSource& bytes) : bytes_(bytes), block_(new Block)
{
}

ImageWordSource::~ImageWordSource() = default;

ImageWordSource::WordRun ImageWordSource::takeWords(std::size_t maxCount)
{
    if (maxCount > 0 && !atEnd_ && blockEnd_ - blockNext_ < 2 && !refillBlock()) {
        atEnd_ = true;
    }
    if (maxCount == 0 || atEnd_) {
        return {nullptr, 0};
    }
    const WordRun run{block_->bytes + blockNext_, std::min(maxCount, (blockEnd_ - blockNext_) / 2)};
    blockNext_ += 2 * run.count;
    return run;
}

std::size_t ImageWordSource::readWords(std::uint16_t* words, std::size_t maxCount)
{
    std::size_t count = 0;
    while (count < maxCount) {
        const WordRun run = takeWords(maxCount - count);
        if (run.count == 0) {
            break;
        }
        for (std::size_t word = 0; word < run.count; ++word) {
            words[count + word] = littleEndianWord(run.bytes + 2 * word);
        }
        count += run.count;
    }
    return count;
}

bool ImageWordSource::endsAt(std::uint64_t length)
{
    atEnd_ = true;
    while (!sourceEnded_ && !readFailed_ && bytesSeen_ <= length) {
        blockNext_ = blockEnd_ = 0;
        refillBlock();
    }
    blockNext_ = blockEnd_ = 0;
    return !readFailed_ && bytesSeen_ == length;
}

// Reads the next block behind what is left of the current one. Returns false when no complete
// word is left or the source can't be read.
bool ImageWordSource::refillBlock()
{
    // Keep a lone byte left from the last block: it may pair with the next block's first.
    const std::size_t kept = blockEnd_ - blockNext_;
    std::memmove(block_->bytes, block_->bytes + blockNext_, kept);
    blockNext_ = 0;
    blockEnd_ = kept;
    while (blockEnd_ < 2 && !sourceEnded_ && !readFailed_) {
        const std::optional<std::size_t> count =
            bytes_.readBytes(block_->bytes + blockEnd_, Block::size - blockEnd_);
        if (!count) {
            readFailed_ = true;
        } else if (*count == 0) {
            sourceEnded_ = true;
        } else {
            blockEnd_ += *count;
            bytesSeen_ += *count;
        }
    }
    return blockEnd_ >= 2 && !readFailed_;
}

} // namespace image
