/*
 * Checks the step tables, the built-in actions and the running of single steps on real sessions.
 * The table tests compare with literal lists, so a changed id, label, order or description must be
 * changed here too. The running tests build a one-page PDF in memory, open it in a session of
 * their own and mostly go through a helper that unpacks the outcome into an error text, report
 * lines and a replacement id. Where a particular refusal is needed, the session's edit runner is
 * replaced by one that gives it.
 */
#include "engine/actions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/edit.h"
#include "engine/edit/run.h"
#include "redact/error.h"
#include "engine/session.h"
#include "testing/one_thread.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_engine::actions {
namespace {

TEST(ActionSteps, AllInOfferingOrder) {
    // This list is in offering order, with the header before the footer.
    const char* ids[] = {"recognize_text",   "reduce_file_size", "remove_hidden_information",
                         "sanitize",         "flatten_comments", "flatten_fields",
                         "add_watermark",    "add_header",       "add_footer",
                         "set_title",        "detect_form_fields", "run_javascript"};
    const auto all = Step::all();
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id(), ids[i]);
        EXPECT_TRUE(all[i].text.empty());
    }
    // These two numbers pin the enum order, which differs from the offering order. The id and
    // label arrays are indexed by them, so swapping the two tags would exchange their ids and
    // labels.
    EXPECT_EQ(static_cast<int>(Step::Tag::AddFooter), 7);
    EXPECT_EQ(static_cast<int>(Step::Tag::AddHeader), 8);
}

TEST(ActionSteps, LabelsByKind) {
    // This list is in tag order, footer before header, because the loop casts its index straight
    // to a tag.
    const char* labels[] = {"Recognize text",    "Reduce file size", "Remove hidden information",
                            "Sanitize document", "Flatten comments", "Flatten form fields",
                            "Add watermark",     "Add footer",       "Add header",
                            "Set document title", "Detect form fields", "Run a JavaScript"};
    for (int k = 0; k < 12; ++k) EXPECT_EQ((Step{static_cast<Step::Tag>(k), {}}.label()), labels[k]) << k;
}

TEST(ActionSteps, FromIdIsExactAndKeepsOnlyParameters) {
    auto footer = Step::from_id("add_footer", "Page <<1>> of <<n>>");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->tag, Step::Tag::AddFooter);
    EXPECT_EQ(footer->text, "Page <<1>> of <<n>>");
    // Changed case, a trailing space and an empty id must all be unknown: lookup neither folds nor
    // trims.
    EXPECT_FALSE(Step::from_id("Add_Footer", "Page 1"));
    EXPECT_FALSE(Step::from_id("RECOGNIZE_TEXT", ""));
    EXPECT_FALSE(Step::from_id("add_footer ", ""));
    EXPECT_FALSE(Step::from_id("", ""));
    // A parameter given to a step that takes none is dropped, not refused.
    auto recognize = Step::from_id("recognize_text", "anything");
    ASSERT_TRUE(recognize);
    EXPECT_EQ(recognize->tag, Step::Tag::RecognizeText);
    EXPECT_TRUE(recognize->text.empty());
    for (const char* id : {"add_watermark", "add_header", "set_title", "run_javascript"}) {
        auto s = Step::from_id(id, "t");
        ASSERT_TRUE(s) << id;
        EXPECT_EQ(s->text, "t");
        EXPECT_TRUE(s->has_parameter());
    }
    // Every id the list offers must lead back to the same tag, which also shows that no two steps
    // share an id.
    for (const auto& s : Step::all()) {
        auto again = Step::from_id(s.id(), "");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->tag, s.tag);
    }
}

