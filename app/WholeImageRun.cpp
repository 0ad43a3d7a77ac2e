#include "WholeImageRun.h"

#include "SvfFile.h"
#include "SvfSequenceWriter.h"

namespace img2svf {

RunOutcome runWholeImage(svf::ImageWordSource& image, const std::string& imagePath,
                         const std::string& outputPath)
{
    if (namesSameFile(imagePath, outputPath)) {
        return RunOutcome::OutputIsInput;
    }
    const std::optional<std::uintmax_t> length = svf::ImageWordSource::measureLength(imagePath);
    if (!length) {
        return RunOutcome::InputUnmeasurable;
    }
    if (*length > static_cast<std::uintmax_t>(svf::SvfSequenceWriter::maxLengthValue)) {
        return RunOutcome::InputTooLarge;
    }
    return writeSvfFile(outputPath, static_cast<std::int32_t>(*length), image, std::nullopt);
}

} // namespace img2svf
