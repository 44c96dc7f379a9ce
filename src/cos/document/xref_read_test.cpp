/*
 * Tests how a document reads one cross-reference section, table or stream, at a known byte offset.
 * Helpers write small PDF files in memory and hand back that offset, which the tests pass to
 * read_compact_section and, in several cases, to read_section as well. The first answers with a
 * CompactSection whose ranges describe rows of one width, with NotCompact when the rows do not fit
 * that form, or with an error. The second fills a map entry by entry and reports suspects, a row
 * count and notes through variables that the tests declare fresh for a call.
 */
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

// The member order matters: with_section fills them by a braced return, document first and offset
// second.
struct Built {
    Document doc;
    std::uint64_t xref_at;
};

// Objects 1..3, then `table` (an xref section written by the test) at the end.
Built with_section(const std::string& table, std::uint32_t objects = 3) {
    TestFile f;
    for (std::uint32_t i = 1; i <= objects; ++i) f.object(i, fmt::format("{}", i * 10));
    // Measured after the objects and before the section is appended, so it is the offset of the
    // section's first byte.
    std::uint64_t at = f.text().size();
    f.raw(table);
    return {f.document(), at};
}

// Ten offset digits, a space, five generation digits, a space and the keyword make 18 bytes, so
// the default two-byte ending gives the usual 20-byte row.
std::string line(std::uint64_t off, std::uint32_t gen, char kw, const std::string& eol = " \n") {
    return fmt::format("{:010} {:05} {}{}", off, gen, kw, eol);
}

// The returned reference points into r, so callers keep the read result in a named variable while
// they use the section; a temporary would leave it dangling. If r holds NotCompact, the
// expectation fails and std::get then throws, which ends the test.
const CompactSection& compact(const std::expected<CompactRead, CosError>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    EXPECT_TRUE(std::holds_alternative<CompactSection>(*r));
    return std::get<CompactSection>(*r);
}

TEST(XrefRead, RegularTableIsCompact) {
    for (std::string eol : {" \n", "\r\n", " \r\n"}) {
        TestFile f;
        std::uint64_t o1 = f.object(1, "10"), o2 = f.object(2, "20");
        std::uint64_t at = f.text().size();
        f.raw("xref\n0 3\n" + line(0, 65535, 'f', eol) + line(o1, 0, 'n', eol) + line(o2, 0, 'n', eol) +
              "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n");
        Document d = f.document();
        auto r = d.read_compact_section(at);
        const CompactSection& s = compact(r);
        EXPECT_FALSE(s.from_stream);
        EXPECT_EQ(s.trailer.int_("Size"), 3);
        ASSERT_EQ(s.section.ranges.size(), 1u);
        // The endings give strides of 20, 20 and 21: a compact table needs rows of one length, not
        // of 20 bytes.
        EXPECT_EQ(s.section.ranges[0].stride, 18 + eol.size());
        EXPECT_EQ(s.section.lookup(2, d.bytes()), XrefEntry::in_use(o2, 0));
        EXPECT_EQ(s.section.lookup(0, d.bytes()), XrefEntry::free(65535));
        EXPECT_EQ(s.section.max_number, 2u);
        // An index made of this single section replaces the document's xref, so fetching object 2
        // shows that the offset found in the row leads to the object itself.
        d.xref = std::make_shared<const XrefIndex>(XrefIndex::from_sections({{s.section, std::nullopt}}));
        EXPECT_EQ((*d.try_get(2))->as_int(), 20);
    }
}

