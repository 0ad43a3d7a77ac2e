#include "SvfSequenceWriter.h"

#include "HexForm.h"
#include "SvfText.h"

#include <algorithm>

namespace svf {

SvfSequenceWriter::SvfSequenceWriter(std::ostream& out) : out_(out)
{
    pairBlock_.reserve(pairsPerBlock * scanPairTemplate.size());
    for (std::size_t pair = 0; pair < pairsPerBlock; ++pair) {
        pairBlock_.insert(pairBlock_.end(), scanPairTemplate.begin(), scanPairTemplate.end());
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
    constexpr std::size_t pairSize = scanPairTemplate.size();
    while (count > 0) {
        if (pairsUsed_ == pairsPerBlock) {
            handOverPairs();
        }
        const std::size_t pairs = std::min(count, pairsPerBlock - pairsUsed_);
        char* digits = pairBlock_.data() + pairsUsed_ * pairSize + scanPairDigitsOffset;
        for (std::size_t pair = 0; pair < pairs; ++pair, digits += pairSize) {
            formatHex4(words[pair], digits);
        }
        pairsUsed_ += pairs;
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
    handOverPairs();
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.write(lineEnd.data(), static_cast<std::streamsize>(lineEnd.size()));
}

void SvfSequenceWriter::handOverPairs()
{
    out_.write(pairBlock_.data(), static_cast<std::streamsize>(pairsUsed_ * scanPairTemplate.size()));
    pairsUsed_ = 0;
}

} // namespace svf
