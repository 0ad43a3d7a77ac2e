// Hexadecimal form of scan values: exactly four upper-case digits, zero-padded.
#pragma once

#include <cstdint>
#include <cstring>

namespace svf {

// The two digits of every byte value, so a scan value takes two lookups.
struct HexPairTable {
    char digits[256][2];
};

constexpr HexPairTable makeHexPairTable()
{
    constexpr char hexDigits[] = "0123456789ABCDEF";
    HexPairTable table{};
    for (int value = 0; value < 256; ++value) {
        table.digits[value][0] = hexDigits[value >> 4];
        table.digits[value][1] = hexDigits[value & 0xF];
    }
    return table;
}

inline constexpr HexPairTable hexPairs = makeHexPairTable();

// Writes the four digits of `value` to `digits[0..3]`, most significant first.
inline void formatHex4(std::uint16_t value, char* digits)
{
    std::memcpy(digits, hexPairs.digits[value >> 8], 2);
    std::memcpy(digits + 2, hexPairs.digits[value & 0xFF], 2);
}

} // namespace svf
