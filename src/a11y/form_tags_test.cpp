/*
 * Runs tag_form_fields on small PDFs built from text and compares the resulting objects with their
 * expected written form. form_doc lays out the catalog, pages and extra objects under fixed
 * numbers, and text_of and key_of read objects back by number. New objects are numbered after the
 * highest one present, so the expected numbers depend on what each test puts in. The tests cover a
 * new tree, the choice of widgets, an extended tree and the refusals.
 */
#include "a11y/form_tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "a11y/structure.h"
#include "a11y/test_docs.h"
#include "testing/pdf_builder.h"

namespace dovel_a11y::autotag_fields {
namespace form_tags_test {

using dovel_cos::object::Dict;
using test_docs::canon;
using test_docs::open_text;
using test_docs::written;

// Catalog 1 (with `catalog_extra`), pages 2, page k at 10 + k with the
// /Annots given, and the further objects given.
Document form_doc(const std::vector<std::string>& annots, const std::map<std::uint32_t, std::string>& objects,
                  const std::string& catalog_extra = "/AcroForm << /Fields [] >>") {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    for (std::size_t k = 0; k < annots.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(10 + k);
        kids += std::to_string(n) + " 0 R ";
        // The /Annots text goes in verbatim, so a case can pass a direct array or a reference such
        // as 30 0 R.
        pdf.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots " + annots[k] + " >>");
    }
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(annots.size()) + " >>");
    for (const auto& [num, body] : objects) pdf.object(num, body);
    return open_text(pdf.build());
}

std::string widget(const std::string& extra = "") {
    return "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx " + extra + " >>";
}

std::string text_of(const Document& doc, std::uint32_t num) { return written(*doc.get(num, 0)); }

// Returns "absent" both when the object is not a dictionary and when the key is missing, so a
// failed comparison shows readable text instead of stopping the test.
std::string key_of(const Document& doc, std::uint32_t num, std::string_view key) {
    const auto o = doc.get(num, 0);
    const Dict* d = structure::dict_of(*o);
    const auto* v = d ? d->get(key) : nullptr;
    return v ? written(*v) : "absent";
}

TEST(TagFormFields, BuildsANewTreeForTwoPages) {
    // The widgets at 20 and 21 are the highest objects, so the first object added by the call is
    // 22.
    Document doc = form_doc({"[20 0 R]", "[21 0 R]"}, {{20, widget()}, {21, widget()}});
    const auto r = tag_form_fields(doc);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, 2u);
    // root 22, Document 23, parent tree 24, Form elements 25 and 26
    EXPECT_EQ(text_of(doc, 22), canon("<</Type/StructTreeRoot/K 23 0 R/ParentTree 24 0 R/ParentTreeNextKey 2>>"));
    EXPECT_EQ(text_of(doc, 23), canon("<</S/Document/P 22 0 R/K[25 0 R 26 0 R]>>"));
    // Keys start at 0 in a new tree and follow page order: the widget on page 10 gets 0 and the
    // one on page 11 gets 1, which leaves 2 as the next key.
    EXPECT_EQ(text_of(doc, 24), canon("<</Nums[0 25 0 R 1 26 0 R]>>"));
    EXPECT_EQ(text_of(doc, 25), canon("<</S/Form/P 23 0 R/Pg 10 0 R/K<</Type/OBJR/Obj 20 0 R/Pg 10 0 R>>>>"));
    EXPECT_EQ(text_of(doc, 26), canon("<</S/Form/P 23 0 R/Pg 11 0 R/K<</Type/OBJR/Obj 21 0 R/Pg 11 0 R>>>>"));
    EXPECT_EQ(key_of(doc, 20, "StructParent"), canon("0"));
    EXPECT_EQ(key_of(doc, 21, "StructParent"), canon("1"));
    EXPECT_EQ(key_of(doc, 1, "MarkInfo"), canon("<</Marked true>>"));
    EXPECT_EQ(key_of(doc, 1, "StructTreeRoot"), canon("22 0 R"));
}

