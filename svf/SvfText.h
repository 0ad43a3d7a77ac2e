// The fixed text of every SVF file the converter writes. Keeping it in one place makes the
// byte-exact output easy to review against a player's expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace svf {

// Players read both line-end styles, but devices' reference files use CR LF, so we write it
// ourselves and open every output in binary mode.
constexpr std::string_view lineEnd = "\r\n";

constexpr std::string_view preambleLines[] = {
    "!", // an SVF comment line with no text
    "SIR 10 TDI (1A6);",
    "RUNTEST 10000 TCK;",
    "SDR 18 TDI (3FFFF);",
    "SIR 10 TDI (10E);",
    "SDR 23 TDI (07FFF);",
    "RUNTEST 50 TCK;",
    "SIR 10 TDI (196);",
    "RUNTEST 2000 TCK;",
};

// The 16-bit scans that end the preamble, each followed by the 2000-clock wait.
constexpr std::uint16_t preambleScanValues[] = {0x2070, 0x7007, 0x7FE0, 0xFFFF, 0x8FFF,
                                                0xFFFF, 0xFFFF, 0xFFFF, 0x8020};

constexpr std::size_t fillerPairCount = 21;
constexpr std::uint16_t fillerScanValue = 0xFFFF;

// One 16-bit scan and its wait. The four X are replaced by the scan value.
constexpr std::string_view scanPairTemplate = "SDR 16 TDI (XXXX);\r\nRUNTEST 2000 TCK;\r\n";
constexpr std::size_t scanPairDigitsOffset = 12;
static_assert(scanPairTemplate.substr(scanPairDigitsOffset, 4) == "XXXX");

constexpr std::string_view trailerLines[] = {
    "SIR 10 TDI (03E);",
    "RUNTEST 200 TCK;",
    "SDR 18 TDI (3FFFF) TDO (00002) MASK (00003);",
};

} // namespace svf
