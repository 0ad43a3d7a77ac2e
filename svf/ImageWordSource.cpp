#include "ImageWordSource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace svf {

namespace {

std::uint16_t littleEndianWord(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

ImageWordSource::ImageWordSource() : block_(blockSize)
{
}

ImageWordSource::~ImageWordSource()
{
    close();
}

bool ImageWordSource::open(const std::string& path)
{
    close();
    // Asked first because opening a FIFO with no writer would block, and a device or
    // directory would read as an endless or bogus image.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    blockNext_ = blockEnd_ = 0;
    atEnd_ = readFailed_ = false;
    return file_ != nullptr;
}

std::optional<std::uintmax_t> ImageWordSource::measureLength(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    return length;
}

std::uint16_t ImageWordSource::readWord()
{
    if (blockEnd_ - blockNext_ >= 2) {
        blockNext_ += 2;
        return littleEndianWord(block_.data() + blockNext_ - 2);
    }
    std::uint16_t word = endMarker;
    readWords(&word, 1);
    return word;
}

std::size_t ImageWordSource::readWords(std::uint16_t* words, std::size_t maxCount)
{
    std::size_t count = 0;
    while (count < maxCount && !atEnd_) {
        if (blockEnd_ - blockNext_ < 2 && !refillBlock()) {
            break;
        }
        const std::size_t available = std::min(maxCount - count, (blockEnd_ - blockNext_) / 2);
        const unsigned char* bytes = block_.data() + blockNext_;
        for (std::size_t word = 0; word < available; ++word, bytes += 2) {
            words[count + word] = littleEndianWord(bytes);
        }
        blockNext_ += 2 * available;
        count += available;
    }
    return count;
}

// Reads the next block behind what is left of the current one. Returns false, with the
// end-of-input state set, when no complete word is left or the input can't be read.
bool ImageWordSource::refillBlock()
{
    if (file_ != nullptr) {
        // Keep a lone byte left from the last block: it may pair with the next block's first.
        const std::size_t kept = blockEnd_ - blockNext_;
        std::memmove(block_.data(), block_.data() + blockNext_, kept);
        blockNext_ = 0;
        blockEnd_ = kept + std::fread(block_.data() + kept, 1, blockSize - kept, file_);
        if (std::ferror(file_) != 0) {
            readFailed_ = true;
        } else if (blockEnd_ >= 2) {
            return true;
        }
    }
    atEnd_ = true;
    blockNext_ = blockEnd_ = 0;
    return false;
}

void ImageWordSource::close()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace svf
