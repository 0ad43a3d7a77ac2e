// The file calls on Windows: the Win32 file API, names as UTF-16, the console control handler.

#include "platform/SystemFiles.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"
#include "platform/StandardDescriptors.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

namespace platform {

std::vector<std::filesystem::path> commandLineArguments(int, char**)
{
    // The arguments as UTF-16, so a name outside the ANSI code page reaches the file system whole.
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::filesystem::path> arguments;
    if (words == nullptr) {
        return arguments;
    }
    for (int at = 1; at < count; ++at) {
        arguments.emplace_back(words[at]);
    }
    LocalFree(words);
    return arguments;
}

std::FILE* openStream(const std::filesystem::path& name)
{
    return _wfopen(name.c_str(), L"rb");
}

std::FILE* binaryStandardInput()
{
    return _setmode(_fileno(stdin), _O_BINARY) == -1 ? nullptr : stdin;
}

bool openClosedStandardDescriptors()
{
    struct Standard {
        DWORD handleNumber;
        std::FILE* stream;
        const wchar_t* mode;
    };
    const Standard standards[] = {
        {STD_INPUT_HANDLE, stdin, L"r"}, {STD_OUTPUT_HANDLE, stdout, L"w"}, {STD_ERROR_HANDLE, stderr, L"w"}};
    for (const Standard& standard : standards) {
        const HANDLE handle = GetStdHandle(standard.handleNumber);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            continue;
        }
        if (_wfreopen(L"NUL", standard.mode, standard.stream) == nullptr) {
            return false;
        }
    }
    return true;
}

namespace system {

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD keptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handleOf(Handle file)
{
    // A HANDLE is kept as the integer the platform-neutral code passes around.
    return reinterpret_cast<HANDLE>(file); // NOLINT(performance-no-int-to-ptr)
}

Handle handleFrom(HANDLE file)
{
    return file == INVALID_HANDLE_VALUE ? noHandle : reinterpret_cast<Handle>(file);
}

std::uint64_t ticksOf(const FILETIME& time)
{
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

std::optional<NodeStatus> statusFrom(HANDLE file)
{
    NodeStatus node;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        // NUL, a console or a pipe: no file on a disk, so no identity.
        node.type = NodeType::Other;
        return node;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
        return std::nullopt;
    }
    node.type = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NodeType::Directory
                                                                               : NodeType::Regular;
    node.identity = {information.dwVolumeSerialNumber,
                     std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
    node.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    const std::uint64_t ticks = ticksOf(information.ftLastWriteTime);
    node.modifiedSeconds = static_cast<std::int64_t>(ticks / 10000000);
    node.modifiedNanoseconds = static_cast<std::int64_t>(ticks % 10000000 * 100);
    node.permissions = information.dwFileAttributes;
    // A read-only file can't be replaced by a rename on Windows.
    node.replaceable = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    return node;
}

// The console handler runs on a thread of its own, so it takes `guard`, which every hold of
// the interrupts also takes: once it has run, nothing done with the interrupts held happens
// any more before the process ends.
CRITICAL_SECTION guard;
void (*interruptCleanUp)() = nullptr;

// Every console event that ends the process comes here: Ctrl-C, Ctrl-Break, closing the
// console window, logging off and shutting down.
BOOL WINAPI cleanUpAndEnd(DWORD)
{
    // Never left: the process ends while this thread holds the guard.
    EnterCriticalSection(&guard);
    interruptCleanUp();
    // The default handler ends the process as interrupted, so the caller sees the interruption.
    return FALSE;
}

// What `name` leads to now, links followed, opened without access: to ask about it, not to
// read or write it. Directories open too.
HANDLE openWithoutAccess(const Name& name)
{
    return CreateFileW(name.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

} // namespace

Error lastError()
{
    switch (GetLastError()) {
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
        return Error::Io;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Error::NoSpace;
    case ERROR_OPERATION_ABORTED:
        return Error::Interrupted;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Error::Denied;
    case ERROR_TOO_MANY_OPEN_FILES:
        return Error::TooManyFiles;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED: // Wine
        return Error::Unsupported;
    case ERROR_NOT_SAME_DEVICE:
        return Error::CrossDevice;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Error::Exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Error::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Error::Busy;
    default:
        return Error::Other;
    }
}

Handle openForReading(const Name& name)
{
    return handleFrom(CreateFileW(name.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

Handle openDirectory(const Name& name)
{
    return handleFrom(openWithoutAccess(name));
}

Handle openForWriting(const Name& name)
{
    return handleFrom(CreateFileW(name.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<NodeStatus> statusOf(Handle file)
{
    return statusFrom(handleOf(file));
}

std::optional<NodeStatus> statusOfName(const Name& name)
{
    const HANDLE existing = openWithoutAccess(name);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return NodeStatus{};
        }
        return std::nullopt;
    }
    std::optional<NodeStatus> status = statusFrom(existing);
    CloseHandle(existing);
    return status;
}

std::optional<Link> readLink(const Name& name, bool& failed)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return std::nullopt;
    }
    // The system resolves the whole chain: the name it gives is no link.
    const HANDLE existing = openWithoutAccess(name);
    if (existing == INVALID_HANDLE_VALUE) {
        failed = true;
        return std::nullopt;
    }
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetFinalPathNameByHandleW(existing, resolved.data(), static_cast<DWORD>(resolved.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) >= resolved.size()) {
        resolved.resize(length + 1);
    }
    CloseHandle(existing);
    if (length == 0) {
        failed = true;
        return std::nullopt;
    }
    resolved.resize(length);
    // Windows has no sticky directories, so the owner of a link plays no part.
    return Link{Name(resolved), 0};
}

std::uint32_t processOwner()
{
    return 0;
}

// Windows names its standard handles CONIN$ and CONOUT$, devices written directly anyway.
std::optional<Handle> ownDescriptor(const Name&)
{
    return std::nullopt;
}

bool close(Handle file)
{
    return CloseHandle(handleOf(file)) != 0;
}

std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity)
{
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, std::size_t{1} << 30));
    DWORD count = 0;
    if (ReadFile(handleOf(file), bytes, wanted, &count, nullptr) == 0) {
        return std::nullopt;
    }
    return count;
}

std::optional<std::size_t> readAt(Handle file, std::uint64_t offset, unsigned char* bytes,
                                  std::size_t capacity)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, std::size_t{1} << 30));
    DWORD count = 0;
    if (ReadFile(handleOf(file), bytes, wanted, &count, &at) == 0 && GetLastError() != ERROR_HANDLE_EOF) {
        return std::nullopt;
    }
    return count;
}

