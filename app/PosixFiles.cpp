// The file layer on POSIX systems: the image file, the output files and the signal clean-up.

#include "CommandLineArguments.h"
#include "ImageFile.h"
#include "OutputFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

namespace img2svf {

namespace {

namespace fs = std::filesystem;

FileIdentity identityOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

int descriptorOf(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// What the interrupt handler must undo, kept where it can reach it without allocating: the
// names of the run's temporary files and the descriptors of outputs written in place.
struct CleanUpSlot {
    enum : int { unused, temporaryFile, writtenInPlace };
    volatile std::sig_atomic_t kind = unused;
    int descriptor = -1;
    char name[PATH_MAX] = {};
};
CleanUpSlot cleanUpSlots[OutputFiles::maxOutputs];

constexpr int interruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

extern "C" void cleanUpAndEnd(int signalNumber)
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::temporaryFile) {
            unlink(slot.name);
        } else if (slot.kind == CleanUpSlot::writtenInPlace) {
            // Nothing cut short may stay behind: an empty file is never replayed. Should this
            // fail, there is nothing more a signal handler can do.
            const int emptied = ftruncate(slot.descriptor, 0);
            static_cast<void>(emptied);
        }
    }
    // End by the same signal, so the caller sees the interruption.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

void installCleanUp()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = cleanUpAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : interruptingSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    for (int signalNumber : interruptingSignals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup, or a test of write errors) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

// Holds the interrupting signals back while the clean-up slots change, so the handler never
// sees a file that exists without its slot, or a slot half written.
class SignalsHeldBack {
public:
    SignalsHeldBack()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : interruptingSignals) {
            sigaddset(&held, signalNumber);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeldBack() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    sigset_t previous_;
};

CleanUpSlot* freeSlot()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::unused) {
            return &slot;
        }
    }
    return nullptr;
}

// Follows symbolic links from `name` to the name of the file they lead to, which need not exist.
std::optional<fs::path> resolveLinks(fs::path name)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return name;
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(name, error);
        if (error) {
            return std::nullopt;
        }
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return std::nullopt;
}

bool writeAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::vector<std::filesystem::path> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::filesystem::path>(argv + 1, argv + argc);
}

ImageFile::~ImageFile()
{
    if (handle_ >= 0) {
        close(descriptorOf(handle_));
    }
}

bool ImageFile::open(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return false;
    }
    handle_ = descriptor;
    opened_ = {identityOf(status), static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec,
               status.st_mtim.tv_nsec};
    return true;
}

bool ImageFile::unchangedSinceOpened() const
{
    struct stat status {};
    return fstat(descriptorOf(handle_), &status) == 0 &&
           static_cast<std::uint64_t>(status.st_size) == opened_.size &&
           status.st_mtim.tv_sec == opened_.modifiedSeconds &&
           status.st_mtim.tv_nsec == opened_.modifiedNanoseconds;
}

