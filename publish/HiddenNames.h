// The seeds of the hidden names the policy makes beside an output (temporary files, kept old
// files, the case probe).
#pragma once

#include <cstdint>

namespace publish {

// Spreads `value`'s bits over the whole word (SplitMix64's finaliser), so that the names made
// from consecutive seeds differ in every letter, not just the first.
inline std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ value >> 31) * 0xBF58476D1CE4E5B9u;
    return value ^ value >> 29;
}

} // namespace publish
