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

// Whether the length value the converter writes for an image of `imageLength` bytes, whole or
// split `partCount` ways, fits the header.
bool lengthValueFits(std::uintmax_t imageLength, std::optional<int> partCount);

// The header length values and data words the converter writes for an image of `imageLength`
// bytes, read from its words once, from the start: the whole-image file, or a split run's parts
// in increasing order. The words must stay open while the expectations are used.
class ImageConversion {
public:
    ImageConversion(image::ImageWordSource& words, std::uintmax_t imageLength);

    // The whole-image file, or the given part, whose length value must fit the header (see
    // lengthValueFits). A part's words are found by reading past those of the parts before it,
    // so each expectation must be done with before the next is asked for.
    Expectation expectationOf(std::optional<PartSelection> part);

private:
    void skipTo(std::uintmax_t word);

    image::ImageWordSource& words_;
    std::uintmax_t imageLength_;
    std::uintmax_t wordsRead_ = 0;
};

} // namespace svfcheck
