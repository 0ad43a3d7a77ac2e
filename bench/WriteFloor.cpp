// write_floor BYTES FILE [reserve]: writes BYTES bytes of prefilled text to the new file FILE in
// 1 MiB blocks at 1 MiB-aligned offsets, after reserving the whole size first with "reserve".
// The benchmark's lower bound for what any converter writing that many bytes can take.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;
alignas(4096) char block[blockSize];

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "reserve") == 0)) {
        std::fprintf(stderr, "Usage: write_floor BYTES FILE [reserve]\n");
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[1], nullptr, 10);
    const char pair[] = "SDR 16 TDI (0000);\r\nRUNTEST 2000 TCK;\r\n";
    for (std::size_t at = 0; at < blockSize; ++at) {
        block[at] = pair[at % (sizeof pair - 1)];
    }
    const int file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0 || (argc == 4 && fallocate(file, 0, 0, static_cast<off_t>(total)) != 0)) {
        std::perror(argv[2]);
        return 1;
    }
    for (unsigned long long done = 0; done < total;) {
        const std::size_t size =
            total - done < blockSize ? static_cast<std::size_t>(total - done) : blockSize;
        const ssize_t written = write(file, block, size);
        if (written <= 0) {
            std::perror(argv[2]);
            return 1;
        }
        done += static_cast<unsigned long long>(written);
    }
    return close(file) == 0 ? 0 : 1;
}
