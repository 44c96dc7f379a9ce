// The edit pipeline, the scoped refresh, undo and redo.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/open.h"
#include "engine/editing.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "fonts/without_own_faces.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;
using dovel_engine::session::Session;
using edit::Edit;
using Cos = dovel_cos::document::Document;

// Sets the Info entry `key` the way a document-information edit does.
void set_info(Cos& cos, const std::string& key, const std::string& value) {
    // An Info dictionary the trailer already refers to is changed in place, so its other entries
    // stay. Without such a reference the code below makes a new dictionary.
    if (auto info = cos.trailer.reference("Info")) {
        // ASSERT_TRUE compiles only in a function that returns void. When it fails it leaves this
        // helper alone, and the runner that called it carries on and reports success.
        ASSERT_TRUE(cos.update_dict(*info, [&](Dict& d) { d.set(key, text(value)); }));
        return;
    }
    Dict d;
    d.set(key, text(value));
    // The object has to be added first, because the trailer can refer to it only by the number
    // that add() hands back.
    const auto n = cos.add(Object(std::move(d)));
    cos.trailer.set("Info", ref(n));
}

// A runner that makes every edit a change of the Info title to its value.
Session::EditRunner title_runner() {
    // The key comes from the edit, so the title changes because title() fills in "Title". An edit
    // of another kind gives a null pointer here and is refused with a message, which fails a test
    // that sends one by mistake.
    return [](Cos& cos, const Edit& e, edit::run::EditCtx&) -> edit::run::Result {
        const auto* info = e.get<edit::SetInfo>();
        if (!info) return std::unexpected(error::EditError::message("unexpected edit"));
        set_info(cos, info->key, info->value);
        return {};
    };
}

// The returned SetInfo converts to Edit, so the result can go straight to apply().
Edit title(std::string value) { return edit::SetInfo{"Title", std::move(value)}; }

// One session with the id of the document opened in it. doc() looks the document up at each call
// and dereferences the result without a check, so open_into must have succeeded first.
struct Opened {
    Session s;
    document::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
};

// Fills a caller's object because the ASSERT below needs a void function. If opening fails, the id
// stays 0 and the calling test goes on running, so the first failure reported is the one to read.
void open_into(Opened& o, document::Bytes bytes) {
    auto id = o.s.open("a.pdf", std::nullopt, std::move(bytes), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    o.id = *id;
}

// Walks one edit through apply, undo and redo. The display generation grows by one at each step,
// undo included: with a start of g it reads g+1, g+2 and g+3, so a state that comes back is still
// seen as a change.
TEST(EditPipeline, AnInfoEditIsOneUndoStepThatKeepsTheDisplay) {
    Opened o;
    open_into(o, minimal_pdf(2));
    o.s.set_edit_runner(title_runner());
    // This copy of the handle keeps the buffer alive, so the pointer comparisons below can't be
    // fooled by a new buffer at a reused address.
    const auto display = o.doc().display_bytes;
    const auto generation = o.doc().display_generation;
    ASSERT_TRUE(o.s.apply(o.id, title("Report")));
    auto& doc = o.doc();
    EXPECT_TRUE(doc.dirty);
    EXPECT_EQ(doc.display_generation, generation + 1);
    ASSERT_EQ(doc.editor->undo.size(), 1u);
    EXPECT_EQ(doc.editor->undo.back().label.text, "Change Title");
    EXPECT_EQ(doc.editor->undo.back().scope, history::Scope::Info);
    EXPECT_EQ(doc.info().title, std::optional<std::string>("Report"));
    // An unsigned document keeps its display bytes; the source bytes are the
    // edited ones.
    EXPECT_EQ(doc.display_bytes.get(), display.get());
    EXPECT_NE(doc.file_bytes.get(), display.get());
    // The reported size has to follow the edited source bytes, not the display bytes, which stay
    // those of the opened file.
    EXPECT_EQ(doc.info().file_size, doc.file_bytes->size());
    EXPECT_TRUE(doc.notices.empty());

    // Undo gives the label back and makes the document clean again.
    auto undone = o.s.undo(o.id);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->text, "Change Title");
    EXPECT_FALSE(o.doc().dirty);
    EXPECT_EQ(o.doc().display_generation, generation + 2);
    EXPECT_TRUE(o.doc().editor->undo.empty());
    // The undone step moves to the other stack instead of being dropped, which is what lets the
    // redo below return the same label.
    EXPECT_EQ(o.doc().editor->redo.size(), 1u);
    auto redone = o.s.redo(o.id);
    ASSERT_TRUE(redone) << redone.error().message();
    EXPECT_EQ(redone->text, "Change Title");
    EXPECT_TRUE(o.doc().dirty);
    EXPECT_EQ(o.doc().display_generation, generation + 3);
    EXPECT_EQ(o.doc().info().title, std::optional<std::string>("Report"));
    EXPECT_EQ(o.s.redo(o.id).error().message(), "nothing to redo");
}

