// The output files of one run: created, written and published together, or not at all.
#pragma once

#include "platform/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// What a step of the protocol hands to the next: its result and, when it is Done, the token the
// next step takes.
template <typename Token> struct Step {
    OutputResult result = OutputResult::OpenFailed;
    std::optional<Token> token;
};

// Owns every output file of a run. A regular (or new) output is written to a temporary file
// beside it (without a name where the file system can) and renamed over it only by publish,
// once every output of the run is complete and its data is on the disk; until then each output
// name shows its old content. Whatever is not published is discarded, also when a signal ends
// the process. An existing output that is not a regular file (a device, a FIFO), or that names
// one of the process's own descriptors (/dev/stdout), is written directly; an existing one
// beside which no temporary file can be made is written in place, locked against other runs,
// and emptied when the run fails.
//
// A run goes add (each output), open, then for each output start, write and finish, and at last
// publish; each step takes the token the one before it handed out, so no other order compiles.
class OutputFiles {
public:
    // The most outputs one run writes.
    static constexpr std::size_t maxOutputs = 9;

    // Every output added is open and checked: what start takes.
    class Opened {
    public:
        Opened(Opened&&) = default;
        Opened& operator=(Opened&&) = default;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened() = default;

    private:
        friend class OutputFiles;
        explicit Opened(std::size_t count) : count_(count) {}
        std::size_t count_;
    };

    // One output being written: what write and finish take.
    class Started {
    public:
        Started(Started&& other) noexcept : index_(other.index_) { other.index_ = spent; }
        Started& operator=(Started&&) = delete;
        Started(const Started&) = delete;
        Started& operator=(const Started&) = delete;
        ~Started() = default;

    private:
        friend class OutputFiles;
        static constexpr std::size_t spent = maxOutputs;
        explicit Started(std::size_t index) : index_(index) {}
        std::size_t index_;
    };

    // One output written and durable: publish wants one for every output.
    class Finished {
    public:
        Finished(Finished&& other) noexcept : index_(other.index_) { other.index_ = Started::spent; }
        Finished& operator=(Finished&&) = delete;
        Finished(const Finished&) = delete;
        Finished& operator=(const Finished&) = delete;
        ~Finished() = default;

    private:
        friend class OutputFiles;
        explicit Finished(std::size_t index) : index_(index) {}
        std::size_t index_;
    };

    // The outputs finished so far, handed to publish together.
    class FinishedSet {
    public:
        FinishedSet() = default;
        FinishedSet(FinishedSet&& other) noexcept : finished_(other.finished_) { other.finished_ = 0; }
        FinishedSet& operator=(FinishedSet&&) = delete;
        FinishedSet(const FinishedSet&) = delete;
        FinishedSet& operator=(const FinishedSet&) = delete;
        ~FinishedSet() = default;

        void add(Finished&& finished);

    private:
        friend class OutputFiles;
        std::uint32_t finished_ = 0; // one bit per output, by index
    };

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
    Step<Opened> open(const platform::ImageFile& image);

    // Begins the writing of output `index` (in order of add): empties one written in place and
    // reserves its final `size` in bytes where the file system can. WriteFailed when the space
    // can't be reserved.
    Step<Started> start(const Opened& opened, std::size_t index, std::uint64_t size);

    // Appends `size` bytes to the output. False once a write to it has failed.
    bool write(const Started& started, const char* bytes, std::size_t size);

    // Whether what is written to the output shows under its name at once (written in place or
    // directly) rather than in a temporary file that only publish makes visible.
    bool showsWhileWritten(const Started& started) const;

    // Ends the writing of the output: gives it the permissions and extended attributes of the
    // file it replaces and makes its data durable. WriteFailed when any of that failed.
    Step<Finished> finish(Started&& started);

    // Puts every output under its name, in order, as one step: signals wait until the set is in
    // place, and other runs publishing into the same directories wait for it. Any failure until
    // the new names are durable (a rename, a close, a directory flush) puts every output back as
    // it was, so every output keeps its old content (WriteFailed): swapped back where the file
    // system can swap names, elsewhere renamed back from the hidden name the old file was kept
    // under before it was replaced. WriteFailed too when an output was not finished.
    OutputResult publish(FinishedSet&& finished);

    // Removes the run's temporary files; an output written in place is emptied.
    void discard();

    struct Output;

private:
    // Renames every output, in order; one that fails puts those before it back.
    bool renameAll();
    // Puts the first `renamed` outputs back, last first.
    void putBack(std::size_t renamed);
    // Closes the temporary files that stayed open to get their names.
    bool closeRenamed();

    std::vector<Output> outputs_;
};

} // namespace publish
