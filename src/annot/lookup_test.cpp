/*
 * These tests build small PDFs from object text, or documents in memory, open them and compare
 * what the lookup functions answer with values worked out by hand. They follow the order in which
 * an editor uses the functions: walk the page tree, address a comment by page and position, then
 * write the page's /Annots back. Where a function takes a shortcut, a slower and plainer way of
 * getting the same answer runs beside it and the two must agree: a whole rewrite beside an append,
 * an entry by entry scan beside page_lists, an ordered set beside MetRefs. The Apple Markup tests
 * count the document's repair notes before and after a step, so both a missed key and a needless
 * report show up. Later tests cover annotation flags, dates, Fill & Sign items and picture stamps.
 */
#include "annot/lookup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "annot/met_refs.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "cos/incremental.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_annot;
using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;

// `root` is the object number of the catalog; the PDFs built here keep it at object 1, so callers
// leave it out.
Document open(const PdfBuilder& b, std::uint32_t root = 1) {
    return dovel_annot::test_util::open_built(b, root);
}

// Keeps the object numbers only and drops the generations. A failed walk is recorded with EXPECT,
// not ASSERT, because a function that returns a value can't use ASSERT; the caller then compares
// against an empty list.
std::vector<std::uint32_t> page_numbers(const Document& doc) {
    auto pages = lookup::page_refs(doc);
    EXPECT_TRUE(pages.has_value());
    std::vector<std::uint32_t> out;
    if (pages) {
        for (auto r : *pages) out.push_back(r.num);
    }
    return out;
}

// Each case is one tree shape and the page numbers the walk must yield, in order. Trace of the
// repeated kid: node 2 lists 3, 3 and 5, so page 3 is yielded, its second mention is skipped, node
// 5 names 2, which is already visited, and then 6 is yielded, which gives 3, 6.
TEST(PageWalk, TreeShapes) {
    using Nums = std::vector<std::uint32_t>;
    // `objects` leaves out the catalog, which the loop adds as object 1 with Pages 2 0 R. Each
    // case therefore has to define object 2, the root of its tree.
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        Nums want;
    } cases[] = {
        {"flat",
         {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}, {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"}},
         {3, 4}},
        {"root without Kids is the only page", {{2, "<< /Type /Pages /Count 0 >>"}}, {2}},
        {"a Page with Kids is a page; its kids are not visited",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page /Kids [4 0 R] >>"},
          {4, "<< /Type /Page >>"}},
         {3}},
        {"same page twice, and a kid naming its parent",
         {{2, "<< /Kids [3 0 R 3 0 R 5 0 R] >>"}, {3, "<< /Type /Page >>"},
          {5, "<< /Kids [2 0 R 6 0 R] >>"}, {6, "<< /Type /Page >>"}},
         {3, 6}},
        {"a node with two parents is walked once, at the first place",
         {{2, "<< /Kids [5 0 R 7 0 R 5 0 R] >>"}, {5, "<< /Kids [3 0 R 4 0 R] >>"},
          {3, "<< >>"}, {4, "<< >>"}, {7, "<< /Type /Page >>"}},
         {3, 4, 7}},
        {"non-references, missing objects and non-dictionaries are skipped",
         {{2, "<< /Kids [1 << /Type /Page >> 9 0 R 3 0 R (x) 4 0 R] >>"}, {3, "42"},
          {4, "<< /Type /Page >>"}},
         {4}},
        {"Kids not an array", {{2, "<< /Kids 5 >>"}}, {}},
        {"Kids as a reference, named twice",
         {{2, "<< /Kids [5 0 R 6 0 R] >>"}, {5, "<< /Kids 8 0 R >>"}, {6, "<< /Kids 8 0 R >>"},
          {8, "[3 0 R]"}, {3, "<< /Type /Page >>"}},
         {3}},
        {"depth first in document order",
         {{2, "<< /Kids [5 0 R 4 0 R] >>"}, {5, "<< /Kids [6 0 R 3 0 R] >>"}, {6, "<< >>"},
          {3, "<< >>"}, {4, "<< >>"}},
         {6, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [num, body] : c.objects) b.object(num, body);
        const Document doc = open(b);
        // For the case of entries that are no pages, the integer 1, the direct page dictionary and
        // the string are no references, object 9 doesn't exist and object 3 is the number 42, so
        // page 4 alone is left.
        EXPECT_EQ(page_numbers(doc), c.want);
        // Each page found by the walk that stops there, and none past them.
        for (std::size_t i = 0; i <= c.want.size() + 1; ++i) {
            auto page = lookup::page_at(doc, i);
            if (i < c.want.size()) {
                ASSERT_TRUE(page.has_value()) << i;
                EXPECT_EQ(page->num, c.want[i]) << i;
            } else {
                ASSERT_FALSE(page.has_value()) << i;
                // The error carries the index that was asked for, not the number of pages, so the
                // expected message is built from `i` itself.
                EXPECT_EQ(page.error().message(), AnnotError(AnnotError::NoPage{i}).message());
            }
        }
    }
}

// Objects 2 and 3 form a sound page tree in every round of the loop, so a refusal can come from
// the catalog alone. The tree must not be found by any other road than Root and Pages.
TEST(PageWalk, NoPageTree) {
    const char* catalogs[] = {
        "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] >> >>",  // direct Pages
        "<< /Type /Catalog >>",
        "<< /Type /Catalog /Pages 2 >>",
    };
    for (const char* catalog : catalogs) {
        PdfBuilder b;
        b.object(1, catalog);
        b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
        b.object(3, "<< /Type /Page >>");
        auto pages = lookup::page_refs(open(b));
        ASSERT_FALSE(pages.has_value()) << catalog;
        EXPECT_EQ(pages.error().message(), "the document has no page tree");
        // page_at has to fail with the same message as page_refs. With a tree but too few pages it
        // would answer NoPage instead, so the two failures stay apart for the caller.
        auto first = lookup::page_at(open(b), 0);
        ASSERT_FALSE(first.has_value()) << catalog;
        EXPECT_EQ(first.error().message(), "the document has no page tree");
    }
    auto doc = open(PdfBuilder::minimal());
    // From here on the file itself is sound and the trailer or the catalog is altered in memory,
    // one link of the chain at a time.
    doc.trailer.remove("Root");
    EXPECT_FALSE(lookup::page_refs(doc).has_value());
    // The integer 1 equals the catalog's object number, but a number is no reference and must not
    // be followed as one.
    doc.trailer.set("Root", Object::integer(1));
    EXPECT_FALSE(lookup::page_refs(doc).has_value());
    // A catalog that is no dictionary.
    dovel_cos::object::Array not_a_catalog;
    // The array holds the name Pages followed by a reference, the same two values a catalog would
    // hold as key and value. It must still be refused, since only a dictionary counts as a
    // catalog.
    not_a_catalog.push_back(Object::name("Pages"));
    not_a_catalog.push_back(Object(ObjRef{2, 0}));
    doc.set(1, 0, Object(std::move(not_a_catalog)));
    // Root has to be a reference again before the last check. With the integer still in place the
    // walk would fail at the trailer and the array standing in for the catalog would never be
    // looked at.
    doc.trailer.set("Root", Object(ObjRef{1, 0}));
    EXPECT_FALSE(lookup::page_refs(doc).has_value());
}