TEST(ActionSteps, BuiltInActionsWordForWord) {
    using T = Step::Tag;
    struct Want {
        const char* name;
        const char* description;
        std::vector<Step> steps;
    };
    const std::vector<Want> want = {
        {"Prepare for Distribution",
         "Remove hidden information and flatten comments and form fields, so recipients see only the pages.",
         {{T::RemoveHiddenInformation, ""}, {T::FlattenComments, ""}, {T::FlattenFields, ""}}},
        {"Optimize Scanned Documents", "Make scans searchable, then make them smaller.",
         {{T::RecognizeText, ""}, {T::ReduceFileSize, ""}}},
        {"Add Page Numbers", "Number every page in the footer.", {{T::AddFooter, "Page <<1>> of <<n>>"}}},
        {"Mark as Confidential", "A diagonal CONFIDENTIAL watermark on every page.",
         {{T::AddWatermark, "CONFIDENTIAL"}}},
        {"Sanitize Documents",
         "Remove hidden information, metadata, scripts and embedded content, and rewrite the files.",
         {{T::Sanitize, ""}}},
    };
    const auto actions = builtin();
    ASSERT_EQ(actions.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(actions[i].name, want[i].name);
        EXPECT_EQ(actions[i].description, want[i].description);
        // Steps compare by tag and text, and the vectors by order as well, so a reordered action
        // fails here.
        EXPECT_EQ(actions[i].steps, want[i].steps) << want[i].name;
        EXPECT_TRUE(actions[i].builtin);
    }
}

// ---- running steps on documents ---------------------------------------------------

using session::Session;
using document::DocId;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The bytes are copied out of the string, so the result stays valid after the string is gone.
Bytes shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

constexpr const char* kText = "BT /F 18 Tf 72 700 Td (Hello actions) Tj ET";

// One letter page of text; with `extras` one square comment, one text field
// and a document information title.
std::string page_file(bool extras) {
    // The objects 6 to 8 and the references to them depend on the same flag, so the plain file
    // points at nothing that is absent. Object 7 is form field and widget in one, which is why it
    // appears both under /Fields and under /Annots.
    dovel_testing::PdfBuilder b;
    b.object(1, extras ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"
                       : "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << /Font << /F 5 0 R >> >>") +
                    (extras ? " /Annots [6 0 R 7 0 R] >>" : " >>"));
    b.stream(4, "", kText);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    if (extras) {
        b.object(6, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /Contents (note) >>");
        b.object(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [100 300 300 320] "
                    "/P 3 0 R /DA (/Helv 12 Tf 0 g) >>");
        b.object(8, "<< /Title (Old title) /Author (Someone) >>");
        b.trailer("/Info 8 0 R");
    }
    return b.build();
}

DocId open(Session& s, const std::string& file) {
    auto id = s.open("t.pdf", std::nullopt, shared(file), std::nullopt);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    // A function that returns a value cannot use ASSERT, so a failed open is recorded and 0 is
    // returned; the calling test goes on and may fail again further down.
    return id ? *id : 0;
}

// The outcome of one step with its parts separated, so that a test can check that a failed step
// left no report lines.
struct Ran {
    std::string error;  // empty on success
    std::vector<std::string> report;
    std::optional<std::uint64_t> replaced;
};

Ran run(Session& s, DocId id, Step step) {
    // Each run starts with an empty report, so its lines come from this one step.
    Ran r;
    auto done = apply_step(s, id, step, r.report);
    if (!done) r.error = done.error().message();
    else r.replaced = *done;
    return r;
}

