// The refreshes after edits: after page edits, whatever is worked out
// without reading the edited bytes equals what the full refresh reads from
// them, for every kind of page edit on plain and awkward page trees; after
// a document-information edit, the file size is the length of the bytes the
// edited document writes to; after a comment edit, the comment list read
// from the COS document equals what the full refresh reads, field by field.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <regex>

#include "cos/incremental.h"
#include "cos/update_memo.h"
#include "engine/comments.h"
#include "engine/display.h"
#include "engine/session.h"
#include "engine/test_model_text.h"
#include "forms/read/reader.h"
#include "lurra/syntax/pdf.h"
#include "render/inspect/core.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::Session;
namespace E = dovel_engine::edit;

std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Eight pages under a nested tree: a rotation and a media box inherited
// from inner nodes, a crop box, a user unit, a rotation that is no multiple
// of 90, a negative one, a landscape page, and a box too large for a shown
// size.
std::string awkward_tree() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 8 /MediaBox [0 0 612 792]>>");
    b.object(3, "<</Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /Rotate 90>>");
    b.object(4, "<</Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R 15 0 R 16 0 R 17 0 R] /Count 5>>");
    b.object(10, "<</Type /Page /Parent 3 0 R /Contents 30 0 R>>");
    b.object(11, "<</Type /Page /Parent 3 0 R /CropBox [10 20 300 400] /Contents 30 0 R>>");
    b.object(12, "<</Type /Page /Parent 3 0 R /UserUnit 2.5 /Contents 30 0 R>>");
    b.object(13, "<</Type /Page /Parent 4 0 R /Rotate 45 /Contents 30 0 R>>");
    b.object(14, "<</Type /Page /Parent 4 0 R /Rotate -90 /Contents 30 0 R>>");
    b.object(15, "<</Type /Page /Parent 4 0 R /MediaBox [0 0 842 595] /Contents 30 0 R>>");
    b.object(16, "<</Type /Page /Parent 4 0 R /MediaBox [0 0 1e38 1e38] /Contents 30 0 R>>");
    b.object(17, "<</Type /Page /Parent 4 0 R /Rotate 270.0 /Contents 30 0 R>>");
    b.stream(30, "", "0 0 m 10 10 l S");
    return b.build();
}

struct Case {
    const char* name;
    E::Edit edit;
};

std::vector<Case> cases() {
    return {
        {"one page turned", E::RotatePages{{0}, 90}},
        {"pages turned back", E::RotatePages{{1, 3, 5}, -90}},
        {"every page half turned", E::RotatePages{{0, 1, 2, 3, 4, 5, 6, 7}, 180}},
        {"three quarter turn", E::RotatePages{{2, 4, 6, 7}, 270}},
        {"a full turn", E::RotatePages{{0, 5}, 360}},
        {"batch of turns", E::Batch{"Edit", {E::RotatePages{{0}, 90}, E::RotatePages{{0, 7}, 90},
                                             E::RotatePages{{3}, -180}}}},
        {"one page listed twice", E::RotatePages{{4, 4}, 90}},
        {"blank page inserted", E::InsertBlankPage{1, 300, 400}},
        {"page deleted", E::DeletePages{{2}}},
        {"page moved", E::MovePages{{0}, 5}},
        {"pages reversed", E::ReversePages{{0, 1, 2, 3}}},
        {"turn then delete", E::Batch{"Edit", {E::RotatePages{{0}, 90}, E::DeletePages{{1}}}}},
    };
}

// Everything a refresh derives, as text.
std::string derived(const dovel_engine::document::Document& doc) {
    std::string out = dovel_engine::test_model::model_text(doc.info());
    out += fmt::format("bytes {} display {} fields {} signatures {} warnings {} pending {}\n",
                       doc.file_bytes ? doc.file_bytes->size() : 0,
                       doc.display_bytes ? doc.display_bytes->size() : 0, doc.fields ? doc.fields->size() : 0,
                       doc.signatures ? doc.signatures->size() : 0, doc.warnings.size(),
                       doc.content_refresh_pending);
    return out;
}

// After each edit (and after it is undone), the document's derived state
// equals what a full refresh gives for the same state.
TEST(PageEditRefresh, EqualsTheFullRefreshForEveryEditKind) {
    const std::pair<const char*, std::string> files[] = {
        {"numbered", dovel_testing::PdfBuilder::numbered_pages(12).build()},
        {"awkward", awkward_tree()},
    };
    for (const auto& [file, bytes] : files) {
        for (const auto& c : cases()) {
            SCOPED_TRACE(fmt::format("{}: {}", file, c.name));
            Session s;
            auto id = s.open("in.pdf", std::nullopt, shared(bytes), std::nullopt);
            ASSERT_TRUE(id.has_value());
            // Twice, so the second edit starts from a refreshed model.
            for (int round = 0; round < 2; ++round) {
                auto applied = s.apply(*id, c.edit);
                ASSERT_TRUE(applied.has_value()) << applied.error().message();
                auto* doc = s.get(*id);
                const std::string refreshed = derived(*doc);
                ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
                EXPECT_EQ(refreshed, derived(*doc)) << "round " << round;
            }
            ASSERT_TRUE(s.undo(*id).has_value());
        }
    }
}

