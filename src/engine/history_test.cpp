/*
 * Checks the parts of the editing history that need no session: how labels fill their templates,
 * which scope and which keys an edit yields, and how script output is appended. The last part
 * builds a small two-paragraph document and runs the same paragraph rewrite with and without the
 * text lines an Editor kept. Both ways must write the same page content, whether the kept lines
 * still match the document or are older than it.
 */
#include "engine/history.h"

#include <gtest/gtest.h>

#include "engine/edit.h"
#include "engine/js.h"

namespace history_test {

using dovel_engine::history::Label;

// A label keeps its value apart from its text, so one made for "Fill in {name}" can be said again
// with another template.
TEST(HistoryLabel, FixedAndValueLabels) {
    auto fixed = Label::of("Reverse pages");
    EXPECT_EQ(fixed.text, "Reverse pages");
    EXPECT_EQ(fixed.template_, "Reverse pages");
    EXPECT_FALSE(fixed.value.has_value());
    auto fill = Label::with("Fill in {name}", "email");
    EXPECT_EQ(fill.text, "Fill in email");
    EXPECT_EQ(fill.value, "email");
    EXPECT_EQ(fill.template_, "Fill in {name}");
    EXPECT_EQ(fill.said("{a} and {b}"), "email and {b}");  // first placeholder only
    EXPECT_EQ(fill.said("no braces"), "no braces");
    // Both braces are present but in the wrong order, so there is no placeholder to fill and the
    // value is dropped.
    EXPECT_EQ(fill.said("} before {"), "} before {");
    // A label without a value leaves the placeholder standing, braces included.
    EXPECT_EQ(fixed.said("Fill in {name}"), "Fill in {name}");
}

TEST(HistoryLabel, SayingAndDisplay) {
    // A fixed label says any template as the template itself.
    EXPECT_EQ(Label::of("Rotate pages").said("Undo {}"), "Undo {}");
    auto total = Label::with("Fill in {name}", "Total");
    // The value carries over to a template the label was not made with; the text built at the
    // start stays as it was, as the next check shows.
    EXPECT_EQ(total.said("Import {name}"), "Import Total");
    EXPECT_EQ(total.message(), "Fill in Total");
    // An empty value removes the placeholder.
    EXPECT_EQ(Label::with("Attach {name}", "").text, "Attach ");
    // The name inside the braces is not looked at; an empty placeholder too.
    EXPECT_EQ(Label::with("Change {key}", "x").said("a{}b"), "axb");
    // None of these three has a first "{" ahead of the first "}". The last one does hold a later
    // pair, {c}, which is not looked for.
    EXPECT_EQ(Label::with("{", "v").text, "{");
    EXPECT_EQ(Label::with("}{", "v").text, "}{");
    EXPECT_EQ(Label::with("a}b{c}", "v").text, "a}b{c}");
    // Copies are equal values.
    Label copy = total;
    EXPECT_EQ(copy, total);
}

// Appending puts the other output's errors after the ones already there, so messages keep the
// order in which they arose.
TEST(ScriptOutput, AppendKeepsOrder) {
    dovel_engine::js::JsOutput a, b;
    a.errors = {"one"};
    b.errors = {"two"};
    b.requests = {dovel_engine::js::Request{dovel_js::model::request::Zoom{200}}};
    a.append(b);
    EXPECT_EQ(a.errors, (std::vector<std::string>{"one", "two"}));
    // The receiving output had no request of its own, so the one it holds now came from the other.
    EXPECT_EQ(a.requests.size(), 1u);
}

}  // namespace history_test

