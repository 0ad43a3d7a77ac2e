#include "SvfFileReader.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace svfcheck {

namespace {

// The checker keeps its own copy of the expected text instead of sharing the converter's, so
// that a fault in one is caught by the other.
constexpr std::string_view preambleLines[] = {
    "!",
    "SIR 10 TDI (1A6);",
    "RUNTEST 10000 TCK;",
    "SDR 18 TDI (3FFFF);",
    "SIR 10 TDI (10E);",
    "SDR 23 TDI (07FFF);",
    "RUNTEST 50 TCK;",
    "SIR 10 TDI (196);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (2070);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (7007);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (7FE0);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (FFFF);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (8FFF);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (FFFF);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (FFFF);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (FFFF);",
    "RUNTEST 2000 TCK;",
    "SDR 16 TDI (8020);",
    "RUNTEST 2000 TCK;",
};
constexpr std::size_t preambleLineCount = std::size(preambleLines);

constexpr std::string_view waitLine = "RUNTEST 2000 TCK;";
constexpr std::string_view fillerScanLine = "SDR 16 TDI (FFFF);";
constexpr std::size_t fillerLineCount = 42;
constexpr std::string_view scanPrefix = "SDR 16 TDI (";
constexpr std::string_view scanSuffix = ");";
constexpr std::string_view anyScanLine = "SDR 16 TDI (hhhh);";

constexpr std::string_view trailerLines[] = {
    "SIR 10 TDI (03E);",
    "RUNTEST 200 TCK;",
    "SDR 18 TDI (3FFFF) TDO (00002) MASK (00003);",
};
constexpr std::size_t trailerLineCount = std::size(trailerLines);

// No line of a well-formed file comes near this; a longer one is not kept whole.
constexpr std::size_t longestLine = 256;

// A data scan and its wait as they stand in the file, digits aside: the common case, read
// without splitting lines.
constexpr std::string_view pairTail = ");\r\nRUNTEST 2000 TCK;\r\n";
constexpr std::size_t pairSize = scanPrefix.size() + 4 + pairTail.size();

// The value of an upper-case hexadecimal digit, or -1.
constexpr std::array<int, 256> makeDigitValues()
{
    std::array<int, 256> values{};
    for (int& value : values) {
        value = -1;
    }
    for (int digit = 0; digit < 10; ++digit) {
        values[static_cast<std::size_t>('0' + digit)] = digit;
    }
    for (int digit = 0; digit < 6; ++digit) {
        values[static_cast<std::size_t>('A' + digit)] = 10 + digit;
    }
    return values;
}
constexpr std::array<int, 256> digitValues = makeDigitValues();

bool parseHex4(const char* digits, std::uint16_t& value)
{
    int result = 0;
    for (int at = 0; at < 4; ++at) {
        const int digit = digitValues[static_cast<unsigned char>(digits[at])];
        if (digit < 0) {
            return false;
        }
        result = result * 16 + digit;
    }
    value = static_cast<std::uint16_t>(result);
    return true;
}

std::string scanLineOf(std::uint16_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "SDR 16 TDI (%04X);", static_cast<unsigned>(value));
    return line;
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

SvfFileReader::SvfFileReader(std::optional<Expectation> expectation) : expectation_(std::move(expectation))
{
}

void SvfFileReader::consume(std::string_view bytes)
{
    while (!bytes.empty() && section_ != Section::Failed) {
        if (partialLine_.empty()) {
            bytes.remove_prefix(consumeDataPairs(bytes));
            if (bytes.empty()) {
                break;
            }
        }
        const std::size_t lineEnd = bytes.find('\n');
        if (lineEnd == std::string_view::npos) {
            partialLine_.append(bytes.substr(0, longestLine + 1 - partialLine_.size()));
            if (partialLine_.size() > longestLine) {
                ++report_.lines;
                fail("line " + std::to_string(report_.lines) + ": line too long");
            }
            return;
        }
        if (partialLine_.empty()) {
            readLine(bytes.substr(0, lineEnd));
        } else {
            partialLine_.append(bytes.substr(0, lineEnd));
            readLine(partialLine_);
            partialLine_.clear();
        }
        bytes.remove_prefix(lineEnd + 1);
    }
}

Report SvfFileReader::finish()
{
    std::string where;
    if (section_ != Section::Failed && !partialLine_.empty()) {
        ++report_.lines;
        if (section_ == Section::End) {
            fail("line " + std::to_string(report_.lines) + ": text after the closing sequence");
        } else {
            where = ", inside line " + std::to_string(report_.lines);
        }
    }
    switch (section_) {
    case Section::Preamble:
        fail("file ends inside the preamble" + where);
        break;
    case Section::Header:
        fail("file ends inside the length header" + where);
        break;
    case Section::Filler:
        fail("file ends inside the filler" + where);
        break;
    case Section::Data:
        fail("file ends before the closing sequence" + where);
        break;
    case Section::Trailer:
        fail("file ends inside the closing sequence" + where);
        break;
    case Section::End:
        report_.complete = true;
        break;
    case Section::Failed:
        break;
    }
    return report_;
}

std::size_t SvfFileReader::consumeDataPairs(std::string_view bytes)
{
    std::size_t used = 0;
    while (section_ == Section::Data && !scanPending_ && bytes.size() - used >= pairSize) {
        const char* pair = bytes.data() + used;
        std::uint16_t word = 0;
        if (std::memcmp(pair, scanPrefix.data(), scanPrefix.size()) != 0 ||
            !parseHex4(pair + scanPrefix.size(), word) ||
            std::memcmp(pair + scanPrefix.size() + 4, pairTail.data(), pairTail.size()) != 0) {
            break;
        }
        ++report_.lines;
        readDataWord(word);
        ++report_.lines;
        used += pairSize;
    }
    return used;
}

void SvfFileReader::readLine(std::string_view line)
{
    ++report_.lines;
    if (line.empty() || line.back() != '\r') {
        fail("line " + std::to_string(report_.lines) + ": does not end with carriage return and line feed");
        return;
    }
    line.remove_suffix(1);

    switch (section_) {
    case Section::Preamble:
        expectLine(line, preambleLines[lineInSection_]);
        if (++lineInSection_ == preambleLineCount) {
            section_ = Section::Header;
            lineInSection_ = 0;
        }
        break;
    case Section::Header:
        if (lineInSection_ % 2 == 1) {
            expectLine(line, waitLine);
        } else {
            std::uint16_t word = 0;
            if (!readScanLine(line, word)) {
                return;
            }
            if (lineInSection_ == 0 && (word & 0xFF) != 0) {
                failExpecting("SDR 16 TDI (hh00);");
                return;
            }
            const auto wanted = static_cast<std::uint32_t>(expectation_ ? expectation_->lengthValue : 0);
            const auto wantedWord = static_cast<std::uint16_t>(lineInSection_ == 0 ? (wanted & 0xFFu) << 8
                                                                                   : (wanted >> 8) & 0xFFFFu);
            if (expectation_ && word != wantedWord) {
                noteImageDifference(scanLineOf(wantedWord));
            }
            if (lineInSection_ == 0) {
                headerWordA_ = word;
            } else {
                report_.lengthValue =
                    static_cast<std::int32_t>(headerWordA_ >> 8 | static_cast<std::uint32_t>(word) << 8);
            }
        }
        if (section_ != Section::Failed && ++lineInSection_ == 4) {
            section_ = Section::Filler;
            lineInSection_ = 0;
        }
        break;
    case Section::Filler:
        expectLine(line, lineInSection_ % 2 == 0 ? fillerScanLine : waitLine);
        if (++lineInSection_ == fillerLineCount) {
            section_ = Section::Data;
            lineInSection_ = 0;
        }
        break;
    case Section::Data:
        if (scanPending_) {
            expectLine(line, waitLine);
            scanPending_ = false;
        } else if (line == trailerLines[0]) {
            expectEndOfData();
            section_ = Section::Trailer;
            lineInSection_ = 1;
        } else {
            std::uint16_t word = 0;
            if (readScanLine(line, word)) {
                readDataWord(word);
                scanPending_ = true;
            }
        }
        break;
    case Section::Trailer:
        expectLine(line, trailerLines[lineInSection_]);
        if (++lineInSection_ == trailerLineCount) {
            section_ = Section::End;
        }
        break;
    case Section::End:
        fail("line " + std::to_string(report_.lines) + ": text after the closing sequence");
        break;
    case Section::Failed:
        break;
    }
}

bool SvfFileReader::readScanLine(std::string_view line, std::uint16_t& value)
{
    const std::size_t digitsAt = scanPrefix.size();
    if (line.size() == anyScanLine.size() && line.substr(0, digitsAt) == scanPrefix &&
        line.substr(digitsAt + 4) == scanSuffix && parseHex4(line.data() + digitsAt, value)) {
        return true;
    }
    failExpecting(section_ == Section::Data
                      ? std::string(anyScanLine) + "\" or \"" + std::string(trailerLines[0])
                      : std::string(anyScanLine));
    return false;
}

void SvfFileReader::readDataWord(std::uint16_t word)
{
    ++report_.dataWords;
    if (!expectation_ || !report_.imageProblem.empty()) {
        return;
    }
    const std::optional<std::uint16_t> wanted = nextExpectedWord();
    if (!wanted) {
        noteImageDifference(std::string(trailerLines[0]));
    } else if (*wanted != word) {
        noteImageDifference(scanLineOf(*wanted));
    }
}

void SvfFileReader::expectEndOfData()
{
    if (!expectation_ || !report_.imageProblem.empty()) {
        return;
    }
    if (const std::optional<std::uint16_t> wanted = nextExpectedWord()) {
        noteImageDifference(scanLineOf(*wanted));
    }
}

std::optional<std::uint16_t> SvfFileReader::nextExpectedWord()
{
    if (expectedNext_ == expectedWords_.size()) {
        if (expectedWordsExhausted_) {
            return std::nullopt;
        }
        constexpr std::size_t batch = 4096;
        expectedWords_.resize(batch);
        expectedWords_.resize(expectation_->nextWords(expectedWords_.data(), batch));
        expectedNext_ = 0;
        expectedWordsExhausted_ = expectedWords_.size() < batch;
        if (expectedWords_.empty()) {
            return std::nullopt;
        }
    }
    return expectedWords_[expectedNext_++];
}

void SvfFileReader::expectLine(std::string_view line, std::string_view wanted)
{
    if (line != wanted) {
        failExpecting(wanted);
    }
}

void SvfFileReader::fail(const std::string& problem)
{
    section_ = Section::Failed;
    report_.shapeProblem = problem;
}

void SvfFileReader::failExpecting(std::string_view wanted)
{
    fail("line " + std::to_string(report_.lines) + ": expected " + quoted(wanted));
}

void SvfFileReader::noteImageDifference(const std::string& wanted)
{
    if (report_.imageProblem.empty()) {
        report_.imageProblem = "line " + std::to_string(report_.lines) + ": expected " + quoted(wanted);
    }
}

} // namespace svfcheck
