// The form-scripting adapter: collected output and its caps, field
// snapshots and the changes found between them, the calculation list, the
// runner's shared budget, caches and stop reasons, and form edits that run
// field scripts through the session.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "engine/edit/run.h"
#include "engine/history.h"
#include "engine/js.h"
#include "engine/session.h"
#include "forms/read/reader.h"
#include "js/model.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::js {
namespace js_adapter_test {

using dovel_cos::document::Document;
using dovel_forms::scripting::EventKind;
using dovel_forms::scripting::FieldChange;
namespace model = dovel_js::model;
namespace rq = dovel_js::model::request;

// Copies the text into a shared byte vector that the document opens from. ASSERT_TRUE needs a void
// function, so the check here is non-fatal and the result is dereferenced right after it: callers
// must pass bytes that open.
Document open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// The same copy as open_text makes, for the session calls, which take shared bytes rather than a
// parsed document.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A page holding text fields: (object, entries after /FT /Tx), numbered
// from 10; extra objects and the AcroForm's extra entries as given.
std::string form_text(const std::vector<std::string>& fields, const std::string& page_extra = "",
                      const std::string& form_extra = "", const std::vector<std::pair<int, std::string>>& extra = {},
                      const std::string& trailer = "") {
    // The field at index i becomes object 10 + i, so three fields give "10 0 R 11 0 R 12 0 R ".
    // The same list fills both the page's /Annots and the form's /Fields, because each field
    // dictionary is also its own widget. Extra objects must therefore avoid numbers 1 to 5 and the
    // run that starts at 10; a form of 5,000 fields reaches 5009.
    dovel_testing::PdfBuilder b;
    std::string refs;
    for (std::size_t i = 0; i < fields.size(); ++i) refs += fmt::format("{} 0 R ", 10 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " /Annots [" + refs + "] >>");
    b.object(4, "<< /Fields [" + refs + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> " + form_extra +
                    " >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < fields.size(); ++i)
        b.object(static_cast<std::uint32_t>(10 + i),
                 "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx " + fields[i] + " >>");
    // A body that begins with the seven characters "stream:" has the rest written as stream data
    // with no extra dictionary entries. Other bodies are written as they stand, so a test can also
    // spell out a whole stream with its own dictionary, such as one with a filter no reader knows.
    for (const auto& [n, body] : extra) {
        if (body.starts_with("stream:")) b.stream(static_cast<std::uint32_t>(n), "", body.substr(7));
        else b.object(static_cast<std::uint32_t>(n), body);
    }
    // The trailer is left to the builder unless a test has to add entries such as /Info.
    if (!trailer.empty()) b.trailer(trailer);
    return b.build();
}

// A, B and Total = A + B (a standard AF calculation).
std::string sum_form(const std::string& total_script = "AFSimple_Calculate\\(\"SUM\", [\"A\", \"B\"]\\);") {
    // A, B and Total become objects 10, 11 and 12, which is why /CO names object 12. The script
    // lands inside a PDF literal string, so a caller's script must already have its parentheses
    // and backslashes escaped for that syntax.
    return form_text({"/Rect [10 700 100 720] /T (A) /V (2)", "/Rect [10 600 100 620] /T (B) /V (3)",
                      "/Rect [10 500 100 520] /T (Total) /AA << /C 20 0 R >>"},
                     "", "/CO [12 0 R]", {{20, "<< /S /JavaScript /JS (" + total_script + ") >>"}});
}

std::string value_of(const Document& doc, const std::string& name) {
    // A field that exists without a value gives "", while an unknown name gives "?", so a misspelt
    // or missing field cannot pass for an empty one. When names repeat, the first field read wins.
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return f.values.empty() ? "" : f.values.front();
    return "?";
}

Outcome outcome_with(std::vector<Request> requests) {
    Outcome o;
    o.requests = std::move(requests);
    return o;
}

// ---- collected output ----

TEST(JsOutputCaps, AlertsStopAtAThousand) {
    struct Case {
        std::size_t kept, added, expect;
    };
    // From 999 kept alerts, only one of five more fits. From 1000 none fits, 1001 arriving at once
    // lose the last, and 10 + 2 stays far enough below the cap to keep all twelve.
    for (const Case c : {Case{999, 5, 1000}, Case{1000, 3, 1000}, Case{0, 1001, 1000}, Case{10, 2, 12}}) {
        JsOutput out;
        out.alerts.resize(c.kept);
        Outcome o;
        o.messages.resize(c.added, Message{"m", std::nullopt, 0, 0});
        out.absorb(o);
        EXPECT_EQ(out.alerts.size(), c.expect) << c.kept << " + " << c.added;
        // The same counts go through append, which takes alerts from another output instead of
        // from a script outcome. Both routes have to hold the cap, or merging two outputs could
        // pass it.
        JsOutput other;
        other.alerts.resize(c.added);
        JsOutput base;
        base.alerts.resize(c.kept);
        base.append(std::move(other));
        EXPECT_EQ(base.alerts.size(), c.expect);
    }
}

// The console has two caps, on lines and on bytes, and passing either one leaves a single note as
// the last thing added. The parts below reach each cap exactly first and then go one step past it.
TEST(JsOutputCaps, ConsoleLinesAndBytesOverflowOnceWithTheNote) {
    const std::string note = console_overflow_note();
    // The wording is pinned because the note is recognised later by its text, and the limits in it
    // must agree with the sizes used below.
    EXPECT_EQ(note, "more console lines were left out: the scripts printed more than 10000 lines or 1048576 bytes");
    JsOutput out;
    out.say(std::vector<std::string>(10000, "x"));
    EXPECT_EQ(out.console.size(), 10000u);
    // Ten thousand lines fit with no note. The next call has two lines and neither is kept: the
    // note takes their place, which gives 10,001 entries. The note is thus one entry beyond the
    // line cap.
    out.say({"one more", "and another"});
    ASSERT_EQ(out.console.size(), 10001u);
    EXPECT_EQ(out.console.back(), note);
    out.say({"dropped at once"});
    EXPECT_EQ(out.console.size(), 10001u);

    // Exactly the byte cap is kept whole; one byte more overflows there.
    JsOutput bytes;
    // 1,048,575 + 1 bytes equals the cap of 1,048,576, so both lines stay. This also shows that
    // only the text is counted, with nothing added for line ends.
    bytes.say({std::string(1048575, 'a'), "b"});
    EXPECT_EQ(bytes.console.size(), 2u);
    JsOutput over;
    // "bc" would bring the total to 1,048,577, so it is dropped whole rather than cut to one byte.
    // "d" alone would still have fitted, but nothing is accepted after the first overflow, so the
    // kept lines are an unbroken beginning of what was printed.
    over.say({std::string(1048575, 'a'), "bc", "d"});
    EXPECT_EQ(over.console, (std::vector<std::string>{std::string(1048575, 'a'), note}));

    // A note already present (not last) is not written twice.
    JsOutput again;
    // 1,048,000 + 1,000 bytes passes the cap, so this call overflows too. The note is looked for
    // in the whole list and not just at its end, and the console keeps its three entries.
    again.console = {std::string(1048000, 'a'), note, "later"};
    again.say({std::string(1000, 'z')});
    EXPECT_EQ(again.console.size(), 3u);
    EXPECT_EQ(std::count(again.console.begin(), again.console.end(), note), 1);
    // A single line longer than the cap.
    JsOutput huge;
    // The line is not shortened to fit: the note is all that remains.
    huge.say({std::string(2000000, 'q')});
    EXPECT_EQ(huge.console, std::vector<std::string>{note});
}

TEST(JsOutputRequests, AutomaticScriptsLeaveNoticesInsteadOfDialogs) {
    JsOutput out;
    // Requests that only move the view, here the zoom and the page, pass through in their order.
    // Printing, saving under a new name, opening an attachment and showing a panel are each
    // replaced by a console line, also in order. The braces in the file name check that it is
    // inserted as plain text and not read as a format pattern.
    out.absorb(outcome_with({Request{rq::Print{}}, Request{rq::Zoom{200}}, Request{rq::SaveAs{}},
                             Request{rq::Attachment{"plan {x}.pdf", true}}, Request{rq::Panel{2}},
                             Request{rq::Page{3}}}));
    EXPECT_EQ(out.requests, (std::vector<Request>{Request{rq::Zoom{200}}, Request{rq::Page{3}}}));
    EXPECT_EQ(out.console,
              (std::vector<std::string>{
                  kPrintNotice, kSaveAsNotice,
                  "A field script asked to open the attached file plan {x}.pdf; only a button may open an attached file",
                  kPanelNotice}));
}

TEST(JsOutputNotes, NotesOnceErrorsEveryTime) {
    JsOutput out;
    // The outcome carries both kinds of failure: error is the one from the script that ran, and
    // errors holds notes that are to be said once per output.
    Outcome o;
    o.error = "TypeError: x is undefined";
    o.errors = {"document script 1: failed"};
    out.absorb(o);
    out.absorb(o);
    // The second absorb adds the TypeError again but not the note, because the note is by then
    // listed in reported. That list is what remembers which notes have been said.
    EXPECT_EQ(out.errors, (std::vector<std::string>{"TypeError: x is undefined", "document script 1: failed",
                                                     "TypeError: x is undefined"}));
    EXPECT_EQ(out.reported, std::vector<std::string>{"document script 1: failed"});
    // Appending another output with the same note keeps it once; its plain
    // errors all arrive.
    JsOutput other;
    // The other output holds the TypeError and the note, each once. Appending it to the three
    // errors already here adds the TypeError alone, which makes four.
    other.absorb(o);
    out.append(std::move(other));
    EXPECT_EQ(out.errors.size(), 4u);
    EXPECT_EQ(out.reported.size(), 1u);
    // An empty output changes nothing.
    const auto before = out.errors;
    out.append(JsOutput{});
    EXPECT_EQ(out.errors, before);
}

// Requests and errors have separate caps of 10,000 each. The note about dropped requests is itself
// an error, so it takes one place in the error list.
TEST(JsOutputRequests, RequestsAndErrorsAreCappedWithOneNote) {
    JsOutput out;
    std::vector<Request> many(10000, Request{rq::Page{1}});
    Outcome o = outcome_with(many);
    // The first absorb fills the list exactly and must leave no note. The second finds no room, so
    // all 10,000 of its requests are counted in dropped, with one note for the lot.
    out.absorb(o);
    EXPECT_EQ(out.requests.size(), 10000u);
    EXPECT_TRUE(out.errors.empty());
    out.absorb(o);
    EXPECT_EQ(out.requests.size(), 10000u);
    EXPECT_EQ(out.dropped, 10000u);
    EXPECT_EQ(out.errors, std::vector<std::string>{kRequestsOverflow});
    // The note already holds one place, so 9,999 of these 10,005 errors fit and the last six are
    // lost. The note must not be pushed out by them.
    for (int i = 0; i < 10005; ++i) out.add_error("e");
    EXPECT_EQ(out.errors.size(), 10000u);
    EXPECT_EQ(std::count(out.errors.begin(), out.errors.end(), std::string(kRequestsOverflow)), 1);
    // The note survives an append into another output once.
    JsOutput sink;
    // The sink receives the full request list and the note that came with it. Reaching the cap by
    // an append is not a fresh overflow, so no second note appears.
    sink.append(std::move(out));
    EXPECT_EQ(std::count(sink.errors.begin(), sink.errors.end(), std::string(kRequestsOverflow)), 1);
    EXPECT_EQ(sink.requests.size(), 10000u);
}

TEST(JsOutputPutBack, SwapsTheFourListsAndKeepsReported) {
    JsOutput mine;
    mine.console = {"mine"};
    mine.errors = {"note"};
    mine.reported = {"note"};
    JsOutput theirs;
    theirs.alerts = {Message{"hi", std::string("t"), 1, 2}};
    theirs.requests = {Request{rq::Beep{}}};
    theirs.reported = {"gone"};
    // The alerts, console, requests and errors change places as whole lists and the displaced ones
    // are returned, so a caller can restore them later. The reported list stays with its owner:
    // the incoming "gone" is discarded and the displaced output has none. Otherwise a note already
    // said could be said again.
    JsOutput displaced = mine.put_back(std::move(theirs));
    EXPECT_EQ(mine.alerts.size(), 1u);
    EXPECT_TRUE(mine.console.empty());
    EXPECT_EQ(mine.requests.size(), 1u);
    EXPECT_EQ(mine.reported, std::vector<std::string>{"note"});
    EXPECT_EQ(displaced.console, std::vector<std::string>{"mine"});
    EXPECT_EQ(displaced.errors, std::vector<std::string>{"note"});
    EXPECT_TRUE(displaced.reported.empty());
}

// ---- snapshots ----

DocInfo facts_of(const Document& doc) { return document_facts(doc, "f.pdf", false); }

FieldState state_of(const std::string& text, const std::string& name) {
    // The document is local and ends with this function, so the returned snapshot has to own its
    // strings and lists and not point into the document.
    auto doc = open_text(text);
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return field_state(doc, f, facts_of(doc));
    // An unknown name records a failure and returns an empty snapshot, so the calling test goes on
    // to report its own checks.
    ADD_FAILURE() << name;
    return {};
}

// The layers scripts see: the /OCGs in order, off when the default
// configuration lists them in /OFF, or with /BaseState /OFF unless in /ON.
TEST(DocumentFacts, LayersAndTheirDefaultStates) {
    // Builds a one-page file with three layers, in which the default configuration is the sole
    // difference between the cases.
    const auto with = [](const std::string& config) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D " + config +
                        " >> >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        b.object(4, "<< /Type /OCG /Name (Slide 1) >>");
        b.object(5, "<< /Type /OCG /Name (Slide 2) >>");
        b.object(6, "<< /Type /OCG /Name (Notes) >>");
        return b.build();
    };
    using L = model::Layer;
    const struct {
        std::string config;
        std::vector<L> want;
    } cases[] = {
        {"<< /OFF [5 0 R] >>", {L{"Slide 1", true}, L{"Slide 2", false}, L{"Notes", true}}},
        {"<< /BaseState /OFF /ON [6 0 R] >>", {L{"Slide 1", false}, L{"Slide 2", false}, L{"Notes", true}}},
        {"<< >>", {L{"Slide 1", true}, L{"Slide 2", true}, L{"Notes", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(facts_of(open_text(with(c.config))).layers, c.want) << c.config;
    // A file with no /OCProperties has no layers, and reading it is not an error.
    EXPECT_TRUE(facts_of(open_text(form_text({"/Rect [0 0 10 10] /T (A)"}))).layers.empty());
}

TEST(FieldSnapshot, RectFollowsThePageRotation) {
    // With /Rotate 90 on a page 612 wide, a point (x, y) is seen by scripts at (y, 612 - x). The
    // corner (100, 700) becomes (700, 512) and (200, 720) becomes (720, 412), which gives the box
    // in left, top, right, bottom order.
    const auto s = state_of(form_text({"/Rect [100 700 200 720] /T (A)"}, "/Rotate 90 /CropBox [0 0 612 792]"), "A");
    ASSERT_TRUE(s.rect);
    EXPECT_EQ(*s.rect, (model::Box{700, 512, 720, 412}));
    EXPECT_EQ(s.page_rotation, 90);
    EXPECT_EQ(s.page_box, (model::Box{0, 0, 612, 792}));
    // Mapped back through the same page.
    FieldState moved = s;
    // Moving the box 10 to the right in the rotated view is a move of 10 upwards on the page. The
    // change therefore carries [100 710 200 730] in page coordinates: what is written to the file
    // must be unrotated again.
    moved.rect = model::Box{710, 512, 730, 412};
    const auto found = changes({s}, {moved}, {});
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].rect);
    EXPECT_EQ(*found[0].rect, (std::array<double, 4>{100, 710, 200, 730}));
}

TEST(FieldSnapshot, DisplayFromTheWidgetFlags) {
    struct Case {
        const char* f;
        std::uint32_t display;
    };
    // The annotation flags are bits: 2 is Hidden, 4 is Print and 32 is NoView. So 6 is hidden
    // although it prints, 0 is visible but not printed, and 36 is NoView even with Print set. A
    // missing /F or one that is not a number counts as visible, unlike an explicit 0.
    for (const Case c : {Case{"/F 6", 1}, Case{"/F 32", 3}, Case{"/F 0", 2}, Case{"/F 4", 0}, Case{"", 0},
                         Case{"/F 4.0", 0}, Case{"/F (x)", 0}, Case{"/F 36", 3}}) {
        EXPECT_EQ(state_of(form_text({std::string("/Rect [0 0 10 10] /T (A) ") + c.f}), "A").display, c.display)
            << c.f;
    }
}

TEST(FieldSnapshot, TextSizeFromTheDefaultAppearance) {
    struct Case {
        const char* da;
        double size;
    };
    // The size is the number before a Tf operator. A Tf with no usable number before it is passed
    // over, so "/Helv x Tf 12 Tf" yields 12 and the bare leading Tf in the last case does no harm.
    // With no size found the result is 0, the same value that the format uses for automatic
    // sizing.
    for (const Case c : {Case{"/Helv 0 Tf 0 g", 0}, Case{"/Helv 9.5 Tf 0 g", 9.5}, Case{"0 g", 0},
                         Case{"/Helv x Tf 12 Tf", 12}, Case{"Tf /Helv 7 Tf", 7}}) {
        EXPECT_EQ(state_of(form_text({std::string("/Rect [0 0 10 10] /T (A) /DA (") + c.da + ")"}), "A").text_size,
                  c.size)
            << c.da;
    }
}

TEST(FieldSnapshot, MembersFromTheFieldAndItsLook) {
    // One field sets many entries at once, so a member read from the wrong entry shows up. /Ff 3
    // sets the read-only and required bits together. The text colour and size come from the same
    // /DA string, and the border and fill colours from /MK.
    const auto s = state_of(
        form_text({"/Rect [0 0 10 10] /T (A) /V (v) /DV (d) /TU (tip) /Ff 3 /MaxLen 4 /DA (/Helv 8 Tf 1 0 0 rg) "
                   "/MK << /BC [0 0 1] /BG [0.5] >> /BS << /W 2 /S /D >>"}),
        "A");
    EXPECT_EQ(s.identity, std::optional<model::PackedRef>(model::pack_ref(10, 0)));
    EXPECT_EQ(s.values, std::vector<std::string>{"v"});
    EXPECT_EQ(s.defaults, std::vector<std::string>{"d"});
    EXPECT_TRUE(s.defaults_known);
    EXPECT_EQ(s.user_name, "tip");
    EXPECT_TRUE(s.read_only);
    EXPECT_TRUE(s.required);
    EXPECT_EQ(s.char_limit, std::optional<std::uint64_t>(4));
    EXPECT_EQ(s.kind, model::kText);
    // The first star opens the optional and the second the shared list. Colours are lists of
    // strings in script form: the space name and then its components.
    EXPECT_EQ(**s.text_color, (std::vector<std::string>{"RGB", "1", "0", "0"}));
    EXPECT_EQ(**s.stroke_color, (std::vector<std::string>{"RGB", "0", "0", "1"}));
    // A single grey component of 0.5 is reported as RGB with the value repeated three times.
    EXPECT_EQ(**s.fill_color, (std::vector<std::string>{"RGB", "0.5", "0.5", "0.5"}));
    EXPECT_EQ(s.border_style, "dashed");
    EXPECT_EQ(s.line_width, 2);
    EXPECT_EQ(s.text_size, 8);
    // Defaults: no MK colours are transparent, solid, width 1.
    const auto plain = state_of(form_text({"/Rect [0 0 10 10] /T (A)"}), "A");
    EXPECT_EQ(**plain.fill_color, std::vector<std::string>{"T"});
    EXPECT_EQ(**plain.stroke_color, std::vector<std::string>{"T"});
    EXPECT_EQ(plain.border_style, "solid");
    EXPECT_EQ(plain.line_width, 1);
    EXPECT_EQ(plain.user_name, "");
}

TEST(FieldSnapshot, DefaultsInAnUnreadableStreamAreUnknown) {
    // The /DV entry points at a stream whose filter is unknown, so its text cannot be decoded. The
    // empty list alone would look like a field without a default, and defaults_known is what tells
    // the two apart.
    const auto s = state_of(form_text({"/Rect [0 0 10 10] /T (A) /DV 30 0 R"}, "", "",
                                      {{30, "<< /Length 3 /Filter /NoSuchFilter >>\nstream\nabc\nendstream"}}),
                            "A");
    EXPECT_TRUE(s.defaults.empty()) << (s.defaults.empty() ? "" : s.defaults[0]);
    EXPECT_FALSE(s.defaults_known);
}

TEST(FieldSnapshot, FieldWithoutWidgetsOrPages) {
    // None of these fields is listed in a page's /Annots. Objects 10 and 11 are a parent and a
    // named kid with no widget at all, and 12 is a check box with two widgets that name no page.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 12 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /FT /Tx /T (Parent) /Kids [11 0 R] >>");
    b.object(11, "<< /T (kid) /FT /Tx >>");
    b.object(12, "<< /FT /Btn /T (Boxes) /Kids [13 0 R 14 0 R] >>");
    b.object(13, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [0 0 10 10] /AP << /N << /Yes 15 0 R /Off 15 "
                 "0 R >> >> /MK << /CA (a) /I 15 0 R >> >>");
    b.object(14, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [0 0 10 10] /AP << /N << /No 15 0 R /Off 15 "
                 "0 R >> >> /MK << /CA (b) >> >>");
    b.object(15, "<< /Length 0 >>\nstream\n\nendstream");
    auto doc = open_text(b.build());
    const auto fields = dovel_forms::read::fields(doc);
    const auto info = facts_of(doc);
    for (const auto& f : fields) {
        const auto s = field_state(doc, f, info);
        // A field with nothing to draw has no rectangle, and its page facts stay at their empty
        // values. Scripts may still read and set its value, so it gets a snapshot all the same.
        if (f.widgets.empty()) {
            EXPECT_FALSE(s.rect);
            EXPECT_EQ(s.display, 0u);
            EXPECT_EQ(s.page_rotation, 0);
            EXPECT_EQ(s.page_box, model::Box{});
        } else {
            // Widgets on no page: page 0's box; two on-states as items.
            EXPECT_TRUE(s.rect);
            EXPECT_EQ(s.kind, model::kCheckbox);
            // Each widget has its own on-state besides /Off, and the items are these names in
            // widget order, used both as the label and as the export value.
            EXPECT_EQ(s.items, (std::vector<std::pair<std::string, std::string>>{{"Yes", "Yes"}, {"No", "No"}}));
            EXPECT_TRUE(s.caption_uniform);  // check boxes carry no captions
            // The first widget alone has an icon, so the icons are not uniform. The snapshot still
            // reports the first widget's icon, object 15.
            EXPECT_FALSE(s.icon_uniform);
            EXPECT_EQ(s.icon, std::optional<std::uint64_t>(model::pack_ref(15, 0)));
        }
    }
}

// ---- changes ----

FieldState named(std::string name, model::PackedRef id) {
    // Line width 1 and a solid border match what a plain field's snapshot holds. The other members
    // keep their defaults, so a change found later comes from the test's own edit.
    FieldState s;
    s.name = std::move(name);
    s.identity = id;
    s.line_width = 1;
    s.border_style = "solid";
    return s;
}

TEST(SnapshotChanges, IdentityOnlyForRepeatedNames) {
    // Two fields share the name "total", so a name alone cannot say which one changed, and their
    // changes carry the object reference. "alone" is found by name and carries none.
    const std::vector<FieldState> before{named("total", model::pack_ref(1, 0)), named("total", model::pack_ref(2, 0)),
                                         named("alone", model::pack_ref(3, 0))};
    auto after = before;
    for (auto& s : after) s.values = {"9"};
    // The third argument names the fields whose values the script wrote. All three values differ
    // here, but only the field named there is marked for reformatting.
    const auto found = changes(before, after, {"alone"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].field_ref, std::optional<dovel_cos::object::ObjRef>(dovel_cos::object::ObjRef{1, 0}));
    EXPECT_EQ(found[1].field_ref, std::optional<dovel_cos::object::ObjRef>(dovel_cos::object::ObjRef{2, 0}));
    EXPECT_FALSE(found[2].field_ref);
    EXPECT_FALSE(found[0].reformat);
    EXPECT_TRUE(found[2].reformat);  // the script wrote this one
}

TEST(SnapshotChanges, EachPropertyKind) {
    const FieldState base = named("f", model::pack_ref(5, 0));
    struct Case {
        const char* what;
        void (*edit)(FieldState&);
        bool (*check)(const FieldChange&);
    };
    // Each row edits a copy of the base snapshot and then checks the one change that results. A
    // null check means that no change may be found. The colour row swaps in a different list with
    // equal text, which must count as no change, so lists are compared by content and not by
    // address. NaN equals nothing, so that row can only ask whether a size is present.
    const Case cases[] = {
        {"nothing", [](FieldState&) {}, nullptr},
        {"same colour, new list",
         [](FieldState& s) { s.text_color = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"T"}); },
         [](const FieldChange& c) { return c.text_color == std::optional<std::vector<std::string>>({"T"}); }},
        {"read-only", [](FieldState& s) { s.read_only = true; }, [](const FieldChange& c) { return c.read_only == true; }},
        {"required", [](FieldState& s) { s.required = true; }, [](const FieldChange& c) { return c.required == true; }},
        {"display", [](FieldState& s) { s.display = 1; }, [](const FieldChange& c) { return c.display == 1u; }},
        {"size", [](FieldState& s) { s.text_size = 12; }, [](const FieldChange& c) { return c.text_size == 12.0; }},
        {"size NaN", [](FieldState& s) { s.text_size = std::nan(""); },
         [](const FieldChange& c) { return c.text_size.has_value(); }},
        {"width", [](FieldState& s) { s.line_width = 3; }, [](const FieldChange& c) { return c.stroke_width == 3.0; }},
        {"style", [](FieldState& s) { s.border_style = "inset"; },
         [](const FieldChange& c) { return c.border_style == std::string("inset"); }},
        {"tooltip", [](FieldState& s) { s.user_name = "hint"; },
         [](const FieldChange& c) { return c.tooltip == std::string("hint"); }},
        {"items", [](FieldState& s) { s.items = {{"a", "A"}}; }, [](const FieldChange& c) { return c.items.has_value(); }},
        {"caption", [](FieldState& s) { s.caption = "Go"; },
         [](const FieldChange& c) { return c.caption == std::string("Go"); }},
        {"icon set", [](FieldState& s) { s.icon = 77; },
         [](const FieldChange& c) { return c.icon == FieldChange::Icon{std::uint64_t{77}}; }},
        {"actions only", [](FieldState& s) { s.actions = {{"MouseUp", "app.beep();"}}; },
         [](const FieldChange& c) { return c.actions.size() == 1 && !c.values && !c.caption && !c.display; }},
    };
    for (const Case& c : cases) {
        FieldState before = base;
        // The base needs a colour list of its own, or the row that replaces it with an equal list
        // would be adding a colour instead.
        before.text_color = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"T"});
        FieldState after = before;
        c.edit(after);
        const auto found = changes({before}, {after}, {});
        if (!c.check) {
            EXPECT_TRUE(found.empty()) << c.what;
            continue;
        }
        if (std::string(c.what) == "same colour, new list") {
            EXPECT_TRUE(found.empty()) << c.what;
            continue;
        }
        // A fatal check, because the next line reads the first element and would run past an empty
        // list.
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_TRUE(c.check(found[0])) << c.what;
    }
    // An icon removed, and one set again over widgets whose icons differ.
    FieldState with_icon = base;
    // Taking an icon away has to be told apart from leaving it alone. A removed icon gives
    // IconCleared, while an untouched one leaves the member empty.
    with_icon.icon = 9;
    FieldState cleared = with_icon;
    cleared.icon.reset();
    auto found = changes({with_icon}, {cleared}, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].icon, FieldChange::Icon{FieldChange::IconCleared{}});
    // Both snapshots hold icon 9, so comparing the numbers finds nothing. But the widgets have
    // different icons and the script did set one, which icon_set records, so the change is
    // reported and all the widgets can receive the same icon.
    with_icon.icon_uniform = false;
    FieldState same = with_icon;
    same.icon_set = true;
    found = changes({with_icon}, {same}, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].icon, FieldChange::Icon{std::uint64_t{9}});
    // No after-snapshots, or no before-snapshot: nothing.
    EXPECT_TRUE(changes({base}, {}, {}).empty());
    EXPECT_TRUE(changes({base}, {named("other", model::pack_ref(6, 0))}, {}).empty());
}

