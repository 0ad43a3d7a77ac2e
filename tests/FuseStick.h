// A USB stick's file system, FAT or exFAT, in a file of a test's directory and mounted through
// FUSE as a desktop does: no mode, owner or extended attribute is kept there, no file is made
// without a name and no two names are swapped, so a run takes the paths of such systems.
#pragma once

#include "RunProgram.h"
#include "TempDirectory.h"
#include "Unavailable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

enum class Stick { Fat, Exfat };

// The stick, `size` bytes as truncate reads it, mounted on `mnt` in the directory given;
// unmounted when it goes.
class FuseStick {
public:
    FuseStick(const std::filesystem::path& directory, Stick kind, const std::string& size = "64M")
        : directory_(directory), mountPoint_(directory / "mnt")
    {
        if (geteuid() != 0) {
            whyUnavailable_ = "mounting a file system needs root";
            return;
        }
        const std::string make = kind == Stick::Fat ? "mkfs.vfat" : "mkfs.exfat";
        const std::string mountTool = kind == Stick::Fat ? "fusefat" : "mount.exfat-fuse";
        for (const std::string& tool : {make, mountTool, std::string("losetup")}) {
            if (toolPath(tool).empty()) {
                whyUnavailable_ = tool + " is not installed";
                return;
            }
        }
        std::filesystem::create_directory(mountPoint_);
        // exFAT's FUSE driver takes a block device only: the file on a loop device. A name removed
        // while its file is open goes at once (hard_remove), as on a stick the kernel mounts,
        // rather than to a .fuse_hidden name until the last close.
        const std::string mount =
            kind == Stick::Fat
                ? "fusefat -o rw+,hard_remove stick.img mnt >/dev/null"
                : "losetup -f --show stick.img > loop && mount.exfat-fuse -o hard_remove \"$(cat loop)\" mnt";
        const RunResult made =
            shell("truncate -s " + size + " stick.img && " + make + " stick.img >/dev/null && " + mount);
        if (made.status != 0) {
            whyUnavailable_ = "no FUSE " + mountTool + " stick here: " + made.standardError;
            return;
        }
        mounted_ = true;
    }
    ~FuseStick()
    {
        if (mounted_) {
            shell("umount mnt");
        }
        shell("[ ! -f loop ] || losetup -d \"$(cat loop)\"");
    }
    FuseStick(const FuseStick&) = delete;
    FuseStick& operator=(const FuseStick&) = delete;

    // Empty when the machine can make one; otherwise why not.
    const std::string& whyUnavailable() const { return whyUnavailable_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }

private:
    // Runs a shell command in the test's directory; the system tools live in sbin as well.
    RunResult shell(const std::string& command) const
    {
        return runProgram("/bin/sh", directory_, {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command});
    }

    std::filesystem::path directory_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string whyUnavailable_;
};

// A test on a stick of its own, made in its own test directory before the test starts: of
// kind(), size() bytes, and with strace found where needsStrace() says the test traces its run.
// The test skips under a runner (the Windows build under Wine is not run on FUSE mounts), and
// without the stick or strace (see SKIP_UNAVAILABLE).
template <typename Parameter> class OnAStick : public ::testing::TestWithParam<Parameter> {
protected:
    virtual Stick kind() const { return Stick::Fat; }
    virtual std::string size() const { return "64M"; }
    virtual bool needsStrace() const { return false; }

    void SetUp() override
    {
        if (!programRunner().empty()) {
            GTEST_SKIP() << "the sticks are FUSE mounts, which the Windows build under Wine is not run on";
        }
        stick = std::make_unique<FuseStick>(directory.path(), kind(), size());
        if (!stick->whyUnavailable().empty()) {
            SKIP_UNAVAILABLE(stick->whyUnavailable());
        }
        if (needsStrace()) {
            strace = toolPath("strace");
            if (strace.empty()) {
                SKIP_UNAVAILABLE("strace is not installed");
            }
        }
        mount = stick->mountPoint();
    }

    TempDirectory directory;
    std::unique_ptr<FuseStick> stick;
    std::string strace;
    std::filesystem::path mount;
};

} // namespace testing_support
