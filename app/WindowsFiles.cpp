// The file layer on Windows: the image file, the output files and the console clean-up.

#include "CommandLineArguments.h"
#include "ImageFile.h"
#include "OutputFiles.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

namespace img2svf {

namespace {

namespace fs = std::filesystem;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information)
{
    return {information.dwVolumeSerialNumber,
            std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& information)
{
    return std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
}

std::uint64_t ticksOf(const FILETIME& time)
{
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

// What the console handler must undo: the names of the run's temporary files and the handles
// of outputs written in place. The handler runs on a thread of its own, so it takes `guard`,
// which every change of a slot and every write of an output also hold. Nothing here has a
// destructor, so the handler can't meet a slot that the end of the process took apart.
struct CleanUpSlot {
    enum Kind { unused, temporaryFile, writtenInPlace };
    Kind kind = unused;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const wchar_t* name = nullptr; // the temporary name its output holds while the slot is used
};
CleanUpSlot cleanUpSlots[OutputFiles::maxOutputs];
CRITICAL_SECTION guard;

class Guarded {
public:
    Guarded() { EnterCriticalSection(&guard); }
    ~Guarded() { LeaveCriticalSection(&guard); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
};

bool truncateToEmpty(HANDLE handle)
{
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Every console event that ends the process comes here: Ctrl-C, Ctrl-Break, closing the
// console window, logging off and shutting down.
BOOL WINAPI cleanUpAndEnd(DWORD)
{
    // Never left: no output is written, created or renamed any more before the process ends.
    EnterCriticalSection(&guard);
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::temporaryFile) {
            // Opened with FILE_SHARE_DELETE, so this works while the file is still open.
            DeleteFileW(slot.name);
        } else if (slot.kind == CleanUpSlot::writtenInPlace) {
            // Nothing cut short may stay behind: an empty file is never replayed.
            truncateToEmpty(slot.handle);
        }
    }
    // The default handler ends the process as interrupted, so the caller sees the interruption.
    return FALSE;
}

void installCleanUp()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    InitializeCriticalSection(&guard);
    SetConsoleCtrlHandler(cleanUpAndEnd, TRUE);
}

CleanUpSlot* freeSlot()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::unused) {
            return &slot;
        }
    }
    return nullptr;
}

// A name for the temporary file of `target`'s directory that no earlier attempt produced.
std::wstring temporaryName(const fs::path& target, unsigned attempt)
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart) ^
                          std::uint64_t{GetCurrentProcessId()} << 32 ^ (attempt + 1) * 0x9E3779B97F4A7C15u;
    mixed = (mixed ^ mixed >> 31) * 0xBF58476D1CE4E5B9u;
    mixed ^= mixed >> 29;
    const wchar_t letters[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring suffix;
    for (int letter = 0; letter < 6; ++letter) {
        suffix.push_back(letters[mixed % 36]);
        mixed /= 36;
    }
    return (target.parent_path() / (L"." + target.filename().native() + L"." + suffix)).native();
}

bool writeAll(HANDLE handle, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
        DWORD written = 0;
        if (WriteFile(handle, bytes, wanted, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

} // namespace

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

ImageFile::~ImageFile()
{
    if (handle_ != -1) {
        CloseHandle(handleOf(handle_));
    }
}

bool ImageFile::open(const std::filesystem::path& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    const std::uint64_t ticks = ticksOf(information.ftLastWriteTime);
    opened_ = {identityOf(information), sizeOf(information), static_cast<std::int64_t>(ticks / 10000000),
               static_cast<std::int64_t>(ticks % 10000000 * 100)};
    return true;
}

bool ImageFile::unchangedSinceOpened() const
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handleOf(handle_), &information) == 0) {
        return false;
    }
    const std::uint64_t ticks = ticksOf(information.ftLastWriteTime);
    return sizeOf(information) == opened_.size &&
           static_cast<std::int64_t>(ticks / 10000000) == opened_.modifiedSeconds &&
           static_cast<std::int64_t>(ticks % 10000000 * 100) == opened_.modifiedNanoseconds;
}

std::optional<std::size_t> ImageFile::readBytes(unsigned char* bytes, std::size_t capacity)
{
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, std::size_t{1} << 30));
    DWORD count = 0;
    if (ReadFile(handleOf(handle_), bytes, wanted, &count, nullptr) == 0) {
        return std::nullopt;
    }
    return count;
}

// One output file, as OutputFiles keeps it.
class WindowsOutput final : public OutputFiles::Output {
public:
    enum class Way {
        Temporary, // written to a temporary file, renamed over the target when published
        InPlace,   // the existing target itself, where no temporary file can be made beside it
        Direct,    // a target that is not a file on a disk, such as NUL or a pipe
    };

    fs::path target;
    Way way = Way::Temporary;
    bool targetExists = false;
    DWORD targetAttributes = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    CleanUpSlot* slot = nullptr;
    bool writeFailed = false;

