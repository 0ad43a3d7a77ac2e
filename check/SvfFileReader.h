// Reads the text of an SVF file of the converter's shape and tells whether it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svfcheck {

// What a file must carry besides its shape: the header's length value and the data words.
struct Expectation {
    std::int32_t lengthValue = 0;
    // Fills `words` with up to `maxCount` of the next data words the file must hold and returns
    // how many; fewer than asked means that no data word is due after them. Empty when only the
    // header is known, as for the part files of a set checked without its image.
    std::function<std::size_t(std::uint16_t* words, std::size_t maxCount)> nextWords;
};

// Which of the converter's files a complete file is, told apart by its count of data pairs W
// against its header's length value v: a whole-image file has W = v / 2 + 1 (every complete
// word of a v-byte image, then the end marker), a part file W = v / 2 with v >= 1 (the header
// of a part of n bytes says n + 1 and the part holds ceil(n / 2) words). For any v the two
// counts differ by one, so a file is at most one of them.
enum class FileKind { WholeImage, Part };

// Something found at one line of the file.
struct Finding {
    std::uint64_t line = 0; // from 1; one past the last line where the file ends too soon
    std::string text;       // e.g. expected "RUNTEST 2000 TCK;", found "RUNTEST 200 TCK;"
};

struct Report {
    std::optional<std::int32_t> lengthValue; // once both header words have been read
    std::uint64_t dataWords = 0;
    std::uint64_t lines = 0; // lines read, a cut last line included
    // Set exactly when the file is complete: preamble, header, filler, data pairs whose count
    // fits the header, and closing sequence are all there, every line ends in carriage return
    // and line feed, and nothing follows.
    std::optional<FileKind> kind;
    std::optional<Finding> fault;      // why the file is not complete
    std::optional<Finding> difference; // the first place where it differs from the expectation
    // Whether that place is a header scan. The count of data pairs is then tied to a length value
    // other than the expected one, and a count that fails to fit it says nothing more.
    bool headerDiffers = false;

    bool complete() const { return kind.has_value(); }
};

// Parses the file from its bytes, handed over in pieces of any size, keeping no more than one
// short line of them. The file's shape is walked from a table (see SvfFileReader.cpp). The first
// fault in the shape settles the verdict and ends the parse: failed() tells the caller to stop
// reading. A difference from the expectation is noted and the parse goes on, so that
// completeness is still known.
class SvfFileReader {
public:
    explicit SvfFileReader(std::optional<Expectation> expectation = std::nullopt);

    void consume(std::string_view bytes);
    bool failed() const { return failed_; }
    // Ends the input and returns what the file turned out to be.
    Report finish();

private:
    std::size_t consumeDataPairs(const char* bytes, std::size_t size);
    void readLine(std::string_view text, bool lineFeed);
    void takeHeaderWord(std::uint16_t word, std::string_view line, bool lowByte);
    void takeDataWord(std::uint16_t word, std::string_view line);
    void endDataPairs(std::string_view line);
    std::uint64_t mostDataWords() const;
    std::string dataCountProblem() const;
    void advance();
    std::string wantedHere() const;
    void fault(std::string text);
    void faultAt(std::uint64_t line, std::string text);
    void differ(std::string_view wanted, std::string_view found);
    bool expectedWordAvailable();
    // Whether data words are still compared: there is an expectation of them, and no difference yet.
    bool comparing() const { return expectation_ && expectation_->nextWords && !report_.difference; }

    std::optional<Expectation> expectation_;
    std::vector<std::uint16_t> expectedWords_; // the next words due, from expectation_
    std::size_t expectedNext_ = 0;
    bool expectedWordsExhausted_ = false;
    Report report_;
    // Where the walk of the shape table stands: stretch, repetition of it, line in it.
    std::size_t stretch_ = 0;
    std::size_t repeat_ = 0;
    std::size_t line_ = 0;
    bool failed_ = false;
    std::optional<FileKind> kind_; // what the count of data pairs makes the file
    std::uint16_t lengthLowWord_ = 0;
    std::string partialLine_;
};

} // namespace svfcheck
