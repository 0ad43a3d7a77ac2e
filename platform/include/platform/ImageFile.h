// The image file of a run, opened once; its type, size and identity come from the open file.
#pragma once

#include "platform/FileIdentity.h"

#include "image/ContentHash.h"
#include "image/ImageByteSource.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

class ImageFile final : public image::ImageByteSource {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // Opens the file at `path` for reading, without waiting for a writer, so a FIFO can't hang
    // the run. False when it can't be opened or is not a regular file (a directory, FIFO or
    // device); nothing stays open then.
    bool open(const std::filesystem::path& path);

    // The size in bytes the open file had when it was opened.
    std::uint64_t measureLength() const { return opened_.size; }

    const FileIdentity& identity() const { return opened_.identity; }

    // The name the file was opened by.
    const std::filesystem::path& name() const { return name_; }

    // Whether the open file is still as it was opened: it has the size and modification time it
    // had then, and, where it had been modified too shortly before for its time to tell a later
    // change, it still holds every byte read of it, read again to compare.
    bool unchangedSinceOpened() const;

    std::optional<std::size_t> readBytes(unsigned char* bytes, std::size_t capacity) override;

private:
    bool stillHoldsWhatWasRead() const;

    struct State {
        FileIdentity identity;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
    };

    std::intptr_t handle_ = -1; // the platform's handle of the open file
    std::filesystem::path name_;
    State opened_;
    // Only a recently modified file's reads are hashed, to be compared with a second read.
    bool modifiedRecently_ = false;
    image::ContentHash readHash_;
    std::uint64_t bytesRead_ = 0;
};

} // namespace platform
