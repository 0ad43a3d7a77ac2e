// The file calls Linux and the other POSIX systems make alike, with POSIX.1-2008 calls and
// flock; LinuxFiles.cpp and PosixFiles.cpp add those each makes its own way (UnixFiles.h).

#include "UnixFiles.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The sticky bit: its name is XSI's, the bit the same on every system.
#ifdef S_ISVTX
constexpr mode_t stickyBit = S_ISVTX;
#else
constexpr mode_t stickyBit = 01000;
#endif

// When the file's content last changed: Apple's struct stat names POSIX's st_mtim st_mtimespec.
const struct timespec& modificationTimeOf(const struct stat& status)
{
#ifdef __APPLE__
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

NodeStatus statusFrom(const struct stat& status)
{
    NodeStatus node;
    node.type = S_ISREG(status.st_mode)   ? NodeType::Regular
                : S_ISDIR(status.st_mode) ? NodeType::Directory
                                          : NodeType::Other;
    node.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    node.size = static_cast<std::uint64_t>(status.st_size);
    node.modifiedSeconds = modificationTimeOf(status).tv_sec;
    node.modifiedNanoseconds = modificationTimeOf(status).tv_nsec;
    node.permissions = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    node.sharedAndSticky =
        S_ISDIR(status.st_mode) && (status.st_mode & stickyBit) != 0 && (status.st_mode & S_IWOTH) != 0;
    return node;
}

// The signals that end a process by default and may arrive at any moment: held back while the
// clean-up's state changes. The real-time signals, where there are any, join them at
// installation.
// Those beyond POSIX's own join where the system has them.
constexpr int asynchronousSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
    SIGUSR1,   SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Those a fault or abort raises: never held back, but cleaned up after all the same.
constexpr int faultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

void (*interruptCleanUp)() = nullptr;

extern "C" void cleanUpAndEnd(int signalNumber, siginfo_t* signal, void*)
{
    // The kernel's SIGPIPE for a write of our own to a pipe without reader: that write fails.
    if (signalNumber == SIGPIPE && signal->si_code == SI_USER && signal->si_pid == getpid()) {
        return;
    }
    interruptCleanUp();
    // End by the same signal, so the caller sees the interruption.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

sigset_t heldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : asynchronousSignals) {
        sigaddset(&set, signalNumber);
    }
#ifdef SIGRTMIN
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&set, signalNumber);
    }
#endif
    return set;
}

void handle(int signalNumber, const struct sigaction& action)
{
    struct sigaction previous {};
    // A signal the caller chose to ignore (nohup, or a test of write errors) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        sigaction(signalNumber, &action, nullptr);
    }
}

int holdDepth = 0;
sigset_t maskBeforeHold;

// The number N of "/dev/fd/N" and the like (N after one of `directories`); -1 for any other
// name.
int descriptorNumberIn(const std::string& name, std::initializer_list<const char*> directories)
{
    if (name == "/dev/stdout") {
        return 1;
    }
    if (name == "/dev/stderr") {
        return 2;
    }
    for (const char* prefix : directories) {
        const std::string start(prefix);
        if (name.size() > start.size() && name.compare(0, start.size(), start) == 0 &&
            name.find_first_not_of("0123456789", start.size()) == std::string::npos &&
            name.size() - start.size() < 9) {
            return std::atoi(name.c_str() + start.size());
        }
    }
    return -1;
}

} // namespace

Handle openForReading(const Name& name)
{
    return open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Handle openForWriting(const Name& name)
{
    return open(name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

Handle openDirectory(const Name& name)
{
    return open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

std::optional<Link> readLink(const Name& name, bool& failed)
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
    return Link{targetName.is_absolute() ? targetName : name.parent_path() / targetName, status.st_uid};
}

std::uint32_t processOwner()
{
    return geteuid();
}

std::optional<Handle> ownDescriptorAmong(const Name& name, std::initializer_list<const char*> directories)
{
    const int number = descriptorNumberIn(name.native(), directories);
    if (number < 0) {
        return std::nullopt;
    }
    const int copy = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::nullopt;
    }
    return copy;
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

CreateResult createResult(int file)
{
    if (file >= 0) {
        return CreateResult::Created;
    }
    switch (errno) {
    case EEXIST:
        return CreateResult::NameTaken;
    case EACCES:
    case EPERM:
    case EROFS:
        return CreateResult::DirectoryRefuses;
    default:
        return CreateResult::Failed;
    }
}

Handle createNew(const Name& name, CreateResult& result)
{
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    result = createResult(file);
    return file;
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

bool lockExclusive(Handle file)
{
    while (flock(descriptorOf(file), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno == ENOLCK || errno == EOPNOTSUPP;
        }
    }
    return true;
}

Handle lockDirectory(Handle directory)
{
    return lockExclusive(directory) ? directory : noHandle;
}

void unlockDirectory(Handle lock)
{
    flock(descriptorOf(lock), LOCK_UN);
}

bool flushDirectory(Handle directory)
{
    return fsync(descriptorOf(directory)) == 0 || errno == EINVAL;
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
    action.sa_sigaction = cleanUpAndEnd;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = heldSignals();
    for (int signalNumber : asynchronousSignals) {
        handle(signalNumber, action);
    }
#ifdef SIGRTMIN
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        handle(signalNumber, action);
    }
#endif
    for (int signalNumber : faultSignals) {
        handle(signalNumber, action);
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
        const sigset_t held = heldSignals();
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
