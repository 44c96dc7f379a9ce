// The tool frame (doc, apply, applied, doc_to_copy) and the document-level
// tools the dispatch carries out itself: undo, redo, revisions, security
// removal, document information and standards identification.
#include "automation/edit_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "automation/json.h"
#include "cos/object.h"
#include "engine/protection.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace edit_tools_test {

namespace fs = std::filesystem;
using nlohmann::json;
using Cos = dovel_cos::document::Document;

// Builds a minimal file of empty pages. Page objects are numbered from 10, clear of the catalog
// (1) and the page tree (2), so two pages give the kids "10 0 R 11 0 R". The pages have no
// MediaBox of their own and inherit the one on the page tree.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) b.object(10 + i, "<< /Type /Page /Parent 2 0 R >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Success reads as "ok", so a call that should have failed shows up as a plain text mismatch and
// error() isn't touched on a result that has none.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// EXPECT_TRUE doesn't stop the test, so a failed call has to return a null value here before the
// result is dereferenced.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Returns 0 on failure, which no lookup accepts, since document ids must be positive.
DocId open(Automation& a, int pages = 2) {
    auto id = a.session().open("a.pdf", std::nullopt, pdf(pages), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Makes every SetInfo edit set its entry, and every other edit record a
// notice-worthy undrawn character on a comment of page 1.
void install_runner(Automation& a) {
    // Replaces the session's own way of carrying out edits, so the tests that install it check the
    // history and the answers without depending on real edit code. Tests that need real protection
    // leave it out.
    a.session().set_edit_runner([](Cos& cos, const dovel_engine::edit::Edit& e,
                                   dovel_engine::edit::run::EditCtx&)
                                    -> dovel_engine::edit::run::Result {
        using namespace dovel_cos::object;
        if (const auto* info = e.get<dovel_engine::edit::SetInfo>()) {
            Dict d;
            d.set(info->key, Object(PdfString::text(info->value)));
            // A new dictionary with just this entry becomes the trailer's Info, so an entry set by
            // an earlier edit isn't carried over.
            cos.trailer.set("Info", Object(ObjRef{cos.add(Object(std::move(d))), 0}));
            return {};
        }
        // Edits other than SetInfo end here with a fixed message, which gives the tests a refusal
        // they can recognise.
        return std::unexpected(dovel_engine::error::EditError::message("refused by the test"));
    });
}

// doc and apply have to report a bad document argument in the same words, so the table is run
// through both. The two open documents have ids 1 and 2, which leaves 99 unknown. A null doc
// counts as missing, while a fraction or a string is a type error.
TEST(ToolFrame, DocArgument) {
    Automation a;
    open(a);
    open(a);
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"doc", 0}}, "doc must be positive"},
        {{{"doc", -3}}, "doc must be positive"},
        {{{"doc", 2.5}}, "doc must be an integer"},
        {{{"doc", "1"}}, "doc must be an integer"},
        {{{"doc", nullptr}}, "missing argument doc"},
        {json::object(), "missing argument doc"},
        {{{"doc", 99}}, "no open document with id 99 (see doc_list)"},
    };
    for (const auto& c : cases) {
        auto found = a.doc(c.args);
        ASSERT_FALSE(found) << c.args.dump();
        EXPECT_EQ(found.error().message(), c.error);
        auto applied = a.apply(c.args, dovel_engine::edit::SetInfo{"Title", "x"});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), c.error);
    }
    // Ids aren't handed out again: after document 1 is closed, the next one opened must not answer
    // to 1, or a caller holding the old id would reach the wrong document.
    a.session().close(1);
    open(a);
    EXPECT_EQ(a.doc({{"doc", 1}}).error().message(), "no open document with id 1 (see doc_list)");
}

