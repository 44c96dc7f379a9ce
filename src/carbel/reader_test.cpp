/*
 * Builds small PDF files in memory, reads them through `load`, and checks the resulting document,
 * the error kind or the logged messages; some tests drive a `Reader` directly to look at one step
 * alone. `Builder` appends objects and notes their offsets, `table` and `xref_stream` append a
 * section and return where it starts, and `finish` adds the ending that points there. An object
 * therefore has to be written before the section that lists it, because the offset is read back
 * from `at`. A lenient load turns to the repair scan when the cross-reference data cannot be used,
 * while a strict one returns the error, and several tests run the same bytes both ways.
 */
#include "carbel/reader.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <fmt/format.h>

#include "carbel/parser_aux.h"
#include "carbel/test_support.h"
#include "testing/heap/heap_count.h"

namespace carbel::reader {
namespace {

using carbel::testing::bytes;
using carbel::testing::FileMaker;
using carbel::testing::LogCapture;
using K = Error::Kind;
using xref::Compressed;
using xref::InUse;

// Lenient unless `strict` is passed, so a test that expects an error for damaged cross-reference
// data has to ask for it. The document may outlive `file`, because a read from a plain span copies
// the stream data out.
Result<Document> load(const std::string& file, bool strict = false, std::optional<std::string> password = std::nullopt) {
    ReadOptions o;
    o.decode_limit = kInspectionDecodeLimit;
    o.strict = strict;
    o.password = std::move(password);
    return Document::load_mem_with_options(bytes(file), o);
}

// The format library gives percent signs no special meaning, so both of them reach the file.
std::string tail(std::size_t xref) { return fmt::format("startxref\n{}\n%%EOF\n", xref); }

// A file assembled piece by piece, remembering where each object starts.
struct Builder {
    // Nine bytes of header line and six of binary marker line, so the first object added starts at
    // offset 15.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Keyed by number alone: writing an object again under the same number replaces its offset, so
    // a section for the older revision has to be made before the newer object is added.
    std::map<std::uint32_t, std::size_t> at;
    // The offset is taken before the text is appended and so names the first digit of the header.
    // The body goes in verbatim: a stream body brings its own dictionary, /Length and keywords,
    // which may be wrong on purpose of the test.
    Builder& obj(std::uint32_t n, std::string_view body, std::uint16_t g = 0) {
        at[n] = out.size();
        out += fmt::format("{} {} obj\n{}\nendobj\n", n, g, body);
        return *this;
    }
    // The offset the next appended piece will have; used where a section must know its own
    // position before it is written.
    std::size_t pos() const { return out.size(); }
    // A classic table of the given (number, offset) entries in one subsection
    // per entry.
    std::size_t table(const std::vector<std::pair<std::uint32_t, std::size_t>>& entries, std::string_view trailer) {
        // Offset of the `xref` keyword, which is the value that startxref and /Prev need.
        const std::size_t x = out.size();
        out += "xref\n";
        // Rows must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
        // space and a line feed. Entry {5, 15} gives "5 1" and then "0000000015 00000 n ". The
        // generation is fixed at 0 and no free rows are possible, so tests that need either write
        // their table by hand.
        for (auto [n, off] : entries) out += fmt::format("{} 1\n{:010} 00000 n \n", n, off);
        out += fmt::format("trailer\n<< {} >>\n", trailer);
        return x;
    }
    // A cross-reference stream object with W [1 4 2].
    std::size_t xref_stream(std::uint32_t n, const std::vector<std::tuple<std::uint32_t, int, std::uint32_t, std::uint16_t>>& rows,
                            std::string_view extra) {
        // Rows take seven bytes, high byte first, as W [1 4 2] demands. The row {4, 2, 3, 0}
        // becomes 02 00 00 00 03 00 00, and "4 1 " goes into the index, so numbers may come in an
        // arbitrary order with gaps.
        std::string data, index;
        for (auto [num, type, f2, f3] : rows) {
            data += static_cast<char>(type);
            // The shift counter is signed so that the loop can end by going below zero.
            for (int s = 24; s >= 0; s -= 8) data += static_cast<char>(f2 >> s);
            data += static_cast<char>(f3 >> 8);
            data += static_cast<char>(f3);
            index += fmt::format("{} 1 ", num);
        }
        const std::size_t x = out.size();
        at[n] = x;
        // /Length counts the rows alone; the line feed written before endstream is not part of the
        // data.
        out += fmt::format("{} 0 obj\n<< /Type /XRef /W [1 4 2] /Index [{}] /Length {} {} >>\nstream\n", n, index,
                           data.size(), extra);
        out += data;
        out += "\nendstream\nendobj\n";
        return x;
    }
    // Returns a copy and leaves `out` without the ending. A test that goes on to add another
    // revision appends `tail` to `out` itself.
    std::string finish(std::size_t xref) { return out + tail(xref); }
};

// Makes an object stream body: number and offset pairs first, then the member texts. For {4,
// "(four)"} and {5, "(five)"} the header is "4 0 5 7 ", so /First is 8, the texts take 14 bytes
// and /Length is 22.
std::string objstm_body(const std::vector<std::pair<std::uint32_t, std::string>>& members) {
    std::string header, body;
    for (auto& [n, text] : members) {
        // The offset is the size of the texts so far, counted from /First, so it has to be taken
        // before this member's text is appended.
        header += fmt::format("{} {} ", n, body.size());
        body += text + " ";
    }
    return fmt::format("<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}{}\nendstream", members.size(),
                       header.size(), header.size() + body.size(), header, body);
}

TEST(CarbelRead, PlainFile) {
    FileMaker f;
    f.add(1, "<< /Type /Catalog /Pages 2 0 R >>").add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The length sits in object 4, which comes after the stream, so the stream's end cannot be
    // known from object 3 alone.
    f.add(3, "<< /Length 4 0 R >>\nstream\nhello\nendstream").add(4, "5");
    auto doc = load(f.build());
    ASSERT_TRUE(doc) << doc.error().debug();
    EXPECT_EQ(doc->pdf_version, "1.7");
    // The marker is the bytes after the percent sign of the second line, without the sign itself.
    EXPECT_EQ(doc->binary_marker, (std::vector<std::uint8_t>{0xE2, 0xE3, 0xCF, 0xD3}));
    EXPECT_EQ(doc->objects.size(), 4u);
    EXPECT_EQ(doc->max_object_number, 4u);
    const auto* s = doc->objects.at(ObjectId{3, 0}).get_if<object::Stream>();
    ASSERT_TRUE(s);
    EXPECT_EQ(carbel::testing::text(s->content), "hello");
    EXPECT_FALSE(doc->trailer.has("Prev"));
}

TEST(CarbelRead, HeaderAndStartxref) {
    FileMaker f;
    f.add(1, "<< /Type /Catalog >>");
    const std::string base = f.build();
    // Bytes in front of the header do not stop a lenient read.
    auto garbage = load(std::string(50, 'g') + base);
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->objects.size(), 1u);
    std::string commented = base;
    commented.replace(0, 9, "%PDF-1.7 x\n");
    // The table's offsets moved by two bytes; the load still finds them
    // within the object bound? No: they are simply off. Only the header
    // matters here.
    auto c = load(commented);
    ASSERT_TRUE(c);
    // The version ends at the space; the rest of the header line is ignored here and refused in
    // strict mode.
    EXPECT_EQ(c->pdf_version, "1.7");
    EXPECT_EQ(load(commented, true).error().parse_kind(), carbel::error::ParseErrorKind::InvalidFileHeader);
    std::string empty_version = base;
    // A header without a version is still a header for the lenient read, and the version is then
    // an empty string.
    empty_version.replace(0, 9, "%PDF-\n");
    EXPECT_EQ(load(empty_version)->pdf_version, "");
    std::string letters = base;
    // Swaps the percent sign and the four marker bytes for a comment of plain letters. Letters do
    // not count as a marker, so the document gets the default four bytes instead.
    letters.replace(9, 5, "%abc\n");
    EXPECT_EQ(load(letters)->binary_marker, (std::vector<std::uint8_t>{0xBB, 0xAD, 0xC0, 0xDE}));
    // Without a header there is nothing to repair from, so even the lenient read fails.
    EXPECT_EQ(load("no header here").error().parse_kind(), carbel::error::ParseErrorKind::InvalidFileHeader);

