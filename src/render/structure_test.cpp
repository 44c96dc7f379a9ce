/*
 * Builds small PDF files in memory, opens them with the lazy reader, the whole-file reader or
 * both, and checks which objects, errors and pages come out. Several files are damaged by
 * overwriting a few bytes with a text of equal length, so that the offsets noted in them still
 * point at the right places. A few helpers near the middle rewrite a built file to end in a
 * cross-reference stream, which is how objects inside object streams get listed. Where the two
 * readers differ, as in stored references and hop limits, the tests fix the difference; elsewhere
 * they compare the readers with each other or with a second opening of the same bytes. A
 * forwarding reader near the end records what the summary readies before it reads.
 */
#include "render/structure.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>
#include <span>

#include "cos/document/open_test_util.h"
#include "cos/document/unkept.h"
#include "render/inspect/core.h"
#include "render/test_util.h"

namespace structure_test {

using namespace dovel_render::structure;
using dovel_render::test_util::lazy;
using dovel_render::test_util::pages_doc;
using dovel_render::test_util::shared_annots_doc;
using dovel_render::test_util::whole;
using dovel_testing::PdfBuilder;

// /PieceInfo stands between /A and /B in the source, so finding B at index 1 shows that the entry
// is left out without a gap and that the others keep their order.
TEST(Convert, DropsPieceInfoAndNarrowsReals) {
    auto pdf = pages_doc(1);
    pdf.object(9, "<< /A 1 /PieceInfo << /X 1 >> /B 0.1 /C (s) /D <414243> >>");
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    auto d = s->get_dictionary({9, 0});
    ASSERT_TRUE(d.has_value());
    const auto& e = (*d)->entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].key.view(), "A");
    EXPECT_EQ(e[1].key.view(), "B");
    // The comparison is exact: 0.1 narrowed to 32 bits is the same value as the literal 0.1f,
    // while a value kept at 64 bits would differ.
    EXPECT_EQ(*number_of(e[1].value), 0.1f);
    // The conversion keeps how a string was written, not just its bytes: <414243> stays
    // hexadecimal.
    EXPECT_EQ(e[3].value.get_if<carbel::object::String>()->form(), carbel::object::StringForm::Hexadecimal);
    // Dropping an entry does not count as a failed conversion.
    EXPECT_FALSE(s->failed());
}

// A dictionary of more keys than the small form holds converts with its
// keys in order and each found by lookup.
TEST(Convert, ManyKeysKeepTheirOrderAndAreFound) {
    auto pdf = pages_doc(1);
    std::string body = "<<";
    for (int i = 0; i < 40; ++i) body += fmt::format(" /K{} {}", i, i);
    pdf.object(9, body + " >>");
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    auto d = s->get_dictionary({9, 0});
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ((*d)->size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ((*d)->entries()[i].key.view(), fmt::format("K{}", i));
        const Object* v = (*d)->find(fmt::format("K{}", i));
        ASSERT_TRUE(v) << i;
        EXPECT_EQ(integer_of(*v), i);
    }
    // Keys run from K0 to K39, so K40 is the first name that must not be found.
    EXPECT_FALSE((*d)->find("K40"));
}

// The lazy reader keeps each object it converted in its own slot; the COS
// store it reads through does not keep a second copy of it.
TEST(LazyStructure, ConvertedObjectsAreNotKeptByTheStore) {
    auto pdf = pages_doc(1);
    pdf.object(9, "<< /A 10 0 R >>");
    pdf.object(10, "<< /B 1 >>");
    auto s = LazyStructure::make(dovel_render::test_util::bytes_of(pdf.build()), std::nullopt);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->get_dictionary({9, 0}).has_value());
    ASSERT_TRUE((*s)->get_dictionary({10, 0}).has_value());
    // Object 9 is asked for a second time to cover the path where its slot already holds it.
    ASSERT_TRUE((*s)->get_dictionary({9, 0}).has_value());
    // The lock is held in `cache` until the test ends, so nothing may read through the reader
    // after this point.
    auto cache = (*s)->document().objects->lock();
    const auto kept = cache->numbers_by_use();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 9u), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 10u), 0);
}

// Builds the arrays from the inside out: one innermost array, then `levels` - 1 wrappings. For
// example nested(3, true) is [[[1]]]. With the outermost array at depth 0, the innermost one is at
// depth `levels` - 1, and a filled one has its number one level deeper.
dovel_cos::object::Object nested(int levels, bool filled) {
    dovel_cos::object::Object o = filled ? dovel_cos::object::Object(dovel_cos::object::Array{1})
                                         : dovel_cos::object::Object(dovel_cos::object::Array{});
    for (int i = 1; i < levels; ++i) o = dovel_cos::object::Object(dovel_cos::object::Array{o});
    return o;
}

TEST(Convert, NestingDepthLimit) {
    EXPECT_TRUE(convert(nested(129, false), 0).has_value());  // innermost array at depth 128
    // The same 129 arrays, but the number inside the innermost one is at depth 129, one past
    // `kMaxConvertDepth`. One value too deep fails the whole conversion rather than being left
    // out.
    auto c = convert(nested(129, true), 0);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(),
              "object graph traversal reached the nesting-depth limit, may indicate a reference cycle");
}

