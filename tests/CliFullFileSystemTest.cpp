// End-to-end runs of the built img2svf binary onto a file system that is already full when the
// run starts: out of inodes, so that no file can be made at all, or out of space, so that a file
// can be made but takes no data; in memory (tmpfs) and on a FUSE FAT stick, whose temporary
// files have names. The run fails with the message of what failed, and every file stays as it
// was.

#include "CliFixtures.h"
#include "FuseStick.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::FuseStick;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::Stick;
using testing_support::TempDirectory;
using namespace cli_fixtures;

// A tmpfs mounted on `mnt` in the directory given, with the mount options given; unmounted
// when it goes.
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path& directory, const std::string& options) : mountPoint_(directory / "mnt")
    {
        if (geteuid() != 0) {
            whyUnavailable_ = "mounting a file system needs root";
            return;
        }
        fs::create_directory(mountPoint_);
        if (mount("img2svf-test", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            whyUnavailable_ = std::string("no tmpfs mount here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs()
    {
        if (mounted_) {
            umount(mountPoint_.c_str());
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::string& whyUnavailable() const { return whyUnavailable_; }
    const fs::path& mountPoint() const { return mountPoint_; }

private:
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string whyUnavailable_;
};

// Takes every inode left on the file system of `directory` with empty files, or, with
// `inodesOnly` false, every block with a file of zeros (the FAT stick refuses the write that
// finds no room with EPERM). False when the file system does not say it is full then.
bool fill(const fs::path& directory, bool inodesOnly)
{
    static const std::vector<char> zeros(64 * 1024, '\0');
    for (int index = 0; index < 1000; ++index) {
        const fs::path filler = directory / ("filler" + std::to_string(index));
        const int file = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) {
            break;
        }
        while (!inodesOnly && write(file, zeros.data(), zeros.size()) > 0) {
        }
        close(file);
        if (!inodesOnly) {
            break;
        }
    }
    struct statvfs left {};
    return statvfs(directory.c_str(), &left) == 0 && (inodesOnly ? left.f_favail : left.f_bavail) == 0;
}

enum class FullFileSystem { TmpfsWithoutInodes, TmpfsWithoutSpace, FatStickWithoutSpace };

struct FullCase {
    std::string name;
    FullFileSystem kind;
    std::string standardError; // what every run says
};

void PrintTo(const FullCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliFullFileSystem : public ::testing::TestWithParam<FullCase> {};

TEST_P(CliFullFileSystem, EveryRunFailsAndLeavesEveryFile)
{
    const FullCase& c = GetParam();
    if (!testing_support::programRunner().empty()) {
        GTEST_SKIP() << "the file systems are Linux mounts, which the Windows build under Wine is not run on";
    }
    TempDirectory directory;
    std::unique_ptr<SmallTmpfs> tmpfs;
    std::unique_ptr<FuseStick> stick;
    std::string whyUnavailable;
    fs::path mount;
    if (c.kind == FullFileSystem::FatStickWithoutSpace) {
        stick = std::make_unique<FuseStick>(directory.path(), Stick::Fat);
        whyUnavailable = stick->whyUnavailable();
        mount = stick->mountPoint();
    } else {
        // The root directory, the six old outputs and a filler take the eight inodes.
        tmpfs = std::make_unique<SmallTmpfs>(directory.path(), c.kind == FullFileSystem::TmpfsWithoutInodes
                                                                   ? "size=1m,nr_inodes=8"
                                                                   : "size=256k,nr_inodes=100");
        whyUnavailable = tmpfs->whyUnavailable();
        mount = tmpfs->mountPoint();
    }
    if (!whyUnavailable.empty()) {
        SKIP_UNAVAILABLE(whyUnavailable);
    }
    directory.write("image.bin", countingBytes(30000));
    std::ofstream(mount / "out.svf", std::ios::binary) << oldOutput;
    makeOldParts(mount);
    ASSERT_TRUE(fill(mount, c.kind == FullFileSystem::TmpfsWithoutInodes));
    const std::map<std::string, std::string> before = snapshot(mount);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"../image.bin", "out.svf"},
          std::vector<std::string>{"../image.bin", "out.svf", "/3"},
          std::vector<std::string>{"../image.bin", "new.svf"}}) {
        SCOPED_TRACE(arguments[1] + (arguments.size() == 3 ? " " + arguments[2] : std::string()));
        const RunResult result = runProgram(IMG2SVF_BINARY, mount, arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardError, c.standardError);
        EXPECT_TRUE(snapshot(mount) == before);
    }
}

// Where no file can be made, the output can't be opened; where one can but its data finds no
// room, it can't be written.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, CliFullFileSystem,
    ::testing::Values(FullCase{"TmpfsWithoutInodes", FullFileSystem::TmpfsWithoutInodes, cannotOpenOutput},
                      FullCase{"TmpfsWithoutSpace", FullFileSystem::TmpfsWithoutSpace, cannotWrite},
                      FullCase{"FatStickWithoutSpace", FullFileSystem::FatStickWithoutSpace, cannotWrite}),
    [](const ::testing::TestParamInfo<FullCase>& run) { return run.param.name; });

} // namespace
