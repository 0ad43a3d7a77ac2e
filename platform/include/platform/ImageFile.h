// The image file of a run, opened once; its type, size and identity come from the open file.
#pragma once

#include "platform/FileIdentity.h"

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

    // Whether the open file still has the size and modification time it had when opened.
    bool unchangedSinceOpened() const;

    std::optional<std::size_t> readBytes(unsigned char* bytes, std::size_t capacity) override;

private:
    struct State {
        FileIdentity identity;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
    };

    std::intptr_t handle_ = -1; // the platform's handle of the open file
    std::filesystem::path name_;
    State opened_;
};

} // namespace platform
