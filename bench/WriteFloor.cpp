// write_floor BYTES FILE [blocks=KIB] [reserve] [flush]: writes BYTES bytes of prefilled text
// to FILE the way the converter publishes an output: into a new temporary file beside it, in
// blocks of KIB KiB (1024 unless given) at block-aligned offsets, then renamed to FILE.
// "reserve" first reserves the whole size; "flush" writes the data to disk before the rename and
// the directory after it. The benchmark's lower bound for any converter writing that many bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t largestBlockSize = std::size_t{16} << 20;
alignas(4096) char block[largestBlockSize];

struct Options {
    unsigned long long total = 0;
    std::string file;
    std::size_t blockSize = std::size_t{1} << 20;
    bool reserve = false;
    bool flush = false;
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

bool writeAll(int file, const Options& options)
{
    for (unsigned long long done = 0; done < options.total;) {
        const unsigned long long left = options.total - done;
        const std::size_t size =
            left < options.blockSize ? static_cast<std::size_t>(left) : options.blockSize;
        const ssize_t written = write(file, block, size);
        if (written <= 0) {
            return false;
        }
        done += static_cast<unsigned long long>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "Usage: write_floor BYTES FILE [blocks=KIB] [reserve] [flush]\n");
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
    std::string temporary = directory + "/.write_floor.XXXXXX";
    const int file = mkostemp(temporary.data(), O_CLOEXEC);
    const bool written =
        file >= 0 && (!options.reserve || fallocate(file, 0, 0, static_cast<off_t>(options.total)) == 0) &&
        writeAll(file, options) && (!options.flush || fdatasync(file) == 0);
    const bool closed = file >= 0 && close(file) == 0;
    if (!written || !closed || rename(temporary.c_str(), options.file.c_str()) != 0) {
        std::perror(options.file.c_str());
        if (file >= 0) {
            unlink(temporary.c_str());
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