// The row of object 1 ends in a bare newline and has 19 bytes, its neighbours 20. With a stride of
// 20, the position worked out for object 2 would be one byte too far.
TEST(XrefRead, IrregularTableFallsBackToTheFullReader) {
    Built b = with_section("xref\n0 3\n" + line(0, 65535, 'f') + line(10, 0, 'n', "\n") + line(20, 0, 'n') +
                           "trailer\n<< /Size 3 >>\n");
    // NotCompact is a successful result and not an error, hence the dereference of the expected.
    // The same offset then goes to read_section.
    EXPECT_TRUE(std::holds_alternative<NotCompact>(*b.doc.read_compact_section(b.xref_at)));
    xref::EntryMap map;
    std::vector<std::uint32_t> suspects;
    std::uint64_t rows = 0;
    std::vector<std::string> notes;
    auto r = b.doc.read_section(b.xref_at, map, suspects, rows, notes);
    ASSERT_TRUE(r);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(map.at(2), XrefEntry::in_use(20, 0));
}

// The header says 1 5, yet the first row is the free entry with generation 65535 that belongs to
// object 0. The offsets settle the numbering: the second row is object 2 counted from 1, and
// object 1 counted from 0. If it leads to object 1 the range is moved to start at 0; if it leads
// to object 2 the header stands.
TEST(XrefRead, SubsectionNumberedFromOne) {
    for (std::uint32_t header_num : {1u, 2u}) {
        TestFile f;
        std::uint64_t o = f.object(header_num, "5");
        std::uint64_t at = f.text().size();
        f.raw("xref\n1 5\n" + line(0, 65535, 'f') + line(o, 0, 'n') + line(o, 0, 'n') + line(o, 0, 'n') +
              line(o, 0, 'n') + "trailer\n<<>>\n");
        Document d = f.document();
        auto read_s = d.read_compact_section(at);
        const CompactSection& s = compact(read_s);
        EXPECT_EQ(s.section.ranges[0].first, header_num == 1 ? 0u : 1u);
        EXPECT_EQ(s.section.renumbered, header_num == 1);
        xref::EntryMap map;
        std::vector<std::uint32_t> suspects;
        std::uint64_t rows = 0;
        std::vector<std::string> notes;
        ASSERT_TRUE(d.read_section(at, map, suspects, rows, notes));
        if (header_num == 1) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], fmt::format("xref subsection at {} is numbered from 1 but begins with "
                                            "object 0's entry; read from 0", at));
            EXPECT_TRUE(map.at(0).is_free());
        } else {
            EXPECT_TRUE(notes.empty());
            EXPECT_TRUE(map.at(1).is_free());
        }
    }
}

TEST(XrefRead, ZeroOffsetsGenerationsAndDuplicates) {
    Built b = with_section("xref\n0 1\n" + line(0, 0, 'n') + "7 1\n" + line(0, 0, 'n') + "8 2\n" +
                           "0000000100 70000 n \n0000000200 abcde n \n" + "4 1\n" + line(100, 0, 'n') +
                           "4 1\n" + line(300, 0, 'n') + "trailer\n<<>>\n");
    EXPECT_TRUE(std::holds_alternative<NotCompact>(*b.doc.read_compact_section(b.xref_at)));
    xref::EntryMap map;
    std::vector<std::uint32_t> suspects;
    std::uint64_t rows = 0;
    std::vector<std::string> notes;
    ASSERT_TRUE(b.doc.read_section(b.xref_at, map, suspects, rows, notes));
    // An in-use row with offset 0 gives no entry. It makes object 7 a suspect, but not object 0.
    EXPECT_FALSE(map.contains(0));
    EXPECT_FALSE(map.contains(7));
    // A generation too large for 16 bits saturates, 70000 to 65535, and the unreadable abcde
    // counts as 0; neither makes its object a suspect.
    EXPECT_EQ(map.at(8), XrefEntry::in_use(100, 65535));
    EXPECT_EQ(map.at(9), XrefEntry::in_use(200, 0));
    // The first row for a number wins within a section: offset 100 stays, 300 is dropped, and the
    // repeat makes 4 a suspect. Suspects come in reading order, so 7 stands before 4.
    EXPECT_EQ(map.at(4), XrefEntry::in_use(100, 0));
    EXPECT_EQ(suspects, (std::vector<std::uint32_t>{7, 4}));
}

