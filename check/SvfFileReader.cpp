#include "SvfFileReader.h"

#include "DataPairs.h"
#include "EscapedText.h"
#include "HexDigits.h"

#include <algorithm>
#include <cstdio>

namespace svfcheck {

namespace {

// What a line of the file carries besides its fixed text.
enum class Value : unsigned char {
    None,       // the line is exactly its text
    LengthLow,  // a scan: the length value's low byte, in the word's high half
    LengthHigh, // a scan: the length value's bits 8 to 23
    DataWord,   // a scan of one data word
};

// One line of the file: fixed text, or for a scan the text with "h" for each hexadecimal digit
// (upper case) that may stand there.
struct LineShape {
    std::string_view text;
    Value value;
};

// Lines that follow one another `repeats` times; with anyNumber, until the first line of the
// next stretch appears instead.
struct Stretch {
    const LineShape* lines;
    std::size_t lineCount;
    std::size_t repeats;
    std::string_view endsHere; // where a file that ends inside the stretch ends
};
constexpr std::size_t anyNumber = 0;

// The checker keeps its own copy of the expected text instead of sharing the converter's, so
// that a fault in one is caught by the other.
constexpr std::string_view waitLine = "RUNTEST 2000 TCK;";
constexpr std::string_view scanLine = "SDR 16 TDI (hhhh);";

constexpr LineShape preamble[] = {
    {"!", Value::None},
    {"SIR 10 TDI (1A6);", Value::None},
    {"RUNTEST 10000 TCK;", Value::None},
    {"SDR 18 TDI (3FFFF);", Value::None},
    {"SIR 10 TDI (10E);", Value::None},
    {"SDR 23 TDI (07FFF);", Value::None},
    {"RUNTEST 50 TCK;", Value::None},
    {"SIR 10 TDI (196);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (2070);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (7007);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (7FE0);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (FFFF);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (8FFF);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (FFFF);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (FFFF);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (FFFF);", Value::None},
    {waitLine, Value::None},
    {"SDR 16 TDI (8020);", Value::None},
    {waitLine, Value::None},
};
constexpr LineShape lengthHeader[] = {
    {"SDR 16 TDI (hh00);", Value::LengthLow},
    {waitLine, Value::None},
    {scanLine, Value::LengthHigh},
    {waitLine, Value::None},
};
constexpr LineShape fillerPair[] = {
    {"SDR 16 TDI (FFFF);", Value::None},
    {waitLine, Value::None},
};
constexpr LineShape dataPair[] = {
    {scanLine, Value::DataWord},
    {waitLine, Value::None},
};
constexpr LineShape closing[] = {
    {"SIR 10 TDI (03E);", Value::None},
    {"RUNTEST 200 TCK;", Value::None},
    {"SDR 18 TDI (3FFFF) TDO (00002) MASK (00003);", Value::None},
};

constexpr Stretch fileShape[] = {
    {preamble, std::size(preamble), 1, "inside the preamble"},
    {lengthHeader, std::size(lengthHeader), 1, "inside the length header"},
    {fillerPair, std::size(fillerPair), 21, "inside the filler"},
    {dataPair, std::size(dataPair), anyNumber, "before the closing sequence"},
    {closing, std::size(closing), 1, "inside the closing sequence"},
};
constexpr std::size_t stretchCount = std::size(fileShape);

// Every value a line carries is four digits at the same place of a scan line.
constexpr std::size_t digitsAt = scanLine.find('h');

constexpr std::size_t dataStretch = 3;
// The data pairs are the table's only stretch of any number of repetitions, and the fixed line
// that ends them is told apart from a pair by its text alone.
static_assert(fileShape[dataStretch].lines == dataPair && fileShape[dataStretch].repeats == anyNumber &&
              dataStretch + 1 < stretchCount && fileShape[dataStretch + 1].lines[0].value == Value::None);

constexpr bool pairTextFitsTheTable()
{
    const std::string_view pair(pairText, pairSize);
    const std::string_view scan = dataPair[0].text;
    const std::string_view wait = dataPair[1].text;
    const std::size_t waitAt = scan.size() + 2;
    return pair.substr(0, digitsAt) == scan.substr(0, digitsAt) &&
           pair.substr(digitsAt + 4, scan.size() - digitsAt - 4) == scan.substr(digitsAt + 4) &&
           pair.substr(scan.size(), 2) == "\r\n" && pair.substr(waitAt, wait.size()) == wait &&
           pair.substr(waitAt + wait.size()) == "\r\n";
}
static_assert(pairTextFitsTheTable() && pairDigitsAt == digitsAt && pairScanSize == scanLine.size());

// No line of a well-formed file comes near this; a longer one is not kept whole.
constexpr std::size_t longestKept = 256;

bool matches(std::string_view line, const LineShape& shape)
{
    if (shape.value == Value::None || line.size() != shape.text.size()) {
        return line == shape.text;
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
        const bool digitHere = shape.text[at] == 'h';
        if (digitHere ? !isDigit(line[at]) : line[at] != shape.text[at]) {
            return false;
        }
    }
    return true;
}

std::string scanLineOf(std::uint16_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "SDR 16 TDI (%04X);", static_cast<unsigned>(value));
    return line;
}

std::string dataWordsText(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " data word" : " data words");
}

} // namespace