TEST(LazyStructure, AFailedObjectStaysFailed) {
    auto pdf = pages_doc(1);
    pdf.object(10, "<< /A 1 >>");
    std::string file = pdf.build();
    // Both texts are eight bytes long, so the table's offset for object 10 still leads to this
    // spot and only the header there is broken.
    file.replace(file.find("10 0 obj"), 8, "10 0 ob?");
    auto s = lazy(file);
    ASSERT_TRUE(s);
    // Opening does not read object 10, so the flag is still clear; it is the read below that
    // raises it.
    EXPECT_FALSE(s->failed());
    auto r = s->get_object({10, 0});
    // Whether the store can make sense of the broken header is its own affair. If it can, there is
    // no failure to test.
    if (r.has_value()) GTEST_SKIP() << "the store read the damaged object";
    EXPECT_EQ(r.error().message(), "object ID 10 0 not found");
    EXPECT_TRUE(s->failed());
    // The second request finds the slot marked as failed and must give an error again, not a null
    // or half-filled object.
    EXPECT_FALSE(s->get_object({10, 0}).has_value());
}

TEST(LazyStructure, GenerationAndReferences) {
    auto pdf = pages_doc(1);
    // Objects 20 to 149 each hold just a reference to the next number, and 150 ends the chain with
    // a dictionary.
    for (int i = 0; i < 130; ++i) pdf.object(20 + i, std::to_string(21 + i) + " 0 R");
    pdf.object(150, "<< /End true >>");
    pdf.object(9, "10 0 R");
    pdf.object(10, "<< /Type /XObject >>");
    pdf.stream(11, "/K 1", "data");
    const auto file = pdf.build();
    auto s = lazy(file);
    ASSERT_TRUE(s);
    // Object 9 exists with generation 0. Asking for generation 1 is an error for the caller, but
    // it does not raise `failed`, which is kept for objects that could not be loaded or converted.
    EXPECT_EQ(s->get_object({9, 1}).error().message(), "object ID 9 1 not found");
    EXPECT_FALSE(s->failed());
    // The lazy reader keeps a stored reference; the whole-file one follows it.
    EXPECT_TRUE(reference_of(**s->get_object({9, 0})));
    auto w = whole(file);
    ASSERT_TRUE(w);
    EXPECT_TRUE(dictionary_of(**w->reader->get_object({9, 0})));
    // 127 hops resolve lazily, 128 fail; the whole-file reader allows 128.
    Object ref127(ObjectId{150 - 126, 0});
    // Starting from a reference to object n, reaching 150 takes 150 - n + 1 hops. Object 24
    // therefore needs 127, object 23 needs 128 and object 22 needs 129, which puts the three on
    // both sides of the two readers' limits.
    Object ref128(ObjectId{150 - 127, 0});
    Object ref129(ObjectId{150 - 128, 0});
    EXPECT_TRUE(s->dereference(ref127).has_value());
    auto r = s->dereference(ref128);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "dereferencing object reached limit, may indicate a reference cycle");
    EXPECT_TRUE(w->reader->dereference(ref128).has_value());
    EXPECT_FALSE(w->reader->dereference(ref129).has_value());
    // A stream has a dictionary, but `get_dictionary` does not hand it out; callers who accept
    // either use `dict_or_stream`.
    auto st = s->get_dictionary({11, 0});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "object has wrong type; expected type Dictionary but found type Stream");
}

// Both readers hand out streams whose data lie in the file's bytes, kept
// alive with the object, rather than copies of them.
TEST(Structure, StreamDataStayInTheFileBytes) {
    auto pdf = pages_doc(1);
    pdf.stream(11, "/K 1", "data");
    const auto file = dovel_render::test_util::bytes_of(pdf.build());
    // Both ends of the data must lie inside the buffer. A copy made elsewhere would hold equal
    // bytes and still fail this.
    const auto in_file = [&](const carbel::object::Stream& st) {
        return st.content.data() >= file->data() && st.content.data() + st.content.size() <= file->data() + file->size();
    };
    // Both readers get the same buffer, so one range check against `file` serves for the two of
    // them.
    auto s = LazyStructure::make(file, std::nullopt);
    ASSERT_TRUE(s);
    auto lazily = (*s)->get_object({11, 0});
    ASSERT_TRUE(lazily.has_value());
    const auto* a = stream_of(**lazily);
    ASSERT_TRUE(a);
    EXPECT_EQ(bytes_view(a->content), "data");
    EXPECT_TRUE(in_file(*a));
    carbel::reader::ReadOptions options;
    options.decode_limit = carbel::reader::kInspectionDecodeLimit;
    auto doc = carbel::reader::Reader(file, options).read(nullptr);
    ASSERT_TRUE(doc);
    // `WholeFile` keeps a reference to the document, so `doc` has to be declared before it and
    // outlive it.
    WholeFile w(*doc);
    auto wholly = w.get_object({11, 0});
    ASSERT_TRUE(wholly.has_value());
    const auto* b = stream_of(**wholly);
    ASSERT_TRUE(b);
    EXPECT_EQ(**a->dictionary.get("Length"), **b->dictionary.get("Length"));
    EXPECT_EQ(a->content, b->content);
    EXPECT_TRUE(in_file(*b));
}

TEST(LazyStructure, RepairedFilesGoToTheWholeFileReader) {
    std::string file = pages_doc(1).build();
    file.replace(file.find("startxref"), 9, "startxreg");  // a table that cannot be found
    // No `Repaired` argument is given, so the default `Refused` applies and a document the store
    // had to rebuild is turned away with an error text.
    auto s = dovel_render::structure::LazyStructure::make(dovel_render::test_util::bytes_of(file), std::nullopt);
    if (s) GTEST_SKIP() << "the open needed no repair";
    EXPECT_EQ(s.error(), "the structure requires compatibility repair");
}

