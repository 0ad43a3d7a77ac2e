#include "platform/ImageFile.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

// Overwrites `length` bytes at `offset` of `file` with other bytes, keeping its size, and then
// gives it back the modification time it had: as a file system whose times tick once a second
// shows a change made within that second.
void rewriteKeepingTheTime(const std::filesystem::path& file, off_t offset, std::size_t length)
{
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const int descriptor = open(file.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    const std::string other(length, '\x5A');
    EXPECT_EQ(pwrite(descriptor, other.data(), other.size(), offset), static_cast<ssize_t>(other.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(futimens(descriptor, times), 0);
    close(descriptor);
}

// Reads `count` bytes of the open file, and fails the test when fewer come.
void readSome(platform::ImageFile& file, std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    std::size_t read = 0;
    while (read < count) {
        const std::optional<std::size_t> got = file.readBytes(bytes.data() + read, count - read);
        ASSERT_TRUE(got && *got > 0);
        read += *got;
    }
}

void makeOlder(const std::filesystem::path& file, time_t seconds)
{
    const timespec then{time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A recently modified file's time can't tell a change made within its granularity (2 s on FAT)
// and a clock tick: what was read is read again to compare, and only what was read counts. An
// older file's time does tell, and nothing is read again.
TEST(ImageFile, ReadsARecentlyModifiedFileAgainToCompare)
{
    TempDirectory directory;
    std::string bytes(300000, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytes[at] = static_cast<char>(at % 251);
    }
    const std::filesystem::path image = directory.write("image.bin", bytes);
    struct Case {
        const char* name;
        time_t ageSeconds; // how long before the open the file was last modified
        off_t rewrittenAt;
        bool unchanged;
    };
    for (const Case& c : {Case{"recent, read part rewritten", 0, 1000, false},
                          Case{"recent, past what was read rewritten", 0, 250000, true},
                          Case{"recent, untouched", 0, -1, true},
                          Case{"two seconds old, read part rewritten", 2, 1000, false},
                          Case{"an hour old, read part rewritten", 3600, 1000, true}}) {
        directory.write("image.bin", bytes);
        if (c.ageSeconds > 0) {
            makeOlder(image, c.ageSeconds);
        }
        platform::ImageFile file;
        ASSERT_TRUE(file.open(image));
        readSome(file, 200000);
        if (c.rewrittenAt >= 0) {
            rewriteKeepingTheTime(image, c.rewrittenAt, 10);
        }
        EXPECT_EQ(file.unchangedSinceOpened(), c.unchanged) << c.name;
        // The second read leaves the reading where it was.
        readSome(file, 100000);
        std::vector<unsigned char> end(1);
        EXPECT_EQ(file.readBytes(end.data(), 1), std::optional<std::size_t>(0)) << c.name;
    }
}

} // namespace