TEST(ActionApply, EditStepsAddTheirLabelOrSayThereWasNothing) {
    using T = Step::Tag;
    // `extras` chooses the file with something to flatten or remove, and `line` is the whole
    // report expected, not just a part of it.
    struct Case {
        Step step;
        bool extras;
        const char* line;
    };
    const Case cases[] = {
        {{T::RemoveHiddenInformation, ""}, true, "Remove hidden information"},
        {{T::Sanitize, ""}, true, "Sanitize document"},
        {{T::FlattenComments, ""}, true, "Flatten comments"},
        {{T::FlattenFields, ""}, true, "Flatten form fields"},
        {{T::AddWatermark, "CONFIDENTIAL"}, false, "Add watermark"},
        {{T::AddHeader, "Top"}, false, "Add header"},
        {{T::AddFooter, "Page <<1>> of <<n>>"}, false, "Add footer"},
        {{T::SetTitle, "New title"}, false, "Set document title"},
        // Sanitising always rewrites the file, so it never finds nothing.
        {{T::Sanitize, ""}, false, "Sanitize document"},
        {{T::RemoveHiddenInformation, ""}, false, "Remove hidden information: nothing to remove"},
    };
    for (const Case& c : cases) {
        // A new session for each case lets the undo count start at zero, so it measures this step
        // alone.
        Session s;
        const DocId id = open(s, page_file(c.extras));
        const Ran r = run(s, id, c.step);
        EXPECT_EQ(r.error, "") << c.line;
        EXPECT_EQ(r.report, std::vector<std::string>{c.line});
        EXPECT_FALSE(r.replaced) << c.line;
        // A step is one undoable edit, the nothing cases none.
        const auto* doc = s.get(id);
        ASSERT_TRUE(doc && doc->editor);
        // The expected count follows from the expected line: "Flatten comments" wants one undo
        // entry, while a line that contains "nothing" wants none.
        EXPECT_EQ(doc->editor->undo.size(), std::string(c.line).find("nothing") == std::string::npos ? 1u : 0u)
            << c.line;
    }
}

TEST(ActionApply, FlatteningNothingSaysSoOrSucceeds) {
    // Nothing to flatten: the flatten edit either refuses with the redaction
    // layer's refusal (a line of its own) or does nothing and succeeds.
    for (const Step::Tag tag : {Step::Tag::FlattenComments, Step::Tag::FlattenFields}) {
        Session s;
        const DocId id = open(s, page_file(false));
        const Step step{tag, ""};
        const Ran r = run(s, id, step);
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.report.size(), 1u);
        // Both outcomes are accepted, but the step must still succeed and leave exactly one line.
        EXPECT_TRUE(r.report[0] == step.label() || r.report[0] == fmt::format("{}: nothing to do", step.label()))
            << r.report[0];
    }
}

TEST(ActionApply, TheNothingRefusalBecomesALineOtherRefusalsFail) {
    using T = Step::Tag;
    struct Case {
        Step step;
        const char* line;
    };
    // The two removing steps end in "nothing to remove" and the other six in "nothing to do". The
    // forced refusal also covers steps such as setting a title, so the wording is checked for
    // every step that goes through an edit.
    const Case cases[] = {
        {{T::RemoveHiddenInformation, ""}, "Remove hidden information: nothing to remove"},
        {{T::Sanitize, ""}, "Sanitize document: nothing to remove"},
        {{T::FlattenComments, ""}, "Flatten comments: nothing to do"},
        {{T::FlattenFields, ""}, "Flatten form fields: nothing to do"},
        {{T::AddWatermark, "W"}, "Add watermark: nothing to do"},
        {{T::AddHeader, "H"}, "Add header: nothing to do"},
        {{T::AddFooter, "F"}, "Add footer: nothing to do"},
        {{T::SetTitle, "T"}, "Set document title: nothing to do"},
    };
    for (const Case& c : cases) {
        Session s;
        const DocId id = open(s, page_file(false));
        // The runner returns the redaction layer's own error instead of a copied string. This ties
        // kNothingRefusal to the real message: rewording either one alone makes the test fail.
        s.set_edit_runner([](dovel_cos::document::Document&, const edit::Edit&, edit::run::EditCtx&) -> edit::run::Result {
            return std::unexpected(error::EditError(dovel_redact::RedactError(dovel_redact::RedactError::NoMarks{})));
        });
        Ran r = run(s, id, c.step);
        EXPECT_EQ(r.error, "") << c.line;
        EXPECT_EQ(r.report, std::vector<std::string>{c.line});
        // Any other refusal is the step's error, and adds no line.
        s.set_edit_runner([](dovel_cos::document::Document&, const edit::Edit&, edit::run::EditCtx&) -> edit::run::Result {
            return std::unexpected(error::EditError::message("refused for a reason"));
        });
        // The result is replaced as a whole, so the empty report below belongs to the failed run
        // and not to the one before.
        r = run(s, id, c.step);
        EXPECT_EQ(r.error, "refused for a reason") << c.line;
        EXPECT_TRUE(r.report.empty()) << c.line;
    }
}

