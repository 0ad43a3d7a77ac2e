#include "FakeSystemFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

namespace fake {

namespace {

using platform::system::Handle;
using platform::system::Name;
using platform::system::NodeStatus;
using platform::system::NodeType;
using platform::system::noHandle;

struct Node {
    NodeType type = NodeType::Regular;
    std::string content;
    std::uint64_t index = 0;
    std::uint32_t permissions = 0644;
    bool refusesNewFiles = false;
    bool opens = true;
    bool dataDurable = true;
};
using NodePointer = std::shared_ptr<Node>;

struct OpenFile {
    NodePointer node;
    std::string name; // the directory's name, for an open directory
    std::size_t readOffset = 0;
};

struct State {
    std::map<std::string, NodePointer> names;
    std::map<Handle, OpenFile> handles;
    // Names changed since their directory was last flushed.
    std::set<std::string> unflushedNames;
    // Names that named nothing for a moment of the run.
    std::set<std::string> namesGone;
    bool unnamedFiles = true;
    bool renamesAsOnWindows = false;
    bool hardLinks = true;
    std::uint64_t nextIndex = 1;
    Handle nextHandle = 100;
    std::uint64_t seed = 0;
    Error lastError = Error::Other;

    bool counting = false;
    std::optional<Fault> fault;
    bool faultMet = false;
    std::array<int, static_cast<std::size_t>(Call::FlushFileSystem) + 1> occurrences{};
    std::vector<CallMade> calls;
    std::vector<CallMade> callsAfterFault;
};
State state;

std::string key(const Name& name)
{
    return name.lexically_normal().generic_string();
}

std::string directoryOf(const std::string& name)
{
    const Name parent = Name(name).parent_path();
    return parent.empty() ? std::string(".") : key(parent);
}

// Counts the call; true when it is the one to fail, with lastError set.
bool fails(Call call)
{
    if (!state.counting) {
        return false;
    }
    const int occurrence = ++state.occurrences[static_cast<std::size_t>(call)];
    state.calls.push_back({call, occurrence});
    if (state.faultMet) {
        state.callsAfterFault.push_back({call, occurrence});
    }
    if (state.fault && state.fault->call == call && state.fault->occurrence == occurrence) {
        state.faultMet = true;
        state.lastError = state.fault->error;
        return true;
    }
    return false;
}

bool failWith(Error error)
{
    state.lastError = error;
    return false;
}

NodePointer nodeNamed(const Name& name)
{
    const auto found = state.names.find(key(name));
    return found == state.names.end() ? nullptr : found->second;
}

OpenFile* openFile(Handle file)
{
    const auto found = state.handles.find(file);
    return found == state.handles.end() ? nullptr : &found->second;
}

Handle handleFor(NodePointer node, std::string name = {})
{
    const Handle handle = state.nextHandle++;
    state.handles[handle] = OpenFile{std::move(node), std::move(name), 0};
    return handle;
}

NodePointer newNode(NodeType type)
{
    auto node = std::make_shared<Node>();
    node->type = type;
    node->index = state.nextIndex++;
    return node;
}

void changed(const std::string& name)
{
    state.unflushedNames.insert(name);
}

// Removes the name; false when nothing had it.
bool erase(const std::string& name)
{
    if (state.names.erase(name) == 0) {
        return false;
    }
    if (state.counting) {
        state.namesGone.insert(name);
    }
    return true;
}

// Whether a new name may go into `name`'s directory; lastError set when not.
bool mayAdd(const std::string& name)
{
    const NodePointer directory = nodeNamed(directoryOf(name));
    if (!directory || directory->type != NodeType::Directory) {
        return failWith(Error::NotFound);
    }
    if (directory->refusesNewFiles) {
        return failWith(Error::Denied);
    }
    if (state.names.count(name) != 0) {
        return failWith(Error::Exists);
    }
    return true;
}

NodeStatus statusFrom(const Node& node)
{
    NodeStatus status;
    status.type = node.type;
    status.identity = {1, node.index};
    status.size = node.content.size();
    status.permissions = node.permissions;
    return status;
}

constexpr const char* ownNamePrefix = "/proc/self/fd/";

} // namespace

const char* nameOf(Call call)
{
    static constexpr const char* names[] = {
        "openForReading",  "openForWriting", "openDirectory", "statusOf",  "statusOfName",
        "readLink",        "close",          "read",          "writeAll",  "createNew",
        "createUnnamed",   "giveName",       "linkTo",        "reserve",   "truncateToEmpty",
        "givePermissions", "lockExclusive",  "lockDirectory", "flushData", "flushDirectory",
        "replace",         "exchange",       "renameToNew",   "remove",    "removeFrom",
        "flushFileSystem", "readAt",
    };
    static_assert(std::size(names) == static_cast<std::size_t>(Call::ReadAt) + 1, "a name for every call");
    return names[static_cast<std::size_t>(call)];
}

void reset()
{
    state = State{};
    addDirectory(".");
    addDirectory("/");
}

void addDirectory(const std::string& name, bool refusesNewFiles, bool opens)
{
    NodePointer node = newNode(NodeType::Directory);
    node->refusesNewFiles = refusesNewFiles;
    node->opens = opens;
    state.names[key(name)] = node;
}

void addFile(const std::string& name, const std::string& content)
{
    NodePointer node = newNode(NodeType::Regular);
    node->content = content;
    state.names[key(name)] = node;
}

void addDevice(const std::string& name)
{
    state.names[key(name)] = newNode(NodeType::Other);
}

void setUnnamedFiles(bool supported)
{
    state.unnamedFiles = supported;
}

void setRenamesAsOnWindows()
{
    state.renamesAsOnWindows = true;
}

void setNoHardLinks()
{
    state.hardLinks = false;
}

void beginRun(std::optional<Fault> fault)
{
    state.counting = true;
    state.fault = fault;
}

const std::vector<CallMade>& callsMade()
{
    return state.calls;
}

bool faultMet()
{
    return state.faultMet;
}

const std::vector<CallMade>& callsAfterFault()
{
    return state.callsAfterFault;
}

std::map<std::string, Entry> entries()
{
    std::map<std::string, Entry> result;
    for (const auto& [name, node] : state.names) {
        result[name] = Entry{node->type, node->content};
    }
    return result;
}

bool durable(const std::string& name)
{
    const NodePointer node = nodeNamed(name);
    return node && node->dataDurable && state.unflushedNames.count(key(name)) == 0;
}

bool wentMissing(const std::string& name)
{
    return state.namesGone.count(key(name)) != 0;
}

std::size_t openHandles()
{
    return state.handles.size();
}

} // namespace fake