TEST(InfoEditRefresh, SizeIsTheLengthOfTheWrittenBytes) {
    std::string unterminated = dovel_testing::PdfBuilder::numbered_pages(3).build();
    while (unterminated.back() == '\n') unterminated.pop_back();
    struct Case {
        const char* name;
        std::string file;
        std::vector<E::Edit> before;  // edits made first
    };
    const Case cases[] = {
        {"an update appended", dovel_testing::PdfBuilder::numbered_pages(3).build(), {}},
        {"an update after bytes without a final line break", unterminated, {}},
        {"a second update", dovel_testing::PdfBuilder::numbered_pages(3).build(), {E::SetInfo{"Author", "A"}}},
        {"a whole new file after a page deletion", dovel_testing::PdfBuilder::numbered_pages(3).build(),
         {E::DeletePages{{1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(c.file), std::nullopt);
        ASSERT_TRUE(id.has_value());
        for (const auto& e : c.before) ASSERT_TRUE(s.apply(*id, e).has_value());
        ASSERT_TRUE(s.apply(*id, E::SetInfo{"Title", "A new title"}).has_value());
        auto* doc = s.get(*id);
        EXPECT_EQ(doc->info().title, "A new title");
        auto written = dovel_cos::writer::write_incremental(doc->editor->cos,
                                                            dovel_engine::display::display_copy_options());
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(doc->info().file_size, written->size());
        EXPECT_GT(doc->info().file_size, c.file.size() / 2);
        const auto reported = doc->info().file_size;
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(reported, doc->info().file_size);
        // Undone, the size is the one the full refresh reads again.
        ASSERT_TRUE(s.undo(*id).has_value());
        const auto undone = doc->info().file_size;
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(undone, doc->info().file_size);
    }
}

}  // namespace

namespace {

// A page of comments: a note with a reply, a review state of the note, a
// grouped strikeout and caret, a callout, a popup and a link.
std::string comment_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R "
                "14 0 R 15 0 R 16 0 R 17 0 R]>>");
    b.object(10, "<</Type /Annot /Subtype /Text /Rect [10 700 30 720] /T (Ann) /Contents (note\r\ntwo) "
                 "/NM (n1) /M (D:20240102030405Z) /Popup 15 0 R /F 16>>");
    b.object(11, "<</Type /Annot /Subtype /Text /Rect [10 600 30 620] /IRT 10 0 R /T (Bob) /Contents (reply)>>");
    b.object(12, "<</Type /Annot /Subtype /Text /Rect [10 500 30 520] /IRT 10 0 R /T (Cy) /State (Accepted) "
                 "/StateModel (Review)>>");
    b.object(13, "<</Type /Annot /Subtype /Caret /Rect [10 400 30 420] /Contents (new) /NM (c1)>>");
    b.object(14, "<</Type /Annot /Subtype /StrikeOut /Rect [10 300 30 320] /RT /Group /IRT 13 0 R "
                 "/QuadPoints [10 320 30 320 10 300 30 300] /C [1 0 0]>>");
    b.object(15, "<</Type /Annot /Subtype /Popup /Rect [100 600 200 700] /Parent 10 0 R /Open true>>");
    b.object(16, "<</Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [200 200 300 250] /RD [50 0 0 0] "
                 "/CL [100 100 150 150 200 225] /DA (/Helv 12 Tf 0 0 1 rg) /Contents (callout)>>");
    b.object(17, "<</Type /Annot /Subtype /Link /Rect [0 0 10 10]>>");
    return b.build();
}

using dovel_engine::test_model::comments_text;

dovel_annot::types::NewAnnotation new_note() {
    dovel_annot::types::NewAnnotation a;
    a.shape = dovel_annot::types::Shape::Note{{300, 500}, dovel_annot::types::NoteIcon::Key};
    a.style = dovel_annot::types::Style::default_for(a.shape);
    a.contents = "a new note";
    a.author = "Dee";
    return a;
}

dovel_annot::types::NewAnnotation new_highlight() {
    dovel_annot::types::NewAnnotation a;
    a.shape = dovel_annot::types::Shape::Markup{{{100, 120, 200, 120, 100, 100, 200, 100}},
                                                dovel_annot::types::MarkupKind::Highlight};
    a.style = dovel_annot::types::Style::default_for(a.shape);
    return a;
}

// After a comment edit (and after it is undone) the comment list read from
// the COS document equals what the full refresh reads from the bytes.
TEST(CommentEditRefresh, EqualsTheFullRefresh) {
    const E::Edit edits[] = {
        E::SetAnnotationInfo{{0, 0}, "Dee", std::nullopt, std::nullopt},
        E::SetAnnotationInfo{{0, 0}, std::nullopt, "Subject", dovel_annot::types::NoteIcon::Key},
        E::SetAnnotationInfo{{0, 6}, "Eve", "S", std::nullopt},
        E::SetAnnotationText{{0, 0}, "changed\r\ntext"},
        E::SetAnnotationText{{0, 3}, "caret"},
        E::AddAnnotation{new_note()},
        E::AddAnnotation{new_highlight()},
        E::MoveAnnotation{{0, 0}, {5, -5}},
        E::DeleteAnnotation{{0, 1}},
    };
    for (const auto& edit : edits) {
        Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(comment_page()), std::nullopt);
        ASSERT_TRUE(id.has_value());
        const std::string opened = derived(*s.get(*id)) + comments_text(*s.get(*id));
        const std::vector<std::uint8_t> opened_display(s.get(*id)->display_bytes->begin(), s.get(*id)->display_bytes->end());
        for (int round = 0; round < 2; ++round) {
            auto applied = s.apply(*id, edit);
            ASSERT_TRUE(applied.has_value()) << applied.error().message();
            auto* doc = s.get(*id);
            const std::string refreshed = derived(*doc) + comments_text(*doc);
            // The display copy, drawn with what the cache kept, is the one
            // the full refresh draws afresh.
            const std::vector<std::uint8_t> shown(doc->display_bytes->begin(), doc->display_bytes->end());
            ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
            EXPECT_EQ(refreshed, derived(*doc) + comments_text(*doc)) << "round " << round;
            EXPECT_TRUE(std::ranges::equal(shown, *doc->display_bytes)) << "round " << round;
        }
        ASSERT_TRUE(s.undo(*id).has_value());
        ASSERT_TRUE(s.undo(*id).has_value());
        EXPECT_EQ(derived(*s.get(*id)) + comments_text(*s.get(*id)), opened);
        EXPECT_TRUE(std::ranges::equal(opened_display, *s.get(*id)->display_bytes));
    }
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(comment_page()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(s.apply(*id, E::SetAnnotationInfo{{0, 0}, "Dee", std::nullopt, std::nullopt}).has_value());
    const auto& list = s.get(*id)->info().annotations;
    auto note = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.index == 0; });
    ASSERT_NE(note, list.end());
    EXPECT_EQ(note->author, "Dee");
    auto refused = s.apply(*id, E::SetAnnotationInfo{{0, 3}, std::nullopt, std::nullopt,
                                                      dovel_annot::types::NoteIcon::Key});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "only sticky notes have an icon");
}

