#include "svf/SvfSequenceWriter.h"

#include "HexForm.h"
#include "SvfText.h"

#include <algorithm>
#include <cstring>

namespace svf {

namespace {

constexpr std::size_t pairSize = scanPairTemplate.size();

template <std::size_t count> constexpr std::size_t linesSize(const std::string_view (&lines)[count])
{
    std::size_t size = 0;
    for (std::string_view line : lines) {
        size += line.size() + lineEnd.size();
    }
    return size;
}

constexpr std::size_t fixedPairCount = std::size(preambleScanValues) + 2 + fillerPairCount;
constexpr std::uint64_t fixedSize =
    linesSize(preambleLines) + fixedPairCount * pairSize + linesSize(trailerLines);

} // namespace

// Page-aligned, so that the kernel's copy out of it runs at full speed.
struct alignas(4096) SvfSequenceWriter::Block {
    char bytes[blockSize];
};

std::uint64_t SvfSequenceWriter::fileSize(std::uint64_t dataWordCount)
{
    return fixedSize + dataWordCount * pairSize;
}

SvfSequenceWriter::SvfSequenceWriter(SvfByteSink& sink) : sink_(sink), block_(new Block)
{
}

SvfSequenceWriter::~SvfSequenceWriter() = default;

void SvfSequenceWriter::writePreamble()
{
    for (std::string_view line : preambleLines) {
        writeLine(line);
    }
    writeDataWords(preambleScanValues, std::size(preambleScanValues));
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
    while (count > 0 && !failed_) {
        const std::size_t pairsThatFit = (blockSize - blockUsed_) / pairSize;
        if (pairsThatFit == 0) {
            // The pair crosses into the next block.
            char pair[pairSize];
            std::memcpy(pair, scanPairTemplate.data(), pairSize);
            formatHex4(*words, pair + scanPairDigitsOffset);
            append(pair, pairSize);
            ++words;
            --count;
            continue;
        }
        const std::size_t pairs = std::min(count, pairsThatFit);
        char* text = block_->bytes + blockUsed_;
        for (std::size_t pair = 0; pair < pairs; ++pair, text += pairSize) {
            std::memcpy(text, scanPairTemplate.data(), pairSize);
            formatHex4(words[pair], text + scanPairDigitsOffset);
        }
        blockUsed_ += pairs * pairSize;
        words += pairs;
        count -= pairs;
    }
}

void SvfSequenceWriter::writeTrailer()
{
    for (std::string_view line : trailerLines) {
        writeLine(line);
    }
    if (blockUsed_ > 0) {
        handOver();
    }
}

void SvfSequenceWriter::writeLine(std::string_view line)
{
    append(line.data(), line.size());
    append(lineEnd.data(), lineEnd.size());
}

void SvfSequenceWriter::append(const char* bytes, std::size_t size)
{
    while (size > 0 && !failed_) {
        const std::size_t part = std::min(size, blockSize - blockUsed_);
        std::memcpy(block_->bytes + blockUsed_, bytes, part);
        blockUsed_ += part;
        bytes += part;
        size -= part;
        if (blockUsed_ == blockSize) {
            handOver();
        }
    }
}

void SvfSequenceWriter::handOver()
{
    failed_ = !sink_.write(block_->bytes, blockUsed_);
    blockUsed_ = 0;
}

} // namespace svf
