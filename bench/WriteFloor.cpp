// write_floor BYTES FILE [blocks=KIB] [reserve] [flush] [files=N]: writes BYTES bytes of
// prefilled text to FILE the way the converter publishes an output: into a new temporary file
// beside it, in blocks of KIB KiB (1024 unless given) at block-aligned offsets, then renamed to
// FILE. "reserve" first reserves each file's size; "flush" writes each file's data to disk
// before the renames and the directory after them. "files=N" shares the bytes out among N files,
// FILE.1 to FILE.N, all written before any is renamed, as a split run does with its parts. The
// benchmark's lower bound for any converter writing that many bytes to that many files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t largestBlockSize = std::size_t{16} << 20;
alignas(4096) char block[largestBlockSize];

struct Options {
    unsigned long long total = 0;
    std::string file;
    std::size_t blockSize = std::size_t{1} << 20;
    bool reserve = false;
    bool flush = false;
    unsigned long files = 1;
};

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 3) {
        return false;
    }
    char* end = nullptr;
    options.total = std::strtoull(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0') {
        return false;
    }
    options.file = argv[2];
    for (int at = 3; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "reserve") {
            options.reserve = true;
        } else if (option == "flush") {
            options.flush = true;
        } else if (option.rfind("files=", 0) == 0) {
            options.files = std::strtoul(option.c_str() + 6, &end, 10);
            if (options.files == 0 || *end != '\0' || options.files > 100) {
                return false;
            }
        } else if (option.rfind("blocks=", 0) == 0) {
            const unsigned long kib = std::strtoul(option.c_str() + 7, &end, 10);
            if (kib == 0 || *end != '\0' || kib > largestBlockSize / 1024) {
                return false;
            }
            options.blockSize = kib * 1024;
        } else {
            return false;
        }
    }
    return true;
}

// The directory FILE lies in, for the temporary file beside it and the flush after the rename.
std::string directoryOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

bool writeAll(int file, unsigned long long total, std::size_t blockSize)
{
    for (unsigned long long done = 0; done < total;) {
        const unsigned long long left = total - done;
        const std::size_t size = left < blockSize ? static_cast<std::size_t>(left) : blockSize;
        const ssize_t written = write(file, block, size);
        if (written <= 0) {
            return false;
        }
        done += static_cast<unsigned long long>(written);
    }
    return true;
}

// One of the files being written: its temporary name and its final one.
struct FloorFile {
    std::string temporary;
    std::string name;
};

// Writes `total` bytes into a new temporary file in `directory`, reserved and flushed as asked.
bool writeTemporary(FloorFile& file, const std::string& directory, unsigned long long total,
                    const Options& options)
{
    file.temporary = directory + "/.write_floor.XXXXXX";
    const int opened = mkostemp(file.temporary.data(), O_CLOEXEC);
    if (opened < 0) {
        file.temporary.clear();
        return false;
    }
    const bool written = (!options.reserve || fallocate(opened, 0, 0, static_cast<off_t>(total)) == 0) &&
                         writeAll(opened, total, options.blockSize) &&
                         (!options.flush || fdatasync(opened) == 0);
    return close(opened) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "Usage: write_floor BYTES FILE [blocks=KIB] [reserve] [flush] [files=N]\n");
        return 2;
    }
    // Filled by doubling whole pairs: a byte at a time would add a millisecond per MiB of block to
    // what the floor takes.
    const char pair[] = "SDR 16 TDI (0000);\r\nRUNTEST 2000 TCK;\r\n";
    std::memcpy(block, pair, sizeof pair - 1);
    for (std::size_t filled = sizeof pair - 1; filled < options.blockSize;) {
        const std::size_t size = std::min(filled, options.blockSize - filled);
        std::memcpy(block + filled, block, size);
        filled += size;
    }
    const std::string directory = directoryOf(options.file);
    std::vector<FloorFile> files(options.files);
    bool written = true;
    for (unsigned long index = 0; index < options.files && written; ++index) {
        files[index].name =
            options.files == 1 ? options.file : options.file + "." + std::to_string(index + 1);
        const unsigned long long share =
            options.total / options.files + (index < options.total % options.files ? 1 : 0);
        written = writeTemporary(files[index], directory, share, options);
    }
    for (std::size_t index = 0; index < files.size() && written; ++index) {
        written = rename(files[index].temporary.c_str(), files[index].name.c_str()) == 0;
        if (written) {
            files[index].temporary.clear();
        }
    }
    if (!written) {
        std::perror(options.file.c_str());
        for (const FloorFile& file : files) {
            if (!file.temporary.empty()) {
                unlink(file.temporary.c_str());
            }
        }
        return 1;
    }
    if (options.flush) {
        const int opened = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0 || fsync(opened) != 0 || close(opened) != 0) {
            std::perror(directory.c_str());
            return 1;
        }
    }
    return 0;
}