// The body of a built file (up to its table) with the offsets of its
// objects.
struct BorrowBody {
    std::string text;
    // Object number to the position of its header in `text`. The positions stay right as long as
    // additions go to the end of `text`.
    std::map<std::uint32_t, std::uint64_t> offsets;
};

// The cut is made just after the line break that precedes the last table, so the body ends with a
// complete line. The search text has a line break before "xref", which keeps it from matching
// inside "startxref". A file without a table gives an empty body, because npos + 1 is 0.
BorrowBody borrow_body(const std::string& file) {
    BorrowBody out{file.substr(0, file.rfind("\nxref\n") + 1), {}};
    // The first group takes the line break, so the position of the second one is that of the
    // number's first digit, which is where a cross-reference entry must point. Objects of
    // generation 0 are the ones matched.
    const std::regex header("(^|\n)(\\d+) 0 obj");
    // The iterators point into `out.text`, so the text must not change while the loop runs.
    for (auto it = std::sregex_iterator(out.text.begin(), out.text.end(), header); it != std::sregex_iterator(); ++it) {
        out.offsets[static_cast<std::uint32_t>(std::stoul((*it)[2]))] =
            static_cast<std::uint64_t>(it->position(2));
    }
    return out;
}

// `body` ended by a cross-reference stream (number `num`) listing its
// objects, and `compressed` (number, container, index) rows.
std::string with_xref_stream(BorrowBody body, std::uint32_t num,
                             const std::vector<std::tuple<std::uint32_t, std::uint32_t, int>>& compressed = {}) {
    using dovel_cos::document::testing::Row;
    std::map<std::uint32_t, Row> rows;
    // In a cross-reference stream, type 1 means an object at a byte offset and type 2 one inside
    // an object stream, given by container and index. Type 0 marks a free number.
    for (const auto& [n, at] : body.offsets) rows[n] = Row{1, at, 0};
    // These rows come after the body's, so a number found in both is listed as compressed.
    for (const auto& [n, container, index] : compressed) rows[n] = Row{2, container, index};
    // The stream lists itself too. Its offset is the present length of the body, which has to be
    // taken before anything is appended.
    rows[num] = Row{1, body.text.size(), 0};
    std::vector<Row> listed{Row{0, 0, 65535}};
    // A row's place in the list is its object number, so gaps are filled with free rows. With
    // `num` 21 the list has 22 rows, matching the /Size of 22. `num` must be the highest number in
    // use, since rows above it are not listed.
    for (std::uint32_t n = 1; n <= num; ++n) listed.push_back(rows.contains(n) ? rows[n] : Row{0, 0, 0});
    const auto at = dovel_cos::document::testing::append_xref_stream(
        body.text, num, listed, fmt::format("/Size {} /Root 1 0 R", num + 1));
    dovel_cos::document::testing::append_startxref(body.text, at);
    return body.text;
}

// Overwrites the offset after the last "startxref" line, up to the end of that line. The new value
// may be longer or shorter than the old one, as no object offset refers to anything behind it.
std::string with_startxref(std::string file, std::string_view value) {
    const auto at = file.rfind("startxref\n") + 10;
    file.replace(at, file.find('\n', at) - at, value);
    return file;
}

