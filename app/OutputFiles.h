// The output files of one run: created, written and published together, or not at all.
#pragma once

#include "ImageFile.h"
#include "RunOutcome.h"

#include "svf/SvfSequenceWriter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace img2svf {

// Owns every output file of a run. A regular (or new) output is written to a temporary file
// beside it and renamed over it only by publish, once every output of the run is complete;
// until then each output name shows its old content. Whatever is not published is discarded
// by the run's own temporary names, also when an interrupting signal ends the process. An
// existing output that is not a regular file (a device, a FIFO) is written directly.
class OutputFiles {
public:
    // The most outputs one run writes.
    static constexpr std::size_t maxOutputs = 9;

    OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Discards every output not published.
    ~OutputFiles();

    // Plans the next output, named `name`; creates nothing. A symbolic link is resolved here,
    // once: the file it leads to is the one replaced. Refuses a target that is `image` itself
    // (OutputIsInput) and one that can't be a file (OutputOpenFailed).
    RunOutcome add(const std::filesystem::path& name, const ImageFile& image);

    // Creates output `index` (in order of add), reserved to its final `size` in bytes where the
    // file system can, and makes it the one sink() writes. OutputOpenFailed, OutputIsInput, or
    // WriteFailed when the space can't be reserved.
    RunOutcome create(std::size_t index, std::uint64_t size, const ImageFile& image);

    // Writes the output created last.
    svf::SvfByteSink& sink();

    // Ends the writing of the output created last: WriteFailed when a write or closing failed.
    RunOutcome finish();

    // Puts every output under its name, in order. WriteFailed when a rename fails: the outputs
    // before it are published, it and those after it are discarded.
    RunOutcome publish();

    // Removes the run's temporary files; an output written in place is truncated to empty.
    void discard();

    // One output file, kept by the platform's file layer, which makes them in add.
    class Output : public svf::SvfByteSink {
    public:
        Output() = default;
        Output(const Output&) = delete;
        Output& operator=(const Output&) = delete;
        virtual ~Output() = default;

        // Creates the file to write, reserved to `size` bytes where the file system can.
        virtual RunOutcome create(std::uint64_t size, const FileIdentity& image) = 0;
        // Ends the writing: WriteFailed when a write or closing failed.
        virtual RunOutcome finish() = 0;
        // Puts the file under its name; false when that failed, and the file is discarded.
        virtual bool publish() = 0;
        // Removes the file written, or empties an output written in place.
        virtual void discard() = 0;
    };

private:
    std::vector<std::unique_ptr<Output>> outputs_;
    Output* current_ = nullptr;
};

} // namespace img2svf