// Follows the answer through an accepted edit, a refused one and another accepted one, watching
// the undo label, the warnings and the length of the history.
TEST(ToolFrame, ApplyAnswersWithTheSummaryAndTheNotices) {
    Automation a;
    const DocId id = open(a);
    install_runner(a);
    const json args = {{"doc", id}};
    auto out = a.apply(args, dovel_engine::edit::SetInfo{"Title", "T"});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ((*out)["dirty"], true);
    EXPECT_EQ((*out)["undo"], "Change Title");
    EXPECT_FALSE(out->contains("warnings"));
    // Notices of the last edit show as warnings until the next edit.
    a.session().get(id)->notices.push_back(
        {dovel_engine::document::EditNotice::BackdropLeftOff{{0, 1}}});
    // The notices are put in by hand because the installed runner reports none. Their page indexes
    // count from 0, so {0, 1} is worded as pages 1-2.
    a.session().get(id)->notices.push_back(
        {dovel_engine::document::EditNotice::XmpRemoved{0, 0}});
    // applied builds the answer for the document's present state without making an edit, so the
    // notices just added are still there to be shown.
    auto with = a.applied(args);
    ASSERT_TRUE(with);
    ASSERT_EQ((*with)["warnings"].size(), 2u);
    EXPECT_TRUE((*with)["warnings"][0].get<std::string>().starts_with("pages 1-2 changed"));
    // A refused edit: the session's message; nothing changes, the notices stay.
    auto refused = a.apply(args, dovel_engine::edit::Sanitize{});
    ASSERT_FALSE(refused);
    // A refusal by the session is a Failure; the Argument kind is for calls whose arguments are
    // wrong.
    EXPECT_EQ(refused.error().kind(), error::ToolError::Kind::Failure);
    EXPECT_EQ(refused.error().message(), "refused by the test");
    // Still the single step of the Title edit: the refused one left nothing in the history.
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 1u);
    // An accepted edit starts with fresh notices, so the two added above no longer appear as
    // warnings.
    auto again = a.apply(args, dovel_engine::edit::SetInfo{"Author", "A"});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->contains("warnings"));
    EXPECT_EQ((*again)["undo"], "Change Author");
}