// ---- calculation list ----

TEST(CalculationScripts, StandardCallsAreWrappedOthersAsWritten) {
    // S, N and C are objects 11, 12 and 13 and hold three kinds of script: a standard sum, a
    // simplified field notation kept in a comment, and plain script. The /CO order decides the
    // order of the resulting list.
    auto doc = open_text(form_text(
        {"/Rect [0 0 1 1] /T (A) /V (1)", "/Rect [0 0 1 1] /T (S) /AA << /C 20 0 R >>",
         "/Rect [0 0 1 1] /T (N) /AA << /C 21 0 R >>", "/Rect [0 0 1 1] /T (C) /AA << /C 22 0 R >>"},
        "", "/CO [11 0 R 12 0 R 13 0 R]",
        {{20, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array \\(\"A\"\\)\\);) >>"},
         {21, "<< /S /JavaScript /JS (/** BVCALC A*2 EVCALC **/ event.value = 1;) >>"},
         {22, "<< /S /JavaScript /JS (event.value = 7;) >>"}}));
    // Clearing the raw text of S and N below leaves just their parsed calculations, which forces
    // the list to write the scripts out anew.
    auto fields = dovel_forms::read::fields(doc);
    // S and N written from their parsed calculations; C keeps its own text.
    for (auto& f : fields)
        if (f.name != "C") f.actions.calculate_text.reset();
    const auto list = calculation_scripts(doc, fields);
    ASSERT_EQ(list.size(), 3u);
    // The rewritten call has regular spacing and its result is assigned to event.value, as a bare
    // call would leave its result unused.
    EXPECT_EQ(list[0].second, "event.value = AFSimple_Calculate(\"SUM\", new Array(\"A\"));");
    EXPECT_TRUE(list[1].second.starts_with("/** BVCALC A*2 EVCALC **/ event.value = ")) << list[1].second;
    EXPECT_EQ(list[2].second, "event.value = 7;");
    // The first part of each pair is the position in the field list, and S is the second field,
    // after A.
    EXPECT_EQ(list[0].first, 1u);
    // Raw texts are used as they stand.
    const auto raw = calculation_scripts(doc, dovel_forms::read::fields(doc));
    EXPECT_EQ(raw[2].second, "event.value = 7;");
    // No calculated fields: an empty list, still cached by a runner.
    auto plain = open_text(form_text({"/Rect [0 0 1 1] /T (A)"}));
    JsRunner runner(plain, "p.pdf", false);
    const auto pf = dovel_forms::read::fields(plain);
    // A keystroke script is enough to have the list read. The optional is then set but holds an
    // empty list, so a form without calculations is not searched again on each run.
    runner.run(EventKind::Keystroke, "1;", pf[0], "x", pf, plain);
    ASSERT_TRUE(runner.calculations);
    EXPECT_TRUE(runner.calculations->empty());
}

// ---- the runner ----

TEST(JsRunnerFacts, InfoStringsOnlyAndNoScriptsForLaidOutForms) {
    // /Title is a string and is kept under a lower-case key, while /Trapped is a name object and
    // is left out.
    auto doc = open_text(form_text({"/Rect [0 0 1 1] /T (A)"}, "", "", {{40, "<< /Title (Plan) /Trapped /False >>"}},
                                   "/Info 40 0 R"));
    JsRunner runner(doc, "plan.pdf", true);
    EXPECT_EQ(runner.info.info, (std::vector<std::pair<std::string, std::string>>{{"title", "Plan"}}));
    EXPECT_EQ(runner.info.file_name, "plan.pdf");
    EXPECT_EQ(runner.info.page_count, 1u);
    EXPECT_TRUE(runner.info.runtime_highlight);
    EXPECT_FALSE(runner.info.has_xfa);
    EXPECT_EQ(runner.info.zoom, 100);


    // Document scripts come in tree order, except for forms this program
    // laid out from XFA.
    const auto scripted = [](const std::string& form_extra) {
        // The catalog and its name tree stay the same in all three documents, so a difference in
        // the scripts found can come only from the extra AcroForm entry.
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] " + form_extra +
                        " >> /Names << /JavaScript << /Names [(a) 5 0 R (b) 6 0 R] >> >> >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        b.object(5, "<< /S /JavaScript /JS (var a = 1;) >>");
        b.object(6, "<< /S /JavaScript /JS (var b = 2;) >>");
        return open_text(b.build());
    };
    auto plain = scripted("");
    EXPECT_EQ(JsRunner(plain, "x.pdf", false).document_scripts,
              (std::vector<std::string>{"var a = 1;", "var b = 2;"}));
    // An /XFA entry alone sets has_xfa but keeps both document scripts. It takes the /DVXfaLayout
    // mark as well to leave them out.
    auto xfa = scripted("/XFA (x)");
    EXPECT_TRUE(JsRunner(xfa, "x.pdf", false).info.has_xfa);
    EXPECT_EQ(JsRunner(xfa, "x.pdf", false).document_scripts.size(), 2u);
    auto laid_out = scripted("/XFA (x) /DVXfaLayout << /Pages 1 /Fields 0 >>");
    EXPECT_TRUE(JsRunner(laid_out, "x.pdf", false).document_scripts.empty());
}

