// Converts random images with random part options through the converter's runs, then reads
// every file back with svfcheck's reader: each must be complete, of the kind it was written as
// (whole-image file or part file), have 76 + 2 W lines, and carry the image's words as the
// conversion defines them, worked out here on their own.
//
// Input: byte 0 picks the run (whole image, "/" and a digit 1-9, "/" and any byte, or two raw
// bytes as the option), bytes 1 and 2 feed the option, the rest is the image.

#include "SvfFileReader.h"

#include "convert/ConverterRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Set once before the first input and shared by all of them; each input empties it before use.
fs::path workDirectory;

// Aborts so that the fuzzer records the current input as a crash. Exit handlers do not run on
// abort, so the work directory stays behind with the files that failed.
[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "round trip failed: %s\n", what.c_str());
    std::abort();
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file `name` must be a complete file of `kind` with `lengthValue` and exactly `words`.
void checkFile(const std::string& name, svfcheck::FileKind kind, std::int32_t lengthValue,
               const std::vector<std::uint16_t>& words)
{
    const std::size_t wordCount = words.size();
    std::size_t next = 0;
    // The reader pulls the expected words through this callback in chunks of its own choosing.
    // `next` remembers how many were handed out, and a return of 0 means none are left. Both
    // captures are references, so `words` and `next` must outlive the reader.
    svfcheck::SvfFileReader reader(
        svfcheck::Expectation{lengthValue, [&words, &next](std::uint16_t* out, std::size_t maxCount) {
                                  const std::size_t count = std::min(maxCount, words.size() - next);
                                  std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(next), count, out);
                                  next += count;
                                  return count;
                              }});
    reader.consume(readFile(workDirectory / name));
    const svfcheck::Report report = reader.finish();
    // Tested first, since a file that breaks off early would otherwise be reported by a less
    // telling symptom.
    if (!report.complete()) {
        finding(name + " incomplete: " + report.fault->text);
    }
    if (report.kind != kind) {
        finding(name + " is not the kind of file it was written as");
    }
    if (report.difference) {
        finding(name + " differs: " + report.difference->text);
    }
    // Counts as well as contents are compared, so surplus or absent words are caught. An empty
    // image written whole has one data word, the end marker, and so 78 lines.
    if (report.dataWords != wordCount || report.lines != 76 + 2 * wordCount) {
        finding(name + " has " + std::to_string(report.lines) + " lines");
    }
}

