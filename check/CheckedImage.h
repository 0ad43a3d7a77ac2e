// The image file a check compares with, open for as long as the check reads it.
#pragma once

#include "ImageExpectation.h"
#include "ImageFileBytes.h"

#include "image/ImageWordSource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace svfcheck {

class CheckedImage {
public:
    // Takes `file`, of `length` bytes, to close.
    CheckedImage(std::FILE* file, std::uintmax_t length);
    CheckedImage(const CheckedImage&) = delete;
    CheckedImage& operator=(const CheckedImage&) = delete;
    ~CheckedImage();

    std::uintmax_t length() const { return length_; }
    // What the converter writes for the image, read from it as the checks go.
    ImageConversion& conversion() { return conversion_; }
    bool readFailed() const { return words_.readFailed(); }

private:
    std::FILE* file_;
    ImageFileBytes bytes_;
    image::ImageWordSource words_;
    ImageConversion conversion_;
    std::uintmax_t length_;
};

// Opens the image file `name`, a regular file: the checker's one way in to an image. Null when
// it can't be opened.
std::unique_ptr<CheckedImage> openImage(const std::string& name);

} // namespace svfcheck
