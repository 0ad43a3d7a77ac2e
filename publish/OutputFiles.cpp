// How outputs are written, on every platform: temporary file, in place or direct; which checks
// come when; when permissions are copied; the order of finish, publish and discard; what the
// interrupt clean-up undoes. The system calls themselves are in SystemFiles.h.

#include "publish/OutputFiles.h"

#include "OutputPlace.h"

#include "platform/SystemFiles.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>

namespace publish {

namespace system = platform::system;

namespace {

using platform::FileIdentity;
using system::Handle;
using system::Name;
using system::NameCharacter;
using system::NodeStatus;
using system::NodeType;
using system::noHandle;

// What the interrupt clean-up must undo, kept where it can reach it without allocating: the
// names of the run's temporary files, with the handles of their directories, and the handles of
// outputs written in place.
struct CleanUpSlot {
    enum : int { unused, temporaryFile, writtenInPlace };
    static constexpr std::size_t nameCapacity = 4096;

    volatile std::sig_atomic_t kind = unused;
    Handle file = noHandle; // a temporary file's directory, or the file written in place
    NameCharacter name[nameCapacity] = {};
};
CleanUpSlot cleanUpSlots[OutputFiles::maxOutputs];

void cleanUpAfterInterrupt()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::temporaryFile) {
            system::removeNow(slot.file, slot.name);
        } else if (slot.kind == CleanUpSlot::writtenInPlace) {
            // Nothing cut short may stay behind: an empty file is never replayed.
            system::truncateNow(slot.file);
        }
    }
}

// Holds the interrupt clean-up back while a slot and the file it names change together, so it
// never meets a file without its slot or a slot half written.
class InterruptsHeld {
public:
    InterruptsHeld() { system::holdInterrupts(); }
    ~InterruptsHeld() { system::releaseInterrupts(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Takes a free slot for `file`, and `name` where it has one. False when none is free or the
// name does not fit.
bool takeSlot(CleanUpSlot*& slot, int kind, Handle file, const Name::string_type& name)
{
    if (name.size() >= CleanUpSlot::nameCapacity) {
        return false;
    }
    for (CleanUpSlot& free : cleanUpSlots) {
        if (free.kind == CleanUpSlot::unused) {
            std::memcpy(free.name, name.c_str(), (name.size() + 1) * sizeof(NameCharacter));
            free.file = file;
            free.kind = kind;
            slot = &free;
            return true;
        }
    }
    return false;
}

void releaseSlot(CleanUpSlot*& slot)
{
    if (slot != nullptr) {
        slot->kind = CleanUpSlot::unused;
        slot = nullptr;
    }
}

std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ value >> 31) * 0xBF58476D1CE4E5B9u;
    return value ^ value >> 29;
}

// A hidden name beside `target` for its temporary file: ".NAME." and six letters, the name
// shortened where that would pass the longest name a directory entry may have.
Name temporaryName(const Name& target, std::uint64_t seed)
{
    static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t addedLength = 8;
    const Name::string_type filename = target.filename().native();
    Name::string_type name;
    name.push_back('.');
    name.append(filename, 0, std::min(filename.size(), system::nameLimit - addedLength));
    name.push_back('.');
    for (int letter = 0; letter < 6; ++letter) {
        name.push_back(static_cast<NameCharacter>(letters[seed % 36]));
        seed /= 36;
    }
    return target.parent_path() / name;
}

} // namespace

void installInterruptCleanUp()
{
    system::installInterruptCleanUp(cleanUpAfterInterrupt);
}

void discardOnTheSpot()
{
    system::holdInterrupts();
    cleanUpAfterInterrupt();
}

struct OutputFiles::Output {
    enum class Way {
        Temporary, // written to a temporary file, renamed over the target when published
        InPlace,   // the existing target itself, where no temporary file can be made beside it
        Direct,    // a target that is not a regular file, such as a device or FIFO
    };

