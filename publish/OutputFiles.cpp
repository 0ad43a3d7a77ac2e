// How outputs are written, on every platform: temporary file, in place or direct; which checks
// come when; when permissions are copied; the order of finish, publish and discard; what the
// interrupt clean-up undoes. The system calls themselves are in SystemFiles.h.

#include "publish/OutputFiles.h"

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
// names of the run's temporary files and the handles of outputs written in place.
struct CleanUpSlot {
    enum : int { unused, temporaryFile, writtenInPlace };
    static constexpr std::size_t nameCapacity = 4096;

    volatile std::sig_atomic_t kind = unused;
    Handle file = noHandle;
    NameCharacter name[nameCapacity] = {};
};
CleanUpSlot cleanUpSlots[OutputFiles::maxOutputs];

void cleanUpAfterInterrupt()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::temporaryFile) {
            system::removeNow(slot.name);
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

// The directory an output name is in, as the system opens it.
Name directoryOf(const Name& target)
{
    return target.has_parent_path() ? target.parent_path() : Name(".");
}

// A link that sits in a shared sticky directory and belongs to neither the process's user
// nor the directory's owner may have been planted there to redirect the output: the rule the
// kernel applies to its own link walks where fs.protected_symlinks is set.
bool mayFollow(const Name& link, std::uint32_t linkOwner)
{
    const std::optional<NodeStatus> directory = system::statusOfName(directoryOf(link));
    return !directory || !directory->sharedAndSticky || linkOwner == system::processOwner() ||
           linkOwner == directory->owner;
}

// Where an output name leads: through symbolic links to the name of the file they lead to,
// which need not exist, or to one of the process's own descriptors.
struct Destination {
    Name target;
    std::optional<Handle> ownDescriptor;
};

std::optional<Destination> resolve(Name name)
{
    for (int hop = 0; hop < 40; ++hop) {
        if (std::optional<Handle> descriptor = system::ownDescriptor(name)) {
            return Destination{name, descriptor};
        }
        bool failed = false;
        std::optional<system::Link> link = system::readLink(name, failed);
        if (failed) {
            return std::nullopt;
        }
        if (!link) {
            return Destination{name, std::nullopt};
        }
        if (!mayFollow(name, link->owner)) {
            return std::nullopt;
        }
        name = std::move(link->target);
    }
    return std::nullopt;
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
    Way way = Way::Temporary;
    std::optional<NodeStatus> existing; // the target as add found it, if it was there
    Handle file = noHandle;
    bool unnamed = false;         // a temporary file that gets its name only when published
    Name temporary;               // the temporary file's name, once it has one
    bool holdsOldContent = false; // published by swapping: `temporary` names the old file now
    CleanUpSlot* slot = nullptr;
    bool started = false;
    bool writeFailed = false;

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
                if (!takeSlot(slot, CleanUpSlot::temporaryFile, noHandle, name.native())) {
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

    // Renames the temporary file over the target, where the system can't swap or refuse names.
    bool replaceTarget() const
    {
        constexpr int attempts = 100;
        for (int attempt = 1;; ++attempt) {
            if (system::replace(temporary, target)) {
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

    // Puts the temporary file under the target's name: swapped with an existing target, so
    // that it can be swapped back, or moved to a name nothing took meanwhile. Only where the
    // file system can do neither is the target simply replaced.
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
            error = system::lastError();
        }
        if (!renamed && error == Error::Unsupported) {
            renamed = replaceTarget();
        }
        if (!renamed) {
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
            if (!takeSlot(slot, CleanUpSlot::temporaryFile, noHandle, name.native())) {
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

    // Undoes rename, once every output of the run can't be published.
    void putBack()
    {
        if (holdsOldContent) {
            if (system::exchange(temporary, target)) {
                holdsOldContent = false;
            }
        } else if (!existing) {
            system::remove(target);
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
        // A temporary name that holds the old content (it could not be swapped back) is kept.
        if (slot != nullptr && way == Way::Temporary && !holdsOldContent) {
            system::remove(temporary);
        }
        releaseSlot(slot);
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
    if (destination->ownDescriptor) {
        output.way = Output::Way::Direct;
        output.file = *destination->ownDescriptor;
    } else if (output.target.filename().empty()) {
        return OutputResult::OpenFailed;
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
        if (status->type == NodeType::Directory || !status->replaceable) {
            return refused(OutputResult::OpenFailed);
        }
        if (status->type == NodeType::Other) {
            output.way = Output::Way::Direct;
        }
        output.existing = status;
    }
    for (const Output& earlier : outputs_) {
        const bool sameFile = earlier.existing && output.existing && status->type != NodeType::Other
                                  ? earlier.existing->identity == output.existing->identity
                                  : earlier.target.lexically_normal() == output.target.lexically_normal();
        if (sameFile) {
            return refused(OutputResult::Collide);
        }
    }
    outputs_.push_back(std::move(output));
    return OutputResult::Done;
}

Step<OutputFiles::Opened> OutputFiles::open(const platform::ImageFile& image)
{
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
    if (output.way == Output::Way::Temporary && !output.unnamed) {
        finished = system::close(output.file) && finished;
        output.file = noHandle;
    }
    // An unnamed file stays open until it gets its name, an output written in place until the
    // run ends: a later failure still has to empty it.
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

// The directories a run publishes into, each opened once and locked against other runs
// publishing into it until the run is done; several are locked in one order, so two runs never
// wait for each other.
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
            system::close(directory.handle);
        }
    }

    // Opens and locks the directory of each of `names`. False when one can't be opened, so its
    // new names could not be made durable, or can't be locked: then the set is not published.
    // Where the file system has no locks, nothing keeps two runs apart, and the run goes on as
    // the only one.
    bool lock(const std::vector<Name>& names)
    {
        for (const Name& name : names) {
            const Handle directory = system::openDirectory(directoryOf(name));
            if (directory == noHandle) {
                return false;
            }
            const std::optional<NodeStatus> status = system::statusOf(directory);
            const bool known =
                status && std::any_of(directories_.begin(), directories_.end(),
                                      [&](const auto& entry) { return entry.identity == status->identity; });
            if (!status || known) {
                system::close(directory);
                if (!status) {
                    return false;
                }
                continue;
            }
            directories_.push_back({status->identity, directory, noHandle});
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

    // Makes the new names durable. A file system that keeps no entries to flush has nothing to do.
    bool flush() const
    {
        bool flushed = true;
        for (const Directory& directory : directories_) {
            flushed =
                (system::flushDirectory(directory.handle) || system::lastError() == Error::Unsupported) &&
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
        if (output.way == Output::Way::Temporary && output.file != noHandle) {
            closed = system::close(output.file) && closed;
            output.file = noHandle;
        }
    }
    return closed;
}

OutputResult OutputFiles::publish(FinishedSet&& finished)
{
    const bool everyOutputFinished = finished.finished_ == (std::uint32_t{1} << outputs_.size()) - 1;
    finished.finished_ = 0;
    InterruptsHeld held;
    std::vector<Name> published;
    published.reserve(outputs_.size());
    for (const Output& output : outputs_) {
        if (output.way == Output::Way::Temporary) {
            published.push_back(output.target);
        }
    }
    LockedDirectories directories;
    if (!everyOutputFinished || !directories.lock(published) || !renameAll()) {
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
    // The set is published. What is left is clean-up: the old files, and the handles of outputs
    // written in place (their data made durable by finish) or directly.
    for (Output& output : outputs_) {
        // A removal refused once is tried once more; the old file stays under its hidden name
        // only when that fails too.
        if (output.holdsOldContent && !system::remove(output.temporary)) {
            system::remove(output.temporary);
        }
        if (output.file != noHandle) {
            system::close(output.file);
            output.file = noHandle;
        }
        releaseSlot(output.slot);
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
