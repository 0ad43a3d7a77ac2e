/*
 * Keeps an image file open together with the word source and conversion that read it, each built
 * from the member declared before it.
 */
#include "CheckedImage.h"

namespace svfcheck {

CheckedImage::CheckedImage(std::unique_ptr<platform::ImageFile> file)
    : file_(std::move(file)), words_(*file_), conversion_(words_, file_->measureLength())
{
}

std::unique_ptr<CheckedImage> openImage(const std::filesystem::path& name)
{
    auto file = std::make_unique<platform::ImageFile>();
    if (!file->open(name)) {
        return nullptr;
    }
    return std::make_unique<CheckedImage>(std::move(file));
}

} // namespace svfcheck