// The members are initialised in the order they are declared, and fields is read from doc, so doc
// must stay first. The field lookup returns a reference into the fixture's own list, valid for as
// long as the fixture lives, and it throws on an unknown name so that a typing error ends the
// test.
struct RunnerFixture {
    Document doc = open_text(sum_form());
    std::vector<dovel_forms::Field> fields = dovel_forms::read::fields(doc);
    const dovel_forms::Field& field(const std::string& name) const {
        for (const auto& f : fields)
            if (f.name == name) return f;
        throw std::logic_error(name);
    }
};

// The budget is counted by the runner's clock, but a job runs for the time
// the budget leaves as a real limit: a job handed the last millisecond may
// or may not finish in it, so the steps that must finish run with seconds
// left, and the last millisecond is only seen to be handed on.
TEST(JsRunnerBudget, TheTenthSecondCountsAsSpent) {
    RunnerFixture fx;
    const auto total = [&](JsRunner& runner, const char* script, const char* value) {
        return runner.run(EventKind::Calculate, script, fx.field("Total"), value, fx.fields, fx.doc);
    };
    // The clock handed to each runner reads this variable by reference. Moving it forward spends
    // the budget at once, without any waiting.
    auto now = std::chrono::steady_clock::now();
    {
        // At 9,999 ms the job still goes to the script session.
        JsRunner runner(fx.doc, "f.pdf", false);
        runner.clock = [&] { return now; };
        EXPECT_EQ(total(runner, "event.value = 5;", "0").value, "5");
        // The flag was set by the first run and has to be cleared, or the later check would pass
        // even if the second script were never handed over.
        runner.ran_callbacks = false;
        now += std::chrono::milliseconds(9999);
        total(runner, "event.value = 6;", "0");
        EXPECT_TRUE(runner.ran_callbacks);
        EXPECT_NE(runner.stop_reason, std::optional<std::string>(kBudgetSpent));
    }
    JsRunner runner(fx.doc, "f.pdf", false);
    runner.clock = [&] { return now; };
    EXPECT_EQ(total(runner, "event.value = 5;", "0").value, "5");
    // Half of the budget is left here, so the job has ample real time to finish and its result can
    // be checked exactly.
    now += std::chrono::milliseconds(5000);
    EXPECT_EQ(total(runner, "event.value = 6;", "0").value, "6");
    EXPECT_FALSE(runner.stopped());
    // At 10,000 ms the budget is spent: nothing runs.
    now += std::chrono::milliseconds(5000);
    runner.ran_callbacks = false;
    // The value that went in comes back with rc still true. Running out of time thus looks like an
    // accepted, unchanged value to the caller, and the reason has to be read from the runner.
    const auto r = total(runner, "event.value = 7;", "0");
    EXPECT_EQ(r.value, "0");
    EXPECT_TRUE(r.rc);
    EXPECT_FALSE(runner.ran_callbacks);
    EXPECT_TRUE(runner.stopped());
    EXPECT_EQ(runner.stop_reason, std::optional<std::string>(kBudgetSpent));
    EXPECT_FALSE(runner.rerun_with_english_dates(EventKind::Format, "1;", fx.field("Total"), "0", fx.fields, fx.doc));
    // Every later call returns its value unchanged.
    now -= std::chrono::seconds(5);
    // The clock has been moved back to 5,000 ms, where there would be time left again. The call is
    // still refused, which shows that the stop is remembered and not worked out anew from the
    // clock.
    EXPECT_EQ(total(runner, "event.value = 8;", "1").value, "1");
}

