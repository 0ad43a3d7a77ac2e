// Feeds svfcheck's reader arbitrary bytes, and the converter's output for a small image with
// random edits, checked against that image as svfcheck would: the reader must pass the file
// exactly when it is byte for byte the converter's output, give the same verdict however the
// bytes are split into pieces, and stop at its first fault. Run with -malloc_limit_mb=2: each
// input is also fed over and over, several MiB, to a reader that must hold no more than a line.
//
// Input: byte 0 picks raw bytes (odd) or edits (even), and with bit 1 a part of a split run;
// byte 1 the image length (0-47), byte 2 the part, byte 3 how the text is cut into pieces; then
// the image; then the raw file, or edits of 4 bytes each: operation, position (2 bytes), byte.

#include "ImageExpectation.h"
#include "SvfFileReader.h"

#include "image/ImageWordSource.h"
#include "svf/SvfSequenceWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "parser check failed: %s\n", what.c_str());
    std::abort();
}

class MemoryBytes final : public image::ImageByteSource {
public:
    explicit MemoryBytes(const std::string& bytes) : bytes_(bytes) {}

    std::optional<std::size_t> readBytes(unsigned char* out, std::size_t capacity) override
    {
        const std::size_t count = std::min(capacity, bytes_.size() - next_);
        std::memcpy(out, bytes_.data() + next_, count);
        next_ += count;
        return count;
    }

private:
    const std::string& bytes_;
    std::size_t next_ = 0;
};

class StringSink final : public svf::SvfByteSink {
public:
    bool write(const char* bytes, std::size_t size) override
    {
        text.append(bytes, size);
        return true;
    }

    std::string text;
};

// What the converter writes for `image`: every complete word and one end marker, or for part K
// of N the next ceil(n / 2) words with the end marker past the image, n = length div N.
std::string conversion(const std::string& image, std::optional<svfcheck::PartSelection> part)
{
    std::vector<std::uint16_t> words;
    for (std::size_t at = 0; at + 1 < image.size(); at += 2) {
        words.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(image[at]) |
                                                   static_cast<std::uint8_t>(image[at + 1]) << 8));
    }
    auto lengthValue = static_cast<std::int32_t>(image.size());
    if (!part) {
        words.push_back(0xFFFF);
    } else {
        const std::size_t partSize = image.size() / static_cast<std::size_t>(part->partCount);
        const std::size_t wordsPerPart = (partSize + 1) / 2;
        const std::size_t first = static_cast<std::size_t>(part->part - 1) * wordsPerPart;
        std::vector<std::uint16_t> partWords;
        for (std::size_t word = first; word < first + wordsPerPart; ++word) {
            partWords.push_back(word < words.size() ? words[word] : 0xFFFF);
        }
        words = partWords;
        lengthValue = static_cast<std::int32_t>(partSize + 1);
    }
    StringSink sink;
    svf::SvfSequenceWriter writer(sink);
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    std::vector<unsigned char> littleEndian;
    for (std::uint16_t word : words) {
        littleEndian.push_back(static_cast<unsigned char>(word & 0xFFu));
        littleEndian.push_back(static_cast<unsigned char>(word >> 8));
    }
    writer.writeDataWords(littleEndian.data(), words.size());
    writer.endBody();
    svf::SvfSequenceWriter::writeTrailer(sink);
    return sink.text;
}

void applyEdits(std::string& text, const std::uint8_t* edits, std::size_t size)
{
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::size_t position = static_cast<std::size_t>(edits[at + 1] | edits[at + 2] << 8);
        const char byte = static_cast<char>(edits[at + 3]);
        const std::size_t span = 1 + edits[at + 3] % 64;
        switch (edits[at] % 4) {
        case 0:
            if (!text.empty()) {
                text[position % text.size()] = byte;
            }
            break;
        case 1:
            text.insert(position % (text.size() + 1), 1, byte);
            break;
        case 2:
            if (!text.empty()) {
                text.erase(position % text.size(), span);
            }
            break;
        default:
            if (!text.empty()) {
                const std::size_t from = position % text.size();
                text.insert(from, text.substr(from, span));
            }
            break;
        }
    }
}

