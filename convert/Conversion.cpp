#include "convert/Conversion.h"

#include "publish/OutputFiles.h"

#include "image/ImageWordSource.h"
#include "svf/SvfSequenceWriter.h"

#include <algorithm>
#include <cstdint>

namespace convert {

namespace {

static_assert(maxPartCount <= static_cast<int>(publish::OutputFiles::maxOutputs),
              "a split run keeps every part open until it publishes the set");

// The writer's text, handed to one output of the run.
class OutputSink final : public svf::SvfByteSink {
public:
    OutputSink(publish::OutputFiles& outputs, std::size_t index) : outputs_(outputs), index_(index) {}

    bool write(const char* bytes, std::size_t size) override { return outputs_.write(index_, bytes, size); }

private:
    publish::OutputFiles& outputs_;
    std::size_t index_;
};

RunOutcome outcomeOf(publish::OutputResult result)
{
    switch (result) {
    case publish::OutputResult::Done:
        return RunOutcome::Converted;
    case publish::OutputResult::OpenFailed:
        return RunOutcome::OutputOpenFailed;
    case publish::OutputResult::IsImage:
        return RunOutcome::OutputIsInput;
    case publish::OutputResult::Collide:
        return RunOutcome::PartsCollide;
    case publish::OutputResult::WriteFailed:
        break;
    }
    return RunOutcome::WriteFailed;
}

// Writes output `index` but its closing lines: one SVF sequence with the planned header and
// exactly its count of data words taken from `words`, the end marker once the image is
// exhausted.
RunOutcome writeFile(publish::OutputFiles& outputs, std::size_t index, const PlannedFile& file,
                     image::ImageWordSource& words)
{
    const publish::OutputResult started =
        outputs.start(index, svf::SvfSequenceWriter::fileSize(file.dataWordCount));
    if (started != publish::OutputResult::Done) {
        return outcomeOf(started);
    }
    OutputSink sink(outputs, index);
    svf::SvfSequenceWriter writer(sink);
    writer.writePreamble();
    writer.writeLengthHeader(static_cast<std::int32_t>(file.lengthValue));
    writer.writeFiller();
    // The image's words go to the writer from where they were read to, with no copy between.
    std::uint64_t remaining = file.dataWordCount;
    while (remaining > 0 && !writer.failed()) {
        const image::ImageWordSource::WordRun run =
            words.takeWords(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, SIZE_MAX)));
        if (run.count == 0) {
            break;
        }
        writer.writeDataWords(run.bytes, run.count);
        remaining -= run.count;
    }
    // Once the image is exhausted the end marker pads the file: in a run that succeeds once for a
    // whole image and at most half the part count, rounded up, for a split; more only when the
    // image shrank, and that run fails.
    for (; remaining > 0 && !writer.failed(); --remaining) {
        writer.writeDataWord(svf::SvfSequenceWriter::endMarker);
    }
    writer.endBody();
    if (writer.failed()) {
        return RunOutcome::WriteFailed;
    }
    return words.readFailed() ? RunOutcome::ReadFailed : RunOutcome::Converted;
}

// Ends output `index` with the closing lines, which make it look complete to a reader.
RunOutcome completeFile(publish::OutputFiles& outputs, std::size_t index)
{
    OutputSink sink(outputs, index);
    svf::SvfSequenceWriter::writeTrailer(sink);
    return outcomeOf(outputs.finish(index));
}

// Whether the image turned out as measured: it holds exactly the bytes it had when opened and
// is still as it was opened, every byte read of it included.
RunOutcome confirmImageAsMeasured(image::ImageWordSource& words, const platform::ImageFile& image)
{
    const bool endsAsMeasured = words.endsAt(image.measureLength());
    if (words.readFailed()) {
        return RunOutcome::ReadFailed;
    }
    return endsAsMeasured && image.unchangedSinceOpened() ? RunOutcome::Converted : RunOutcome::InputChanged;
}

} // namespace

RunOutcome convert(platform::ImageFile& image, const ConversionPlan& plan)
{
    publish::OutputFiles outputs;
    for (const PlannedFile& file : plan.files) {
        const publish::OutputResult added = outputs.add(file.name, image);
        if (added != publish::OutputResult::Done) {
            return outcomeOf(added);
        }
    }
    // Everything the run allocates is allocated before it creates a file.
    image::ImageWordSource words(image);
    svf::SvfSequenceWriter::prepareBuffer();
    // Every output is opened and checked before any existing one is emptied.
    const publish::OutputResult opened = outputs.open(image);
    if (opened != publish::OutputResult::Done) {
        return outcomeOf(opened);
    }
    for (std::size_t index = 0; index < plan.files.size(); ++index) {
        const RunOutcome written = writeFile(outputs, index, plan.files[index], words);
        if (written != RunOutcome::Converted) {
            return written;
        }
    }
    const RunOutcome confirmed = confirmImageAsMeasured(words, image);
    if (confirmed != RunOutcome::Converted) {
        return confirmed;
    }
    // Only now that the image is known to be as read and every output written up to its
    // closing lines: a failed run's direct output, which can't be taken back, stays visibly
    // incomplete.
    for (std::size_t index = 0; index < plan.files.size(); ++index) {
        const RunOutcome completed = completeFile(outputs, index);
        if (completed != RunOutcome::Converted) {
            return completed;
        }
    }
    return outcomeOf(outputs.publish());
}

} // namespace convert
