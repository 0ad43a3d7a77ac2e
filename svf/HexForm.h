// Hexadecimal form of scan values: exactly four upper-case digits, zero-padded.
#pragma once

#include <cstdint>

namespace svf {

// Writes the four digits of `value` to `digits[0..3]`, most significant first.
inline void formatHex4(std::uint16_t value, char* digits)
{
    constexpr char hexDigits[] = "0123456789ABCDEF";
    digits[0] = hexDigits[(value >> 12) & 0xF];
    digits[1] = hexDigits[(value >> 8) & 0xF];
    digits[2] = hexDigits[(value >> 4) & 0xF];
    digits[3] = hexDigits[value & 0xF];
}

} // namespace svf