namespace platform::system {

using fake::Call;
using fake::fails;
using fake::failWith;
using fake::state;

Error lastError()
{
    return state.lastError;
}

Handle openForReading(const Name& name)
{
    if (fails(Call::OpenForReading)) {
        return noHandle;
    }
    fake::NodePointer node = fake::nodeNamed(name);
    return node ? fake::handleFor(node) : (failWith(Error::NotFound), noHandle);
}

Handle openForWriting(const Name& name)
{
    if (fails(Call::OpenForWriting)) {
        return noHandle;
    }
    fake::NodePointer node = fake::nodeNamed(name);
    if (!node || node->type == NodeType::Directory) {
        failWith(node ? Error::Other : Error::NotFound);
        return noHandle;
    }
    return fake::handleFor(node);
}

Handle openDirectory(const Name& name)
{
    if (fails(Call::OpenDirectory)) {
        return noHandle;
    }
    fake::NodePointer node = fake::nodeNamed(name);
    if (!node || node->type != NodeType::Directory) {
        failWith(Error::NotFound);
        return noHandle;
    }
    if (!node->opens) {
        failWith(Error::Denied);
        return noHandle;
    }
    return fake::handleFor(node, fake::key(name));
}

std::optional<NodeStatus> statusOf(Handle file)
{
    const fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::StatusOf) || open == nullptr) {
        return std::nullopt;
    }
    return fake::statusFrom(*open->node);
}

std::optional<NodeStatus> statusOfName(const Name& name)
{
    if (fails(Call::StatusOfName)) {
        return std::nullopt;
    }
    const fake::NodePointer node = fake::nodeNamed(name);
    return node ? fake::statusFrom(*node) : NodeStatus{};
}

// The fake has no links.
std::optional<Link> readLink(const Name&, bool& failed)
{
    failed = fails(Call::ReadLink);
    return std::nullopt;
}

std::uint32_t processOwner()
{
    return 0;
}

std::optional<Handle> ownDescriptor(const Name&)
{
    return std::nullopt;
}

bool close(Handle file)
{
    const bool failed = fails(Call::Close);
    state.handles.erase(file);
    return !failed;
}

