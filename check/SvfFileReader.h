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
    // how many; fewer than asked means that no data word is due after them.
    std::function<std::size_t(std::uint16_t* words, std::size_t maxCount)> nextWords;
};

struct Report {
    std::optional<std::int32_t> lengthValue; // once both header words have been read
    std::uint64_t dataWords = 0;
    std::uint64_t lines = 0;
    // Preamble, header, filler, data pairs and closing sequence are all there, every line ends in
    // carriage return and line feed, and nothing follows.
    bool complete = false;
    std::string shapeProblem; // why the file is not complete: "line 41: expected ..."
    std::string imageProblem; // the first place where the file differs from the expectation
};

// Parses the file from its bytes, handed over in pieces of any size, without keeping more than
// one line of them. The first fault in the file's shape ends the parse; a difference from the
// expectation is noted and the parse goes on, so that completeness is still known.
class SvfFileReader {
public:
    explicit SvfFileReader(std::optional<Expectation> expectation = std::nullopt);

    void consume(std::string_view bytes);
    // Ends the input and returns what the file turned out to be.
    Report finish();

private:
    enum class Section { Preamble, Header, Filler, Data, Trailer, End, Failed };

    std::size_t consumeDataPairs(std::string_view bytes);
    void readLine(std::string_view line);
    bool readScanLine(std::string_view line, std::uint16_t& value);
    void readDataWord(std::uint16_t word);
    void expectLine(std::string_view line, std::string_view wanted);
    void fail(const std::string& problem);
    void failExpecting(std::string_view wanted);
    void noteImageDifference(const std::string& wanted);
    void expectEndOfData();
    std::optional<std::uint16_t> nextExpectedWord();

    std::optional<Expectation> expectation_;
    std::vector<std::uint16_t> expectedWords_; // the next words due, from expectation_
    std::size_t expectedNext_ = 0;
    bool expectedWordsExhausted_ = false;
    Report report_;
    Section section_ = Section::Preamble;
    std::size_t lineInSection_ = 0;
    std::uint16_t headerWordA_ = 0;
    bool scanPending_ = false; // a data scan was read, its wait is due
    std::string partialLine_;
};

} // namespace svfcheck
