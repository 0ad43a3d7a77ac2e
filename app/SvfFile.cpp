/*
 * Writes one SVF sequence into an output and later checks that the image still matches its
 * measured length. The word source is shared by successive calls, so each file continues where the
 * last one stopped. Nothing is published here.
 */
#include "SvfFile.h"

#include "svf/SvfSequenceWriter.h"

#include <algorithm>

namespace img2svf {

RunOutcome writeSvfFile(OutputFiles& outputs, std::size_t index, std::int32_t lengthValue,
                        image::ImageWordSource& words, std::uint64_t dataWordCount, const ImageFile& image)
{
    const RunOutcome created = outputs.create(index, svf::SvfSequenceWriter::fileSize(dataWordCount), image);
    if (created != RunOutcome::Converted) {
        return created;
    }
    svf::SvfSequenceWriter writer(outputs.sink());
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    constexpr std::size_t chunkWords = 8 * 1024;
    std::uint16_t chunk[chunkWords];
    for (std::uint64_t remaining = dataWordCount; remaining > 0 && !writer.failed();) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkWords));
        const std::size_t count = words.readWords(chunk, wanted);
        // A short read means the image ran out; padding keeps the word count equal to the one
        // fileSize was given. With 5 wanted and 3 read, the last 2 become end markers.
        std::fill(chunk + count, chunk + wanted, image::ImageWordSource::endMarker);
        writer.writeDataWords(chunk, wanted);
        remaining -= wanted;
    }
    writer.writeTrailer();
    const RunOutcome finished = outputs.finish();
    if (finished != RunOutcome::Converted) {
        return finished;
    }
    // Asked after finish, so a write failure takes precedence over a read failure.
    return words.readFailed() ? RunOutcome::ReadFailed : RunOutcome::Converted;
}

RunOutcome confirmImageAsMeasured(image::ImageWordSource& words, const ImageFile& image, std::uint64_t length)
{
    const bool endsAsMeasured = words.endsAt(length);
    // Checked before the comparison result, so a read error isn't reported as a changed image.
    if (words.readFailed()) {
        return RunOutcome::ReadFailed;
    }
    return endsAsMeasured && image.unchangedSinceOpened() ? RunOutcome::Converted : RunOutcome::InputChanged;
}

} // namespace img2svf
