/*
 * Keeps a run's outputs in order of add and forwards writing to the one created last, so create
 * must come before sink and finish.
 */
#include "OutputFiles.h"

namespace img2svf {

// The constructor and add, which make the outputs, belong to the platform's file layer.

OutputFiles::~OutputFiles()
{
    discard();
}

RunOutcome OutputFiles::create(std::size_t index, std::uint64_t size, const ImageFile& image)
{
    current_ = outputs_.at(index).get();
    return current_->create(size, image.identity());
}

svf::SvfByteSink& OutputFiles::sink()
{
    return *current_;
}

RunOutcome OutputFiles::finish()
{
    return current_->finish();
}

RunOutcome OutputFiles::publish()
{
    for (const std::unique_ptr<Output>& output : outputs_) {
        if (!output->publish()) {
            // Outputs already renamed hold nothing more to undo, so this removes only the failed
            // one and those after it.
            discard();
            return RunOutcome::WriteFailed;
        }
    }
    outputs_.clear();
    return RunOutcome::Converted;
}

void OutputFiles::discard()
{
    for (const std::unique_ptr<Output>& output : outputs_) {
        output->discard();
    }
    outputs_.clear();
}

} // namespace img2svf