    Name target;
    std::optional<Place> place; // where `target` is; nullopt for a process's own descriptor
    Way way = Way::Temporary;
    std::optional<NodeStatus> existing; // the target as add found it, if it was there
    Handle file = noHandle;
    Handle directory = noHandle;  // the directory a temporary file is made in, while it is open
    bool unnamed = false;         // a temporary file that gets its name only when published
    Name temporary;               // the temporary file's name, once it has one
    bool holdsOldContent = false; // published by swapping: `temporary` names the old file now
    CleanUpSlot* slot = nullptr;
    bool writeFailed = false;
    // A named temporary file the system removes as its handle closes, until it is published.
    bool removedWithHandle = false;

    // Creates the temporary file beside the target: without a name where the file system can,
    // otherwise under a hidden name no one takes for an output. Falls back to writing in place
    // when the directory refuses new files but an existing target is there to be written.
    OutputResult createTemporary()
    {
        // Where names can be added but never removed or renamed (an append-only directory), a
        // temporary name would stay for ever, and could not replace the target anyway; a new
        // output can still get its name once, from an unnamed file.
        const bool namesArePermanent = system::namesArePermanent(directoryOf(target));
        if (namesArePermanent && existing) {
            way = Way::InPlace;
            return OutputResult::Done;
        }
        system::CreateResult created = system::CreateResult::Failed;
        file = system::createUnnamed(directoryOf(target), created);
        if (file != noHandle) {
            unnamed = true;
            return OutputResult::Done;
        }
        if (namesArePermanent) {
            return OutputResult::OpenFailed;
        }
        const std::uint64_t seed = system::uniqueSeed();
        for (std::uint64_t attempt = 0; attempt < 100 && created != system::CreateResult::DirectoryRefuses;
             ++attempt) {
            const Name name = temporaryName(target, mixed(seed + attempt));
            InterruptsHeld held;
            file = system::createNew(name, created);
            if (created == system::CreateResult::Created) {
                temporary = name;
                // Where the system can, the file goes with its handle, which then stays open until
                // the file is published: neither a process ended unawares nor another holding the
                // file leaves it behind.
                removedWithHandle = system::removeWithHandle(file, true);
                if (!takeSlot(slot, CleanUpSlot::temporaryFile, directory, name.native())) {
                    system::close(file);
                    system::remove(name);
                    file = noHandle;
                    return OutputResult::OpenFailed;
                }
                return OutputResult::Done;
            }
            if (created != system::CreateResult::NameTaken &&
                created != system::CreateResult::DirectoryRefuses) {
                return OutputResult::OpenFailed;
            }
        }
        if (created == system::CreateResult::DirectoryRefuses && existing) {
            way = Way::InPlace;
            return OutputResult::Done;
        }
        return OutputResult::OpenFailed;
    }

    // Opens the existing target itself, to write it in place or directly. Its identity is
    // checked on the open file, so a name swapped for the image since add can't truncate the
    // image. One written in place is locked, so two runs never write it at once.
    OutputResult openTarget(const FileIdentity& image)
    {
        if (file == noHandle) {
            file = system::openForWriting(target);
            // A name swapped since add for a kernel setting is not written either.
            if (file != noHandle && system::onPseudoFileSystem(file)) {
                return OutputResult::OpenFailed;
            }
        }
        if (file == noHandle) {
            return OutputResult::OpenFailed;
        }
        const std::optional<NodeStatus> status = system::statusOf(file);
        if (!status) {
            return OutputResult::OpenFailed;
        }
        if (status->identity == image) {
            return OutputResult::IsImage;
        }
        if (way == Way::Direct || status->type != NodeType::Regular) {
            way = Way::Direct;
            return OutputResult::Done;
        }
        return system::lockExclusive(file) ? OutputResult::Done : OutputResult::OpenFailed;
    }

    // Empties an output written in place, which from now on is emptied again should the run
    // fail or a signal end it.
    OutputResult empty()
    {
        {
            InterruptsHeld held;
            if (!takeSlot(slot, CleanUpSlot::writtenInPlace, file, {})) {
                return OutputResult::OpenFailed;
            }
        }
        return system::truncateToEmpty(file) ? OutputResult::Done : OutputResult::WriteFailed;
    }

    // Reserves the final size. Where the file system has nothing to reserve, writing goes on.
    // In place, the file's size stays: a run cut short leaves a file that is visibly short.
    OutputResult reserve(std::uint64_t size) const
    {
        if (size == 0) {
            return OutputResult::Done;
        }
        switch (system::reserve(file, size, way == Way::InPlace)) {
        case system::ReserveResult::Reserved:
        case system::ReserveResult::NotNeeded:
            return OutputResult::Done;
        case system::ReserveResult::NoSpace:
        case system::ReserveResult::Failed:
            break;
        }
        return OutputResult::WriteFailed;
    }