// Every field of every record, points and quadrilaterals with their numbers.
std::string records_text(const std::vector<dovel_render::inspect::model::Annotation>& list) {
    std::string out = comments_text(list);
    for (const auto& a : list) {
        for (const auto& q : a.quads) out += fmt::format("q {}\n", fmt::join(q, " "));
        for (const auto& p : a.points) out += fmt::format("p {}\n", fmt::join(p, " "));
    }
    return out;
}

// One session through a run of comment edits, undo and redo: after each,
// the comment list the refresh built from its kept records is the list a
// listing without them gives, only the comments the edit changed (and the
// comments answering them) were read again, and the display copy is the
// one the full refresh draws afresh.
TEST(CommentEditRefresh, KeptRecordsGiveTheColdListAndOnlyTouchedCommentsAreRead) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(comment_page()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    using Done = std::expected<void, dovel_engine::error::EditError>;
    const auto done_of = [](auto r) -> Done {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    const struct Step {
        const char* name;
        std::function<Done()> run;
        std::size_t rebuilt;
    } steps[] = {
        // The first comment refresh reads every entry.
        {"the callout's author", [&] { return s.apply(*id, E::SetAnnotationInfo{{0, 6}, "Eve", std::nullopt,
                                                                                 std::nullopt}); }, 8},
        // The caret and the strikeout grouped with it.
        {"the caret's colour", [&] { return s.apply(*id, E::SetAnnotationStyle{{{0, 3}}, {{0, 0.5, 0}}, std::nullopt, std::nullopt, std::nullopt}); }, 2},
        {"the callout's text", [&] { return s.apply(*id, E::SetAnnotationText{{0, 6}, "new words"}); }, 1},
        // The note, its popup, and the reply and review state answering it.
        {"the note moved", [&] { return s.apply(*id, E::MoveAnnotation{{0, 0}, {5, -5}}); }, 4},
        {"a reply to the callout", [&] { return s.apply(*id, E::Reply{{0, 6}, "answered", "Fay"}); }, 1},
        {"a review state of the caret",
         [&] { return s.apply(*id, E::SetReviewState{{0, 3}, E::ReviewState::Accepted, "Fay"}); }, 1},
        {"a note added", [&] { return s.apply(*id, E::AddAnnotation{new_note()}); }, 2},
        {"the reply deleted", [&] { return s.apply(*id, E::DeleteAnnotation{{0, 1}}); }, 0},
        {"undone", [&] { return done_of(s.undo(*id)); }, 0},
        // The note back where it was, with its popup and its answers.
        {"undone to before the move",
         [&]() -> Done {
             for (int i = 0; i < 4; ++i) {
                 if (auto r = s.undo(*id); !r) return std::unexpected(r.error());
             }
             return {};
         },
         4},
        {"redone", [&] { return done_of(s.redo(*id)); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto done = step.run();
        ASSERT_TRUE(done.has_value()) << done.error().message();
        auto* doc = s.get(*id);
        EXPECT_EQ(records_text(doc->info().annotations),
                  records_text(dovel_engine::comments::comment_list(doc->editor->cos)));
        EXPECT_EQ(doc->editor->comment_records.rebuilt, step.rebuilt);
        const std::vector<std::uint8_t> shown(doc->display_bytes->begin(), doc->display_bytes->end());
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_TRUE(std::ranges::equal(shown, *doc->display_bytes));
    }
}

TEST(HideComments, ChangesOnlyOnADifferentSetting) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(comment_page()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    const auto generation = s.get(*id)->display_generation;
    EXPECT_FALSE(s.set_hide_comments(*id, false));
    EXPECT_TRUE(s.set_hide_comments(*id, true));
    EXPECT_TRUE(s.get(*id)->render_config.hide_comments);
    EXPECT_FALSE(s.set_hide_comments(*id, true)) << "the same flag twice changes nothing";
    EXPECT_EQ(s.get(*id)->display_generation, generation + 1);
    EXPECT_TRUE(s.set_hide_comments(*id, false));
    EXPECT_FALSE(s.set_hide_comments(*id + 100, true));
}

}  // namespace

namespace {

TEST(CommentProps, ForwardedFromTheEditor) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(comment_page()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    auto note = s.get(*id)->comment_props(0, 0);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->author, "Ann");
    EXPECT_EQ(note->icon, dovel_annot::types::NoteIcon::Note);
    EXPECT_FALSE(s.get(*id)->comment_props(0, 7)) << "a link";
    EXPECT_FALSE(s.get(*id)->comment_props(1, 0));
}

}  // namespace

namespace {

namespace fv = dovel_forms;

// A form on two pages: text fields with and without appearances (a fill
// draws the first appearance of "plain", bringing its font into the font
// list), one with a keystroke script, a check box, a radio group of two
// widgets, a combo and a list box, a comment and a link. `annots` is added
// to the first page's annotations (31 is a link with a script), `acroform`
// to the form dictionary (41 is an XFA configuration packet; 42 is a comment
// that cannot be parsed), `info` is the
// document information dictionary; without `field_script` the "scripted"
// field has no script.
std::string value_form(const std::string& annots = "", const std::string& acroform = "",
                       const std::string& info = "", bool field_script = true) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 15 0 R "
                "16 0 R 17 0 R 30 0 R " + annots + "] >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [14 0 R 18 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 20 0 R 16 0 R 17 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> " + acroform + " >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Cour 7 0 R >> >>",
             "/Tx BMC BT /Cour 10 Tf 2 5 Td (old) Tj ET EMC");
    b.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
    b.object(10, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (plain) /P 3 0 R /Rect [10 700 110 720] "
                 "/DA (/Helv 0 Tf 0 g) >>");
    b.object(11, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (drawn) /TU (A tip) /V (old) /DV (was) /P 3 0 R "
                 "/Rect [10 660 110 680] /DA (/Helv 12 Tf 0 g) /AP << /N 8 0 R >> >>");
    b.object(12, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (scripted) /P 3 0 R /Rect [10 620 110 640] "
                 "/DA (/Helv 0 Tf 0 g) " + std::string(field_script ? "/AA << /K << /S /JavaScript /JS (1;) >> >> " : "") +
                     ">>");
    b.object(13, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (tick) /P 3 0 R /Rect [10 580 30 600] "
                 "/MK << /CA (4) >> /DA (/ZaDb 0 Tf 0 g) /AS /Off /AP << /N << /Yes 9 0 R /Off 9 0 R >> >> >>");
    b.object(20, "<< /FT /Btn /Ff 49152 /T (choice) /Kids [14 0 R 15 0 R] >>");
    b.object(14, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /P 6 0 R /Rect [10 540 30 560] /AS /Off "
                 "/AP << /N << /a 9 0 R /Off 9 0 R >> >> >>");
    b.object(15, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /P 3 0 R /Rect [40 540 60 560] /AS /Off "
                 "/AP << /N << /b 9 0 R /Off 9 0 R >> >> >>");
    b.object(16, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (combo) /Opt [(one) (two) (three)] "
                 "/P 3 0 R /Rect [10 500 110 520] /DA (/Helv 0 Tf 0 g) >>");
    b.object(17, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [[(x) (Ex)] [(y) (Why)]] /V (x) "
                 "/P 3 0 R /Rect [10 400 110 480] /DA (/Helv 10 Tf 0 g) >>");
    b.object(18, "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (a note) /T (Ann) >>");
    b.object(30, "<< /Type /Annot /Subtype /Link /Rect [300 700 400 720] /A << /S /URI /URI (http://x.example/) >> >>");
    b.object(31, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /JavaScript /JS (app.alert\\(1\\);) >> >>");
    b.object(42, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (unterminated");
    b.stream(41, "", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><config><present><pdf><interactive>1"
                     "</interactive></pdf></present></config></xdp:xdp>");
    if (!info.empty()) {
        b.object(40, info);
        b.trailer("/Info 40 0 R");
    }
    return b.build();
}

// Everything a refresh derives that a field edit can reach, as text: the
// model, every field record of it, its flags, and the form model's fields.
std::string field_derived(const dovel_engine::document::Document& doc) {
    std::string out = derived(doc) + comments_text(doc);
    for (const auto& f : doc.info().fields) {
        out += fmt::format("record {} kind {} tip {} rect {} actions {}\n", f.name, static_cast<int>(f.kind),
                           f.tooltip.value_or("-"), f.rect ? dovel_engine::test_model::rect_text(*f.rect) : "-",
                           f.has_actions);
    }
    out += fmt::format("js {} xfa {} lazily {} warnings {}\n", doc.info().has_javascript,
                       doc.info().xfa_dynamic ? static_cast<int>(*doc.info().xfa_dynamic) : -1, doc.info().lazily_read,
                       fmt::join(doc.warnings, "|"));
    for (const auto& f : *doc.fields) {
        out += fmt::format("field {} values {} selected {} widgets {}\n", f.name, fmt::join(f.values, ","),
                           f.selected.size(), f.widgets.size());
    }
    return out;
}

// After every field-value edit (and its undo and redo) the document's
// derived state equals what a full refresh reads, on a plain form, one
// with a custom /Info entry, one whose JavaScript flag comes from a link
// alone, one with an XFA form, one with a dangling annotation reference and
// one with an annotation that cannot be parsed; the parts a fill can change
// are read alone except where the JavaScript flag may come from the link
// and where an object fails to load.
TEST(FieldValueRefresh, EqualsTheFullRefresh) {
    const std::pair<const char*, std::string> files[] = {
        {"plain", value_form()},
        {"custom info", value_form("", "", "<< /Title (T) /Custom (a custom value) >>")},
        {"script link", value_form("31 0 R ")},
        {"script link alone", value_form("31 0 R ", "", "", false)},
        {"xfa", value_form("", "/XFA [(config) 41 0 R]")},
        {"dangling", value_form("99 0 R ")},
        {"broken", value_form("42 0 R ")},
    };
    const E::Edit edits[] = {
        E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"Test 12"}}},
        E::FillField{"drawn", fv::FieldValue{fv::FieldValue::Text{"new text"}}},
        E::FillField{"scripted", fv::FieldValue{fv::FieldValue::Text{"42"}}},
        E::FillField{"tick", fv::FieldValue{fv::FieldValue::Check{true}}},
        E::FillField{"choice", fv::FieldValue{fv::FieldValue::Radio{"b"}}},
        E::FillField{"combo", fv::FieldValue{fv::FieldValue::Text{"three"}}},
        E::FillField{"list", fv::FieldValue{fv::FieldValue::Choice{{"Why"}}}},
        E::Batch{"Fill in form",
                 {E::Edit(E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"one"}}}),
                  E::Edit(E::FillField{"choice", fv::FieldValue{fv::FieldValue::Radio{"a"}}}),
                  E::Edit(E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"two"}}})}},
        E::ResetFields{std::nullopt},
        E::ResetFields{std::vector<std::string>{"drawn"}},
    };
    for (const auto& [file, bytes] : files) {
        for (const auto& edit : edits) {
            SCOPED_TRACE(file);
            Session s;
            auto id = s.open("in.pdf", std::nullopt, shared(bytes), std::nullopt);
            ASSERT_TRUE(id.has_value());
            const std::string opened = field_derived(*s.get(*id));
            for (int round = 0; round < 2; ++round) {
                auto applied = s.apply(*id, edit);
                ASSERT_TRUE(applied.has_value()) << applied.error().message();
                auto* doc = s.get(*id);
                const std::string refreshed = field_derived(*doc);
                auto info = doc->info();
                const bool alone = std::string_view(file) != "script link alone" && std::string_view(file) != "broken";
                EXPECT_EQ(dovel_render::inspect::core::reread_field_parts(doc->file_bytes, std::nullopt, info), alone);
                ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
                EXPECT_EQ(refreshed, field_derived(*doc)) << "round " << round;
            }
            ASSERT_TRUE(s.undo(*id).has_value());
            const std::string undone = field_derived(*s.get(*id));
            ASSERT_TRUE(s.refresh_with_indexes(*s.get(*id), true).has_value());
            EXPECT_EQ(undone, field_derived(*s.get(*id))) << "undone";
            ASSERT_TRUE(s.redo(*id).has_value());
            const std::string redone = field_derived(*s.get(*id));
            ASSERT_TRUE(s.refresh_with_indexes(*s.get(*id), true).has_value());
            EXPECT_EQ(redone, field_derived(*s.get(*id))) << "redone";
            ASSERT_TRUE(s.undo(*id).has_value());
            ASSERT_TRUE(s.undo(*id).has_value());
            EXPECT_EQ(field_derived(*s.get(*id)), opened);
        }
    }
}

}  // namespace

