#include "cos/document/xref.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace dovel_cos::document::xref {
namespace {

ByteSpan span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

XrefSection table_section(std::uint64_t base, std::uint64_t stride, std::uint32_t first,
                          std::uint32_t count) {
    XrefSection s;
    s.ranges.push_back({base, stride, first, count});
    s.any_entry = true;
    return s;
}

XrefSection stream_section(std::vector<std::uint8_t> rows, std::uint8_t w0, std::uint8_t w1,
                           std::uint8_t w2, std::vector<XrefRange> ranges) {
    XrefSection s;
    s.rows = std::make_shared<const std::vector<std::uint8_t>>(std::move(rows));
    s.widths[0] = w0, s.widths[1] = w1, s.widths[2] = w2;
    s.ranges = std::move(ranges);
    return s;
}

TEST(XrefSectionLookup, TableRows) {
    std::string f =
        "xref\n0 4\n0000000000 65535 f \n0000000017 00000 n \n0000000000 70000 n \n0000000099 x y \n";
    auto s = table_section(f.find("0000000000 65535"), 20, 0, 4);
    EXPECT_EQ(s.lookup(0, span(f)), XrefEntry::free(65535));
    EXPECT_EQ(s.lookup(1, span(f)), XrefEntry::in_use(17, 0));
    EXPECT_EQ(s.lookup(2, span(f)), std::nullopt);  // offset 0 in use
    EXPECT_EQ(s.lookup(3, span(f)), std::nullopt);  // keyword x
    EXPECT_EQ(s.lookup(4, span(f)), std::nullopt);  // outside the range
}

// One row per case, alone in its file: the usual 20-byte rows and every
// neighbour of them the token reading still reads, or refuses.
TEST(XrefSectionLookup, TableRowsAsWrittenAndTheirNeighbours) {
    const std::optional<XrefEntry> none;
    const struct {
        std::string row;
        std::optional<XrefEntry> entry;
    } cases[] = {
        {"0000000017 00000 n \n", XrefEntry::in_use(17, 0)},
        {"0000000017 00000 n\r\n", XrefEntry::in_use(17, 0)},
        {"0000000017 00002 n", XrefEntry::in_use(17, 2)},  // the file ends at the keyword
        {"9999999999 00000 n \n", XrefEntry::in_use(9999999999, 0)},
        {"0000000017 00003 f \n", XrefEntry::free(3)},
        {"00000000a7 00004 f \n", XrefEntry::free(4)},  // a free row's offset is not read
        {"0000000000 00000 n \n", none},                 // offset 0 in use
        {"0000000017 99999 n \n", XrefEntry::in_use(17, 65535)},
        {"0000000017 0000a n \n", XrefEntry::in_use(17, 0)},  // an unreadable generation is 0
        {"0000000017 00000 nx\n", none},                      // a keyword of two letters
        {"0000000017 00000 n0\n", none},
        {"0000000017 00000 x \n", none},
        {"0000000017 00000 n/\n", XrefEntry::in_use(17, 0)},  // a delimiter ends the keyword
        {"0000000017 00000 n%\n", XrefEntry::in_use(17, 0)},
        {"0000000017 00000 n[\n", XrefEntry::in_use(17, 0)},
        {"0000000017\t00000\tn\t", XrefEntry::in_use(17, 0)},
        {"000000017  00001 n \n", XrefEntry::in_use(17, 1)},
        {"+000000017 00000 n \n", XrefEntry::in_use(17, 0)},
        {" 0000000017 00000 n", XrefEntry::in_use(17, 0)},
        {"%c\n0000000017 00000 n", XrefEntry::in_use(17, 0)},
        {"0000000017 %c\n00005 n", XrefEntry::in_use(17, 5)},
        {"00000000017 0000 n \n", XrefEntry::in_use(17, 0)},
        {"0000000017 00000 ", none},  // cut before the keyword
        {"0000000017 00000", none},
        {"0000000017 00000 N \n", none},
        {"000000001a 00000 n \n", none},
    };
    for (const auto& c : cases) {
        auto s = table_section(0, 20, 7, 1);
        EXPECT_EQ(s.lookup(7, span(c.row)), c.entry) << c.row;
        // The same row further into a file, at an offset of its own.
        const std::string head = "xref\n7 1\n";
        const std::string f = head + c.row;
        auto at = table_section(head.size(), 20, 7, 1);
        EXPECT_EQ(at.lookup(7, span(f)), c.entry) << c.row;
    }
}

TEST(XrefSectionLookup, TableGenerationSaturatesOrDefaults) {
    std::string f = "0000000017 70000 n \n0000000018 abc n \n";
    auto s = table_section(0, 20, 5, 2);
    EXPECT_EQ(s.lookup(5, span(f)), XrefEntry::in_use(17, 65535));
    EXPECT_EQ(s.lookup(6, span(f)), XrefEntry::in_use(18, 0));
}

// A row whose position passes the 64-bit range is none, not the row its
// wrapped position would find.
TEST(XrefSectionLookup, RowPositionsPastTheRangeAreNone) {
    const std::string f = "0123456789" "0000000017 00000 n \n";
    const auto s = table_section(std::numeric_limits<std::uint64_t>::max() - 9, 20, 5, 2);
    EXPECT_EQ(s.lookup(5, span(f)), std::nullopt);
    EXPECT_EQ(s.lookup(6, span(f)), std::nullopt);  // wrapped, it would read the row at 10
    EXPECT_EQ(table_section(10, 20, 6, 1).lookup(6, span(f)), XrefEntry::in_use(17, 0));
}

TEST(XrefSectionLookup, StreamRowsWithDefaultsAndShortData) {
    // widths 1 2 1; rows: free gen 3, in use 0x0102 gen 4, compressed 7 idx 2, type 9
    std::vector<std::uint8_t> rows = {0, 0, 0, 3, 1, 1, 2, 4, 2, 0, 7, 2, 9, 0, 0, 0, 1, 0};
    auto s = stream_section(rows, 1, 2, 1, {{0, 4, 10, 5}});
    std::string f;
    EXPECT_EQ(s.lookup(10, span(f)), XrefEntry::free(3));
    EXPECT_EQ(s.lookup(11, span(f)), XrefEntry::in_use(0x102, 4));
    EXPECT_EQ(s.lookup(12, span(f)), XrefEntry::compressed(7, 2));
    EXPECT_EQ(s.lookup(13, span(f)), std::nullopt);
    EXPECT_EQ(s.lookup(14, span(f)), std::nullopt);  // row incomplete
    std::vector<std::uint32_t> nums;
    s.extend_numbers(nums);
    EXPECT_EQ(nums, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    EXPECT_TRUE(s.has_any_entry());
    // Type width 0 defaults to 1 (in use).
    auto d = stream_section({0, 9, 0}, 0, 2, 1, {{0, 3, 1, 1}});
    EXPECT_EQ(d.lookup(1, span(f)), XrefEntry::in_use(9, 0));
}

// A section's walk of its entries gives, number by number in the listing's
// order, what a lookup of each number gives, and stops where asked; a
// one-section index lists the numbers whose entries are in use or
// compressed.
TEST(XrefSectionWalk, GivesWhatEachLookupGives) {
    const std::string f = "0000000017 00000 n \n0000000000 00002 f \n0000000018 00000 x \n0000000019 00001 n \n";
    XrefSection table = table_section(0, 20, 3, 2);
    table.ranges.push_back({40, 20, 8, 2});
    // widths 1 2 1: free, in use, compressed, type 9, in use at offset 0, and a cut row.
    const std::vector<std::uint8_t> rows = {0, 0, 0, 3, 1, 1, 2, 4, 2, 0, 7, 2, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const XrefSection stream = stream_section(rows, 1, 2, 1, {{0, 4, 0, 2}, {8, 4, 6, 4}, {24, 4, 20, 3}});
    const XrefSection sections[] = {table, stream, stream_section(rows, 1, 2, 1, {})};
    for (const XrefSection& s : sections) {
        std::vector<std::uint32_t> listed;
        s.extend_numbers(listed);
        std::vector<std::pair<std::uint32_t, std::optional<XrefEntry>>> walked;
        EXPECT_TRUE(s.each_entry(span(f), [&](std::uint32_t n, const std::optional<XrefEntry>& e) {
            walked.emplace_back(n, e);
            return true;
        }));
        ASSERT_EQ(walked.size(), listed.size());
        std::vector<std::uint32_t> in_use;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(walked[i].first, listed[i]);
            EXPECT_EQ(walked[i].second, s.lookup(listed[i], span(f))) << listed[i];
            if (walked[i].second && !walked[i].second->is_free()) in_use.push_back(listed[i]);
        }
        EXPECT_EQ(XrefIndex::from_sections({{s, std::nullopt}}).object_numbers(span(f)), in_use);
        std::size_t calls = 0;
        EXPECT_EQ(s.each_entry(span(f), [&](std::uint32_t, const auto&) { return ++calls < 2; }), listed.size() < 2);
        EXPECT_EQ(calls, std::min<std::size_t>(2, listed.size()));
    }
    EXPECT_EQ(XrefIndex::from_sections({{table, std::nullopt}}).object_numbers(span(f)),
              (std::vector<std::uint32_t>{3, 9}));
    EXPECT_EQ(XrefIndex::from_sections({{stream, std::nullopt}}).object_numbers(span(f)),
              (std::vector<std::uint32_t>{1, 6}));
}

TEST(XrefIndexLookup, NewestRevisionAndHybridWin) {
    std::string f = "0000000050 00000 f \n0000000100 00000 n \n";
    XrefRevisionSection newest{table_section(0, 20, 9, 1), stream_section({2, 12, 3}, 1, 1, 1, {{0, 3, 9, 1}})};
    XrefRevisionSection older{table_section(20, 20, 9, 1), std::nullopt};
    auto idx = XrefIndex::from_sections({newest, older});
    EXPECT_EQ(idx.lookup(9, span(f)), XrefEntry::compressed(12, 3));
    // Without the hybrid part, the newest free entry hides the older one.
    auto idx2 = XrefIndex::from_sections({{table_section(0, 20, 9, 1), std::nullopt}, older});
    EXPECT_EQ(idx2.lookup(9, span(f)), XrefEntry::free(0));
    EXPECT_TRUE(idx2.object_numbers(span(f)).empty());
    EXPECT_TRUE(idx2.lists(9, span(f)));
    EXPECT_FALSE(idx2.lists(8, span(f)));
}

TEST(XrefIndexLookup, MergedIndex) {
    EntryMap m{{1, XrefEntry::in_use(10, 0)}, {2, XrefEntry::free(1)}, {5, XrefEntry::compressed(1, 0)}};
    auto idx = XrefIndex::merged(m);
    std::string f;
    EXPECT_EQ(idx.object_numbers(span(f)), (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(idx.highest_number(), 5u);
    EXPECT_EQ(idx.lookup(2, span(f)), XrefEntry::free(1));
    EXPECT_EQ(idx.lookup(3, span(f)), std::nullopt);
    EXPECT_EQ(XrefIndex::empty().highest_number(), 0u);
}

}  // namespace
}  // namespace dovel_cos::document::xref