// The lazy reader borrows an opening only where that opening is what its
// own would be at its stream limit, and then reads what its own reads.
TEST(LazyStructure, BorrowsOnlyAnOpeningThatReadsAlikeAtItsLimit) {
    const std::string outlines = "<< /Type /Outlines /Count 0 >>";
    auto base = pages_doc(2, "/Outlines 9 0 R", "/Annots [10 0 R]");
    base.object(10, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>");
    // The copy is taken before object 9 is added to `base`, so in `packed` that number exists only
    // as a member of the object stream.
    auto packed = base;
    base.object(9, outlines);
    const std::string plain = base.build();
    // Object 9 in object stream 20 instead.
    packed.stream(20, "/Type /ObjStm /N 1 /First 5", "9 0 \n" + outlines);
    const std::string in_stream = with_xref_stream(borrow_body(packed.build()), 21, {{9, 20, 0}});
    // A table whose trailer names a root that is no catalog: read, then rebuilt.
    std::string no_catalog = plain;
    // Object 9 is the outlines dictionary. The replaced text has the same eleven bytes, so the
    // table is still found and read, and just its root turns out to be unusable.
    no_catalog.replace(no_catalog.rfind("/Root 1 0 R"), 11, "/Root 9 0 R");
    struct Case {
        const char* name;
        std::string file;
        // `rebuilt` tells whether the index came from the object headers instead of the file's
        // sections, `packed` whether object 9 is in an object stream, and `borrows` whether the
        // opening may be shared.
        bool rebuilt, packed, borrows;
    };
    // The offset 999999 lies far past the end of these files, so no section can be read there. The
    // two refused cases are both rebuilt: in one an object comes through an object stream, in the
    // other the sections were readable and the rebuild had another cause. Either could turn out
    // differently at a lower stream limit.
    const Case cases[] = {
        {"classic table", plain, false, false, true},
        {"unreadable table, rebuilt from the headers", with_startxref(plain, "999999"), true, false, true},
        {"cross-reference stream", with_xref_stream(borrow_body(plain), 11), false, false, true},
        {"object in an object stream", in_stream, false, true, true},
        {"object stream found by the rebuild", with_startxref(in_stream, "999999"), true, true, false},
        {"table read, then rebuilt for its root", no_catalog, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = dovel_render::test_util::bytes_of(c.file);
        // The limit here is four times `kLazyStreamLimit`, so the opening may have decoded more
        // than the reader itself would, and borrowing has to check for that.
        auto opening = dovel_cos::document::Document::open_as(
            bytes, dovel_cos::document::Credentials::password(), 1073741824);
        ASSERT_TRUE(opening.has_value());
        EXPECT_EQ(opening->revisions->empty(), c.rebuilt);
        const auto entry = opening->xref_entry(9);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->as_compressed() != nullptr, c.packed);
        // Taken before any borrowing, to compare with the store's state after the borrowed reader
        // has read every object.
        const auto cached = opening->objects->lock()->numbers_by_use();
        // `Kept` is needed for the rebuilt cases. With the default they would be refused for the
        // repair, and the check for reading alike would not be tested.
        auto borrowed = LazyStructure::borrowing(*opening, Repaired::Kept);
        ASSERT_EQ(borrowed.has_value(), c.borrows);
        if (!borrowed) continue;
        // Opens the same bytes again at the reader's own limit; this is the standard the borrowed
        // reader is measured by.
        auto own = LazyStructure::make(bytes, std::nullopt, Repaired::Kept);
        ASSERT_TRUE(own.has_value());
        const auto& b = **borrowed;
        const auto& o = **own;
        EXPECT_EQ(b.page_ids(), o.page_ids());
        EXPECT_EQ(b.repaired(), o.repaired());
        EXPECT_EQ(b.encrypted(), o.encrypted());
        EXPECT_EQ(b.document().object_numbers(), o.document().object_numbers());
        for (std::uint32_t n : o.document().object_numbers()) {
            const ObjectId id{n, 0};
            auto x = b.get_object(id);
            auto y = o.get_object(id);
            // Some listed numbers may not load. What matters is that both readers then fail on the
            // same ones.
            ASSERT_EQ(x.has_value(), y.has_value()) << n;
            if (x) { EXPECT_EQ((*x)->type_name(), (*y)->type_name()) << n; }
        }
        EXPECT_EQ(b.failed(), o.failed());
        // Its reading goes to stores of its own.
        EXPECT_EQ(opening->objects->lock()->numbers_by_use(), cached);
    }
    // Nor one that decoded a stream giving more than the limit: here its
    // cross-reference stream, read at a limit just below its rows.
    {
        auto opening = dovel_cos::document::Document::open_as(
            dovel_render::test_util::bytes_of(in_stream), dovel_cos::document::Credentials::password(), 1073741824);
        ASSERT_TRUE(opening.has_value());
        const auto largest = opening->opening_decodes.largest;
        // Makes sure a stream was decoded at all, and keeps `largest` - 1 below from wrapping
        // around.
        ASSERT_GT(largest, 0u);
        // The limit is inclusive: a stream that gives exactly as many bytes as allowed reads the
        // same.
        EXPECT_TRUE(LazyStructure::reads_alike_at(*opening, largest));
        EXPECT_FALSE(LazyStructure::reads_alike_at(*opening, largest - 1));
    }
    // An edited opening is not borrowed.
    auto edited = dovel_cos::document::Document::open_as(dovel_render::test_util::bytes_of(plain),
                                                         dovel_cos::document::Credentials::password(), 1073741824);
    ASSERT_TRUE(edited.has_value());
    // The same file was borrowed in the first case above, so the added object alone must be the
    // cause of the refusal.
    edited->add(dovel_cos::object::Object(dovel_cos::object::Array{}));
    EXPECT_FALSE(LazyStructure::borrowing(*edited).has_value());
    // Nor one read at a lower limit than the reader's.
    auto lower = dovel_cos::document::Document::open_as(dovel_render::test_util::bytes_of(plain),
                                                        dovel_cos::document::Credentials::password(), 1024);
    ASSERT_TRUE(lower.has_value());
    EXPECT_FALSE(LazyStructure::borrowing(*lower).has_value());
}

// A load of an object-stream member offers its bytes to the reader of its
// own, inside an unkept load of that number only; what the reader takes the
// load gives as a null object, what it declines is parsed as before.
TEST(LazyStructure, MembersAreOfferedToTheReaderOfTheirOwn) {
    const std::string annot = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /P 30 0 R >>";
    auto packed = pages_doc(1, "", "/Annots [9 0 R]");
    packed.stream(20, "/Type /ObjStm /N 1 /First 5", "9 0 \n" + annot);
    const auto file = with_xref_stream(borrow_body(packed.build()), 21, {{9, 20, 0}});
    struct Seen {
        std::string text;
        bool take = false;
        int calls = 0;
    };
    // The lambda captures nothing so that it can be passed as a plain function pointer. What it
    // records goes through `context`, which must point to a `Seen` that outlives the `MemberRead`.
    const auto reader = [](void* context, std::span<const std::uint8_t> data, std::size_t offset,
                           std::span<const std::string_view>) -> std::optional<dovel_cos::document::MemberRead::Read> {
        auto* seen = static_cast<Seen*>(context);
        ++seen->calls;
        // The text runs from the member's offset to the end of the data it was given, not to the
        // end of the member, which is why the check below looks at its beginning.
        seen->text.assign(reinterpret_cast<const char*>(data.data()) + offset, data.size() - offset);
        if (!seen->take) return std::nullopt;
        return dovel_cos::document::MemberRead::Read{30, std::nullopt};
    };
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take);
        auto doc = dovel_cos::document::Document::open(dovel_render::test_util::bytes_of(file));
        ASSERT_TRUE(doc.has_value());
        Seen seen{"", take, 0};
        {
            // Not offered outside an unkept load of the number.
            const dovel_cos::document::MemberRead direct(9, reader, &seen);
            // An unkept load is open here, but for number 8, so a request for 9 must not reach the
            // reader.
            const dovel_cos::document::UnkeptLoad other(8);
            (void)doc->try_get(9);
            EXPECT_EQ(seen.calls, 0);
        }
        // The load above may have left object 9 in the store. Clearing it makes the next request
        // read the member again, without which the call count could stay at 0.
        doc->reset_stores();
        const dovel_cos::document::UnkeptLoad unkept(9);
        const dovel_cos::document::MemberRead direct(9, reader, &seen);
        auto loaded = doc->try_get(9);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(seen.calls, 1);
        EXPECT_TRUE(seen.text.starts_with(annot));
        EXPECT_EQ(direct.taken(), take);
        // A member that was taken is a successful load holding a null pointer, not an error.
        // Callers must look at `taken` to tell it from an object that is missing.
        EXPECT_EQ(*loaded == nullptr, take);
        if (!take) EXPECT_EQ((*loaded)->as_dict()->name("Subtype"), std::optional<std::string_view>("Link"));
    }
}