TEST(JsRunnerStops, PoisonedSessionAndScriptLimits) {
    RunnerFixture fx;
    {
        JsRunner runner(fx.doc, "f.pdf", false);
        // A poisoned session is one that can no longer be used. The run returns its value
        // untouched, gives its own stop reason and marks the runtime as spent.
        runner.session->poisoned = true;
        const auto r = runner.run(EventKind::Validate, "1;", fx.field("A"), "v", fx.fields, fx.doc);
        EXPECT_EQ(r.value, "v");
        EXPECT_EQ(runner.stop_reason, std::optional<std::string>(kRuntimeUnavailable));
        EXPECT_TRUE(runner.runtime_spent);
    }
    {
        JsRunner runner(fx.doc, "f.pdf", false);
        // An endless loop is ended by the engine's own limit. The stop reason keeps the name of
        // that error, the value stays as it was, and the failure is reported once.
        const auto r = runner.run(EventKind::Calculate, "while (true) {}", fx.field("Total"), "0", fx.fields, fx.doc);
        EXPECT_EQ(r.value, "0");
        ASSERT_TRUE(runner.stop_reason);
        EXPECT_NE(runner.stop_reason->find("RuntimeLimitError"), std::string::npos) << *runner.stop_reason;
        EXPECT_EQ(runner.output.errors.size(), 1u);
    }
    {
        // A thrown error is reported but does not stop the batch.
        JsRunner runner(fx.doc, "f.pdf", false);
        const auto r = runner.run(EventKind::Calculate, "throw new Error('bad');", fx.field("Total"), "0", fx.fields,
                                  fx.doc);
        EXPECT_EQ(r.value, "0");
        EXPECT_FALSE(runner.stopped());
        ASSERT_EQ(runner.output.errors.size(), 1u);
        EXPECT_NE(runner.output.errors[0].find("bad"), std::string::npos);
    }
}

