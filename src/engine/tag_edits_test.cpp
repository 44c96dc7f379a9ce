// The tag listing of an open document and the structure edits (tag
// properties, reading order, decorative figures, artifacts, bookmarks from
// headings) applied and undone through the session.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/edit/structure_bookmarks.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::document {
namespace tag_edits_test {

using dovel_cos::object::ObjRef;

// Builds one page whose three marked sequences are tagged H1 (object 8), P (object 9) and Figure
// (object 10) under Document (object 7). The tests name tags by these object numbers, in edits,
// expected orders and error messages, so renumbering an object here means changing them too.
std::shared_ptr<const std::vector<std::uint8_t>> tagged_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /StructParents 0 /Contents 5 0 R "
                "/Resources << /Font << /F 4 0 R >> >> >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Each MCID must agree with the /K number of its structure element. MCID 1 marks "Body text"
    // and is the /K 1 of object 9, which is why asking for the content of tag 9 gives that text.
    b.stream(5, "", "/H1 << /MCID 0 >> BDC BT /F 20 Tf 72 700 Td (Heading) Tj ET EMC "
                    "/P << /MCID 1 >> BDC BT /F 10 Tf 72 600 Td (Body text) Tj ET EMC "
                    "/Figure << /MCID 2 >> BDC 10 10 50 50 re f EMC");
    b.object(6, "<< /Type /StructTreeRoot /K [7 0 R] /ParentTree 11 0 R >>");
    b.object(7, "<< /S /Document /P 6 0 R /K [8 0 R 9 0 R 10 0 R] >>");
    b.object(8, "<< /S /H1 /P 7 0 R /Pg 3 0 R /K 0 >>");
    b.object(9, "<< /S /P /P 7 0 R /Pg 3 0 R /K 1 >>");
    b.object(10, "<< /S /Figure /P 7 0 R /Pg 3 0 R /K 2 >>");
    // Key 0 is the page's /StructParents value, and the array is indexed by MCID: entry 2 is
    // object 10, the figure. Reordering the array would break the way back from page content to
    // its tag.
    b.object(11, "<< /Nums [0 [8 0 R 9 0 R 10 0 R]] >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Flattens the listing to object numbers, so that one comparison covers both which tags exist and
// their order. The unedited file gives 7, 8, 9, 10, a parent before its children.
std::vector<std::uint32_t> order(const Document& d) {
    std::vector<std::uint32_t> out;
    for (const auto& t : d.tags()) out.push_back(t.object);
    return out;
}

TEST(TagQueries, TagsAndContent) {
    session::Session s;
    auto id = s.open("t.pdf", std::nullopt, tagged_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto* d = s.get(*id);
    const auto tags = d->tags();
    // Document and its three children; the structure tree root, object 6, is not listed as a tag.
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[1].type, "H1");
    EXPECT_EQ(tags[1].parent, (ObjRef{7, 0}));
    // Pages count from zero here, while the tagging error for a form page further down says "page
    // 1" for the first page.
    EXPECT_EQ(tags[1].page, 0u);
    const auto content = d->tag_content(9, 0);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size(), 1u);
    EXPECT_EQ((*content)[0].text, "Body text");
    // Object 4 exists, but it is the font. A tag is looked up by reaching it through the structure
    // tree, so an existing object number is not enough.
    EXPECT_EQ(d->tag_content(4, 0).error().message(), "object 4 0 R is not a reachable indirect structure tag");
}

TEST(TagEdits, ApplyAndUndo) {
    const struct {
        edit::Edit edit;
        const char* label;
        // Expected order after the edit. The flag in MoveTag chooses the side of the target: true
        // puts 10 before 8, giving 7, 10, 8, 9. Marking as decorative or as artifact takes the tag
        // out of the listing, and a title leaves the order alone.
        std::vector<std::uint32_t> order;
    } cases[] = {
        {edit::SetTagProperty{{9, 0}, "title", std::string("Intro")}, "Change tag properties", {7, 8, 9, 10}},
        {edit::MoveTag{{10, 0}, {8, 0}, true}, "Move object", {7, 10, 8, 9}},
        {edit::MarkDecorative{10}, "Mark figure as decorative", {7, 8, 9}},
        {edit::MarkArtifact{{9, 0}}, "Mark content as artifact", {7, 8, 10}},
    };
    // A fresh session for each case, so the single undo below can only take back that case's edit.
    for (const auto& c : cases) {
        session::Session s;
        auto id = s.open("t.pdf", std::nullopt, tagged_pdf(), std::nullopt);
        ASSERT_TRUE(id);
        const auto applied = s.apply(*id, c.edit);
        ASSERT_TRUE(applied) << c.label << ": " << applied.error().message();
        EXPECT_EQ(order(*s.get(*id)), c.order) << c.label;
        // A title doesn't change the order, so the comparison above would pass even if nothing had
        // been set. Index 2 is object 9, the tag that was edited.
        if (c.edit.kind() == edit::Edit::Kind::SetTagProperty) {
            EXPECT_EQ(s.get(*id)->tags()[2].title, "Intro");
        }
        const auto undone = s.undo(*id);
        ASSERT_TRUE(undone);
        EXPECT_EQ(undone->text, c.label);
        EXPECT_EQ(order(*s.get(*id)), (std::vector<std::uint32_t>{7, 8, 9, 10})) << c.label;
        // Holds for every case: once the order is restored, index 2 is object 9 again, and the
        // file gives it no title.
        EXPECT_FALSE(s.get(*id)->tags()[2].title);
    }
}

TEST(TagEdits, RefusalsLeaveTheDocument) {
    const struct {
        edit::Edit edit;
        // The exact text expected. Object 9 is a paragraph, so both figure edits refuse it with
        // the same words; object 7 has children, so it can't become an artifact; 9 already follows
        // 8, so moving it after 8 is refused as no change.
        const char* message;
    } cases[] = {
        {edit::SetTagProperty{{9, 0}, "colour", std::string("x")},
         "colour is not a tag property (type, title, actual_text, alternate_text, language, summary or scope)"},
        {edit::SetTagProperty{{9, 0}, "type", std::string("A B")},
         "a tag type must be a nonempty PDF name using letters, digits, colon, period, underscore or hyphen"},
        {edit::MoveTag{{9, 0}, {8, 0}, false}, "the tag is already at the requested position"},
        {edit::MarkDecorative{9}, "object 9 is not a figure"},
        {edit::MarkArtifact{{7, 0}}, "the tag has child structure elements; mark a leaf tag instead"},
        {edit::SetAltText{9, std::string("x")}, "object 9 is not a figure"},
        {edit::LayoutTableToBlocks{{40, 0}}, "object 40 0 R is not a reachable indirect structure tag"},
    };
    for (const auto& c : cases) {
        session::Session s;
        auto id = s.open("t.pdf", std::nullopt, tagged_pdf(), std::nullopt);
        ASSERT_TRUE(id);
        const auto r = s.apply(*id, c.edit);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        // Undo fails because the refused edit was the only one tried: a refusal must leave no step
        // in the history.
        EXPECT_FALSE(s.undo(*id)) << c.message;
    }
}

// Copies the text into a buffer of its own, so a temporary such as the result of build() can be
// passed.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// An untagged page of text and a filled box, with one text field widget
// when `form` is set.
std::shared_ptr<const std::vector<std::uint8_t>> untagged_pdf(bool form) {
    dovel_testing::PdfBuilder b;
    // The widget needs two references to count: /Fields makes it a form field, and /Annots on the
    // page below places it there.
    b.object(1, form ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>"
                     : "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R "
                            "/Resources << /Font << /F 4 0 R >> >> ") +
                    (form ? "/Annots [6 0 R] >>" : ">>"));
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "", "BT /F 20 Tf 72 700 Td (Heading) Tj ET 10 10 50 50 re f");
    // Written in both variants, but without `form` nothing refers to it. That file therefore still
    // reports having no AcroForm fields.
    b.object(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [72 600 200 620] /P 3 0 R >>");
    return bytes_of(b.build());
}