// A set, because directory order is unspecified and the callers compare the names as a whole.
std::set<std::string> filesPresent()
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(workDirectory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

// libFuzzer calls this once, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // On Linux /dev/shm is kept in memory, which spares the disk the files written for every
    // input.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (base / "img2svf-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        finding("no work directory");
    }
    workDirectory = pattern;
    std::atexit([] {
        // The error_code overload keeps a failed removal from throwing out of an exit handler.
        std::error_code ignored;
        fs::remove_all(workDirectory, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Three bytes steer the run, so exactly three give an empty image, which is a case worth
    // converting.
    if (size < 3) {
        return 0;
    }
    std::optional<std::string> option;
    switch (data[0] % 4) {
    case 1:
        // The remainder keeps the digit in range: 0 gives "/1", 8 gives "/9" and 9 gives "/1"
        // again.
        option = std::string{'/', static_cast<char>('1' + data[1] % 9)};
        break;
    case 2:
        option = std::string{'/', static_cast<char>(data[1])};
        break;
    case 3:
        // The length is 0 to 2, taken from the bits of byte 0 that did not pick the case: 3 gives
        // an empty option, 7 one byte, 11 two. It never reaches past byte 2 into the image.
        option = std::string(reinterpret_cast<const char*>(data + 1), data[0] / 4 % 3);
        break;
    default:
        break;
    }
    const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

    // Files left from the previous input would spoil the comparisons of the directory's contents
    // below.
    for (const fs::directory_entry& entry : fs::directory_iterator(workDirectory)) {
        fs::remove(entry.path());
    }
    const std::string imagePath = (workDirectory / "image.bin").string();
    // The temporary stream closes at the end of this statement, so the image is fully written
    // before the converter opens it.
    std::ofstream(imagePath, std::ios::binary) << bytes;

    // The image's complete words, little-endian.
    std::vector<std::uint16_t> imageWords;
    // An odd last byte belongs to no complete word and is left out: 5 bytes give the words at 0
    // and 2.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        imageWords.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                        static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    }

    const fs::path pattern = workDirectory / "out.svf";
    if (!option) {
        if (convert::runConverter({imagePath, pattern}) != convert::RunOutcome::Converted) {
            finding("whole-image run failed");
        }
        std::vector<std::uint16_t> words = imageWords;
        // The whole-image file ends with one end marker whatever the length: 4 or 5 bytes both
        // give two image words and the marker, while the header keeps the true byte count.
        words.push_back(0xFFFF);
        checkFile("out.svf", svfcheck::FileKind::WholeImage, static_cast<std::int32_t>(bytes.size()), words);
        if (filesPresent() != std::set<std::string>{"image.bin", "out.svf"}) {
            finding("whole-image run left other files");
        }
        return 0;
    }

    const convert::RunOutcome outcome = convert::runConverter({imagePath, pattern, *option});
    // The refusals are tested in the order in which the plan makes them, so an option with several
    // things wrong is expected to give the first. A file count of 1 means that only image.bin is
    // there and the refused run created no output.
    if (option->empty() || (*option)[0] != '/') {
        if (outcome != convert::RunOutcome::NotAPartOption || filesPresent().size() != 1) {
            finding("option without a slash was not refused cleanly");
        }
        return 0;
    }
    if (option->size() < 2 || (*option)[1] < '1' || (*option)[1] > '9') {
        if (outcome != convert::RunOutcome::InvalidPartCount || filesPresent().size() != 1) {
            finding("unusable part count was not refused cleanly");
        }
        return 0;
    }
    const std::size_t partCount = static_cast<std::size_t>((*option)[1] - '0');
    const std::size_t partSize = bytes.size() / partCount;
    const std::size_t wordsPerPart = (partSize + 1) / 2;
    // For 14 bytes and "/3" the part size is 4, so each part takes 2 words: 6 in all, fewer than
    // the image's 7, and the run must be refused. With 13 bytes the image has just 6 complete
    // words and the split is accepted.
    if (partCount * wordsPerPart < imageWords.size()) {
        if (outcome != convert::RunOutcome::PartsLeaveBytesOut || filesPresent().size() != 1) {
            finding("split that leaves image words out was not refused cleanly");
        }
        return 0;
    }
    if (outcome != convert::RunOutcome::Converted) {
        finding("split run failed");
    }
    std::set<std::string> expectedFiles{"image.bin"};
    for (std::size_t part = 1; part <= partCount; ++part) {
        std::vector<std::uint16_t> words;
        for (std::size_t word = (part - 1) * wordsPerPart; word < part * wordsPerPart; ++word) {
            // Parts past the image's end are filled with the end marker. 10 bytes and "/3" give a
            // part size of 3 and 2 words per part, so part 3 holds word 4 and one 0xFFFF.
            words.push_back(word < imageWords.size() ? imageWords[word] : 0xFFFF);
        }
        const std::string name = "out" + std::to_string(part) + ".svf";
        // Every part carries the same header value, the part size plus one, even a part that is
        // partly or wholly padding.
        checkFile(name, svfcheck::FileKind::Part, static_cast<std::int32_t>(partSize + 1), words);
        expectedFiles.insert(name);
    }
    // Catches part files beyond the count and temporary files left behind, which the checks by
    // name can't see.
    if (filesPresent() != expectedFiles) {
        finding("split run left other files");
    }
    return 0;
}