    // Puts the temporary file under the target's name: swapped with an existing target, so
    // that it can be swapped back, or moved to a name nothing took meanwhile. Only where the
    // file system can do neither is the target simply replaced.
    bool rename()
    {
        if (unnamed && !existing) {
            // A new output: the file gets the target's name itself, which fails should
            // anything have taken it meanwhile.
            if (system::giveName(file, target)) {
                unnamed = false;
                return true;
            }
            if (!targetExistsNow()) {
                return false;
            }
        }
        if (unnamed && !nameTemporary()) {
            return false;
        }
        if (removedWithHandle && !system::removeWithHandle(file, false)) {
            return false;
        }
        system::RenameResult renamed = system::RenameResult::Unsupported;
        if (!existing) {
            renamed = system::renameToNew(temporary, target);
        }
        // A target that another run made meanwhile is swapped as well, so it can be put back.
        if (existing || (renamed == system::RenameResult::Failed && targetExistsNow())) {
            renamed = system::exchange(temporary, target);
            holdsOldContent = renamed == system::RenameResult::Done;
        }
        if (renamed == system::RenameResult::Unsupported) {
            renamed = system::replace(temporary, target) ? system::RenameResult::Done
                                                         : system::RenameResult::Failed;
        }
        if (renamed != system::RenameResult::Done) {
            removedWithHandle = removedWithHandle && system::removeWithHandle(file, true);
            return false;
        }
        if (!holdsOldContent) {
            releaseSlot(slot);
        }
        return true;
    }

    bool targetExistsNow() const
    {
        return system::statusOfName(target).value_or(NodeStatus{}).type != NodeType::Missing;
    }

    // Gives an unnamed temporary file a hidden name beside the target, for the rename.
    bool nameTemporary()
    {
        const std::uint64_t seed = system::uniqueSeed();
        for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
            const Name name = temporaryName(target, mixed(seed + attempt));
            if (!takeSlot(slot, CleanUpSlot::temporaryFile, directory, name.native())) {
                return false;
            }
            if (system::giveName(file, name)) {
                temporary = name;
                unnamed = false;
                return true;
            }
            releaseSlot(slot);
            if (system::statusOfName(name).value_or(NodeStatus{}).type == NodeType::Missing) {
                return false;
            }
        }
        return false;
    }

    // Undoes rename, once every output of the run can't be published.
    void putBack()
    {
        if (holdsOldContent) {
            if (system::exchange(temporary, target) == system::RenameResult::Done) {
                holdsOldContent = false;
            }
        } else if (!existing) {
            system::removeFrom(directory, target);
        }
    }

    void discard()
    {
        InterruptsHeld held;
        if (file != noHandle) {
            if (way == Way::InPlace && slot != nullptr) {
                // The run already fails; an output that can't even be emptied adds nothing to say.
                system::truncateToEmpty(file);
            }
            system::close(file);
            file = noHandle;
        }
        if (slot != nullptr && way == Way::Temporary) {
            system::removeFrom(directory, temporary);
        }
        releaseSlot(slot);
        if (directory != noHandle) {
            system::close(directory);
            directory = noHandle;
        }
    }
};

OutputFiles::OutputFiles()
{
    installInterruptCleanUp();
    outputs_.reserve(maxOutputs);
}

OutputFiles::~OutputFiles()
{
    discard();
}