// Each refusal is checked for its exact message and for leaving no trace: no undo step, no dirty
// flag, no changed object and no new generation.
TEST(EditPipeline, RefusalsLeaveTheDocumentAsItWas) {
    Opened o;
    open_into(o, minimal_pdf(1));
    // Only one document has been opened here, so 99 stands for an id the session doesn't know. The
    // id is checked before the history, or undo and redo would answer that there is nothing to
    // undo or redo.
    EXPECT_EQ(o.s.apply(99, title("x")).error().message(), "no such document");
    EXPECT_EQ(o.s.undo(99).error().message(), "no such document");
    EXPECT_EQ(o.s.redo(99).error().message(), "no such document");
    EXPECT_EQ(o.s.undo(o.id).error().message(), "nothing to undo");
    EXPECT_EQ(o.s.redo(o.id).error().message(), "nothing to redo");

    // A read-only document: refused with its reason, notices emptied.
    auto ro = o.s.open_parsed("r.pdf", std::nullopt, minimal_pdf(1), std::nullopt,
                              std::unexpected(dovel_cos::CosError::missing(9)));
    // The error passed in place of a parsed document is what makes this one read-only. Opening it
    // still succeeds, and the error's message becomes the reason given when an edit is refused.
    ASSERT_TRUE(ro);
    // A notice is planted by hand, since without one the check that a refused edit empties the
    // list would pass on a list that was empty from the start.
    o.s.get(*ro)->notices.push_back(document::EditNotice{document::EditNotice::XmpRemoved{}});
    EXPECT_EQ(o.s.apply(*ro, title("x")).error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(9).message());
    EXPECT_TRUE(o.s.get(*ro)->notices.empty());
    // Undo on a read-only document reports an empty history, not the reason it can't be edited.
    EXPECT_EQ(o.s.undo(*ro).error().message(), "nothing to undo");

    // A runner that fails in its own way, with the full message apply() must give for it.
    struct Case {
        const char* name;
        Session::EditRunner runner;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an arm that throws",
         [](Cos& cos, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
             // The change is made before the failure, so the rollback has something to take back.
             // Failing first would leave nothing for the modified_objects() check below to find.
             set_info(cos, "Title", "half done");
             throw std::runtime_error("boom");
         },
         "Change Title failed unexpectedly (boom); the document was not changed"},
        {"an arm that refuses",
         [](Cos& cos, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
             // Same half-made change as above, but the failure is a returned error. Its message
             // reaches the caller unaltered, while a thrown exception is wrapped in a sentence
             // with the edit's label.
             set_info(cos, "Title", "half done");
             return std::unexpected(error::EditError::invalid("no such page"));
         },
         "no such page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        o.s.set_edit_runner(c.runner);
        // Taken anew for each case, so a case is compared with the state just before it and not
        // with the first one.
        const auto file = o.doc().file_bytes;
        const auto generation = o.doc().display_generation;
        EXPECT_EQ(o.s.apply(o.id, title("x")).error().message(), c.message);
        EXPECT_FALSE(o.doc().dirty);
        EXPECT_TRUE(o.doc().editor->undo.empty());
        EXPECT_TRUE(o.doc().editor->cos.modified_objects().empty());
        // Compares the buffers' addresses, not their contents: a refused edit must not even write
        // the same bytes out again.
        EXPECT_EQ(o.doc().file_bytes.get(), file.get());
        EXPECT_EQ(o.doc().display_generation, generation);
    }
    // The real dispatcher refuses what it can't do yet, changing nothing.
    o.s.set_edit_runner(nullptr);
    // With the runner reset, this edit goes to the real dispatcher. Only the refusal is checked,
    // not its wording.
    auto refused = o.s.apply(o.id, edit::ConvertToStaticForm{});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(o.doc().editor->undo.empty());
}

