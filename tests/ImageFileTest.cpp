/*
 * Runs ImageFile on real files in a temporary directory, checking which paths open() accepts and
 * that the measured length and the change check follow the opened file, not its name.
 */
#include "platform/ImageFile.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

using testing_support::TempDirectory;

TEST(ImageFile, OpensOnlyRegularFiles)
{
    TempDirectory directory;
    const std::filesystem::path image = directory.write("image.bin", "\x01\x02\x03");
    std::filesystem::create_symlink(image, directory.path() / "link");
    const std::filesystem::path fifo = directory.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    platform::ImageFile linked;
    ASSERT_TRUE(linked.open(directory.path() / "link"));
    EXPECT_EQ(linked.measureLength(), 3u);
    // Nothing has the FIFO open for writing, so an open() that waited for a writer would hang here
    // instead of returning false.
    for (const std::filesystem::path& refused :
         {directory.path() / "missing", directory.path(), fifo, std::filesystem::path("/dev/zero")}) {
        platform::ImageFile file;
        EXPECT_FALSE(file.open(refused)) << refused;
    }
}

// The size is the open file's, whatever its name leads to later, and a change is noticed.
TEST(ImageFile, MeasuresTheOpenFileAndNoticesChanges)
{
    TempDirectory directory;
    const std::filesystem::path image = directory.write("image.bin", "\x01\x02\x03\x04");
    platform::ImageFile file;
    ASSERT_TRUE(file.open(image));
    std::filesystem::rename(image, directory.path() / "moved.bin");
    // The old name now leads to 19 bytes, so measuring by name would not give 4.
    directory.write("image.bin", "other, longer bytes");
    EXPECT_EQ(file.measureLength(), 4u);
    EXPECT_TRUE(file.unchangedSinceOpened());

    // The stream is a temporary, closed when this statement ends, so the byte is written before
    // the check.
    std::ofstream(directory.path() / "moved.bin", std::ios::binary | std::ios::app) << "\x05";
    EXPECT_FALSE(file.unchangedSinceOpened());
}

} // namespace