TEST(JsRunnerResults, RejectionMessageHighlightAndChanges) {
    RunnerFixture fx;
    JsRunner runner(fx.doc, "f.pdf", false);
    // Both alerts are collected, but the rejection carries the last one as its message, since that
    // is the text shown nearest to the refusal.
    auto r = runner.run(EventKind::Validate, "app.alert('first'); app.alert('second'); event.rc = false;",
                        fx.field("A"), "v", fx.fields, fx.doc);
    EXPECT_FALSE(r.rc);
    EXPECT_EQ(r.message, std::optional<std::string>("second"));
    EXPECT_EQ(runner.output.alerts.size(), 2u);
    // The script sets the highlight twice and the last setting wins. The result is kept in the
    // runner's facts, so the next script starts from it.
    runner.run(EventKind::Keystroke, "app.runtimeHighlight = true; app.runtimeHighlight = false;", fx.field("A"), "v",
               fx.fields, fx.doc);
    EXPECT_FALSE(runner.info.runtime_highlight);
    runner.run(EventKind::Keystroke, "app.runtimeHighlight = true;", fx.field("A"), "v", fx.fields, fx.doc);
    EXPECT_TRUE(runner.info.runtime_highlight);
    // A value set on another field comes back as a change.
    r = runner.run(EventKind::Calculate, "this.getField('B').value = '40'; event.value = 1;", fx.field("Total"), "0",
                   fx.fields, fx.doc);
    // Total's own new value comes back as the result's value and is not listed here. The list
    // holds just the other field that the script wrote.
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].name, "B");
    EXPECT_EQ(r.changes[0].values, std::optional<std::vector<std::string>>({"40"}));
}

