// The image bytes of a check, read from a file the checker opened.
#pragma once

#include "image/ImageByteSource.h"

#include <unistd.h>

#include <cerrno>

namespace svfcheck {

// Reads with plain read() calls, straight into the word source's page-aligned block: going
// through stdio would copy most bytes into its own, unaligned buffer first.
class ImageFileBytes final : public image::ImageByteSource {
public:
    // Reads `descriptor`, which stays the caller's to close.
    explicit ImageFileBytes(int descriptor) : descriptor_(descriptor) {}

    std::optional<std::size_t> readBytes(unsigned char* bytes, std::size_t capacity) override
    {
        for (;;) {
            const ssize_t count = ::read(descriptor_, bytes, capacity);
            if (count >= 0) {
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
    }

private:
    int descriptor_;
};

} // namespace svfcheck
