// Formats the SVF programming sequence and hands its text to a byte sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace svf {

// Receives the text of one SVF file, in file order.
class SvfByteSink {
public:
    // Takes the `size` bytes at `bytes`. Returns false when they could not all be written.
    virtual bool write(const char* bytes, std::size_t size) = 0;

protected:
    SvfByteSink() = default;
    SvfByteSink(const SvfByteSink&) = default;
    SvfByteSink& operator=(const SvfByteSink&) = default;
    ~SvfByteSink() = default;
};

// Writes one SVF file to a sink it is handed and never opens or closes anything. Callers use
// the operations in this order, on which the place of the pairs in the prefilled text relies:
// writePreamble, writeLengthHeader, writeFiller, writeDataWord(s) any number of times,
// endBody; then, once the file is to look complete, writeTrailer on the same sink. The body
// reaches the sink in blocks of blockSize bytes, each starting at a multiple of blockSize in the
// file; endBody hands over the shorter last block. After the first hand-over the sink refuses,
// nothing more is formatted or handed over, and failed() tells.
class SvfSequenceWriter {
public:
    // The data word that pads a file once the image is exhausted: all ones, like the filler.
    static constexpr std::uint16_t endMarker = 0xFFFF;
    // The largest length value the two header words carry.
    static constexpr std::int32_t maxLengthValue = 0xFFFFFF;
    // Small enough that the buffer stays in the core's L2 cache while the kernel copies it
    // out; any smaller and the kernel's cost per write outweighs that.
    static constexpr std::size_t blockSize = std::size_t{256} << 10;

    // The exact size in bytes of a file with `dataWordCount` data pairs.
    static std::uint64_t fileSize(std::uint64_t dataWordCount);

    // Allocates and prefills the buffer the next writer on this thread takes, so that a run can
    // make every allocation it needs before it creates a file.
    static void prepareBuffer();

    explicit SvfSequenceWriter(SvfByteSink& sink);
    SvfSequenceWriter(const SvfSequenceWriter&) = delete;
    SvfSequenceWriter& operator=(const SvfSequenceWriter&) = delete;
    ~SvfSequenceWriter();

    // The 27 fixed set-up lines.
    void writePreamble();
    // Two header scans and their waits carrying the low 24 bits of `lengthValue`: its lowest
    // byte in the high half of the first word, bits 8 to 23 in the second word.
    void writeLengthHeader(std::int32_t lengthValue);
    // The 21 all-ones scans and their waits.
    void writeFiller();
    // One data scan of `word` and its wait.
    void writeDataWord(std::uint16_t word);
    // One data scan and its wait for each of the `count` words at `littleEndianWords`, in
    // order: two bytes each, the low byte first, as words lie in an image.
    void writeDataWords(const unsigned char* littleEndianWords, std::size_t count);
    // Hands over the rest of the text written: the file then lacks only its 3 closing lines,
    // without which a reader sees it is incomplete.
    void endBody();
    // The 3 closing lines, handed to `sink` in one piece after a writer's endBody; afterwards
    // every byte of the file has been handed over. False when the sink refused them.
    static bool writeTrailer(SvfByteSink& sink);

    // Whether the sink refused a block.
    bool failed() const { return failed_; }

    struct Buffer;

private:
    void writeLine(std::string_view line);
    void append(const char* bytes, std::size_t size);
    void handOver();

    SvfByteSink& sink_;
    // Prefilled with scan-pair text, so that formatting a pair means writing its four digits.
    std::unique_ptr<Buffer> buffer_;
    std::size_t blockStart_ = 0;    // where in buffer_ the current block begins
    std::size_t blockUsed_ = 0;     // how much of the current block is written
    std::uint64_t blockOffset_ = 0; // the current block's offset in the file
    // What other text overwrote of the prefill in the current block, restored after hand-over.
    std::size_t overwrittenBegin_ = 0;
    std::size_t overwrittenEnd_ = 0;
    bool failed_ = false;
};

} // namespace svf
