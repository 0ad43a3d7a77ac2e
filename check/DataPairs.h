// The data pairs of a file checked many at a time: the loop that reads nearly all of a large
// file. A pair is its scan with four digits and its wait, each ending in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace svfcheck {

// A data pair as it stands in the file, its digits as "0000".
constexpr char pairText[] = "SDR 16 TDI (0000);\r\nRUNTEST 2000 TCK;\r\n";
constexpr std::size_t pairSize = sizeof pairText - 1;
constexpr std::size_t pairDigitsAt = 12;
// Where the scan line of a pair ends, before its CR LF.
constexpr std::size_t pairScanSize = 18;

// The word the pair at `pair` carries, or nothing when its bytes are not a data pair.
std::optional<std::uint16_t> pairWord(const char* pair);

// How many of the `count` pairs at `text` are data pairs, before the first that is not one.
std::size_t dataPairsAt(const char* text, std::size_t count);

// How many of the `count` pairs at `text` carry `words`, in order, before the first that does
// not.
std::size_t pairsOfWordsAt(const char* text, std::size_t count, const std::uint16_t* words);

} // namespace svfcheck