// The limit is 999'999 visited references, and the Kids list has 1 page, 1'000'004 missing objects
// and 1 more page, 1'000'006 entries in all. That is well under the 4'000'000 steps one walk may
// take, so it is the visited limit that ends this walk.
TEST(PageWalk, VisitLimitEndsQuietly) {
    // One node whose Kids name more distinct missing objects than a walk
    // visits: the walk ends after the limit, keeping the page found first.
    auto doc = Document::new_empty();
    dovel_cos::object::Array kids;
    // An empty dictionary is enough for a page: a node without Kids counts as one even when it has
    // no Type.
    const std::uint32_t page = doc.add(Object(dovel_cos::object::Dict()));
    kids.push_back(Object(ObjRef{page, 0}));
    // The missing objects take the numbers 2'000'000 to 3'000'003, so 5'000'000 can't fall among
    // them and the last page stays a distinct object.
    const std::uint32_t far_page_num = 5'000'000;
    for (std::uint32_t i = 0; i < lookup::kMaxWalkVisited + 5; ++i) {
        kids.push_back(Object(ObjRef{2'000'000 + i, 0}));
    }
    dovel_cos::object::Dict tail_page;
    tail_page.set("Type", Object::name("Page"));
    doc.set(far_page_num, 0, Object(tail_page));
    // A real page behind the limit makes the cut visible: if the walk went on through the missing
    // objects, this page would turn up in the result as a second entry.
    kids.push_back(Object(ObjRef{far_page_num, 0}));
    dovel_cos::object::Dict node;
    node.set("Kids", Object(std::move(kids)));
    const std::uint32_t pages = doc.add(Object(std::move(node)));
    dovel_cos::object::Dict catalog;
    catalog.set("Pages", Object(ObjRef{pages, 0}));
    const std::uint32_t root = doc.add(Object(std::move(catalog)));
    doc.trailer.set("Root", Object(ObjRef{root, 0}));
    auto refs = lookup::page_refs(doc);
    ASSERT_TRUE(refs.has_value());
    // Reaching the limit is no error. The result has a value and holds the page yielded before the
    // cut, so a caller can't tell a shortened list from a complete one by the result alone.
    EXPECT_EQ(*refs, (std::vector<ObjRef>{{page, 0}}));
}

// A page (3) whose Annots hold, in order: a link, a direct square, a
// reference to a text note, a number, a widget.
PdfBuilder annotated() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The positions are 0 for the link, 1 for the direct square, 2 for the note, 3 for the number
    // and 4 for the widget. In `7 6 0 R` the 7 stands alone as an integer and the rest is the
    // reference to object 6.
    b.object(3,
             "<< /Type /Page /MediaBox [0 0 200 200] /Annots [4 0 R << /Subtype /Square /Rect [0 "
             "0 10 10] >> 5 0 R 7 6 0 R] >>");
    b.object(4, "<< /Subtype /Link /Rect [0 0 1 1] >>");
    b.object(5, "<< /Subtype /Text /Rect [0 0 1 1] /F 4.0 >>");
    b.object(6, "<< /Subtype /Widget >>");
    return b;
}

// A position counts every entry of /Annots, also those that are no comments, so the note after a
// link and a square is at position 2. The messages count from 1: position 3 is reported as comment
// 4 and page 1 as page 2.
TEST(AnnotRef, AddressesAndRefusals) {
    auto doc = open(annotated());
    // Position 1, the direct square, is left out of the table on purpose of order: finding it
    // would store the square as an object and rewrite the list, while these cases share one
    // document and expect it unchanged.
    const struct {
        std::uint64_t page, position;
        std::string error;  // empty: found
    } cases[] = {
        {0, 0, "there is no comment 1 on page 1"},  // link
        {0, 2, ""},
        {0, 3, "there is no comment 4 on page 1"},  // a number
        {0, 4, "there is no comment 5 on page 1"},  // widget
        {0, 5, "there is no comment 6 on page 1"},
        {1, 0, "page 2 does not exist"},
    };
    for (const auto& c : cases) {
        auto got = lookup::annot_ref(doc, c.page, c.position);
        EXPECT_EQ(got ? "" : got.error().message(), c.error) << c.position;
    }
    auto note = lookup::annot_ref(doc, 0, 2);
    ASSERT_TRUE(note);
    // The first reference is the page and the second the comment, both as the document names them,
    // so a caller can go on to rewrite either.
    EXPECT_EQ(note->first, (ObjRef{3, 0}));
    EXPECT_EQ(note->second, (ObjRef{5, 0}));
}

// Page 3 takes its list in a different form in each case. What `annots` returns serves as the
// measure: annot_ref must find exactly the entries `annots` lists, whichever way the list was
// reached.
TEST(AnnotRef, ListsWhereverTheyAreStored) {
    const struct {
        const char* what;
        std::string annots;
        std::vector<std::pair<std::uint32_t, std::string>> more;
    } cases[] = {
        {"in the page", "/Annots [4 0 R 5 0 R]", {}},
        {"a list of its own", "/Annots 20 0 R", {{20, "[5 0 R 4 0 R]"}}},
        {"through another reference", "/Annots 20 0 R", {{20, "21 0 R"}, {21, "[4 0 R 5 0 R]"}}},
        {"naming no array", "/Annots 20 0 R", {{20, "<< /A 1 >>"}}},
        {"no list", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page " + c.annots + " >>");
        // A second page with a fixed list of one comment makes sure that an odd list on the first
        // page doesn't shift or spoil the answers for the next one.
        b.object(6, "<< /Type /Page /Annots [5 0 R] >>");
        b.object(4, "<< /Subtype /Square /Rect [0 0 1 1] >>");
        b.object(5, "<< /Subtype /Text /Rect [0 0 1 1] >>");
        for (const auto& [num, body] : c.more) b.object(num, body);
        auto doc = open(b);
        // Two pages exist, so index 2 asks past the end. Position likewise runs to 2, which is
        // past the end of every list here, the longest having two entries.
        for (std::uint64_t page = 0; page < 3; ++page) {
            const auto pages = lookup::page_refs(doc);
            const auto listed =
                page < pages->size() ? lookup::annots(doc, (*pages)[page]) : std::vector<Object>{};
            for (std::uint64_t i = 0; i < 3; ++i) {
                auto got = lookup::annot_ref(doc, page, i);
                if (i < listed.size()) {
                    ASSERT_TRUE(got) << page << " " << i << ": " << got.error().message();
                    EXPECT_EQ(got->first, (*pages)[page]);
                    // This holds because every listed item is a reference to a Square or a Text
                    // comment. A direct comment would be replaced by a reference and the stored
                    // item would no longer match the one read before.
                    EXPECT_EQ(Object(got->second), listed[i]);
                } else {
                    ASSERT_FALSE(got) << page << " " << i;
                    // An empty or unusable list on an existing page is a missing comment, and only
                    // an index past the last page is a missing page.
                    EXPECT_EQ(got.error().message(),
                              page < pages->size() ? AnnotError(AnnotError::NoComment{page, i}).message()
                                                   : AnnotError(AnnotError::NoPage{page}).message());
                }
            }
        }
    }
}

// The reading handed over: the comment as stored and what it leads to,
// read without being kept in the object cache (a comment stored in /Annots
// itself as the object it becomes); nothing for what is not a comment.
TEST(AnnotRef, HandsOverTheCommentAsRead) {
    PdfBuilder b = annotated();
    // Object 3 is given again with a new list: position 3 now names object 9, which is itself only
    // a reference to the circle in object 10.
    b.object(3,
             "<< /Type /Page /MediaBox [0 0 200 200] /Annots [4 0 R << /Subtype /Square /Rect [0 "
             "0 10 10] >> 5 0 R 9 0 R] >>");
    b.object(9, "10 0 R");
    b.object(10, "<< /Subtype /Circle /Rect [0 0 2 2] >>");
    auto doc = open(b);
    // Gives a dash for a null object, for one that is no dictionary and for a dictionary without
    // Subtype, so an EXPECT can print what came back instead of the test crashing.
    const auto subtype = [](const dovel_cos::document::SharedObject& o) {
        const auto* d = o ? o->as_dict() : nullptr;
        return d && d->name("Subtype") ? std::string(*d->name("Subtype")) : std::string("-");
    };
    lookup::ReadComment read;
    auto note = lookup::annot_ref(doc, 0, 2, read);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->second, (ObjRef{5, 0}));
    EXPECT_EQ(subtype(read.stored), "Text");
    // The pointers are compared, not the contents: without a reference in between, both members
    // must share one object, so the comment is read a single time.
    EXPECT_EQ(read.resolved.get(), read.stored.get());
    // The shared cache must not hold object 5 after the call. The check has to come before
    // anything else in this test reads the note through the document, or the cache might hold it
    // for that reason.
    EXPECT_FALSE(doc.objects->lock()->contains(5));

    auto forwarded = lookup::annot_ref(doc, 0, 3, read);
    ASSERT_TRUE(forwarded);
    // The address is that of object 9, the entry named in /Annots, although the comment's
    // dictionary lies in object 10. `stored` holds the reference and `resolved` the circle.
    EXPECT_EQ(forwarded->second, (ObjRef{9, 0}));
    ASSERT_TRUE(read.stored && read.stored->as_ref());
    EXPECT_EQ(*read.stored->as_ref(), (ObjRef{10, 0}));
    EXPECT_EQ(subtype(read.resolved), "Circle");

    auto link = lookup::annot_ref(doc, 0, 0, read);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(), "there is no comment 1 on page 1");
    // `read` still held the circle from the call before. A refusal has to clear both members, or a
    // caller that reuses the variable could take the old comment for the one it asked about.
    EXPECT_FALSE(read.stored);
    EXPECT_FALSE(read.resolved);

    // Fills `read` with the note once more, so that the square seen after the next call can only
    // come from that call.
    ASSERT_TRUE(lookup::annot_ref(doc, 0, 2, read));
    auto direct = lookup::annot_ref(doc, 0, 1, read);
    ASSERT_TRUE(direct);
    EXPECT_EQ(subtype(read.stored), "Square");
    EXPECT_EQ(read.resolved.get(), read.stored.get());
    // The new object was just made from the direct comment, and `read` must hand over the very
    // object the document now keeps under the new number, not a copy that could differ from it
    // later.
    EXPECT_EQ(read.stored.get(), doc.get(direct->second.num, 0).get());
}