TEST(ActionApply, TitleHeaderFooterAndWatermarkReachTheDocument) {
    Session s;
    const DocId id = open(s, page_file(false));
    // One report is handed to all three steps, so it also shows that lines are appended in running
    // order and earlier ones are kept.
    std::vector<std::string> report;
    for (const Step& step : {Step{Step::Tag::SetTitle, "Quarterly"}, Step{Step::Tag::AddFooter, "Page <<1>> of <<n>>"},
                             Step{Step::Tag::AddWatermark, "CONFIDENTIAL"}})
        ASSERT_TRUE(apply_step(s, id, step, report));
    EXPECT_EQ(report, (std::vector<std::string>{"Set document title", "Add footer", "Add watermark"}));
    const auto* doc = s.get(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info().title, "Quarterly");
    // Three steps leave three separate undo entries; they are not merged into one.
    EXPECT_EQ(doc->editor->undo.size(), 3u);
}

TEST(ActionApply, ReduceFileSizeReplacesTheDocument) {
    Session s;
    const DocId id = open(s, page_file(true));
    // Nothing has been edited yet, so the stored size is also the size the step measures against.
    // It is read first because the old id names nothing afterwards.
    const std::size_t stored = s.get(id)->saved_bytes()->size();
    const Ran r = run(s, id, {Step::Tag::ReduceFileSize, ""});
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.replaced);
    // The replacement has an id of its own and the old one is gone, so a caller that kept the old
    // id would find no document.
    EXPECT_NE(*r.replaced, id);
    EXPECT_FALSE(s.get(id));
    const auto* now = s.get(*r.replaced);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name, "t.pdf");
    ASSERT_EQ(r.report.size(), 1u);
    EXPECT_EQ(r.report[0], fmt::format("Reduce file size: {} \u2192 {} bytes", stored, now->saved_bytes()->size()));
}

TEST(ActionApply, ReduceFileSizeMeasuresTheDocumentAsItStands) {
    Session s;
    const DocId id = open(s, page_file(false));
    const std::size_t stored = s.get(id)->saved_bytes()->size();
    std::vector<std::string> report;
    ASSERT_TRUE(apply_step(s, id, {Step::Tag::AddWatermark, "CONFIDENTIAL"}, report));
    const std::size_t edited = s.get(id)->file_bytes->size();
    // The edit has to make the file larger than the stored one, or the test could not tell which
    // size is used. With 900 bytes stored, 1500 after the edit and 1100 optimised, the step is a
    // reduction from 1500, although measured from 900 it would be growth.
    ASSERT_GT(edited, stored);
    const Ran r = run(s, id, {Step::Tag::ReduceFileSize, ""});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.report.size(), 1u);
    ASSERT_TRUE(r.replaced);
    const std::size_t after = s.get(*r.replaced)->saved_bytes()->size();
    EXPECT_LT(after, edited);
    EXPECT_EQ(r.report[0], fmt::format("Reduce file size: {} \u2192 {} bytes", edited, after));
    // Optimised again, the file gets no smaller: no reduction is reported
    // and the document stays open as it was.
    const DocId now = *r.replaced;
    const std::size_t size = s.get(now)->file_bytes->size();
    // The first optimised file is the input now, and a result that is not strictly smaller must
    // leave both the id and the bytes alone.
    const Ran again = run(s, now, {Step::Tag::ReduceFileSize, ""});
    ASSERT_EQ(again.error, "");
    EXPECT_FALSE(again.replaced);
    ASSERT_TRUE(s.get(now));
    EXPECT_EQ(s.get(now)->file_bytes->size(), size);
    ASSERT_EQ(again.report.size(), 1u);
    // Only the start of the line is compared, because the test does not know the size of the
    // rejected result.
    EXPECT_TRUE(again.report[0].starts_with(fmt::format("Reduce file size: {} bytes, kept as it was (optimised it would be ", size)))
        << again.report[0];
}

