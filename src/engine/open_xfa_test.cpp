// Opening a dynamic XFA form lays it out into ordinary pages and fields
// (once: the saved layout marker keeps a second open from laying it out
// again); a form that cannot be laid out opens unchanged with its note.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cos/document/document.h"
#include "engine/open.h"
#include "engine/session.h"
#include "js/xfa_session.h"
#include "render/inspect/core.h"
#include "optimize/lib.h"
#include "organize/pages.h"
#include "testing/pdf_builder.h"
#include "xfa/lib.h"

namespace {

namespace open_xfa_test {

using namespace dovel_engine;

// Object 4 holds the XFA packets. The catalogue's AcroForm has an empty Fields array and the page
// tree holds one blank 200 by 200 page, so one page and no fields means the form was not laid out.
// The result is a shared pointer, and tests that compare it with file_bytes ask whether the very
// same buffer is still in use, not whether the contents match.
std::shared_ptr<const std::vector<std::uint8_t>> xfa_pdf(const std::string& xfa) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.stream(4, "", xfa);
    const std::string pdf = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

// The body goes into the root subform after the page set, where the "tb" layout stacks its
// children from top to bottom in a content area 300 high. The data holds a single value for "a",
// however many fields of that name a body adds.
std::string form(const std::string& body) {
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
           "<pageArea><contentArea w=\"500\" h=\"300\"/><medium short=\"612\" long=\"792\"/></pageArea>"
           "</pageSet>" + body + "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><a>one</a></form1></xfa:data>"
           "</xfa:datasets></xdp:xdp>";
}

TEST(OpenXfa, ADynamicFormOpensLaidOut) {
    std::string fields;
    // 30 fields of height 20 stack to 600, and an area of 300 takes 15 of them, so the form needs
    // exactly two pages.
    for (int i = 0; i < 30; ++i) fields += "<field name=\"a\" w=\"200\" h=\"20\"/>";
    const auto bytes = xfa_pdf(form(fields));
    // The form has no scripts, so the layout must come out the same with JavaScript off and on.
    for (const bool js_off : {true, false}) {
        session::Session s;
        s.set_javascript_off(js_off);
        auto id = s.open("f.pdf", std::nullopt, bytes, std::nullopt);
        ASSERT_TRUE(id);
        const auto* doc = s.get(*id);
        ASSERT_TRUE(doc->xfa_report);
        EXPECT_EQ(doc->xfa_report->pages, 2u) << "30 fields of 20 points in areas of 300";
        EXPECT_EQ(doc->xfa_report->fields, 30u);
        EXPECT_EQ(doc->info().page_count(), 2u);
        // The session now holds a new buffer with the laid-out file in place of the one passed in.
        EXPECT_NE(doc->file_bytes, bytes);
        const std::string text(doc->file_bytes->begin(), doc->file_bytes->end());
        // The marker is searched for as plain text, so it has to stand uncompressed in the written
        // file.
        EXPECT_NE(text.find("/DVXfaLayout"), std::string::npos);
        ASSERT_TRUE(doc->fields);
        EXPECT_EQ(doc->fields->size(), 30u);

        // The laid-out bytes open again without a second layout.
        session::Session again;
        auto second = again.open("f.pdf", std::nullopt, doc->file_bytes, std::nullopt);
        ASSERT_TRUE(second);
        const auto* reopened = again.get(*second);
        // Equal pointers show that the second open wrote no new file.
        EXPECT_EQ(reopened->file_bytes, doc->file_bytes);
        ASSERT_TRUE(reopened->xfa_report);
        EXPECT_EQ(reopened->xfa_report->pages, doc->xfa_report->pages);
        EXPECT_EQ(reopened->xfa_report->fields, doc->xfa_report->fields);
        // This session was handed nothing but the bytes, so the report it gives, warnings
        // included, must match the first one without a layout having been made for it.
        EXPECT_EQ(reopened->xfa_report->warnings, doc->xfa_report->warnings);
    }
}

// What a written copy is: a dynamic form still to lay out (no layout
// marker, its one placeholder page) or the layout.
struct Written {
    // True while the file still carries packets that dynamic_packets accepts as a form to lay out.
    bool dynamic = false;
    std::uint64_t pages = 0;
};

// Bytes that do not open give {false, 0}. A check that dynamic is false would pass on such bytes,
// so the page count has to be checked beside it.
Written written(const dovel_cos::bytes::Buffer& bytes) {
    auto cos = dovel_cos::document::Document::open(bytes);
    if (!cos) return {};
    auto pages = dovel_organize::page_count(*cos);
    return {dovel_xfa::dynamic_packets(*cos).has_value(), pages ? *pages : 0};
}

TEST(OpenXfa, AnUnchangedDynamicFormIsSavedAndOptimisedAsItsFileHoldsIt) {
    std::string fields;
    for (int i = 0; i < 30; ++i) fields += "<field name=\"a\" w=\"200\" h=\"20\"/>";
    const auto bytes = xfa_pdf(form(fields));
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    // The session shows two pages while the file itself has one. That difference tells the layout
    // from the form's own file in the checks that follow.
    ASSERT_EQ(s.get(*id)->info().page_count(), 2u) << "shown laid out";

    // A save in place changes nothing; a full save and an optimised copy
    // keep the placeholder page and the packets.
    auto in_place = s.save_bytes(*id);
    ASSERT_TRUE(in_place) << in_place.error().message();
    // Contents are compared here: the save must give back the original bytes although the session
    // displays the laid-out ones.
    EXPECT_TRUE(std::ranges::equal(**in_place, *bytes));
    auto full = s.save_full_bytes(*id);
    ASSERT_TRUE(full) << full.error().message();
    auto optimised = s.optimized_bytes(*id, dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings(), {});
    ASSERT_TRUE(optimised) << optimised.error().message();
    // The optimised bytes are wrapped as a Buffer because both elements of a braced list in a
    // range-for must have the same type.
    for (const auto& copy : {*full, dovel_cos::bytes::Buffer(optimised->bytes)}) {
        const Written w = written(copy);
        EXPECT_TRUE(w.dynamic);
        EXPECT_EQ(w.pages, 1u);
        // The copy has one page and the session shows two, so check_save must measure it against
        // the form's own file, not against the displayed layout.
        EXPECT_TRUE(s.check_save(*id, copy)) << "checked for the form's own page";
    }

    // Saved as a new file, the form is still shown laid out, and the copy
    // it was saved to is its own form now.
    ASSERT_TRUE(s.mark_saved(*id, *full, std::filesystem::path("/tmp/g.pdf")));
    const auto* doc = s.get(*id);
    // The name is taken from the last part of the path given to mark_saved; the test itself writes
    // nothing to that path.
    EXPECT_EQ(doc->name, "g.pdf");
    EXPECT_EQ(doc->info().page_count(), 2u);
    EXPECT_FALSE(doc->dirty);
    auto again = s.save_bytes(*id);
    ASSERT_TRUE(again);
    // The base of an in-place save has moved: it now gives the bytes of the full save, no longer
    // those first opened.
    EXPECT_TRUE(std::ranges::equal(**again, **full));

    // After an edit the layout with the edit is written, as shown.
    ASSERT_TRUE(s.apply(*id, edit::SetInfo{"Title", "Filled"}));
    auto edited = s.save_full_bytes(*id);
    ASSERT_TRUE(edited) << edited.error().message();
    const Written w = written(*edited);
    // Any edit to the layout rules out writing the dynamic form, since the new title exists in the
    // laid-out document and not in the form's own file.
    EXPECT_FALSE(w.dynamic);
    EXPECT_EQ(w.pages, 2u);
    ASSERT_TRUE(s.check_save(*id, *edited));
    // Undone, the form is as it was opened: its own form is written again.
    ASSERT_TRUE(s.undo(*id));
    auto undone = s.save_full_bytes(*id);
    ASSERT_TRUE(undone);
    // What counts is the current state, not whether an edit was ever made: with the edit undone,
    // the one-page dynamic form is written again.
    EXPECT_TRUE(written(*undone).dynamic);
    EXPECT_EQ(written(*undone).pages, 1u);
    ASSERT_TRUE(s.redo(*id));
    ASSERT_TRUE(s.mark_saved(*id, *edited, std::nullopt));
    // The redo brings the document back in line with the edited bytes before they are marked as
    // saved. From then on the saved file is the layout itself, so there is no dynamic form left to
    // return to.
    EXPECT_EQ(s.get(*id)->unchanged_own_form(), nullptr);
    EXPECT_EQ(s.get(*id)->info().page_count(), 2u);
}

// The opening scripts of a dynamic form run on a script worker started
// while the form is laid out; a form whose scripts do not run lets that
// worker go with its opening.
TEST(OpenXfa, OpeningScriptsRunOnAWorkerStartedWhileTheFormIsLaidOut) {
    // The script runs on the field's initialize event, so it is due during opening without any
    // action by a user.
    const std::string scripted =
        "<field name=\"a\" w=\"200\" h=\"20\"><event activity=\"initialize\"><script "
        "contentType=\"application/x-javascript\">this.rawValue = \"two\";</script></event></field>";
    const struct {
        const char* name;
        std::string body;
        bool js_off;
        // How many workers the opening is expected to take ahead: one when there is a script and
        // scripts may run, none when either is lacking.
        std::uint64_t taken;
    } cases[] = {
        {"a script", scripted, false, 1},
        {"scripts off", scripted, true, 0},
        {"no script", "<field name=\"a\" w=\"200\" h=\"20\"/>", false, 0},
    };
    // Waits up to 500 times 10 milliseconds, about five seconds, for workers to end, then reads
    // the count once more so that a timeout gives false.
    const auto idle = [](std::uint64_t at_most) {
        for (int i = 0; i < 500 && dovel_js::xfa_session::live_workers() > at_most; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return dovel_js::xfa_session::live_workers() <= at_most;
    };
    // Workers left by an earlier test in the same process would blur the checks below, so the test
    // starts from none.
    ASSERT_TRUE(idle(0));
    for (const auto& c : cases) {
        // The counter keeps running from case to case, so the difference across one opening is
        // compared, not its value.
        const auto taken = dovel_js::xfa_session::workers_taken_ahead();
        // The session lives until the end of the loop body. The idle check therefore runs while
        // the form is still open, and shows that workers end with the opening and not with the
        // session.
        session::Session s;
        s.set_javascript_off(c.js_off);
        auto id = s.open("f.pdf", std::nullopt, xfa_pdf(form(c.body)), std::nullopt);
        ASSERT_TRUE(id) << c.name;
        ASSERT_TRUE(s.get(*id)->xfa_report) << c.name;
        EXPECT_EQ(dovel_js::xfa_session::workers_taken_ahead() - taken, c.taken) << c.name;
        // No worker outlives the opening.
        EXPECT_TRUE(idle(0)) << c.name;
    }
}

TEST(OpenXfa, AFormThatCannotBeLaidOutOpensUnchanged) {
    std::string rows;
    // One row more than the limit of 500 pages.
    for (int i = 0; i < 501; ++i) rows += "<r><a>x</a></r>";
    // Subform "r" may repeat without limit (max -1) and is as large as the content area, 500 by
    // 300. Each data row therefore fills a page, and 501 rows need 501 pages.
    const std::string pages_501 =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"http://www.xfa.org/schema/xfa-template/"
        "3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"300\"/>"
        "</pageArea></pageSet><subform name=\"r\" w=\"500\" h=\"300\"><occur min=\"0\" max=\"-1\"/><field "
        "name=\"a\" w=\"100\" h=\"20\"/></subform></subform></template><xfa:datasets xmlns:xfa=\"http://"
        "www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" + rows + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
    const struct {
        std::string xfa, reason;
    } cases[] = {
        {"<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
         "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/></xdp:xdp>",
         "the XFA template could not be read: the XFA packets hold no template"},
        {pages_501, "the form lays out to more than 500 pages"},
    };
    for (const auto& c : cases) {
        const auto bytes = xfa_pdf(c.xfa);
        session::Session s;
        auto id = s.open("f.pdf", std::nullopt, bytes, std::nullopt);
        // A failed layout must not fail the opening.
        ASSERT_TRUE(id) << c.reason;
        const auto* doc = s.get(*id);
        EXPECT_FALSE(doc->xfa_report);
        // The same buffer is kept, so nothing was rewritten, and the page count below is that of
        // the placeholder page.
        EXPECT_EQ(doc->file_bytes, bytes);
        EXPECT_EQ(doc->info().page_count(), 1u);
        const std::string note = "This dynamic XFA form could not be laid out: " + c.reason;
        const auto& notes = doc->info().notes;
        EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end())
            << fmt::format("{}", fmt::join(notes, " | "));
        // The note has to reach both lists, the summary's notes and the document's own warnings.
        EXPECT_NE(std::find(doc->warnings.begin(), doc->warnings.end(), note), doc->warnings.end());
    }
}

// The summary of an opened dynamic form is that of the laid-out bytes it
// shows, read whole: for an open and for a report's state, with opening
// scripts that change the form (a second rewrite after the layout's) and
// without.
TEST(OpenXfa, ALaidOutFormsSummaryIsItsBytesReadWhole) {
    const std::string plain = "<field name=\"a\" w=\"200\" h=\"20\"/><field name=\"b\" w=\"200\" h=\"20\"/>";
    const std::string scripted =
        "<field name=\"a\" w=\"200\" h=\"20\"><event activity=\"initialize\"><script "
        "contentType=\"application/x-javascript\">this.rawValue = \"changed\";</script></event></field>"
        "<field name=\"b\" w=\"200\" h=\"20\"/>";
    const struct {
        // A reference to one of the two strings above, which outlive the array.
        const std::string& body;
        bool report;
        bool changed;
    } cases[] = {{plain, false, false}, {plain, true, false}, {scripted, false, true}, {scripted, true, true}};
    for (const auto& c : cases) {
        const auto bytes = xfa_pdf(form(c.body));
        session::Session s;
        // Declared outside the branch because doc points into it in the report case and is read
        // until the end of the loop body.
        std::optional<open::Inspected> inspected;
        const document::Document* doc = nullptr;
        if (c.report) {
            // The report path opens the form without a session, yet must arrive at the same
            // summary as the session path.
            auto r = open::inspect_then_prepare(open::OpenContext{}, "f.pdf", bytes);
            ASSERT_TRUE(r && r->doc);
            inspected = std::move(*r);
            doc = &*inspected->doc;
        } else {
            auto id = s.open("f.pdf", std::nullopt, bytes, std::nullopt);
            ASSERT_TRUE(id);
            doc = s.get(*id);
        }
        const std::string label = fmt::format("report {} scripts {}", c.report, c.changed);
        ASSERT_TRUE(doc->xfa_report) << label;
        ASSERT_NE(doc->file_bytes, bytes) << label;
        const std::string text(doc->file_bytes->begin(), doc->file_bytes->end());
        EXPECT_EQ(text.find("changed") != std::string::npos, c.changed) << label;
        // An independent reading of the same bytes serves as the reference. A summary left over
        // from before the layout, or from before the scripts changed a value, would differ from
        // it.
        auto whole = dovel_render::inspect::core::inspect(doc->file_bytes, std::nullopt);
        ASSERT_TRUE(whole) << label;
        const auto& info = doc->info();
        EXPECT_EQ(info.page_count(), whole->page_count()) << label;
        ASSERT_EQ(info.fields.size(), 2u) << label;
        EXPECT_EQ(info.fields.size(), whole->fields.size()) << label;
        // Fields are compared by position, so their order has to agree as well as their names and
        // values.
        for (std::size_t i = 0; i < info.fields.size(); ++i) {
            EXPECT_EQ(info.fields[i].name, whole->fields[i].name) << label;
            EXPECT_EQ(info.fields[i].value, whole->fields[i].value) << label;
        }
        EXPECT_EQ(info.annotations.size(), whole->annotations.size()) << label;
        EXPECT_EQ(info.fonts.size(), whole->fonts.size()) << label;
        EXPECT_EQ(info.xfa_dynamic, whole->xfa_dynamic) << label;
        EXPECT_EQ(info.has_javascript, whole->has_javascript) << label;
    }
}

}  // namespace open_xfa_test

}  // namespace
