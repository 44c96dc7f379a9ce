/*
 * Checks that parsing hostile or large PRC data keeps peak heap use within fixed bounds. Each test
 * builds its input first, then starts a PeakMeter, runs the reader and compares the peak with a
 * limit. That order matters, because the input buffers stay alive during the measurement and must
 * not count against the reader. Where input is hostile, the read must also fail, so a small peak
 * alone does not pass.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prc/arrays.h"
#include "prc/bits.h"
#include "prc/container.h"
#include "prc/schema.h"
#include "testing/heap/heap_count.h"
#include "testing/prc.h"

namespace memory_tests {

using dovel_prc::BitReader;
using dovel_prc::PrcFile;
using dovel_testing::prc::BitWriter;
using dovel_testing::prc::Bytes;
namespace arrays = dovel_prc::arrays;

// Hostile counts: each read fails on its bit test, having allocated next
// to nothing.
TEST(PrcMemory, NothingIsAllocatedFromACountBeforeItsBitTest) {
    // One hostile input: write encodes the count, and read tells whether the reader accepted it,
    // which the test expects to be false.
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::function<bool(BitReader&)> read;
    };
    const std::vector<Case> cases = {
        {"short array", [](BitWriter& w) { w.bit(false); w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return arrays::short_array(r, 16).has_value(); }},
        {"character array", [](BitWriter& w) { w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return arrays::character_array(r, 8, arrays::Mode::Plain, false).has_value(); }},
        {"Huffman words", [](BitWriter& w) { w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return arrays::huffman(r, 8, false).has_value(); }},
        {"Huffman of 2^17 - 1 leaves", [](BitWriter& w) {
             dovel_testing::prc::Huffman h;
             h.width = 16;
             // The header claims 131071 leaves while the list supplies one.
             h.leaf_count = 131071;
             h.leaves = {dovel_testing::prc::Leaf{1, 1, 0}};
             dovel_testing::prc::write_huffman(w, h);
         }, [](BitReader& r) { return arrays::huffman(r, 16, false).has_value(); }},
        {"Huffman element count", [](BitWriter& w) {
             dovel_testing::prc::Huffman h;
             h.leaves = {dovel_testing::prc::Leaf{1, 1, 0}};
             // The leaf list is a single entry here; the huge value is the number of elements to
             // decode.
             h.element_count = 0xFFFFFFFF;
             dovel_testing::prc::write_huffman(w, h);
         }, [](BitReader& r) { return arrays::huffman(r, 8, false).has_value(); }},
        {"boolean array", [](BitWriter&) {}, [](BitReader& r) { return arrays::bool_array(r, 1ull << 40).has_value(); }},
        {"schema entries", [](BitWriter& w) { w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return dovel_prc::Schema::read(r).has_value(); }},
        {"schema tokens", [](BitWriter& w) { w.unsigned_integer(1); w.unsigned_integer(1); w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return dovel_prc::Schema::read(r).has_value(); }},
        {"string", [](BitWriter& w) { w.bit(true); w.unsigned_integer(0xFFFFFFFF); },
         [](BitReader& r) { return r.string().has_value(); }},
    };
    for (const auto& c : cases) {
        BitWriter w;
        c.write(w);
        // Leaves some data after the count, though far less than it demands. The boolean case
        // writes nothing itself, so its 2^40 elements have only this padding behind them.
        w.bits(0, 64);
        BitReader r(w.data());
        dovel_testing::heap::PeakMeter meter;
        EXPECT_FALSE(c.read(r)) << c.name;
        // The read's result is already destroyed by now, so the test needs the peak, not the
        // current use. The 4096 bytes leave room for small allocations such as an error's text.
        EXPECT_LT(meter.peak(), 4096) << c.name;
    }
}

TEST(PrcMemory, ContainerCountsAreTestedBeforeStorage) {
    // 4 billion uncompressed files, and a block of 1 GiB, in a short stream.
    dovel_testing::prc::ContainerLayout layout;
    layout.empty_sections_take_no_bytes = true;
    auto w = dovel_testing::prc::write_container(layout);
    for (const std::uint32_t count : {0xFFFFFFFFu, 1u}) {
        // A fresh copy for each pass keeps the edits of one count out of the next.
        Bytes b = w.bytes;
        dovel_testing::prc::set_u32(b, w.model_offsets_at + 8, count);
        // The count fills the four bytes at +8, so the block size belongs at +12. Its
        // little-endian bytes give 0x40000000, which is 2^30.
        if (count == 1) b.insert(b.begin() + w.model_offsets_at + 12, {0, 0, 0, 0x40});
        dovel_testing::heap::PeakMeter meter;
        EXPECT_FALSE(PrcFile::parse(b));
        EXPECT_LT(meter.peak(), 4096) << count;
    }
}

TEST(PrcMemory, InflationHoldsTheSectionsAndNoMore) {
    // A bomb under a 1 MiB ceiling: the buffer grows to one byte past it,
    // holding its old storage while it moves.
    dovel_testing::prc::ContainerLayout layout;
    layout.empty_sections_take_no_bytes = true;
    layout.model_file = Bytes(64 << 20, 0);
    const Bytes bomb = dovel_testing::prc::write_container(layout).bytes;
    {
        dovel_testing::heap::PeakMeter meter;
        EXPECT_FALSE(PrcFile::parse_with_limit(bomb, 1 << 20));
        // The bound is 2 * 1048577 + 4096 = 2101250 bytes, far below the 67108864 bytes of the
        // full model file.
        EXPECT_LE(meter.peak(), 2 * ((1 << 20) + 1) + 4096);
    }
    // A parse of 6 MiB of sections holds them, and while a buffer grows its
    // old and new storage.
    layout.model_file.clear();
    for (auto* s : {&layout.file_structures[0].globals, &layout.file_structures[0].tree, &layout.file_structures[0].geometry}) {
        *s = Bytes(2 << 20, 7);
    }
    const Bytes file = dovel_testing::prc::write_container(layout).bytes;
    dovel_testing::heap::PeakMeter meter;
    auto parsed = PrcFile::parse(file);
    // A parse that failed early could meet the memory bound without holding the sections, so
    // success is required first.
    ASSERT_TRUE(parsed);
    // 6 MiB stay in the result and 2 MiB allow for one section's old storage, 8454144 bytes with
    // the slack. Growing several buffers at once or keeping a second copy of the sections could
    // break this.
    EXPECT_LE(meter.peak(), (6 << 20) + (2 << 20) + 65536);
}

}  // namespace memory_tests