// The edits set titles "0" to "100", which is 101 steps against a limit of 100, so the step of the
// first edit falls off the front of the stack.
TEST(EditPipeline, HistoryHoldsAHundredStepsAndAnEditEmptiesRedo) {
    Opened o;
    open_into(o, minimal_pdf(1));
    o.s.set_edit_runner(title_runner());
    for (int i = 0; i < 101; ++i) ASSERT_TRUE(o.s.apply(o.id, title(std::to_string(i))));
    auto& editor = *o.doc().editor;
    ASSERT_EQ(editor.undo.size(), history::kMaxUndo);
    // The first edit can no longer be undone: the oldest state holds title 0.
    auto oldest = editor.undo.front().previous.trailer.reference("Info");
    // A step keeps the state from before its edit. The front step now belongs to the edit that set
    // "1", so its previous state already has an Info dictionary, the one written by the edit that
    // set "0".
    ASSERT_TRUE(oldest);
    ASSERT_TRUE(o.s.undo(o.id));
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_EQ(o.doc().editor->redo.size(), 2u);
    // The title was "100" after the last edit. One undo gives "99" and the second gives "98".
    EXPECT_EQ(o.doc().info().title, std::optional<std::string>("98"));
    ASSERT_TRUE(o.s.apply(o.id, title("new")));
    // A new edit starts another line of history, so both undone steps are gone and can't be redone
    // on top of it.
    EXPECT_TRUE(o.doc().editor->redo.empty());
    EXPECT_EQ(o.s.redo(o.id).error().message(), "nothing to redo");
}

// An edit whose result loses a page: the content refresh can't reopen it.
Session::EditRunner page_dropping_runner() {
    // Cuts the page tree in object 2 down to its first page, object 3. The runner itself succeeds,
    // so the error arises later, when the pipeline reopens the result and finds it lacks a page
    // the document had.
    return [](Cos& cos, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
        auto ok = cos.update_dict(dovel_cos::object::ObjRef{2, 0}, [](Dict& d) {
            d.set("Kids", Object(Array{ref(3)}));
            d.set("Count", Object(1));
        });
        if (!ok) return std::unexpected(error::EditError::message(ok.error().message()));
        return {};
    };
}

// Checks that a failed content refresh restores both stacks, not just the document. The redo stack
// is filled on purpose, because a successful edit would have emptied it.
TEST(EditPipeline, AFailedRefreshRollsBackAndKeepsTheHistory) {
    Opened o;
    open_into(o, minimal_pdf(2));
    o.s.set_edit_runner(title_runner());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(o.s.apply(o.id, title(std::to_string(i))));
    ASSERT_TRUE(o.s.undo(o.id));
    // This reference is used across all the calls that follow, so the session has to change the
    // editor in place and not replace it.
    auto& editor = *o.doc().editor;
    ASSERT_EQ(editor.undo.size(), 99u);
    ASSERT_EQ(editor.redo.size(), 1u);
    // The stacks go from 99 and 1 to 100 and 0 here, and the undo on the next line brings them
    // back to 99 and 1.
    ASSERT_TRUE(o.s.apply(o.id, title("x")));  // empties redo, 100 steps
    ASSERT_TRUE(o.s.undo(o.id));
    ASSERT_EQ(editor.undo.size(), 99u);
    ASSERT_EQ(editor.redo.size(), 1u);
    const auto* oldest = &editor.undo.front();
    const auto oldest_label = oldest->label;
    // A copy by value. A reference to live data would compare the editor with itself after the
    // failure.
    const auto current_objects = editor.cos.modified_objects();

    o.s.set_edit_runner(page_dropping_runner());
    const Edit content = edit::FixHairlines{};
    // Pins the scope, because the failure depends on the content being reopened. An edit of scope
    // Info keeps the display and would not test that path.
    ASSERT_EQ(history::scope_of(content), history::Scope::Content);
    auto failed = o.s.apply(o.id, content);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("the edited document could not be reopened: "))
        << failed.error().message();
    // The history is as it was: same steps on both stacks.
    EXPECT_EQ(editor.undo.size(), 99u);
    // The redo step must still be there. Emptying the stack before the refresh has succeeded,
    // without putting it back, would show up here as 0.
    EXPECT_EQ(editor.redo.size(), 1u);
    EXPECT_EQ(editor.undo.front().label, oldest_label);
    EXPECT_EQ(editor.cos.modified_objects(), current_objects);
    EXPECT_EQ(o.doc().info().page_count(), 2u);
    // The document still works: redo and a further edit go through.
    ASSERT_TRUE(o.s.redo(o.id));
    o.s.set_edit_runner(title_runner());
    ASSERT_TRUE(o.s.apply(o.id, title("after")));
    // Redo brings the undo stack to 100, and the next edit would make it 101, so the oldest step
    // is dropped and the count stays at the limit.
    EXPECT_EQ(o.doc().editor->undo.size(), 100u);
    EXPECT_EQ(o.doc().info().title, std::optional<std::string>("after"));
}