// The same saved bytes are opened twice, and only the password differs: the user password "u"
// gives restricted access, the owner password "o" gives full access. An unprotected document may
// be copied from freely.
TEST(ToolFrame, DocToCopyFollowsThePermissions) {
    Automation a;
    const DocId id = open(a);
    EXPECT_TRUE(a.doc_to_copy({{"doc", id}}));
    // Protected with copying forbidden and reopened with the user password.
    dovel_engine::protection::Protection p;
    p.open_password = "u";
    p.permissions_password = "o";
    // No test runner is installed here, so the session really protects the document and save_bytes
    // writes an encrypted file.
    ASSERT_TRUE(a.session().apply(id, dovel_engine::edit::Protect{p}));
    auto bytes = a.session().save_bytes(id);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto user = a.session().open("p.pdf", std::nullopt, *bytes, std::string("u"));
    ASSERT_TRUE(user);
    auto refused = a.doc_to_copy({{"doc", *user}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the document's security settings don't allow copying text and images; open it "
              "with the owner password to make this change");
    auto owner = a.session().open("p.pdf", std::nullopt, *bytes, std::string("o"));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(a.doc_to_copy({{"doc", *owner}}));
}

// One edit is taken through undo and redo by way of the tools, and the label "Change Title" moves
// between the two histories with it.
TEST(DocumentTools, UndoAndRedo) {
    Automation a;
    const DocId id = open(a);
    install_runner(a);
    // Both histories of a newly opened document are empty, and the tools pass on the session's
    // message for that.
    EXPECT_EQ(err_of(a.call("edit_undo", {{"doc", id}})), "nothing to undo");
    EXPECT_EQ(err_of(a.call("edit_redo", {{"doc", id}})), "nothing to redo");
    auto set = only_json(a.call("doc_set_info", {{"doc", id}, {"key", "Title"}, {"value", "T"}}));
    EXPECT_EQ(set["undo"], "Change Title");
    auto undone = only_json(a.call("edit_undo", {{"doc", id}}));
    EXPECT_EQ(undone["undone"], "Change Title");
    // The only edit is undone, so the document matches its opened state and is no longer dirty;
    // the step now waits on the redo side.
    EXPECT_EQ(undone["document"]["dirty"], false);
    EXPECT_EQ(undone["document"]["redo"], "Change Title");
    auto redone = only_json(a.call("edit_redo", {{"doc", id}}));
    EXPECT_EQ(redone["redone"], "Change Title");
    EXPECT_EQ(redone["document"]["dirty"], true);
    EXPECT_EQ(err_of(a.call("edit_undo", {{"doc", 7}})), "no open document with id 7 (see doc_list)");
}

// Covers errors from three places: the argument check in call, which puts the tool's name before
// the message, the tool functions themselves, and the session.
TEST(DocumentTools, ArgumentsAndRefusals) {
    Automation a;
    const DocId id = open(a);
    const struct {
        const char* tool;
        json args;
        std::string error;
    } cases[] = {
        {"standards_remove_id", {{"doc", id}, {"standard", "PDFA"}},
         "standard must be pdfa or pdfx, not PDFA"},
        {"standards_remove_id", {{"doc", id}, {"standard", "pdf/a"}},
         "standard must be pdfa or pdfx, not pdf/a"},
        {"doc_open_revision", {{"doc", id}}, "doc_open_revision: missing argument revision"},
        {"doc_open_revision", {{"doc", id}, {"revision", -3}}, "the document has 1 revision(s)"},
        {"doc_open_revision", {{"doc", id}, {"revision", 2}}, "the document has 1 revision(s)"},
        {"doc_unprotect", {{"doc", id}}, "the document isn't protected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(a.call(c.tool, c.args)), c.error) << c.tool << " " << c.args.dump();
    }
    // The arm itself, for callers that skip the catalogue's check.
    for (const json& args : {json{{"doc", id}}, json{{"doc", id}, {"revision", nullptr}}}) {
        // Called directly, the function meets a missing or null revision itself, so the message is
        // its own and has no tool name before it.
        auto r = edit_tools::doc_open_revision(a, "doc_open_revision", args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "revision is required");
        EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Argument);
    }
    // None of the refused calls above may have left an undo step.
    EXPECT_TRUE(a.session().get(id)->editor->undo.empty());
    // Revision 1 opens as a document of its own beside the first, so it gets the next id, 2, and a
    // name made from "a.pdf".
    auto revision = only_json(a.call("doc_open_revision", {{"doc", id}, {"revision", 1}}));
    EXPECT_EQ(revision["name"], "a (revision 1).pdf");
    EXPECT_EQ(revision["doc"], 2);
}

// Protects a document with a permissions password only, reopens it with that password and removes
// the security through the tool. The result is checked in the answer, in the history and in the
// saved bytes.
TEST(DocumentTools, UnprotectRemovesTheSecurity) {
    Automation a;
    const DocId first = open(a);
    dovel_engine::protection::Protection p;
    p.permissions_password = "o";
    ASSERT_TRUE(a.session().apply(first, dovel_engine::edit::Protect{p}));
    auto bytes = a.session().save_bytes(first);
    ASSERT_TRUE(bytes);
    auto id = a.session().open("p.pdf", std::nullopt, *bytes, std::string("o"));
    ASSERT_TRUE(id);
    auto out = only_json(a.call("doc_unprotect", {{"doc", *id}}));
    // The security member comes from the tool's second lookup, encrypted and undo from the
    // summary; they have to agree about the same finished edit.
    EXPECT_EQ(out["security"]["protected"], false);
    EXPECT_EQ(out["encrypted"], false);
    EXPECT_EQ(out["undo"], a.session().get(*id)->editor->undo.back().label.text);
    // The answer alone doesn't prove what is written, so the document is saved and opened once
    // more, this time without a password.
    auto saved = a.session().save_bytes(*id);
    ASSERT_TRUE(saved);
    auto plain = a.session().open("q.pdf", std::nullopt, *saved, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(a.session().get(*plain)->info().encrypted);
}

}  // namespace edit_tools_test
}  // namespace dovel_automation