namespace history_test {

using dovel_engine::edit::Edit;
namespace E = dovel_engine::edit;
using dovel_engine::history::Keys;
using dovel_engine::history::Scope;

// The table takes kinds from the ends of the ranges scope_of tests by numeric order, such as
// AddLink and AddLinks, and others that must fall outside them, such as RegisterTextFont. A change
// to the order of the edit kinds shows up here first.
TEST(HistoryScope, ByKindAndBatch) {
    // The same edit kind appears twice in the table, with a default shape and with a file
    // attachment, because there the scope depends on the content of the edit.
    dovel_annot::types::NewAnnotation attachment;
    attachment.shape = dovel_annot::types::Shape::FileAttachment{};
    const std::vector<std::pair<Edit, Scope>> cases = {
        {E::SetInfo{}, Scope::Info},
        {E::RotatePages{}, Scope::Full},
        {E::InsertPagesFromFile{}, Scope::Full},
        {E::AddMeasurement{}, Scope::Annotations},
        {E::AddAnnotation{}, Scope::Annotations},
        {E::AddAnnotation{attachment}, Scope::Full},
        {E::SetAnnotationInfo{}, Scope::Annotations},
        {E::PasteComments{}, Scope::Annotations},
        {E::SetMeasurementScale{}, Scope::Full},
        {E::FillField{}, Scope::FieldValues},
        {E::ResetFields{}, Scope::FieldValues},
        {E::SetFieldImageObject{}, Scope::FieldValues},
        {E::ApplyScriptChanges{}, Scope::FieldValues},
        {E::RunXfaEvent{}, Scope::Full},
        {E::AddLink{}, Scope::Links},
        {E::AddLinks{}, Scope::Links},
        {E::FixHairlines{}, Scope::Content},
        {E::ConvertColours{}, Scope::Content},
        {E::AddOcrText{}, Scope::Content},
        {E::PrepareGroupedText{}, Scope::Content},
        {E::RegisterTextFont{}, Scope::Full},
        {E::AddHeaderFooter{}, Scope::Content},
        {E::PasteObjects{}, Scope::Content},
        {E::ApplyRedactions{}, Scope::Full},
        {E::Protect{}, Scope::Full},
        {E::Batch{}, Scope::Full},
        {E::Batch{"b", {E::SetPopup{}, E::AddAnnotation{}}}, Scope::Annotations},
        {E::Batch{"b", {E::SetPopup{}, E::AddLink{}}}, Scope::Full},
    };
    for (const auto& [edit, scope] : cases) {
        // The kind's name is printed on a failure, since the loop gives no other hint of which row
        // it was.
        EXPECT_EQ(dovel_engine::history::scope_of(edit), scope) << edit.kind_name();
    }
}

// Covers the three outcomes of an edit: new keys, keys without passwords, and no change of keys.
TEST(HistoryKeys, AfterProtectRemoveAndBatches) {
    auto protect = [](std::optional<std::string> open, std::optional<std::string> perms) {
        dovel_engine::protection::Protection p;
        p.open_password = std::move(open);
        p.permissions_password = std::move(perms);
        return Edit(E::Protect{p});
    };
    using dovel_engine::history::keys_after;
    // Only an open password is given, so it also becomes the permissions password.
    EXPECT_EQ(keys_after(protect("u", std::nullopt)), (Keys{"u", "u"}));
    // Only a permissions password is given, and the open password stays unset: the document still
    // opens without one.
    EXPECT_EQ(keys_after(protect(std::nullopt, "o")), (Keys{std::nullopt, "o"}));
    EXPECT_EQ(keys_after(protect("u", "o")), (Keys{"u", "o"}));
    // Removing security yields keys that are present but empty, which must not be confused with
    // the nullopt of an edit that leaves the keys alone, as on the next line.
    EXPECT_EQ(keys_after(E::RemoveSecurity{}), Keys{});
    EXPECT_EQ(keys_after(E::SetInfo{}), std::nullopt);
    // The last member yields no keys, so the search goes on to the one before it.
    EXPECT_EQ(keys_after(E::Batch{"b", {protect("a", std::nullopt), E::SetInfo{}}}),
              (Keys{"a", "a"}));
    // Two members yield keys and the later one wins whole: nothing of "a" is mixed into the
    // result.
    EXPECT_EQ(keys_after(E::Batch{"b", {protect("a", std::nullopt), protect("b", "c")}}),
              (Keys{"b", "c"}));
    EXPECT_EQ(keys_after(E::Batch{"b", {E::SetInfo{}}}), std::nullopt);
}

}  // namespace history_test

// ---- the kept text lines of a page ----

#include "cos/document/document.h"
#include "edit/text/rewrite.h"
#include "engine/edit/run.h"
#include "testing/pdf_builder.h"

namespace history_test {

using dovel_cos::document::Document;

// The two lines of text stand 150 units apart at a font size of 12, far enough to be grouped into
// two paragraphs: index 0 is the upper one and index 1 the lower one.
Document two_paragraphs() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "",
             "BT /F 12 Tf 20 250 Td (First paragraph here) Tj ET BT /F 12 Tf 20 100 Td (Second one) Tj ET");
    const std::string text = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    // EXPECT_TRUE is used because the ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// Joins the data of the page's content streams into one string, so that two documents can be
