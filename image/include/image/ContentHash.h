// A fast 64-bit hash of a byte stream, to tell whether a file still holds what was read of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

// Hashes bytes in the order they are added; how they are split between calls does not change
// the value. Not meant to resist a forger: one who may write the file could change it anyway.
class ContentHash {
public:
    ContentHash();

    void add(const unsigned char* bytes, std::size_t size);

    // The hash of every byte added so far, their count included.
    std::uint64_t value() const;

private:
    static constexpr std::size_t stripeSize = 32;

    void addStripe(const unsigned char* stripe);

    // Four lanes, so that their multiplications overlap in the processor.
    std::uint64_t lanes_[4];
    unsigned char pending_[stripeSize] = {};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace image
