// The output files of one run: created, written and published together, or not at all.
#pragma once

#include "platform/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

// How a step of the output files ended.
enum class OutputResult {
    Done,
    OpenFailed,  // the output can't be created or opened
    IsImage,     // the output is the image file itself
    WriteFailed, // writing, reserving, closing or renaming failed
};

// Owns every output file of a run. A regular (or new) output is written to a temporary file
// beside it and renamed over it only by publish, once every output of the run is complete;
// until then each output name shows its old content. Whatever is not published is discarded
// by the run's own temporary names, also when an interrupting signal ends the process. An
// existing output that is not a regular file (a device, a FIFO) is written directly; an
// existing one beside which no temporary file can be made is written in place, and emptied
// when the run fails.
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
    // once: the file it leads to is the one replaced. IsImage for a target that is `image`
    // itself, OpenFailed for one that can't be a file.
    OutputResult add(const std::filesystem::path& name, const ImageFile& image);

    // Creates output `index` (in order of add), reserved to its final `size` in bytes where the
    // file system can. OpenFailed, IsImage, or WriteFailed when the space can't be reserved.
    OutputResult create(std::size_t index, std::uint64_t size, const ImageFile& image);

    // Appends `size` bytes to output `index`. False once a write to it has failed.
    bool write(std::size_t index, const char* bytes, std::size_t size);

    // Ends the writing of output `index`: WriteFailed when a write or closing failed.
    OutputResult finish(std::size_t index);

    // Puts every output under its name, in order. WriteFailed when a rename fails: the outputs
    // before it are published, it and those after it are discarded.
    OutputResult publish();

    // Removes the run's temporary files; an output written in place is emptied.
    void discard();

    struct Output;

private:
    std::vector<Output> outputs_;
};

} // namespace platform
