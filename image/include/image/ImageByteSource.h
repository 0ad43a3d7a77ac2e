// Where an image's bytes come from: a file the caller opened, or a test's stand-in.
#pragma once

#include <cstddef>
#include <optional>

namespace image {

class ImageByteSource {
public:
    // Reads up to `capacity` bytes into `bytes`, in file order. Returns how many were read, 0 at
    // the end of the image, or nothing when the read failed.
    virtual std::optional<std::size_t> readBytes(unsigned char* bytes, std::size_t capacity) = 0;

protected:
    ImageByteSource() = default;
    ImageByteSource(const ImageByteSource&) = default;
    ImageByteSource& operator=(const ImageByteSource&) = default;
    ~ImageByteSource() = default;
};

} // namespace image