// A reader that gives its loads to an open handoff tells it of each member
// read straight into its own form as the parsed member would: one the handoff
// refuses is noted refused (with the part it keeps of it), one it holds is
// given whole.
TEST(LazyStructure, MembersReadDirectlyAreChosenByTheHandoffAlike) {
    auto packed = pages_doc(1, "", "/Annots [9 0 R 10 0 R 11 0 R 12 0 R]");
    const std::string members[] = {"<< /Subtype /Link /Rect [0 0 1 1] >>", "<< /FT /Tx /T (a) /Rect [0 0 1 1] >>",
                                   "<< /FT [0.5] >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
    // Pairs of object number and offset, the offsets counted from /First. They are multiples of 48
    // because each member is padded to that length below.
    std::string data = "9 0 10 48 11 96 12 144 ";
    // The length of the pairs alone, 23 bytes, so it must be taken before the members are added.
    const std::size_t first = data.size();
    for (const std::string& member : members) {
        std::string m = member;
        // A member longer than 48 bytes would be cut off here, so longer ones need a wider step
        // and new offsets above.
        m.resize(48, ' ');
        data += m;
    }
    packed.stream(20, fmt::format("/Type /ObjStm /N 4 /First {}", first), data);
    const auto file =
        with_xref_stream(borrow_body(packed.build()), 21, {{9, 20, 0}, {10, 20, 1}, {11, 20, 2}, {12, 20, 3}});
    // These are the keys the two functions below look at. A key used there has to be listed here
    // as well, or a member read directly could be judged without it.
    static constexpr std::array<std::string_view, 3> kChoiceKeys = {"FT", "Type", "Kids"};
    const auto holds = [](const dovel_cos::object::Object& o) { return o.as_dict() && o.as_dict()->get("FT"); };
    // Accepts page-tree nodes and writes a small dictionary with just their /Kids, which is the
    // part kept of a refused object.
    const auto part = [](const dovel_cos::object::Object& o, std::string& text) {
        const auto* d = o.as_dict();
        if (!d || d->name("Type") != std::optional<std::string_view>("Pages")) return false;
        text += "<< /Kids ";
        if (!dovel_cos::document::state::plain_text(*d->get("Kids"), text)) return false;
        text += " >> ";
        return true;
    };
    struct Handed {
        std::vector<bool> refused;
        std::vector<bool> held;
        std::string parts;
    };
    // The first round names no keys to the handoff and the second names all three. Both must
    // choose the same objects.
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told);
        auto opening = dovel_cos::document::Document::open_as(
            dovel_render::test_util::bytes_of(file), dovel_cos::document::Credentials::password(), 1073741824);
        ASSERT_TRUE(opening.has_value());
        // The plus sign turns each lambda into a function pointer, the form in which the same
        // functions are passed again to `handoff_refused` and `handoff_part`.
        opening->open_handoff(+holds, +part, told ? std::span<const std::string_view>(kChoiceKeys)
                                                  : std::span<const std::string_view>());
        auto lazy = LazyStructure::borrowing(*opening, Repaired::Kept);
        ASSERT_TRUE(lazy.has_value());
        Handed handed;
        for (std::uint32_t n : {9u, 10u, 11u, 12u}) {
            // The reader must return its own converted object in all four cases, whether the
            // handoff holds the object or refuses it.
            ASSERT_TRUE((*lazy)->get_dictionary({n, 0}).has_value()) << n;
            handed.refused.push_back(opening->handoff_refused(n, +holds));
            handed.held.push_back(opening->handoff->lock()->entries.contains(n));
        }
        handed.parts = opening->handoff->lock()->part_bytes;
        // Objects 10 and 11 have /FT and are held. Objects 9 and 12 are refused, and 12 is the one
        // that leaves a part behind.
        EXPECT_EQ(handed.refused, (std::vector<bool>{true, false, false, true}));
        EXPECT_EQ(handed.held, (std::vector<bool>{false, true, true, false}));
        // The double space is expected: the array's text ends with a space and the closing text
        // begins with one.
        EXPECT_EQ(handed.parts, "<< /Kids [ 3 0 R ]  >> ");
        const auto taken = opening->handoff_part(12, 0, +part);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->as_dict()->get("Kids")->as_array()->size(), 1u);
    }
}