// The tagged list holds the widgets in the order they should receive keys, so it checks the choice
// and the numbering together.
TEST(TagFormFields, ChoosesWhichWidgetsToTag) {
    struct Case {
        const char* name;
        std::vector<std::string> annots;
        std::map<std::uint32_t, std::string> objects;
        std::vector<std::uint32_t> tagged;
    };
    // In the first case -1 and 2.5 are no usable keys, so 20 and 22 are tagged; 3.0 counts as the
    // whole number 3, so 21 is left alone, and 23 is a link. In the last case both pages name
    // array 30, and its widget must be counted once.
    const std::vector<Case> cases = {
        {"struct parents",
         {"[20 0 R 21 0 R 22 0 R 23 0 R]"},
         {{20, widget("/StructParent -1")},
          {21, widget("/StructParent 3.0")},
          {22, widget("/StructParent 2.5")},
          {23, "<< /Subtype /Link /Rect [0 0 1 1] >>"}},
         {20, 22}},
        {"direct widget skipped", {"[20 0 R " + widget() + "]"}, {{20, widget()}}, {20}},
        {"widget on two pages", {"[20 0 R]", "[20 0 R 21 0 R]"}, {{20, widget()}, {21, widget()}}, {20, 21}},
        {"shared annots", {"30 0 R", "30 0 R"}, {{20, widget()}, {30, "[20 0 R]"}}, {20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = form_doc(c.annots, c.objects);
        const auto r = tag_form_fields(doc);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.tagged.size());
        // A new tree starts at key 0, so a widget's position in the list is also its expected key.
        for (std::size_t i = 0; i < c.tagged.size(); ++i)
            EXPECT_EQ(key_of(doc, c.tagged[i], "StructParent"), std::to_string(i));
    }
}

TEST(TagFormFields, TagsAWidgetOnTheFirstPageItIsListedOn) {
    Document doc = form_doc({"[20 0 R]", "[20 0 R]"}, {{20, widget()}});
    ASSERT_TRUE(tag_form_fields(doc).has_value());
    // With 20 as the highest object, root, Document and parent tree take 21 to 23 and the Form
    // element takes 24. Both /Pg entries must name page 10, though page 11 lists the widget too.
    EXPECT_EQ(text_of(doc, 24), canon("<</S/Form/P 22 0 R/Pg 10 0 R/K<</Type/OBJR/Obj 20 0 R/Pg 10 0 R>>>>"));
}

// Points at object 40, which each case using this catalog supplies as its tree root.
const std::string kTaggedCatalog = "/AcroForm << /Fields [] >> /StructTreeRoot 40 0 R";

TEST(TagFormFields, ExtendsAnExistingTree) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::string> objects;
        std::string document_kids, nums, next_key;
    };
    // The first case states next key 4 although 7 is in use, so the widget gets 8 and the next key
    // becomes 9. The second states 20, which wins over 8. The third has no keys at all and starts
    // from 0. Together they also cover /K as an array, a single reference and a missing entry.
    const std::vector<Case> cases = {
        {"after the largest key",
         {{40, "<< /Type /StructTreeRoot /K [41 0 R] /ParentTree 42 0 R /ParentTreeNextKey 4 >>"},
          {41, "<< /S /Document /K 43 0 R >>"},
          {42, "<< /Nums [0 10 0 R 7 11 0 R] >>"},
          {43, "<< /S /P >>"}},
         "[43 0 R 50 0 R]", "[0 10 0 R 7 11 0 R 8 50 0 R]", "9"},
        {"next key larger",
         {{40, "<< /Type /StructTreeRoot /K 41 0 R /ParentTree 42 0 R /ParentTreeNextKey 20 >>"},
          {41, "<< /S /Document /K [43 0 R] >>"},
          {42, "<< /Nums [0 10 0 R 7 11 0 R] >>"},
          {43, "<< /S /P >>"}},
         "[43 0 R 50 0 R]", "[0 10 0 R 7 11 0 R 20 50 0 R]", "21"},
        {"empty document element",
         {{40, "<< /Type /StructTreeRoot /K 41 0 R /ParentTree 42 0 R >>"},
          {41, "<< /S /Document >>"},
          {42, "<< /Nums [] >>"}},
         "[50 0 R]", "[0 50 0 R]", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto objects = c.objects;
        objects[20] = widget();
        // Makes 49 the highest number in every case, so the new Form element is 50 whether or not
        // the case defines object 43.
        objects[49] = "null";
        // /Marked starts out false and /Suspects is an unrelated entry: the first must be
        // overwritten and the second kept.
        Document doc = form_doc({"[20 0 R]"}, objects, kTaggedCatalog + " /MarkInfo << /Marked false /Suspects true >>");
        const auto r = tag_form_fields(doc);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(key_of(doc, 41, "K"), canon(c.document_kids));
        EXPECT_EQ(key_of(doc, 42, "Nums"), canon(c.nums));
        EXPECT_EQ(key_of(doc, 40, "ParentTreeNextKey"), canon(c.next_key));
        // An extended tree keeps its root, so the catalog must still point at 40.
        EXPECT_EQ(key_of(doc, 1, "StructTreeRoot"), canon("40 0 R"));
        EXPECT_EQ(key_of(doc, 1, "MarkInfo"), canon("<</Marked true/Suspects true>>"));
        EXPECT_EQ(text_of(doc, 50), canon("<</S/Form/P 41 0 R/Pg 10 0 R/K<</Type/OBJR/Obj 20 0 R/Pg 10 0 R>>>>"));
    }
}