    // startxref forms.
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    const std::size_t x = b.table({{1, b.at[1]}}, "/Size 2 /Root 1 0 R");
    const std::string body = b.out;
    // Spaces around the number are accepted, and so is a missing final line end; the tab in the
    // next case is not.
    EXPECT_TRUE(load(body + fmt::format("startxref\n  {} \n%%EOF", x)));
    LogCapture log;
    auto tabbed = load(body + fmt::format("startxref\n\t{}\n%%EOF", x));
    ASSERT_TRUE(tabbed);  // repaired
    // A repaired document has no section in the file to point at, so its offset is 0. Other tests
    // use this as the sign that the repair ran.
    EXPECT_EQ(tabbed->xref_offset, 0u);
    EXPECT_TRUE(log.has("cross-reference resolution failed (failed parsing cross reference table); recovered by "
                        "scanning for indirect objects"));
    // Strict mode returns the very failure that the lenient read only logs before it repairs.
    EXPECT_EQ(load(body + fmt::format("startxref\n\t{}\n%%EOF", x), true).error().xref_kind(),
              carbel::error::XrefErrorKind::Start);
    // "%%EOF" 600 bytes before the end goes to the repair.
    auto far = load(body + fmt::format("startxref\n{}\n%%EOF\n", x) + std::string(600, ' '));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->xref_offset, 0u);
}

TEST(CarbelRead, XrefTables) {
    LogCapture log;
    Builder b;
    b.obj(1, "<< /Type /Catalog >>").obj(2, "(old)").obj(3, "(new)");
    const std::size_t x = b.pos();
    // The first subsection announces three rows but holds five, numbered 0 to 4, with 2, 3 and 4
    // all at the offset of object 2. The next one lists 2 again at the offset of object 3. The
    // last starts at 4294967294, so its third row would be number 4294967296, which does not fit
    // in 32 bits.
    b.out += fmt::format(
        "xref\n0 3\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n"
        "2 1\n{:010} 00000 n \n"
        "4294967294 3\n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n"
        "trailer\n<< /Size 3 /Root 1 0 R >>\n",
        b.at[1], b.at[2], b.at[2], b.at[2], b.at[3], b.at[1], b.at[1], b.at[1]);
    const std::string file = b.finish(x);
    // Reads the one section without the rest of the load, so the entries can be seen before the
    // whole read rejects them.
    Reader reader(bytes(file), ReadOptions{});
    auto section = reader.xref_and_trailer_at(x);
    ASSERT_TRUE(section);
    const auto& e = section->first.entries;
    // Declared 3, listed 5: all five; the later subsection wins for 2.
    EXPECT_EQ(std::get<InUse>(e.at(2)).offset, b.at[3]);
    // The fifth row of the first subsection, beyond the announced count, was kept under number 4.
    EXPECT_EQ(std::get<InUse>(e.at(4)).offset, b.at[2]);
    // At this stage the size is still what the trailer says; correcting it against the entries
    // belongs to the whole read.
    EXPECT_EQ(section->first.size, 3u);
    // The highest number at the 32-bit limit sends the whole read to the repair.
    EXPECT_EQ(load(file)->xref_offset, 0u);
    EXPECT_TRUE(e.contains(4));
    EXPECT_TRUE(e.contains(4294967295u));
    EXPECT_TRUE(log.has("cross-reference subsection starting at 4294967294 has 1 entry with an object number beyond "
                        "u32; skipping"));

    Builder empty;
    empty.obj(1, "<< /Type /Catalog >>");
    const std::size_t ex = empty.pos();
    empty.out += "xref\ntrailer\n<< /Size 2 >>\n";
    Reader r(bytes(empty.finish(ex)), ReadOptions{});
    // `finish` returned a temporary string and the reader only holds a view, so the view is moved
    // to `empty.out`, which lives to the end of the test, before the section is read.
    r.buffer = bytes(empty.out);
    // A table whose trailer follows the `xref` keyword directly, with no subsection between, is
    // refused.
    EXPECT_EQ(r.xref_and_trailer_at(ex).error().parse_kind(), carbel::error::ParseErrorKind::InvalidTrailer);
}

TEST(CarbelRead, SizeCorrection) {
    LogCapture log;
    Builder b;
    b.obj(1, "<< /Type /Catalog >>").obj(5, "1");
    // Object 5 is the highest number listed, so the right size is 6 while the trailer claims 2.
    const std::size_t x = b.table({{1, b.at[1]}, {5, b.at[5]}}, "/Size 2 /Root 1 0 R");
    auto doc = load(b.finish(x));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->cross_reference.size, 6u);
    EXPECT_EQ(doc->max_object_number, 5u);
    EXPECT_TRUE(log.has("Size entry of trailer dictionary is 2, correct value is 6."));
}

TEST(CarbelRead, OffsetCorrection) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    // Twenty spaces in front of the table give the wrong offset tried below a place to land that
    // holds neither a header nor a keyword.
    b.out += std::string(20, ' ');
    const std::size_t x = b.table({{1, b.at[1]}}, "/Size 2 /Root 1 0 R");
    const std::string file = b.out + tail(x);
    Reader r(bytes(file), ReadOptions{});
    EXPECT_EQ(r.correct_xref_offset(x - 20), x);
    // The table starts 56 bytes further on, inside the 64-byte window, yet the offset stays. It
    // names an object header, which is how a cross-reference stream begins, so it is already a
    // usable position.
    EXPECT_EQ(r.correct_xref_offset(b.at[1]), b.at[1]);
    // The table and its trailer take 63 bytes, so from two bytes into this keyword the real table
    // is 65 bytes back, one more than the window reaches. A shorter trailer would bring it into
    // range and change the result expected below.
    const std::size_t sx = file.rfind("startxref");
    EXPECT_EQ(r.correct_xref_offset(sx + 2), sx + 2) << "the xref inside startxref is not a candidate";
    // The keywords stand at 29 and 49, and the offset asked for is 39, ten bytes from each. On a
    // tie the earlier one is taken.
    std::string two = "%PDF-1.7\n" + std::string(20, ' ') + "xref" + std::string(16, ' ') + "xref" + std::string(40, ' ');
    Reader r2(bytes(two), ReadOptions{});
    EXPECT_EQ(r2.correct_xref_offset(9 + 20 + 4 + 6), 9 + 20u);
    ReadOptions strict;
    strict.strict = true;
    Reader r3(bytes(file), strict);
    // Strict mode takes offsets as written and corrects nothing.
    EXPECT_EQ(r3.correct_xref_offset(x - 20), x - 20);
}

