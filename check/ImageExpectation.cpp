#include "ImageExpectation.h"

#include <algorithm>
#include <vector>

namespace svfcheck {

namespace {

constexpr std::uintmax_t maxLengthValue = 0xFFFFFF;
// The word of every data pair once the image is exhausted.
constexpr std::uint16_t endMarker = 0xFFFF;

void skipWords(image::ImageWordSource& image, std::uintmax_t count)
{
    std::vector<std::uint16_t> scratch(4096);
    while (count > 0 && !image.atEnd()) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(count, scratch.size()));
        image.readWords(scratch.data(), wanted);
        count -= wanted;
    }
}

} // namespace

bool splitLeavesWordsOut(std::uintmax_t imageLength, int partCount)
{
    const auto count = static_cast<std::uintmax_t>(partCount);
    return count * ((imageLength / count + 1) / 2) < imageLength / 2;
}

std::optional<Expectation> conversionOf(image::ImageWordSource& image, std::uintmax_t imageLength,
                                        std::optional<PartSelection> part)
{
    if (!part) {
        if (imageLength > maxLengthValue) {
            return std::nullopt;
        }
        // Every word, then the end marker from the read that meets the end.
        return Expectation{static_cast<std::int32_t>(imageLength),
                           [&image, ended = false](std::uint16_t* words, std::size_t maxCount) mutable {
                               if (ended) {
                                   return std::size_t{0};
                               }
                               std::size_t count = image.readWords(words, maxCount);
                               if (count < maxCount) {
                                   words[count++] = endMarker;
                                   ended = true;
                               }
                               return count;
                           }};
    }
    const std::uintmax_t partSize = imageLength / static_cast<std::uintmax_t>(part->partCount);
    if (partSize + 1 > maxLengthValue) {
        return std::nullopt;
    }
    // Each part holds the next ceil(size / 2) words, the end marker once the image runs out.
    const std::uintmax_t wordsPerPart = (partSize + 1) / 2;
    skipWords(image, wordsPerPart * static_cast<std::uintmax_t>(part->part - 1));
    return Expectation{
        static_cast<std::int32_t>(partSize + 1),
        [&image, remaining = wordsPerPart](std::uint16_t* words, std::size_t maxCount) mutable {
            const auto count = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, maxCount));
            const std::size_t read = image.readWords(words, count);
            std::fill(words + read, words + count, endMarker);
            remaining -= count;
            return count;
        }};
}

} // namespace svfcheck
