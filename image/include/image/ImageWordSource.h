// Reads an image as a stream of little-endian 16-bit words.
#pragma once

#include "image/ImageByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace image {

// The bytes of an image, handed out word by word, strictly in order: never skipping, rewinding
// or re-reading, so successive readers continue where the last stopped. Never opens anything:
// the bytes come from the source it is given, which must outlive it.
class ImageWordSource {
public:
    explicit ImageWordSource(ImageByteSource& bytes);
    ImageWordSource(const ImageWordSource&) = delete;
    ImageWordSource& operator=(const ImageWordSource&) = delete;
    ~ImageWordSource();

    // Words as they lie in the image: two bytes each, the low byte first.
    struct WordRun {
        const unsigned char* bytes;
        std::size_t count;
    };

    // Takes up to `maxCount` of the next words where they were read to, with no copy; the bytes
    // stay valid until the next call. Fewer come at the end of a read block. None come only when
    // a read met the end (a final odd byte is never delivered) or the source can't be read: the
    // end-of-input state is then set, and stays set, and no further read is made.
    WordRun takeWords(std::size_t maxCount);

    // Reads up to `maxCount` words into `words`, each its first byte as the low half, and
    // returns how many it read. Fewer than `maxCount` means the end-of-input state is set.
    std::size_t readWords(std::uint16_t* words, std::size_t maxCount);

    // Whether a read has met the end of the image. Never reads ahead: right after the last
    // complete word this is still false.
    bool atEnd() const { return atEnd_; }

    // Whether the end-of-input state came from a failed read rather than the end of the image.
    bool readFailed() const { return readFailed_; }

    // Whether the image holds exactly `length` bytes in all. Reads on past the words delivered,
    // discarding, until the source ends or has given more than `length` bytes; afterwards the
    // end-of-input state is set. False also when a read fails (readFailed tells).
    bool endsAt(std::uint64_t length);

private:
    struct Block;

    bool refillBlock();

    ImageByteSource& bytes_;
    std::unique_ptr<Block> block_;
    std::size_t blockNext_ = 0;
    std::size_t blockEnd_ = 0;
    std::uint64_t bytesSeen_ = 0; // all bytes the source has given, delivered or not
    bool sourceEnded_ = false;
    bool atEnd_ = false;
    bool readFailed_ = false;
};

} // namespace image
