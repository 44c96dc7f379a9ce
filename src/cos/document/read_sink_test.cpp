#include "cos/document/read_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cos/document/document.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

bool holds(const std::vector<std::uint32_t>& v, std::uint32_t n) { return std::find(v.begin(), v.end(), n) != v.end(); }

// A sink collects every load on its thread in order, whatever the read
// log's depth: a member of an object stream brings its container, a value
// served from the shared cache brings what it was read from, overlay reads
// and missing numbers count, and an inner sink hands its numbers on.
TEST(ReadSinks, CollectEveryConsultedNumberPastTheReadLog) {
    TestFile f;
    f.object(1, "<< /Kids [2 0 R] >>");
    f.object_stream(10, {{2, "<< /A 1 >>"}, {3, "(three)"}});
    Document d = f.document();
    ASSERT_TRUE(d.set_existing(1, 0, Object(1)));
    {
        state::ReadSink sink;
        (void)d.get(2, 0);  // from the object stream
        (void)d.get(1, 0);  // from the overlay
        (void)d.get(99, 0);  // missing
        EXPECT_TRUE(holds(sink.numbers(), 2) && holds(sink.numbers(), 10));
        EXPECT_TRUE(holds(sink.numbers(), 1) && holds(sink.numbers(), 99));
        EXPECT_EQ(sink.numbers().front(), 2u);
        EXPECT_TRUE(sink.tracked());
    }
    {
        state::ReadSink outer;
        {
            state::ReadSink inner;
            (void)d.get(2, 0);  // now from the shared cache
            EXPECT_TRUE(holds(inner.numbers(), 2) && holds(inner.numbers(), 10));
            EXPECT_FALSE(holds(outer.numbers(), 2));
        }
        EXPECT_TRUE(holds(outer.numbers(), 2) && holds(outer.numbers(), 10));
        for (std::uint32_t i = 0; i < 5000; ++i) state::note_read(i, nullptr);
        EXPECT_EQ(outer.size(), 5000u + 2u);
        EXPECT_TRUE(outer.tracked());
        const state::Reads untracked = state::Reads::untracked();
        state::note_read(7, &untracked);
        EXPECT_FALSE(outer.tracked());
    }
    // Without a sink nothing is collected.
    state::ReadSink late;
    EXPECT_EQ(late.size(), 0u);
}

}  // namespace
}  // namespace dovel_cos::document
