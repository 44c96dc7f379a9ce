/*
 * Turns lists of table lines into binary decoding trees and walks such a tree bit by bit to read
 * one value. The fifteen standard tables are constant line lists, while a table segment is first
 * parsed into the same kind of list; both then go through HuffmanTable::build, which derives the
 * codes from the prefix lengths alone. A tree is a vector of nodes linked by index, with the root
 * at 0. StandardHuffmanTables copies from trees built once per process and keeps the copies in its
 * slots.
 */
#include "lurra/jbig2/huffman_table.h"

#include <algorithm>

namespace lurra_jbig2::huffman_table {
namespace {

using error::Huffman;

DecodeError invalid() {
    return DecodeError::huffman(Huffman::InvalidCode);
}

constexpr TableLine line(std::int32_t low, std::uint8_t prefix, std::uint8_t range) {
    return {low, prefix, range, false, false};
}
// `low` is the highest value of this line: the 32-bit offset is subtracted from it, so the line
// covers `low` and everything below.
constexpr TableLine lower(std::int32_t low, std::uint8_t prefix) {
    return {low, prefix, 32, true, false};
}
constexpr TableLine upper(std::int32_t low, std::uint8_t prefix) {
    return {low, prefix, 32, false, false};
}
// The code alone carries the meaning, so there is neither a low value nor any range bits.
constexpr TableLine oob(std::uint8_t prefix) {
    return {0, prefix, 0, false, true};
}

// The order of the lines is part of the table, because lines with equal prefix lengths get
// consecutive codes in list order. Here the lengths 1, 2, 3, 3 give 0, 10, 110 and 111, so
// swapping the last two lines would swap their codes. The ranges join without gaps: 0 to 15, 16 to
// 271, 272 to 65,807, then 65,808 upward.
constexpr TableLine kB1[] = {line(0, 1, 4), line(16, 2, 8), line(272, 3, 16), upper(65808, 3)};
constexpr TableLine kB2[] = {line(0, 1, 0),  line(1, 2, 0), line(2, 3, 0), line(3, 4, 3),
                             line(11, 5, 6), upper(75, 6),  oob(6)};
constexpr TableLine kB3[] = {line(-256, 8, 8), line(0, 1, 0), line(1, 2, 0),
                             line(2, 3, 0),    line(3, 4, 3), line(11, 5, 6),
                             lower(-257, 8),   upper(75, 7),  oob(6)};
constexpr TableLine kB4[] = {line(1, 1, 0), line(2, 2, 0),  line(3, 3, 0),
                             line(4, 4, 3), line(12, 5, 6), upper(76, 5)};
constexpr TableLine kB5[] = {line(-255, 7, 8), line(1, 1, 0),  line(2, 2, 0),  line(3, 3, 0),
                             line(4, 4, 3),    line(12, 5, 6), lower(-256, 7), upper(76, 6)};
constexpr TableLine kB6[] = {
    line(-2048, 5, 10), line(-1024, 4, 9), line(-512, 4, 8), line(-256, 4, 7), line(-128, 5, 6),
    line(-64, 5, 5),    line(-32, 4, 5),   line(0, 2, 7),    line(128, 3, 7),  line(256, 3, 8),
    line(512, 4, 9),    line(1024, 4, 10), lower(-2049, 6),  upper(2048, 6)};
constexpr TableLine kB7[] = {
    line(-1024, 4, 9), line(-512, 3, 8), line(-256, 4, 7),  line(-128, 5, 6), line(-64, 5, 5),
    line(-32, 4, 5),   line(0, 4, 5),    line(32, 5, 5),    line(64, 5, 6),   line(128, 4, 7),
    line(256, 3, 8),   line(512, 3, 9),  line(1024, 3, 10), lower(-1025, 5),  upper(2048, 5)};
// The out-of-band line stands last but has one of the shortest codes: line(0, 2, 1) comes first
// among the 2-bit lines and gets 00, and out-of-band gets 01.
constexpr TableLine kB8[] = {line(-15, 8, 3), line(-7, 9, 1),   line(-5, 8, 1),  line(-3, 9, 0),
                             line(-2, 7, 0),  line(-1, 4, 0),   line(0, 2, 1),   line(2, 5, 0),
                             line(3, 6, 0),   line(4, 3, 4),    line(20, 6, 1),  line(22, 4, 4),
                             line(38, 4, 5),  line(70, 5, 6),   line(134, 5, 7), line(262, 6, 7),
                             line(390, 7, 8), line(646, 6, 10), lower(-16, 9),   upper(1670, 9),
                             oob(2)};
constexpr TableLine kB9[] = {line(-31, 8, 4), line(-15, 9, 2), line(-11, 8, 2),   line(-7, 9, 1),
                             line(-5, 7, 1),  line(-3, 4, 1),  line(-1, 3, 1),    line(1, 3, 1),
                             line(3, 5, 1),   line(5, 6, 1),   line(7, 3, 5),     line(39, 6, 2),
                             line(43, 4, 5),  line(75, 4, 6),  line(139, 5, 7),   line(267, 5, 8),
                             line(523, 6, 8), line(779, 7, 9), line(1291, 6, 11), lower(-32, 9),
                             upper(3339, 9),  oob(2)};
constexpr TableLine kB10[] = {
    line(-21, 7, 4), line(-5, 8, 0),    line(-4, 7, 0),    line(-3, 5, 0),  line(-2, 2, 2),
    line(2, 5, 0),   line(3, 6, 0),     line(4, 7, 0),     line(5, 8, 0),   line(6, 2, 6),
    line(70, 5, 5),  line(102, 6, 5),   line(134, 6, 6),   line(198, 6, 7), line(326, 6, 8),
    line(582, 6, 9), line(1094, 6, 10), line(2118, 7, 11), lower(-22, 8),   upper(4166, 8),
    oob(2)};
// This table and the next two start at 1 and have no lower line, so they can't code zero or
// negative values.
constexpr TableLine kB11[] = {line(1, 1, 0),  line(2, 2, 1),  line(4, 4, 0),  line(5, 4, 1),
                              line(7, 5, 1),  line(9, 5, 2),  line(13, 6, 2), line(17, 7, 2),
                              line(21, 7, 3), line(29, 7, 4), line(45, 7, 5), line(77, 7, 6),
                              upper(141, 7)};
constexpr TableLine kB12[] = {line(1, 1, 0),  line(2, 2, 0),  line(3, 3, 1),  line(5, 5, 0),
                              line(6, 5, 1),  line(8, 6, 1),  line(10, 7, 0), line(11, 7, 1),
                              line(13, 7, 2), line(17, 7, 3), line(25, 7, 4), line(41, 8, 5),
                              upper(73, 8)};
constexpr TableLine kB13[] = {line(1, 1, 0),  line(2, 3, 0),  line(3, 4, 0),  line(4, 5, 0),
                              line(5, 4, 1),  line(7, 3, 3),  line(15, 6, 1), line(17, 6, 2),
                              line(21, 6, 3), line(29, 6, 4), line(45, 6, 5), line(77, 7, 6),
                              upper(141, 7)};
constexpr TableLine kB14[] = {line(-2, 3, 0), line(-1, 3, 0), line(0, 1, 0), line(1, 3, 0),
                              line(2, 3, 0)};
constexpr TableLine kB15[] = {line(-24, 7, 4), line(-8, 6, 2), line(-4, 5, 1), line(-2, 4, 0),
                              line(-1, 3, 0),  line(0, 1, 0),  line(1, 3, 0),  line(2, 4, 0),
                              line(3, 5, 1),   line(5, 6, 2),  line(9, 7, 4),  lower(-25, 7),
                              upper(25, 7)};

constexpr std::span<const TableLine> kStandard[15] = {kB1, kB2,  kB3,  kB4,  kB5,  kB6,  kB7, kB8,
                                                      kB9, kB10, kB11, kB12, kB13, kB14, kB15};

}  // namespace

// `number` must be 1 to 15, as it is used directly as an index. The span refers to static data and
// stays valid for the whole run.
std::span<const TableLine> standard_lines(unsigned number) {
    return kStandard[number - 1];
}

Result<HuffmanTable> HuffmanTable::build(std::span<const TableLine> lines) {
    unsigned longest = 0;
    for (const auto& l : lines) longest = std::max<unsigned>(longest, l.prefix_length);
    // This bound has to come before the counting below, which uses the prefix length as an array
    // index.
    if (longest > kMaxPrefixLength)
        return error::fail(DecodeError::huffman(Huffman::PrefixTooLong));
    std::array<std::uint64_t, kMaxPrefixLength + 1> count{};
    for (const auto& l : lines) ++count[l.prefix_length];
    // Lines of length 0 have no code; counting them would shift the first code of length 1 and all
    // that follow.
    count[0] = 0;
    std::array<std::uint64_t, kMaxPrefixLength + 1> next{};  // the next code of each length
    // The first code of a length is the one after the last code of the previous length, with a 0
    // appended. For lengths 1, 2, 3, 3 that gives 0, then (0 + 1) * 2 = 2 (binary 10), then (2 +
    // 1) * 2 = 6 (110), and the second 3-bit line takes 7 (111).
    std::uint64_t first = 0;
    for (unsigned len = 1; len <= longest; ++len) {
        const std::uint64_t sum = first + count[len - 1];
        // Keeping the sum below 2^31 keeps the doubled value within 32 bits.
        if (sum >= (std::uint64_t(1) << 31)) return error::fail(invalid());
        first = sum * 2;
        next[len] = first;
    }
    // Node 0 is the root. No link ever leads back to it, which is why a child index of 0 can mean
    // that there is no child.
    auto nodes = std::make_shared<InnerHuffmanTable>();
    nodes->push_back({});
    for (const auto& l : lines) {
        if (l.prefix_length == 0) continue;
        const std::uint64_t code = next[l.prefix_length]++;
        // The counter has 64 bits and may run past the 32-bit codes when too many lines share a
        // length; the check stops there, and it refuses the code of 32 ones as well.
        if (code >= 0xFFFF'FFFFull) return error::fail(invalid());
        std::uint32_t at = 0;
        for (int b = l.prefix_length - 1; b >= 0; --b) {
            // Only the low prefix_length bits of the code are used. Three lines of length 1 get
            // the codes 0, 1 and 2; the 2 is reduced to the bit 0, reaches the leaf of the first
            // line and replaces it.
            const unsigned bit = unsigned(code >> b) & 1;
            if ((*nodes)[at].leaf) return error::fail(DecodeError::huffman(Huffman::Conflicting));
            std::uint32_t child = (*nodes)[at].child[bit];
            if (b == 0) {
                if (child == 0) {
                    // Nodes are addressed by index because push_back may move them all; the link
                    // is therefore stored after the append, through a fresh lookup.
                    child = std::uint32_t(nodes->size());
                    nodes->push_back({});
                    (*nodes)[at].child[bit] = child;
                }
                HuffmanNode& leaf = (*nodes)[child];
                // Resetting the node clears what an earlier line left there, including its child
                // links.
                leaf = HuffmanNode{};
                leaf.leaf = true;
                leaf.range_low = l.range_low;
                leaf.range_length = l.range_length;
                leaf.lower = l.lower;
                leaf.out_of_band = l.out_of_band;
                break;
            }
            if (child == 0) {
                child = std::uint32_t(nodes->size());
                nodes->push_back({});
                (*nodes)[at].child[bit] = child;
            }
            at = child;
        }
    }
    // If no line had a code, the tree is a lone root: building succeeds, and decoding fails on the
    // first bit it reads.
    return HuffmanTable(std::move(nodes));
}

Result<HuffmanValue> HuffmanTable::decode(Reader& r) const {
    if (!nodes_) return error::fail(invalid());
    const InnerHuffmanTable& n = *nodes_;
    std::uint32_t at = 0;
    while (!n[at].leaf) {
        // Running out of input inside the prefix is a parse error, while running out inside the
        // range bits below counts as an invalid code. The tests rely on this difference.
        if (!r.bits_left(1)) return error::fail(DecodeError::parse());
        const std::uint32_t child = n[at].child[r.bit()];
        if (child == 0) return error::fail(invalid());
        at = child;
    }
    const HuffmanNode& leaf = n[at];
    if (leaf.out_of_band) return HuffmanValue{0, true};
    std::uint32_t offset = 0;
    for (unsigned i = 0; i < leaf.range_length; ++i) {
        if (!r.bits_left(1)) return error::fail(invalid());
        offset = (offset << 1) | std::uint32_t(r.bit());
    }
    const std::uint32_t low = std::uint32_t(leaf.range_low);
    // The sum is taken in unsigned arithmetic, where wrapping is defined: in table 1, the upper
    // line with 32 one bits gives 65,808 + (2^32 - 1), which wraps to 65,807. A lower line
    // starting at 100 with offset 5 gives 95.
    return HuffmanValue{std::int32_t(leaf.lower ? low - offset : low + offset), false};
}

const HuffmanTable& StandardHuffmanTables::table(unsigned number) {
    // Each standard tree is built once per process and shared by copy.
    static const std::array<InnerHuffmanTable, 15> trees = [] {
        std::array<InnerHuffmanTable, 15> t;
        for (unsigned i = 0; i < 15; ++i) {
            auto built = HuffmanTable::build(kStandard[i]);
            // The standard lines always build.
            t[i] = *built.value().nodes_;
        }
        return t;
    }();
    // The returned reference points into this object and is valid only as long as it lives. Later
    // calls for the same number return the same slot without copying again. Slots are filled
    // without a lock, so one object belongs to one thread at a time.
    HuffmanTable& slot = slots_[number - 1];
    if (slot.empty())
        slot = HuffmanTable(std::make_shared<const InnerHuffmanTable>(trees[number - 1]));
    return slot;
}

Result<HuffmanTable> read_table_segment(Bytes data) {
    constexpr std::size_t kHeaderBytes = 9;
    // One flag byte and two 32-bit bounds make up the 9 bytes; this check is what allows the three
    // reads below to be dereferenced untested.
    if (data.size() < kHeaderBytes) return error::fail(DecodeError::parse());
    Reader r(data);
    const std::uint8_t flags = *r.u8();
    const bool htoob = flags & 1;
    // Both field widths are stored less one and so range from 1 to 8. Flags of 0x22 mean 2-bit
    // prefix lengths, 3-bit range lengths and no out-of-band line.
    const unsigned htps = ((flags >> 1) & 7) + 1;
    const unsigned htrs = ((flags >> 4) & 7) + 1;
    const std::int32_t low = *r.i32();
    const std::int32_t high = *r.i32();
    std::vector<TableLine> lines;
    // With 64 bits, adding a step of up to 2^31 can't overflow before the result is compared with
    // INT32_MAX.
    std::int64_t cur = low;
    while (cur < high) {
        // A range length of 0 advances by a single value, so wide bounds could otherwise ask for
        // billions of lines.
        if (lines.size() >= kMaxRangeLines) return error::fail(invalid());
        if (!r.bits_left(htps + htrs)) return error::fail(invalid());
        const std::uint32_t prefix = r.bits(htps);
        const std::uint32_t range = r.bits(htrs);
        lines.push_back(line(std::int32_t(cur), std::uint8_t(prefix), std::uint8_t(range)));
        // RANGELEN above 63, and any step leaving the signed 32-bit range.
        if (range >= 32) return error::fail(invalid());
        cur += std::int64_t(1) << range;
        if (cur > INT32_MAX) return error::fail(invalid());
    }
    // The lower line starts at low - 1, which doesn't exist for the smallest 32-bit value.
    if (low == INT32_MIN) return error::fail(invalid());
    if (!r.bits_left(htps)) return error::fail(invalid());
    lines.push_back(lower(low - 1, std::uint8_t(r.bits(htps))));
    if (!r.bits_left(htps)) return error::fail(invalid());
    // The upper line starts where the last range ended, which may lie beyond `high`: from 0 to 10
    // with ranges of 4 and 8 values, it starts at 12. Lower, upper and out-of-band must be
    // appended in this order, since it decides their codes when the lengths are equal.
    lines.push_back(upper(std::int32_t(cur), std::uint8_t(r.bits(htps))));
    if (htoob) {
        if (!r.bits_left(htps)) return error::fail(invalid());
        lines.push_back(oob(std::uint8_t(r.bits(htps))));
    }
    // An 8-bit field can hold prefix lengths up to 255; build refuses those above 32.
    return HuffmanTable::build(lines);
}

}  // namespace lurra_jbig2::huffman_table
