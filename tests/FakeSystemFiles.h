// An in-memory file system behind every call of platform/SystemFiles.h, linked into a test in
// place of the platform's own file, that fails one chosen call with a chosen error. It keeps what
// a power cut would keep apart from what the run sees: a file's data is durable once flushed
// after its last write, a name once its directory is flushed after its last change.
#pragma once

#include "platform/SystemFiles.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {

using platform::system::Error;

// The calls that can fail, each counted on its own.
enum class Call {
    OpenForReading,
    OpenForWriting,
    OpenDirectory,
    StatusOf,
    StatusOfName,
    ReadLink,
    Close,
    Read,
    WriteAll,
    CreateNew,
    CreateUnnamed,
    GiveName,
    LinkTo,
    Reserve,
    TruncateToEmpty,
    GivePermissions,
    LockExclusive,
    LockDirectory,
    FlushData,
    FlushDirectory,
    Replace,
    Exchange,
    RenameToNew,
    Remove,
    RemoveFrom,
    FlushFileSystem,
    ReadAt,
};
const char* nameOf(Call call);

// The `occurrence`th call (from 1) of kind `call` fails with `error`, and does nothing else; a
// failing write writes half its bytes first, a failing close lets go of the handle all the same.
struct Fault {
    Call call;
    int occurrence;
    Error error;
};

struct CallMade {
    Call call;
    int occurrence;
};

// What a name holds: a directory, a device (its content is what was written to it) or a file.
struct Entry {
    platform::system::NodeType type;
    std::string content;
    bool operator==(const Entry& other) const { return type == other.type && content == other.content; }
};

// Empties the file system and forgets every call and fault.
void reset();
// A directory that `opens` false can't be opened to be locked or flushed, as one the process may
// add to but not list (a drop box).
void addDirectory(const std::string& name, bool refusesNewFiles = false, bool opens = true);
void addFile(const std::string& name, const std::string& content);
void addDevice(const std::string& name);
// Whether directories can hold files without a name (as O_TMPFILE makes); they can at first.
void setUnnamedFiles(bool supported);
// Makes the file system one that can't swap names nor refuse a rename onto a taken name, and
// whose refused renames may pass a moment later, as on Windows.
void setRenamesAsOnWindows();

// From now on calls are counted and `fault`, if any, is armed.
void beginRun(std::optional<Fault> fault);
const std::vector<CallMade>& callsMade();
// Whether the fault was met, and the calls made after it.
bool faultMet();
const std::vector<CallMade>& callsAfterFault();

// Every name and what it holds, as the run sees them.
std::map<std::string, Entry> entries();
// Whether the file `name` holds its data durably under a durable name.
bool durable(const std::string& name);
// The handles open now.
std::size_t openHandles();

} // namespace fake