// A tagged page whose table 8 holds a row 9 of one cell 10.
std::shared_ptr<const std::vector<std::uint8_t>> table_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /StructParents 0 /Contents 5 0 R "
                "/Resources << /Font << /F 4 0 R >> >> >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "", "/TD << /MCID 0 >> BDC BT /F 10 Tf 72 600 Td (Cell) Tj ET EMC");
    b.object(6, "<< /Type /StructTreeRoot /K [7 0 R] /ParentTree 11 0 R >>");
    b.object(7, "<< /S /Document /P 6 0 R /K [8 0 R] >>");
    b.object(8, "<< /S /Table /P 7 0 R /K [9 0 R] /A << /O /Table /Summary (x) >> >>");
    b.object(9, "<< /S /TR /P 8 0 R /K [10 0 R] >>");
    b.object(10, "<< /S /TD /P 9 0 R /Pg 3 0 R /K 0 >>");
    b.object(11, "<< /Nums [0 [10 0 R]] >>");
    return bytes_of(b.build());
}

// Tag types in listing order. Unlike order(), this doesn't depend on the object numbers that newly
// made tags receive.
std::vector<std::string> types(const Document& d) {
    std::vector<std::string> out;
    for (const auto& t : d.tags()) out.push_back(t.type);
    return out;
}

