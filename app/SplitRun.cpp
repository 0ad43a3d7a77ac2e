#include "SplitRun.h"

#include "PartFileName.h"
#include "SvfFile.h"
#include "SvfSequenceWriter.h"

#include <vector>

namespace img2svf {

RunOutcome runSplit(svf::ImageWordSource& image, const std::string& imagePath,
                    const std::string& outputPattern, const std::string& partOption)
{
    if (partOption.empty() || partOption[0] != '/') {
        return RunOutcome::NotAPartOption;
    }
    if (partOption.size() < 2 || partOption[1] < '1' || partOption[1] > '9') {
        return RunOutcome::InvalidPartCount;
    }
    const int partCount = partOption[1] - '0';

    const std::optional<std::uintmax_t> length = svf::ImageWordSource::measureLength(imagePath);
    if (!length) {
        return RunOutcome::InputUnmeasurable;
    }
    const std::uintmax_t partSize = *length / static_cast<std::uintmax_t>(partCount);
    // Every part header carries the part size plus one, not the part's own byte count.
    const std::uintmax_t lengthValue = partSize + 1;
    if (lengthValue > static_cast<std::uintmax_t>(svf::SvfSequenceWriter::maxLengthValue)) {
        return RunOutcome::InputTooLarge;
    }
    std::vector<std::string> partNames;
    for (int part = 1; part <= partCount; ++part) {
        partNames.push_back(partFileName(outputPattern, part));
        if (namesSameFile(imagePath, partNames.back())) {
            return RunOutcome::OutputIsInput;
        }
    }

    // A part of odd size asks for one byte more than it holds, so later parts run short and end
    // with end-marker pairs, and bytes beyond N whole parts reach no part.
    const std::uintmax_t wordsPerPart = (partSize + 1) / 2;
    for (const std::string& partName : partNames) {
        const RunOutcome outcome =
            writeSvfFile(partName, static_cast<std::int32_t>(lengthValue), image, wordsPerPart);
        if (outcome != RunOutcome::Converted) {
            return outcome;
        }
    }
    return RunOutcome::Converted;
}

} // namespace img2svf