OutputResult OutputFiles::add(const std::filesystem::path& name, const platform::ImageFile& image)
{
    if (outputs_.size() == maxOutputs) {
        return OutputResult::OpenFailed;
    }
    Output output;
    std::optional<Destination> destination = resolve(name);
    if (!destination) {
        return OutputResult::OpenFailed;
    }
    output.target = std::move(destination->target);
    // A name the system would read as a device or a file's stream, though it looks like a file,
    // is no file to write. A device named as itself ("NUL") is written directly.
    if (system::deviceName(output.target) == system::DeviceName::Disguised ||
        system::namesStream(output.target)) {
        return OutputResult::OpenFailed;
    }
    if (destination->ownDescriptor) {
        output.way = Output::Way::Direct;
        output.file = *destination->ownDescriptor;
    } else if (output.target.filename().empty() || system::onPseudoFileSystem(output.target)) {
        return OutputResult::OpenFailed;
    } else {
        output.place = placeOf(output.target);
    }
    // A refused output lets go of the process's descriptor it took a copy of.
    const auto refused = [&output](OutputResult result) {
        if (output.file != noHandle) {
            system::close(output.file);
        }
        return result;
    };
    const std::optional<NodeStatus> status =
        output.file != noHandle ? system::statusOf(output.file) : system::statusOfName(output.target);
    if (!status) {
        return refused(OutputResult::OpenFailed);
    }
    if (status->type != NodeType::Missing) {
        if (status->identity == image.identity()) {
            return refused(OutputResult::IsImage);
        }
        // A name that reaches the file only through an alias (a short name) names another file
        // than it spells.
        if (status->type == NodeType::Directory || !status->replaceable ||
            (status->type == NodeType::Regular && system::reachedThroughAlias(output.target))) {
            return refused(OutputResult::OpenFailed);
        }
        if (status->type == NodeType::Other) {
            output.way = Output::Way::Direct;
        }
        output.existing = status;
    }
    // Where a directory folds case, the image may be the output under another spelling that
    // shows an identity of its own.
    const std::optional<Destination> imageDestination = resolve(image.name());
    const std::optional<Place> imagePlace = imageDestination && !imageDestination->ownDescriptor
                                                ? placeOf(imageDestination->target)
                                                : std::nullopt;
    if (imageDestination && imageDestination->ownDescriptor) {
        system::close(*imageDestination->ownDescriptor);
    }
    if (output.place && imagePlace && samePlace(*output.place, *imagePlace)) {
        return refused(OutputResult::IsImage);
    }
    for (const Output& earlier : outputs_) {
        const bool sameFile = (earlier.existing && output.existing && status->type != NodeType::Other &&
                               earlier.existing->identity == output.existing->identity) ||
                              (earlier.place && output.place
                                   ? samePlace(*earlier.place, *output.place)
                                   : earlier.target.lexically_normal() == output.target.lexically_normal());
        if (sameFile) {
            return refused(OutputResult::Collide);
        }
    }
    outputs_.push_back(std::move(output));
    return OutputResult::Done;
}

OutputResult OutputFiles::open(const platform::ImageFile& image)
{
    // Each temporary file's directory is opened before any file is made: it is locked and
    // flushed when the outputs are published, and the file is removed through it. A set of
    // outputs is published whole only under the lock of every directory it goes to, so a set
    // with a directory that can't be opened (one the user may enter but not list, or a process
    // out of descriptors) is refused; a single output is flushed with its whole file system.
    for (Output& output : outputs_) {
        if (output.way == Output::Way::Temporary) {
            output.directory = system::openDirectory(directoryOf(output.target));
            if (output.directory == noHandle && outputs_.size() > 1) {
                return OutputResult::OpenFailed;
            }
        }
    }
    for (Output& output : outputs_) {
        if (output.way == Output::Way::Temporary) {
            const OutputResult created = output.createTemporary();
            if (created != OutputResult::Done) {
                return created;
            }
        }
        if (output.way != Output::Way::Temporary) {
            const OutputResult opened = output.openTarget(image.identity());
            if (opened != OutputResult::Done) {
                return opened;
            }
        }
    }
    return OutputResult::Done;
}

OutputResult OutputFiles::start(std::size_t index, std::uint64_t size)
{
    Output& output = outputs_.at(index);
    if (output.way == Output::Way::Direct) {
        return OutputResult::Done;
    }
    if (output.way == Output::Way::InPlace) {
        const OutputResult emptied = output.empty();
        if (emptied != OutputResult::Done) {
            return emptied;
        }
    }
    return output.reserve(size);
}

bool OutputFiles::write(std::size_t index, const char* bytes, std::size_t size)
{
    Output& output = outputs_[index];
    output.writeFailed = output.writeFailed || !system::writeAll(output.file, bytes, size);
    return !output.writeFailed;
}

