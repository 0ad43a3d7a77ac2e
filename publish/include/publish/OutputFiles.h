// The output files of one run: created, written and published together, or not at all.
#pragma once

#include "platform/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace publish {

// How a step of the output files ended.
enum class OutputResult {
    Done,
    OpenFailed,  // the output can't be created or opened
    IsImage,     // the output is the image file itself
    WriteFailed, // writing, reserving, flushing, closing or renaming failed
    Collide,     // two outputs of the run lead to one file
};

// Makes every signal or console event that would end the process remove the run's unpublished
// outputs first, and a write to a pipe whose reader went away fail instead of ending it. Called
// once, as early as possible; OutputFiles calls it too.
void installInterruptCleanUp();

// Removes the unpublished outputs of the run at once, as an interrupt does, for a process that
// must end on the spot. Allocates nothing.
void discardOnTheSpot();

// Owns every output file of a run. A regular (or new) output is written to a temporary file
// beside it (without a name where the file system can) and renamed over it only by publish,
// once every output of the run is complete and its data is on the disk; until then each output
// name shows its old content. Whatever is not published is discarded, also when a signal ends
// the process. An existing output that is not a regular file (a device, a FIFO), or that names
// one of the process's own descriptors (/dev/stdout), is written directly; an existing one
// beside which no temporary file can be made is written in place, locked against other runs,
// and emptied when the run fails.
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
    // once: the file it leads to is the one replaced, unless the link sits in a shared sticky
    // directory (such as /tmp) and belongs to neither the process's user nor the directory's
    // owner. IsImage for a target that is `image` itself, Collide for one an earlier output
    // leads to (see OutputPlace.h: by the file's or its directory's identity and the name, as the
    // directory compares names), OpenFailed for one that can't be a file or is a kernel setting.
    OutputResult add(const std::filesystem::path& name, const platform::ImageFile& image);

    // Opens the directory of every output to be renamed into place, then creates or opens every
    // output added, in order, and checks each on the open file; nothing existing is truncated
    // yet. OpenFailed or IsImage; OpenFailed before any file is made for a set with a directory
    // that can't be opened.
    OutputResult open(const platform::ImageFile& image);

    // Begins the writing of output `index` (in order of add): empties one written in place and
    // reserves its final `size` in bytes where the file system can. WriteFailed when the space
    // can't be reserved.
    OutputResult start(std::size_t index, std::uint64_t size);

    // Appends `size` bytes to output `index`. False once a write to it has failed.
    bool write(std::size_t index, const char* bytes, std::size_t size);

    // Ends the writing of output `index`: gives it the permissions and extended attributes of
    // the file it replaces and makes its data durable. WriteFailed when any of that failed.
    OutputResult finish(std::size_t index);

    // Puts every output under its name, in order, as one step: signals wait until the last
    // rename is done, and other runs publishing into the same directories wait for it. Where
    // the file system can swap names, a rename that fails puts the outputs before it back as
    // they were, so every output keeps its old content (WriteFailed); elsewhere the outputs
    // before it stay published.
    OutputResult publish();

    // Removes the run's temporary files; an output written in place is emptied.
    void discard();

    struct Output;

private:
    std::vector<Output> outputs_;
};

} // namespace publish