namespace {

// Opening reads the form once: the session's field list is the reading the
// display copy found kept, and asking again reads nothing.
TEST(FormRefreshKept, OpeningReadsTheFormOnce) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(value_form()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    auto* doc = s.get(*id);
    auto& editor = *doc->editor;
    EXPECT_EQ(editor.field_cache.readings(), 1u);
    EXPECT_EQ(*doc->fields, dovel_forms::read::fields(editor.cos));
    EXPECT_EQ(editor.field_cache.fields_for(editor.cos), doc->fields);
    EXPECT_EQ(editor.field_cache.readings(), 1u);
}

// After edits that touch no field (a comment's author, a comment added to
// either page, a page's content) the session keeps the field list it read
// and the field pass of its display copy; after a field value and after
// undoing, it reads them again. Each time the list is the one the form
// reader gives now and the display bytes are the ones a refresh with empty
// caches draws.
TEST(FormRefreshKept, FieldsAndDisplayEqualAColdRefresh) {
    auto note_on = [](std::uint64_t page) {
        auto a = new_note();
        a.page = page;
        return a;
    };
    struct Step {
        const char* what;
        std::optional<E::Edit> edit;  // none: undo
        bool read_again;
    };
    const Step steps[] = {
        {"a comment's author", E::SetAnnotationInfo{{1, 1}, "Dee", std::nullopt, std::nullopt}, false},
        {"a comment's text", E::SetAnnotationText{{1, 1}, "changed"}, false},
        {"a comment on the page of widgets", E::AddAnnotation{note_on(0)}, true},
        {"a comment on the second page", E::AddAnnotation{note_on(1)}, true},
        {"a field value", E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"Test 12"}}}, true},
        {"a comment after the value", E::SetAnnotationInfo{{1, 1}, "Eve", std::nullopt, std::nullopt}, false},
        // Back to the state the kept reading was made in.
        {"undo of the comment", std::nullopt, false},
        {"undo of the value", std::nullopt, true},
    };
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(value_form()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto* doc = s.get(*id);
        const auto readings = doc->editor->field_cache.readings();
        if (step.edit) {
            auto applied = s.apply(*id, *step.edit);
            ASSERT_TRUE(applied.has_value()) << applied.error().message();
        } else {
            ASSERT_TRUE(s.undo(*id).has_value());
        }
        doc = s.get(*id);
        auto& editor = *doc->editor;
        EXPECT_EQ(editor.field_cache.readings() > readings, step.read_again);
        EXPECT_EQ(*doc->fields, dovel_forms::read::fields(editor.cos));
        const std::vector<std::uint8_t> shown(doc->display_bytes->begin(), doc->display_bytes->end());
        const auto fields = doc->fields;
        editor.field_cache = {};
        editor.annotation_cache.clear();
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(*s.get(*id)->fields, *fields);
        EXPECT_TRUE(std::ranges::equal(shown, *s.get(*id)->display_bytes));
    }
}

}  // namespace