TEST(CarbelRead, XrefStreams) {
    using parser_aux::decode_xref_stream_with_limit;
    // Parses the entries into a dictionary and pairs them with `bytes` bytes of value 1. With a
    // type field one byte wide, the rows therefore all read as type 1, in use.
    const auto make = [](std::string_view entries, std::size_t bytes) {
        object::Dictionary d;
        std::uint64_t budget = 1000;
        std::string text = "<< " + std::string(entries) + " >>";
        parser::Parser p(carbel::testing::bytes(text));
        EXPECT_EQ(p.dictionary(100, budget, d), parser::Status::Ok);
        return object::Stream(d, object::Bytes(bytes, 1));
    };
    auto ok = decode_xref_stream_with_limit(make("/Type /XRef /Filter /Foo /Size 3 /W [1 2 1]", 12), std::nullopt);
    EXPECT_FALSE(ok);  // unknown filter
    // Widths 1, 2 and 1 make rows of four bytes, so 12 bytes hold exactly the three rows that
    // /Size asks for.
    auto three = decode_xref_stream_with_limit(make("/Type /XRef /Size 3 /W [1 2 1] /Root 1 0 R", 12), std::nullopt);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->first.entries.size(), 3u);
    EXPECT_EQ(three->first.form, xref::XrefForm::Stream);
    EXPECT_TRUE(three->second.has("Type"));
    // Keys that describe the row layout are taken out of the returned dictionary, which goes on to
    // serve as the trailer; /Type stays.
    EXPECT_FALSE(three->second.has("W"));
    EXPECT_FALSE(three->second.has("Length"));
    // One byte short of three full rows: the section fails as a whole instead of giving the two
    // rows that are complete.
    EXPECT_FALSE(decode_xref_stream_with_limit(make("/Size 3 /W [1 2 1]", 11), std::nullopt));
    EXPECT_FALSE(decode_xref_stream_with_limit(make("/Size 2 /W [1 1 0] /Index [0 2]", 4), std::nullopt));
    // Two rows of ten bytes need 20 of the 40 given, so it is the width that fails: a nine-byte
    // field does not fit a 64-bit number.
    EXPECT_FALSE(decode_xref_stream_with_limit(make("/Size 2 /W [1 9 0]", 40), std::nullopt));
    // Rows of no bytes at all are refused, as is the list with only two widths that follows.
    EXPECT_FALSE(decode_xref_stream_with_limit(make("/Size 2 /W [0 0 0]", 40), std::nullopt));
    EXPECT_FALSE(decode_xref_stream_with_limit(make("/Size 2 /W [1 1]", 40), std::nullopt));
    // The index is read in pairs of start and count. The pair 10 2 gives objects 10 and 11, and
    // the 7 left without a count is ignored.
    auto idx = decode_xref_stream_with_limit(make("/Size 20 /W [1 1 1] /Index [10 2 7]", 6), std::nullopt);
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->first.entries.size(), 2u);
    EXPECT_TRUE(idx->first.entries.contains(10));
    EXPECT_TRUE(idx->first.entries.contains(11));
    // Type 5 reads its fields and stores nothing; types 1 and 2.
    object::Stream typed = make("/Size 3 /W [1 1 1]", 9);
    // Three rows for objects 0, 1 and 2: an unknown type 5, an in-use entry at offset 7, and
    // member 4 of container 3.
    typed.content = {5, 9, 9, 1, 7, 0, 2, 3, 4};
    auto t = decode_xref_stream_with_limit(typed, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->first.entries.contains(0));
    EXPECT_EQ(std::get<InUse>(t->first.entries.at(1)).offset, 7u);
    EXPECT_EQ(std::get<Compressed>(t->first.entries.at(2)).container, 3u);
    // More entries than the table may hold: the section fails.
    const std::size_t many = parser_aux::kMaxXrefStreamEntries + 1;
    // Rows are one byte wide and the data is three times what they need, so the failure comes from
    // the number of entries and not from missing data.
    auto huge = decode_xref_stream_with_limit(make(fmt::format("/Size {} /W [1 0 0]", many), many * 3), std::nullopt);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().parse_kind(), carbel::error::ParseErrorKind::InvalidXref);
}

TEST(CarbelRead, HybridFileReadsItsXrefStream) {
    // One revision: the table lists the catalog and pages, the stream section
    // the object stream and its members.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // Container 3 and its members are absent from the classic table, so they can only be found
    // through the stream section.
    b.obj(3, objstm_body({{4, "(four)"}, {5, "(five)"}}));
    // Written after object 3 because a row needs its offset. The rows {4, 2, 3, 0} and {5, 2, 3,
    // 1} mean member 0 and member 1 of container 3.
    const std::size_t xs = b.xref_stream(6, {{3, 1, static_cast<std::uint32_t>(b.at[3]), 0}, {4, 2, 3, 0}, {5, 2, 3, 1}},
                                         "/Size 7");
    const std::size_t x = b.table({{1, b.at[1]}, {2, b.at[2]}, {6, xs}}, fmt::format("/Size 7 /Root 1 0 R /XRefStm {}", xs));
    auto doc = load(b.finish(x));
    ASSERT_TRUE(doc) << doc.error().debug();
    EXPECT_EQ(doc->objects.at(ObjectId{4, 0}), Object::string("four"));
    EXPECT_EQ(doc->objects.at(ObjectId{5, 0}), Object::string("five"));
    // /XRefStm is a file position that means nothing once the sections are merged, so the loaded
    // trailer no longer has it.
    EXPECT_FALSE(doc->trailer.has("XRefStm"));
}

TEST(CarbelRead, UpdatedHybridFileKeepsNewerStreamEntries) {
    // Revision 1 has object 7 in use; revision 2's stream section moves it
    // into an object stream. The newer entry wins over the older section.
    Builder b;
    b.obj(1, "<< /Type /Catalog >>").obj(7, "(old)");
    const std::size_t x1 = b.table({{1, b.at[1]}, {7, b.at[7]}}, "/Size 8 /Root 1 0 R");
    // Ends the first revision as a complete file, the way an incremental update finds it.
    b.out += tail(x1);
    b.obj(8, objstm_body({{7, "(new)"}}));
    const std::size_t xs = b.xref_stream(9, {{8, 1, static_cast<std::uint32_t>(b.at[8]), 0}, {7, 2, 8, 0}}, "/Size 10");
    // The new table lists only object 9. Number 7 is given by the stream section of this revision
    // and by the older table, so the stream section has to be merged before /Prev is followed.
    const std::size_t x2 = b.table({{9, xs}}, fmt::format("/Size 10 /Root 1 0 R /Prev {} /XRefStm {}", x1, xs));
    auto doc = load(b.finish(x2));
    ASSERT_TRUE(doc) << doc.error().debug();
    EXPECT_EQ(doc->objects.at(ObjectId{7, 0}), Object::string("new"));
    // The merged entry itself must be the compressed one, not just the loaded value.
    EXPECT_TRUE(std::holds_alternative<Compressed>(doc->cross_reference.entries.at(7)));
}

