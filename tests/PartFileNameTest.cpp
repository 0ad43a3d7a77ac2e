/*
 * Checks partFileName against a table of patterns: the number goes in before the first dot of the
 * whole path, or in front when there is no dot.
 */
#include "convert/PartFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(PartFileName, NumberGoesBeforeTheFirstDotOrInFront)
{
    struct Case {
        std::string pattern;
        int part;
        std::string name;
    };
    // The dot in dir.old counts too, so out.svf stays unchanged there.
    const Case cases[] = {
        {"out.svf", 1, "out1.svf"},
        {"out.svf", 9, "out9.svf"},
        {"image", 1, "1image"},
        {"image", 2, "2image"},
        {"a.b.svf", 1, "a1.b.svf"},
        {".svf", 3, "3.svf"},
        {"dir.old/out.svf", 1, "dir1.old/out.svf"},
        {"./out.svf", 2, "2./out.svf"},
        {"dir/out", 1, "1dir/out"},
        {"", 1, "1"},
        {"", 2, "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert::partFileName(c.pattern, c.part), c.name)
            << '"' << c.pattern << "\" part " << c.part;
    }
}

} // namespace