    bool write(const char* bytes, std::size_t size) override
    {
        Guarded held;
        writeFailed = writeFailed || !writeAll(handle, bytes, size);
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
        // open handle, so a name swapped for the image since add can't truncate the image.
        handle = CreateFileW(target.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return RunOutcome::OutputOpenFailed;
        }
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            way = Way::Direct;
            return RunOutcome::Converted;
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileInformationByHandle(handle, &information) == 0) {
            return RunOutcome::OutputOpenFailed;
        }
        if (identityOf(information) == image) {
            return RunOutcome::OutputIsInput;
        }
        way = Way::InPlace;
        {
            Guarded held;
            slot = freeSlot();
            slot->handle = handle;
            slot->kind = CleanUpSlot::writtenInPlace;
        }
        if (!truncateToEmpty(handle)) {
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
        bool finished = !writeFailed;
        if (way == Way::Temporary) {
            // The output shows the attributes of the file it replaces, not the hidden ones of
            // a temporary file.
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = targetExists ? targetAttributes & keptAttributes : FILE_ATTRIBUTE_ARCHIVE;
            if (basic.FileAttributes == 0) {
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            }
            finished =
                finished && SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
        }
        finished = CloseHandle(handle) != 0 && finished;
        handle = INVALID_HANDLE_VALUE;
        return finished ? RunOutcome::Converted : RunOutcome::WriteFailed;
    }

    // Puts the output under its name. False when the rename failed.
    bool publish() override
    {
        Guarded held;
        bool published = true;
        if (way == Way::Temporary) {
            published = MoveFileExW(temporary.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            if (!published) {
                DeleteFileW(temporary.c_str());
            }
        } else if (handle != INVALID_HANDLE_VALUE) {
            published = CloseHandle(handle) != 0;
            handle = INVALID_HANDLE_VALUE;
        }
        release();
        return published;
    }

    void discard() override
    {
        Guarded held;
        if (way == Way::InPlace && handle != INVALID_HANDLE_VALUE) {
            truncateToEmpty(handle);
        }
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (slot != nullptr && way == Way::Temporary) {
            DeleteFileW(temporary.c_str());
        }
        release();
    }

private:
    static constexpr DWORD keptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

    // Creates the temporary file beside the target, under a hidden name no one takes for an
    // output. Falls back to writing in place when the directory refuses new files but an
    // existing target is there to be written.
    RunOutcome createTemporary()
    {
        DWORD error = ERROR_FILE_EXISTS;
        for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
            std::wstring name = temporaryName(target, attempt);
            Guarded held;
            handle = CreateFileW(name.c_str(), GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                slot = freeSlot();
                temporary = std::move(name);
                slot->name = temporary.c_str();
                slot->kind = CleanUpSlot::temporaryFile;
                return RunOutcome::Converted;
            }
            error = GetLastError();
        }
        if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) && targetExists) {
            way = Way::InPlace;
            return RunOutcome::Converted;
        }
        return RunOutcome::OutputOpenFailed;
    }

    // Reserves the file's final size, so the file system allocates it at once instead of
    // piece by piece as it fills. Skipped where the file system can't.
    RunOutcome reserve(std::uint64_t size)
    {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        if (size == 0 ||
            SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
            return RunOutcome::Converted;
        }
        return GetLastError() == ERROR_DISK_FULL ? RunOutcome::WriteFailed : RunOutcome::Converted;
    }

    void release()
    {
        if (slot != nullptr) {
            slot->kind = CleanUpSlot::unused;
            slot->name = nullptr;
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
    if (name.filename().empty() || outputs_.size() == maxOutputs) {
        return RunOutcome::OutputOpenFailed;
    }
    auto output = std::make_unique<WindowsOutput>();
    output->target = name;
    // Opened without access, following links: what the name leads to now.
    const HANDLE existing =
        CreateFileW(name.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return RunOutcome::OutputOpenFailed;
        }
        outputs_.push_back(std::move(output));
        return RunOutcome::Converted;
    }
    RunOutcome outcome = RunOutcome::Converted;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(existing) != FILE_TYPE_DISK) {
        output->way = WindowsOutput::Way::Direct;
    } else if (GetFileInformationByHandle(existing, &information) == 0) {
        outcome = RunOutcome::OutputOpenFailed;
    } else if (identityOf(information) == image.identity()) {
        outcome = RunOutcome::OutputIsInput;
    } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        // A read-only file can't be replaced by a rename on Windows.
        outcome = RunOutcome::OutputOpenFailed;
    } else {
        output->targetExists = true;
        output->targetAttributes = information.dwFileAttributes;
        const DWORD nameAttributes = GetFileAttributesW(name.c_str());
        if (nameAttributes != INVALID_FILE_ATTRIBUTES &&
            (nameAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A symbolic link stays a link: the file it leads to is the one replaced.
            std::wstring resolved(MAX_PATH, L'\0');
            DWORD length = 0;
            while ((length = GetFinalPathNameByHandleW(
                        existing, resolved.data(), static_cast<DWORD>(resolved.size()),
                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) >= resolved.size()) {
                resolved.resize(length + 1);
            }
            resolved.resize(length);
            output->target = resolved;
            outcome = length == 0 ? RunOutcome::OutputOpenFailed : outcome;
        }
    }
    CloseHandle(existing);
    if (outcome == RunOutcome::Converted) {
        outputs_.push_back(std::move(output));
    }
    return outcome;
}

} // namespace img2svf