TEST(XrefRead, SectionErrors) {
    struct Case {
        std::string section;
        std::string message;
    };
    // The range 4294967295 2 would need object number 4294967296, one past what 32 bits hold. A
    // section that does not begin with xref is read as an indirect object, which is why junk is
    // reported as a missing object header.
    std::vector<Case> cases = {
        {"xref\n0 1\n0000000000 65535 x \ntrailer\n<<>>\n", "bad xref entry"},
        {"xref\n0 1\n0000000000 65535 nn \ntrailer\n<<>>\n", "bad xref entry"},
        {"xref\n0 1\nabc 0 n \ntrailer\n<<>>\n", "bad xref entry"},
        {"xref\n/a 1\n", "bad xref subsection header"},
        {"xref\n0 20000000\n", "invalid xref object range"},
        {"xref\n4294967295 2\n", "invalid xref object range"},
        {"xref\n0 0\ntrailer\n[1]\n", "trailer is not a dictionary"},
        {"junk", "expected object header"},
        {"9 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n", "stream at startxref is not /Type /XRef"},
        {"9 0 obj\n5\nendobj\n", "expected xref table or stream"},
    };
    // Both readers are held to the same message, so these sections must fail in the compact reader
    // too and not come back as NotCompact.
    for (const Case& c : cases) {
        Built b = with_section(c.section);
        auto r = b.doc.read_compact_section(b.xref_at);
        ASSERT_FALSE(r) << c.section;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
        xref::EntryMap map;
        std::vector<std::uint32_t> suspects;
        std::uint64_t rows = 0;
        std::vector<std::string> notes;
        auto full = b.doc.read_section(b.xref_at, map, suspects, rows, notes);
        ASSERT_FALSE(full) << c.section;
        EXPECT_NE(full.error().message().find(c.message), std::string::npos) << full.error().message();
    }
}

// Wraps the rows as object 9, a stream without a filter. /Length counts the row bytes alone, not
// the newline before endstream.
std::string xref_stream(const std::string& dict_tail, const std::vector<std::uint8_t>& rows) {
    std::string data(rows.begin(), rows.end());
    return fmt::format("9 0 obj\n<< /Type /XRef {} /Length {} >>\nstream\n{}\nendstream\nendobj\n", dict_tail,
                       data.size(), data);
}

TEST(XrefRead, StreamWidths) {
    struct Case {
        std::string w;
        std::optional<std::string> error;
        std::vector<std::uint8_t> widths;
    };
    // A fourth width is ignored, while fewer than three widths or a sum of 0 is an error. 12 is
    // cut to 8, the bytes of a 64-bit value; 1.0 reads as 1, and a negative number or a string as
    // 0.
    std::vector<Case> cases = {
        {"[1 2 1 3]", std::nullopt, {1, 2, 1}},
        {"[1 2]", "xref stream /W invalid", {}},
        {"[0 0 0]", "xref stream row width 0", {}},
        {"[1 12 2]", std::nullopt, {1, 8, 2}},
        {"[1.0 -3 (x)]", std::nullopt, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Built b = with_section(xref_stream(fmt::format("/W {} /Size 0", c.w), {}));
        auto r = b.doc.read_compact_section(b.xref_at);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message().find(*c.error), std::string::npos);
            continue;
        }
        const CompactSection& s = compact(r);
        EXPECT_TRUE(s.from_stream);
        EXPECT_EQ(std::vector<std::uint8_t>(s.section.widths, s.section.widths + 3), c.widths) << c.w;
    }
}

