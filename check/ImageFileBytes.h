// The image bytes of a check, read from a file the checker opened.
#pragma once

#include "image/ImageByteSource.h"

#include <cstdio>

namespace svfcheck {

// Reads through stdio, which hands a read as large as the word source's block straight to the
// system, into that page-aligned block, without a copy through its own buffer.
class ImageFileBytes final : public image::ImageByteSource {
public:
    // Reads `file`, which stays the caller's to close.
    explicit ImageFileBytes(std::FILE* file) : file_(file) {}

    std::optional<std::size_t> readBytes(unsigned char* bytes, std::size_t capacity) override
    {
        const std::size_t count = std::fread(bytes, 1, capacity, file_);
        if (count == 0 && std::ferror(file_) != 0) {
            return std::nullopt;
        }
        return count;
    }

private:
    std::FILE* file_;
};

} // namespace svfcheck