// A file whose cross-reference data must be rebuilt is written in full after
// every edit, through what the editor kept of the write before: after each
// edit, undo and redo, the edited bytes equal a write made afresh, and the
// refreshed state (model, edited and display bytes) equals what the full
// refresh, which writes afresh, derives.
TEST(DamagedFileRefresh, WritesAndStateEqualColdOnesAfterEveryEdit) {
    std::string file = value_form("", "", "<< /Title (T) >>");
    file.replace(file.rfind("startxref"), std::string::npos, "startxref\n9\n%%EOF\n");
    decltype(E::AddText::text) words;
    words.text = "Added words";
    words.rect = {72, 600, 300, 640};
    struct Step {
        const char* name;
        std::function<bool(Session&, std::uint64_t)> run;
        // A metadata step (or its undo or redo) keeps the display copy it
        // had, which the full refresh draws again.
        bool keeps_display = false;
    };
    auto edit = [](E::Edit e) {
        return [e](Session& s, std::uint64_t id) { return s.apply(id, e).has_value(); };
    };
    const auto undo = [](Session& s, std::uint64_t id) { return s.undo(id).has_value(); };
    const auto redo = [](Session& s, std::uint64_t id) { return s.redo(id).has_value(); };
    const std::vector<Step> steps = {
        {"content of one page", edit(E::AddText{0, words})},
        {"undo", undo},
        {"redo", redo},
        {"a comment", edit(E::AddAnnotation{new_note()})},
        {"a field value", edit(E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"Test 12"}}})},
        {"metadata", edit(E::SetInfo{"Title", "Another title"}), true},
        {"content again", edit(E::AddText{1, words})},
        {"undo", undo},
        {"undo", undo, true},
        {"redo", redo, true},
        {"undo to the opened file", [](Session& s, std::uint64_t id) {
             for (int i = 0; i < 4; ++i)
                 if (!s.undo(id).has_value()) return false;
             return s.get(id)->editor->cos.modified_objects().empty();
         }},
        {"redo", redo},
        {"undo to the opened file again", undo},
    };
    for (const bool cold_between : {false, true}) {
        Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(file), std::nullopt);
        ASSERT_TRUE(id.has_value());
        ASSERT_TRUE(s.get(*id)->editor);
        ASSERT_TRUE(dovel_cos::writer::needs_full_write(s.get(*id)->editor->cos));
        for (const Step& step : steps) {
            SCOPED_TRACE(fmt::format("{}{}", step.name, cold_between ? ", full refreshes between" : ""));
            ASSERT_TRUE(step.run(s, *id));
            auto* doc = s.get(*id);
            const auto& cos = doc->editor->cos;
            if (!cos.modified_objects().empty()) {
                auto cold = dovel_cos::writer::write_incremental(cos, dovel_engine::display::display_copy_options());
                ASSERT_TRUE(cold.has_value());
                EXPECT_TRUE(std::ranges::equal(*cold, *doc->file_bytes));
            }
            // The font list a content refresh leaves to be read on use.
            s.refresh_fonts(*id);
            const std::string refreshed = derived(*doc) + comments_text(*doc);
            const std::vector<std::uint8_t> bytes(doc->file_bytes->begin(), doc->file_bytes->end());
            const std::vector<std::uint8_t> shown(doc->display_bytes->begin(), doc->display_bytes->end());
            // A full refresh between the steps starts the next from its
            // state; without, each refresh starts from the one before.
            if (cold_between) {
                ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
                const std::string full = derived(*doc) + comments_text(*doc);
                EXPECT_TRUE(std::ranges::equal(bytes, *doc->file_bytes));
                if (step.keeps_display) {
                    const auto display = [](const std::string& text) {
                        return std::regex_replace(text, std::regex(" display [0-9]+ "), " ");
                    };
                    EXPECT_EQ(display(refreshed), display(full));
                } else {
                    EXPECT_EQ(refreshed, full);
                    EXPECT_TRUE(std::ranges::equal(shown, *doc->display_bytes));
                }
            }
        }
    }
}