bool writeAll(Handle file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
        DWORD written = 0;
        if (WriteFile(handleOf(file), bytes, wanted, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The console handler runs on a thread of its own.
bool cleanUpRunsAlongside()
{
    return true;
}

Handle createNew(const Name& name)
{
    // With DELETE access, its removal can be set on the handle (removeWithHandle), and no other
    // process can open the file without delete sharing while the handle is open.
    return handleFrom(CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, shareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
}

// Windows has no file without a name.
Handle createUnnamed(const Name&)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return noHandle;
}

bool giveName(Handle, const Name&)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

std::optional<Name> ownName(Handle)
{
    return std::nullopt;
}

bool linkTo(const Name& existing, const Name& name)
{
    return CreateHardLinkW(name.c_str(), existing.c_str(), nullptr) != 0;
}

bool namesArePermanent(const Name&)
{
    return false;
}

bool spaceComesWithWrites(Handle)
{
    return false;
}

// The allocation size never changes the end of a file on Windows, so the size stays anyway.
bool reserve(Handle file, std::uint64_t size, bool)
{
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handleOf(file), FileAllocationInfo, &allocation, sizeof allocation) !=
           0;
}

bool truncateToEmpty(Handle file)
{
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced)
{
    // The output shows the attributes of the file it replaces, not the hidden ones of a
    // temporary file; its ACL is the one a new file in its directory gets.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = replaced ? replaced->permissions & keptAttributes : FILE_ATTRIBUTE_ARCHIVE;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

// Alternate data streams, Windows' counterpart, go with the file they belong to.
void copyExtendedAttributes(const Name&, Handle)
{
}

// A lock of every byte the file may ever have, waited for. Windows enforces it: until the handle
// closes, no other handle reads or writes the file.
bool lockExclusive(Handle file)
{
    OVERLAPPED fromTheStart{};
    return LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &fromTheStart) != 0;
}

// Windows locks no directory: a mutex named after the directory's identity, in the session's
// namespace, stands for its lock.
Handle lockDirectory(Handle directory)
{
    const std::optional<NodeStatus> status = statusOf(directory);
    if (!status) {
        return noHandle;
    }
    const std::wstring name = L"Local\\img2svf-publishing-" + std::to_wstring(status->identity.volume) +
                              L"-" + std::to_wstring(status->identity.index);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return noHandle;
    }
    // An abandoned mutex is owned all the same: the run that held it has ended.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return noHandle;
    }
    return handleFrom(mutex);
}

