// Reading the cross-reference chain: classic tables, streams, hybrids,
// /Prev links and their loops, the section and entry limits; the store's
// construction from a trailer.
#include <gtest/gtest.h>

#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::xref {
namespace {

using testing::FileText;


// Nothing means that this exact pair of number and generation is not recorded; another generation
// of the same number does not count.
std::optional<EntryType> entry(const XRef& x, int num, int gen = 0) {
    auto e = x.lookup({num, gen});
    if (!e) return std::nullopt;
    return e->first;
}

// Holds no cross-reference section yet, so a test can add objects first and then call `table`, or
// write a section by hand from `offsets`.
FileText one_page() {
    FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<</Type /Page /Parent 2 0 R>>");
    return f;
}

TEST(XrefChain, ClassicTableOpens) {
    FileText f = one_page();
    f.table(" /Root 1 0 R");
    auto r = root_xref(f.data(), {});
    ASSERT_TRUE(r);
    // `second` tells whether the store came from a repair; here the table alone was enough.
    EXPECT_FALSE(r->second);
    EXPECT_EQ(r->first.root_id(), (ObjectIdentifier{1, 0}));
    EXPECT_EQ(r->first.repr()->pages_ref, (ObjRef{2, 0}));
    EXPECT_EQ(entry(r->first, 3)->offset, f.offsets[3]);
    EXPECT_FALSE(entry(r->first, 0));  // free entries are never recorded
}

TEST(XrefChain, StartxrefAndOffsetRules) {
    FileText f = one_page();
    const std::size_t at = f.table(" /Root 1 0 R");
    const std::string good = f.text;
    const std::string tail = "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    // Everything before the last "startxref", so that each case can put its own ending after an
    // intact table and trailer.
    const std::string head = good.substr(0, good.rfind("startxref"));
    struct Case {
        std::string text;
        bool opens;
    };
    // A comment may stand between the keyword and the number. A missing keyword, a negative number
    // or a word fails. The offset may fall on white space before the section but not inside its
    // keyword, so one byte early opens and one byte late does not.
    const Case cases[] = {
        {good, true},
        {head + "startxref\n% a comment\n" + std::to_string(at) + "\n", true},
        {head, false},
        {head + "startxref\n-5\n", false},
        {head + "startxref\nx\n", false},
        {head + "startxref\n" + std::to_string(at + 1) + "\n", false},  // inside "xref"
        {head + "startxref\n" + std::to_string(at - 1) + "\n", true},   // on white space before it
    };
    for (const Case& c : cases) {
        auto data = std::make_shared<const std::vector<std::uint8_t>>(c.text.begin(), c.text.end());
        EXPECT_EQ(root_xref(data, {}).has_value(), c.opens) << c.text.substr(c.text.size() - 30);
    }
}

TEST(XrefChain, TableEntryRules) {
    // Entries of 19 bytes, a non-digit, an offset past 32 bits.
    FileText f = one_page();
    f.table(" /Root 1 0 R");
    // True when the edited copy fails to open. The edits below fall after the start of the table,
    // so the object offsets and the startxref value stay right and only the edited entry can be
    // the cause.
    auto bad = [&](auto edit) {
        std::string t = f.text;
        edit(t);
        auto data = std::make_shared<const std::vector<std::uint8_t>>(t.begin(), t.end());
        return !root_xref(data, {});
    };
    const std::size_t first = f.text.find("0000000000 65535 f");
    EXPECT_TRUE(bad([&](std::string& t) { t[first + 3] = 'x'; }));
    // An entry is 20 bytes, so `first + 20` is the offset field of the second one. 4294967296 is
    // 2^32, the first value past 32 bits, and has ten digits, so the entry keeps its width.
    EXPECT_TRUE(bad([&](std::string& t) { t.replace(first + 20, 10, "4294967296"); }));
    EXPECT_TRUE(bad([&](std::string& t) {
        // Removes the space before each line end, which shortens the entries from 20 bytes to 19.
        // The newline is then at `p`, so the search goes on from there, and it stops at the
        // trailer.
        for (std::size_t p = t.find(" \n", first); p != std::string::npos && p < t.find("trailer"); p = t.find(" \n", p))
            t.erase(p, 1);
    }));
    // Adding 5 steps over "xref" and its newline, so an empty subsection is put before the real
    // one; it must be passed over without harm.
    EXPECT_FALSE(bad([&](std::string& t) { t.replace(t.find("xref\n0 ") + 5, 0, "0 0\n"); }));  // count 0
}

// An update after `f`: a table for `objects`, /Prev to `prev`.
void update(FileText& f, const std::vector<int>& objects, std::size_t prev, const std::string& extra = "") {
    // The new section starts at the current end of the text, and startxref gets this value.
    // Objects must therefore be added before the call, which also makes `offsets` point at their
    // newest copies.
    const std::size_t at = f.text.size();
    std::string t = "xref\n";
    for (int n : objects) {
        char line[40];
        // Each object gets a subsection of one entry, so the numbers need not be adjacent. The
        // entry is 10 + 1 + 5 + 1 + 1 characters plus a space and a newline, 20 bytes.
        std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", n, f.offsets[n]);
        t += line;
    }
    f.text += t + "trailer\n<</Root 1 0 R /Size 20 /Prev " + std::to_string(prev) + extra + ">>\nstartxref\n" +
              std::to_string(at) + "\n%%EOF\n";
}

TEST(XrefChain, NewerSectionsWinAndFreeEntriesHideNothing) {
    FileText f = one_page();
    f.obj(5, "(old)");
    const std::size_t first = f.table(" /Root 1 0 R");
    f.obj(5, "(new)");
    f.obj(6, "(six)", 1);
    update(f, {5}, first);
    // Object 6 generation 1 in a third update; a free entry for 3 there.
    const std::size_t second = f.text.rfind("\nxref\n") + 1;
    const std::size_t at = f.text.size();
    char line[80];
    std::snprintf(line, sizeof line, "xref\n3 1\n0000000000 00001 f \n6 1\n%010zu 00001 n \n", f.offsets[6]);
    f.text += std::string(line) + "trailer\n<</Root 1 0 R /Size 20 /Prev " + std::to_string(second) +
              ">>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    auto r = root_xref(f.data(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(entry(r->first, 5)->offset, f.offsets[5]);
    // The newest section lists 3 as free, but a free entry records nothing, so the entry from the
    // first table still answers.
    EXPECT_TRUE(entry(r->first, 3));
    EXPECT_TRUE(entry(r->first, 6, 1));
    // Object 6 was written and listed with generation 1 only.
    EXPECT_FALSE(entry(r->first, 6, 0));
}

// Sections are found through startxref and /Prev alone: a revision whose
// end-of-file marker is missing is read like any other, whichever
// revision it is.
TEST(XrefChain, RevisionsWithoutEndMarkersAreRead) {
    const std::string marker = "%%EOF\n";
    for (const bool first_marked : {true, false}) {
        for (const bool last_marked : {true, false}) {
            FileText f = one_page();
            f.obj(5, "(old)");
            const std::size_t first = f.table(" /Root 1 0 R");
            if (!first_marked) f.text.resize(f.text.size() - marker.size());
            f.obj(5, "(new)");
            f.obj(6, "(six)");
            update(f, {5, 6}, first);
            // `update` ends its text with the marker, so cutting that many bytes removes it and
            // nothing else.
            if (!last_marked) f.text.resize(f.text.size() - marker.size());
            auto r = root_xref(f.data(), {});
            const std::string name = std::string(first_marked ? "first marked" : "first unmarked") +
                                     (last_marked ? ", last marked" : ", last unmarked");
            ASSERT_TRUE(r) << name;
            EXPECT_FALSE(r->second) << name;
            EXPECT_EQ(entry(r->first, 5)->offset, f.offsets[5]) << name;
            EXPECT_EQ(entry(r->first, 6)->offset, f.offsets[6]) << name;
            // Object 3 is listed in the first table alone, so finding it shows that /Prev was
            // followed into the older revision.
            EXPECT_EQ(entry(r->first, 3)->offset, f.offsets[3]) << name;
        }
    }
}

TEST(XrefChain, LoopsAndTheSectionLimit) {
    FileText f = one_page();
    const std::size_t first = f.table(" /Root 1 0 R");
    // /Prev pointing at itself.
    FileText loop = f;
    // This one offset serves as startxref and as the section's own /Prev, which makes the shortest
    // possible loop.
    const std::size_t at = loop.text.size();
    loop.text += "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Root 1 0 R /Size 4 /Prev " + std::to_string(at) +
                 ">>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    // The loop ends in an error; sections already read are not used as a partial result.
    EXPECT_EQ(root_xref(loop.data(), {}).error(), OpenFailure::Unreadable());
    // Chains of 256 and 257 sections.
    auto chain = [&](int sections) {
        FileText c = f;
        // The table from `f` is section one and the loop adds `sections - 1` more, each linked to
        // the one before, so the chain has exactly `sections` sections.
        std::size_t prev = first;
        for (int k = 1; k < sections; ++k) {
            const std::size_t here = c.text.size();
            c.text += "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Root 1 0 R /Size 4 /Prev " +
                      std::to_string(prev) + ">>\n";
            prev = here;
        }
        // startxref names the newest section, so reading walks the whole chain back to the first
        // table.
        c.text += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
        return root_xref(c.data(), {}).has_value();
    };
    EXPECT_TRUE(chain(256));
    // 256 sections are still accepted; one more fails the whole read, even though the sections
    // themselves are well formed.
    EXPECT_FALSE(chain(257));
}

TEST(XrefChain, PrevAsReferenceAndXRefStm) {
    FileText f = one_page();
    const std::size_t first = f.table(" /Root 1 0 R");
    // /Prev 12 0 R, object 12 listed in the same section holding the offset.
    f.obj(12, std::to_string(first));
    const std::size_t at = f.text.size();
    char line[80];
    // When /Prev is followed, the older sections are not read yet, so the reference can be
    // resolved only through an entry of this section.
    std::snprintf(line, sizeof line, "xref\n12 1\n%010zu 00000 n \n", f.offsets[12]);
    f.text += std::string(line) + "trailer\n<</Root 1 0 R /Size 13 /Prev 12 0 R>>\nstartxref\n" +
              std::to_string(at) + "\n%%EOF\n";
    auto r = root_xref(f.data(), {});
    ASSERT_TRUE(r);
    // Object 3 is only in the first table, so this passes only if the offset was fetched from
    // object 12 and followed.
    EXPECT_TRUE(entry(r->first, 3));
    // An /XRefStm of -1 fails the table; a reference is ignored.
    for (const auto& [value, opens] : {std::pair<std::string, bool>{"-1", false}, {"9 0 R", true}}) {
        FileText g = one_page();
        g.table(" /Root 1 0 R /XRefStm " + value);
        EXPECT_EQ(root_xref(g.data(), {}).has_value(), opens) << value;
    }
}

// A cross-reference stream object `num` with `rows` of fields under /W.
std::string xref_stream(int num, const std::vector<std::vector<std::uint64_t>>& rows, std::array<int, 3> w,
                        const std::string& extra) {
    // Fields are written high byte first: 300 in two bytes gives 01 2C. A width of 0 writes
    // nothing. Bytes above the eighth are written as 0, because shifting a 64-bit value by 64 or
    // more is undefined.
    std::string data;
    for (const auto& row : rows)
        for (int k = 0; k < 3; ++k)
            for (int b = w[k] - 1; b >= 0; --b) data += static_cast<char>(b >= 8 ? 0 : (row[k] >> (8 * b)) & 0xFF);
    // /Length counts the rows alone, without the newline that stands before "endstream".
    return std::to_string(num) + " 0 obj\n<</Type /XRef /W [" + std::to_string(w[0]) + " " + std::to_string(w[1]) +
           " " + std::to_string(w[2]) + "]" + extra + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

TEST(XrefChain, CrossReferenceStreams) {
    FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<</Type /Page /Parent 2 0 R>>");
    // Object 11 is a bare reference stored inside the object stream, which the last fetch below
    // depends on.
    f.object_stream(4, {{10, "(ten)"}, {11, "7 0 R"}});
    f.obj(7, "<</Seven 7>>");
    auto build = [&](const std::vector<std::vector<std::uint64_t>>& rows, std::array<int, 3> w,
                     const std::string& extra) {
        // Works on a copy, so every build appends its stream at the same offset after the same
        // objects.
        FileText g = f;
        const std::size_t at = g.text.size();
        g.text += xref_stream(20, rows, w, " /Root 1 0 R" + extra) + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        return root_xref(g.data(), {});
    };
    // A row is type, second field, third field. Type 1 gives an offset and a generation; type 2
    // gives the object stream's number and the index in it, so {2, 4, 1} is the second object of
    // stream 4.
    const std::vector<std::vector<std::uint64_t>> rows = {
        {0, 0, 0}, {1, f.offsets[1], 0}, {1, f.offsets[2], 0}, {1, f.offsets[3], 0}, {1, f.offsets[4], 0},
        {2, 4, 0}, {2, 4, 1}, {1, f.offsets[7], 0}};
    // /Index [0 5 10 2 7 1]: objects 0-4, then 10-11, then 7.
    auto r = build(rows, {1, 2, 1}, " /Size 21 /Index [0 5 10 2 7 1 99]");
    // The 99 at the end of /Index has no count beside it, and the stream must still open.
    ASSERT_TRUE(r);
    EXPECT_EQ(*entry(r->first, 10), EntryType::Compressed(4, 0));
    EXPECT_EQ(*entry(r->first, 11), EntryType::Compressed(4, 1));
    EXPECT_EQ(entry(r->first, 7)->offset, f.offsets[7]);
    const reader::ReaderContext c = testing::context_of(r->first);
    EXPECT_EQ(testing::text_of(r->first.fetch<object::String>({10, 0}, c).value->bytes()), "ten");
    auto held = r->first.fetch<object::Dict>({11, 0}, c);
    // The body of 11 is only "7 0 R". The dictionary is reported as held under 7 0, the object it
    // really comes from, and not under 11.
    ASSERT_TRUE(held.is_held());
    EXPECT_EQ(held.held, (ObjectIdentifier{7, 0}));

    struct Case {
        std::array<int, 3> w;
        std::string extra;
        bool opens;
    };
    // /Size must be there and be a direct number. A type field of 9 bytes fails, and so does an
    // offset field of 5, although the test of eight-byte fields below accepts a width of 8.
    const Case cases[] = {
        {{1, 2, 1}, " /Index [0 5 10 2 7 1]", false},  // no /Size
        {{1, 2, 1}, " /Size 8 0 R /Index [0 5 10 2 7 1]", false},
        {{9, 2, 1}, " /Size 21 /Index [0 5 10 2 7 1]", false},
        {{1, 5, 1}, " /Size 21 /Index [0 5 10 2 7 1]", false},
    };
    for (const Case& k : cases) EXPECT_EQ(build(rows, k.w, k.extra).has_value(), k.opens) << k.extra;
    // A stream of free entries only reads with /W [1 5 1] (no wide field read).
    FileText g = f;
    const std::size_t at = g.text.size();
    g.text += xref_stream(20, {{0, 0, 0}}, {1, 5, 1}, " /Size 1") + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    // This stream has no /Root, so the section is read directly with a state of its own;
    // `root_xref` would need a catalog.
    ChainState state;
    EXPECT_TRUE(populate_xref_impl_inner(testing::bytes_of(g.text), at, state));
    // Type 3, and type 2 without a second field.
    for (const auto& bad : {std::vector<std::uint64_t>{3, 0, 0}}) {
        FileText h = f;
        const std::size_t p = h.text.size();
        h.text += xref_stream(20, {bad}, {1, 2, 1}, " /Size 1");
        ChainState s;
        // An unknown entry type fails the section; the row is not skipped.
        EXPECT_FALSE(populate_xref_impl_inner(testing::bytes_of(h.text), p, s));
    }
    FileText h = f;
    const std::size_t p = h.text.size();
    // With /W [1 0 1] the row is just two bytes, type and index, so it names no object stream to
    // look in.
    h.text += xref_stream(20, {{2, 0, 0}}, {1, 0, 1}, " /Size 1");
    ChainState s;
    EXPECT_FALSE(populate_xref_impl_inner(testing::bytes_of(h.text), p, s));
}

// Which entry answers when a number comes again: later rows of one stream
// over earlier ones, newer sections over older ones, a hybrid table over its
// /XRefStm stream; other generations of a number and numbers far past the
// others each keep their own entry.
TEST(XrefChain, RepeatedNumbersAnswerByPrecedence) {
    FileText f = one_page();
    f.obj(5, "(five)");
    f.obj(6, "(six)");
    f.object_stream(4, {{9, "(nine)"}, {10, "(ten)"}});
    const std::size_t first = f.table(" /Root 1 0 R");
    // These copies of object 5 are appended by hand, which keeps the offset of each in its own
    // variable for the rows and the expected entries below.
    const std::size_t five_a = f.text.size();
    f.text += "5 0 obj\n(five a)\nendobj\n";
    const std::size_t five_gen2 = f.text.size();
    f.text += "5 2 obj\n(five two)\nendobj\n";
    const std::size_t five_b = f.text.size();
    f.text += "5 0 obj\n(five b)\nendobj\n";
    // A stream section: 5 three times (the last row for generation 0 wins),
    // 9 and a far number compressed.
    const std::size_t stream_at = f.text.size();
    // The /Index pairs take the rows in turn: 5 gets `five_a`, 5 generation 2 gets `five_gen2`, 9
    // gets index 0 of stream 4, 40000 gets index 1, and 5 comes again with `five_b`. /Size is
    // 40001 so that it covers number 40000.
    f.text += xref_stream(20,
                          {{1, five_a, 0}, {1, five_gen2, 2}, {2, 4, 0}, {2, 4, 1}, {1, five_b, 0}},
                          {1, 4, 1},
                          " /Root 1 0 R /Size 40001 /Index [5 1 5 1 9 1 40000 1 5 1] /Prev " +
                              std::to_string(first));
    // A hybrid table over it: 6 in the table and, compressed, in its
    // /XRefStm stream with 10 and 11.
    const std::size_t six_new = f.text.size();
    f.text += "6 0 obj\n(six new)\nendobj\n";
    const std::size_t side_at = f.text.size();
    // Here 6 points to index 1 of stream 4, an entry that must lose to the table's own. 10 and 11
    // are listed nowhere in that table, so they can only come from this stream.
    f.text += xref_stream(21, {{2, 4, 1}, {2, 4, 1}, {2, 4, 0}}, {1, 4, 1}, " /Size 12 /Index [6 1 10 2]");
    const std::size_t table_at = f.text.size();
    char line[80];
    std::snprintf(line, sizeof line, "xref\n6 1\n%010zu 00000 n \n", six_new);
    f.text += std::string(line) + "trailer\n<</Root 1 0 R /Size 40001 /Prev " + std::to_string(stream_at) +
              " /XRefStm " + std::to_string(side_at) + ">>\nstartxref\n" + std::to_string(table_at) + "\n%%EOF\n";
    auto r = root_xref(f.data(), {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->second);
    struct Case {
        int num, gen;
        std::optional<EntryType> entry;
    };
    // Beyond the winners, this checks that nothing is made up: 5 generation 1, the neighbour
    // 39999, the free object 0 and a negative number all give no entry.
    const Case cases[] = {
        {5, 0, EntryType::InFile(five_b)},
        {5, 2, EntryType::InFile(five_gen2)},
        {5, 1, std::nullopt},
        {6, 0, EntryType::InFile(six_new)},
        {9, 0, EntryType::Compressed(4, 0)},
        {10, 0, EntryType::Compressed(4, 1)},
        {11, 0, EntryType::Compressed(4, 0)},
        {40000, 0, EntryType::Compressed(4, 1)},
        {40000, 1, std::nullopt},
        {39999, 0, std::nullopt},
        {3, 0, EntryType::InFile(f.offsets[3])},
        {4, 0, EntryType::InFile(f.offsets[4])},
        {0, 0, std::nullopt},
        {-1, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(entry(r->first, c.num, c.gen), c.entry) << c.num << " " << c.gen;
    const reader::ReaderContext context = testing::context_of(r->first);
    auto text = [&](int num, int gen) {
        auto s = r->first.fetch<object::String>({num, gen}, context);
        // A failed fetch becomes "-", so it shows up as a plain text mismatch.
        return s.is_value() ? testing::text_of(s.value->bytes()) : std::string("-");
    };
    EXPECT_EQ(text(5, 0), "five b");
    EXPECT_EQ(text(5, 2), "five two");
    EXPECT_EQ(text(6, 0), "six new");
    EXPECT_EQ(text(10, 0), "ten");
    // The fetches above were all answered from the chain's entries, without falling back on a
    // repair.
    EXPECT_EQ(r->first.repr()->repairs.load(), 0u);
}

TEST(XrefChain, EightByteFieldsAndSubsectionChecks) {
    EntryMap section;
    ChainState state;
    // One row under widths 1, 8 and 1: type 1, offset 9 over eight bytes, generation 0. The call
    // reads it as object 5.
    const std::uint8_t ok[] = {1, 0, 0, 0, 0, 0, 0, 0, 9, 0};
    Reader r{Bytes(ok)};
    EXPECT_TRUE(xref_stream_subsection(r, 5, 1, 1, 8, 1, section, state));
    ASSERT_TRUE(section.find({5, 0}));
    EXPECT_EQ(section.find({5, 0})->offset, 9u);
    // The 1 is the fourth of the eight offset bytes, so the value is 2^32 + 9 = 4294967305, which
    // does not fit in 32 bits. The wide field itself is fine; its value is not.
    const std::uint8_t high[] = {1, 0, 0, 0, 1, 0, 0, 0, 9, 0};
    Reader h{Bytes(high)};
    EXPECT_FALSE(xref_stream_subsection(h, 5, 1, 1, 8, 1, section, state));
    Reader past{Bytes(ok)};
    // The second object number would be INT32_MAX + 1. Two rows of 4 bytes fit in the 10 given, so
    // it is the number that fails and not the data.
    EXPECT_FALSE(xref_stream_subsection(past, INT32_MAX, 2, 1, 2, 1, section, state));
    Reader zero{Bytes(ok)};
    // With all widths 0 an entry takes no bytes, so the data could never bound the count.
    EXPECT_FALSE(xref_stream_subsection(zero, 0, 1, 0, 0, 0, section, state));
    Reader short_data{Bytes(ok)};
    // Three rows of 1 + 2 + 1 bytes need 12, and there are 10.
    EXPECT_FALSE(xref_stream_subsection(short_data, 0, 3, 1, 2, 1, section, state));
}

// A stream listing more entries than one chain read records fails, and
// the document still opens through the repair scan.
TEST(XrefChain, EntryLimitFailsTheSectionAndTheScanOpens) {
    auto with_entries = [](std::size_t n) {
        FileText f;
        f.catalog("3 0 R", 1);
        f.obj(3, "<</Type /Page /Parent 2 0 R>>");
        const std::string zeros(n, '\0');  // W [1 0 0]: n free entries
        // Compressing the zeros keeps the file small although the stream unpacks to one byte per
        // entry.
        const std::string packed = testing::deflate(zeros);
        const std::size_t at = f.text.size();
        f.text += "9 0 obj\n<</Type /XRef /W [1 0 0] /Size " + std::to_string(n) +
                  " /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(packed.size()) + ">>\nstream\n" +
                  packed + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return f;
    };
    ChainState state;
    auto at_limit = with_entries(CHAIN_ENTRY_LIMIT);
    // Exactly the limit is accepted. The section's offset is found again from its object header,
    // since the helper returns only the file.
    EXPECT_TRUE(populate_xref_impl_inner(testing::bytes_of(at_limit.text), at_limit.text.rfind("9 0 obj"), state));
    auto over = with_entries(CHAIN_ENTRY_LIMIT + 1);
    EXPECT_FALSE(root_xref(over.data(), {}));
    // `root_xref` has just refused this text, so the single page counted below comes from the
    // repair scan.
    auto pdf = testing::open_text(over.text);
    ASSERT_TRUE(pdf);
    EXPECT_EQ((*pdf)->pages.len(), 1u);
}

TEST(Store, TrailerCatalogAndVersion) {
    struct Case {
        std::string catalog, trailer;
        bool opens;
        std::optional<pdf::PdfVersion> version;
    };
    // /Version /1.10 counts as 1.1, and an unknown 1.8 leaves the version empty without stopping
    // the open. /Pages and /Root must be references, and /Root must lead to an object. An /Encrypt
    // reference to a missing object is passed over, and the document opens as unencrypted.
    const Case cases[] = {
        {"<</Type /Catalog /Pages 2 0 R /Version /1.7>>", " /Root 1 0 R", true, pdf::PdfVersion::Pdf17},
        {"<</Type /Catalog /Pages 2 0 R /Version /1.10>>", " /Root 1 0 R", true, pdf::PdfVersion::Pdf11},
        {"<</Type /Catalog /Pages 2 0 R /Version /2.0>>", " /Root 1 0 R", true, pdf::PdfVersion::Pdf20},
        {"<</Type /Catalog /Pages 2 0 R /Version /1.8>>", " /Root 1 0 R", true, std::nullopt},
        {"<</Type /Catalog /Pages <</Kids []>>>>", " /Root 1 0 R", false, std::nullopt},
        {"<</Type /Catalog /Pages 2 0 R>>", " /Root <</Pages 2 0 R>>", false, std::nullopt},
        {"<</Type /Catalog /Pages 2 0 R>>", " /Root 8 0 R", false, std::nullopt},
        {"<</Type /Catalog /Pages 2 0 R>>", " /Root 1 0 R /Encrypt 8 0 R", true, std::nullopt},
    };
    for (const Case& c : cases) {
        FileText f;
        f.obj(1, c.catalog);
        f.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        f.obj(3, "<</Type /Page /Parent 2 0 R>>");
        f.table(c.trailer);
        auto r = root_xref(f.data(), {});
        ASSERT_EQ(r.has_value(), c.opens) << c.catalog << c.trailer;
        if (!r) continue;
        EXPECT_EQ(r->first.repr()->catalog_version, c.version) << c.catalog;
        EXPECT_FALSE(r->first.decrypts());
    }
}

TEST(Store, EncryptionFailuresAreFinal) {
    FileText f = one_page();
    // Here object 8 exists, unlike in the /Encrypt case of the test above, so encryption is really
    // attempted and its failure counts.
    f.obj(8, "<</Filter /Standard /V 3 /R 3>>");
    f.table(" /Root 1 0 R /Encrypt 8 0 R");
    auto r = root_xref(f.data(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OpenFailure::Decryption(crypto::DecryptionError::UnsupportedAlgorithm));
    EXPECT_EQ(r.error().message(), "UnsupportedAlgorithm");
    // The repair scan does not get round the failure: a full open ends with the same message.
    auto pdf = testing::open_text(f.text);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().message(), "UnsupportedAlgorithm");
}

TEST(XrefChain, UnreachablePagesRepairWhenEarlierUpdatesExist) {
    // The newest trailer has no /Prev and its /Pages cannot be fetched.
    for (bool earlier : {false, true}) {
        FileText f = one_page();
        // Only the word matters here: no /Prev leads to this older startxref, and its offset 0 is
        // not a section.
        if (earlier) f.text += "% an old startxref\nstartxref\n0\n";
        // Lists objects 1 and 3 but not 2, so the catalog is found while its page tree is not.
        f.table(" /Root 1 0 R", {1, 3});
        auto r = root_xref(f.data(), {});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->second, earlier);
        // The repair scan finds object 2 in the text and records it. Without the earlier startxref
        // no repair runs, and the store opens with 2 still unknown.
        EXPECT_EQ(r->first.lookup({2, 0}).has_value(), earlier);
    }
}

}  // namespace
}  // namespace lurra_syntax::xref