// An update that frees an object: the older section's entry for it is not
// used (the object was deleted), whether the update is a table or a stream; a
// later reuse with a new generation is loaded; a hybrid section's own stream
// still gives the objects its table lists as free.
TEST(CarbelRead, ObjectsFreedByAnUpdateAreNotLoaded) {
    // Writes a table with free rows: number 0 heads the free list with generation 65535, and `n`
    // is free with 1 as the generation for its next use.
    const auto freed_table = [](std::size_t prev, std::uint32_t n, std::string_view extra = "") {
        return fmt::format("xref\n0 1\n0000000000 65535 f \n{} 1\n0000000000 00001 f \ntrailer\n<< /Size 10 /Root 1 0 R "
                           "/Prev {} {} >>\n",
                           n, prev, extra);
    };
    {
        Builder b;
        b.obj(1, "<< /Type /Catalog >>").obj(2, "(kept)").obj(3, "(deleted)");
        const std::size_t x1 = b.table({{1, b.at[1]}, {2, b.at[2]}, {3, b.at[3]}}, "/Size 4 /Root 1 0 R");
        b.out += tail(x1);
        const std::size_t x2 = b.pos();
        b.out += freed_table(x1, 3);
        b.out += tail(x2);
        // `out` already carries its ending here, so it is loaded as it stands, and the third
        // revision is later appended to the same bytes.
        auto doc = load(b.out);
        ASSERT_TRUE(doc) << doc.error().debug();
        EXPECT_EQ(doc->objects.at(ObjectId{2, 0}), Object::string("kept"));
        EXPECT_FALSE(doc->objects.contains(ObjectId{3, 0}));
        EXPECT_FALSE(doc->cross_reference.entries.contains(3));
        // The list of freed numbers is needed only while sections are merged, to keep older
        // entries out; the finished document has none left.
        EXPECT_TRUE(doc->cross_reference.freed.empty());
        // Reused by a third update with generation 1.
        b.obj(3, "(reused)", 1);
        const std::size_t x3 = b.pos();
        // Written by hand because `table` can only give generation 0.
        b.out += fmt::format("xref\n3 1\n{:010} 00001 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev {} >>\n", b.at[3], x2);
        auto reused = load(b.finish(x3));
        ASSERT_TRUE(reused) << reused.error().debug();
        EXPECT_EQ(reused->objects.at(ObjectId{3, 1}), Object::string("reused"));
        // The deleted text is still in the file under generation 0, and must not come back with
        // the reused number.
        EXPECT_FALSE(reused->objects.contains(ObjectId{3, 0}));
    }
    {
        // The update is a cross-reference stream with a type 0 row.
        Builder b;
        b.obj(1, "<< /Type /Catalog >>").obj(3, "(deleted)");
        const std::size_t x1 = b.table({{1, b.at[1]}, {3, b.at[3]}}, "/Size 4 /Root 1 0 R");
        b.out += tail(x1);
        // The row {3, 0, 0, 1} marks object 3 as free. The row for object 5, the stream itself,
        // has 0 as its offset for now and is filled in below.
        const std::size_t xs = b.xref_stream(5, {{3, 0, 0, 1}, {5, 1, 0, 0}}, fmt::format("/Size 6 /Root 1 0 R /Prev {}", x1));
        // The stream's own row must give its offset.
        const std::string off = fmt::format("{:c}{:c}{:c}{:c}", char(xs >> 24), char(xs >> 16), char(xs >> 8), char(xs));
        // From the start of the keyword, seven bytes pass "stream" and its line feed, seven more
        // pass the first row, and one passes the type byte of the second, which leaves the four
        // offset bytes.
        const std::size_t row = b.out.find("stream\n", xs) + 7 + 7 + 1;
        // Four bytes replace four, so /Length and the positions after it stay right.
        b.out.replace(row, 4, off);
        auto doc = load(b.finish(xs));
        ASSERT_TRUE(doc) << doc.error().debug();
        EXPECT_FALSE(doc->objects.contains(ObjectId{3, 0}));
        EXPECT_TRUE(doc->objects.contains(ObjectId{1, 0}));
    }
    {
        // Hybrid: the table lists 4 as free, its stream section has it in an
        // object stream.
        Builder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.obj(3, objstm_body({{4, "(four)"}}));
        // Object 6 has no row anywhere: the reader gets to it by the offset in /XRefStm alone.
        const std::size_t xs = b.xref_stream(6, {{3, 1, static_cast<std::uint32_t>(b.at[3]), 0}, {4, 2, 3, 0}}, "/Size 7");
        const std::size_t x = b.pos();
        b.out += fmt::format("xref\n0 2\n0000000000 65535 f \n{:010} 00000 n \n4 1\n0000000000 00001 f \ntrailer\n"
                             "<< /Size 7 /Root 1 0 R /XRefStm {} >>\n",
                             b.at[1], xs);
        auto doc = load(b.finish(x));
        ASSERT_TRUE(doc) << doc.error().debug();
        EXPECT_EQ(doc->objects.at(ObjectId{4, 0}), Object::string("four"));
    }
}

TEST(CarbelRead, PrevChains) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>").obj(2, "(one)");
    const std::size_t x1 = b.table({{1, b.at[1]}, {2, b.at[2]}}, "/Size 3 /Root 1 0 R");
    b.out += tail(x1);
    // The first table already holds the old offset as text, so replacing `at[2]` here does not
    // affect it.
    b.obj(2, "(two)");
    // The newest section points back at itself after the older one: a loop.
    const std::size_t x2 = b.pos();
    b.table({{2, b.at[2]}}, fmt::format("/Size 3 /Root 1 0 R /Prev {}", x1));
    auto doc = load(b.finish(x2));
    ASSERT_TRUE(doc);
    // Sections are merged from the newest back, and an entry already present is not replaced by an
    // older one.
    EXPECT_EQ(doc->objects.at(ObjectId{2, 0}), Object::string("two"));
    EXPECT_FALSE(doc->trailer.has("Prev"));

    Builder loop;
    loop.obj(1, "<< /Type /Catalog >>");
    // Equal to what `table` will return, which lets the table name itself in /Prev. The read has
    // to end and not follow that link forever.
    const std::size_t lx = loop.pos();
    loop.table({{1, loop.at[1]}}, fmt::format("/Size 2 /Root 1 0 R /Prev {}", lx));
    EXPECT_TRUE(load(loop.finish(lx)));

    Builder outside;
    outside.obj(1, "<< /Type /Catalog >>");
    // /Prev points far past the end of the file; strict mode reports it as a bad /Prev and not as
    // a bad startxref.
    const std::size_t ox = outside.table({{1, outside.at[1]}}, "/Size 2 /Root 1 0 R /Prev 999999");
    EXPECT_EQ(load(outside.finish(ox), true).error().xref_kind(), carbel::error::XrefErrorKind::PrevStart);
}