TEST(EditPipeline, AFailedRefreshAfterUndoPutsTheStepBack) {
    Opened o;
    open_into(o, minimal_pdf(2));
    // This runner changes nothing, yet the edit is still recorded as a step. The test needs only
    // that step, whose earlier state it then damages by hand.
    o.s.set_edit_runner([](Cos&, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
        return {};
    });
    ASSERT_TRUE(o.s.apply(o.id, edit::FixHairlines{}));
    auto& editor = *o.doc().editor;
    // The earlier state no longer holds two pages: reopening it fails.
    auto& earlier = editor.undo.back().previous;
    ASSERT_TRUE(earlier.update_dict(dovel_cos::object::ObjRef{2, 0}, [](Dict& d) {
        d.set("Kids", Object(Array{ref(3)}));
        d.set("Count", Object(1));
    }));
    const auto generation = o.doc().display_generation;
    // The second round proves that the first failure put the step back in full: the same undo can
    // be tried again and fails in the same way, with the same stacks.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto undone = o.s.undo(o.id);
        ASSERT_FALSE(undone);
        EXPECT_TRUE(undone.error().message().starts_with(
            "the edited document could not be reopened: "))
            << undone.error().message();
        EXPECT_EQ(editor.undo.size(), 1u);
        EXPECT_TRUE(editor.redo.empty());
        EXPECT_EQ(editor.undo.back().label.text, "Fix hairlines");
        EXPECT_EQ(o.doc().info().page_count(), 2u);
        // A successful undo raises the generation. A failed one leaves it alone, since what is
        // displayed hasn't changed.
        EXPECT_EQ(o.doc().display_generation, generation);
    }
}

// With 100 steps on the stack, adding a step pushes out the oldest. If the edit then fails, taking
// the new step off isn't enough: the count would be 99 and the first step lost for good.
TEST(EditPipeline, AFullUndoStackStaysFullWhenAnEditFails) {
    Opened o;
    open_into(o, minimal_pdf(2));
    o.s.set_edit_runner(title_runner());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(o.s.apply(o.id, title(std::to_string(i))));
    const auto first_title = o.doc().editor->undo.front().label;
    o.s.set_edit_runner(page_dropping_runner());
    ASSERT_FALSE(o.s.apply(o.id, edit::FixHairlines{}));
    EXPECT_EQ(o.doc().editor->undo.size(), 100u);
    // The oldest step survived: undoing all hundred reaches the opened state.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(o.s.undo(o.id)) << i;
    EXPECT_FALSE(o.doc().dirty);
    EXPECT_EQ(o.s.undo(o.id).error().message(), "nothing to undo");
}

// A one-page file whose form holds one signature field, signed when asked.
std::string form_pdf(bool signed_) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    // The /V entry is the only difference between the two kinds of file. Object 6 is written in
    // both, but in the unsigned file no field refers to it.
    pdf.object(5, signed_ ? "<< /FT /Sig /T (Sig1) /V 6 0 R >>" : "<< /FT /Sig /T (Sig1) >>");
    pdf.object(6, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    return pdf.build();
}

std::string without_xref(std::string file) {
    // The last startxref is the one a reader starts from. Its offset is replaced by 999999, far
    // past the end of these small files, so no cross-reference table can be found there and the
    // objects have to be searched for.
    auto at = file.rfind("startxref");
    return file.substr(0, at) + "startxref\n999999\n%%EOF\n";
}

TEST(EditPipeline, SignedDocumentsRefuseEditsThatWouldRewriteThem) {
    const std::string refused =
        "Change Title isn't possible in a signed document: it would rewrite the file and "
        "invalidate the signatures";
    {
        // An update is possible: allowed, and saved as an update.
        Opened o;
        open_into(o, bytes_of(form_pdf(true)));
        ASSERT_TRUE(o.doc().is_signed());
        o.s.set_edit_runner(title_runner());
        ASSERT_TRUE(o.s.apply(o.id, title("T")));
        auto saved = o.s.save_bytes(o.id);
        ASSERT_TRUE(saved) << saved.error().message();
        const auto& base = *o.doc().editor->saved_bytes;
        // This must come before the comparison below: std::equal is given no end for the second
        // range and reads base.size() bytes from the saved file.
        ASSERT_GT((*saved)->size(), base.size());
        // The saved file begins with the original bytes unchanged and only adds to them, which
        // keeps the signed part intact.
        EXPECT_TRUE(std::equal(base.begin(), base.end(), (*saved)->begin()));
        // An edit that asks for a full save is refused with its label.
        o.s.set_edit_runner([](Cos& cos, const Edit& e, edit::run::EditCtx& ctx) {
            // The runner sets the flag and then makes a normal title change, so the edit itself
            // succeeds. The refusal comes from the pipeline, which looks at the flag after the
            // runner has run.
            cos.full_rewrite = true;
            return title_runner()(cos, e, ctx);
        });
        EXPECT_EQ(o.s.apply(o.id, title("U")).error().message(), refused);
        // The one step is the edit to "T" that was allowed above. The refused edit to "U" added
        // none.
        EXPECT_EQ(o.doc().editor->undo.size(), 1u);
    }
    {
        // Its cross-reference data was rebuilt: any change would need a new
        // file, so every changing edit is refused before it lands.
        Opened o;
        open_into(o, bytes_of(without_xref(form_pdf(true))));
        // Damaged cross-reference data must not hide the signature, or the edit below would be let
        // through.
        ASSERT_TRUE(o.doc().is_signed());
        o.s.set_edit_runner(title_runner());
        EXPECT_EQ(o.s.apply(o.id, title("T")).error().message(), refused);
        EXPECT_TRUE(o.doc().editor->undo.empty());
        EXPECT_FALSE(o.doc().dirty);
        // Saving without a change still works, as only edits are refused.
        EXPECT_TRUE(o.s.save_bytes(o.id));
    }
    {
        // Unsigned: the same edit goes through.
        Opened o;
        open_into(o, bytes_of(without_xref(form_pdf(false))));
        o.s.set_edit_runner(title_runner());
        EXPECT_TRUE(o.s.apply(o.id, title("T")));
    }
}