TEST(JsRunnerCache, ValuesKeepTheCacheOtherChangesEmptyIt) {
    RunnerFixture fx;
    JsRunner runner(fx.doc, "f.pdf", false);
    auto fields = fx.fields;
    // The value of A differs on each of the 20 runs, yet the three snapshots are built once.
    // Values are refreshed on top of the cached snapshots, and the last one seen is "19".
    for (int i = 0; i < 20; ++i) {
        fields[0].values = {std::to_string(i)};
        runner.run(EventKind::Calculate, "event.value = 1;", fields[2], "0", fields, fx.doc);
    }
    EXPECT_EQ(runner.snapshot_builds, 3u);
    EXPECT_EQ(runner.snapshot_cache.size(), 3u);
    EXPECT_EQ((*runner.last_snapshots)[0].values, std::vector<std::string>{"19"});
    // A colour is part of what the cache holds, so changing one makes the cached snapshots stale.
    // Both the cache and the last snapshots are dropped, and the next run builds all three again:
    // 3 + 3 = 6.
    runner.run(EventKind::Calculate, "this.getField('A').fillColor = color.red; event.value = 1;", fields[2], "0",
               fields, fx.doc);
    EXPECT_TRUE(runner.snapshot_cache.empty());
    EXPECT_FALSE(runner.last_snapshots);
    runner.run(EventKind::Calculate, "event.value = 1;", fields[2], "0", fields, fx.doc);
    EXPECT_EQ(runner.snapshot_builds, 6u);
}