// Reads `text` in pieces whose sizes come from `seed` (0: all at once), checked against the
// conversion of `image` when it is given.
svfcheck::Report read(const std::string& text, std::uint8_t seed, const std::string* image,
                      std::optional<svfcheck::PartSelection> part)
{
    std::optional<MemoryBytes> bytes;
    std::optional<image::ImageWordSource> words;
    std::optional<svfcheck::ImageConversion> conversion;
    std::optional<svfcheck::Expectation> expectation;
    if (image) {
        bytes.emplace(*image);
        words.emplace(*bytes);
        conversion.emplace(*words, image->size());
        expectation = conversion->expectationOf(part);
    }
    svfcheck::SvfFileReader reader(std::move(expectation));
    std::uint32_t state = seed;
    for (std::size_t at = 0; at < text.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = seed == 0 ? text.size() : 1 + (state >> 16) % 97;
        const bool failedBefore = reader.failed();
        reader.consume(std::string_view(text).substr(at, piece));
        if (failedBefore && !reader.failed()) {
            finding("a fault was taken back");
        }
        at += piece;
    }
    return reader.finish();
}

bool sameVerdict(const svfcheck::Report& a, const svfcheck::Report& b)
{
    const auto sameFinding = [](const std::optional<svfcheck::Finding>& x,
                                const std::optional<svfcheck::Finding>& y) {
        return x.has_value() == y.has_value() && (!x || (x->line == y->line && x->text == y->text));
    };
    return a.kind == b.kind && a.lengthValue == b.lengthValue && a.dataWords == b.dataWords &&
           a.lines == b.lines && sameFinding(a.fault, b.fault) && sameFinding(a.difference, b.difference);
}

// Feeds `text` again and again, several MiB in all, unless the reader stops first.
void feedRepeatedly(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    svfcheck::SvfFileReader reader;
    for (std::size_t fed = 0; fed < (std::size_t{4} << 20) && !reader.failed(); fed += text.size()) {
        reader.consume(text);
    }
    reader.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    const bool raw = (data[0] & 1) != 0;
    std::optional<svfcheck::PartSelection> part;
    if ((data[0] & 2) != 0) {
        const int partCount = 1 + data[2] % 9;
        part = svfcheck::PartSelection{1 + data[2] / 9 % partCount, partCount};
    }
    const std::size_t imageLength = std::min<std::size_t>(data[1] % 48, size - 4);
    const std::string image(reinterpret_cast<const char*>(data + 4), imageLength);
    if (part && svfcheck::splitLeavesWordsOut(image.size(), part->partCount)) {
        part.reset();
    }
    const std::uint8_t* rest = data + 4 + imageLength;
    const std::size_t restSize = size - 4 - imageLength;

    const std::string converted = conversion(image, part);
    std::string text;
    if (raw) {
        text.assign(reinterpret_cast<const char*>(rest), restSize);
    } else {
        text = converted;
        applyEdits(text, rest, restSize);
    }

    const svfcheck::Report checked = read(text, data[3], &image, part);
    const bool passed = checked.complete() && !checked.difference;
    if (passed != (text == converted)) {
        finding(passed ? "a file unlike the conversion passed" : "the conversion did not pass");
    }
    if (!sameVerdict(checked, read(text, 0, &image, part))) {
        finding("pieces of another size gave another verdict");
    }
    const svfcheck::Report unchecked = read(text, data[3], nullptr, part);
    if (text == converted &&
        unchecked.kind != (part ? svfcheck::FileKind::Part : svfcheck::FileKind::WholeImage)) {
        finding("the conversion was not taken for the kind of file it is");
    }
    if (unchecked.complete() != checked.complete() ||
        (checked.fault && unchecked.fault->line != checked.fault->line)) {
        finding("the image changed the verdict on the file's shape");
    }
    if (unchecked.complete() && unchecked.lines != 76 + 2 * unchecked.dataWords) {
        finding("a complete file with a wrong count of lines");
    }
    feedRepeatedly(text);
    return 0;
}
