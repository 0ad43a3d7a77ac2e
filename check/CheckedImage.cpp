#include "CheckedImage.h"

#include <filesystem>
#include <system_error>

namespace svfcheck {

CheckedImage::CheckedImage(std::FILE* file, std::uintmax_t length)
    : file_(file), bytes_(file), words_(bytes_), conversion_(words_, length), length_(length)
{
}

CheckedImage::~CheckedImage()
{
    std::fclose(file_);
}

std::unique_ptr<CheckedImage> openImage(const std::string& name)
{
    // Asked first, so a FIFO named as the image can't hang the check waiting for a writer.
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(name, error);
    if (error || !std::filesystem::is_regular_file(name, error)) {
        return nullptr;
    }
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    return std::make_unique<CheckedImage>(file, length);
}

} // namespace svfcheck