TEST(ActionApply, ReduceFileSizeOfAPasswordDocumentLosesIt) {
    Session s;
    // The locked file is made in two steps: protection is applied to a plain document, and the
    // whole file is then saved and opened again with its password.
    const DocId plain = open(s, page_file(false));
    protection::Protection p;
    p.open_password = "user";
    ASSERT_TRUE(s.apply(plain, edit::Protect{p}));
    auto locked = s.save_full_bytes(plain);
    ASSERT_TRUE(locked) << locked.error().message();
    auto id = s.open("locked.pdf", std::nullopt, *locked, std::string("user"));
    ASSERT_TRUE(id) << id.error().message();
    // Edited, the document carries an update that the optimised copy folds in.
    ASSERT_TRUE(s.apply(*id, edit::SetInfo{"Title", std::string(2000, 'x')}));
    // The password error comes from the reopening, which is reached only when the optimised bytes
    // are smaller. Had they not been, the step would have kept the document and succeeded.
    const Ran r = run(s, *id, {Step::Tag::ReduceFileSize, ""});
    EXPECT_EQ(r.error, "the edited document could not be reopened: the document is protected by a password") << (r.report.empty() ? "" : r.report[0]);
    // The document is closed before its replacement is opened, so after the failure the old id is
    // gone as well.
    EXPECT_FALSE(s.get(*id));
}

TEST(ActionApply, ScriptsDetectionAndRecognition) {
    {
        Session s;
        const DocId id = open(s, page_file(false));
        Ran r = run(s, id, {Step::Tag::RunJavascript, "1 + 2"});
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.report, std::vector<std::string>{"Run a JavaScript: 3"});
        // With scripts switched off for the session, the same script that gave 3 must fail with
        // the session's own message and add no line.
        s.set_javascript(false);
        r = run(s, id, {Step::Tag::RunJavascript, "1 + 2"});
        EXPECT_EQ(r.error, session::kJavaScriptOff);
        EXPECT_TRUE(r.report.empty());
    }
    {
        Session s;
        const DocId id = open(s, page_file(false));
        // Finding no fields in an open document is a success with a count of 0; only a missing
        // document makes this step fail.
        const Ran r = run(s, id, {Step::Tag::DetectFormFields, ""});
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.report, std::vector<std::string>{"Detect form fields: 0"});
    }
    {
        // Every page holds text, so recognition leaves it and reads nothing.
        const auto tesseract = dovel_testing::remembering_tesseract();
        // Skipping leaves the test at this point, so the script and detection blocks stand before
        // it and run even where tesseract is absent.
        if (!tesseract) GTEST_SKIP() << "tesseract is not installed; skipping";
        dovel_testing::EnvVar use("DOVEL_TESSERACT", tesseract->string());
        Session s;
        const DocId id = open(s, page_file(false));
        const Ran r = run(s, id, {Step::Tag::RecognizeText, ""});
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.report, std::vector<std::string>{"Recognize text: 0 words"});
    }
}

TEST(ActionApply, AnUnknownDocumentFailsEveryStep) {
    Session s;
    // Nothing is open in this session, so 7 is an unknown id. Each step has to fail and leave the
    // report empty, including those that first collect the pages of the document and get an empty
    // list.
    for (const Step& step : Step::all()) {
        std::vector<std::string> report;
        auto r = apply_step(s, 7, step, report);
        EXPECT_FALSE(r) << step.id();
        EXPECT_TRUE(report.empty()) << step.id();
    }
}

}  // namespace
}  // namespace dovel_engine::actions