OutputResult OutputFiles::finish(std::size_t index)
{
    Output& output = outputs_.at(index);
    bool finished = !output.writeFailed;
    if (output.way == Output::Way::Temporary) {
        // The output shows the permissions and attributes of the file it replaces, or a new
        // file's; the access control list comes last, as it also sets the group's bits.
        finished = system::givePermissions(output.file, output.existing) && finished;
        if (output.existing) {
            system::copyExtendedAttributes(output.target, output.file);
        }
    }
    if (output.way != Output::Way::Direct) {
        // The data is on the disk before any name leads to it.
        finished = finished && system::flushData(output.file);
    }
    if (output.way == Output::Way::Temporary && !output.unnamed && output.directory != noHandle &&
        !output.removedWithHandle) {
        finished = system::close(output.file) && finished;
        output.file = noHandle;
    }
    // An unnamed file stays open until it gets its name, one removed with its handle until it is
    // published, an output written in place until the run ends: a later failure still has to
    // empty it. One whose directory can't be opened stays open to flush its file system once it
    // has its name.
    return finished ? OutputResult::Done : OutputResult::WriteFailed;
}

OutputResult OutputFiles::publish()
{
    InterruptsHeld held;
    // Runs publishing into one directory take turns; several directories are locked in one
    // order, so two runs never wait for each other.
    std::vector<std::pair<FileIdentity, Handle>> directories;
    for (const Output& output : outputs_) {
        if (output.way != Output::Way::Temporary || output.directory == noHandle) {
            continue;
        }
        const std::optional<NodeStatus> status = system::statusOf(output.directory);
        if (!status) {
            // A directory that can't be told apart can't be locked in order: nothing is renamed.
            discard();
            return OutputResult::WriteFailed;
        }
        const auto known = std::find_if(directories.begin(), directories.end(),
                                        [&](const auto& entry) { return entry.first == status->identity; });
        if (known == directories.end()) {
            directories.emplace_back(status->identity, output.directory);
        }
    }
    std::sort(directories.begin(), directories.end(), [](const auto& left, const auto& right) {
        return left.first.volume != right.first.volume ? left.first.volume < right.first.volume
                                                       : left.first.index < right.first.index;
    });
    std::vector<Handle> locks;
    locks.reserve(directories.size());
    for (const auto& directory : directories) {
        locks.push_back(system::lockDirectory(directory.second));
    }

    bool published = true;
    std::size_t renamed = 0;
    for (; renamed < outputs_.size() && published; ++renamed) {
        Output& output = outputs_[renamed];
        published = output.way != Output::Way::Temporary || output.rename();
    }
    if (!published) {
        for (std::size_t index = renamed - 1; index-- > 0;) {
            if (outputs_[index].way == Output::Way::Temporary) {
                outputs_[index].putBack();
            }
        }
    }
    for (Output& output : outputs_) {
        if (published && output.holdsOldContent) {
            system::removeFrom(output.directory, output.temporary);
            releaseSlot(output.slot);
        }
        if (published && output.way == Output::Way::Temporary && output.directory == noHandle) {
            // Its new name is on the disk too, though the directory itself can't be flushed.
            published = system::flushFileSystem(output.file);
        }
        if (published && output.file != noHandle) {
            // A file already under its name has its data on the disk (finish flushed it): a
            // failing close loses nothing of it, and the set stays published.
            published = system::close(output.file) || output.way != Output::Way::Direct;
            output.file = noHandle;
        }
    }
    for (const auto& directory : directories) {
        // The new names are on the disk too, before the run says it is done.
        published = (!published || system::flushDirectory(directory.second)) && published;
    }
    for (std::size_t index = 0; index < directories.size(); ++index) {
        if (locks[index] != noHandle) {
            system::unlockDirectory(locks[index]);
        }
    }
    if (!published) {
        discard();
        return OutputResult::WriteFailed;
    }
    for (Output& output : outputs_) {
        releaseSlot(output.slot);
        if (output.directory != noHandle) {
            system::close(output.directory);
        }
    }
    outputs_.clear();
    return OutputResult::Done;
}

void OutputFiles::discard()
{
    for (Output& output : outputs_) {
        output.discard();
    }
    outputs_.clear();
}

} // namespace publish