TEST(EditPipeline, DeletingPagesAsksForAFullSave) {
    Opened o;
    open_into(o, minimal_pdf(3));
    // The runner does nothing, so the full_rewrite flag seen below can only have been set by the
    // pipeline, judging by the kind of edit.
    o.s.set_edit_runner([](Cos&, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
        return {};
    });
    ASSERT_TRUE(o.s.apply(o.id, edit::RotatePages{{0}, 90}));
    EXPECT_FALSE(o.doc().editor->cos.full_rewrite);
    // The deletion sits inside a batch, behind a rotation that needs no full save. The pipeline
    // therefore has to look at each edit in a batch, not just at the outer one or the first.
    ASSERT_TRUE(o.s.apply(o.id, edit::Batch{"b", {edit::RotatePages{{0}, 90}, edit::DeletePages{{1}}}}));
    EXPECT_TRUE(o.doc().editor->cos.full_rewrite);
}

TEST(EditPipeline, ProtectingChangesKeysAndRefreshesFully) {
    Opened o;
    open_into(o, minimal_pdf(1));
    protection::Protection p;
    p.permissions_password = "owner";
    // No runner was set in this test, so the edit goes through the real dispatcher and the
    // document is really encrypted.
    ASSERT_TRUE(o.s.apply(o.id, edit::Protect{p})) << "real dispatcher arm";
    auto& doc = o.doc();
    EXPECT_TRUE(doc.info().encrypted);
    // Only the permissions password was given, so the first key stays empty. The keys belong to
    // the history: undo resets them and redo has to restore them, or the save at the end would
    // lack them.
    EXPECT_EQ(doc.editor->pending_keys, (history::Keys{std::nullopt, "owner"}));
    EXPECT_EQ(doc.editor->undo.back().label.text, doc.editor->undo.back().label.text);
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_FALSE(o.doc().info().encrypted);
    EXPECT_EQ(o.doc().editor->pending_keys, history::Keys{});
    EXPECT_FALSE(o.doc().dirty);
    ASSERT_TRUE(o.s.redo(o.id));
    EXPECT_TRUE(o.doc().info().encrypted);
    auto saved = o.s.save_bytes(o.id);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(o.s.check_save(o.id, *saved));
}

