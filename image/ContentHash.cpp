#include "image/ContentHash.h"

#include <algorithm>
#include <cstring>

namespace image {

namespace {

// Odd 64-bit constants with well-spread bits, as multiplicative hashes use.
constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9u;

std::uint64_t rotateLeft(std::uint64_t value, unsigned bits)
{
    return value << bits | value >> (64 - bits);
}

std::uint64_t littleEndian64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (unsigned at = 0; at < 8; ++at) {
        value |= std::uint64_t{bytes[at]} << (8 * at);
    }
    return value;
}

std::uint64_t mixed(std::uint64_t lane, std::uint64_t word)
{
    return rotateLeft(lane + word * prime2, 31) * prime1;
}

std::uint64_t finalMix(std::uint64_t value)
{
    value ^= value >> 33;
    value *= prime2;
    value ^= value >> 29;
    value *= prime3;
    return value ^ value >> 32;
}

} // namespace

ContentHash::ContentHash() : lanes_{prime1 + prime2, prime2, 0, 0 - prime1}
{
}

void ContentHash::add(const unsigned char* bytes, std::size_t size)
{
    length_ += size;
    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(size, stripeSize - pendingSize_);
        std::memcpy(pending_ + pendingSize_, bytes, taken);
        pendingSize_ += taken;
        bytes += taken;
        size -= taken;
        if (pendingSize_ < stripeSize) {
            return;
        }
        addStripe(pending_);
        pendingSize_ = 0;
    }
    for (; size >= stripeSize; bytes += stripeSize, size -= stripeSize) {
        addStripe(bytes);
    }
    std::memcpy(pending_, bytes, size);
    pendingSize_ = size;
}

std::uint64_t ContentHash::value() const
{
    std::uint64_t value = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) + rotateLeft(lanes_[2], 12) +
                          rotateLeft(lanes_[3], 18);
    value ^= length_ * prime3;
    for (std::size_t at = 0; at < pendingSize_; ++at) {
        value = rotateLeft(value ^ (pending_[at] * prime3), 11) * prime1;
    }
    return finalMix(value);
}

void ContentHash::addStripe(const unsigned char* stripe)
{
    for (std::size_t lane = 0; lane < 4; ++lane) {
        lanes_[lane] = mixed(lanes_[lane], littleEndian64(stripe + 8 * lane));
    }
}

} // namespace image
