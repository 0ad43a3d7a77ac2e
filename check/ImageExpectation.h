// What the converter writes for an image: the expectation a file is checked against.
#pragma once

#include "SvfFileReader.h"

#include "image/ImageWordSource.h"

#include <cstdint>
#include <optional>

namespace svfcheck {

// Part `part` (1 to `partCount`) of a split run.
struct PartSelection {
    int part = 1;
    int partCount = 1;
};

// Whether a `partCount`-way split of an image of `imageLength` bytes would leave some of its
// complete words out of every part: the converter refuses such a split and writes no file.
bool splitLeavesWordsOut(std::uintmax_t imageLength, int partCount);

// The header length value and data words the converter writes for the open `image` of
// `imageLength` bytes: the whole-image file, or the given part of a split run. `image` must
// stay open while the expectation is used; a part's words are found by reading past the words
// of the parts before it. Empty when the length value would not fit the header.
std::optional<Expectation> conversionOf(image::ImageWordSource& image, std::uintmax_t imageLength,
                                        std::optional<PartSelection> part);

} // namespace svfcheck
