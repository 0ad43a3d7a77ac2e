// How outputs are written, on every platform: temporary file, in place or direct; which checks
// come when; when permissions are copied; the order of finish, publish and discard; what the
// interrupt clean-up undoes. The system calls themselves are in SystemFiles.h.

#include "publish/OutputFiles.h"

#include "HiddenNames.h"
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
using system::Error;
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
    bool holdsOldContent = false; // published: `temporary` names the old file now
    bool swapped = false;         // by swapping names: swapped back, `temporary` is the new file's
    CleanUpSlot* slot = nullptr;
    bool started = false;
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
        file = system::createUnnamed(directoryOf(target));
        if (file != noHandle) {
            unnamed = true;
            return OutputResult::Done;
        }
        if (namesArePermanent) {
            return OutputResult::OpenFailed;
        }
        // A name another file took is tried again with other letters; any other failure ends it.
        const std::uint64_t seed = system::uniqueSeed();
        Error error = Error::Exists;
        for (std::uint64_t attempt = 0; attempt < 100 && error == Error::Exists; ++attempt) {
            const Name name = temporaryName(target, mixed(seed + attempt));
            InterruptsHeld held;
            file = system::createNew(name);
            if (file != noHandle) {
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
            error = system::lastError();
        }
        // A directory closed to new files (or read-only) leaves an existing target to be
        // written in place.
        if (error == Error::Denied && existing) {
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
        // Where the file system or platform has no locks, nothing can keep two runs apart, and
        // the run goes on as the only one.
        return system::lockExclusive(file) || system::lastError() == Error::Unsupported
                   ? OutputResult::Done
                   : OutputResult::OpenFailed;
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

    // Reserves the final size. Where the file system has nothing to reserve (in memory, reserving
    // only zeroes pages the text then overwrites) or can't, writing goes on. In place, the file's
    // size stays: a run cut short leaves a file that is visibly short.
    OutputResult reserve(std::uint64_t size) const
    {
        if (size == 0 || system::spaceComesWithWrites(file) ||
            system::reserve(file, size, way == Way::InPlace) || system::lastError() == Error::Unsupported) {
            return OutputResult::Done;
        }
        return OutputResult::WriteFailed;
    }

    // Gives the unnamed file the new name `name`. Linking the open file itself may need a
    // privilege; the name through which the process reaches it works for everyone.
    bool link(const Name& name) const
    {
        if (system::giveName(file, name)) {
            return true;
        }
        if (system::lastError() == Error::Exists) {
            return false;
        }
        const std::optional<Name> own = system::ownName(file);
        return own && system::linkTo(*own, name);
    }

    // Renames `from` over `to`, where the system can't swap or refuse names.
    static bool replaceName(const Name& from, const Name& to)
    {
        constexpr int attempts = 100;
        for (int attempt = 1;; ++attempt) {
            if (system::replace(from, to)) {
                return true;
            }
            const Error error = system::lastError();
            if (!system::renameRefusalsPass() || (error != Error::Denied && error != Error::Busy) ||
                attempt == attempts) {
                return false;
            }
            // For up to a second.
            system::pause(10);
        }
    }

    // Where names can't be swapped, keeps the file the target names now under a hidden name
    // beside it, of the temporary files' kind, so that putBack can rename it over the target
    // again: as a second name for the file where the file system has hard links, so the target
    // shows the whole old file until the temporary file replaces it; elsewhere (FAT) the file
    // itself is renamed aside, and for a moment the target names nothing. `kept` stays empty for
    // a new output whose name is still free. False when the file can be kept neither way, or an
    // output found there is gone, as a swap with it would fail.
    bool keepOldFile(Name& kept, bool& linked) const
    {
        const std::uint64_t seed = system::uniqueSeed();
        for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
            const Name name = temporaryName(target, mixed(seed + attempt));
            if (system::linkTo(target, name)) {
                kept = name;
                linked = true;
                return true;
            }
            const Error error = system::lastError();
            if (error == Error::NotFound) {
                return !existing;
            }
            if (error == Error::Exists) {
                continue;
            }
            const std::optional<NodeStatus> taken = system::statusOfName(name);
            if (!taken) {
                return false;
            }
            if (taken->type != NodeType::Missing) {
                continue;
            }
            // Where a rename can't refuse a taken name, a plain one takes the name found free.
            if (system::renameToNew(target, name) ||
                (system::lastError() == Error::Unsupported && replaceName(target, name))) {
                kept = name;
                linked = false;
                return true;
            }
            return !existing && system::lastError() == Error::NotFound;
        }
        return false;
    }

    // Replaces the target with the temporary file where names can't be swapped, the old file
    // kept aside first; a failure leaves the target as it was.
    bool replaceKeepingOldFile()
    {
        Name kept;
        bool linked = false;
        if (!keepOldFile(kept, linked)) {
            return false;
        }
        if (!replaceName(temporary, target)) {
            // The run fails anyway; an old file that can't be put back stays under its hidden name.
            if (!kept.empty() && linked) {
                system::removeFrom(directory, kept);
            } else if (!kept.empty()) {
                replaceName(kept, target);
            }
            return false;
        }
        if (!kept.empty()) {
            temporary = kept;
            holdsOldContent = true;
        }
        return true;
    }

    // Puts the temporary file under the target's name: swapped with an existing target, so
    // that it can be swapped back, or moved to a name nothing took meanwhile. Only where the
    // file system can do neither is the target replaced, its old file kept aside.
    bool rename()
    {
        if (unnamed && !existing) {
            // A new output: the file gets the target's name itself, which fails should
            // anything have taken it meanwhile.
            if (link(target)) {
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
        bool renamed = false;
        Error error = Error::Exists;
        if (!existing) {
            renamed = system::renameToNew(temporary, target);
            error = system::lastError();
        }
        // A target that another run made meanwhile is swapped as well, so it can be put back.
        if (!renamed && error == Error::Exists) {
            renamed = system::exchange(temporary, target);
            holdsOldContent = renamed;
            swapped = renamed;
            error = system::lastError();
        }
        if (!renamed && error == Error::Unsupported) {
            renamed = replaceKeepingOldFile();
        }
        if (!renamed) {
            removedWithHandle = removedWithHandle && system::removeWithHandle(file, true);
            return false;
        }
        // Swapped back, the temporary file is the run's to remove again; replaced, it is gone.
        if (!swapped) {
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
            if (link(name)) {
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

    // Removes the old file a swap or replacement left under the hidden name, once the set is
    // published; a refusal is tried again, twice. False when it stays.
    bool removeOldFile() const;

    // Undoes rename, once every output of the run can't be published.
    void putBack()
    {
        if (holdsOldContent) {
            if (swapped ? system::exchange(temporary, target) : replaceName(temporary, target)) {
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
        // A hidden name that holds the old content (it could not be put back) is kept.
        if (slot != nullptr && way == Way::Temporary && !holdsOldContent) {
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

Step<OutputFiles::Opened> OutputFiles::open(const platform::ImageFile& image)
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
                return {OutputResult::OpenFailed, std::nullopt};
            }
        }
    }
    for (Output& output : outputs_) {
        if (output.way == Output::Way::Temporary) {
            const OutputResult created = output.createTemporary();
            if (created != OutputResult::Done) {
                return {created, std::nullopt};
            }
        }
        if (output.way != Output::Way::Temporary) {
            const OutputResult opened = output.openTarget(image.identity());
            if (opened != OutputResult::Done) {
                return {opened, std::nullopt};
            }
        }
    }
    return {OutputResult::Done, Opened(outputs_.size())};
}

Step<OutputFiles::Started> OutputFiles::start(const Opened& opened, std::size_t index, std::uint64_t size)
{
    if (index >= opened.count_ || outputs_[index].started) {
        return {OutputResult::WriteFailed, std::nullopt};
    }
    Output& output = outputs_[index];
    output.started = true;
    if (output.way == Output::Way::InPlace) {
        const OutputResult emptied = output.empty();
        if (emptied != OutputResult::Done) {
            return {emptied, std::nullopt};
        }
    }
    const OutputResult reserved =
        output.way == Output::Way::Direct ? OutputResult::Done : output.reserve(size);
    if (reserved != OutputResult::Done) {
        return {reserved, std::nullopt};
    }
    return {OutputResult::Done, Started(index)};
}

bool OutputFiles::write(const Started& started, const char* bytes, std::size_t size)
{
    Output& output = outputs_.at(started.index_);
    if (!output.writeFailed) {
        // Where the interrupt clean-up runs beside the run, no write may land after it.
        std::optional<InterruptsHeld> held;
        if (system::cleanUpRunsAlongside()) {
            held.emplace();
        }
        output.writeFailed = !system::writeAll(output.file, bytes, size);
    }
    return !output.writeFailed;
}

bool OutputFiles::showsWhileWritten(const Started& started) const
{
    return outputs_.at(started.index_).way != Output::Way::Temporary;
}

Step<OutputFiles::Finished> OutputFiles::finish(Started&& started)
{
    const std::size_t index = started.index_;
    started.index_ = Started::spent;
    if (index >= outputs_.size()) {
        return {OutputResult::WriteFailed, std::nullopt};
    }
    Output& output = outputs_[index];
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
    if (!finished) {
        return {OutputResult::WriteFailed, std::nullopt};
    }
    return {OutputResult::Done, Finished(index)};
}

void OutputFiles::FinishedSet::add(Finished&& finished)
{
    if (finished.index_ < maxOutputs) {
        finished_ |= std::uint32_t{1} << finished.index_;
    }
    finished.index_ = Started::spent;
}

namespace {

// The directories a run publishes into, from the handles its outputs opened, each locked against
// other runs publishing into it until the run is done; several are locked in one order, so two
// runs never wait for each other.
class LockedDirectories {
public:
    LockedDirectories() { directories_.reserve(OutputFiles::maxOutputs); }
    LockedDirectories(const LockedDirectories&) = delete;
    LockedDirectories& operator=(const LockedDirectories&) = delete;
    ~LockedDirectories()
    {
        for (const Directory& directory : directories_) {
            if (directory.lock != noHandle) {
                system::unlockDirectory(directory.lock);
            }
        }
    }

    // Locks each of the open `directories`, which stay their outputs'. False when one can't be
    // told apart, so it can't be locked in order, or can't be locked: then the set is not
    // published. Where the file system has no locks, nothing keeps two runs apart, and the run
    // goes on as the only one.
    bool lock(const std::vector<Handle>& directories)
    {
        for (const Handle directory : directories) {
            const std::optional<NodeStatus> status = system::statusOf(directory);
            if (!status) {
                return false;
            }
            if (std::none_of(directories_.begin(), directories_.end(),
                             [&](const auto& entry) { return entry.identity == status->identity; })) {
                directories_.push_back({status->identity, directory, noHandle});
            }
        }
        std::sort(directories_.begin(), directories_.end(),
                  [](const Directory& left, const Directory& right) {
                      return left.identity.volume != right.identity.volume
                                 ? left.identity.volume < right.identity.volume
                                 : left.identity.index < right.identity.index;
                  });
        for (Directory& directory : directories_) {
            directory.lock = system::lockDirectory(directory.handle);
            if (directory.lock == noHandle && system::lastError() != Error::Unsupported) {
                return false;
            }
        }
        return true;
    }

    // Makes the names changed in them durable; where a directory can't be flushed on its own,
    // its whole file system is.
    bool flush() const
    {
        bool flushed = true;
        for (const Directory& directory : directories_) {
            flushed =
                (system::flushDirectory(directory.handle) ||
                 (system::lastError() == Error::Unsupported && system::flushFileSystem(directory.handle))) &&
                flushed;
        }
        return flushed;
    }

private:
    struct Directory {
        FileIdentity identity;
        Handle handle = noHandle;
        Handle lock = noHandle;
    };
    std::vector<Directory> directories_;
};

} // namespace

bool OutputFiles::renameAll()
{
    for (std::size_t index = 0; index < outputs_.size(); ++index) {
        if (outputs_[index].way == Output::Way::Temporary && !outputs_[index].rename()) {
            putBack(index);
            return false;
        }
    }
    return true;
}

void OutputFiles::putBack(std::size_t renamed)
{
    while (renamed-- > 0) {
        if (outputs_[renamed].way == Output::Way::Temporary) {
            outputs_[renamed].putBack();
        }
    }
}

bool OutputFiles::closeRenamed()
{
    bool closed = true;
    for (Output& output : outputs_) {
        if (output.way == Output::Way::Temporary && output.directory == noHandle) {
            // Its new name is on the disk too, though the directory itself can't be flushed; the
            // file stays open to flush the removal of the old one as well.
            closed = system::flushFileSystem(output.file) && closed;
        } else if (output.way == Output::Way::Temporary && output.file != noHandle) {
            closed = system::close(output.file) && closed;
            output.file = noHandle;
        }
    }
    return closed;
}

bool OutputFiles::Output::removeOldFile() const
{
    for (int attempt = 1;; ++attempt) {
        if (system::removeFrom(directory, temporary) || system::lastError() == Error::NotFound) {
            return true;
        }
        if (attempt == 3) {
            return false;
        }
        system::pause(10);
    }
}

OutputResult OutputFiles::publish(FinishedSet&& finished)
{
    const bool everyOutputFinished = finished.finished_ == (std::uint32_t{1} << outputs_.size()) - 1;
    finished.finished_ = 0;
    InterruptsHeld held;
    std::vector<Handle> directoryHandles;
    directoryHandles.reserve(outputs_.size());
    for (const Output& output : outputs_) {
        if (output.way == Output::Way::Temporary && output.directory != noHandle) {
            directoryHandles.push_back(output.directory);
        }
    }
    LockedDirectories directories;
    if (!everyOutputFinished || !directories.lock(directoryHandles) || !renameAll()) {
        discard();
        return OutputResult::WriteFailed;
    }
    // Until the new names are durable, a failure puts the old files back under them, and makes
    // that durable where it can.
    if (!closeRenamed() || !directories.flush()) {
        putBack(outputs_.size());
        directories.flush();
        discard();
        return OutputResult::WriteFailed;
    }
    // The set is published and durable. What is left is clean-up: the old files, whose removal
    // is flushed in turn, and the handles still open. An old file that can't be removed stays
    // under its hidden name beside its output, and a flush of the removals that fails twice
    // leaves them to the file system's own time: the set stays published either way. Nor does a
    // failing close undo it: the data of an output written in place is on the disk (finish
    // flushed it), and a direct output took every byte as it was written.
    bool removed = false;
    for (Output& output : outputs_) {
        if (output.holdsOldContent) {
            removed = output.removeOldFile() || removed;
        }
    }
    if (removed && !directories.flush()) {
        directories.flush();
    }
    for (Output& output : outputs_) {
        if (output.file != noHandle) {
            if (removed && output.way == Output::Way::Temporary && !system::flushFileSystem(output.file)) {
                system::flushFileSystem(output.file);
            }
            system::close(output.file);
            output.file = noHandle;
        }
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