TEST(CarbelLoad, EntriesAndBounds) {
    LogCapture log;
    Builder b;
    b.obj(1, "<< /Type /Catalog >>").obj(5, "(five)");
    // Entry 7 gives the offset of object 5, whose header carries another number, so nothing is
    // stored under 7. Entry 9 points past the end of the file, which the lenient load logs and
    // skips and the strict load returns as its error.
    const std::size_t x = b.table({{1, b.at[1]}, {5, b.at[5]}, {7, b.at[5]}, {9, 99999}}, "/Size 10 /Root 1 0 R");
    const std::string file = b.finish(x);
    auto doc = load(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->objects.size(), 2u);
    EXPECT_FALSE(doc->objects.contains(ObjectId{7, 0}));
    EXPECT_TRUE(log.has("Object load error at offset 99999: invalid byte offset (99999)"));
    auto strict = load(file, true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().kind(), K::InvalidOffset);

    // An object's syntax ends by its bound: a string left open in object 2
    // does not take in objects 3 and 4 to close at the stray ")" of object 4,
    // and object 3 still reads. Stream data by its Length may pass the bound.
    Builder open;
    open.obj(1, "<< /Type /Catalog >>").obj(2, "<< /A (open >>").obj(3, "<< /B (x) >>").obj(4, ") >>");
    // The 40 bytes are counted across the next object: 10 digits, 8 for the line feed and endobj
    // line, 8 for the header of object 8 and 14 of its digits. They stop just before the line feed
    // and endstream written with object 8.
    open.obj(6, "<< /Length 40 >>\nstream\n0123456789");
    open.obj(8, "01234567890123\nendstream");
    const std::size_t ox = open.table({{1, open.at[1]}, {2, open.at[2]}, {3, open.at[3]}, {4, open.at[4]},
                                        {6, open.at[6]}, {8, open.at[8]}},
                                       "/Size 9 /Root 1 0 R");
    auto bounded = load(open.finish(ox));
    ASSERT_TRUE(bounded) << bounded.error().debug();
    EXPECT_FALSE(bounded->objects.contains(ObjectId{2, 0}));
    const auto* three = bounded->objects.at(ObjectId{3, 0}).get_if<Dictionary>();
    ASSERT_TRUE(three);
    EXPECT_EQ(*three->find("B"), Object::string("x"));
    ASSERT_TRUE(bounded->objects.contains(ObjectId{6, 0}));
    EXPECT_EQ((*bounded->objects.at(ObjectId{6, 0}).as_stream())->content.size(), 40u);

    Reader r(bytes(std::string(1000, ' ')), ReadOptions{});
    // The bound is the nearest of three positions after the object: the next listed offset, the
    // cross-reference section and the end of the buffer. For 100 a section at 150 comes before
    // 180; a section at 50 lies behind the object and does not count; after 180 nothing is left
    // but the end at 1000.
    r.object_offsets = {100, 180};
    r.document.xref_offset = 150;
    EXPECT_EQ(*r.object_bound(100), 150u);
    r.document.xref_offset = 50;
    EXPECT_EQ(*r.object_bound(100), 180u);
    r.document.xref_offset = 0;
    EXPECT_EQ(*r.object_bound(180), 1000u);
}

// Without a diagnostics hook, an object that fails to load costs no
// message: its text is made only for a hook that reads it (a damaged table
// may list thousands of offsets that name no object).
TEST(CarbelLoad, LoadErrorsAreWordedOnlyForAHook) {
    constexpr std::uint32_t kBad = 500;
    const auto file_with = [](std::uint32_t bad) {
        Builder b;
        const std::size_t junk = b.pos();
        // A comment line of 510 letters that both files carry. The bad offsets all fall among its
        // letters, so none of them can meet an object header, and the two files differ only in
        // their table rows.
        b.out += "%" + std::string(kBad + 10, 'x') + "\n";
        b.obj(1, "<< /Type /Catalog >>");
        std::vector<std::pair<std::uint32_t, std::size_t>> entries{{1, b.at[1]}};
        for (std::uint32_t i = 0; i < bad; ++i) entries.push_back({2 + i, junk + 2 + i});
        // /Size is the same for the clean and the damaged file, so a size correction does not blur
        // the comparison.
        const std::size_t x = b.table(entries, fmt::format("/Size {} /Root 1 0 R", kBad + 2));
        return b.finish(x);
    };
    const auto allocations_of = [](const std::string& file) {
        // Counts allocations made during the load, whether or not they have been released since.
        const std::size_t before = dovel_testing::heap::allocations();
        auto doc = load(file);
        EXPECT_TRUE(doc);
        if (doc) EXPECT_EQ(doc->objects.size(), 1u);
        return dovel_testing::heap::allocations() - before;
    };
    const std::string clean = file_with(0), damaged = file_with(kBad);
    // Both measurements are taken before the log capture exists, because with a hook in place the
    // messages would be built and counted too.
    const std::size_t base = allocations_of(clean), bad = allocations_of(damaged);
    // About one allocation a failure, its error's own; none for a message.
    EXPECT_LT(bad, base + kBad + kBad / 4) << base << " " << bad;
    // With a hook, each failure is told.
    LogCapture log;
    (void)load(damaged);
    const auto records = log.records();
    // Counts the records exactly: one for each bad entry, with no summary and no repeats.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) { return r.starts_with("Object load error at offset "); }),
              kBad);
}

TEST(CarbelLoad, ManyEntriesSharingOneObject) {
    // Every entry points at the same object: it is parsed once and stored
    // under its own identifier.
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(2, "<< /Length 6 >>\nstream\nabcdef\nendstream");
    const std::size_t x = b.pos();
    // The count is made of the free row for 0, one row for object 1 and 199999 rows for numbers 2
    // to 200000, the last all at one offset.
    b.out += "xref\n0 200001\n0000000000 65535 f \n";
    b.out += fmt::format("{:010} 00000 n \n", b.at[1]);
    const std::string line = fmt::format("{:010} 00000 n \n", b.at[2]);
    for (int i = 2; i <= 200000; ++i) b.out += line;
    b.out += "trailer\n<< /Size 200001 /Root 1 0 R >>\n";
    auto doc = load(b.finish(x));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->objects.size(), 2u);
    // The highest number comes from the table, not from the two objects that were loaded.
    EXPECT_EQ(doc->max_object_number, 200000u);
}