TEST(AutomaticTagging, ApplyAndUndo) {
    const struct {
        std::shared_ptr<const std::vector<std::uint8_t>> pdf;
        edit::Edit edit;
        const char* label;
        // `before` is checked twice, on opening and after undo; it is empty for an untagged file.
        // Converting the table keeps four tags in place and changes only types: Table and TR
        // become Div, TD becomes P.
        std::vector<std::string> before, after;
    } cases[] = {
        {untagged_pdf(false), edit::AutotagText{}, "Automatically tag text", {}, {"Document", "P"}},
        {untagged_pdf(true), edit::TagFormFields{}, "Tag form fields", {}, {"Document", "Form"}},
        {table_pdf(), edit::LayoutTableToBlocks{{8, 0}}, "Change tag properties", {"Document", "Table", "TR", "TD"},
         {"Document", "Div", "Div", "P"}},
    };
    for (const auto& c : cases) {
        session::Session s;
        auto id = s.open("t.pdf", std::nullopt, c.pdf, std::nullopt);
        ASSERT_TRUE(id);
        EXPECT_EQ(types(*s.get(*id)), c.before) << c.label;
        const auto applied = s.apply(*id, c.edit);
        ASSERT_TRUE(applied) << c.label << ": " << applied.error().message();
        EXPECT_EQ(types(*s.get(*id)), c.after) << c.label;
        const auto undone = s.undo(*id);
        ASSERT_TRUE(undone);
        EXPECT_EQ(undone->text, c.label);
        EXPECT_EQ(types(*s.get(*id)), c.before) << c.label;
    }
}

TEST(AutomaticTagging, RefusalsBecomeTheEditError) {
    const struct {
        std::shared_ptr<const std::vector<std::uint8_t>> pdf;
        edit::Edit edit;
        // Alternate text for object 9 is refused here because the file has no tags at all, whereas
        // in the tagged file the same edit fails because 9 is no figure. In the table file, 9 is
        // the row, not the table.
        const char* message;
    } cases[] = {
        {tagged_pdf(), edit::AutotagText{}, "the document already has a structure tree; review its existing tags instead"},
        {untagged_pdf(true), edit::AutotagText{},
         "page 1: form fields need their own tags; this text-only action cannot tag them"},
        {untagged_pdf(false), edit::TagFormFields{}, "the PDF has no AcroForm fields"},
        {table_pdf(), edit::LayoutTableToBlocks{{9, 0}}, "the tag is not a table"},
        {untagged_pdf(false), edit::SetAltText{9, std::string("x")}, "the document has no tags"},
    };
    for (const auto& c : cases) {
        session::Session s;
        auto id = s.open("t.pdf", std::nullopt, c.pdf, std::nullopt);
        ASSERT_TRUE(id);
        const auto r = s.apply(*id, c.edit);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_FALSE(s.undo(*id)) << c.message;
    }
}

TEST(BookmarksFromStructure, HeadingsBecomeBookmarks) {
    session::Session s;
    auto id = s.open("t.pdf", std::nullopt, tagged_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // Works because object 8 is an H1; a document without headings is refused, as the next test
    // shows.
    ASSERT_TRUE(s.apply(*id, edit::BookmarksFromStructure{}));
    const auto undone = s.undo(*id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, "New bookmarks from structure");

    // Fields are title, page, element and level. Page 3 and level 2 differ on purpose of the
    // check: a mix-up of the two would show in the entries.
    dovel_a11y::headings::Heading h{"Chapter", 3, ObjRef{8, 0}, 2};
    const auto entries = edit::structure_bookmarks::entries({h, {"Next", 4, std::nullopt, 1}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, "Chapter");
    EXPECT_EQ(entries[0].page, 3u);
    EXPECT_EQ(entries[0].element, (ObjRef{8, 0}));
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[1].title, "Next");
    // A heading without an element still becomes an entry; only its element stays empty.
    EXPECT_FALSE(entries[1].element);
}

TEST(BookmarksFromStructure, NoHeadingsIsRefused) {
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::minimal();
    const std::string text = b.build();
    session::Session s;
    auto id = s.open("p.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                     std::nullopt);
    ASSERT_TRUE(id);
    const auto r = s.apply(*id, edit::BookmarksFromStructure{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this document has no tagged headings to make bookmarks from");
    // Finding no headings is an error, not an empty edit, so there is no step to undo.
    EXPECT_FALSE(s.undo(*id));
}

}  // namespace tag_edits_test
}  // namespace dovel_engine::document
