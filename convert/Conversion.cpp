#include "convert/Conversion.h"

#include "publish/OutputFiles.h"

#include "image/ImageWordSource.h"
#include "svf/SvfSequenceWriter.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace convert {

namespace {

static_assert(maxPartCount <= static_cast<int>(publish::OutputFiles::maxOutputs),
              "a split run keeps every part open until it publishes the set");

// The writer's text, handed to one output of the run.
class OutputSink final : public svf::SvfByteSink {
public:
    OutputSink(publish::OutputFiles& outputs, const publish::OutputFiles::Started& output)
        : outputs_(outputs), output_(output)
    {
    }

    bool write(const char* bytes, std::size_t size) override { return outputs_.write(output_, bytes, size); }

private:
    publish::OutputFiles& outputs_;
    const publish::OutputFiles::Started& output_;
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
// exhausted. The output, still being written, goes to `written`.
RunOutcome writeFile(publish::OutputFiles& outputs, const publish::OutputFiles::Opened& opened,
                     std::size_t index, const PlannedFile& file, image::ImageWordSource& words,
                     std::optional<publish::OutputFiles::Started>& written)
{
    publish::Step<publish::OutputFiles::Started> started =
        outputs.start(opened, index, svf::SvfSequenceWriter::fileSize(file.dataWordCount));
    if (started.result != publish::OutputResult::Done) {
        return outcomeOf(started.result);
    }
    OutputSink sink(outputs, *started.token);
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
    written.emplace(std::move(*started.token));
    return words.readFailed() ? RunOutcome::ReadFailed : RunOutcome::Converted;
}

// Ends an output with the closing lines, which make it look complete to a reader, and finishes
// it into `done`.
RunOutcome completeFile(publish::OutputFiles& outputs, publish::OutputFiles::Started&& output,
                        publish::OutputFiles::FinishedSet& done)
{
    OutputSink sink(outputs, output);
    if (!svf::SvfSequenceWriter::writeTrailer(sink)) {
        return RunOutcome::WriteFailed;
    }
    publish::Step<publish::OutputFiles::Finished> finished = outputs.finish(std::move(output));
    if (finished.result != publish::OutputResult::Done) {
        return outcomeOf(finished.result);
    }
    done.add(std::move(*finished.token));
    return RunOutcome::Converted;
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
    std::vector<publish::OutputFiles::Started> shownWhileWritten;
    shownWhileWritten.reserve(plan.files.size());
    publish::OutputFiles::FinishedSet finished;
    // Every output is opened and checked before any existing one is emptied.
    const publish::Step<publish::OutputFiles::Opened> opened = outputs.open(image);
    if (opened.result != publish::OutputResult::Done) {
        return outcomeOf(opened.result);
    }
    for (std::size_t index = 0; index < plan.files.size(); ++index) {
        std::optional<publish::OutputFiles::Started> written;
        const RunOutcome outcome =
            writeFile(outputs, *opened.token, index, plan.files[index], words, written);
        if (outcome != RunOutcome::Converted) {
            return outcome;
        }
        // A temporary file is completed and flushed at once, so that parts are flushed one by one
        // (cheaper than all at the end): no name shows it before publish, which a failed run
        // never reaches.
        if (outputs.showsWhileWritten(*written)) {
            shownWhileWritten.push_back(std::move(*written));
            continue;
        }
        const RunOutcome completed = completeFile(outputs, std::move(*written), finished);
        if (completed != RunOutcome::Converted) {
            return completed;
        }
    }
    const RunOutcome confirmed = confirmImageAsMeasured(words, image);
    if (confirmed != RunOutcome::Converted) {
        return confirmed;
    }
    // Only now that the image is known to be as read and every output written up to its
    // closing lines: a failed run's output written in place or directly, which shows as it is
    // written, stays visibly incomplete.
    for (publish::OutputFiles::Started& output : shownWhileWritten) {
        const RunOutcome completed = completeFile(outputs, std::move(output), finished);
        if (completed != RunOutcome::Converted) {
            return completed;
        }
    }
    return outcomeOf(outputs.publish(std::move(finished)));
}

} // namespace convert