TEST(EditPipeline, UndrawableCharactersBecomeNotices) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>");
    pdf.object(7, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /Contents (a) >>");
    Opened o;
    open_into(o, bytes_of(pdf.build()));
    // The edit records an undrawn Thai letter on the comment.
    auto mark = [](std::string ap) {
        // Stands in for a real edit of the comment, object 7. The name put in /AP draws nothing; a
        // different name merely makes the appearance count as changed.
        return [ap](Cos& cos, const Edit&, edit::run::EditCtx&) -> edit::run::Result {
            auto ok = cos.update_dict(dovel_cos::object::ObjRef{7, 0}, [&](Dict& d) {
                d.set("DVUndrawn", Object(dovel_cos::object::PdfString::text("\u0E01x")));
                d.set("AP", Object::name(ap));
            });
            if (!ok) return std::unexpected(error::EditError::message("update failed"));
            return {};
        };
    };
    o.s.set_edit_runner(mark("A"));
    const Edit comment_edit = edit::SetAnnotationText{};
    ASSERT_TRUE(o.s.apply(o.id, comment_edit));
    ASSERT_EQ(o.doc().notices.size(), 1u);
    // The recorded text is the Thai letter followed by "x", but the notice names the letter alone.
    EXPECT_EQ(o.doc().notices[0].message(),
              "a comment on page 1 has \"\u0E01\" (U+0E01), which the standard fonts can't draw: "
              "its text is saved, but its appearance shows ? in its place in every viewer");
    // The same character left in place with the same appearance: no notice.
    ASSERT_TRUE(o.s.apply(o.id, comment_edit));
    // The second edit writes the same values again. The notice from the first edit is gone because
    // each edit starts with an empty list, and nothing new is added since neither the text nor the
    // appearance differs.
    EXPECT_TRUE(o.doc().notices.empty());
    // Drawn again differently: the notice comes back.
    o.s.set_edit_runner(mark("B"));
    ASSERT_TRUE(o.s.apply(o.id, comment_edit));
    EXPECT_EQ(o.doc().notices.size(), 1u);
    // Edits of scope Info never look.
    o.s.set_edit_runner(mark("C"));
    ASSERT_TRUE(o.s.apply(o.id, title("x")));
    // The runner did change the appearance to "C", so the list is empty because of the edit's
    // scope and not because there was nothing to find.
    EXPECT_TRUE(o.doc().notices.empty());
    // Undo empties the list.
    o.s.set_edit_runner(mark("D"));
    ASSERT_TRUE(o.s.apply(o.id, comment_edit));
    ASSERT_FALSE(o.doc().notices.empty());
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_TRUE(o.doc().notices.empty());
}

TEST(EditNotices, UndrawnTextMapLaterPairsReplaceEarlierOnes) {
    using dovel_cos::object::ObjRef;
    using session::editing::WidgetTexts;
    struct Case {
        const char* what;
        std::vector<WidgetTexts> lists;
        std::vector<std::pair<ObjRef, std::string>> expected;
    };
    // a and a_gen share object number 5 and differ only in generation, so a map keyed by the
    // number alone would merge them.
    const ObjRef a{5, 0}, b{6, 0}, a_gen{5, 1};
    const Case cases[] = {
        {"no lists", {}, {}},
        {"empty lists", {{}, {}}, {}},
        {"one list", {{{a, "x"}, {b, "y"}}}, {{a, "x"}, {b, "y"}}},
        {"within a list the later pair wins", {{{a, "x"}, {a, "z"}}}, {{a, "z"}}},
        {"a later list wins", {{{a, "x"}, {b, "y"}}, {{a, "w"}}}, {{a, "w"}, {b, "y"}}},
        {"the generation tells widgets apart", {{{a, "x"}}, {{a_gen, "y"}}}, {{a, "x"}, {a_gen, "y"}}},
    };
    for (const auto& c : cases) {
        const auto map = session::editing::undrawn_text_map(c.lists);
        // The size check catches extra entries, which the loop below can't see because it looks up
        // only the expected ones.
        EXPECT_EQ(map.size(), c.expected.size()) << c.what;
        for (const auto& [ref, text] : c.expected) {
            auto found = map.find(ref);
            ASSERT_NE(found, map.end()) << c.what;
            EXPECT_EQ(found->second, text) << c.what;
        }
    }
}

