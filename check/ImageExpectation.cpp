/*
 * Works out the length value and data words due for an image, as a generator that the file reader
 * calls for one batch after another. The generators pull from one shared word source that only
 * moves forward, and wordsRead_ records how far it has come, so that a later part can skip to its
 * first word.
 */
#include "ImageExpectation.h"

#include <algorithm>
#include <vector>

namespace svfcheck {

namespace {

constexpr std::uintmax_t maxLengthValue = 0xFFFFFF;
// The word of every data pair once the image is exhausted.
constexpr std::uint16_t endMarker = 0xFFFF;

} // namespace

// Compares the room in all parts with the image's complete words. For 10 bytes, 4 parts hold 4 * 1
// words, fewer than 5, while 3 parts hold 3 * 2 and leave none out.
bool splitLeavesWordsOut(std::uintmax_t imageLength, int partCount)
{
    const auto count = static_cast<std::uintmax_t>(partCount);
    return count * ((imageLength / count + 1) / 2) < imageLength / 2;
}

bool lengthValueFits(std::uintmax_t imageLength, std::optional<int> partCount)
{
    if (!partCount) {
        return imageLength <= maxLengthValue;
    }
    // A part's header says its size plus one, so the limit applies to that sum.
    return imageLength / static_cast<std::uintmax_t>(*partCount) + 1 <= maxLengthValue;
}

ImageConversion::ImageConversion(image::ImageWordSource& words, std::uintmax_t imageLength)
    : words_(words), imageLength_(imageLength)
{
}

Expectation ImageConversion::expectationOf(std::optional<PartSelection> part)
{
    if (!part) {
        // Every word, then the end marker from the read that meets the end.
        return Expectation{static_cast<std::int32_t>(imageLength_),
                           [this, ended = false](std::uint16_t* words, std::size_t maxCount) mutable {
                               // When the end marker exactly fills a batch, the caller sees a full
                               // batch and asks again; this answers that nothing is left.
                               if (ended) {
                                   return std::size_t{0};
                               }
                               std::size_t count = words_.readWords(words, maxCount);
                               wordsRead_ += count;
                               if (count < maxCount) {
                                   words[count++] = endMarker;
                                   ended = true;
                               }
                               return count;
                           }};
    }
    const std::uintmax_t partSize = imageLength_ / static_cast<std::uintmax_t>(part->partCount);
    // Each part holds the next ceil(size / 2) words, the end marker once the image runs out.
    const std::uintmax_t wordsPerPart = (partSize + 1) / 2;
    // Part 3 of 3 of a 10-byte image has size 3 and 2 words: it starts at word 4, takes the last
    // word and ends with one marker.
    skipTo(wordsPerPart * static_cast<std::uintmax_t>(part->part - 1));
    return Expectation{static_cast<std::int32_t>(partSize + 1),
                       [this, remaining = wordsPerPart](std::uint16_t* words, std::size_t maxCount) mutable {
                           const auto count =
                               static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, maxCount));
                           const std::size_t read = words_.readWords(words, count);
                           wordsRead_ += read;
                           std::fill(words + read, words + count, endMarker);
                           // Markers count too, so a part comes to wordsPerPart words even where
                           // the image runs out.
                           remaining -= count;
                           return count;
                       }};
}

// Does nothing when the source already stands at or past `word`, as it cannot go back.
void ImageConversion::skipTo(std::uintmax_t word)
{
    std::vector<std::uint16_t> scratch(4096);
    while (wordsRead_ < word && !words_.atEnd()) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uintmax_t>(word - wordsRead_, scratch.size()));
        const std::size_t read = words_.readWords(scratch.data(), wanted);
        wordsRead_ += read;
        if (read < wanted) {
            break;
        }
    }
}

} // namespace svfcheck