void unlockDirectory(Handle lock)
{
    ReleaseMutex(handleOf(lock));
    CloseHandle(handleOf(lock));
}

bool flushData(Handle file)
{
    return FlushFileBuffers(handleOf(file)) != 0;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
bool flushDirectory(Handle)
{
    return true;
}

bool replace(const Name& from, const Name& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// While another process replaces or opens the same target, Windows refuses for a moment what it
// allows a moment later.
bool renameRefusalsPass()
{
    return true;
}

// Windows can swap no names, nor refuse a rename onto a name that appeared meanwhile.
bool exchange(const Name&, const Name&)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool renameToNew(const Name&, const Name&)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool remove(const Name& name)
{
    return DeleteFileW(name.c_str()) != 0;
}

void pause(unsigned milliseconds)
{
    Sleep(milliseconds);
}

std::int64_t currentSeconds()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>(ticksOf(now) / 10000000);
}

std::uint64_t uniqueSeed()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ std::uint64_t{GetCurrentProcessId()} << 32;
}

void installInterruptCleanUp(void (*cleanUp)())
{
    if (interruptCleanUp != nullptr) {
        return;
    }
    interruptCleanUp = cleanUp;
    InitializeCriticalSection(&guard);
    SetConsoleCtrlHandler(cleanUpAndEnd, TRUE);
}

void removeNow(Handle, const NameCharacter* name)
{
    // Opened with FILE_SHARE_DELETE, so this works while the file is still open.
    DeleteFileW(name);
}

void truncateNow(Handle file)
{
    truncateToEmpty(file);
}

void holdInterrupts()
{
    // A critical section may be entered again by the thread that holds it.
    EnterCriticalSection(&guard);
}

void releaseInterrupts()
{
    LeaveCriticalSection(&guard);
}

// Windows has no file systems of kernel settings that a path reaches.
bool onPseudoFileSystem(const Name&)
{
    return false;
}

bool onPseudoFileSystem(Handle)
{
    return false;
}

// Windows has no flush of a whole volume for a process without administrator rights; the
// renames are written through (see flushDirectory), so the file's own flush is the one left.
bool flushFileSystem(Handle file)
{
    return flushData(file);
}

// Windows removes by name only.
bool removeFrom(Handle, const Name& name)
{
    return system::remove(name);
}

namespace {

// Whether `base` is one of the names Windows keeps for devices in every directory, in any case.
// COM0, LPT0 and the superscript digits one to three count too, as Windows' list of reserved
// names has them.
bool isDeviceBase(std::wstring base)
{
    for (wchar_t& letter : base) {
        if (letter >= L'a' && letter <= L'z') {
            letter = static_cast<wchar_t>(letter - L'a' + L'A');
        }
    }
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") {
        return true;
    }
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) {
        return false;
    }
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

} // namespace

DeviceName deviceName(const Name& name)
{
    // Windows reads a device's name up to the first dot or colon, trailing spaces dropped.
    const std::wstring last = name.filename().native();
    std::wstring::size_type baseEnd = std::min(last.find_first_of(L".:"), last.size());
    while (baseEnd > 0 && last[baseEnd - 1] == L' ') {
        --baseEnd;
    }
    if (!isDeviceBase(last.substr(0, baseEnd))) {
        return DeviceName::None;
    }
    return baseEnd == last.size() ? DeviceName::Exact : DeviceName::Disguised;
}

bool namesStream(const Name& name)
{
    return name.filename().native().find(L':') != std::wstring::npos;
}

// A search for the name finds the directory entry it reaches, by its long name or its short one,
// and gives the entry's own long name.
bool reachedThroughAlias(const Name& name)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return CompareStringOrdinal(name.filename().c_str(), -1, found.cFileName, -1, TRUE) != CSTR_EQUAL;
}

// The file's deletion is pending from now on: the system removes it as its last handle closes,
// also when the process is ended by TerminateProcess, and no other process opens it meanwhile.
bool removeWithHandle(Handle file, bool removed)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = removed ? TRUE : FALSE;
    return SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

} // namespace system

} // namespace platform