TEST(XrefRead, StreamIndexAndShortData) {
    // Five rows: free, in use at 0x0102, compressed, in use, in use.
    std::vector<std::uint8_t> rows = {0, 0, 0, 0, 1, 1, 2, 0, 2, 0, 9, 3, 1, 0, 3, 0, 1, 0, 4, 0};
    // Widths 1 2 1 make four-byte rows, so the 20 bytes are five rows. The last number in /Index
    // has no count to pair with and is dropped.
    Built b = with_section(xref_stream("/W [1 2 1] /Index [0 5 10]", rows));
    auto read_s = b.doc.read_compact_section(b.xref_at);
        const CompactSection& s = compact(read_s);
    ASSERT_TRUE(s.section.rows);
    EXPECT_EQ(s.section.rows->size(), 20u);
    std::vector<std::uint32_t> nums;
    s.section.extend_numbers(nums);
    EXPECT_EQ(nums, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    // Row 2 is the bytes 2, 0 9, 3: type 2, object stream 9, index 3.
    EXPECT_EQ(s.section.lookup(2, b.doc.bytes()), XrefEntry::compressed(9, 3));
    // Only three rows while /Index asks for five.
    std::vector<std::uint8_t> three(rows.begin(), rows.begin() + 12);
    Built c = with_section(xref_stream("/W [1 2 1] /Index [0 5]", three));
    auto read_t = c.doc.read_compact_section(c.xref_at);
        const CompactSection& t = compact(read_t);
    nums.clear();
    t.section.extend_numbers(nums);
    // Twelve bytes hold three of the five rows promised; the missing two are left out without an
    // error.
    EXPECT_EQ(nums.size(), 3u);
    xref::EntryMap map;
    std::vector<std::uint32_t> suspects;
    std::uint64_t count = 0;
    std::vector<std::string> notes;
    ASSERT_TRUE(c.doc.read_section(c.xref_at, map, suspects, count, notes));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(map.size(), 3u);
    // Without /Index and with /Size 0 nothing is listed.
    Built e = with_section(xref_stream("/W [1 2 1] /Size 0", rows));
    // /Size decides how many rows are listed when /Index is absent, even though 20 bytes of rows
    // are present.
    auto read_e = e.doc.read_compact_section(e.xref_at);
    EXPECT_TRUE(compact(read_e).section.ranges.empty());
}

TEST(XrefRead, StreamRowsTheCompactReaderDeclines) {
    // A type 7 row, and an in-use row with offset 0 for object 3.
    for (std::vector<std::uint8_t> rows : {std::vector<std::uint8_t>{7, 0, 0, 0}, std::vector<std::uint8_t>{1, 0, 0, 0}}) {
        Built b = with_section(xref_stream("/W [1 2 1] /Index [3 1]", rows));
        // The compact reader declines such a row, whereas the full reader succeeds and names its
        // object a suspect.
        EXPECT_TRUE(std::holds_alternative<NotCompact>(*b.doc.read_compact_section(b.xref_at)));
        xref::EntryMap map;
        std::vector<std::uint32_t> suspects;
        std::uint64_t count = 0;
        std::vector<std::string> notes;
        ASSERT_TRUE(b.doc.read_section(b.xref_at, map, suspects, count, notes));
        EXPECT_EQ(suspects, (std::vector<std::uint32_t>{3}));
    }
    // Overlapping /Index pairs and absurd ranges.
    Built o = with_section(xref_stream("/W [1 2 1] /Index [5 2 6 1]", {1, 0, 9, 0, 1, 0, 9, 0, 1, 0, 9, 0}));
    // The pair 5 2 covers objects 5 and 6, and 6 1 lists 6 again.
    EXPECT_TRUE(std::holds_alternative<NotCompact>(*o.doc.read_compact_section(o.xref_at)));
    Built r = with_section(xref_stream("/W [1 2 1] /Index [4294967295 2]", {}));
    EXPECT_FALSE(r.doc.read_compact_section(r.xref_at));
    Built big = with_section(xref_stream("/W [1 2 1] /Size 99999999999", {}));
    EXPECT_FALSE(big.doc.read_compact_section(big.xref_at));
    // 3000000 is a possible object count, unlike 99999999999 above, which does not fit 32 bits, so
    // the answer is NotCompact and not an error.
    Built many = with_section(xref_stream("/W [1 2 1] /Size 3000000", {}));
    EXPECT_TRUE(std::holds_alternative<NotCompact>(*many.doc.read_compact_section(many.xref_at)));
}

}  // namespace
}  // namespace dovel_cos::document