TEST(TagFormFields, RefusesWithItsMessages) {
    // A minimal Document element and parent tree that pass the checks, so a case fails only
    // through the part it changes.
    const std::map<std::uint32_t, std::string> good_doc = {{41, "<< /S /Document >>"}, {42, "<< /Nums [] >>"}};
    struct Case {
        const char* name;
        std::string catalog;
        std::map<std::uint32_t, std::string> objects;
        std::string message;
    };
    // Builds the objects for a case: the good pair, the given root as object 40, then
    // replacements. Entries in `more` overwrite those with the same number, as when 42 becomes a
    // tree with /Kids.
    const auto tree = [&](const std::string& root, std::map<std::uint32_t, std::string> more) {
        auto o = good_doc;
        o[40] = root;
        for (auto& [k, v] : more) o[k] = v;
        return o;
    };
    const std::string ok_root = "<< /Type /StructTreeRoot /K 41 0 R /ParentTree 42 0 R >>";
    // The two overflow cases fail in different places. The largest key is refused while the
    // present tree is read; a next key at the maximum passes that step, as /Nums is empty, and is
    // refused once the widget count is known.
    const std::vector<Case> cases = {
        {"no form", "", {}, "the PDF has no AcroForm fields"},
        {"null form", "/AcroForm null", {}, "the PDF has no AcroForm fields"},
        {"root direct", "/AcroForm << >> /StructTreeRoot << /K 41 0 R >>", {}, "the structure tree root must be an indirect reference"},
        {"root not dict", kTaggedCatalog, {{40, "5"}}, "the structure tree root is invalid"},
        {"two kids", kTaggedCatalog, tree("<< /K [41 0 R 41 0 R] /ParentTree 42 0 R >>", {}),
         "the structure tree root K must be an indirect reference"},
        {"sect", kTaggedCatalog, tree(ok_root, {{41, "<< /S /Sect >>"}}),
         "the structure tree root must point directly to a Document element"},
        {"tree direct", kTaggedCatalog, tree("<< /K 41 0 R /ParentTree << /Nums [] >> >>", {}),
         "the structure parent tree must be an indirect reference"},
        {"kids tree", kTaggedCatalog, tree(ok_root, {{42, "<< /Kids [43 0 R] >>"}}),
         "the structure parent tree must use a direct Nums array"},
        {"tree not dict", kTaggedCatalog, tree(ok_root, {{42, "[]"}}), "the structure parent tree is invalid"},
        {"odd", kTaggedCatalog, tree(ok_root, {{42, "<< /Nums [0 10 0 R 7] >>"}}),
         "the structure parent tree has an odd number of entries"},
        {"negative key", kTaggedCatalog, tree(ok_root, {{42, "<< /Nums [-1 10 0 R] >>"}}),
         "the structure parent tree has a negative key"},
        {"string key", kTaggedCatalog, tree(ok_root, {{42, "<< /Nums [(0) 10 0 R] >>"}}),
         "the structure parent tree has a non-integer key"},
        {"largest key", kTaggedCatalog, tree(ok_root, {{42, "<< /Nums [9223372036854775807 10 0 R] >>"}}),
         "the structure parent tree has no available key"},
        {"next key name", kTaggedCatalog,
         tree("<< /K 41 0 R /ParentTree 42 0 R /ParentTreeNextKey /X >>", {}),
         "the structure parent tree next key is invalid"},
        {"next key negative", kTaggedCatalog,
         tree("<< /K 41 0 R /ParentTree 42 0 R /ParentTreeNextKey -3 >>", {}),
         "the structure parent tree next key is negative"},
        {"next key full", kTaggedCatalog,
         tree("<< /K 41 0 R /ParentTree 42 0 R /ParentTreeNextKey 9223372036854775807 >>", {}),
         "the structure parent tree has no available next key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto objects = c.objects;
        // An untagged widget is present in every case, so none of them can fail merely for want of
        // something to tag.
        objects[20] = widget();
        Document doc = form_doc({"[20 0 R]"}, objects, c.catalog);
        const auto r = tag_form_fields(doc);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.message);
        // A refusal must leave the document as it was, which holds as long as these checks run
        // before the first object is added or updated.
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

TEST(TagFormFields, RefusesWhenEveryWidgetIsTagged) {
    // The document has no structure tree, yet the widget's key of 0 alone makes it count as
    // tagged.
    Document doc = form_doc({"[20 0 R]"}, {{20, widget("/StructParent 0")}});
    const auto r = tag_form_fields(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the AcroForm has no untagged page widgets");
}

}  // namespace form_tags_test
}  // namespace dovel_a11y::autotag_fields