TEST(JsRunnerCache, OnlyTheFirst4096SnapshotsAreCached) {
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) many.push_back(fmt::format("/Rect [0 0 1 1] /T (f{})", i));
    auto doc = open_text(form_text(many));
    const auto fields = dovel_forms::read::fields(doc);
    ASSERT_EQ(fields.size(), 5000u);
    JsRunner runner(doc, "f.pdf", false);
    runner.callback_fields(doc, fields);
    EXPECT_EQ(runner.snapshot_cache.size(), kMaxCachedSnapshots);
    EXPECT_EQ(runner.snapshot_builds, 5000u);
    // The last snapshots are dropped so that the second call has to go through the cache. It finds
    // 4,096 fields there and builds the other 904 again, which brings the count to 5,904.
    runner.last_snapshots.reset();
    runner.callback_fields(doc, fields);
    EXPECT_EQ(runner.snapshot_builds, 5000u + 5000u - kMaxCachedSnapshots);
}

TEST(ReplaceRuntime, FreshSessionUnlessPoisoned) {
    auto shared = dovel_js::session::fresh();
    // The second pointer keeps the first session alive. Without it the new session could be placed
    // at the same address and the comparison would mean nothing.
    auto old = shared;
    replace_runtime(shared);
    EXPECT_NE(shared.get(), old.get());
    // A poisoned session is kept as it is, so that asking for a replacement cannot hide its state
    // from the code that shares it.
    shared->poisoned = true;
    auto poisoned = shared;
    replace_runtime(shared);
    EXPECT_EQ(shared.get(), poisoned.get());
}

// ---- bad scripts through the edit dispatcher ----

TEST(FormScriptsInEdits, HostileCalculateScriptsHoldTheirLimits) {
    struct Case {
        const char* what;
        const char* script;
        bool stops;
    };
    // The flag says whether the script must stop the runner. Loops, calculateNow calling itself
    // and too many resets do. A thrown error, heavy printing, many page changes and a very long
    // value do not: those are held by the caps on the collected output or simply run to their end.
    // The long value doubles from one character up to 33,554,432.
    const Case cases[] = {
        {"loops", "while (true) {}", true},
        {"throws", "throw 1;", false},
        {"recursive calculateNow", "this.calculateNow(); event.value = 1;", true},
        {"resets 64 times", "for (var i = 0; i < 70; i++) this.resetForm(); event.value = 1;", true},
        {"a million lines", "for (var i = 0; i < 1000000; i++) console.println('x');", false},
        {"100,000 page changes", "for (var i = 0; i < 100000; i++) this.pageNum = i % 2;", false},
        {"32 MiB of values",
         "var s = 'x'; while (s.length < 33554432) s += s; this.getField('B').value = s; event.value = 1;", false},
    };
    for (const Case& c : cases) {
        std::string escaped;
        // The script is placed inside a PDF literal string, so parentheses and backslashes get a
        // backslash in front of them.
        for (char ch : std::string(c.script)) {
            if (ch == '(' || ch == ')' || ch == '\\') escaped += '\\';
            escaped += ch;
        }
        auto doc = open_text(sum_form(escaped));
        const auto before = value_of(doc, "Total");
        edit::run::EditCtx ctx;
        // The runner is made before the edit and kept in the context, so its stop reason and
        // output can still be examined after the edit, whether that succeeded or not.
        ctx.script_runner.emplace(doc, "f.pdf", false);
        auto r = edit::run::run_edit(doc, edit::Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"7"}}), ctx);
        EXPECT_EQ(ctx.script_runner->stopped(), c.stops) << c.what << ": " << ctx.script_runner->stop_reason.value_or("");
        const auto& out = ctx.script_runner->output;
        // The extra entry is the overflow note, which is added on top of the full number of lines.
        EXPECT_LE(out.console.size(), kMaxConsoleLines + 1) << c.what;
        EXPECT_LE(out.requests.size(), kMaxRequests) << c.what;
        (void)r;
        (void)before;
    }
}

// ---- through the session ----

TEST(FormScriptsInSession, FillRunsTheCalculationAndCollectsOutput) {
    session::Session s;
    auto id = s.open("sum.pdf", std::nullopt,
                     bytes_of(sum_form("event.value = 100 + Number\\(this.getField\\('A'\\).value\\); "
                                       "console.println\\('total'\\);")),
                     std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(s.apply(*id, edit::Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"5"}})));
    // 100 + 5 can only come from the form's own script: the plain sum of A and B would be 8.
    EXPECT_EQ(value_of(s.get(*id)->editor->cos, "Total"), "105");
    // Taking the output also empties it. The check at the end relies on this, since the "total"
    // line would otherwise still be there.
    auto out = s.take_js_output(*id);
    EXPECT_EQ(out.console, std::vector<std::string>{"total"});

    // JavaScript off: the built-in calculation is not this script.
    s.set_javascript_off(true);
    ASSERT_TRUE(s.apply(*id, edit::Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"6"}})));
    EXPECT_TRUE(s.take_js_output(*id).console.empty());
}

