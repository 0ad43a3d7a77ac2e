// Formats the SVF programming sequence onto an output stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace svf {

// Writes one SVF file onto a stream it is handed and never opens, closes or checks. Callers use
// the operations in this order: writePreamble, writeLengthHeader, writeFiller, writeDataWord(s)
// any number of times, writeTrailer. The stream is taken to start at the beginning of a file.
// Scan pairs are gathered and handed to the stream in large blocks; writeTrailer hands over the
// rest. Write errors are left in the stream's state for the caller to inspect once the stream
// is closed.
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
    void writeDataWord(std::uint16_t word);
    // One data scan and its wait for each of the `count` words at `words`, in order.
    void writeDataWords(const std::uint16_t* words, std::size_t count);
    // The 3 closing lines; afterwards every byte of the file has been handed to the stream.
    void writeTrailer();

private:
    void writeLine(std::string_view line);
    void handOverUpTo(std::size_t end);
    void startNextCycle();

    std::ostream& out_;
    // Scan-pair text, prefilled so that formatting a pair means writing its four digits alone.
    std::vector<char> pairText_;
    std::size_t formattedEnd_ = 0;      // how far pairText_ holds formatted pairs
    std::size_t handedOverEnd_ = 0;     // how far pairText_ has been handed to the stream
    std::uint64_t bytesHandedOver_ = 0; // all text handed over: the offset in the file
};

} // namespace svf