TEST(CarbelLoad, ObjectStreamsAndDeferredStreams) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(12, "(in use)");
    // Each member tests another rule: 12 also has an ordinary entry, which wins; 13 is listed
    // here; 14 is listed in container 4, so this copy is dropped; 15 is listed nowhere and is
    // still loaded; 16 serves as a stream length.
    b.obj(3, objstm_body({{12, "(member)"}, {13, "(thirteen)"}, {14, "(listed elsewhere)"}, {15, "(unlisted)"}, {16, "12"}}));
    // Number 9 is in this container and in 6, with no entry to decide between them; the copy from
    // container 4 is kept.
    b.obj(4, objstm_body({{14, "(right container)"}, {9, "(nine a)"}}));
    b.obj(6, objstm_body({{9, "(nine b)"}}));
    b.obj(20, "<< /Length 16 0 R >>\nstream\n123456789012\nendstream");
    // A real with no fraction is a usable length, while 12.5 in the next object is not and leaves
    // that stream empty.
    b.obj(21, "<< /Length 12.0 >>\nstream\n123456789012\nendstream");
    b.obj(22, "<< /Length 12.5 >>\nstream\n123456789012\nendstream");
    // Claims to be an object stream but has no /First, so its members cannot be located.
    b.obj(23, "<< /N 1 /Type /ObjStm /Length 3 >>\nstream\nabc\nendstream");
    // Rows of type 2 name a container and an index in it: 13 is member 1 of container 3 and 16 is
    // member 4. Number 40 names container 41, which does not exist, and 9 and 15 have no row at
    // all.
    const std::size_t xs = b.xref_stream(
        30,
        {{1, 1, static_cast<std::uint32_t>(b.at[1]), 0},
         {12, 1, static_cast<std::uint32_t>(b.at[12]), 0},
         {3, 1, static_cast<std::uint32_t>(b.at[3]), 0},
         {4, 1, static_cast<std::uint32_t>(b.at[4]), 0},
         {6, 1, static_cast<std::uint32_t>(b.at[6]), 0},
         {20, 1, static_cast<std::uint32_t>(b.at[20]), 0},
         {21, 1, static_cast<std::uint32_t>(b.at[21]), 0},
         {22, 1, static_cast<std::uint32_t>(b.at[22]), 0},
         {23, 1, static_cast<std::uint32_t>(b.at[23]), 0},
         {13, 2, 3, 1},
         {14, 2, 4, 0},
         {16, 2, 3, 4},
         {40, 2, 41, 0}},
        "/Size 42 /Root 1 0 R");
    LogCapture log;
    auto doc = load(b.finish(xs));
    ASSERT_TRUE(doc) << doc.error().debug();
    const auto& o = doc->objects;
    EXPECT_EQ(o.at(ObjectId{12, 0}), Object::string("in use"));
    EXPECT_EQ(o.at(ObjectId{13, 0}), Object::string("thirteen"));
    EXPECT_EQ(o.at(ObjectId{14, 0}), Object::string("right container"));
    EXPECT_EQ(o.at(ObjectId{15, 0}), Object::string("unlisted"));
    EXPECT_EQ(o.at(ObjectId{9, 0}), Object::string("nine a"));
    EXPECT_FALSE(o.contains(ObjectId{40, 0}));
    EXPECT_FALSE(o.contains(ObjectId{23, 0})) << "an object stream that does not expand is removed";
    EXPECT_TRUE(log.has("Object stream load error for (23, 0): missing required dictionary key \"First\""));
    // Length taken out of an object stream while parsing.
    EXPECT_EQ(o.at(ObjectId{20, 0}).get_if<object::Stream>()->content.size(), 12u);
    EXPECT_EQ(o.at(ObjectId{21, 0}).get_if<object::Stream>()->content.size(), 12u);
    EXPECT_TRUE(o.at(ObjectId{22, 0}).get_if<object::Stream>()->content.empty());
    EXPECT_TRUE(log.has("stream dictionary of '22 0 R' is missing the Length entry"));

    // A table with only compressed entries loads no object.
    Builder c;
    c.obj(1, objstm_body({{2, "(two)"}}));
    // Container 1 has no row of its own, so there is no offset to load it from. The load still
    // succeeds, with no objects.
    const std::size_t cx = c.xref_stream(3, {{2, 2, 1, 0}}, "/Size 4 /Root 2 0 R");
    auto only = load(c.finish(cx));
    ASSERT_TRUE(only);
    EXPECT_TRUE(only->objects.empty());
}

// Loaded from shared bytes, stream data are ranges of those bytes, kept
// alive by the document, however the Length was found: written, in another
// object, recovered from the object boundary, or resolved after the load (a
// real). Loaded from a span, they are copies, and the objects are the same.
TEST(CarbelLoad, StreamDataAreRangesOfSharedFileBytes) {
    FileMaker f;
    f.add(1, "<< /Type /Catalog /Pages 2 0 R >>").add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    f.add(3, "<< /Length 5 >>\nstream\nhello\nendstream");
    f.add(4, "<< /Length 6 0 R >>\nstream\nworld!\nendstream").add(6, "6");
    // Two bytes are announced but endstream does not follow them, so the length is taken from
    // where the object's data really ends.
    f.add(5, "<< /Length 2 >>\nstream\nrecovered\nendstream");
    f.add(7, "<< /Length 4.0 >>\nstream\nreal\nendstream");
    const std::string text = f.build();
    auto file = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    // Watches the bytes without keeping them alive, so the test can tell who still owns them.
    const std::weak_ptr<const std::vector<std::uint8_t>> watch = file;
    const std::span<const std::uint8_t> shared_range(*file);
    const std::span<const std::uint8_t> copied_range = bytes(text);
    const auto inside = [](const object::SharedBytes& b, std::span<const std::uint8_t> r) {
        // The end is compared inclusively, so a range that finishes at the last file byte still
        // counts as inside.
        return b.data() >= r.data() && b.data() + b.size() <= r.data() + r.size();
    };
    ReadOptions o;
    o.decode_limit = kInspectionDecodeLimit;
    // Held in an optional so that the document can be destroyed before the test ends and the
    // release of the bytes checked.
    auto shared = std::make_optional(Document::load_mem_with_options(file, o));
    auto copied = Document::load_mem_with_options(copied_range, o);
    ASSERT_TRUE(*shared) << (*shared).error().debug();
    ASSERT_TRUE(copied) << copied.error().debug();
    // Objects compare by value, so shared and copied stream data are equal although they lie at
    // different addresses.
    EXPECT_EQ((*shared)->objects, copied->objects);
    // Drops the test's own reference; from here on only the document keeps the bytes, and
    // `shared_range` is valid through it.
    file.reset();
    EXPECT_FALSE(watch.expired()) << "the document keeps the bytes it shares";
    const std::pair<std::uint32_t, std::string_view> kStreams[] = {{3, "hello"}, {4, "world!"}, {5, "recovered"}, {7, "real"}};
    for (const auto& [n, want] : kStreams) {
        const auto* s = (*shared)->objects.at(ObjectId{n, 0}).get_if<object::Stream>();
        const auto* c = copied->objects.at(ObjectId{n, 0}).get_if<object::Stream>();
        ASSERT_TRUE(s && c) << n;
        EXPECT_EQ(carbel::testing::text(s->content), want) << n;
        EXPECT_TRUE(inside(s->content, shared_range)) << n;
        EXPECT_FALSE(inside(c->content, copied_range)) << n;
        const Object copy = (*shared)->objects.at(ObjectId{n, 0});
        // Copying an object copies the handle to its stream data, not the bytes, so both point at
        // the same address.
        EXPECT_EQ(copy.get_if<object::Stream>()->content.data(), s->content.data()) << n;
    }
    shared.reset();
    EXPECT_TRUE(watch.expired()) << "nothing else holds the bytes";
}