// The shape of a tax form's totals: each total starts hidden, sums its two
// inputs with AFSimple_Calculate, and its validate script shows it once it
// holds a value; a capped total refuses a sum over 100 with event.rc, a
// ranged one with AFRange_Validate; a grand total sums the first three
// totals the same way. After the inputs are filled every total is shown, in
// the session and in the saved file (qpdf-clean), and each refused value is
// kept out with a warning naming its field.
TEST(FormScriptsInSession, CalculatedValuesRunTheirValidateScripts) {
    // The script shows the field for a value above zero and hides it otherwise, so a total's
    // visibility proves that its validation ran after the calculation.
    const std::string show =
        "/V << /S /JavaScript /JS (event.target.display = event.value > 0 ? display.visible : display.hidden;) >>";
    // /F 6 sets Hidden and Print, so each total starts out hidden. For n = 1 the field is T1, sums
    // A1 and B1 and lies at [10 370 100 390].
    const auto total = [&](int n, const std::string& validate) {
        return fmt::format("/Rect [10 {} 100 {}] /T (T{}) /F 6 /AA << /C << /S /JavaScript /JS "
                           "(AFSimple_Calculate\\(\"SUM\", [\"A{}\", \"B{}\"]\\);) >> {} >>",
                           400 - 30 * n, 420 - 30 * n, n, n, n, validate);
    };
    // The order of the pushes fixes the object numbers. The ten inputs take 10 to 19, T1 to T5
    // take 20 to 24 and G takes 25, and the /CO list below depends on these numbers.
    std::vector<std::string> fields;
    for (int n = 1; n <= 5; ++n) {
        fields.push_back(fmt::format("/Rect [10 {} 50 {}] /T (A{})", 700 - 30 * n, 720 - 30 * n, n));
        fields.push_back(fmt::format("/Rect [60 {} 100 {}] /T (B{})", 700 - 30 * n, 720 - 30 * n, n));
    }
    for (int n = 1; n <= 3; ++n) fields.push_back(total(n, show));
    fields.push_back(total(4, "/V << /S /JavaScript /JS (if \\(event.value > 100\\) event.rc = false;) >>"));
    fields.push_back(total(5, "/V << /S /JavaScript /JS (AFRange_Validate\\(true, 0, true, 50\\);) >>"));
    // The grand total sums the shown totals, hidden and shown as they are.
    fields.push_back("/Rect [10 100 100 120] /T (G) /F 6 /AA << /C << /S /JavaScript /JS "
                     "(AFSimple_Calculate\\(\"SUM\", [\"T1\", \"T2\", \"T3\"]\\);) >> " + show + " >>");
    session::Session s;
    // The calculation order: the totals, then the grand total.
    auto id = s.open("tax.pdf", std::nullopt,
                     bytes_of(form_text(fields, "", "/CO [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R]")), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    // Each pair adds up to 70 + 40 = 110. That is above T4's limit of 100 and T5's range of 0 to
    // 50, while T1 to T3 accept it.
    edit::Batch batch;
    for (int n = 1; n <= 5; ++n) {
        batch.edits.push_back(edit::Edit(edit::FillField{fmt::format("A{}", n), dovel_forms::FieldValue::Text{"70"}}));
        batch.edits.push_back(edit::Edit(edit::FillField{fmt::format("B{}", n), dovel_forms::FieldValue::Text{"40"}}));
    }
    ASSERT_TRUE(s.apply(*id, edit::Edit(std::move(batch))));
    const auto& cos = s.get(*id)->editor->cos;
    // A field counts as shown when none of its widgets has the Hidden bit, 2. A missing /F is
    // treated as not shown, because these widgets start with one. A name that is not in the form
    // would give true, so it is called here just for fields the form holds.
    const auto shown = [](const Document& doc, const std::string& name) {
        for (const auto& f : dovel_forms::read::fields(doc))
            if (f.name == name)
                for (const auto& w : f.widgets) {
                    const auto flags = doc.get(w.reference.num, w.reference.generation)->as_dict()->get("F");
                    if (!flags || (*flags->as_int() & 2) != 0) return false;
                }
        return true;
    };
    // 3 × 110. G comes last in the calculation order, so it has to see the totals that were
    // calculated earlier in the same edit.
    EXPECT_EQ(value_of(cos, "G"), "330");
    EXPECT_TRUE(shown(cos, "G")) << "the grand total is still hidden";
    // The saved file shows every total too.
    auto saved = s.save_bytes(*id);
    ASSERT_TRUE(saved) << saved.error().message();
    const auto reread = Document::open(*saved);
    ASSERT_TRUE(reread);
    for (const char* name : {"T1", "T2", "T3", "G"}) EXPECT_TRUE(shown(*reread, name)) << name << " hidden when saved";
    // Runs only where qpdf is installed. Its exit code 0 means no problems and 3 means warnings
    // without errors, and both are accepted.
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir dir;
        const auto file = dir / "tax.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, (*saved)->data(), (*saved)->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
        EXPECT_TRUE(check.exit_code == 0 || check.exit_code == 3) << check.out << check.err;
    }
    for (int n = 1; n <= 3; ++n) {
        const std::string name = fmt::format("T{}", n);
        EXPECT_EQ(value_of(cos, name), "110") << name;
        for (const auto& f : dovel_forms::read::fields(cos))
            if (f.name == name)
                for (const auto& w : f.widgets) {
                    const auto flags = cos.get(w.reference.num, w.reference.generation)->as_dict()->get("F");
                    EXPECT_TRUE(flags && (*flags->as_int() & 2) == 0) << name << " is still hidden";
                }
    }
    // A refused value is not stored, so the field stays as empty as it was, and it does not make
    // the whole edit fail.
    EXPECT_EQ(value_of(cos, "T4"), "") << "refused by its script";
    EXPECT_EQ(value_of(cos, "T5"), "") << "refused by its range";
    // Other kinds of notice are skipped. T4's script sets event.rc and gives no text, so its
    // warning has the general sentence, while AFRange_Validate supplies the text for T5. The
    // warnings follow the calculation order.
    std::vector<std::string> warnings;
    for (const auto& n : s.get(*id)->notices)
        if (const auto* failed = std::get_if<document::EditNotice::ScriptFailed>(&n.kind)) warnings.push_back(failed->sentence);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "the calculated value \"110\" of form field \"T4\" was refused by its validation (The value "
                  "entered is not valid for the field [ T4 ]); it keeps its value",
                  "the calculated value \"110\" of form field \"T5\" was refused by its validation (Invalid value: "
                  "must be greater than or equal to 0 and less than or equal to 50.); it keeps its value"}));
}

TEST(FormScriptsInSession, StoppedScriptsFailTheEditAndPoisonedSessionsRefuse) {
    session::Session s;
    auto id = s.open("loop.pdf", std::nullopt, bytes_of(sum_form("while \\(true\\) {}")), std::nullopt);
    ASSERT_TRUE(id);
    // The size is taken before the edit so that the test can show that a failed edit leaves no
    // undo step behind.
    const auto undo_before = s.get(*id)->editor->undo.size();
    auto r = s.apply(*id, edit::Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"5"}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("RuntimeLimitError"), std::string::npos) << r.error().message();
    // A was the field being filled, and it is back at its first value of 2: a script that stops
    // undoes the whole edit and not just the calculation.
    EXPECT_EQ(value_of(s.get(*id)->editor->cos, "A"), "2");
    EXPECT_EQ(s.get(*id)->editor->undo.size(), undo_before);

    // The session's script runtime is marked directly. The next edit is refused with a fixed
    // message before anything is filled in.
    s.get(*id)->script_session->poisoned = true;
    r = s.apply(*id, edit::Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"5"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "script runtime unavailable");
}

TEST(FormScriptsInSession, UsesScriptsByKind) {
    using edit::Edit;
    // Filling, resetting and applying script changes all count as using scripts, and deleting
    // pages does not.
    EXPECT_TRUE(history::uses_scripts(Edit(edit::FillField{"A", dovel_forms::FieldValue::Text{"5"}})));
    EXPECT_TRUE(history::uses_scripts(Edit(edit::ResetFields{})));
    EXPECT_TRUE(history::uses_scripts(Edit(edit::ApplyScriptChanges{})));
    EXPECT_FALSE(history::uses_scripts(Edit(edit::DeletePages{{0}})));
    // A batch is judged by the edits inside it, so one reset among page deletions is enough, and a
    // batch of page deletions alone does not count.
    EXPECT_TRUE(history::uses_scripts(Edit(edit::Batch{"b", {Edit(edit::DeletePages{{0}}), Edit(edit::ResetFields{})}})));
    EXPECT_FALSE(history::uses_scripts(Edit(edit::Batch{"b", {Edit(edit::DeletePages{{0}})}})));
}

}  // namespace js_adapter_test
}  // namespace dovel_engine::js