std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity)
{
    fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::Read) || open == nullptr) {
        return std::nullopt;
    }
    const std::string& content = open->node->content;
    const std::size_t count = std::min(capacity, content.size() - std::min(open->readOffset, content.size()));
    std::memcpy(bytes, content.data() + open->readOffset, count);
    open->readOffset += count;
    return count;
}

bool writeAll(Handle file, const char* bytes, std::size_t size)
{
    fake::OpenFile* open = fake::openFile(file);
    if (open == nullptr) {
        return failWith(Error::Other);
    }
    const bool failed = fails(Call::WriteAll);
    open->node->content.append(bytes, failed ? size / 2 : size);
    open->node->dataDurable = false;
    return !failed;
}

bool cleanUpRunsAlongside()
{
    return false;
}

Handle createNew(const Name& name)
{
    if (fails(Call::CreateNew) || !fake::mayAdd(fake::key(name))) {
        return noHandle;
    }
    fake::NodePointer node = fake::newNode(NodeType::Regular);
    state.names[fake::key(name)] = node;
    fake::changed(fake::key(name));
    return fake::handleFor(node);
}

Handle createUnnamed(const Name& directory)
{
    if (fails(Call::CreateUnnamed)) {
        return noHandle;
    }
    if (!state.unnamedFiles) {
        failWith(Error::Unsupported);
        return noHandle;
    }
    if (!fake::mayAdd(fake::key(directory / "unnamed"))) {
        return noHandle;
    }
    return fake::handleFor(fake::newNode(NodeType::Regular));
}

namespace {

bool addName(const fake::NodePointer& node, const Name& name)
{
    const std::string target = fake::key(name);
    if (!fake::mayAdd(target)) {
        return false;
    }
    state.names[target] = node;
    fake::changed(target);
    return true;
}

} // namespace

bool giveName(Handle file, const Name& name)
{
    const fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::GiveName) || open == nullptr) {
        return false;
    }
    return addName(open->node, name);
}

std::optional<Name> ownName(Handle file)
{
    return Name(fake::ownNamePrefix + std::to_string(file));
}

bool linkTo(const Name& existing, const Name& name)
{
    if (fails(Call::LinkTo)) {
        return false;
    }
    const std::string own = existing.generic_string();
    fake::NodePointer node;
    if (own.rfind(fake::ownNamePrefix, 0) == 0) {
        const fake::OpenFile* open =
            fake::openFile(static_cast<Handle>(std::stoll(own.substr(std::strlen(fake::ownNamePrefix)))));
        node = open != nullptr ? open->node : nullptr;
    } else {
        node = fake::nodeNamed(existing);
    }
    // As on Linux, a taken name is refused before a file system without hard links refuses.
    if (!node) {
        return failWith(Error::NotFound);
    }
    if (!state.hardLinks && fake::mayAdd(fake::key(name))) {
        return failWith(Error::Denied);
    }
    return addName(node, name);
}

bool namesArePermanent(const Name&)
{
    return false;
}

bool spaceComesWithWrites(Handle)
{
    return false;
}

bool reserve(Handle, std::uint64_t, bool)
{
    return !fails(Call::Reserve);
}

bool truncateToEmpty(Handle file)
{
    fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::TruncateToEmpty) || open == nullptr) {
        return false;
    }
    open->node->content.clear();
    open->node->dataDurable = false;
    return true;
}

bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced)
{
    fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::GivePermissions) || open == nullptr) {
        return false;
    }
    open->node->permissions = replaced ? replaced->permissions : 0644;
    return true;
}

void copyExtendedAttributes(const Name&, Handle)
{
}

bool lockExclusive(Handle)
{
    return !fails(Call::LockExclusive);
}

Handle lockDirectory(Handle directory)
{
    if (fake::openFile(directory) == nullptr) {
        failWith(Error::Other);
        return noHandle;
    }
    return fails(Call::LockDirectory) ? noHandle : directory;
}

void unlockDirectory(Handle)
{
}

bool flushData(Handle file)
{
    fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::FlushData) || open == nullptr) {
        return false;
    }
    open->node->dataDurable = true;
    return true;
}

bool flushDirectory(Handle directory)
{
    const fake::OpenFile* open = fake::openFile(directory);
    if (open == nullptr) {
        return failWith(Error::Other);
    }
    if (fails(Call::FlushDirectory)) {
        return false;
    }
    for (auto name = state.unflushedNames.begin(); name != state.unflushedNames.end();) {
        name = fake::directoryOf(*name) == open->name ? state.unflushedNames.erase(name) : std::next(name);
    }
    return true;
}

