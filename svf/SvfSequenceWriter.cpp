#include "SvfSequenceWriter.h"

#include "HexForm.h"
#include "SvfText.h"

#include <algorithm>
#include <cstring>

namespace svf {

namespace {

constexpr std::size_t pairSize = scanPairTemplate.size();

// Text is handed over in whole pages that end on page boundaries of the file: a write that ends
// mid-page makes the kernel visit that page-cache page twice, which costs about a quarter of
// the write time.
constexpr std::size_t pageSize = 4096;

// Pairs formatted per cycle through the prefilled text (156 KiB): few system calls, and the text
// stays in cache from one cycle to the next.
constexpr std::size_t cyclePairs = 4096;
constexpr std::size_t cycleBytes = cyclePairs * pairSize;

// A cycle's pairs are formatted on past its end until a page boundary lies in that overflow.
constexpr std::size_t formatLimit = cycleBytes + pageSize;
constexpr std::size_t overflowPairs = pageSize / pairSize + 2;
// Formatting stops at the first pair that reaches formatLimit, so that pair must fit.
static_assert((cyclePairs + overflowPairs) * pairSize >= formatLimit + pairSize - 1);

} // namespace

SvfSequenceWriter::SvfSequenceWriter(std::ostream& out) : out_(out)
{
    pairText_.reserve((cyclePairs + overflowPairs) * pairSize);
    for (std::size_t pair = 0; pair < cyclePairs + overflowPairs; ++pair) {
        pairText_.insert(pairText_.end(), scanPairTemplate.begin(), scanPairTemplate.end());
    }
}

void SvfSequenceWriter::writePreamble()
{
    for (std::string_view line : preambleLines) {
        writeLine(line);
    }
    for (std::uint16_t value : preambleScanValues) {
        writeDataWord(value);
    }
}

void SvfSequenceWriter::writeLengthHeader(std::int32_t lengthValue)
{
    // Shift the two's-complement form, so a negative value keeps its low 24 bits too.
    const auto bits = static_cast<std::uint32_t>(lengthValue);
    writeDataWord(static_cast<std::uint16_t>((bits & 0xFFu) << 8));
    writeDataWord(static_cast<std::uint16_t>((bits >> 8) & 0xFFFFu));
}

void SvfSequenceWriter::writeFiller()
{
    for (std::size_t pair = 0; pair < fillerPairCount; ++pair) {
        writeDataWord(fillerScanValue);
    }
}

void SvfSequenceWriter::writeDataWord(std::uint16_t word)
{
    writeDataWords(&word, 1);
}

void SvfSequenceWriter::writeDataWords(const std::uint16_t* words, std::size_t count)
{
    while (count > 0) {
        if (formattedEnd_ >= formatLimit) {
            startNextCycle();
        }
        const std::size_t pairs = std::min(count, (formatLimit - formattedEnd_ + pairSize - 1) / pairSize);
        char* digits = pairText_.data() + formattedEnd_ + scanPairDigitsOffset;
        for (std::size_t pair = 0; pair < pairs; ++pair, digits += pairSize) {
            formatHex4(words[pair], digits);
        }
        formattedEnd_ += pairs * pairSize;
        words += pairs;
        count -= pairs;
    }
}

void SvfSequenceWriter::writeTrailer()
{
    for (std::string_view line : trailerLines) {
        writeLine(line);
    }
}

void SvfSequenceWriter::writeLine(std::string_view line)
{
    handOverUpTo(formattedEnd_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.write(lineEnd.data(), static_cast<std::streamsize>(lineEnd.size()));
    bytesHandedOver_ += line.size() + lineEnd.size();
}

void SvfSequenceWriter::handOverUpTo(std::size_t end)
{
    out_.write(pairText_.data() + handedOverEnd_, static_cast<std::streamsize>(end - handedOverEnd_));
    bytesHandedOver_ += end - handedOverEnd_;
    handedOverEnd_ = end;
}

// Hands over the text up to the last page boundary of the file within it, which lies past the
// cycle's end, and moves the overflow's pairs to the front, where the same layout repeats.
void SvfSequenceWriter::startNextCycle()
{
    const std::uint64_t fileEnd = bytesHandedOver_ + (formattedEnd_ - handedOverEnd_);
    handOverUpTo(formattedEnd_ - static_cast<std::size_t>(fileEnd % pageSize));
    std::memcpy(pairText_.data(), pairText_.data() + cycleBytes, formattedEnd_ - cycleBytes);
    formattedEnd_ -= cycleBytes;
    handedOverEnd_ -= cycleBytes;
}

} // namespace svf