SvfFileReader::SvfFileReader(std::optional<Expectation> expectation) : expectation_(std::move(expectation))
{
}

void SvfFileReader::consume(std::string_view bytes)
{
    while (!bytes.empty() && !failed_) {
        if (partialLine_.empty()) {
            bytes.remove_prefix(consumeDataPairs(bytes.data(), bytes.size()));
            if (bytes.empty()) {
                break;
            }
        }
        const std::size_t lineEnd = bytes.find('\n');
        const std::size_t lineSize = lineEnd == std::string_view::npos ? bytes.size() : lineEnd;
        if (partialLine_.size() + lineSize > longestKept) {
            // Longer than any line of the file: wrong whatever follows.
            partialLine_.append(bytes.substr(0, longestKept - partialLine_.size()));
            readLine(partialLine_, false);
            return;
        }
        if (lineEnd == std::string_view::npos) {
            partialLine_.append(bytes);
            return;
        }
        if (partialLine_.empty()) {
            readLine(bytes.substr(0, lineEnd), true);
        } else {
            partialLine_.append(bytes.substr(0, lineEnd));
            readLine(partialLine_, true);
            partialLine_.clear();
        }
        bytes.remove_prefix(lineEnd + 1);
    }
}

Report SvfFileReader::finish()
{
    if (!failed_) {
        const std::string_view endsHere = stretch_ < stretchCount ? fileShape[stretch_].endsHere : "";
        if (!partialLine_.empty()) {
            ++report_.lines;
            if (stretch_ == stretchCount) {
                fault("expected the end of the file, found " + quoted(partialLine_));
            } else {
                fault("file ends in line " + std::to_string(report_.lines) + ", " + std::string(endsHere));
            }
        } else if (stretch_ < stretchCount) {
            const std::uint64_t missingLine = report_.lines + 1;
            faultAt(missingLine,
                    "file ends before line " + std::to_string(missingLine) + ", " + std::string(endsHere));
        }
    }
    if (!failed_) {
        report_.kind = kind_;
    }
    return report_;
}

// Takes the data pairs that stand whole at `bytes`, many at a time, and returns how many bytes
// they fill. What follows starts with a line for readLine: a pair cut by the end of the bytes, the
// closing sequence, a fault, or a pair beyond what the header allows. Against an expectation the
// pairs are taken as its words; from the first that differs on, as any data pairs.
std::size_t SvfFileReader::consumeDataPairs(const char* bytes, std::size_t size)
{
    if (stretch_ != dataStretch || line_ != 0) {
        return 0;
    }
    std::size_t used = 0;
    while (true) {
        const char* text = bytes + used;
        std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>((size - used) / pairSize, mostDataWords() - report_.dataWords));
        if (count == 0) {
            break;
        }
        std::size_t taken = 0;
        if (!comparing()) {
            taken = dataPairsAt(text, count);
        } else if (expectedWordAvailable()) {
            count = std::min(count, expectedWords_.size() - expectedNext_);
            taken = pairsOfWordsAt(text, count, expectedWords_.data() + expectedNext_);
            expectedNext_ += taken;
        }
        report_.lines += 2 * taken;
        report_.dataWords += taken;
        used += taken * pairSize;
        if (taken == count) {
            continue;
        }
        // A data pair that is not the expected one is the first difference.
        const std::optional<std::uint16_t> word = pairWord(bytes + used);
        if (!word || !comparing()) {
            break;
        }
        ++report_.lines;
        takeDataWord(*word, std::string_view(bytes + used, pairScanSize));
        ++report_.lines;
        used += pairSize;
    }
    return used;
}

void SvfFileReader::readLine(std::string_view text, bool lineFeed)
{
    ++report_.lines;
    const bool carriageReturn = !text.empty() && text.back() == '\r';
    const std::string_view line = carriageReturn ? text.substr(0, text.size() - 1) : text;
    if (stretch_ == stretchCount) {
        fault("expected the end of the file, found " + quoted(line));
        return;
    }
    if (fileShape[stretch_].repeats == anyNumber && line_ == 0 &&
        line == fileShape[stretch_ + 1].lines[0].text) {
        endDataPairs(line);
        if (failed_) {
            return;
        }
    }
    const LineShape& shape = fileShape[stretch_].lines[line_];
    if (!matches(line, shape)) {
        fault("expected " + wantedHere() + ", found " + quoted(line));
        return;
    }
    if (!lineFeed || !carriageReturn) {
        fault("expected " + quoted(std::string(line) + "\r\n") + ", found " +
              quoted(std::string(text) + "\n"));
        return;
    }
    std::uint16_t value = 0;
    if (shape.value != Value::None) {
        parseHex4(line.data() + digitsAt, value);
    }
    switch (shape.value) {
    case Value::None:
        break;
    case Value::LengthLow:
    case Value::LengthHigh:
        takeHeaderWord(value, line, shape.value == Value::LengthLow);
        break;
    case Value::DataWord:
        if (report_.dataWords == mostDataWords()) {
            ++report_.dataWords;
            fault(dataCountProblem());
            return;
        }
        takeDataWord(value, line);
        break;
    }
    advance();
}

