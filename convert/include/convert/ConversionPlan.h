// What a run is to write, decided from the image's length and the command line alone.
#pragma once

#include "convert/RunOutcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace convert {

// The most part files a split run writes: the part option's one digit.
constexpr int maxPartCount = 9;

// One SVF file of the run: its name, the value its length header carries and how many data
// pairs it holds.
struct PlannedFile {
    std::filesystem::path name;
    std::uint32_t lengthValue = 0;
    std::uint64_t dataWordCount = 0;

    bool operator==(const PlannedFile& other) const
    {
        return name == other.name && lengthValue == other.lengthValue && dataWordCount == other.dataWordCount;
    }
};

struct ConversionPlan {
    // Converted when the files can be written; otherwise why the run is refused, and no files.
    RunOutcome refusal = RunOutcome::Converted;
    std::vector<PlannedFile> files;
};

// The files a run writes for an image of `imageLength` bytes into `outputName`: the whole image
// into one file, or, with a `partOption` of "/" and a digit N (only its first two characters
// count), N part files of L div N bytes each. Refusals, in this order: the option does not
// begin with "/" (NotAPartOption), its digit is not 1 to 9 (InvalidPartCount), a length value
// beyond the header's 24 bits (InputTooLarge), a split that leaves complete words of the image
// out of every part (PartsLeaveBytesOut).
ConversionPlan planConversion(std::uint64_t imageLength, const std::filesystem::path& outputName,
                              const std::optional<std::filesystem::path::string_type>& partOption);

} // namespace convert
