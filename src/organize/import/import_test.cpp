/*
 * Builds small documents object by object, imports pages between them and checks the resulting
 * objects one reference at a time. The sources are written with fixed object numbers that the
 * tests name again through `R`, so a number changed in a source must be changed in its tests too.
 * What an import adds gets numbers of its own, and the tests reach it from the returned pages by
 * following references. `form_source` and `nested_source` supply the links and form fields that
 * several tests share. Many of the results are also handed to qpdf, which sees structural errors
 * that the single checks would miss.
 */
#include "organize/import/import.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace dovel_organize::import {
namespace {

using dovel_cos::object::Array;
using fixture::Doc;
using fixture::parse;

// Generation 0, as in the references written out in the fixtures' strings.
ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// The comment each page's content draws, in page order ("% page 2" ...).
std::vector<std::string> page_texts(const Document& doc) {
    std::vector<std::string> out;
    // The result needs a name: looping directly over the value of a temporary could leave the loop
    // reading pages already destroyed.
    const auto walked = walk(doc).value();
    for (const auto& [ref, inherited] : walked) {
        const Dict& page = fixture::dict_at(doc, ref);
        auto contents = page.reference("Contents");
        if (!contents) {
            // A page without a /Contents reference still takes a place, so positions in the list
            // stay page positions.
            out.push_back("-");
            continue;
        }
        auto v = fixture::at(doc, *contents).as_stream()->data.view();
        std::string s(v.begin(), v.end());
        // Cuts the leading "% " and the final newline: "% page 2\n" has 9 characters, so 6 are
        // taken from position 2, giving "page 2". Contents written for these tests must keep that
        // form.
        out.push_back(s.substr(2, s.size() - 3));
    }
    return out;
}

// A target of two pages whose comments read "target 1", "target 2".
Doc target_doc() {
    // Source and target come from the same helper, so the target's two content streams are
    // replaced to tell its pages from imported ones.
    Doc t = fixture::pages_doc(2);
    t.stream(100, "<< >>", "% target 1\n").stream(101, "<< >>", "% target 2\n");
    return t;
}

TEST(ImportPages, SelectionOrderAndPosition) {
    Doc s = fixture::pages_doc(3);
    struct Case {
        std::vector<std::uint64_t> indices;
        std::uint64_t at;
        std::vector<std::string> order;
    };
    // Pages arrive in the order of the indices, not of the source: {2, 0} puts page 3 before page
    // 1. A position past the end, such as 99 in a target of two pages, means the end. An empty
    // selection succeeds and changes nothing.
    const Case cases[] = {
        {{2, 0}, 1, {"target 1", "page 3", "page 1", "target 2"}},
        {{1}, 99, {"target 1", "target 2", "page 2"}},
        {{}, 0, {"target 1", "target 2"}},
        {{0, 1, 2}, 0, {"page 1", "page 2", "page 3", "target 1", "target 2"}},
    };
    for (const auto& k : cases) {
        // Each case needs a fresh target; the source is only read and serves them all.
        Doc t = target_doc();
        auto r = import_pages_mapped(t.doc, s.doc, k.indices, k.at, false);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(page_texts(t.doc), k.order);
        EXPECT_EQ(r->new_pages.size(), k.indices.size());
        // One flat root listing every page.
        const Dict& root = fixture::dict_at(t.doc, R(2));
        EXPECT_EQ(root.get("Kids")->as_array()->size(), k.order.size());
        // Object 2 is the target's own root, which the rebuilt tree keeps using.
        for (ObjRef p : r->new_pages) EXPECT_EQ(fixture::dict_at(t.doc, p).reference("Parent"), R(2));
        fixture::expect_qpdf_check(t.doc);
    }
}

TEST(ImportPages, MissingPageChangesNothing) {
    Doc s = fixture::pages_doc(3);
    Doc t = target_doc();
    // Together with the last check this shows that all indices are tested before anything is
    // copied: index 0 is valid, yet no object of its page may appear. `import_pages_mapped` makes
    // no promise to clean up after itself.
    auto before = t.doc.object_numbers();
    auto r = import_pages_mapped(t.doc, s.doc, {0, 3}, 0, false);
    ASSERT_FALSE(r);
    // Indices count from 0 and the message from 1, so index 3 is page 4.
    EXPECT_EQ(r.error().message(), "page 4 does not exist");
    EXPECT_EQ(t.doc.object_numbers(), before);
}

TEST(ImportPages, InheritedAttributesAndLeftOutKeys) {
    // The page hangs two levels below the root, with a node in between that has no attributes. The
    // box, the rotation and part of the resources therefore come from the grandparent.
    Doc s;
    s.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // /F1 is defined here and again on the page with another font, /F2 and /ProcSet only here.
    // This covers a clash of names, an added name and an added category.
    s.put(2, "<< /Type /Pages /Kids [5 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 "
             "/Resources << /Font << /F1 20 0 R /F2 21 0 R >> /ProcSet [/PDF] >> >>");
    s.put(5, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>");
    s.put(6, "<< /Type /Page /Parent 5 0 R /Resources << /Font << /F1 22 0 R >> >> /Thumb 30 0 R /B [] "
             "/PieceInfo << >> /StructParents 3 /Contents 31 0 R >>");
    s.put(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    s.put(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    s.put(22, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    s.stream(30, "<< >>", "thumb").stream(31, "<< >>", "BT /F1 12 Tf ET");
    Document t = Document::new_empty();
    auto r = import_pages_mapped(t, s.doc, {0}, 0, false);
    ASSERT_TRUE(r) << r.error().message();
    const Dict& page = fixture::dict_at(t, r->new_pages[0]);
    // These keys don't belong in the copy: /StructParents, for one, is an index into the source's
    // structure tree, which means nothing in the target.
    for (const char* gone : {"Thumb", "B", "PieceInfo", "StructParents"}) EXPECT_FALSE(page.contains(gone)) << gone;
    EXPECT_EQ(*page.get("MediaBox"), parse("[0 0 300 400]"));
    EXPECT_EQ(*page.get("Rotate"), Object(90));
    const Dict& res = *page.get("Resources")->as_dict();
    const Dict& fonts = *res.get("Font")->as_dict();
    // The copies have new object numbers, so a font is told by its /BaseFont.
    auto base = [&](const char* name) {
        return *fixture::dict_at(t, *fonts.reference(name)).name("BaseFont");
    };
    EXPECT_EQ(base("F1"), "Helvetica");  // the page's own name wins
    // Resources are joined name by name: the page having a /Font dictionary of its own doesn't
    // hide the ancestor's other fonts.
    EXPECT_EQ(base("F2"), "Courier");
    EXPECT_TRUE(res.contains("ProcSet"));
    // The map leads from the page in the source to its copy.
    EXPECT_EQ(r->page_map.at(R(6)), r->new_pages[0]);
    fixture::expect_qpdf_check(t);
}

// A source whose page 1 carries a link to page 2, a link to page 3, a
// radio group with one widget on page 1 and one on page 2, and a merged
// field-and-widget.
Doc form_source() {
    Doc s = fixture::pages_doc(3);
    // Both kinds of field are listed here: 40 stands above its widgets, 43 is field and widget in
    // one.
    s.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [40 0 R 43 0 R] >> >>");
    // The tests pick annotations by place: 0 is the link to page 2, 1 the link to page 3, 2 the
    // radio widget and 3 the merged field. The order must stay.
    s.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R "
             "/Annots [30 0 R 31 0 R 41 0 R 43 0 R] >>");
    s.put(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 101 0 R /Annots [42 0 R] >>");
    s.put(30, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /Fit] /P 3 0 R >>");
    s.put(31, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [5 0 R /Fit] /P 3 0 R >>");
    s.put(40, "<< /FT /Btn /Ff 32768 /T (radio) /Kids [41 0 R 42 0 R] >>");
    // /Parent leads up to the group and /P to the page; an import has to re-point both.
    s.put(41, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 40 0 R /P 3 0 R >>");
    s.put(42, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 40 0 R /P 4 0 R >>");
    // Field keys (/FT, /T, /V) and widget keys share this dictionary, and it has no /Parent. This
    // is the form the import splits in two.
    s.put(43, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (text) /V (x) /P 3 0 R >>");
    return s;
}

TEST(ImportPages, SomePagesFilterFieldsAndDropLinksToPagesLeftBehind) {
    Doc s = form_source();
    Document t = Document::new_empty();
    // Pages 1 and 2 come along and page 3 stays behind, so one link keeps its target and the other
    // loses it.
    auto r = import_pages_mapped(t, s.doc, {0, 1}, 0, false);
    ASSERT_TRUE(r) << r.error().message();
    const Dict& p1 = fixture::dict_at(t, r->new_pages[0]);
    const Array& annots = *p1.get("Annots")->as_array();
    // All four annotations survive; a link that leads nowhere loses its destination, not its place
    // on the page.
    ASSERT_EQ(annots.size(), 4u);
    const Dict& to_p2 = fixture::dict_at(t, *annots[0].as_ref());
    // The destination names the new page, and the rest of the array is unchanged.
    EXPECT_EQ(*to_p2.get("Dest"), Object(Array{Object(r->new_pages[1]), Object::name("Fit")}));
    EXPECT_EQ(to_p2.reference("P"), r->new_pages[0]);
    EXPECT_FALSE(fixture::dict_at(t, *annots[1].as_ref()).contains("Dest"));  // page 3 left behind
    // The radio group keeps both widgets (both pages came along).
    ObjRef radio = *fixture::dict_at(t, *annots[2].as_ref()).reference("Parent");
    EXPECT_EQ(fixture::dict_at(t, radio).get("Kids")->as_array()->size(), 2u);
    // The merged field-and-widget was split: a field above the widget.
    ObjRef widget = *annots[3].as_ref();
    auto field = fixture::dict_at(t, widget).reference("Parent");
    ASSERT_TRUE(field);
    // The new field lists the widget and the widget names the field; both directions have to
    // agree.
    EXPECT_EQ(*fixture::dict_at(t, *field).get("Kids"), Object(Array{Object(widget)}));
    EXPECT_TRUE(fixture::dict_at(t, *field).contains("FT"));
    // The field's type has moved up, not been copied, so it is stated in one place.
    EXPECT_FALSE(fixture::dict_at(t, widget).contains("FT"));
    // Registered: the radio group and the split field.
    auto form = fixture::dict_at(t, *t.root()).reference("AcroForm");
    ASSERT_TRUE(form);
    // Only the topmost fields are entered, in the order of their widgets on the page.
    EXPECT_EQ(*fixture::dict_at(t, *form).get("Fields"), Object(Array{Object(radio), Object(*field)}));
    fixture::expect_qpdf_check(t);

    // Page 1 alone: the radio group keeps only its widget on page 1.
    Document t1 = Document::new_empty();
    auto one = import_pages_mapped(t1, s.doc, {0}, 0, false);
    ASSERT_TRUE(one);
    const Array& a1 = *fixture::dict_at(t1, one->new_pages[0]).get("Annots")->as_array();
    ObjRef radio1 = *fixture::dict_at(t1, *a1[2].as_ref()).reference("Parent");
    // Widget 42 sits on page 2, which was not imported, so it must not remain in the group's
    // /Kids.
    EXPECT_EQ(*fixture::dict_at(t1, radio1).get("Kids"), Object(Array{a1[2]}));
    // The same link that kept its destination above loses it here, because page 2 is now among
    // those left behind.
    EXPECT_FALSE(fixture::dict_at(t1, *a1[0].as_ref()).contains("Dest"));
}

TEST(ImportPages, RepeatedPageSharesContentsAndAddsWidgets) {
    Doc s = form_source();
    Document t = Document::new_empty();
    // The index is given twice, which asks for two separate pages made from one.
    auto r = import_pages_mapped(t, s.doc, {0, 0}, 0, true);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->new_pages.size(), 2u);
    ASSERT_NE(r->new_pages[0], r->new_pages[1]);
    // A source page copied more than once is mapped to its first copy.
    EXPECT_EQ(r->page_map.at(R(3)), r->new_pages[0]);
    const Dict& a = fixture::dict_at(t, r->new_pages[0]);
    const Dict& b = fixture::dict_at(t, r->new_pages[1]);
    // Contents may be shared because they name no page, while annotations are tied to theirs and
    // are copied for each.
    EXPECT_EQ(a.reference("Contents"), b.reference("Contents"));
    const Array& aa = *a.get("Annots")->as_array();
    const Array& ba = *b.get("Annots")->as_array();
    ASSERT_EQ(aa.size(), 4u);
    ASSERT_EQ(ba.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(aa[i], ba[i]) << i;
    // Each page's annotations point at their own page.
    EXPECT_EQ(fixture::dict_at(t, *ba[0].as_ref()).reference("P"), r->new_pages[1]);
    // The radio widget and the split text widget became second widgets of
    // the same fields.
    ObjRef radio = *fixture::dict_at(t, *aa[2].as_ref()).reference("Parent");
    EXPECT_EQ(fixture::dict_at(t, *ba[2].as_ref()).reference("Parent"), radio);
    ObjRef text = *fixture::dict_at(t, *aa[3].as_ref()).reference("Parent");
    EXPECT_EQ(fixture::dict_at(t, *ba[3].as_ref()).reference("Parent"), text);
    // One widget from each copy of the page, both under the one split field.
    EXPECT_EQ(fixture::dict_at(t, text).get("Kids")->as_array()->size(), 2u);
    auto form = fixture::dict_at(t, *t.root()).reference("AcroForm");
    // Two and not four: the second copy joins fields already registered.
    EXPECT_EQ(fixture::dict_at(t, *form).get("Fields")->as_array()->size(), 2u);
    fixture::expect_qpdf_check(t);
}

TEST(ImportPages, ClashingFieldsRenamedUnlessMerged) {
    for (bool merge : {false, true}) {
        Doc s = form_source();
        Document t = Document::new_empty();
        // The target is empty, so this import takes the names "radio" and "text" without a clash;
        // the second one meets them.
        ASSERT_TRUE(import_pages_mapped(t, s.doc, {0}, 0, true));
        auto r = import_pages_mapped(t, s.doc, {0}, 1, merge);
        ASSERT_TRUE(r);
        if (merge) {
            EXPECT_TRUE(r->renames.empty());
        } else {
            // Each pair is the old name and the new one.
            EXPECT_EQ(r->renames, (std::vector<std::pair<std::string, std::string>>{{"radio", "radio-1"},
                                                                                   {"text", "text-1"}}));
        }
    }
}

// A one-page source with a field group "group" (kids "a" and "a-1") and a
// widget field "loose" that /AcroForm /Fields doesn't list.
Doc nested_source() {
    // The names are chosen to be awkward: "a-1" looks like a name the import gave, but it belongs
    // to a kid inside a group. Object 53 can be found only through the page, as no field list
    // mentions it.
    Doc s = fixture::pages_doc(1);
    s.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [50 0 R] >> >>");
    s.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R "
             "/Annots [51 0 R 52 0 R 53 0 R] >>");
    s.put(50, "<< /T (group) /Kids [51 0 R 52 0 R] >>");
    s.put(51, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (a) /Parent 50 0 R /P 3 0 R >>");
    s.put(52, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (a-1) /Parent 50 0 R /P 3 0 R >>");
    s.put(53, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (loose) /P 3 0 R >>");
    return s;
}

// Imports that keep the target's pages and field names between them give
// what imports reading the whole target each time give.
TEST(ImportPages, KeptPagesAndFieldNamesGiveTheSameResults) {
    // One import of a run; the steps of a run go into the same pair of targets, one after another.
    struct Step {
        bool nested;  // nested_source(), else form_source()
        std::vector<std::uint64_t> pages;
        bool at_start;  // put before the target's pages, else after them
        bool merge;
    };
    const std::vector<std::vector<Step>> runs = {
        // radio, radio-1, radio-2 ...: each import sees the names the earlier ones took.
        {{false, {0, 1, 2}, false, false}, {false, {0, 1, 2}, false, false}, {false, {0}, false, false},
         {false, {0, 0, 1}, false, false}},
        {{true, {0}, false, false}, {true, {0}, false, false}, {true, {0}, false, false}},
        // Merged imports add names the later ones must still see.
        {{false, {0, 1}, false, true}, {true, {0}, false, true}, {false, {1, 0}, false, false},
         {true, {0}, false, false}},
        // Pages put first shift the pages already looked at.
        {{false, {0, 1, 2}, false, false}, {true, {0}, true, false}, {false, {0}, true, false},
         {true, {0}, false, false}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // Both targets get the same steps. The first is imported into with `appending`, the second
        // without, so the second shows what reading the whole target would give.
        Document kept_target = Document::new_empty();
        Document plain_target = Document::new_empty();
        // Starts empty, which is right only because its target is empty too: it must describe the
        // target before the first import that uses it.
        Appending appending;
        for (const Step& step : runs[r]) {
            Doc source = step.nested ? nested_source() : form_source();
            const auto walked = walk(source.doc).value();
            const std::uint64_t kept_at = step.at_start ? 0 : appending.pages.size();
            const std::uint64_t plain_at = step.at_start ? 0 : walk(plain_target).value().size();
            // The kept list has to grow with the target, or an import meant for the end would land
            // before it.
            ASSERT_EQ(kept_at, plain_at) << r;
            auto a = import_walked_pages(kept_target, source.doc, walked, step.pages, kept_at, step.merge, &appending);
            auto b = import_walked_pages(plain_target, source.doc, walked, step.pages, plain_at, step.merge);
            ASSERT_TRUE(a && b) << r;
            EXPECT_EQ(a->renames, b->renames) << r;
            // Equal references mean that both ways also hand out the same object numbers.
            EXPECT_EQ(a->new_pages, b->new_pages) << r;
        }
        // Compares the whole saved files, so a difference anywhere in the target shows, not only
        // in the pages and names returned.
        EXPECT_EQ(fixture::save(kept_target), fixture::save(plain_target)) << r;
        std::vector<ObjRef> kept_refs, walked_refs;
        for (const auto& item : appending.pages) kept_refs.push_back(item.first);
        const auto walked_target = walk(kept_target).value();
        for (const auto& item : walked_target) walked_refs.push_back(item.first);
        // The kept list must match the real page tree in order too, which the runs that put pages
        // first would upset.
        EXPECT_EQ(kept_refs, walked_refs) << r;
    }
}

// The page of a widget's action that was not imported stays behind: the
// target holds the imported page and what it references, nothing more.
TEST(ImportPages, ActionsToPagesLeftBehindBringNoOtherPage) {
    Doc s = fixture::pages_doc(3);
    s.put(3, "<< /Type /Page /Parent 2 0 R /Contents 100 0 R /Annots [50 0 R] >>");
    // The action leads to object 5, page 3, which is not imported. Following that reference
    // blindly would copy the page.
    s.put(50, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /FT /Btn /T (b) "
              "/AA << /U << /S /GoTo /D [5 0 R /Fit] >> >> >>");
    Document t = Document::new_empty();
    auto r = import_pages_mapped(t, s.doc, {0}, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_count(t).value(), 1u);
    // Counts page objects wherever they are: a page copied by way of the action would not be in
    // the tree, so the page count above could not show it.
    std::size_t page_objects = 0;
    for (std::uint32_t n : t.object_numbers()) {
        const auto o = fixture::at(t, R(n));
        const Dict* d = o.as_dict();
        if (d && d->name("Type") == std::optional<std::string_view>("Page")) ++page_objects;
    }
    EXPECT_EQ(page_objects, 1u);
    fixture::expect_qpdf_check(t);
}

TEST(ImportPagesWith, FailureFreesWhatWasAdded) {
    Doc s = fixture::pages_doc(1);
    Object deep(Array{});
    // One array wrapped 300 times is 301 levels deep, past the limit of 256 named in the message.
    for (int i = 0; i < 300; ++i) deep = Object(Array{deep});
    s.doc.set(60, 0, deep);
    // The page reaches the deep object through a reference, so the failure comes while its objects
    // are being copied.
    s.put(3, "<< /Type /Page /Parent 2 0 R /Contents 100 0 R /Deep 60 0 R >>");
    Doc t = target_doc();
    auto before = t.doc.object_numbers();
    auto r = import_pages_with(t.doc, s.doc, {0}, 0, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the pages refer to objects nested more than 256 levels deep");
    // The failed import must leave exactly the objects that were there before.
    EXPECT_EQ(t.doc.object_numbers(), before);
    std::uint32_t first_free = 0;
    for (std::uint32_t n = 1; n < 200 && !first_free; ++n) {
        // A number that is not among the target's objects but counts as edited was used and then
        // freed. Finding one proves that the import had added something, so the check above was
        // not passed for want of work.
        if (std::find(before.begin(), before.end(), n) == before.end() && t.doc.is_edited(n)) first_free = n;
    }
    ASSERT_NE(first_free, 0u);
    // Freeing an object raises its generation from 0 to 1.
    EXPECT_EQ(t.doc.generation(first_free), 1);
}

TEST(ImportPagesWith, EqualResourcesMergeIntoExistingOnes) {
    Doc s = fixture::pages_doc(1);
    s.put(3, "<< /Type /Page /Parent 2 0 R /Contents 100 0 R /Resources << /Font << /F 20 0 R >> >> >>");
    s.put(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    Document t = Document::new_empty();
    ASSERT_TRUE(import_pages_with(t, s.doc, {0}, 0, true));
    auto once = t.object_numbers().size();
    ASSERT_TRUE(import_pages_with(t, s.doc, {0}, 1, true));
    // The second page, its contents and its font: the contents and the font
    // equal the first copy's and merged away.
    EXPECT_EQ(t.object_numbers().size(), once + 1);
    auto pages = walk(t).value();
    auto font_of = [&](ObjRef p) {
        return fixture::dict_at(t, p).get("Resources")->as_dict()->get("Font")->as_dict()->reference("F");
    };
    // Both pages must name one and the same font object, not two equal ones.
    EXPECT_EQ(font_of(pages[0].first), font_of(pages[1].first));
    fixture::expect_qpdf_check(t);
}

TEST(RegisterLayers, VisibilityAndPlacement) {
    struct Case {
        const char* source_d;  // the source's default configuration
        std::vector<std::string> on, off;
    };
    // The three ways a layer's state is stated: listed as off, off by default with exceptions, and
    // nothing said, which means on.
    const Case cases[] = {
        {"<< /OFF [11 0 R] >>", {"10"}, {"11"}},
        {"<< /BaseState /OFF /ON [10 0 R] >>", {"10"}, {"11"}},
        {"<< >>", {"10", "11"}, {}},
    };
    for (const auto& k : cases) {
        Doc s = fixture::pages_doc(1);
        s.put(1, std::string("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D ") +
                     k.source_d + " >> >>");
        Doc t = fixture::pages_doc(1);
        // The first pair is given twice, as the same layer may be met more than once; it must be
        // entered once.
        std::vector<std::pair<ObjRef, ObjRef>> layers{{R(10), R(70)}, {R(11), R(71)}, {R(10), R(70)}};
        ASSERT_TRUE(register_layers(t.doc, s.doc, layers));
        ASSERT_TRUE(register_layers(t.doc, s.doc, layers));  // nothing more the second time
        const Dict& props = *fixture::dict_at(t.doc, R(1)).get("OCProperties")->as_dict();
        EXPECT_EQ(*props.get("OCGs"), parse("[70 0 R 71 0 R]"));
        const Dict& d = *props.get("D")->as_dict();
        auto nums = [&](const char* key) {
            std::vector<std::string> out;
            // Turns the target's numbers back into the source's, 70 into "10" and 71 into "11", so
            // they can be compared with the case.
            for (const Object& o : *d.get(key)->as_array()) out.push_back(std::to_string(o.as_ref()->num - 60));
            return out;
        };
        EXPECT_EQ(nums("ON"), k.on) << k.source_d;
        EXPECT_EQ(nums("OFF"), k.off) << k.source_d;
        EXPECT_EQ(*d.get("Order"), parse("[70 0 R 71 0 R]"));
        // /OCGs has to be the first key of the new dictionary.
        EXPECT_EQ(props.iter()[0].first, "OCGs");
    }
    // Properties that are an object of their own stay one.
    Doc s = fixture::pages_doc(1);
    // The source has no layer settings at all here, so its layer counts as visible and goes to
    // /ON.
    Doc t = fixture::pages_doc(1);
    t.put(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties 9 0 R >>");
    t.put(9, "<< /OCGs [] /D 8 0 R >>").put(8, "<< /Name (cfg) /ON [] >>");
    ASSERT_TRUE(register_layers(t.doc, s.doc, {{R(10), R(70)}}));
    EXPECT_EQ(fixture::dict_at(t.doc, R(1)).reference("OCProperties"), R(9));
    // The configuration was object 8 and now stands in the properties directly. Its /Name is kept,
    // and the missing /OFF and /Order are added.
    EXPECT_EQ(*fixture::dict_at(t.doc, R(9)).get("D"),
              parse("<< /Name (cfg) /ON [70 0 R] /OFF [] /Order [70 0 R] >>"));
}

TEST(AddedObjects, ListsWhatAnOperationAdded) {
    Doc d = fixture::pages_doc(1);
    auto numbers = d.doc.object_numbers();
    std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
    EXPECT_TRUE(added_objects(d.doc, before).empty());
    auto a = d.doc.add(Object(1));
    auto b = d.doc.add(Object(2));
    // Ascending numbers, which is also the order in which the two were added.
    EXPECT_EQ(added_objects(d.doc, before), (std::vector<ObjRef>{R(a), R(b)}));
    // With nothing known before, every live object counts as added.
    EXPECT_EQ(added_objects(d.doc, {}).size(), numbers.size() + 2);
}

TEST(FieldsOn, ClimbsFromAnnotationsToTheirFields) {
    Doc s = form_source();
    RefSet on1 = fields_on(s.doc, {R(3)});
    for (std::uint32_t n : {30u, 31u, 41u, 43u, 40u}) EXPECT_TRUE(on1.contains(R(n))) << n;
    // Widget 42 hangs under the same group but on another page: the search climbs from annotations
    // to their parents and never down to other kids.
    EXPECT_FALSE(on1.contains(R(42)));
    // A looping /Parent chain ends.
    s.put(4, "<< /Type /Page /Annots [80 0 R] >>").put(80, "<< /Parent 81 0 R >>").put(81, "<< /Parent 80 0 R >>");
    // 80 and 81 name each other as parent; each is entered once, and the climb stops when it comes
    // back to one it has.
    EXPECT_EQ(fields_on(s.doc, {R(4)}).size(), 2u);
}

}  // namespace
}  // namespace dovel_organize::import
