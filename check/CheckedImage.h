// The image file a check compares with, open for as long as the check reads it.
#pragma once

#include "ImageExpectation.h"

#include "image/ImageWordSource.h"
#include "platform/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace svfcheck {

class CheckedImage {
public:
    // Takes the open `file`.
    explicit CheckedImage(std::unique_ptr<platform::ImageFile> file);
    CheckedImage(const CheckedImage&) = delete;
    CheckedImage& operator=(const CheckedImage&) = delete;

    std::uint64_t length() const { return file_->measureLength(); }
    // What the converter writes for the image, read from it as the checks go.
    ImageConversion& conversion() { return conversion_; }
    bool readFailed() const { return words_.readFailed(); }
    // Whether the image is still as it was opened, every byte the checks read of it included.
    bool unchangedSinceOpened() const { return file_->unchangedSinceOpened(); }

private:
    std::unique_ptr<platform::ImageFile> file_;
    image::ImageWordSource words_;
    ImageConversion conversion_;
};

// Opens the image file `name`, once: its type and size come from the open file, so that a FIFO
// can't make the check wait and a name swapped meanwhile changes nothing. Null when it can't be
// opened or is not a regular file.
std::unique_ptr<CheckedImage> openImage(const std::filesystem::path& name);

} // namespace svfcheck