// Looking up a direct comment changes the document: the square gets a number of its own and its
// slot in /Annots becomes a reference to it, with its neighbours staying where they were.
TEST(AnnotRef, DirectCommentBecomesAnObject) {
    auto doc = open(annotated());
    auto first = lookup::annot_ref(doc, 0, 1);
    ASSERT_TRUE(first) << first.error().message();
    auto items = lookup::annots(doc, {3, 0});
    // Still five entries: the reference takes the square's place at position 1 and nothing is
    // appended, so positions handed out earlier stay valid.
    ASSERT_EQ(items.size(), 5u);
    ASSERT_TRUE(items[1].as_ref());
    EXPECT_EQ(*items[1].as_ref(), first->second);
    EXPECT_EQ(lookup::annot_dict(doc, first->second).name("Subtype"), "Square");
    auto second = lookup::annot_ref(doc, 0, 1);
    ASSERT_TRUE(second);
    // The second lookup finds a reference and returns it as it is. A different number here would
    // mean that each lookup stores another copy of the comment.
    EXPECT_EQ(second->second, first->second);
}

// An empty list is treated by where the list lives: held directly in the page, the key goes away;
// held in an object of its own, that object is emptied and the page goes on naming it.
TEST(SetAnnots, DirectAndReferencedLists) {
    auto doc = open(annotated());
    ASSERT_TRUE(lookup::set_annots(doc, {3, 0}, {}));
    EXPECT_FALSE(lookup::annot_dict(doc, {3, 0}).contains("Annots"));
    // The key was removed just before, so this also covers a page that gets its first list.
    ASSERT_TRUE(lookup::set_annots(doc, {3, 0}, {Object(ObjRef{5, 0})}));
    EXPECT_EQ(lookup::annots(doc, {3, 0}).size(), 1u);

    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.object(3, "<< /Type /Page /Annots 8 0 R >>");
    b.object(8, "[5 0 R]");
    b.object(5, "<< /Subtype /Text >>");
    auto linked = open(b);
    ASSERT_TRUE(lookup::set_annots(linked, {3, 0}, {}));
    // The reference must survive, so anything else in the file that names object 8 sees the same
    // emptied list as the page does.
    EXPECT_EQ(lookup::annot_dict(linked, {3, 0}).reference("Annots"), (ObjRef{8, 0}));
    auto list = linked.resolve(Object(ObjRef{8, 0}));
    ASSERT_TRUE(list && list->as_array());
    EXPECT_TRUE(list->as_array()->empty());

    // A page that is no dictionary.
    auto bad = lookup::set_annots(linked, {5, 0}, {});
    // The function goes by the object being a dictionary and doesn't ask for a Type of Page, which
    // is why a text note passes.
    ASSERT_TRUE(bad);  // the text note is a dictionary: it just loses no key
    // Object 40 doesn't exist. Storing items needs a dictionary to put them in, so the call fails
    // with the object layer's own error, passed on with the reference it was about.
    auto missing = lookup::set_annots(linked, {40, 0}, {Object::integer(1)});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              dovel_cos::CosError::not_dictionary({40, 0}).message());
}

// The private data sits in three places here: two keys on the page, one on the referenced ink and
// one on a direct item. One call clears them all and writes one note, not one for each place.
TEST(ChangeAnnots, AppleMarkupKeysDroppedWithOneNote) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.object(3, "<< /Type /Page /AAPL:PPK 1 /AAPL:PPKHash 2 /Annots [5 0 R] >>");
    b.object(5, "<< /Subtype /Ink /AAPL:AKExtras << >> >>");
    auto doc = open(b);
    // The count is taken after opening, so notes written while the file was read don't enter into
    // the comparison.
    const auto notes_before = doc.notes->size();
    auto items = lookup::annots(doc, {3, 0});
    dovel_cos::object::Dict direct;
    direct.set("Subtype", Object::name("Square"));
    direct.set("AAPL:AKExtras", Object::integer(1));
    items.push_back(Object(direct));
    ASSERT_TRUE(lookup::change_annots(doc, {3, 0}, items));
    EXPECT_EQ(doc.notes->size(), notes_before + 1);
    EXPECT_EQ(doc.notes->back(),
              "dropped Apple Markup's private copy of a page's annotations after the page "
              "changed; iOS draws them from their appearance instead of as editable ink");
    const auto page = lookup::annot_dict(doc, {3, 0});
    EXPECT_FALSE(page.contains("AAPL:PPK"));
    EXPECT_FALSE(page.contains("AAPL:PPKHash"));
    // The key is gone from object 5 itself, not merely from the list: change_annots rewrites the
    // annotations that the items refer to.
    EXPECT_FALSE(lookup::annot_dict(doc, {5, 0}).contains("AAPL:AKExtras"));
    auto now = lookup::annots(doc, {3, 0});
    ASSERT_EQ(now.size(), 2u);
    // A direct item has no number under which it could be stored, so it is cleaned within the list
    // that change_annots writes.
    EXPECT_FALSE(now[1].as_dict()->contains("AAPL:AKExtras"));
    // Nothing left to drop: no further note.
    ASSERT_TRUE(lookup::change_annots(doc, {3, 0}, now));
    EXPECT_EQ(doc.notes->size(), notes_before + 1);
}

