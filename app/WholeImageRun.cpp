/*
 * Converts the image in one pass: plan the output, measure, write, confirm, then publish. An early
 * return leaves the cleaning up to the destructor of outputs. A 5-byte image gives 5 / 2 + 1 = 3
 * data words.
 */
#include "WholeImageRun.h"

#include "OutputFiles.h"
#include "SvfFile.h"

#include "image/ImageWordSource.h"
#include "svf/SvfSequenceWriter.h"

namespace img2svf {

RunOutcome runWholeImage(ImageFile& image, const std::filesystem::path& outputPath)
{
    OutputFiles outputs;
    const RunOutcome added = outputs.add(outputPath, image);
    if (added != RunOutcome::Converted) {
        return added;
    }
    const std::uint64_t length = image.measureLength();
    // Must precede the narrowing to 32 bits below, which relies on this bound.
    if (length > static_cast<std::uint64_t>(svf::SvfSequenceWriter::maxLengthValue)) {
        return RunOutcome::InputTooLarge;
    }
    // Every complete word, then the end marker from the read that meets the end.
    const std::uint64_t dataWordCount = length / 2 + 1;
    image::ImageWordSource words(image);
    const RunOutcome written =
        writeSvfFile(outputs, 0, static_cast<std::int32_t>(length), words, dataWordCount, image);
    if (written != RunOutcome::Converted) {
        return written;
    }
    // Must come before publish, which replaces the old output for good.
    const RunOutcome confirmed = confirmImageAsMeasured(words, image, length);
    return confirmed == RunOutcome::Converted ? outputs.publish() : confirmed;
}

} // namespace img2svf