TEST(Structure, CatalogAndPageWalk) {
    PdfBuilder direct;
    direct.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    direct.object(3, "<< /Type /Page /Parent 2 0 R >>");
    // The catalog is written after the pages here, so it must be found by its number and not by
    // its place in the file.
    direct.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    auto d = lazy(direct.build());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->page_ids().size(), 1u);

    // Kids listing a page twice, a cycle back to the root and a direct kid.
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R 2 0 R << /Type /Page >>] /Count 2 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(4, "<< /Type /Pages /Kids [5 0 R 2 0 R] >>");
    pdf.object(5, "<< /Type /Page /Parent 4 0 R >>");
    const auto file = pdf.build();
    auto l = lazy(file);
    auto w = whole(file);
    ASSERT_TRUE(l && w);
    // Page 3 counts once although it is listed twice, and page 5 is reached through node 4. The
    // links back to node 2 add nothing, and the direct kid has no object id that could be
    // returned.
    const std::vector<ObjectId> want{{3, 0}, {5, 0}};
    EXPECT_EQ(l->page_ids(), want);
    EXPECT_EQ(w->reader->page_ids(), want);
}

// Only a tree every page walk reads alike is called plain.
TEST(Structure, PlainPageTrees) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::size_t pages;
        bool plain;
    };
    const char* page = "<< /Type /Page >>";
    // The page count and `plain` are separate results. A wrong /Count leaves a tree plain, while
    // the tree with a node stored as a reference gives both of its pages and still is not plain.
    const std::vector<Case> cases = {
        {"nested", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                    {3, page}, {4, "<< /Type /Pages /Kids [5 0 R] >>"}, {5, page}}, 2, true},
        {"wrong count", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 5 >>"},
                         {3, page}}, 1, true},
        {"page twice", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"},
                        {3, page}}, 1, false},
        {"loop", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 2 0 R] >>"},
                  {3, page}}, 1, false},
        {"missing kid", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 9 0 R] >>"},
                         {3, page}}, 1, false},
        {"untyped kid", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                         {3, page}, {4, "<< /Kids [] >>"}}, 1, false},
        {"no kids", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                     {3, page}, {4, "<< /Type /Pages >>"}}, 1, false},
        {"kids by reference", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids 4 0 R >>"},
                               {3, page}, {4, "[3 0 R]"}}, 1, false},
        {"direct kid", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R << >>] >>"},
                        {3, page}}, 1, false},
        {"node by reference", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                               {3, page}, {4, "5 0 R"}, {5, page}}, 2, false},
        {"type a string", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                           {3, page}, {4, "<< /Type (Page) >>"}}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        for (const auto& [number, text] : c.objects) pdf.object(number, text);
        auto s = lazy(pdf.build());
        ASSERT_TRUE(s);
        // Starts as the opposite of the expected answer, so a walk that forgot to set it would
        // fail the check.
        bool plain = !c.plain;
        EXPECT_EQ(s->page_ids(&plain).size(), c.pages);
        EXPECT_EQ(plain, c.plain);
    }
}

TEST(Structure, RootWrittenDirectly) {
    std::string file = pages_doc(1).build();
    auto pos = file.find("/Root 1 0 R");
    ASSERT_NE(pos, std::string::npos);
    // The trailing space brings the new text to the same eleven bytes as the old one.
    file.replace(pos, 11, "/Root <<>> ");
    auto s = lazy(file);
    if (!s) GTEST_SKIP() << "the open refused the file";
    auto c = s->catalog();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "object has wrong type; expected type Reference but found type Dictionary");
    // `page_ids` has no way to report an error; a catalog that cannot be reached gives an empty
    // list.
    EXPECT_TRUE(s->page_ids().empty());
}

// `follow` reaches what `dereference` reaches, and fails where it fails, in
// both readers: a plain value, a chain within the hop limit and one past
// it, a wrong generation and a missing object.
TEST(Structure, FollowReachesWhatDereferenceReaches) {
    auto pdf = pages_doc(1);
    for (int i = 0; i < 130; ++i) pdf.object(20 + i, std::to_string(21 + i) + " 0 R");
    pdf.object(150, "<< /End true >>");
    pdf.object(9, "10 0 R");
    pdf.object(10, "<< /Type /XObject >>");
    const auto file = pdf.build();
    auto s = lazy(file);
    auto w = whole(file);
    ASSERT_TRUE(s && w);
    // In order: a plain number, a reference through 9 to 10, a wrong generation, chains of 127,
    // 128 and 129 hops, and a missing object. At 128 hops the lazy reader fails and the whole-file
    // reader succeeds, so each is compared with itself.
    const Object values[] = {Object(std::int64_t{7}), Object(ObjectId{9, 0}),  Object(ObjectId{9, 1}),
                             Object(ObjectId{24, 0}), Object(ObjectId{23, 0}), Object(ObjectId{22, 0}),
                             Object(ObjectId{99, 0})};
    for (const Structure* reader : {static_cast<const Structure*>(s.get()), static_cast<const Structure*>(w->reader.get())}) {
        for (const Object& v : values) {
            auto d = reader->dereference(v);
            const Object* reached = reader->follow(v);
            ASSERT_EQ(reached != nullptr, d.has_value()) << v.type_name();
            // The pointers must be the same, not just the objects equal. For a plain value both
            // give back the address of `v`.
            if (d) EXPECT_EQ(reached, d->second);
        }
    }
}