// The first header word carries the length value's low byte in its high half, the second its
// bits 8 to 23.
void SvfFileReader::takeHeaderWord(std::uint16_t word, std::string_view line, bool lowByte)
{
    if (lowByte) {
        lengthLowWord_ = word;
    } else {
        report_.lengthValue =
            static_cast<std::int32_t>(lengthLowWord_ >> 8 | static_cast<std::uint32_t>(word) << 8);
    }
    if (!expectation_) {
        return;
    }
    const auto wanted = static_cast<std::uint32_t>(expectation_->lengthValue);
    const auto wantedWord =
        static_cast<std::uint16_t>(lowByte ? (wanted & 0xFFu) << 8 : wanted >> 8 & 0xFFFFu);
    if (word != wantedWord && !report_.difference) {
        differ(scanLineOf(wantedWord), line);
        report_.headerDiffers = true;
    }
}

void SvfFileReader::takeDataWord(std::uint16_t word, std::string_view line)
{
    ++report_.dataWords;
    if (!comparing()) {
        return;
    }
    if (!expectedWordAvailable()) {
        differ(fileShape[dataStretch + 1].lines[0].text, line);
    } else if (expectedWords_[expectedNext_++] != word) {
        differ(scanLineOf(expectedWords_[expectedNext_ - 1]), line);
    }
}

// Leaves the stretch of data pairs, whose count must now fit the header.
void SvfFileReader::endDataPairs(std::string_view line)
{
    ++stretch_;
    repeat_ = 0;
    const auto lengthValue = static_cast<std::uint64_t>(report_.lengthValue.value_or(0));
    if (report_.dataWords == lengthValue / 2 + 1) {
        kind_ = FileKind::WholeImage;
    } else if (lengthValue >= 1 && report_.dataWords == lengthValue / 2) {
        kind_ = FileKind::Part;
    } else {
        fault(dataCountProblem());
        return;
    }
    if (comparing() && expectedWordAvailable()) {
        differ(scanLineOf(expectedWords_[expectedNext_]), line);
    }
}

// The whole-image count for the header's length value: the part count is one less.
std::uint64_t SvfFileReader::mostDataWords() const
{
    return static_cast<std::uint64_t>(report_.lengthValue.value_or(0)) / 2 + 1;
}

std::string SvfFileReader::dataCountProblem() const
{
    const std::uint64_t wholeImageWords = mostDataWords();
    const bool partPossible = report_.lengthValue.value_or(0) >= 1;
    return "expected " + dataWordsText(wholeImageWords) + " for a whole-image file" +
           (partPossible ? " or " + std::to_string(wholeImageWords - 1) + " for a part file"
                         : std::string()) +
           ", found " + std::to_string(report_.dataWords);
}

void SvfFileReader::advance()
{
    const Stretch& stretch = fileShape[stretch_];
    if (++line_ < stretch.lineCount) {
        return;
    }
    line_ = 0;
    if (stretch.repeats == anyNumber || ++repeat_ < stretch.repeats) {
        return;
    }
    repeat_ = 0;
    ++stretch_;
}

// What the table allows at the current line.
std::string SvfFileReader::wantedHere() const
{
    const Stretch& stretch = fileShape[stretch_];
    std::string wanted = quoted(stretch.lines[line_].text);
    if (stretch.repeats == anyNumber && line_ == 0) {
        wanted += " or " + quoted(fileShape[stretch_ + 1].lines[0].text);
    }
    return wanted;
}

bool SvfFileReader::expectedWordAvailable()
{
    if (expectedNext_ == expectedWords_.size()) {
        if (expectedWordsExhausted_) {
            return false;
        }
        constexpr std::size_t batch = 4096;
        expectedWords_.resize(batch);
        expectedWords_.resize(expectation_->nextWords(expectedWords_.data(), batch));
        expectedNext_ = 0;
        expectedWordsExhausted_ = expectedWords_.size() < batch;
    }
    return expectedNext_ < expectedWords_.size();
}

void SvfFileReader::fault(std::string text)
{
    faultAt(report_.lines, std::move(text));
}

void SvfFileReader::faultAt(std::uint64_t line, std::string text)
{
    failed_ = true;
    report_.fault = Finding{line, std::move(text)};
}

void SvfFileReader::differ(std::string_view wanted, std::string_view found)
{
    if (!report_.difference) {
        report_.difference =
            Finding{report_.lines, "expected " + quoted(wanted) + ", found " + quoted(found)};
    }
}

} // namespace svfcheck