TEST(CarbelLoad, SingleFetches) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(2, objstm_body({{5, "(five)"}}));
    b.obj(3, "<< /Length 20 0 R >>\nstream\nxyz\nendstream");
    b.obj(20, "3");
    // Two rows are odd: object 20 is listed with generation 1 though its header says 0, and object
    // 6 claims to be in container 5, which is itself a member of object 2.
    const std::size_t x = b.xref_stream(30,
                                        {{1, 1, static_cast<std::uint32_t>(b.at[1]), 0},
                                         {2, 1, static_cast<std::uint32_t>(b.at[2]), 0},
                                         {3, 1, static_cast<std::uint32_t>(b.at[3]), 0},
                                         {20, 1, static_cast<std::uint32_t>(b.at[20]), 1},
                                         {5, 2, 2, 0},
                                         {6, 2, 5, 0}},
                                        "/Size 31 /Root 1 0 R");
    const std::string file = b.finish(x);
    Reader r(bytes(file), ReadOptions{});
    auto section = r.xref_and_trailer_at(x);
    ASSERT_TRUE(section);
    // A fetch looks identifiers up in the document's table, which `read` normally fills, so it has
    // to be set before the first call.
    r.document.cross_reference = section->first;
    r.document.trailer = section->second;
    // Carries the identifiers of nested fetches and is passed by reference, so it is cleared
    // before each new fetch to start from nothing.
    parser::Seen chain;
    EXPECT_EQ(*r.get_object({5, 0}, chain), Object::string("five"));
    chain.clear();
    // The number exists but with generation 0: a wrong generation counts as a missing entry, not
    // as a match.
    EXPECT_EQ(r.get_object({1, 1}, chain).error().kind(), K::MissingXrefEntry);
    chain.clear();
    // A container has to be found by a file offset; one that is compressed itself is refused,
    // which also keeps containers from nesting.
    EXPECT_EQ(r.get_object({6, 0}, chain).error().message(),
              "invalid object stream: Object stream container must be an ordinary in-file object");
    chain.clear();
    EXPECT_EQ(r.get_object({77, 0}, chain).error().kind(), K::MissingXrefEntry);
    // Sixteen identifiers are the most a chain may hold. They differ from the one asked for, so
    // the limit is what fails here and not the cycle test.
    parser::Seen full(16, ObjectId{99, 0});
    EXPECT_EQ(r.get_object({1, 0}, full).error().kind(), K::ReferenceLimit);
    // The object asked for is already being fetched further up the chain, as when a length leads
    // back to its own stream.
    parser::Seen cyc{ObjectId{1, 0}};
    EXPECT_EQ(r.get_object({1, 0}, cyc).error().kind(), K::ReferenceCycle);
    // Length 20 0 R, whose entry has generation 1 but whose header says 0:
    // deferred while parsing, filled by the load.
    auto doc = load(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(carbel::testing::text(doc->objects.at(ObjectId{3, 0}).get_if<object::Stream>()->content), "xyz");
}

TEST(CarbelLoad, LengthsStoredInOneContainer) {
    // Every stream's Length is a member of the same object stream: the
    // container is decoded once and each stream still gets its own length.
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    std::vector<std::pair<std::uint32_t, std::string>> lengths;
    // Members 100 to 149 hold the numbers 1 to 50, so no two streams share a length and a mix-up
    // shows in the sizes.
    for (std::uint32_t i = 0; i < 50; ++i) lengths.emplace_back(100 + i, std::to_string(i + 1));
    b.obj(2, objstm_body(lengths));
    std::vector<std::tuple<std::uint32_t, int, std::uint32_t, std::uint16_t>> rows{
        {1, 1, static_cast<std::uint32_t>(b.at[1]), 0}, {2, 1, static_cast<std::uint32_t>(b.at[2]), 0}};
    for (std::uint32_t i = 0; i < 50; ++i) {
        // For i = 4 this is object 14 with five bytes of data and its length in object 104, member
        // 4 of container 2.
        b.obj(10 + i, fmt::format("<< /Length {} 0 R >>\nstream\n{}\nendstream", 100 + i, std::string(i + 1, 'd')));
        rows.emplace_back(10 + i, 1, static_cast<std::uint32_t>(b.at[10 + i]), 0);
        rows.emplace_back(100 + i, 2, 2, static_cast<std::uint16_t>(i));
    }
    const std::size_t x = b.xref_stream(200, rows, "/Size 201 /Root 1 0 R");
    auto doc = load(b.finish(x));
    ASSERT_TRUE(doc) << doc.error().debug();
    for (std::uint32_t i = 0; i < 50; ++i) {
        const auto* s = doc->objects.at(ObjectId{10 + i, 0}).get_if<object::Stream>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->content.size(), i + 1);
        // Once a stream has its data, no position for a later read is left in it.
        EXPECT_FALSE(s->content_offset);
    }
}

