#include "SplitRun.h"

#include "OutputFiles.h"
#include "PartFileName.h"
#include "SvfFile.h"

#include "image/ImageWordSource.h"
#include "svf/SvfSequenceWriter.h"

namespace img2svf {

RunOutcome runSplit(ImageFile& image, const std::filesystem::path& outputPattern,
                    const std::filesystem::path::string_type& partOption)
{
    if (partOption.empty() || partOption[0] != '/') {
        return RunOutcome::NotAPartOption;
    }
    if (partOption.size() < 2 || partOption[1] < '1' || partOption[1] > '9') {
        return RunOutcome::InvalidPartCount;
    }
    const auto partCount = static_cast<std::uint64_t>(partOption[1] - '0');

    const std::uint64_t length = image.measureLength();
    const std::uint64_t partSize = length / partCount;
    // Every part header carries the part size plus one, not the part's own byte count.
    const std::uint64_t lengthValue = partSize + 1;
    if (lengthValue > static_cast<std::uint64_t>(svf::SvfSequenceWriter::maxLengthValue)) {
        return RunOutcome::InputTooLarge;
    }
    // A part of odd size asks for one byte more than it holds, so later parts run short and end
    // with end-marker pairs. One of even size takes exactly its bytes, so the parts would end
    // before the image's last complete word when the part count does not divide the length.
    const std::uint64_t wordsPerPart = (partSize + 1) / 2;
    if (partCount * wordsPerPart < length / 2) {
        return RunOutcome::PartsLeaveBytesOut;
    }

    OutputFiles outputs;
    for (std::uint64_t part = 1; part <= partCount; ++part) {
        const RunOutcome added = outputs.add(partFileName(outputPattern, static_cast<int>(part)), image);
        if (added != RunOutcome::Converted) {
            return added;
        }
    }
    image::ImageWordSource words(image);
    for (std::size_t part = 0; part < partCount; ++part) {
        const RunOutcome written =
            writeSvfFile(outputs, part, static_cast<std::int32_t>(lengthValue), words, wordsPerPart, image);
        if (written != RunOutcome::Converted) {
            return written;
        }
    }
    const RunOutcome confirmed = confirmImageAsMeasured(words, image, length);
    return confirmed == RunOutcome::Converted ? outputs.publish() : confirmed;
}

} // namespace img2svf