// Every way Apple Markup's key can reach a page's list on its rewrite,
// including objects already found clean once and stored again since.
TEST(ChangeAnnots, AppleMarkupKeyStrippedWhereverItComesBack) {
    using dovel_cos::object::Dict;
    const auto with_key = [](const char* subtype) {
        Dict d;
        d.set("Subtype", Object::name(subtype));
        d.set("AAPL:AKExtras", Object::integer(1));
        return Object(d);
    };
    const auto clean = [](const char* subtype) {
        Dict d;
        d.set("Subtype", Object::name(subtype));
        return Object(d);
    };
    // The handle to test travels with its items, because a case may go on with a copy of the
    // document instead of the one it was given. The checks below therefore use `p.doc` throughout.
    struct Prepared {
        Document doc;
        std::vector<Object> items;
    };
    // `page` and `annot` are the bodies of objects 3 and 5 in the file. `prepare` brings the
    // document to the point just before the rewrite under test and returns the list to hand over.
    const struct {
        const char* name;
        const char* page;
        const char* annot;
        std::function<Prepared(Document&)> prepare;
    } cases[] = {
        {"an annotation from the file", "<< /Type /Page /Annots [5 0 R] >>",
         "<< /Subtype /Ink /AAPL:AKExtras << >> >>",
         [](Document& d) { return Prepared{d, lookup::annots(d, {3, 0})}; }},
        {"a new annotation stored again with the key after a clean check",
         "<< /Type /Page /Annots [5 0 R] >>", "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             items.push_back(Object(ObjRef{d.add(clean("Square")), 0}));
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             // The second call sees the same list with nothing changed, the situation in which an
             // entry already checked need not be read again. The key comes in only after that.
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             // set_existing keeps the number, so the list still names the same reference and
             // nothing in `items` shows that the annotation behind it changed.
             EXPECT_TRUE(d.set_existing(items[1].as_ref()->num, 0, with_key("Square")));
             return Prepared{d, items};
         }},
        {"a file annotation stored again with the key after a clean check",
         "<< /Type /Page /Annots [5 0 R] >>", "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             // Stores the file's annotation again without the key first, so that by the next line
             // but one it has been checked both as read from the file and as changed in memory.
             EXPECT_TRUE(d.set_existing(5, 0, clean("Ink")));
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             EXPECT_TRUE(d.set_existing(5, 0, with_key("Ink")));
             return Prepared{d, items};
         }},
        {"stored again on a copy of the handle", "<< /Type /Page /Annots [5 0 R] >>",
         "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             items.push_back(Object(ObjRef{d.add(clean("Square")), 0}));
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             Document copy = d;
             EXPECT_TRUE(copy.set_existing(items[1].as_ref()->num, 0, with_key("Square")));
             // The copy is returned because the key was stored through it. What was found clean
             // through the first handle must not be believed for the copy's newer object.
             return Prepared{copy, items};
         }},
        {"a stored reference whose target gains the key", "<< /Type /Page /Annots [5 0 R] >>",
         "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             const std::uint32_t target = d.add(clean("Square"));
             // The list names one object whose whole value is a reference to the target. The key
             // is then given to the target alone, so the listed object isn't stored again and only
             // following it leads to the key.
             items.push_back(Object(ObjRef{d.add(Object(ObjRef{target, 0})), 0}));
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             EXPECT_TRUE(d.set_existing(target, 0, with_key("Square")));
             return Prepared{d, items};
         }},
        {"a freed number given back with the key", "<< /Type /Page /Annots [5 0 R] >>",
         "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             const std::uint32_t n = d.add(clean("Square"));
             items.push_back(Object(ObjRef{n, 0}));
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             d.free(n, 0);
             // Set under generation 0 again, so the reference in the list now leads to a different
             // annotation under an unchanged name.
             d.set(n, 0, with_key("Square"));
             return Prepared{d, items};
         }},
        {"a direct dictionary item", "<< /Type /Page /Annots [5 0 R] >>", "<< /Subtype /Ink >>",
         [&](Document& d) {
             auto items = lookup::annots(d, {3, 0});
             EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
             // A direct dictionary has no number and can't be known from an earlier check, so it
             // has to be looked at on each rewrite, even behind entries that were already found
             // clean.
             items.push_back(with_key("Square"));
             return Prepared{d, items};
         }},
        {"the page's own keys", "<< /Type /Page /AAPL:PPK 1 /AAPL:PPKHash 2 /Annots [5 0 R] >>",
         "<< /Subtype /Ink >>", [](Document& d) { return Prepared{d, lookup::annots(d, {3, 0})}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
        b.object(3, c.page);
        b.object(5, c.annot);
        auto original = open(b);
        const auto original_notes = original.notes->size();
        Prepared p = c.prepare(original);
        // The rewrites inside `prepare` must not have written a note. One there would mean the key
        // was found too early, and the count after the real call would prove nothing.
        EXPECT_EQ(p.doc.notes->size(), original_notes) << "no key was found before";
        ASSERT_TRUE(lookup::change_annots(p.doc, {3, 0}, p.items));
        ASSERT_EQ(p.doc.notes->size(), original_notes + 1);
        EXPECT_EQ(p.doc.notes->back(),
                  "dropped Apple Markup's private copy of a page's annotations after the page "
                  "changed; iOS draws them from their appearance instead of as editable ink");
        const auto page = lookup::annot_dict(p.doc, {3, 0});
        EXPECT_FALSE(page.contains("AAPL:PPK"));
        EXPECT_FALSE(page.contains("AAPL:PPKHash"));
        for (const Object& item : lookup::annots(p.doc, {3, 0})) {
            auto value = p.doc.resolve(item);
            // Resolving follows a stored reference to its target, so the case of the forwarded
            // annotation is checked at the dictionary that really held the key.
            const Dict* d = lookup::dict_of(value.get());
            ASSERT_NE(d, nullptr);
            EXPECT_FALSE(d->contains("AAPL:AKExtras"));
        }
        ASSERT_TRUE(lookup::change_annots(p.doc, {3, 0}, lookup::annots(p.doc, {3, 0})));
        EXPECT_EQ(p.doc.notes->size(), original_notes + 1) << "nothing left to drop";
    }
}

