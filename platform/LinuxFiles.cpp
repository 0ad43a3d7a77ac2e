// The file calls on Linux: POSIX, plus fallocate and fstatfs for the size reservation.

#include "SystemFiles.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

namespace platform {

std::vector<std::filesystem::path> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::filesystem::path>(argv + 1, argv + argc);
}

std::FILE* openStream(const std::filesystem::path& name)
{
    return std::fopen(name.c_str(), "rb");
}

// POSIX streams never translate line ends.
std::FILE* binaryStandardInput()
{
    return stdin;
}

namespace system {

namespace {

int descriptorOf(Handle file)
{
    return static_cast<int>(file);
}

NodeStatus statusFrom(const struct stat& status)
{
    NodeStatus node;
    node.type = S_ISREG(status.st_mode)   ? NodeType::Regular
                : S_ISDIR(status.st_mode) ? NodeType::Directory
                                          : NodeType::Other;
    node.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    node.size = static_cast<std::uint64_t>(status.st_size);
    node.modifiedSeconds = status.st_mtim.tv_sec;
    node.modifiedNanoseconds = status.st_mtim.tv_nsec;
    node.permissions = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    return node;
}

constexpr int interruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

void (*interruptCleanUp)() = nullptr;

extern "C" void cleanUpAndEnd(int signalNumber)
{
    interruptCleanUp();
    // End by the same signal, so the caller sees the interruption.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

sigset_t interruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : interruptingSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

int holdDepth = 0;
sigset_t maskBeforeHold;

} // namespace

Handle openForReading(const Name& name)
{
    return open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Handle openForWriting(const Name& name)
{
    return open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

std::optional<NodeStatus> statusOf(Handle file)
{
    struct stat status {};
    if (fstat(descriptorOf(file), &status) != 0) {
        return std::nullopt;
    }
    return statusFrom(status);
}

std::optional<NodeStatus> statusOfName(const Name& name)
{
    struct stat status {};
    if (stat(name.c_str(), &status) == 0) {
        return statusFrom(status);
    }
    if (errno == ENOENT) {
        return NodeStatus{};
    }
    return std::nullopt;
}

std::optional<Name> linkTarget(const Name& name, bool& failed)
{
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        failed = true;
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    const Name targetName(target);
    return targetName.is_absolute() ? targetName : name.parent_path() / targetName;
}

bool close(Handle file)
{
    return ::close(descriptorOf(file)) == 0;
}

std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity)
{
    for (;;) {
        const ssize_t count = ::read(descriptorOf(file), bytes, capacity);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool writeAll(Handle file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptorOf(file), bytes, size);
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

Handle createNew(const Name& name, CreateResult& result)
{
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (file >= 0) {
        result = CreateResult::Created;
    } else if (errno == EEXIST) {
        result = CreateResult::NameTaken;
    } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
        result = CreateResult::DirectoryRefuses;
    } else {
        result = CreateResult::Failed;
    }
    return file;
}

ReserveResult reserve(Handle file, std::uint64_t size)
{
    // In memory (tmpfs) there is no allocation to save: reserving only zeroes pages the text then
    // overwrites.
    struct statfs fileSystem {};
    if (fstatfs(descriptorOf(file), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC) {
        return ReserveResult::NotNeeded;
    }
    if (fallocate(descriptorOf(file), 0, 0, static_cast<off_t>(size)) == 0) {
        return ReserveResult::Reserved;
    }
    switch (errno) {
    case EOPNOTSUPP:
    case ENOSYS:
        return ReserveResult::NotNeeded;
    case ENOSPC:
    case EDQUOT:
        return ReserveResult::NoSpace;
    default:
        return ReserveResult::Failed;
    }
}

bool truncateToEmpty(Handle file)
{
    return ftruncate(descriptorOf(file), 0) == 0;
}

bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced)
{
    if (!replaced) {
        // Created with the umask and the directory's default ACL applied, as any new file.
        return true;
    }
    // Where the process may not hand the file to the old owner, it keeps its own and tries the
    // group alone, as a program rewriting the file in place would.
    const int descriptor = descriptorOf(file);
    const bool ownedAsBefore = fchown(descriptor, replaced->owner, replaced->group) == 0 ||
                               fchown(descriptor, static_cast<uid_t>(-1), replaced->group) == 0;
    static_cast<void>(ownedAsBefore);
    return fchmod(descriptor, static_cast<mode_t>(replaced->permissions)) == 0;
}

bool replace(const Name& from, const Name& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool remove(const Name& name)
{
    return unlink(name.c_str()) == 0;
}

std::uint64_t uniqueSeed()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
           static_cast<std::uint64_t>(getpid()) << 42;
}

void installInterruptCleanUp(void (*cleanUp)())
{
    if (interruptCleanUp != nullptr) {
        return;
    }
    interruptCleanUp = cleanUp;
    struct sigaction action {};
    action.sa_handler = cleanUpAndEnd;
    action.sa_mask = interruptSet();
    for (int signalNumber : interruptingSignals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup, or a test of write errors) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

void removeNow(const NameCharacter* name)
{
    unlink(name);
}

void truncateNow(Handle file)
{
    // Should this fail, there is nothing more a signal handler can do.
    const int emptied = ftruncate(descriptorOf(file), 0);
    static_cast<void>(emptied);
}

void holdInterrupts()
{
    if (holdDepth++ == 0) {
        const sigset_t held = interruptSet();
        sigprocmask(SIG_BLOCK, &held, &maskBeforeHold);
    }
}

void releaseInterrupts()
{
    if (--holdDepth == 0) {
        sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
    }
}

} // namespace system

} // namespace platform