// compared by what their pages draw. On a failure it returns a short marker text instead, which
// then shows up in the failed comparison.
std::string page_content(const Document& doc) {
    auto page = dovel_edit::text::lines::page_dict(doc, 0);
    if (!page) return "no page";
    auto streams = dovel_edit::text::lines::content_streams(doc, page->dict);
    if (!streams) return "no content";
    std::string out;
    for (const auto& s : *streams) out.append(s.data.begin(), s.data.end());
    return out;
}

// What an editing session opened on the document writes.
std::string rewritten_fresh(Document doc, std::uint64_t paragraph, std::string_view text) {
    // Rewrites without any lines from elsewhere, which makes the result the reference for
    // rewritten_with. The document is taken by value, so the caller's copy stays as it was.
    auto r = dovel_edit::text::rewrite::rewrite_block(doc, 0, paragraph, text, {});
    EXPECT_TRUE(r) << r.error().message();
    return page_content(doc);
}

// Makes the same rewrite through run_edit, with the kept lines offered in the context. The state
// goes along with them, so that the edit can tell whether they still fit the document it is given.
std::string rewritten_with(Document doc, const dovel_engine::history::KeptLines& kept, std::uint64_t paragraph,
                           std::string text) {
    dovel_engine::edit::run::EditCtx ctx;
    ctx.known_lines = dovel_engine::edit::run::EditCtx::KnownLines{0, kept.state, kept.lines};
    auto r = dovel_engine::edit::run::run_edit(
        doc, dovel_engine::edit::RewriteParagraph{0, paragraph, std::move(text), {}, {}, false}, ctx);
    EXPECT_TRUE(r) << r.error().message();
    return page_content(doc);
}

TEST(EditorKeptLines, ParagraphRewritesUseThemOnlyOnTheStateTheyWereReadFrom) {
    const Document original = two_paragraphs();
    // The editor works on a clone, so original stays available as the unchanged document for the
    // comparisons below.
    dovel_engine::history::Editor editor(original.clone(), original.file.vector(), {});
    // Nothing is kept until text_blocks has run once for a page.
    EXPECT_FALSE(editor.kept_lines(0));
    auto blocks = editor.text_blocks(0);
    ASSERT_TRUE(blocks);
    // The uncached listing serves as the reference: the editor takes the steps one by one in order
    // to keep the lines, and must arrive at the same blocks.
    auto listed = dovel_edit::text::blocks::text_blocks(original, 0);
    ASSERT_TRUE(listed);
    ASSERT_EQ((*blocks)->size(), 2u);
    ASSERT_EQ(listed->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((**blocks)[i].text, (*listed)[i].text);
        EXPECT_EQ((**blocks)[i].box, (*listed)[i].box);
        EXPECT_EQ((**blocks)[i].lines, (*listed)[i].lines);
    }
    auto kept = editor.kept_lines(0);
    ASSERT_TRUE(kept);
    // The cache holds page 0, so a question about another page gets nothing instead of the wrong
    // lines.
    EXPECT_FALSE(editor.kept_lines(1));
    EXPECT_EQ(kept->lines->size(), dovel_edit::text::lines::text_lines(original, 0)->size());

    // On the state they were read from: what a fresh session writes.
    const std::string fresh = rewritten_fresh(original.clone(), 1, "A new second");
    // Equality alone would also hold if both sides had returned the same marker text, so the new
    // text is looked for first.
    EXPECT_NE(fresh.find("A new second"), std::string::npos) << fresh;
    EXPECT_EQ(rewritten_with(original.clone(), *kept, 1, "A new second"), fresh);

    // On a document rewritten since, they are older than its page: it is
    // read again, and both paragraphs keep their new text.
    Document changed = original.clone();
    // Replaces the first paragraph by a longer one, which makes the kept lines differ from the
    // page in text. Using them anyway could bring the old first paragraph back.
    ASSERT_TRUE(dovel_edit::text::rewrite::rewrite_block(changed, 0, 0, "A new first paragraph, longer", {}));
    const std::string again = rewritten_fresh(changed.clone(), 1, "A new second");
    EXPECT_NE(again.find("A new first paragraph, longer"), std::string::npos) << again;
    // The outdated lines are passed in all the same, and the outcome must equal that of a rewrite
    // that never had them.
    EXPECT_EQ(rewritten_with(changed.clone(), *kept, 1, "A new second"), again);
}

}  // namespace history_test