// A page list as text: identifiers, dictionary texts, boxes, turns, units.
static std::string page_list(const lurra_syntax::pdf::Pdf& pdf) {
    std::string out;
    for (const auto& page : pdf.pages.pages()) {
        if (const auto* d = page.dict().context().data(); d && d->object_id)
            out += fmt::format("{}{} ", d->object_id->num, d->in_object_stream ? "m" : "f");
        const auto text = page.dict().text();
        out.append(text.begin(), text.end());
        for (const auto& r : {page.media_box(), page.crop_box()}) out += fmt::format(" [{} {} {} {}]", r.x0, r.y0, r.x1, r.y1);
        out += fmt::format(" {} {}\n", page.rotation(), page.user_unit());
    }
    return out;
}

// A file written in full after every edit: the reopen after each content
// edit gives the page list a fresh opening of the written bytes gives, and
// from the second edit on it takes the page dictionaries the edit left
// alone from the opening of the bytes written before.
TEST(DamagedFileRefresh, ReopenGivesAFreshOpeningsPagesTakingTheUnchangedOnes) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 8 /MediaBox [0 0 612 792]>>");
    b.object(3, "<</Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /Rotate 90>>");
    b.object(4, "<</Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R 15 0 R 16 0 R 17 0 R] /Count 5>>");
    for (int n = 10; n <= 17; ++n)
        b.object(n, fmt::format("<</Type /Page /Parent {} 0 R /Contents 30 0 R{}>>", n < 13 ? 3 : 4,
                                n == 11 ? " /CropBox [10 20 300 400]" : n == 15 ? " /MediaBox [0 0 842 595]" : ""));
    b.stream(30, "", "0 0 m 10 10 l S");
    std::string file = b.build();
    file.replace(file.rfind("startxref"), std::string::npos, "startxref\n9\n%%EOF\n");
    decltype(E::AddText::text) words;
    words.text = "Added words";
    words.rect = {72, 600, 300, 640};
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(file), std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(dovel_cos::writer::needs_full_write(s.get(*id)->editor->cos));
    const std::uint64_t pages[] = {0, 3, 6, 3, 7};
    for (std::size_t k = 0; k < std::size(pages); ++k) {
        SCOPED_TRACE(fmt::format("edit {} on page {}", k, pages[k]));
        auto applied = s.apply(*id, E::AddText{pages[k], words});
        ASSERT_TRUE(applied.has_value()) << applied.error().message();
        const auto* doc = s.get(*id);
        ASSERT_TRUE(doc->display_pdf);
        ASSERT_TRUE(doc->display_pdf->file == doc->file_bytes);
        auto fresh = lurra_syntax::pdf::Pdf::new_with_password(doc->file_bytes, {});
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(page_list(*doc->display_pdf), page_list(**fresh));
        const std::uint64_t donated = doc->display_pdf->xref.repr()->donated.load();
        // The opened file's pages are not in object streams; later, most
        // of the eight stand unchanged, never the edited one.
        if (k == 0) {
            EXPECT_EQ(donated, 0u);
        } else {
            EXPECT_GE(donated, 5u);
            EXPECT_LE(donated, 7u);
        }
    }
}