TEST(CarbelLoad, ObjectHeaderTest) {
    // The header must start at the first byte, with space, tab or line ends between its parts but
    // no form feed, and `obj` must be a whole word, though a delimiter may follow directly. The
    // number has to fit 32 bits and the generation 16, so 4294967296 and 65536 are each one too
    // high.
    const std::vector<std::pair<std::string, std::optional<ObjectId>>> cases = {
        {"12 0 obj", ObjectId{12, 0}},
        {"12\r\n0\tobj<<", ObjectId{12, 0}},
        {"12 0 objects", std::nullopt},
        {"12 0obj", std::nullopt},
        {" 12 0 obj", std::nullopt},
        {"12\f0 obj", std::nullopt},
        {"12345678901 0 obj", std::nullopt},
        {"4294967296 0 obj", std::nullopt},
        {"1 65536 obj", std::nullopt},
        {"1 0 obj", ObjectId{1, 0}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(Reader::parse_object_header(bytes(text)), want) << text;
}

TEST(CarbelRepair, RebuildsFromObjectHeaders) {
    // There is no startxref, so the load goes to the scan. Headers count at the start of a line,
    // with spaces allowed before them but not the letter in front of 4. Object 6 announces 60
    // bytes but has 23 and a line feed; endstream marks the end of its data, and object 7 inside
    // it is not taken.
    const std::string body =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages >>\nendobj\n"
        "5 0 obj (first) endobj\n5 0 obj (second) endobj\n  3 0 obj (spaced) endobj\nx 4 0 obj (letter) endobj\n"
        "1000001 0 obj (big) endobj\n1000002 0 obj (big) endobj\n"
        "6 0 obj << /Length 60 >>\nstream\n7 0 obj (inside) endobj\nendstream\nendobj\n"
        "trailer\n<< /Root 1 0 R /Size 3 >>\n";
    LogCapture log;
    auto doc = load(body);
    ASSERT_TRUE(doc) << doc.error().debug();
    EXPECT_EQ(doc->xref_offset, 0u);
    // Of two headers with the same number the later in the file wins, as it would after an update.
    EXPECT_EQ(doc->objects.at(ObjectId{5, 0}), Object::string("second"));
    EXPECT_TRUE(doc->objects.contains(ObjectId{3, 0}));
    EXPECT_FALSE(doc->objects.contains(ObjectId{4, 0}));
    EXPECT_FALSE(doc->objects.contains(ObjectId{7, 0}));
    EXPECT_FALSE(doc->objects.contains(ObjectId{1000001, 0}));
    // Two headers lie above the limit, but the message is given once for the scan and not for
    // each.
    EXPECT_EQ(log.count("ignoring object headers numbered above 1000000"), 1u);
    EXPECT_EQ(**doc->trailer.get("Root"), Object(ObjectId{1, 0}));
    // The five are 1, 2, 3, 5 and 6; the repeated 5 counts once.
    EXPECT_TRUE(log.has("reconstructed cross-reference table with 5 objects by scanning for indirect objects"));
    EXPECT_EQ(load(body, true).error().kind(), K::Xref);

    // Without "endstream", a direct /Length carries the scan over the data.
    const std::string skip =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n6 0 obj << /Length 23 >>\nstream\n7 0 obj (inside) endobj\n"
        "8 0 obj (after) endobj\ntrailer << /Root 1 0 R >>\n";
    auto skipped = load(skip);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(skipped->objects.contains(ObjectId{7, 0}));
    EXPECT_TRUE(skipped->objects.contains(ObjectId{8, 0}));
    std::string by_ref = skip;
    // A length given by reference is not followed during the scan. With no endstream either,
    // nothing marks the data, so the header inside it is taken as an object.
    by_ref.replace(by_ref.find("/Length 23"), 10, "/Length 9 0 R");
    auto scanned = load(by_ref);
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->objects.contains(ObjectId{7, 0}));
}

// Away from line starts the scan passes the bytes between its stops eight
// at a time: a "stream" keyword and a line end after a run of any length are
// still found.
TEST(CarbelRepair, HeadersAfterRunsOfEveryLength) {
    // The letters r, t and s also occur in "stream", so these runs put near matches right before
    // the keyword; zero bytes and x are plain filler.
    for (const char pad : {'\0', 'x', 'r', 't', 's'}) {
        // Lengths up to 40 move the keyword and the line end through each position of an
        // eight-byte step, and over several whole steps.
        for (std::size_t len = 0; len <= 40; ++len) {
            const std::string run(len, pad);
            // The header of 6 is not at a line start, so the scan meets "stream" while passing
            // over bytes. If it missed the keyword, object 7, which does start a line, would be
            // listed.
            const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj " + run +
                                     "\n2 0 obj\n<< /Type /Pages >>\nendobj " + run +
                                     "6 0 obj << /Length 60 >> " + run +
                                     "stream\n7 0 obj (inside) endobj\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
            LogCapture log;
            auto doc = load(body);
            ASSERT_TRUE(doc) << int(pad) << " " << len;
            EXPECT_TRUE(doc->objects.contains(ObjectId{2, 0})) << int(pad) << " " << len;
            EXPECT_FALSE(doc->objects.contains(ObjectId{7, 0})) << int(pad) << " " << len;
        }
    }
}

TEST(CarbelRepair, TrailerChoice) {
    // Only a cross-reference stream dictionary names the root.
    const std::string xs =
        "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n9 0 obj\n<< /Type /XRef /Root 1 0 R /W [1 2 1] /Size 2 "
        "/Length 0 >>\nstream\n\nendstream\nendobj\n";
    auto doc = load(xs);
    ASSERT_TRUE(doc) << doc.error().debug();
    // The repair takes the dictionary as written, so /W is still there, unlike in a trailer
    // decoded from a cross-reference stream.
    EXPECT_TRUE(doc->trailer.has("W"));
    EXPECT_TRUE(doc->trailer.has_type("XRef"));
    // A trailer whose Root is a catalog wins over an earlier XRef dictionary.
    const std::string both = xs + "trailer\n<< /Root 1 0 R /Mark 1 >>\n";
    auto t = load(both);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->trailer.has("Mark"));
    // A candidate is read within its own object: a string left open in a
    // later XRef dictionary does not read on through the next object into a
    // dictionary of its own, so the earlier, whole one is chosen.
    const std::string open_string = xs +
        "12 0 obj\n<< /Type /XRef /Root 1 0 R /Late (\n13 0 obj\n) >>\nendobj\n";
    auto whole = load(open_string);
    ASSERT_TRUE(whole) << whole.error().debug();
    EXPECT_TRUE(whole->trailer.has("W"));
    EXPECT_FALSE(whole->trailer.has("Late"));
    // So is the catalog of the catalog-root test: object 1 does not reach
    // into object 2 for its closing, so a trailer naming it is not preferred.
    const std::string open_catalog =
        "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /S (\n2 0 obj\n) >>\nendobj\n3 0 obj\n<< /Type /Catalog >>\n"
        "endobj\ntrailer\n<< /Root 3 0 R /Good 1 >>\ntrailer\n<< /Root 1 0 R /Bad 1 >>\n";
    auto catalog = load(open_catalog);
    ASSERT_TRUE(catalog) << catalog.error().debug();
    EXPECT_TRUE(catalog->trailer.has("Good"));
    // Nothing names a listed root: the original error comes back.
    auto none = load("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 7 0 R >>\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), K::Xref);
}

TEST(CarbelRead, SameResultOnAnyThreadCount) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    std::vector<std::pair<std::uint32_t, std::string>> members;
    for (std::uint32_t i = 100; i < 400; ++i) members.emplace_back(i, fmt::format("[{} (m)]", i));
    // Three hundred members in one container, next to the plain objects below, give the parallel
    // load work that may finish in a different order each time.
    b.obj(2, objstm_body(members));
    std::vector<std::pair<std::uint32_t, std::size_t>> entries{{1, b.at[1]}, {2, b.at[2]}};
    for (std::uint32_t i = 10; i < 90; ++i) {
        b.obj(i, fmt::format("<< /N {} /S (x) >>", i));
        // Must come before the second `obj` call for this number, which replaces `at[i]`.
        entries.emplace_back(i, b.at[i]);
        b.obj(i, fmt::format("<< /N {} /Dup true >>", i));  // a duplicate header for the same number
        // The entry i + 1000 leads to a header numbered i. If it were stored under that number,
        // the result would depend on which thread came last.
        entries.emplace_back(i + 1000, b.at[i]);
    }
    const std::size_t x = b.table(entries, "/Size 1090 /Root 1 0 R");
    const std::string file = b.finish(x);
    std::optional<document::ObjectTable> first;
    for (int threads : {1, 2, 8}) {
        // The limit holds while this object lives, so each round sets its own.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        auto doc = load(file);
        ASSERT_TRUE(doc);
        // The run with one thread comes first and is the reference for the other two.
        if (!first) first = doc->objects;
        else EXPECT_EQ(doc->objects, *first) << threads;
    }
    // Objects 1 and 2, the 80 plain objects and the 300 members; the 80 entries from 1010 to 1089
    // add nothing.
    EXPECT_EQ(first->size(), 2u + 80u + 300u);
}

}  // namespace
}  // namespace carbel::reader