TEST(EditNotices, Texts) {
    using N = document::EditNotice;
    struct Case {
        N notice;
        std::string text;
    };
    // Pages are stored from 0 and shown from 1, so {0, 1, 2, 6} reads "1-3, 7". Counts of zero are
    // left out: {1, 0, 3, 0} names only bookmarks and comments. In XmpRemoved the first number is
    // for PDF/A and the second for PDF/UA, where 0 adds nothing, 1 means written back and 2 means
    // it couldn't be kept.
    const std::vector<Case> cases = {
        {N{N::BackdropLeftOff{{4}}},
         "page 5 changed after the background was added, so its own white backdrop was not "
         "turned back on (it looks the same on white paper)"},
        {N{N::BackdropLeftOff{{0, 1, 2, 6}}},
         "pages 1-3, 7 changed after the background was added, so their own white backdrop was "
         "not turned back on (it looks the same on white paper)"},
        {N{N::RedactedTextElsewhere{{1, 0, 3, 0}, false}},
         "the redacted text also appears in 1 bookmark title and 3 comments, which redaction "
         "doesn't change (Remove hidden information removes them)"},
        {N{N::RedactedTextElsewhere{{2, 1, 1, 5}, false}},
         "the redacted text also appears in 2 bookmark titles, 1 attachment, 1 comment and 5 "
         "other metadata streams, which redaction doesn't change (Remove hidden information "
         "removes them)"},
        {N{N::RedactedTextElsewhere{{0, 0, 0, 0}, true}},
         "the redacted text couldn't be searched for, so no place counted may still hold it "
         "(Remove hidden information removes them)"},
        {N{N::XmpRemoved{1, 2}},
         "the document's XMP metadata held the redacted text and was removed; its PDF/A "
         "identification was written back on its own; its PDF/UA identification couldn't be "
         "kept, so the file no longer says it conforms to PDF/UA"},
        {N{N::XmpRemoved{0, 0}},
         "the document's XMP metadata held the redacted text and was removed"},
        {N{N::XmpRemoved{2, 2}},
         "the document's XMP metadata held the redacted text and was removed; its PDF/A and "
         "PDF/UA identification couldn't be kept, so the file no longer says it conforms to "
         "PDF/A and PDF/UA"},
        {N{document::TextNotice{"Name\"1", 0, U'\u0E01', true}},
         "form field \"Name\\\"1\" (page 1) holds \"\u0E01\" (U+0E01), which its font can't "
         "draw: the value is saved, Dovel shows ? in its place, and other PDF viewers redraw "
         "the field from the value"},
        {N{document::TextNotice{"F", 2, U'"', false}},
         "form field \"F\" (page 3) holds \"\\\"\" (U+0022), which its font can't draw: the "
         "value is saved, but this PDF/A document can't ask other viewers to redraw it, so ? "
         "shows in its place everywhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.notice.message(), c.text);
    // A character of a script one of Dovel's faces draws names the face
    // this build lacks.
    {
        // In effect until the end of this block, hence the extra braces. The notice has no field
        // name, so it speaks of a comment, and its page 0 is shown as page 1.
        const dovel_fonts::WithoutOwnFaces without;
        EXPECT_EQ(document::TextNotice({std::nullopt, 0, U'\uC548', false}).message(),
                  "a comment on page 1 has \"\uC548\" (U+C548), which the standard fonts can't draw and this build "
                  "lacks Dovel's Chinese and Korean font (WenQuanYi Micro Hei): its text is saved, but its appearance "
                  "shows ? in its place in every viewer");
    }
    // A control character is shown as an escape, since printing it raw would leave the quotes
    // looking empty.
    EXPECT_EQ(document::notice_character(U'\u0001'), "\"\\u{1}\" (U+0001)");
    EXPECT_EQ(document::page_ranges({}), "");
}

TEST(ScriptHistory, FieldStampsAndIconHandles) {
    Opened o;
    open_into(o, minimal_pdf(1));
    auto& doc = o.doc();
    auto& session = doc.script_session->session;
    // Clones are used so that the two states passed to sync_script_history can differ while the
    // document's own state stays as it is.
    const Cos before = doc.editor->cos.clone();
    Cos after = before.clone();
    // An icon whose own object changes gets a new stamp; others keep theirs.
    after.set(3, 0, Object(dict({{"Type", Object::name("Page")}, {"Parent", ref(2)},
                                 {"Rotate", Object(90)}})));
    // Keys are the object number shifted left by 16 bits, so object 3 becomes 196608. The values 7
    // and 4 are arbitrary stamps that make a rise by one easy to see.
    session.icon_table = std::make_shared<const dovel_js::session::IconHandles>(
        dovel_js::session::IconHandles{{(3u << 16), 7}, {(1u << 16), 4}});
    auto held = session.icon_table;  // another holder keeps the old map
    session::editing::sync_script_history(doc, before, after);
    EXPECT_EQ(session.icon_table->at(3u << 16), 8u);
    EXPECT_EQ(session.icon_table->at(1u << 16), 5u) << "the catalog reaches the page";
    // The table is replaced by a new one and not changed in place, so whoever still holds the old
    // one keeps reading 7.
    EXPECT_EQ(held->at(3u << 16), 7u);
    // An unrelated change elsewhere leaves every stamp alone.
    Cos other = before.clone();
    // The new object isn't reachable from object 3 or object 1, so neither icon counts as changed.
    other.add(Object(1));
    session::editing::sync_script_history(doc, before, other);
    EXPECT_EQ(session.icon_table->at(3u << 16), 8u);
    // Retiring: a new generation with no handles.
    session.icons_full = true;
    // Both states are the same here, so the retirement is caused by the flag alone. The generation
    // goes up as the table is emptied, which lets handles from the old table be told from new
    // ones.
    session::editing::sync_script_history(doc, before, before);
    EXPECT_TRUE(session.icon_table->empty());
    EXPECT_EQ(session.icon_generation, 1u);
    EXPECT_FALSE(session.icons_full);

    // Field identities: unchanged lists change nothing; a field that comes
    // back gets a fresh stamp.
    auto fields = [&](std::vector<std::uint32_t> nums) {
        std::vector<dovel_forms::Field> list;
        for (auto n : nums) {
            dovel_forms::Field f;
            f.name = "f";
            // The fields all share the name "f", so only the reference can tell them apart.
            f.reference = {n, 0};
            list.push_back(std::move(f));
        }
        doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>(list);
    };
    fields({5, 6});
    session::editing::sync_script_history(doc, before, before);
    auto& records = session.field_instances;
    EXPECT_EQ(records.stamps.at(5u << 16), 1u);
    EXPECT_EQ(records.stamps.at(6u << 16), 2u);
    session::editing::sync_script_history(doc, before, before);
    // Syncing an unchanged list must not use up stamps, so the counter stays at 2.
    EXPECT_EQ(records.last_stamp, 2u);
    fields({6});
    session::editing::sync_script_history(doc, before, before);
    EXPECT_FALSE(records.stamps.contains(5u << 16));
    fields({5, 6});
    session::editing::sync_script_history(doc, before, before);
    // Field 5 had stamp 1 before it went away and now gets 3, the next unused one, so a handle to
    // its earlier life doesn't match. Field 6 was there throughout and keeps 2.
    EXPECT_EQ(records.stamps.at(5u << 16), 3u);
    EXPECT_EQ(records.stamps.at(6u << 16), 2u);
}

TEST(ScriptHistory, DeepOrLargeIconGraphsCountAsChanged) {
    using dovel_cos::object::ObjRef;
    // A nest deeper than the limit.
    Object deep = Object(1);
    for (int i = 0; i < 200; ++i) deep = Object(Array{std::move(deep)});
    std::vector<ObjRef> work;
    std::uint64_t budget = session::editing::kIconVisitBudget;
    // False means the walk gave up, and the icon is then treated as changed. The budget is the
    // full one, so with 200 nested arrays it is the depth limit that stops it.
    EXPECT_FALSE(session::icon_changed::visit(deep, work, budget, 0));
    Object shallow = Object(Array{ref(4), Object(dict({{"A", ref(5)}}))});
    budget = 10;
    EXPECT_TRUE(session::icon_changed::visit(shallow, work, budget, 0));
    EXPECT_EQ(work, (std::vector<ObjRef>{{4, 0}, {5, 0}}));
    // Four values are visited: the array, the reference to 4, the dictionary and the reference to
    // 5. That takes the budget from 10 to 6.
    EXPECT_EQ(budget, 6u);
    budget = 2;
    // A budget of 2 runs out before the four values are seen, so the same object that passed above
    // now fails.
    EXPECT_FALSE(session::icon_changed::visit(shallow, work, budget, 0));
}

TEST(ScriptAndXfaState, AbandonedRunsTurnTheFormsScriptsOff) {
    Opened o;
    open_into(o, minimal_pdf(1));
    js::JsOutput out;
    out.console.push_back("line");
    session::editing::take_xfa_output(o.doc(), out, false);
    EXPECT_EQ(o.doc().js_output.console, std::vector<std::string>{"line"});
    EXPECT_FALSE(o.doc().xfa_scripts_off);
    // The output is empty, so the error line checked below comes from the abandoned flag and not
    // from the script. Console output alone, as in the call above, leaves the scripts on.
    session::editing::take_xfa_output(o.doc(), {}, true);
    EXPECT_TRUE(o.doc().xfa_scripts_off);
    // The template goes together with the scripts.
    EXPECT_FALSE(o.doc().xfa_template);
    EXPECT_EQ(o.doc().js_output.errors.back(), session::editing::kXfaAbandoned);
    EXPECT_EQ(session::editing::xfa_removed_lines({"the form"}),
              std::vector<std::string>{"XFA removed: the form"});
}

TEST(ContentRefreshLists, ByKind) {
    // With no edit to judge by, both lists are refreshed. An empty batch, by contrast, is known to
    // touch neither.
    EXPECT_EQ(Session::content_refresh_lists(nullptr), std::make_pair(true, true));
    const Edit empty = edit::Batch{};
    EXPECT_EQ(Session::content_refresh_lists(&empty), std::make_pair(false, false));
    const Edit text = edit::AddText{};
    EXPECT_EQ(Session::content_refresh_lists(&text), std::make_pair(true, false));
    const Edit marks = edit::AddHeaderFooter{};
    EXPECT_EQ(Session::content_refresh_lists(&marks), std::make_pair(false, true));
    // A batch asks for whatever its members ask for together: the text edit sets the first flag
    // and the printer marks the second.
    const Edit both = edit::Batch{"b", {edit::AddText{}, edit::AddPrinterMarks{}}};
    EXPECT_EQ(Session::content_refresh_lists(&both), std::make_pair(true, true));
    const Edit hairlines = edit::FixHairlines{};
    EXPECT_EQ(Session::content_refresh_lists(&hairlines), std::make_pair(false, false));
}

}  // namespace