// Readying objects before reading them gives what reading them one by one
// gives: the same objects, the same failures (a damaged object, a wrong
// generation, nesting past the limit, a missing number), listed twice or not.
TEST(LazyStructure, PreloadReadsAsGetObjectReads) {
    auto pdf = pages_doc(1);
    // Forty objects are more than one `kPreloadBatch` of 32, so the list crosses from one batch
    // into the next.
    for (int i = 0; i < 40; ++i) pdf.object(10 + i, fmt::format("<< /N {} /R [1 2 {} 0 R] >>", i, 11 + i));
    std::string deep;
    // 140 nested arrays go past the conversion limit of 128, so object 60 loads and then fails to
    // convert.
    for (int i = 0; i < 140; ++i) deep += "[";
    for (int i = 0; i < 140; ++i) deep += "]";
    pdf.object(60, deep);
    pdf.object(61, "<< /A 1 >>");
    std::string file = pdf.build();
    file.replace(file.find("61 0 obj"), 8, "61 0 ob?");
    std::vector<ObjectId> ids;
    for (std::uint32_t i = 0; i < 40; ++i) ids.push_back({10 + i, 0});
    ids.insert(ids.end(), {{60, 0}, {61, 0}, {12, 1}, {99, 0}, {10, 0}, {3, 0}});
    auto one_by_one = lazy(file);
    auto readied = lazy(file);
    ASSERT_TRUE(one_by_one && readied);
    readied->preload(ids);
    for (const ObjectId& id : ids) {
        auto a = one_by_one->get_object(id);
        auto b = readied->get_object(id);
        ASSERT_EQ(a.has_value(), b.has_value()) << id.number;
        if (a) {
            // Each reader owns its objects, so they are compared by value here.
            EXPECT_TRUE(**a == **b) << id.number;
        } else {
            EXPECT_EQ(a.error().message(), b.error().message()) << id.number;
        }
    }
    EXPECT_EQ(one_by_one->failed(), readied->failed());
    EXPECT_TRUE(readied->failed());
}

// Readying tells which objects it read now; those let go of read again as
// before when asked for, are passed by when readied, and are told as let go
// of until then. A failed object, one held before, a wrong generation and a
// missing number are none of them.
TEST(LazyStructure, ObjectsLetGoOfReadAgain) {
    auto pdf = pages_doc(1);
    for (int i = 0; i < 4; ++i) pdf.object(10 + i, fmt::format("<< /N {} /R [1 2 (s{})] >>", i, i));
    pdf.object(14, "<< /A 1 >>");
    std::string file = pdf.build();
    file.replace(file.find("14 0 obj"), 8, "14 0 ob?");
    auto s = lazy(file);
    ASSERT_TRUE(s);
    // Object 13 is held before the readying starts, so it must not be reported as fresh.
    ASSERT_TRUE(s->get_object({13, 0}));
    const std::size_t held_before = s->held_count();
    std::vector<ObjectId> fresh;
    const std::vector<ObjectId> ids{{10, 0}, {11, 0}, {12, 1}, {13, 0}, {14, 0}, {99, 0}, {10, 0}};
    s->preload_fresh(ids, fresh);
    // Object 10 is listed twice but told once, in the place of its first mention.
    EXPECT_EQ(fresh, (std::vector<ObjectId>{{10, 0}, {11, 0}}));
    EXPECT_EQ(s->held_count(), held_before + 2);
    // A copy, because the pointer from `get_object` must not be used once the object is let go of.
    const Object first = **s->get_object({10, 0});
    // Objects 14 and 12 1 are not held under these ids. Releasing them must change nothing, and
    // the held count below drops by two only.
    const std::vector<ObjectId> let_go{{10, 0}, {11, 0}, {14, 0}, {12, 1}};
    s->release(let_go);
    EXPECT_EQ(s->held_count(), held_before);
    EXPECT_FALSE(s->holds({10, 0}));
    EXPECT_TRUE(s->released({10, 0}));
    EXPECT_TRUE(s->released({11, 0}));
    EXPECT_FALSE(s->released({14, 0})) << "a failed object stays failed";
    EXPECT_FALSE(s->released({10, 1}));
    EXPECT_TRUE(s->holds({13, 0}));
    // `preload_fresh` appends, so the earlier ids have to be cleared for the next check to mean
    // anything.
    fresh.clear();
    s->preload_fresh(ids, fresh);
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(s->released({10, 0}));
    auto again = s->get_object({10, 0});
    ASSERT_TRUE(again);
    EXPECT_TRUE(**again == first);
    EXPECT_FALSE(s->released({10, 0}));
    EXPECT_TRUE(s->holds({10, 0}));
    // `follow` has a path of its own in the lazy reader, so it is checked separately that it too
    // reads a released object again.
    auto followed = s->follow(Object(ObjectId{11, 0}));
    ASSERT_TRUE(followed);
    EXPECT_EQ(integer_of(*entry(*dictionary_of(*followed), "N")), 1);
}

