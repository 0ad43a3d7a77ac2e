// Formats the SVF programming sequence onto an output stream.
#pragma once

#include "HexForm.h"
#include "SvfText.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>
#include <vector>

namespace svf {

// Writes one SVF file onto a stream it is handed and never opens, closes or checks. Callers use
// the operations in this order: writePreamble, writeLengthHeader, writeFiller, writeDataWord any
// number of times, writeTrailer. The text is gathered in a large block and handed to the stream
// in whole blocks; writeTrailer hands over the rest. Write errors are left in the stream's state
// for the caller to inspect once the stream is closed.
class SvfSequenceWriter {
public:
    // The largest length value the two header words carry.
    static constexpr std::int32_t maxLengthValue = 0xFFFFFF;

    explicit SvfSequenceWriter(std::ostream& out);
    SvfSequenceWriter(const SvfSequenceWriter&) = delete;
    SvfSequenceWriter& operator=(const SvfSequenceWriter&) = delete;

    // The 27 fixed set-up lines.
    void writePreamble();
    // Two header scans and their waits carrying the low 24 bits of `lengthValue`: its lowest
    // byte in the high half of the first word, bits 8 to 23 in the second word.
    void writeLengthHeader(std::int32_t lengthValue);
    // The 21 all-ones scans and their waits.
    void writeFiller();
    // One data scan of `word` and its wait.
    void writeDataWord(std::uint16_t word)
    {
        if (blockSize - blockUsed_ < scanPairTemplate.size()) {
            handOverBlock();
        }
        char* pair = block_.data() + blockUsed_;
        std::memcpy(pair, scanPairTemplate.data(), scanPairTemplate.size());
        formatHex4(word, pair + scanPairDigitsOffset);
        blockUsed_ += scanPairTemplate.size();
    }
    // The 3 closing lines; afterwards every byte of the file has been handed to the stream.
    void writeTrailer();

private:
    static constexpr std::size_t blockSize = 256 * 1024;

    void writeLine(std::string_view line);
    void handOverBlock();

    std::ostream& out_;
    std::vector<char> block_;
    std::size_t blockUsed_ = 0;
};

} // namespace svf