// Long lists rewritten once per new comment, as comment creation does: an
// entry that gains the key again, wherever it sits and however the list is
// ordered, is still found, and a list that stays clean is never reported.
TEST(ChangeAnnots, LongListsRewrittenPerCommentStillFindTheKey) {
    using dovel_cos::object::Dict;
    const auto square = [](bool key) {
        Dict d;
        d.set("Subtype", Object::name("Square"));
        if (key) d.set("AAPL:AKExtras", Object::integer(1));
        return Object(d);
    };
    constexpr std::size_t kCount = 300;  // entries over several overlay chunks
    struct Built {
        Document doc;
        std::vector<Object> items;
    };
    // One rewrite per added entry; a stray object (an appearance, say)
    // between entries; no key anywhere yet.
    const auto build = [&](Document d, bool descending) {
        std::vector<std::uint32_t> nums;
        for (std::size_t i = 0; i < kCount; ++i) {
            nums.push_back(d.add(square(false)));
            // The integer takes the number after each entry, so the entries' numbers have gaps
            // between them. The case of the stray object counts on this and reaches it as the
            // entry's number plus one.
            d.add(Object::integer(static_cast<std::int64_t>(i)));
        }
        // Reversed before any list is written, so each rewrite adds a number lower than the ones
        // before it and the list never is in ascending order.
        if (descending) std::reverse(nums.begin(), nums.end());
        std::vector<Object> items;
        for (std::uint32_t n : nums) {
            items.push_back(Object(ObjRef{n, 0}));
            // The list grows from 1 to 300 entries, so the 300 calls are handed 45'150 entries in
            // all. Reading each of them anew is the cost that remembering checked entries can
            // save, and the cases below test that it stays correct.
            EXPECT_TRUE(lookup::change_annots(d, {3, 0}, items));
        }
        return Built{std::move(d), items};
    };
    const struct {
        const char* name;
        bool descending;
        bool expect_key;
        std::function<void(Built&)> change;
    } cases[] = {
        {"nothing changed", false, false, [](Built&) {}},
        {"the first entry stored again with the key", false, true,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items[0].as_ref()->num, 0, square(true))); }},
        {"an entry in the middle stored again with the key", false, true,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items[150].as_ref()->num, 0, square(true))); }},
        {"the last entry stored again with the key", false, true,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items.back().as_ref()->num, 0, square(true))); }},
        {"an entry stored again without the key", false, false,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items[7].as_ref()->num, 0, square(false))); }},
        {"a stray object between entries gains the key", false, false,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items[9].as_ref()->num + 1, 0, square(true))); }},
        {"an entry replaced by one that has the key", false, true,
         [&](Built& b) { b.items[40] = Object(ObjRef{b.doc.add(square(true)), 0}); }},
        {"two entries swapped, one given the key", false, true,
         [&](Built& b) {
             // After the swap, `items[10]` is the entry that was at 200, so the key goes to one
             // that is no longer where the last written list had it.
             std::swap(b.items[10], b.items[200]);
             EXPECT_TRUE(b.doc.set_existing(b.items[10].as_ref()->num, 0, square(true)));
         }},
        {"an entry removed, the next one given the key", false, true,
         [&](Built& b) {
             // After the erase, `items[20]` is the entry that was at 21. All later entries have
             // moved down by one against the list as last written.
             b.items.erase(b.items.begin() + 20);
             EXPECT_TRUE(b.doc.set_existing(b.items[20].as_ref()->num, 0, square(true)));
         }},
        {"an entry freed and its number given back with the key", false, true,
         [&](Built& b) {
             // The number is copied out first and then freed and filled again under generation 0,
             // so the unchanged reference in the list leads to a new object.
             const auto n = b.items[60].as_ref()->num;
             b.doc.free(n, 0);
             b.doc.set(n, 0, square(true));
         }},
        {"descending numbers, one entry given the key", true, true,
         [&](Built& b) { EXPECT_TRUE(b.doc.set_existing(b.items[100].as_ref()->num, 0, square(true))); }},
        {"descending numbers, nothing changed", true, false, [](Built&) {}},
        {"the key on a copy of the handle", false, true,
         [&](Built& b) {
             Document copy = b.doc;
             EXPECT_TRUE(copy.set_existing(b.items[250].as_ref()->num, 0, square(true)));
             // The handle under test becomes the copy, whose object has the key, while the list
             // was checked through the handle it was copied from.
             b.doc = copy;
         }},
        {"the key on a copy of the handle, taken up after the list was written again", false, true,
         [&](Built& b) {
             Document copy = b.doc;
             EXPECT_TRUE(copy.set_existing(b.items[250].as_ref()->num, 0, square(true)));
             // The order matters: the copy already holds the key when the first handle writes its
             // list and finds it clean. Taking up the copy afterwards must not carry that newer
             // clean finding over to it.
             EXPECT_TRUE(lookup::change_annots(b.doc, {3, 0}, b.items));
             b.doc = copy;
         }},
        {"an entry from an old chunk stored again in place", false, true,
         [&](Built& b) {
             const auto n = b.items[3].as_ref()->num;
             // The callback assigns into the Object it is handed instead of storing another one,
             // so a check that only compared the object's address with the one seen before could
             // miss the change.
             EXPECT_TRUE(b.doc.replace_sole(n, 0, b.doc.overlay.at(n).object()->get(),
                                            [&](Object& o) { o = square(true); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
        pdf.object(3, "<< /Type /Page >>");
        auto doc = open(pdf);
        const auto notes = doc.notes->size();
        Built b = build(std::move(doc), c.descending);
        // Checked before the change is made, so a note counted at the end belongs to the last
        // rewrite and not to one of the 300 before it.
        ASSERT_EQ(b.doc.notes->size(), notes) << "a clean list is never reported";
        c.change(b);
        // One more clean comment at the end, as the next creation would add it. The final list has
        // 301 entries, or 300 where one was erased.
        b.items.push_back(Object(ObjRef{b.doc.add(square(false)), 0}));
        ASSERT_TRUE(lookup::change_annots(b.doc, {3, 0}, b.items));
        EXPECT_EQ(b.doc.notes->size(), notes + (c.expect_key ? 1 : 0));
        std::size_t listed = 0;
        for (const Object& item : lookup::annots(b.doc, {3, 0})) {
            auto value = b.doc.resolve(item);
            const Dict* d = lookup::dict_of(value.get());
            ASSERT_NE(d, nullptr);
            EXPECT_FALSE(d->contains("AAPL:AKExtras")) << "entry " << listed;
            ++listed;
        }
        // Counts the entries that were read back, so dropping an annotation that has the key,
        // instead of only the key, would fail here.
        EXPECT_EQ(listed, b.items.size());
    }
}

// A page whose object comes after its comments, its list read as stored
// and appended to: when the list was written again in between, with an
// entry swapped for one that has the key, the swapped entry is read.
TEST(ChangeAnnots, AListWrittenAgainSinceIsReadAgain) {
    using dovel_cos::object::Dict;
    const auto square = [](bool key) {
        Dict d;
        d.set("Subtype", Object::name("Square"));
        if (key) d.set("AAPL:AKExtras", Object::integer(1));
        return Object(d);
    };
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "kept");
        auto doc = open(PdfBuilder::minimal());
        const auto notes = doc.notes->size();
        std::vector<std::uint32_t> made;
        for (int i = 0; i < 300; ++i) made.push_back(doc.add(square(false)));
        // The page is added after its 300 comments and so gets the higher number. No page tree
        // names it, which is fine because the functions used here take the page by reference and
        // don't walk.
        const ObjRef page{doc.add(Object(Dict::from_pairs({{"Type", Object::name("Page")}}))), 0};
        for (std::uint32_t n : made) {
            auto items = lookup::annots(doc, page);
            // The length has to be taken before the new item is appended and the vector is moved
            // into the call: it counts the stored items alone.
            const std::size_t stored = items.size();
            items.push_back(Object(ObjRef{n, 0}));
            ASSERT_TRUE(lookup::change_annots(doc, page, std::move(items), stored));
        }
        ASSERT_EQ(doc.notes->size(), notes);
        if (swap) {
            auto items = lookup::annots(doc, page);
            items[10] = Object(ObjRef{doc.add(square(true)), 0});
            // set_annots stores the items as given and doesn't look for Apple's key, so the
            // swapped entry gets into the stored list unnoticed. change_annots would strip it
            // right here and leave nothing to find below.
            ASSERT_TRUE(lookup::set_annots(doc, page, items));
        }
        // Read again after the swap, so the count passed on is truthful: the first 300 items are
        // the stored list, one of which has never been checked.
        auto items = lookup::annots(doc, page);
        const std::size_t stored = items.size();
        items.push_back(Object(ObjRef{doc.add(square(false)), 0}));
        ASSERT_TRUE(lookup::change_annots(doc, page, std::move(items), stored));
        // In the swapped round the key at entry 10 must be found although it lies within the part
        // declared as stored. In the other round nothing may be reported.
        EXPECT_EQ(doc.notes->size(), notes + (swap ? 1 : 0));
        for (const Object& item : lookup::annots(doc, page)) {
            EXPECT_FALSE(lookup::annot_dict(doc, *item.as_ref()).contains("AAPL:AKExtras"));
        }
    }
}

// A whole real counts as its integer, so 4.0 gives 4, while 4.5, a name and a missing key give 0.
// The huge whole real is held to the largest 64-bit value instead of overflowing, and a reference
// is followed, so 9 0 R gives 128.
TEST(ModifyFlags, IntegersAndWholeReals) {
    const struct {
        const char* f;
        std::int64_t want;
    } cases[] = {
        {"4", 4},       {"4.0", 4},  {"4.5", 0},        {"/Four", 0}, {"-2", -2},
        {"1e400", 0},   {"99999999999999999999999.0", std::numeric_limits<std::int64_t>::max()},
        {"9 0 R", 128}, {"", 0},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The page tree has no kids, since the flags are read from the annotation's own reference
        // and no page is needed.
        b.object(2, "<< /Type /Pages /Kids [] >>");
        // The empty string stands for no /F key at all, not for a key with an empty value.
        b.object(5, std::string("<< /Subtype /Text ") + (*c.f ? std::string("/F ") + c.f : "") +
                        " >>");
        b.object(9, "128");
        auto doc = open(b);
        EXPECT_EQ(modify::flags(doc, {5, 0}), c.want) << c.f;
    }
}

// Without a date the old M must stay, whatever its type. With one, the value is replaced by a
// literal string, here in place of an integer.
TEST(ModifyTouch, SetsTheDateInPlace) {
    dovel_cos::object::Dict d;
    d.set("M", Object::integer(1));
    d.set("Subtype", Object::name("Text"));
    modify::touch(d, {"name", std::nullopt});
    EXPECT_EQ(d.int_("M"), 1);
    modify::touch(d, {"name", "D:20260101120000Z"});
    ASSERT_TRUE(d.get("M")->as_string());
    EXPECT_EQ(d.get("M")->as_string()->to_text(), "D:20260101120000Z");
    EXPECT_FALSE(d.get("M")->as_string()->hex);
    // M is still the first key: the value is exchanged under the existing key and not removed and
    // appended, so the order in which the dictionary is written doesn't change.
    EXPECT_EQ(d.iter().front().first, "M");
}

// An item is recognised by its own mark, by the typewriter intent of a FreeText, by the name of a
// stamp or by the subject of an Ink. A custom signature stamp without a picture isn't enough, and
// the subject is compared with regard to case.
TEST(FillSign, Recognition) {
    const struct {
        const char* dict;
        bool want;
    } cases[] = {
        {"<< /DVFillSign true /Subtype /Square >>", true},
        {"<< /DVFillSign false /Subtype /Square >>", false},
        {"<< /Subtype /FreeText /IT /FreeTextTypeWriter >>", true},
        {"<< /Subtype /FreeText >>", false},
        {"<< /Subtype /Stamp /Name /DVCheck >>", true},
        {"<< /Subtype /Stamp /Name /DVTypedSignature >>", true},
        {"<< /Subtype /Stamp /Name /DVCustomSignature >>", false},
        {"<< /Subtype /Stamp /Name /DVCustomInitials /DVPictureImage true >>", true},
        {"<< /Subtype /Stamp /Name /Approved >>", false},
        {"<< /Subtype /Ink /Subj (Signature) >>", true},
        {"<< /Subtype /Ink /Subj (signature) >>", false},
        {"<< /Subtype /Ink >>", false},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
        b.object(3, "<< /Type /Page /Annots [5 0 R] >>");
        b.object(5, c.dict);
        auto doc = open(b);
        EXPECT_EQ(lookup::is_fill_sign(doc, lookup::annot_dict(doc, {5, 0})), c.want) << c.dict;
        // None of the dictionaries has /F, so each is visible and the answer for the whole
        // document has to equal the answer for the single annotation.
        EXPECT_EQ(lookup::has_visible_fill_sign(doc), c.want) << c.dict;
    }
    // In the PDF format the flag value 2 is Hidden and 32 is NoView. With one stamp of each on the
    // page, either flag being ignored would make the answer true.
    PdfBuilder hidden;
    hidden.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    hidden.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    hidden.object(3, "<< /Type /Page /Annots [5 0 R 6 0 R] >>");
    hidden.object(5, "<< /Subtype /Stamp /Name /DVDot /F 2 >>");
    hidden.object(6, "<< /Subtype /Stamp /Name /DVDot /F 32 >>");
    EXPECT_FALSE(lookup::has_visible_fill_sign(open(hidden)));
}

// The angle is brought into one turn and down to a quarter: -90 gives 270, 450 gives 90, 135 gives
// 90 and 89 gives 0. A real with a fraction counts as no turn, so 359.5 gives 0 and not 270, and
// so does a name.
TEST(PictureStamps, RotationAndImage) {
    const struct {
        const char* rotate;
        std::int64_t want;
    } cases[] = {{"-90", 270}, {"0", 0}, {"89", 0},     {"90", 90},  {"359.5", 0},
                 {"720", 0},   {"135", 90}, {"450", 90}, {"/Ninety", 0}, {"-720.0", 0}};
    for (const auto& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
        b.object(3, "<< /Type /Page /Annots [5 0 R] >>");
        b.object(5, std::string("<< /Subtype /Stamp /Name /DVCustomSignature /DVPictureImage "
                                "true /DVPicture 6 0 R /DVPictureRotate ") +
                        c.rotate + " >>");
        b.object(6, "<< /Subtype /Image >>");
        auto doc = open(b);
        auto r = lookup::picture_rotation(doc, 0, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.want) << c.rotate;
        auto image = lookup::signature_image(doc, 0, 0);
        ASSERT_TRUE(image);
        // The picture's reference is returned as the stamp names it, and the odd angles in the
        // table have no bearing on finding it.
        EXPECT_EQ(*image, (ObjRef{6, 0}));
    }
    auto doc = open(annotated());
    // A comment that is no picture stamp is no error: the call succeeds and holds an empty
    // optional. Errors are kept for an address that leads to no comment, as in the next two
    // checks.
    EXPECT_EQ(lookup::signature_image(doc, 0, 2).value(), std::nullopt);
    EXPECT_EQ(lookup::picture_rotation(doc, 0, 9).error().message(),
              "there is no comment 10 on page 1");
    EXPECT_EQ(lookup::picture_rotation(doc, 3, 0).error().message(), "page 4 does not exist");
}

// Where the page's list keeps its items, and its room: none without one.
struct ListStorage {
    // Only borrowed, and compared as an address to tell whether the list has moved. It must not be
    // read through after the list was changed.
    const Object* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};
ListStorage list_storage(const Document& doc, ObjRef page) {
    auto node = doc.resolve(Object(page));
    const auto* d = node ? node->as_dict() : nullptr;
    // A page may be stored as a stream, in which case its keys lie in the stream's dictionary.
    if (!d && node && node->as_stream()) d = &node->as_stream()->dict;
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return {};
    const auto* a = entry->as_array();
    // A direct array is used where it lies. Otherwise the entry is resolved, and an entry that
    // leads to no array ends as an empty ListStorage, the same as a page without the key.
    auto list = a ? nullptr : doc.resolve(*entry);
    if (!a) a = list ? list->as_array() : nullptr;
    return a ? ListStorage{a->data(), a->size(), a->capacity()} : ListStorage{};
}

// Writes the document as an incremental update. The bytes are compared between two documents, so
// they take in object numbers and order as well as contents, which a comparison of the lists alone
// would miss.
std::vector<std::uint8_t> saved(const Document& doc) {
    auto bytes = dovel_cos::writer::write_incremental(doc, {});
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Appending to a page's list gives what rewriting the whole list read with
// `annots` gives (Apple Markup's keys dropped alike), byte for byte in the
// saved file; where this handle alone holds the stored list it is
// extended where it lies, and a handle copied before keeps the old list.
TEST(AppendAnnots, EqualsTheWholeListRewrittenAndExtendsInPlaceWhereItMay) {
    const std::string note = "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] >>";
    const std::string marked = "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /AAPL:AKExtras 1 >>";
    const struct {
        const char* what;
        std::string page;
        std::vector<std::pair<std::uint32_t, std::string>> more;
        bool held;      // a copy of the handle is kept across each step
        bool in_place;  // steps after the first extend the list where it lies
        bool stream_page;
        bool filler = false;  // 300 objects stored first: the page's slot sits apart from new ones
    } cases[] = {
        {"a list in the page", "/Annots [10 0 R 11 0 R]", {}, false, true, false},
        {"no list", "", {}, false, true, false},
        {"an empty list", "/Annots []", {}, false, true, false},
        {"a list of its own", "/Annots 20 0 R", {{20, "[10 0 R]"}}, false, true, false},
        {"a list reached through another reference", "/Annots 20 0 R", {{20, "21 0 R"}, {21, "[10 0 R]"}}, false,
         true, false},
        {"a list naming no array", "/Annots 20 0 R", {{20, "(x)"}}, false, true, false},
        {"a direct comment with Apple's key", "/Annots [" + marked + " 10 0 R]", {}, false, true, false},
        {"a comment with Apple's key", "/Annots [12 0 R 10 0 R]", {{12, marked}}, false, true, false},
        {"Apple's page keys", "/AAPL:PPK (k) /AAPL:PPKHash (h) /Annots [10 0 R]", {}, false, true, false},
        {"a copy of the handle kept", "/Annots [10 0 R 11 0 R]", {}, true, false, false},
        {"a list of its own, a copy kept", "/Annots 20 0 R", {{20, "[10 0 R]"}}, true, false, false},
        {"a copy kept, the page's slot apart from new objects", "/Annots [10 0 R]", {}, true, false, false, true},
        {"the page's slot apart from new objects", "/Annots [10 0 R]", {}, false, true, false, true},
        {"a page that is a stream", "/Annots [10 0 R]", {}, false, false, true},
    };
    // The outside check is an extra: without qpdf on the machine the test still runs all its own
    // comparisons.
    const bool qpdf = dovel_testing::have_tool("qpdf");
    const dovel_testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        if (c.stream_page) {
            b.stream(3, "/Type /Page /Parent 2 0 R " + c.page, "");
        } else {
            b.object(3, "<< /Type /Page /Parent 2 0 R " + c.page + " >>");
        }
        b.object(10, note);
        b.object(11, note);
        for (const auto& [num, body] : c.more) b.object(num, body);
        // Two openings, so that neither shares the other's marks.
        Document fast = open(b);
        Document whole = open(b);
        const ObjRef page{3, 0};
        if (c.filler) {
            // Both documents get the same filler, as the bytes can only agree if each later object
            // gets the same number on both sides.
            for (Document* d : {&fast, &whole}) {
                for (int i = 0; i < 300; ++i) d->add(Object(i));
            }
        }
        // Records whether some step found room to extend the list in place. Without it, a case in
        // which the list never had spare capacity would pass with nothing tested.
        bool probed = false;
        for (int step = 0; step < 5; ++step) {
            SCOPED_TRACE(step);
            std::optional<Document> held;
            if (c.held) held = fast.clone();
            // The bytes of the copy are taken before the append, so that the later comparison
            // shows whether the append wrote into a list the copy also uses.
            const auto before = c.held ? saved(*held) : std::vector<std::uint8_t>{};
            std::vector<Object> added_fast, added_whole;
            // Each document adds its own objects, in the same order, so the new comments get equal
            // numbers. The items are kept apart because each vector is later moved away.
            for (Document* d : {&fast, &whole}) {
                auto& added = d == &fast ? added_fast : added_whole;
                added.push_back(Object(ObjRef{d->add(test_util::parse_dict(note)), 0}));
                if (step == 1) {
                    // A direct comment with Apple's key among the new items.
                    added.push_back(Object(test_util::parse_dict(marked)));
                }
            }
            // The slow way: read the list, append the new items and hand over everything with the
            // old length as the part already stored. That length is also the position
            // append_annots must return.
            auto items = lookup::annots(whole, page);
            const std::size_t first = items.size();
            for (auto& o : added_whole) items.push_back(std::move(o));
            ASSERT_TRUE(lookup::change_annots(whole, page, std::move(items), first));
            // Extended where it lies, the list keeps its storage while it
            // has room; stored anew, it never does.
            const ListStorage room = list_storage(fast, page);
            // A vector moves its storage when it outgrows its capacity, so the address means
            // something only while the items fit: with size 3 and capacity 4, one new item fits
            // and two don't. Step 0 is left out, since the first append may store the list anew.
            const bool fits = step > 0 && room.data && room.size + added_fast.size() <= room.capacity;
            auto index = lookup::append_annots(fast, page, std::move(added_fast));
            ASSERT_TRUE(index) << index.error().message();
            EXPECT_EQ(*index, first);
            EXPECT_EQ(lookup::annots(fast, page), lookup::annots(whole, page));
            const auto bytes = saved(fast);
            EXPECT_EQ(bytes, saved(whole));
            if (held) { EXPECT_EQ(saved(*held), before); }  // the kept copy still has its list
            if (fits) {
                probed = true;
                // The comparison goes both ways: the storage must stay where it is in the cases
                // that allow it, and must be different where a copy is kept or the page is a
                // stream, even though there was room.
                EXPECT_EQ(list_storage(fast, page).data == room.data, c.in_place);
            }
            if (step == 4) {
                // After the last step, a case that claims to extend in place must have had at
                // least one step with room for it.
                EXPECT_TRUE(probed || !c.in_place);
                // A page that is a stream is no page to qpdf, before or after.
                if (qpdf && !c.stream_page) {
                    const auto path = (dir / "appended.pdf").string();
                    dovel_testing::write_file(path, bytes.data(), bytes.size());
                    const auto check = dovel_testing::run_tool({"qpdf", "--check", path});
                    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
                }
            }
        }
    }
}


// The old reading of a page's list, entry by entry.
bool scanned_lists(const Document& doc, ObjRef page, ObjRef annot) {
    auto node = doc.resolve(Object(page));
    const auto* d = lookup::dict_of(node.get());
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return false;
    auto value = doc.resolve(*entry);
    const auto* items = value->as_array();
    if (!items) return false;
    return std::any_of(items->begin(), items->end(), [&](const Object& o) { return o.as_ref() == annot; });
}

// page_lists may answer from what an earlier scan found. Each step therefore asks, changes the
// list and asks again, so a remembered answer that no longer holds would differ from the plain
// scan.
TEST(PageLists, EveryAnswerIsAScansAsListsGrowAndAreReplaced) {
    // Lists this long are answered from their sorted references.
    std::string long_list;
    // One hundred references, 1000 to 1099, to objects the file doesn't have. That is no
    // hindrance, because the question is whether the list names a reference and not whether
    // anything lies behind it.
    for (std::uint32_t n = 1'000; n < 1'100; ++n) long_list += fmt::format(" {} 0 R", n);
    const struct {
        const char* what;
        std::string page;
        std::vector<std::pair<std::uint32_t, std::string>> more;
        bool held;  // a copy of the handle is kept across each step: lists are stored anew
        bool stream_page;
    } cases[] = {
        {"a list in the page", "/Annots [10 0 R 900 0 R 11 0 R]", {}, false, false},
        {"a list of its own", "/Annots 20 0 R", {{20, "[10 0 R 900 0 R]"}}, false, false},
        {"a list reached through another reference", "/Annots 20 0 R", {{20, "21 0 R"}, {21, "[900 0 R 10 0 R]"}},
         false, false},
        {"no list", "", {}, false, false},
        {"a list naming no array", "/Annots 20 0 R", {{20, "(x)"}}, false, false},
        {"a copy of the handle kept", "/Annots [10 0 R 900 0 R]", {}, true, false},
        {"a page that is a stream", "/Annots [900 0 R 10 0 R]", {}, false, true},
        {"a long list in the page", "/Annots [10 0 R 900 0 R" + long_list + " 11 0 R]", {}, false, false},
        {"a long list of its own", "/Annots 20 0 R", {{20, "[" + long_list + " 10 0 R 900 0 R]"}}, false, false},
        {"a long list, a copy of the handle kept", "/Annots [" + long_list + " 10 0 R]", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        if (c.stream_page) {
            b.stream(3, "/Type /Page /Parent 2 0 R " + c.page, "");
        } else {
            b.object(3, "<< /Type /Page /Parent 2 0 R " + c.page + " >>");
        }
        // The other page lists only comment 12, which the first page never does, so an answer
        // taken from the wrong page's list shows up at once.
        b.object(4, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R] >>");
        for (std::uint32_t n : {10u, 11u, 12u}) b.object(n, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] >>");
        for (const auto& [num, body] : c.more) b.object(num, body);
        Document doc = open(b);
        const ObjRef page{3, 0}, other{4, 0};
        // Chosen around the edges: 899 and 901 beside the listed 900, 1000 and 1099 at the ends of
        // the long list, 1100 just past it, and 900 and 1050 under generation 1, which are
        // different references from those listed.
        std::vector<ObjRef> asked = {{10, 0}, {11, 0}, {12, 0}, {900, 0}, {900, 1}, {899, 0}, {901, 0},
                                     {1'000, 0}, {1'050, 0}, {1'050, 1}, {1'099, 0}, {1'100, 0}};
        // Takes `asked` by reference, so references added in later steps are asked in each check
        // that follows.
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            // Each reference asked of this page, then of the other page, and
            // of this one again: one page's answers never stand for another's.
            for (ObjRef r : asked) {
                EXPECT_EQ(lookup::page_lists(doc, page, r), scanned_lists(doc, page, r)) << r.display();
                EXPECT_EQ(lookup::page_lists(doc, other, r), scanned_lists(doc, other, r)) << r.display();
                EXPECT_EQ(lookup::page_lists(doc, page, r), scanned_lists(doc, page, r)) << r.display();
            }
        };
        check("opened");
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(step);
            std::optional<Document> held;
            // While the copy exists the stored list isn't held by this handle alone, so the append
            // has to store a new one. A finding tied to the old list must not be used for it.
            if (c.held) held = doc.clone();
            // A fresh number above every one listed is asked first, as a
            // new comment's drawing asks it, then listed.
            const ObjRef added{doc.add(Object(test_util::parse_dict("<< /Type /Annot /Subtype /Square >>"))), 0};
            asked.push_back(added);
            asked.push_back(ObjRef{added.num + 1, 0});
            // Asked before it is listed, so the scan's negative answer is on record when the
            // append makes it wrong.
            EXPECT_FALSE(lookup::page_lists(doc, page, added));
            std::vector<Object> items{Object(added)};
            // Step 2 lists a number nothing holds, above all the others;
            // step 4 one below the highest listed.
            if (step == 2) items.push_back(Object(ObjRef{5'000, 0}));
            if (step == 4) items.push_back(Object(ObjRef{13, 0}));
            // Both numbers are asked in every step, also before steps 2 and 4 list them, so each
            // is seen to change from absent to present. Asking one twice does no harm.
            asked.push_back({5'000, 0});
            asked.push_back({13, 0});
            ASSERT_TRUE(lookup::append_annots(doc, page, std::move(items)));
            // The new entries asked first, highest first, as the next
            // comment's drawing asks after the last one's listing.
            for (ObjRef r : {ObjRef{5'000, 0}, added, ObjRef{added.num + 1, 0}}) {
                EXPECT_EQ(lookup::page_lists(doc, page, r), scanned_lists(doc, page, r)) << r.display();
            }
            check("appended");
            if (step == 3) {
                // The list written anew, without the first comment and with
                // a number above every one asked so far.
                auto list = lookup::annots(doc, page);
                if (!list.empty()) list.erase(list.begin());
                list.push_back(Object(ObjRef{7'000, 0}));
                asked.push_back({7'000, 0});
                // 7000 is asked while the stored list lacks it; after the rewrite the answer has
                // to turn to true.
                EXPECT_FALSE(lookup::page_lists(doc, page, ObjRef{7'000, 0}));
                // The list lost its first entry, so it no longer begins with the stored one, and
                // the overload that takes a count of stored items would be told something untrue.
                // Steps 4 and 5 then append to this new list.
                ASSERT_TRUE(lookup::change_annots(doc, page, std::move(list)));
                check("rewritten");
            }
        }
    }
}

// The bit table and the hashed set together answer as one set of
// references: each case's references inserted in turn (each answer and then
// every reference asked of, met or not, against an ordered set), under
// document counts that put the same numbers on either side of the table.
TEST(MetRefs, AnswersAsOneSetOnBothSidesOfTheTable) {
    // The numbers lie on both sides of 64 and 128, where one 64-bit word of the table ends and the
    // next begins, and around 200, one of the counts below. 4000 is past all the small counts, and
    // some numbers come under two generations.
    const std::vector<ObjRef> asked = {{0, 0},  {1, 0},  {1, 1},   {63, 0}, {64, 0},  {64, 3}, {65, 0},
                                       {127, 0}, {128, 0}, {199, 0}, {200, 0}, {201, 0}, {4000, 0}, {4000, 1}};
    struct Case {
        const char* name;
        std::vector<ObjRef> inserted;
    };
    const Case cases[] = {
        {"ascending across words", {{1, 0}, {63, 0}, {64, 0}, {65, 0}, {127, 0}, {128, 0}, {199, 0}}},
        {"repeats and one number under two generations", {{64, 0}, {64, 3}, {64, 0}, {1, 1}, {1, 0}, {1, 1}}},
        {"descending from past the count", {{4000, 0}, {201, 0}, {200, 0}, {199, 0}, {128, 0}, {0, 0}}},
        {"number 0 and the last of a word", {{0, 0}, {63, 0}, {0, 0}, {4000, 1}, {4000, 0}}},
    };
    // With a count of 0 there is no table and the other set answers for everything; 64 fills one
    // word exactly and 65 needs a second. The largest 32-bit value would ask for a huge table,
    // which the cap in kMaxMarkedNumbers prevents.
    for (std::uint32_t numbers : {0u, 1u, 64u, 65u, 200u, 0xFFFFFFFFu}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} numbers, {}", numbers, c.name));
            lookup::MetRefs met(numbers, 12345);
            // Keyed by number and generation together, so 64 0 and 64 3 are two members and
            // inserting the second is new, while a repeated 64 0 is not.
            std::set<std::pair<std::uint32_t, std::uint16_t>> oracle;
            for (ObjRef r : c.inserted) {
                EXPECT_EQ(met.insert(r), oracle.insert({r.num, r.generation}).second) << r.num << " " << r.generation;
                for (ObjRef q : asked)
                    EXPECT_EQ(met.contains(q), oracle.contains({q.num, q.generation})) << q.num << " " << q.generation;
            }
            // The table covers no more numbers than the count (or the cap).
            const std::uint64_t limit = std::min<std::uint64_t>(numbers, lookup::kMaxMarkedNumbers);
            // Words needed are the limit divided by 64, rounded up: 200 gives 263 / 64 = 4, 65
            // gives 2, 64 gives 1 and 0 gives none. A smaller table is allowed, a larger one
            // isn't.
            EXPECT_LE(met.table_words(), (limit + 63) / 64);
        }
    }
}

}  // namespace