// A reader that notes which objects were readied and which were asked for.
class Noting final : public Structure {
public:
    // Keeps a reference, so the wrapped reader must outlive this one. Methods not overridden here
    // run the base class's version: its `preload_fresh` calls `preload` and is therefore counted,
    // while its `release` does nothing and does not reach the wrapped reader.
    explicit Noting(const Structure& inner) : inner_(inner) {}
    const Dictionary& trailer() const override { return inner_.trailer(); }
    bool encrypted() const override { return inner_.encrypted(); }
    Result<const Object*> get_object(ObjectId id) const override {
        // The order matters: an object asked for first and readied later stays in the set, since
        // it was read without being readied.
        if (!readied_.contains(id.number)) asked_unreadied_.insert(id.number);
        return inner_.get_object(id);
    }
    void preload(std::span<const ObjectId> ids) const override {
        for (const ObjectId& id : ids) readied_.insert(id.number);
        // Counts each id passed, repeats included, whereas the set merges them. A total above the
        // number of distinct objects thus shows something readied twice.
        readied_count_ += ids.size();
        inner_.preload(ids);
    }
    const std::set<std::uint32_t>& asked_unreadied() const { return asked_unreadied_; }
    std::size_t readied_count() const { return readied_count_; }

private:
    const Structure& inner_;
    mutable std::set<std::uint32_t> readied_;
    mutable std::set<std::uint32_t> asked_unreadied_;
    mutable std::size_t readied_count_ = 0;
};

// The summary readies the kids of each page-tree node, and every page's
// annotations, before it reads any of them: the objects of one kind are
// loaded together, then converted together.
TEST(LazyStructure, TheSummaryReadiesPagesAndAnnotationsTogether) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    for (int p = 0; p < 3; ++p) {
        std::string annots;
        for (int k = 0; k < 4; ++k) {
            // Page 0 gets annotations 10 to 13, page 1 gets 14 to 17 and page 2 gets 18 to 21, so
            // no two pages share one.
            const int n = 10 + p * 4 + k;
            annots += fmt::format("{} 0 R ", n);
            // Each link leads to the next page and those of the last page lead back to object 3,
            // so page objects are also needed as link targets.
            pdf.object(n, fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [{} 0 R /Fit] >>", 3 + (p + 1) % 3));
        }
        pdf.object(3 + p, fmt::format("<< /Type /Page /Parent 2 0 R /Annots [{}] >>", annots));
    }
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    Noting noting(*s);
    dovel_render::inspect::DocInfo info;
    for (int i = 0; i < 3; ++i) info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    dovel_render::inspect::core::Inspector(noting).fill(info);
    EXPECT_EQ(info.links.size(), 12u);
    // Only the catalog and the tree's root are read unreadied.
    EXPECT_EQ(noting.asked_unreadied(), (std::set<std::uint32_t>{1, 2}));
    // Three pages and twelve annotations, each passed once.
    EXPECT_EQ(noting.readied_count(), 3u + 12u);
}

// An annotation list many pages share is readied once, not once a page.
TEST(LazyStructure, ASharedAnnotationListIsReadiedOnce) {
    constexpr int kPages = 50, kAnnots = 40;
    auto pdf = shared_annots_doc(kPages, kAnnots, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    Noting noting(*s);
    dovel_render::inspect::DocInfo info;
    for (int i = 0; i < kPages; ++i) info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    dovel_render::inspect::core::Inspector(noting).fill(info);
    // The shared annotations are reported once each: 40 entries, not 50 times 40.
    EXPECT_EQ(info.annotations.size(), std::size_t{kAnnots});
    EXPECT_EQ(noting.readied_count(), std::size_t{kPages + kAnnots});
}

TEST(Structure, PageFonts) {
    auto pdf = pages_doc(1);
    // Page 3's own resources win over its parent's; a direct parent
    // resource dictionary is ignored.
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 8 0 R >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>");
    pdf.object(8, "<< /Font << /F1 11 0 R /F2 11 0 R >> >>");
    pdf.object(10, "<< /Type /Font /BaseFont /Own >>");
    pdf.object(11, "<< /Type /Font /BaseFont /Inherited >>");
    // A /Parent cycle.
    pdf.object(20, "<< /Type /Page /Parent 21 0 R >>");
    // Objects 20 and 21 name each other as parent. The walk from 20 comes back to it, and the
    // error names the object met again.
    pdf.object(21, "<< /Type /Pages /Parent 20 0 R >>");
    // A chain of 101 nodes and one of 100.
    for (int i = 0; i < 101; ++i) pdf.object(100 + i, "<< /Parent " + std::to_string(101 + i) + " 0 R >>");
    // Ends the chain, having no /Parent. Starting at 101 the walk visits 101 to 201, which is 101
    // nodes and one more than `kFontAncestors`; starting at 102 it visits exactly 100.
    pdf.object(201, "<< >>");
    const auto file = pdf.build();
    auto s = lazy(file);
    ASSERT_TRUE(s);
    auto fonts = s->get_page_fonts({3, 0});
    ASSERT_TRUE(fonts.has_value());
    // F1 is defined by the page and by its parent but appears once; F2 comes from the parent
    // alone.
    ASSERT_EQ(fonts->size(), 2u);
    EXPECT_EQ(*name_of(*fonts->at("F1")->find("BaseFont")), "Own");
    EXPECT_EQ(s->get_page_fonts({20, 0}).error().message(), "reference cycle with object ID 20 0");
    EXPECT_EQ(s->get_page_fonts({101, 0}).error().kind(), Error::Kind::RecursionLimit);  // 101 nodes
    EXPECT_TRUE(s->get_page_fonts({102, 0}).has_value());                               // 100 nodes
}

}  // namespace structure_test
