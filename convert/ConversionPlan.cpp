#include "convert/ConversionPlan.h"

#include "convert/PartFileName.h"

#include "svf/SvfSequenceWriter.h"

namespace convert {

namespace {

ConversionPlan refused(RunOutcome refusal)
{
    return {refusal, {}};
}

bool fitsTheHeader(std::uint64_t lengthValue)
{
    return lengthValue <= static_cast<std::uint64_t>(svf::SvfSequenceWriter::maxLengthValue);
}

} // namespace

ConversionPlan planConversion(std::uint64_t imageLength, const std::filesystem::path& outputName,
                              const std::optional<std::filesystem::path::string_type>& partOption)
{
    if (!partOption) {
        if (!fitsTheHeader(imageLength)) {
            return refused(RunOutcome::InputTooLarge);
        }
        // Every complete word, then the end marker from the read that meets the end.
        return {RunOutcome::Converted,
                {{outputName, static_cast<std::uint32_t>(imageLength), imageLength / 2 + 1}}};
    }
    const std::filesystem::path::string_type& option = *partOption;
    if (option.empty() || option[0] != '/') {
        return refused(RunOutcome::NotAPartOption);
    }
    if (option.size() < 2 || option[1] < '1' || option[1] > '0' + maxPartCount) {
        return refused(RunOutcome::InvalidPartCount);
    }
    const auto partCount = static_cast<std::uint64_t>(option[1] - '0');
    const std::uint64_t partSize = imageLength / partCount;
    // Every part header carries the part size plus one, not the part's own byte count.
    const std::uint64_t lengthValue = partSize + 1;
    if (!fitsTheHeader(lengthValue)) {
        return refused(RunOutcome::InputTooLarge);
    }
    // A part of odd size asks for one byte more than it holds, so later parts run short and end
    // with end-marker pairs. One of even size takes exactly its bytes, so the parts would end
    // before the image's last complete word when the part count does not divide the length.
    const std::uint64_t wordsPerPart = (partSize + 1) / 2;
    if (partCount * wordsPerPart < imageLength / 2) {
        return refused(RunOutcome::PartsLeaveBytesOut);
    }
    ConversionPlan plan;
    for (std::uint64_t part = 1; part <= partCount; ++part) {
        plan.files.push_back({partFileName(outputName, static_cast<int>(part)),
                              static_cast<std::uint32_t>(lengthValue), wordsPerPart});
    }
    return plan;
}

} // namespace convert
