#include "SvfSequenceWriter.h"

namespace svf {

SvfSequenceWriter::SvfSequenceWriter(std::ostream& out) : out_(out), block_(blockSize) {}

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

void SvfSequenceWriter::writeTrailer()
{
    for (std::string_view line : trailerLines) {
        writeLine(line);
    }
    handOverBlock();
}

void SvfSequenceWriter::writeLine(std::string_view line)
{
    if (blockSize - blockUsed_ < line.size() + lineEnd.size()) {
        handOverBlock();
    }
    char* text = block_.data() + blockUsed_;
    std::memcpy(text, line.data(), line.size());
    std::memcpy(text + line.size(), lineEnd.data(), lineEnd.size());
    blockUsed_ += line.size() + lineEnd.size();
}

void SvfSequenceWriter::handOverBlock()
{
    out_.write(block_.data(), static_cast<std::streamsize>(blockUsed_));
    blockUsed_ = 0;
}

} // namespace svf
