/*
 * Checks what planConversion decides from an image length, an output name and an optional part
 * option: the files with their header value and word count, or the reason for refusing. One table
 * drives the length and option cases, with parts() building the expected list for splits, and a
 * second test covers how part names are formed. Lengths are plain numbers here with no image
 * behind them, so even 0x3000000 bytes cost nothing.
 */
#include "convert/ConversionPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using convert::PlannedFile;
using convert::RunOutcome;

struct PlanCase {
    const char* what;
    std::uint64_t imageLength;
    // nullopt asks for one whole-image file; an empty string counts as an option that was given
    // and is refused.
    std::optional<std::string> partOption;
    RunOutcome refusal;
    std::vector<PlannedFile> files;
};

// Part files of a split of the pattern "out.svf", all with the same header and word count.
std::vector<PlannedFile> parts(int count, std::uint32_t lengthValue, std::uint64_t words)
{
    std::vector<PlannedFile> files;
    for (int part = 1; part <= count; ++part) {
        files.push_back({"out" + std::to_string(part) + ".svf", lengthValue, words});
    }
    return files;
}

TEST(ConversionPlan, FilesAndRefusalsForEveryMode)
{
    // A whole file carries the length itself and length / 2 + 1 words, the last being the end
    // marker: 3 bytes give 1 + 1 = 2. A split takes n = length / count, header n + 1 and (n + 1) /
    // 2 words per part: ten bytes by /3 give n = 3, header 4 and 2 words, enough for all five.
    // Eight bytes give n = 2 and one word per part, three of four, hence the refusal.
    const PlanCase cases[] = {
        {"empty image, whole", 0, std::nullopt, RunOutcome::Converted, {{"out.svf", 0, 1}}},
        {"odd length, whole", 3, std::nullopt, RunOutcome::Converted, {{"out.svf", 3, 2}}},
        {"largest whole image",
         0xFFFFFF,
         std::nullopt,
         RunOutcome::Converted,
         {{"out.svf", 0xFFFFFF, 0x800000}}},
        {"one byte too large, whole", 0x1000000, std::nullopt, RunOutcome::InputTooLarge, {}},
        {"/1 takes the whole image, no end marker", 4, "/1", RunOutcome::Converted, parts(1, 5, 2)},
        {"/2 of ten bytes", 10, "/2", RunOutcome::Converted, parts(2, 6, 3)},
        {"/3 of ten bytes", 10, "/3", RunOutcome::Converted, parts(3, 4, 2)},
        {"/3 of eight bytes leaves only the last word's bytes", 8, "/3", RunOutcome::PartsLeaveBytesOut, {}},
        {"/2 of five bytes drops only the odd byte", 5, "/2", RunOutcome::Converted, parts(2, 3, 1)},
        {"/4 of three bytes leaves a word out", 3, "/4", RunOutcome::PartsLeaveBytesOut, {}},
        {"/4 of one byte: parts without data", 1, "/4", RunOutcome::Converted, parts(4, 1, 0)},
        {"/9 of nine bytes", 9, "/9", RunOutcome::Converted, parts(9, 2, 1)},
        {"/9 of 1 MiB leaves bytes out", 1 << 20, "/9", RunOutcome::PartsLeaveBytesOut, {}},
        {"only two characters count", 10, "/25", RunOutcome::Converted, parts(2, 6, 3)},
        {"/1 at the size edge", 0xFFFFFE, "/1", RunOutcome::Converted, parts(1, 0xFFFFFF, 0x7FFFFF)},
        {"/1 one past the size edge", 0xFFFFFF, "/1", RunOutcome::InputTooLarge, {}},
        {"/2 of the largest image", 0xFFFFFF, "/2", RunOutcome::Converted, parts(2, 0x800000, 0x400000)},
        {"/0", 10, "/0", RunOutcome::InvalidPartCount, {}},
        {"slash alone", 10, "/", RunOutcome::InvalidPartCount, {}},
        {"not a digit", 10, "/x", RunOutcome::InvalidPartCount, {}},
        {"no slash", 10, "-2", RunOutcome::NotAPartOption, {}},
        {"empty option", 10, "", RunOutcome::NotAPartOption, {}},
        // The option comes before the size: an image too large for /1 with a bad option.
        {"bad option on a too large image", 0x2000000, "x", RunOutcome::NotAPartOption, {}},
        {"bad count on a too large image", 0x2000000, "/0", RunOutcome::InvalidPartCount, {}},
        {"too large before lossy", 0x3000000, "/2", RunOutcome::InputTooLarge, {}},
    };
    for (const PlanCase& c : cases) {
        const convert::ConversionPlan plan = convert::planConversion(c.imageLength, "out.svf", c.partOption);
        EXPECT_EQ(plan.refusal, c.refusal) << c.what;
        EXPECT_EQ(plan.files, c.files) << c.what;
    }
}

TEST(ConversionPlan, PartNamesFollowTheOutputName)
{
    // The number goes before the dot even when that dot is in the directory name, so these parts
    // get different directories.
    const convert::ConversionPlan plan = convert::planConversion(30, "dir.old/fw", std::string("/3"));
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].name, "dir1.old/fw");
    EXPECT_EQ(plan.files[2].name, "dir3.old/fw");
}

} // namespace