namespace {

// Moves what `from` names to `to`, which `replacing` allows to exist.
bool moveName(const Name& from, const Name& to, bool replacing)
{
    const std::string source = fake::key(from);
    const std::string target = fake::key(to);
    const fake::NodePointer node = fake::nodeNamed(source);
    if (!node) {
        return failWith(Error::NotFound);
    }
    if (!replacing && state.names.count(target) != 0) {
        return failWith(Error::Exists);
    }
    state.names[target] = node;
    fake::erase(source);
    fake::changed(source);
    fake::changed(target);
    return true;
}

} // namespace

bool replace(const Name& from, const Name& to)
{
    return !fails(Call::Replace) && moveName(from, to, true);
}

bool renameRefusalsPass()
{
    return state.renamesAsOnWindows;
}

bool exchange(const Name& first, const Name& second)
{
    if (fails(Call::Exchange)) {
        return false;
    }
    if (state.renamesAsOnWindows) {
        return failWith(Error::Unsupported);
    }
    const std::string one = fake::key(first);
    const std::string other = fake::key(second);
    if (state.names.count(one) == 0 || state.names.count(other) == 0) {
        return failWith(Error::NotFound);
    }
    std::swap(state.names[one], state.names[other]);
    fake::changed(one);
    fake::changed(other);
    return true;
}

bool renameToNew(const Name& from, const Name& to)
{
    if (fails(Call::RenameToNew)) {
        return false;
    }
    return state.renamesAsOnWindows ? failWith(Error::Unsupported) : moveName(from, to, false);
}

bool remove(const Name& name)
{
    if (fails(Call::Remove)) {
        return false;
    }
    if (!fake::erase(fake::key(name))) {
        return failWith(Error::NotFound);
    }
    fake::changed(fake::key(name));
    return true;
}

std::optional<std::size_t> readAt(Handle file, std::uint64_t offset, unsigned char* bytes,
                                  std::size_t capacity)
{
    const fake::OpenFile* open = fake::openFile(file);
    if (fails(Call::ReadAt) || open == nullptr) {
        return std::nullopt;
    }
    const std::string& content = open->node->content;
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, content.size()));
    const std::size_t count = std::min(capacity, content.size() - from);
    std::memcpy(bytes, content.data() + from, count);
    return count;
}

void pause(unsigned)
{
}

// Long after every file's time: the images are never fresh, so a run reads each once.
std::int64_t currentSeconds()
{
    return std::int64_t{1} << 40;
}

std::uint64_t uniqueSeed()
{
    return ++state.seed;
}

void installInterruptCleanUp(void (*)())
{
}

void removeNow(Handle directory, const NameCharacter* name)
{
    const fake::OpenFile* open = fake::openFile(directory);
    const Name removed = open != nullptr ? Name(open->name) / Name(name).filename() : Name(name);
    fake::erase(fake::key(removed));
}

void truncateNow(Handle file)
{
    if (fake::OpenFile* open = fake::openFile(file)) {
        open->node->content.clear();
    }
}

bool onPseudoFileSystem(const Name&)
{
    return false;
}

bool onPseudoFileSystem(Handle)
{
    return false;
}

// Everything written and every name changed on the file system is durable.
bool flushFileSystem(Handle file)
{
    if (fails(Call::FlushFileSystem) || fake::openFile(file) == nullptr) {
        return false;
    }
    for (const auto& entry : state.names) {
        entry.second->dataDurable = true;
    }
    for (const auto& open : state.handles) {
        open.second.node->dataDurable = true;
    }
    state.unflushedNames.clear();
    return true;
}

// Through the directory handle, which must be open and be the name's directory.
bool removeFrom(Handle directory, const Name& name)
{
    if (fails(Call::RemoveFrom)) {
        return false;
    }
    if (directory != noHandle) {
        const fake::OpenFile* open = fake::openFile(directory);
        if (open == nullptr || open->name != fake::directoryOf(fake::key(name))) {
            return failWith(Error::Other);
        }
    }
    if (!fake::erase(fake::key(name))) {
        return failWith(Error::NotFound);
    }
    fake::changed(fake::key(name));
    return true;
}

// The fake's names are all files.
DeviceName deviceName(const Name&)
{
    return DeviceName::None;
}

bool namesStream(const Name&)
{
    return false;
}

bool reachedThroughAlias(const Name&)
{
    return false;
}

bool removeWithHandle(Handle, bool)
{
    return failWith(Error::Unsupported);
}

void holdInterrupts()
{
}

void releaseInterrupts()
{
}

} // namespace platform::system