namespace {

// The display copy's update is written through the editor's memo of the
// last one: after each edit the display bytes are the ones a full refresh
// writes with an empty memo, and objects the edit left alone are copied.
TEST(DisplayMemo, EachEditsDisplayEqualsAFullRefreshWithoutTheMemo) {
    decltype(E::AddText::text) words;
    words.text = "Added words";
    words.rect = {72, 600, 300, 640};
    const auto edit = [](E::Edit e) {
        return [e](Session& s, std::uint64_t id) { return s.apply(id, e).has_value(); };
    };
    const auto undo = [](Session& s, std::uint64_t id) { return s.undo(id).has_value(); };
    const auto redo = [](Session& s, std::uint64_t id) { return s.redo(id).has_value(); };
    const struct {
        const char* name;
        std::function<bool(Session&, std::uint64_t)> run;
        // Whether objects are copied: not when the edit's new objects move
        // the number of every stream the copy adds (its first edit here).
        bool copies = true;
    } steps[] = {
        {"content of one page", edit(E::AddText{0, words}), false},
        {"a comment's colour", edit(E::SetAnnotationStyle{{{1, 1}}, {{0, 0.5, 0}}, std::nullopt, std::nullopt, std::nullopt})},
        {"a comment added", edit(E::AddAnnotation{new_note()})},
        {"a field value", edit(E::FillField{"plain", fv::FieldValue{fv::FieldValue::Text{"Test 12"}}})},
        {"a comment deleted", edit(E::DeleteAnnotation{{1, 1}})},
        {"undo", undo},
        {"redo", redo},
        {"undo twice", [&](Session& s, std::uint64_t id) { return undo(s, id) && undo(s, id); }},
        {"content again", edit(E::AddText{1, words})},
    };
    Session s;
    auto id = s.open("in.pdf", std::nullopt, shared(value_form()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.run(s, *id));
        auto* doc = s.get(*id);
        ASSERT_TRUE(doc->editor && doc->editor->display_memo);
        const std::vector<std::uint8_t> shown(doc->display_bytes->begin(), doc->display_bytes->end());
        EXPECT_FALSE(std::ranges::equal(shown, *doc->file_bytes)) << "the display copy draws the note and the fields";
        EXPECT_EQ(doc->editor->display_memo->reused > 0, step.copies);
        doc->editor->display_memo = std::make_shared<dovel_cos::writer::UpdateMemo>();
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(doc->editor->display_memo->reused, 0u);
        EXPECT_TRUE(std::ranges::equal(shown, *doc->display_bytes));
    }
}

}  // namespace
