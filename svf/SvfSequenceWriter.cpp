#include "svf/SvfSequenceWriter.h"

#include "HexForm.h"
#include "SvfText.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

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
// The plain lines before the first scan pair.
constexpr std::size_t leadingTextSize = linesSize(preambleLines);
constexpr std::size_t trailerSize = linesSize(trailerLines);
constexpr std::uint64_t fixedSize = leadingTextSize + fixedPairCount * pairSize + trailerSize;

// A block's text lies in the prefilled buffer wherever the pair layout there matches the block's;
// it starts on a cache line, so the kernel copies out of it at full speed. Since the pair size is
// odd, some multiple of the cache line below cacheLine * pairSize has every offset within a pair.
constexpr std::size_t cacheLine = 64;
constexpr std::size_t latestBlockStart = cacheLine * pairSize;
// Without it handOver never finds a block start for some phases, and loops for ever.
static_assert(std::gcd(cacheLine, pairSize) == 1, "every phase of a pair falls on some cache line");
// The earliest block start is one cache line in: room before it for the head of a pair that
// ran on from the block before.
static_assert(pairSize <= cacheLine, "a pair's head fits before the earliest block start");
// Room behind a block for the digits of a pair that runs on into the next block.
constexpr std::size_t bufferSize = latestBlockStart + SvfSequenceWriter::blockSize + cacheLine;
static_assert(scanPairDigitsOffset + 4 <= cacheLine, "a run-on pair's digits fit behind its block");
static_assert(SvfSequenceWriter::blockSize >= pairSize, "a block holds at least one pair");
// The counts the writer's interface promises.
static_assert(std::size(preambleLines) + 2 * std::size(preambleScanValues) == 27, "27 set-up lines");
static_assert(fillerPairCount == 21, "21 all-ones scans");
static_assert(std::size(trailerLines) == 3, "3 closing lines");

// Whether file offset `offset` falls at byte `result` of a scan pair, counting as if pairs filled
// the file from the end of the leading text on.
std::size_t pairPhaseAt(std::uint64_t offset)
{
    constexpr std::uint64_t period = pairSize;
    return static_cast<std::size_t>((offset + period - leadingTextSize % period) % period);
}

std::uint16_t littleEndianWord(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void fillWithPairText(char* buffer, std::size_t begin, std::size_t end)
{
    for (std::size_t at = begin; at < end;) {
        const std::size_t phase = at % pairSize;
        const std::size_t size = std::min(pairSize - phase, end - at);
        std::memcpy(buffer + at, scanPairTemplate.data() + phase, size);
        at += size;
    }
}

} // namespace

struct alignas(4096) SvfSequenceWriter::Buffer {
    char bytes[bufferSize];
};

namespace {

// A finished writer leaves its buffer prefilled again (stale digits aside, which are rewritten
// before they go out), so the next writer on this thread takes it instead of allocating and
// prefilling its own: a split run writes up to nine files in a row.
thread_local std::unique_ptr<SvfSequenceWriter::Buffer> spareBuffer;

} // namespace

std::uint64_t SvfSequenceWriter::fileSize(std::uint64_t dataWordCount)
{
    return fixedSize + dataWordCount * pairSize;
}

void SvfSequenceWriter::prepareBuffer()
{
    if (!spareBuffer) {
        spareBuffer.reset(new Buffer);
        fillWithPairText(spareBuffer->bytes, 0, bufferSize);
    }
}

SvfSequenceWriter::SvfSequenceWriter(SvfByteSink& sink) : sink_(sink)
{
    prepareBuffer();
    buffer_ = std::move(spareBuffer);
    handOver();
}

SvfSequenceWriter::~SvfSequenceWriter()
{
    fillWithPairText(buffer_->bytes, overwrittenBegin_, overwrittenEnd_);
    spareBuffer = std::move(buffer_);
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
    const unsigned char littleEndian[2] = {static_cast<unsigned char>(word & 0xFFu),
                                           static_cast<unsigned char>(word >> 8)};
    writeDataWords(littleEndian, 1);
}

void SvfSequenceWriter::writeDataWords(const unsigned char* words, std::size_t count)
{
    while (count > 0 && !failed_) {
        char* pair = buffer_->bytes + blockStart_ + blockUsed_;
        const std::size_t pairs = std::min(count, (blockSize - blockUsed_) / pairSize);
        std::size_t index = 0;
#if defined(__SSE2__)
        for (; index + 8 <= pairs; index += 8) {
            char digits[32];
            formatHex4x8(words + 2 * index, digits);
            for (std::size_t word = 0; word < 8; ++word, pair += pairSize) {
                std::memcpy(pair + scanPairDigitsOffset, digits + 4 * word, 4);
            }
        }
#endif
        for (; index < pairs; ++index, pair += pairSize) {
            formatHex4(littleEndianWord(words + 2 * index), pair + scanPairDigitsOffset);
        }
        blockUsed_ += pairs * pairSize;
        words += 2 * pairs;
        count -= pairs;
        if (count == 0 || blockUsed_ + pairSize <= blockSize) {
            continue;
        }
        // The next pair runs on into the next block: its digits go to both places, since its
        // head leaves with this block and its tail with the next.
        const std::size_t headSize = blockSize - blockUsed_;
        const std::uint16_t word = littleEndianWord(words);
        formatHex4(word, pair + scanPairDigitsOffset);
        blockUsed_ = blockSize;
        handOver();
        formatHex4(word, buffer_->bytes + blockStart_ - headSize + scanPairDigitsOffset);
        blockUsed_ = pairSize - headSize;
        words += 2;
        --count;
    }
}

void SvfSequenceWriter::endBody()
{
    if (blockUsed_ > 0) {
        handOver();
    }
}

bool SvfSequenceWriter::writeTrailer(SvfByteSink& sink)
{
    char text[trailerSize];
    std::size_t size = 0;
    for (std::string_view line : trailerLines) {
        for (std::string_view piece : {line, lineEnd}) {
            std::memcpy(text + size, piece.data(), piece.size());
            size += piece.size();
        }
    }
    return sink.write(text, size);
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
        const std::size_t at = blockStart_ + blockUsed_;
        std::memcpy(buffer_->bytes + at, bytes, part);
        if (overwrittenBegin_ == overwrittenEnd_) {
            overwrittenBegin_ = at;
        }
        overwrittenEnd_ = at + part;
        blockUsed_ += part;
        bytes += part;
        size -= part;
        if (blockUsed_ == blockSize) {
            handOver();
        }
    }
}

// Hands the current block to the sink (none before the first) and places the next block where
// the buffer's pair layout matches the one the file has at the next block's offset.
void SvfSequenceWriter::handOver()
{
    if (blockUsed_ > 0 && !failed_) {
        failed_ = !sink_.write(buffer_->bytes + blockStart_, blockUsed_);
    }
    blockOffset_ += blockUsed_;
    blockUsed_ = 0;
    fillWithPairText(buffer_->bytes, overwrittenBegin_, overwrittenEnd_);
    overwrittenBegin_ = overwrittenEnd_ = 0;
    const std::size_t phase = pairPhaseAt(blockOffset_);
    blockStart_ = cacheLine;
    while (blockStart_ % pairSize != phase) {
        blockStart_ += cacheLine;
    }
}

} // namespace svf