std::optional<std::size_t> ImageFile::readBytes(unsigned char* bytes, std::size_t capacity)
{
    for (;;) {
        const ssize_t count = read(descriptorOf(handle_), bytes, capacity);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// One output file, as OutputFiles keeps it.
class PosixOutput final : public OutputFiles::Output {
public:
    enum class Way {
        Temporary, // written to a temporary file, renamed over the target when published
        InPlace,   // the existing target itself, where no temporary file can be made beside it
        Direct,    // a target that is not a regular file, such as a device or FIFO
    };

    fs::path target;
    Way way = Way::Temporary;
    bool targetExists = false;
    struct stat targetStatus {};
    int descriptor = -1;
    CleanUpSlot* slot = nullptr;
    bool writeFailed = false;

    bool write(const char* bytes, std::size_t size) override
    {
        writeFailed = writeFailed || !writeAll(descriptor, bytes, size);
        return !writeFailed;
    }

    RunOutcome create(std::uint64_t size, const FileIdentity& image) override
    {
        if (way == Way::Temporary) {
            const RunOutcome outcome = createTemporary();
            if (outcome != RunOutcome::Converted || way == Way::Temporary) {
                return outcome == RunOutcome::Converted ? reserve(size) : outcome;
            }
        }
        // In place or direct: the target itself is opened, and its identity checked on the
        // open file, so a name swapped for the image since add can't truncate the image.
        const int opened = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (opened < 0) {
            return RunOutcome::OutputOpenFailed;
        }
        descriptor = opened;
        struct stat status {};
        if (fstat(descriptor, &status) != 0) {
            return RunOutcome::OutputOpenFailed;
        }
        if (identityOf(status) == image) {
            return RunOutcome::OutputIsInput;
        }
        if (!S_ISREG(status.st_mode)) {
            way = Way::Direct;
            return RunOutcome::Converted;
        }
        way = Way::InPlace;
        {
            SignalsHeldBack held;
            slot = freeSlot();
            slot->descriptor = descriptor;
            slot->kind = CleanUpSlot::writtenInPlace;
        }
        if (ftruncate(descriptor, 0) != 0) {
            return RunOutcome::WriteFailed;
        }
        return reserve(size);
    }

    RunOutcome finish() override
    {
        if (way == Way::InPlace) {
            // Stays open: a later failure of the run still has to empty it.
            return writeFailed ? RunOutcome::WriteFailed : RunOutcome::Converted;
        }
        const bool closed = close(descriptor) == 0;
        descriptor = -1;
        return writeFailed || !closed ? RunOutcome::WriteFailed : RunOutcome::Converted;
    }

    // Puts the output under its name. False when the rename failed.
    bool publish() override
    {
        SignalsHeldBack held;
        bool published = true;
        if (way == Way::Temporary) {
            published = rename(slot->name, target.c_str()) == 0;
            if (!published) {
                unlink(slot->name);
            }
        } else if (descriptor >= 0) {
            published = close(descriptor) == 0;
            descriptor = -1;
        }
        release();
        return published;
    }

    void discard() override
    {
        SignalsHeldBack held;
        if (slot != nullptr && way == Way::Temporary) {
            unlink(slot->name);
        } else if (way == Way::InPlace && descriptor >= 0) {
            // The run already fails; an output that can't even be emptied adds nothing to say.
            const int emptied = ftruncate(descriptor, 0);
            static_cast<void>(emptied);
        }
        if (descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
        release();
    }

private:
    // Creates the temporary file beside the target, under a hidden name no one takes for an
    // output. Falls back to writing in place when the directory refuses new files but an
    // existing target is there to be written.
    RunOutcome createTemporary()
    {
        const std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        if (pattern.size() >= PATH_MAX) {
            return RunOutcome::OutputOpenFailed;
        }
        {
            SignalsHeldBack held;
            slot = freeSlot();
            std::memcpy(slot->name, pattern.c_str(), pattern.size() + 1);
            descriptor = mkostemp(slot->name, O_CLOEXEC);
            if (descriptor >= 0) {
                slot->kind = CleanUpSlot::temporaryFile;
            } else {
                slot = nullptr;
            }
        }
        if (descriptor < 0) {
            const bool directoryRefuses = errno == EACCES || errno == EPERM || errno == EROFS;
            if (directoryRefuses && targetExists) {
                way = Way::InPlace;
                return RunOutcome::Converted;
            }
            return RunOutcome::OutputOpenFailed;
        }
        // The permissions the output would have had without the temporary file: those of the
        // file it replaces, or those of a new file.
        mode_t mode = 0;
        if (targetExists) {
            // Where the process may not hand the file to the old owner, it keeps its own and
            // tries the group alone, as a program rewriting the file in place would.
            const bool ownedAsBefore = fchown(descriptor, targetStatus.st_uid, targetStatus.st_gid) == 0 ||
                                       fchown(descriptor, static_cast<uid_t>(-1), targetStatus.st_gid) == 0;
            static_cast<void>(ownedAsBefore);
            mode = targetStatus.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(descriptor, mode) != 0) {
            return RunOutcome::OutputOpenFailed;
        }
        return RunOutcome::Converted;
    }

    // Reserves the file's final size, so the file system allocates it at once instead of block
    // by block as it fills. Skipped where the file system can't, and in memory (tmpfs), where
    // there is no allocation to save and reserving only zeroes pages the text then overwrites.
    RunOutcome reserve(std::uint64_t size) const
    {
        struct statfs fileSystem {};
        if (size == 0 || (fstatfs(descriptor, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC) ||
            fallocate(descriptor, 0, 0, static_cast<off_t>(size)) == 0) {
            return RunOutcome::Converted;
        }
        return errno == EOPNOTSUPP || errno == ENOSYS ? RunOutcome::Converted : RunOutcome::WriteFailed;
    }

    void release()
    {
        if (slot != nullptr) {
            slot->kind = CleanUpSlot::unused;
            slot = nullptr;
        }
    }
};

OutputFiles::OutputFiles()
{
    installCleanUp();
}

RunOutcome OutputFiles::add(const std::filesystem::path& name, const ImageFile& image)
{
    auto output = std::make_unique<PosixOutput>();
    const std::optional<fs::path> target = resolveLinks(name);
    if (!target || target->filename().empty() || outputs_.size() == maxOutputs) {
        return RunOutcome::OutputOpenFailed;
    }
    output->target = *target;
    output->targetExists = stat(target->c_str(), &output->targetStatus) == 0;
    if (output->targetExists) {
        if (identityOf(output->targetStatus) == image.identity()) {
            return RunOutcome::OutputIsInput;
        }
        if (S_ISDIR(output->targetStatus.st_mode)) {
            return RunOutcome::OutputOpenFailed;
        }
        if (!S_ISREG(output->targetStatus.st_mode)) {
            output->way = PosixOutput::Way::Direct;
        }
    }
    outputs_.push_back(std::move(output));
    return RunOutcome::Converted;
}

} // namespace img2svf
