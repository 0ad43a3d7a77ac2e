// Reads an image file as a stream of little-endian 16-bit words.
#pragma once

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
    std::uint16_t readWord()
    {
        if (blockEnd_ - blockNext_ < 2) {
            return readWordAfterRefill();
        }
        const unsigned char* bytes = block_.data() + blockNext_;
        blockNext_ += 2;
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    }

    // Whether a read has met the end of the image. Never reads ahead: right after the last
    // complete word this is still false.
    bool atEnd() const { return atEnd_; }

    // Whether the end-of-input state came from a read error rather than the end of the file.
    bool readFailed() const { return readFailed_; }

    // Releases the file; also done on destruction.
    void close();

private:
    static constexpr std::size_t blockSize = 128 * 1024;

    std::uint16_t readWordAfterRefill();

    std::FILE* file_ = nullptr;
    std::vector<unsigned char> block_;
    std::size_t blockNext_ = 0;
    std::size_t blockEnd_ = 0;
    bool atEnd_ = false;
    bool readFailed_ = false;
};

} // namespace svf
