// Reads an image file as a stream of little-endian 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace svf {

// An image opened once for binary reading and handed out word by word, strictly in order:
// never skipping, rewinding or re-reading, so successive readers continue where the last stopped.
class ImageWordSource {
public:
    // What readWord returns once no complete word is left.
    static constexpr std::uint16_t endMarker = 0xFFFF;

    ImageWordSource();
    ~ImageWordSource();
    ImageWordSource(const ImageWordSource&) = delete;
    ImageWordSource& operator=(const ImageWordSource&) = delete;

    // Opens the regular file at `path` (or the one a link there leads to) for binary reading.
    // Returns false for a missing or unreadable file and for anything that is not a regular
    // file: a directory, FIFO or device is never opened, so opening cannot block. Reads nothing.
    bool open(const std::string& path);

    // The size in bytes of the file at `path`, asked of the file system by path; the open
    // input is neither used nor moved. Empty when the file can't be reached or sized.
    static std::optional<std::uintmax_t> measureLength(const std::string& path);

    // The next word, its first byte as the low half. When no complete word is left (a final
    // odd byte is never delivered), or the input can't be read, returns endMarker and sets the
    // end-of-input state, which stays set.
    std::uint16_t readWord();

    // Reads up to `maxCount` words into `words`, as that many readWord calls would, and returns
    // how many it read. Fewer than `maxCount` means a read met the end: the end-of-input state
    // is then set. Once it is set, returns 0 without reading.
    std::size_t readWords(std::uint16_t* words, std::size_t maxCount);

    // Whether a read has met the end of the image. Never reads ahead: right after the last
    // complete word this is still false.
    bool atEnd() const { return atEnd_; }

    // Whether the end-of-input state came from a read error rather than the end of the file.
    bool readFailed() const { return readFailed_; }

    // Releases the file; also done on destruction.
    void close();

private:
    static constexpr std::size_t blockSize = 64 * 1024;

    bool refillBlock();

    std::FILE* file_ = nullptr;
    std::vector<unsigned char> block_;
    std::size_t blockNext_ = 0;
    std::size_t blockEnd_ = 0;
    bool atEnd_ = false;
    bool readFailed_ = false;
};

} // namespace svf
