// Picture stamps, Fill & Sign and 3D models through the dispatch: every
// refusal in its order and words, the boxes of typed text and marks on
// upright and turned pages, the date settings, reading model files within
// their limit, and saved results that qpdf accepts and read back.
#include "automation/fill_sign_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <tuple>

#include <filesystem>
#include <fstream>

#include "annot/appearance.h"
#include "annot/lookup.h"
#include "engine/dates.h"
#include "automation/model3d.h"
#include "engine/signature_fixtures.h"
#include "fonts/script.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace fill_sign_test {

using nlohmann::json;

// Page 1 upright, page 2 turned by 90, page 3 by 270; each 612 x 792.
std::string three_pages() {
    // The page size stands once, on the page tree node, and the three pages inherit it. /Rotate
    // leaves user space alone, so a point such as [100, 100] means the same place in every page's
    // own coordinates while "right" and "down" as seen differ. That difference is what the size
    // and placement checks rely on.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
    return b.build();
}

// Opens the bytes under the name "f.pdf" without touching the disk. EXPECT does not stop the test,
// so a failed open is recorded and the caller goes on with id 0.
DocId open(Automation& a, const std::string& text = three_pages()) {
    auto id = a.session().open("f.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Success becomes "ok", so one EXPECT_EQ on the text checks both that a call was refused and what
// it said.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Takes the first item of the output, which must be JSON: std::get throws if it holds a picture. A
// refused call is reported with its message and yields a null value.
json result_of(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// `args` is a copy, so the case tables stay as written and can be dumped in failure messages. Page
// 1 is filled in only where a case names no page, so a deliberate {"page", 9} survives.
json with(DocId id, json args) {
    args["doc"] = id;
    if (!args.contains("page")) args["page"] = 1;
    return args;
}

// An ASSERT returns from the function it stands in. A failed write therefore marks the test as
// failed but does not end it; the caller carries on without the file.
void write(const std::filesystem::path& p, std::string_view bytes) {
    ASSERT_TRUE(dovel_testing::write_file(p, bytes.data(), bytes.size()));
}

// The newest comment of a 0-based page in the document's inspection model:
// the one at the highest /Annots position.
const dovel_render::inspect::model::Annotation* newest(Automation& a, DocId id, std::size_t page) {
    // Null when the document is unknown or the page has no comment. The result points at an
    // element of the model's own list, so the tests read it before they make the next edit.
    const auto* doc = a.session().get(id);
    const dovel_render::inspect::model::Annotation* out = nullptr;
    if (!doc) return out;
    for (const auto& c : doc->info().annotations) {
        if (c.page == page && (!out || c.index > out->index)) out = &c;
    }
    return out;
}

// The dictionary of the annotation at a 0-based page and position.
dovel_cos::object::Dict annot_at(Automation& a, DocId id, std::size_t page, std::size_t position) {
    // Anything that can't be found, whether the document, its editor, the page or the position,
    // gives an empty dictionary. That makes annot_at(...).empty() usable as a check that nothing
    // was added.
    const auto* doc = a.session().get(id);
    if (!doc || !doc->editor) return {};
    const auto& cos = doc->editor->cos;
    auto pages = dovel_annot::lookup::page_refs(cos);
    if (!pages || page >= pages->size()) return {};
    const auto items = dovel_annot::lookup::annots(cos, (*pages)[page]);
    return position < items.size() ? cos.dict(items[position]).value_or(dovel_cos::object::Dict()) : dovel_cos::object::Dict();
}

// Many cases carry more than one thing to object to, and the expected text shows which check comes
// first. x.png is not created here, for instance, yet a sensitivity of 101 is answered with the
// sensitivity message, so the range is checked before the picture is read. Keep such double faults
// when editing a case, or the order is no longer tested.
TEST(FillSignAdd, RefusalsInTheirOrder) {
    Automation a;
    const DocId id = open(a);
    struct Case {
        json args;
        std::string message;
    };
    // The numbers sit just outside their ranges: 3.99 and 300.5 around 4–300 for font_size, 12.01
    // and -1 around 0–12 for border, 101 and -1 around 0–100 for sensitivity. Type names are
    // case-sensitive, so "Text" is unknown. An empty message means that only the refusal itself is
    // checked.
    const std::vector<Case> cases = {
        {{{"border_shape", "hexagon"}, {"page", 9}}, ""},  // the shape is read first
        {{{"at", {1, 1}}, {"type", "text"}, {"scan", true}}, "scan and sensitivity need path, a photo of a signature on paper"},
        {{{"at", {1, 1}}, {"type", "text"}, {"sensitivity", 5}}, "scan and sensitivity need path, a photo of a signature on paper"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"sensitivity", 5}, {"path", "x.png"}}, "sensitivity is only for scan: true"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"sensitivity", 101}, {"scan", true}, {"path", "x.png"}},
         "sensitivity must be 0–100, got 101"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"sensitivity", -1}, {"scan", true}, {"path", "x.png"}},
         "sensitivity must be 0–100, got -1"},
        {{{"at", {1, 1}}, {"type", "check"}, {"color", "red"}}, "color is only for type text or date"},
        {{{"at", {1, 1}}, {"type", "dot"}, {"font_size", 12}}, "font_size is only for type text or date"},
        {{{"at", {1, 1}}, {"type", "text"}, {"font_size", 3.99}}, "font_size must be 4–300 pt"},
        {{{"at", {1, 1}}, {"type", "text"}, {"font_size", 300.5}}, "font_size must be 4–300 pt"},
        {{{"at", {1, 1}}, {"type", "line"}, {"border", 1}}, "border is only for type text or date"},
        {{{"at", {1, 1}}, {"type", "text"}, {"border", 12.01}}, "border must be 0–12 pt"},
        {{{"at", {1, 1}}, {"type", "text"}, {"border", -1}}, "border must be 0–12 pt"},
        {{{"at", {1, 1}}, {"type", "text"}, {"border_color", "red"}}, "border_color needs a border"},
        {{{"at", {1, 1}}, {"type", "cross"}, {"border_shape", "rectangle"}}, "border_shape is only for type text or date"},
        {{{"at", {1, 1}}, {"type", "text"}, {"border_shape", "oval"}}, "border_shape needs a border"},
        {{{"at", {1, 1}}, {"type", "text"}, {"path", "x.png"}},
         "path is only for an image signature or initials; pass either path or text"},
        {{{"at", {1, 1}}, {"type", "initials"}, {"path", "x.png"}, {"text", "AB"}},
         "path is only for an image signature or initials; pass either path or text"},
        {{{"at", {1, 1}}, {"type", "Text"}}, "unknown type \"Text\""},
        {{{"at", {1, 1}}, {"type", "date"}, {"language", "xx"}},
         "unknown date language \"xx\" (see fill_sign_date_format)"},
        {{{"at", {1, 1}}, {"type", "date"}, {"format", "yyyy-mm-dd HH"}},
         "`H` is a time letter (H h M s t); put \\ before it to show it as is"},
        {{{"at", {1, 1}}, {"type", "date"}, {"format", "dddd"}, {"language", "ru"}}, "can't be written into the PDF"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"text", "Ann \u674e"}},
         "the signature script font can't draw \"\u674e\" (U+674E); type the signature in Latin, Cyrillic or Greek "
         "letters, or pass `path` to a PNG or JPEG image of it instead of `text`"},
        {{{"at", {1, 1}}, {"type", "initials"}, {"text", "\u0e01"}},
         "the signature script font can't draw \"\u0e01\" (U+0E01); type the initials in Latin, Cyrillic or Greek "
         "letters, or pass `path` to a PNG or JPEG image of it instead of `text`"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"text", "   "}}, "text has nothing to draw"},
        {{{"at", {1, 1}}, {"type", "signature"}, {"text", std::string(257, 'a')}}, "text has nothing to draw"},
        {{{"at", {1, 1}}, {"type", "initials"}, {"path", "no-such-picture.png"}}, "no-such-picture.png"},
    };
    // Each refusal must contain the expected words, and most must equal them. Two kinds are left
    // at the looser check because the table holds just a part of their text: the date that can't
    // be written, and the picture that does not exist, where only the file name is listed.
    for (const auto& c : cases) {
        auto r = a.call("fill_sign_add", with(id, c.args));
        ASSERT_FALSE(r) << c.args.dump();
        if (c.message.empty()) continue;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.args.dump() << ": " << r.error().message();
        if (c.message.find("can't be written") == std::string::npos && !c.message.ends_with(".png")) {
            EXPECT_EQ(r.error().message(), c.message) << c.args.dump();
        }
    }
    // Without the dispatcher's check of required arguments.
    EXPECT_EQ(err_of(comment_tools::fill_sign_add(a, "fill_sign_add", with(id, {{"type", "text"}}))),
              "Fill & Sign needs `at`");
    // A refusal must leave the document untouched. The loop uses one document for all its cases,
    // so a single stray comment from any of them shows up here.
    EXPECT_TRUE(a.session().get(id)->info().annotations.empty());
}

// The anchor is the corner that looks top-left to the reader, so the box grows from it in a
// different direction for each rotation: right and down at 0, along +y and +x at 90, left and up
// at 180, along -y and -x at 270. Width and height trade axes at 90 and 270.
TEST(TypewriterBox, WidthHeightAndPlacementByRotation) {
    const double s = 10;
    const double tw = dovel_annot::appearance::text_width("Hello world", s);
    struct Case {
        const char* text;
        double border;
        bool circle;
        std::uint16_t rotation;
        std::array<double, 4> want;
    };
    // At size 10 a line takes 12 points and the box adds 6, so one line gives 18 and two give 30.
    // "\r\n" counts as one line break; read as two, it would make the second case 42 tall.
    const double W = tw + 8, H = 18;
    // A border widens the box on all four sides: with 2 points, x runs from 98 to 102 + W and y
    // from 480 to 502. The last case is the narrow "i" in a circle, where the least width of 20
    // does not apply: its box is the text's width plus 8, plus 1 point of border at each side.
    const std::vector<Case> cases = {
        {"Hello world", 0, false, 0, {100, 500 - H, 100 + W, 500}},
        {"Hello world", 0, false, 90, {100, 500, 100 + H, 500 + W}},
        {"Hello world", 0, false, 180, {100 - W, 500, 100, 500 + H}},
        {"Hello world", 0, false, 270, {100 - H, 500 - W, 100, 500}},
        {"Hello world", 2, false, 0, {98, 500 - H - 2, 102 + W, 502}},
        {"Hello world\r\nHello world", 0, false, 0, {100, 500 - 30, 100 + W, 500}},
        {"", 0, false, 0, {100, 482, 120, 500}},       // the least width, one line
        {"i", 1, true, 0, {99, 481, 101 + dovel_annot::appearance::text_width("i", s) + 8, 501}},
    };
    for (const auto& c : cases) {
        const auto r = comment_tools::typewriter_box(c.text, s, c.border, c.circle, c.rotation, {100, 500});
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], c.want[i], 1e-9) << c.text << " " << c.rotation << " " << i;
    }
    // A long line is held to 600 and wraps.
    const std::string long_text(400, 'm');
    // The text has no spaces, so it can fit only by being broken inside the word. The expected
    // height comes from wrapping the same text at 596, which is 4 less than the box's width; a
    // change to the wrapping width in the tool has to be matched here.
    const auto r = comment_tools::typewriter_box(long_text, s, 0, false, 0, {0, 1000});
    EXPECT_DOUBLE_EQ(r[2] - r[0], 600);
    const auto lines = dovel_annot::appearance::wrap(long_text, s, 596);
    EXPECT_GT(lines.size(), 1u);
    EXPECT_NEAR(r[3] - r[1], static_cast<double>(lines.size()) * 12 + 6, 1e-9);
}

// Marks are stamps of a fixed size, while typed text and dates are FreeText boxes. The line mark
// shows the effect of rotation: 36 by 4 on the upright page becomes 4 by 36 in user space on pages
// 2 and 3, so that it still looks horizontal to the reader. The text cases take in both ends of
// the font size range, 4 and 300, and the largest border, 12.
TEST(FillSignAdd, TextAndMarksAreFillAndSignComments) {
    Automation a;
    const DocId id = open(a);
    struct Case {
        json args;
        std::string subtype;
        double w, h;  // the rectangle's size in user space; 0: not checked
    };
    const std::vector<Case> cases = {
        {{{"type", "check"}, {"at", {100, 100}}}, "Stamp", 12, 12},
        {{{"type", "cross"}, {"at", {100, 100}}, {"page", 2}}, "Stamp", 12, 12},
        {{{"type", "dot"}, {"at", {100, 100}}}, "Stamp", 12, 12},
        {{{"type", "line"}, {"at", {100, 100}}}, "Stamp", 36, 4},
        {{{"type", "line"}, {"at", {100, 100}}, {"page", 2}}, "Stamp", 4, 36},
        {{{"type", "line"}, {"at", {100, 100}}, {"page", 3}}, "Stamp", 4, 36},
        {{{"type", "text"}, {"at", {100, 100}}, {"text", "Ann"}, {"color", "#ff0000"}}, "FreeText", 0, 0},
        {{{"type", "text"}, {"at", {100, 100}}, {"text", "Ann"}, {"border_shape", "rectangle"}, {"font_size", 4}},
         "FreeText", 0, 0},
        {{{"type", "text"}, {"at", {100, 100}}, {"text", "Ann"}, {"border", 12}, {"border_shape", "circle"},
          {"border_color", "blue"}, {"font_size", 300}},
         "FreeText", 0, 0},
        {{{"type", "date"}, {"at", {100, 100}}, {"format", "dd.mm.yyyy"}}, "FreeText", 0, 0},
    };
    for (const auto& c : cases) {
        auto r = a.call("fill_sign_add", with(id, c.args));
        ASSERT_TRUE(r) << c.args.dump() << ": " << err_of(r);
        // The tool counts pages from 1 and the model from 0, hence the subtraction; a case without
        // a page means page 1.
        const auto* comment = newest(a, id, c.args.value("page", 1) - 1);
        ASSERT_TRUE(comment) << c.args.dump();
        EXPECT_EQ(comment->subtype, c.subtype) << c.args.dump();
        EXPECT_TRUE(comment->fill_sign) << c.args.dump();
        // Text boxes have 0 here because their size depends on font metrics, which the typewriter
        // box test covers.
        if (c.w > 0) {
            EXPECT_NEAR(comment->rect[2] - comment->rect[0], c.w, 1e-3) << c.args.dump();
            EXPECT_NEAR(comment->rect[3] - comment->rect[1], c.h, 1e-3) << c.args.dump();
        }
        // No case passes an author, so this is the default name.
        EXPECT_EQ(comment->author.value_or(""), "Dovel");
    }
    // The date case must stay the last one added to page 1: the check below takes the newest
    // comment there and compares it with the session's own text for the same format.
    const auto today = a.session().today_text("dd.mm.yyyy", std::nullopt);
    ASSERT_TRUE(today);
    EXPECT_EQ(newest(a, id, 0)->contents.value_or(""), *today);
}

TEST(FillSignDateFormat, ReadsAndSetsTheSessionsSettings) {
    Automation a;
    // A call without arguments changes nothing and returns the current settings, here the defaults
    // of a fresh session.
    auto first = result_of(a.call("fill_sign_date_format", json::object()));
    EXPECT_EQ(first["format"], "m/d/yyyy");
    EXPECT_EQ(first["language"], "auto");
    // The sizes are asserted first so that the indexes that follow are valid. Checking the first
    // and last entries as well pins down the order of both lists; a new language or preset means
    // changing these numbers.
    ASSERT_EQ(first["languages"].size(), 35u);
    EXPECT_EQ(first["languages"][0], (json{{"code", "en"}, {"name", "English"}}));
    EXPECT_EQ(first["languages"][34], (json{{"code", "nb"}, {"name", "Norsk bokmål"}}));
    ASSERT_EQ(first["presets"].size(), 14u);
    EXPECT_EQ(first["presets"][0], "m/d/yyyy");
    EXPECT_EQ(first["presets"][13], "dddd, mmmm d, yyyy");
    EXPECT_EQ(first["unwritable"], "");
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so the list comes out alphabetical whatever order
    // the tool filled it in. Comparing the whole list also catches an extra key.
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "language", "languages", "presets", "today", "unwritable"}));

    // Spaces around the format are dropped, and the language code is accepted in any case and kept
    // in lower case.
    auto set = result_of(a.call("fill_sign_date_format", {{"format", " dd.mm.yyyy "}, {"language", "DE"}}));
    EXPECT_EQ(set["format"], "dd.mm.yyyy");
    EXPECT_EQ(set["language"], "de");
    // A bad format changes neither setting, even with a good language.
    auto bad = a.call("fill_sign_date_format", {{"format", "q"}, {"language", "fr"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), dovel_engine::dates::check_date_format("q").error());
    auto unknown = a.call("fill_sign_date_format", {{"language", "xx"}});
    ASSERT_FALSE(unknown);
    // rfind with position 0 tests for a prefix. The message goes on to list the codes, and only
    // its beginning is fixed here.
    EXPECT_EQ(unknown.error().message().rfind("unknown date language \"xx\" (use one of en, ja,", 0), 0u);
    EXPECT_EQ(err_of(a.call("fill_sign_date_format", {{"format", 5}})), "format must be a string");
    EXPECT_EQ(err_of(a.call("fill_sign_date_format", {{"language", true}})), "language must be a string");
    // Null counts as not given, so this call only reads. It is also where the refused calls above
    // are shown to have changed nothing: "fr" came with a bad format, and the language is still
    // "de".
    auto kept = result_of(a.call("fill_sign_date_format", {{"format", nullptr}}));
    EXPECT_EQ(kept["format"], "dd.mm.yyyy");
    EXPECT_EQ(kept["language"], "de");
    auto cleared = result_of(a.call("fill_sign_date_format", {{"language", "  AUTO "}, {"format", "m/d/yyyy"}}));
    EXPECT_EQ(cleared["language"], "auto");
    EXPECT_EQ(cleared["format"], "m/d/yyyy");
    // The setting is accepted even though the month name can't be written into a PDF; "unwritable"
    // then holds a text instead of being empty. The refusal comes later, when fill_sign_add is
    // asked for such a date.
    auto russian = result_of(a.call("fill_sign_date_format", {{"language", "ru"}, {"format", "mmmm"}}));
    EXPECT_NE(russian["unwritable"], "");
}

TEST(StampCustom, RefusalsNamesPagesAndLines) {
    Automation a;
    const DocId id = open(a);
    const dovel_testing::TempDir dir;
    const std::string pdf = three_pages();
    // The same PDF under three names, to test the name a stamp takes from its file. Only the last
    // extension goes, so "report.final.pdf" gives "report.final"; "plain" is kept whole; ".pdf"
    // gives an empty name. That "plain" opens at all shows the extension is not needed to
    // recognise a PDF.
    write(dir.path() / "report.final.pdf", pdf);
    write(dir.path() / "plain", pdf);
    write(dir.path() / ".pdf", pdf);
    const std::string src = (dir.path() / "report.final.pdf").string();
    const std::string box = "rect must be [x0, y0, x1, y1] with each side at least 1 pt and at most 14400 pt";
    struct Case {
        json args;
        std::string message;
    };
    // The box cases miss the limits by half a point: a side of 0.5 is below 1, and 14400.5 is
    // above 14400. The source file has three pages, so file_page 4 is the first one that does not
    // exist.
    const std::vector<Case> refusals = {
        {{{"rect", {0, 0, 50, 50}}, {"at", {1, 1}}, {"path", src}}, "pass at (a point) or rect (a box), not both"},
        {{{"path", src}}, "a stamp (its centre, or pass rect) needs `at`"},
        {{{"rect", {0, 0, 0.5, 100}}, {"path", src}}, box},
        {{{"rect", {0, 0, 100, 14400.5}}, {"path", src}}, box},
        {{{"rect", {0, 0, 100}}, {"path", src}}, "rect must be an array of 4 numbers"},
        {{{"at", {1, 1}}}, "missing argument path"},
        {{{"at", {1, 1}}, {"path", src}, {"file_page", 4}}, "page 4 does not exist"},
    };
    for (const auto& c : refusals) {
        auto r = a.call("stamp_custom", with(id, c.args));
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.args.dump() << ": " << r.error().message();
    }
    EXPECT_TRUE(a.session().get(id)->info().annotations.empty());

    struct Made {
        json args;
        std::string contents;
    };
    // Accepted input at the edges. A box of exactly 14400 points fits, and the null "at" beside it
    // counts as absent, or the two would clash. A file_page of 0 or -3 is no error, unlike one
    // past the end. A given name replaces the file's, a blank line is allowed, and the text of a
    // line does not change the comment's contents.
    const std::vector<Made> made = {
        {{{"rect", {0, 0, 14400, 14400}}, {"at", nullptr}, {"path", src}}, "report.final"},
        {{{"at", {300, 300}}, {"path", (dir.path() / "plain").string()}, {"file_page", 0}}, "plain"},
        {{{"at", {300, 300}}, {"path", (dir.path() / ".pdf").string()}, {"file_page", -3}}, ""},
        {{{"at", {300, 300}}, {"path", src}, {"name", "Mine"}, {"file_page", 2}, {"line", "   "}}, "Mine"},
        {{{"at", {300, 300}}, {"path", src}, {"page", 2}, {"line", " by {name} on {date} "}, {"author", " Ann "}},
         "report.final"},
    };
    for (const auto& m : made) {
        auto r = a.call("stamp_custom", with(id, m.args));
        ASSERT_TRUE(r) << m.args.dump() << ": " << err_of(r);
        const auto* c = newest(a, id, m.args.value("page", 1) - 1);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->subtype, "Stamp");
        EXPECT_EQ(c->contents.value_or(""), m.contents) << m.args.dump();
    }
    // The last case is the only stamp on page 2. Its author was passed as " Ann ", so this also
    // checks that surrounding spaces are removed.
    EXPECT_EQ(newest(a, id, 1)->author.value_or(""), "Ann");
}

// The kind of model is decided by its first bytes. PRC needs three, while U3D needs a fourth that
// is zero, which is why "U3D" alone and "U3DX more" are refused. The explicit length of 4 in the
// strings matters: without it the literal would end at the zero byte and lose it.
TEST(ReadModel, SignaturesAndTheSizeLimit) {
    const dovel_testing::TempDir dir;
    struct Case {
        std::string bytes;
        std::string message;  // empty: read
    };
    const std::string not_model = "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)";
    const std::vector<Case> cases = {
        {"", not_model},
        {"PR", not_model},
        {"PRC", ""},
        {"U3D", not_model},
        {std::string("U3D\0", 4), ""},
        {"U3DX more", not_model},
        {std::string("U3D\0", 4) + std::string(5000, 'x'), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The files are called m0, m1 and so on, without an extension, so the outcome can depend
        // only on their bytes.
        const auto p = dir.path() / fmt::format("m{}", n++);
        write(p, c.bytes);
        auto r = model3d::read_model(p);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(std::string((*r)->begin(), (*r)->end()), c.bytes);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.message);
        }
    }
    const auto missing = model3d::read_model(dir.path() / "none.u3d");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir.path() / "none.u3d").string() + ": No such file or directory");
    // Files of exactly the limit and one byte more, sparse on disk.
    const auto largest = dir.path() / "largest.u3d";
    write(largest, std::string("U3D\0", 4));
    // Growing the file fills it with zeros after the signature, so it still counts as U3D. The
    // limit is 268435456 bytes, or 256 MiB, and a file of exactly that size must be read.
    std::filesystem::resize_file(largest, model3d::kMaxModelFile);
    auto read = model3d::read_model(largest);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)->size(), model3d::kMaxModelFile);
    // Lets go of the 256 MiB buffer before the next files are read.
    read = {};
    // Read into the room its stated size reserved: the end of the file never
    // makes the buffer grow.
    const auto middling = dir.path() / "middling.u3d";
    write(middling, std::string("U3D\0", 4));
    std::filesystem::resize_file(middling, (3u << 20) + 5);
    auto middle = model3d::read_model(middling);
    ASSERT_TRUE(middle) << middle.error();
    EXPECT_EQ((*middle)->size(), (3u << 20) + 5);
    // The file has 3145733 bytes, and the buffer may have room for just one more. A buffer that
    // grew by steps would normally end up well above that.
    EXPECT_LE((*middle)->capacity(), (3u << 20) + 6);
    // A pipe is refused at once, with no writer at its other end: it is
    // never waited on.
    const auto pipe = dir.path() / "pipe.u3d";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. If the check for a regular file were lost or came after such an open, this test
    // would hang rather than fail.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto from_pipe = model3d::read_model(pipe);
    ASSERT_FALSE(from_pipe);
    EXPECT_EQ(from_pipe.error(), pipe.string() + ": not a regular file");
    // Reuses the file that was accepted above, so the one added byte is the only difference
    // between the two outcomes.
    std::filesystem::resize_file(largest, model3d::kMaxModelFile + 1);
    EXPECT_EQ(model3d::read_model(largest).error(), "the 3D model is 268435457 bytes; the largest accepted is 268435456");
}

TEST(ModelAdd, RefusalsDescriptionsPostersAndTheSavedFile) {
    Automation a;
    const DocId id = open(a);
    const dovel_testing::TempDir dir;
    const std::string u3d = std::string("U3D\0", 4) + "model body";
    write(dir.path() / "gear.box.u3d", u3d);
    write(dir.path() / ".u3d", u3d);
    write(dir.path() / "poster.pdf", three_pages());
    write(dir.path() / "bad.u3d", "U3DX");
    const std::string model = (dir.path() / "gear.box.u3d").string();
    const std::string sides = "rect must be [x0, y0, x1, y1] with each side at least 1 pt and at most 14400 pt";
    struct Case {
        json args;
        std::string message;
    };
    // Activation names are case-sensitive, so "Click" is refused. bad.u3d has the right extension
    // but a wrong fourth byte, and the poster has three pages, so poster_page 4 is one too many.
    const std::vector<Case> refusals = {
        {{{"page", 4}, {"path", model}, {"rect", {0, 0, 10, 10}}}, "page 4 is out of range: the document has 3 pages"},
        {{{"path", model}}, "missing argument rect"},
        {{{"path", model}, {"rect", {1, 2, 3}}}, "rect must be an array of 4 numbers"},
        {{{"path", model}, {"rect", {0, 0, 0.5, 10}}}, sides},
        {{{"path", model}, {"rect", {0, 0, 14400.5, 10}}}, sides},
        {{{"path", model}, {"rect", {0, 0, 10, 10}}, {"activation", "Click"}},
         "activation must be one of: click, page_open, page_visible"},
        {{{"rect", {0, 0, 10, 10}}}, "missing argument path"},
        {{{"rect", {0, 0, 10, 10}}, {"path", (dir.path() / "bad.u3d").string()}},
         "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"},
        {{{"rect", {0, 0, 10, 10}}, {"path", model}, {"poster", (dir.path() / "poster.pdf").string()},
          {"poster_page", 4}},
         "page 4"},
    };
    for (const auto& c : refusals) {
        auto r = a.call("model_add", with(id, c.args));
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.args.dump() << ": " << r.error().message();
    }
    EXPECT_TRUE(annot_at(a, id, 0, 0).empty());

    struct Made {
        json args;
        std::string description;
    };
    // The first box is 14400 by 1, both limits at once. The second has its corners in reverse
    // order and is still accepted. An empty name that is passed stays empty instead of falling
    // back to "gear.box", while ".u3d" has no name to fall back to. A poster_page of 0 is
    // accepted.
    const std::vector<Made> made = {
        {{{"rect", {10, 10, 14410, 11}}, {"path", model}}, "gear.box"},
        {{{"rect", {200, 200, 100, 100}}, {"path", (dir.path() / ".u3d").string()}, {"activation", "page_open"}}, ""},
        {{{"rect", {100, 100, 300, 300}}, {"path", model}, {"name", ""}, {"poster", (dir.path() / "poster.pdf").string()},
          {"poster_page", 0}},
         ""},
        {{{"rect", {100, 100, 300, 300}}, {"path", model}, {"name", "Gear"}, {"page", 2},
          {"poster", (dir.path() / "poster.pdf").string()}, {"poster_page", 3}},
         "Gear"},
    };
    // Counts the models added to pages 1 and 2, which gives the next one's position in /Annots,
    // since new annotations are appended. A case on page 3 would need a larger array.
    std::array<std::size_t, 2> added{};
    for (const auto& m : made) {
        auto r = a.call("model_add", with(id, m.args));
        ASSERT_TRUE(r) << m.args.dump() << ": " << err_of(r);
        const std::size_t page = m.args.value("page", 1) - 1;
        const auto d = annot_at(a, id, page, added[page]++);
        EXPECT_EQ(d.name("Subtype"), "3D") << m.args.dump();
        // A missing /Contents and an empty one both read as "", so the cases that expect no
        // description accept either.
        const auto* contents = d.get("Contents");
        EXPECT_EQ(contents && contents->as_string() ? contents->as_string()->to_text() : "", m.description)
            << m.args.dump();
    }
    const auto* doc = a.session().get(id);
    auto listed = doc->model_3d_annotations(0);
    ASSERT_TRUE(listed) << listed.error();
    // Three of the four models went to page 1. The first of them came from gear.box.u3d, and its
    // bytes must come back exactly as they were in the file.
    EXPECT_EQ(listed->size(), 3u);
    auto read = doc->model_3d(0, (*listed)[0]);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), u3d);
    // Positions are counted from 0 in the call and from 1 in the message, so 99 is reported as
    // comment 100 on page 1.
    EXPECT_EQ(doc->model_3d(0, 99).error(), "there is no comment 100 on page 1");

    // Runs only where qpdf is installed. Its exit code 0 means neither errors nor warnings, so a
    // damaged structure that qpdf could repair also fails.
    if (dovel_testing::have_tool("qpdf")) {
        const auto out = dir.path() / "out.pdf";
        ASSERT_TRUE(a.call("doc_save", {{"doc", id}, {"path", out.string()}})) << "save";
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    }
}

}  // namespace fill_sign_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace fill_sign_pictures_test {

using nlohmann::json;
namespace fx = dovel_engine::signature_fixtures;

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

DocId open(Automation& a) {
    const std::string text = fill_sign_test::three_pages();
    auto id = a.session().open("f.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Returns the path as a string, ready to use as an argument. EXPECT is used because ASSERT does
// not compile in a function that returns a value.
std::string put(const dovel_testing::TempDir& dir, const std::string& name, const fx::Bytes& bytes) {
    const auto path = dir.path() / name;
    EXPECT_TRUE(dovel_testing::write_file(path, reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return path.string();
}

// A photo of paper with a dark wavy stroke across its middle.
fx::Bytes photo_file(std::uint32_t w, std::uint32_t h) {
    // For a 900 x 600 photo the stroke covers columns 226 to 674, swings 75 rows either side of
    // row 300 and is about 6 pixels thick. The ink is dark blue, (30, 30, 160), on light grey
    // paper of 235, and a wide margin on all sides stays clean. `mid` is a double, so `y - mid`
    // can be negative although `y` is unsigned.
    return fx::png_of(w, h, PNG_COLOR_TYPE_RGB, 8, [w, h](std::uint32_t x, std::uint32_t y) {
        const double mid = h / 2.0 + h / 8.0 * std::sin(x / 30.0);
        const bool ink = x > w / 4 && x < 3 * w / 4 && std::fabs(y - mid) < 3;
        const std::uint16_t v = ink ? 30 : 235;
        return std::vector<std::uint16_t>{v, v, static_cast<std::uint16_t>(ink ? 160 : 235)};
    });
}

TEST(FillSignAdd, PictureSignaturesAndTheirRefusals) {
    Automation a;
    const DocId id = open(a);
    const dovel_testing::TempDir dir;
    const auto png = put(dir, "sig.png", fx::png_of(300, 100, PNG_COLOR_TYPE_RGBA, 8, fx::flat({0, 0, 90, 255})));
    // JPEG data under a .png name, and below it a GIF header under one. The first is placed and
    // the second refused, so the format is taken from the content.
    const auto jpeg_named_png = put(dir, "jpeg.png", fx::jpeg_of(64, 32, 3, fx::flat({20, 20, 20})));
    const auto gif = put(dir, "pic.png", fx::Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    // One byte more than 4 MiB, which is 4194304. The bytes form no picture, yet the answer is
    // about the size, so that is checked before decoding. The parentheses matter: they ask for a
    // count of equal bytes, where braces would list two values.
    const auto big = put(dir, "big.png", fx::Bytes(fx::Bytes::size_type(4194305), 0x89));
    // Evenly grey paper without ink: a valid picture in which a scan finds nothing to cut out.
    const auto blank = put(dir, "blank.png", fx::png_of(700, 1000, PNG_COLOR_TYPE_GRAY, 8, fx::flat({235})));
    const auto photo = put(dir, "photo.png", photo_file(900, 600));
    struct Case {
        json args;
        std::string message;
    };
    const Case refusals[] = {
        {{{"type", "signature"}, {"path", gif}}, "Choose a PNG or JPEG image."},
        {{{"type", "signature"}, {"path", big}},
         "Choose an image smaller than 4 MiB and 32 megapixels (at most 8192 pixels per side)."},
        {{{"type", "signature"}, {"path", gif}, {"scan", true}}, "Choose a PNG or JPEG photo."},
        {{{"type", "initials"}, {"path", blank}, {"scan", true}},
         "No signature was found in the frame. Move the frame over the signature or raise the ink sensitivity."},
    };
    for (const Case& c : refusals) {
        json args = c.args;
        args["doc"] = id;
        args["page"] = 1;
        args["at"] = {100, 100};
        auto r = a.call("fill_sign_add", args);
        EXPECT_EQ(err_of(r), c.message) << c.args.dump();
    }
    EXPECT_TRUE(a.session().get(id)->info().annotations.empty());
    // Placed: a 300 x 100 picture fills 96 x 32 points from the anchor; on
    // the page turned by 90 it runs along +y.
    for (auto [page, path, scan] : {std::tuple{1, png, false}, std::tuple{2, png, false},
                                    std::tuple{1, jpeg_named_png, false}, std::tuple{3, photo, true}}) {
        json args = {{"doc", id}, {"page", page}, {"at", {100, 200}}, {"type", "signature"}, {"path", path}};
        if (scan) args["scan"] = true;
        auto r = a.call("fill_sign_add", args);
        ASSERT_TRUE(r) << err_of(r) << " " << path;
        const auto* doc = a.session().get(id);
        const auto* c = fill_sign_test::newest(a, id, static_cast<std::size_t>(page - 1));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->subtype, "Stamp");
        // A stamp alone is not enough: the comment must also be recognised as holding a signature
        // picture, which is what sets it apart from marks and typed signatures.
        auto ref = dovel_annot::lookup::signature_image(doc->editor->cos, c->page, c->index);
        ASSERT_TRUE(ref && *ref) << path;
        // The height is brought to 32 and the width follows: 300 x 32 / 100 = 96. On page 2 the
        // same picture has its sides swapped in user space.
        if (path == png && page == 1) {
            EXPECT_NEAR(c->rect[2] - c->rect[0], 96, 0.01);
            EXPECT_NEAR(c->rect[3] - c->rect[1], 32, 0.01);
        }
        if (path == png && page == 2) {
            EXPECT_NEAR(c->rect[2] - c->rect[0], 32, 0.01);
            EXPECT_NEAR(c->rect[3] - c->rect[1], 96, 0.01);
        }
    }
    // One comment for each of the four placements. Undo then names the edit it took back, so
    // placing a picture must be a single step with its own label.
    EXPECT_EQ(a.session().get(id)->info().annotations.size(), 4u);
    auto undone = a.session().undo(id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, "Add signature");
}

TEST(FillSignAdd, TypedSignaturesAreOutlines) {
    // Typed signatures are drawn from the script font, so without it there is nothing to test.
    if (dovel_fonts::script::SCRIPT_FACE.program()->empty()) GTEST_SKIP() << "fonts-dancingscript is not installed";
    Automation a;
    const DocId id = open(a);
    for (auto [type, page] : {std::pair{"signature", 1}, std::pair{"initials", 2}}) {
        auto r = a.call("fill_sign_add",
                        {{"doc", id}, {"page", page}, {"at", {100, 200}}, {"type", type}, {"text", "Jane Doe"}});
        ASSERT_TRUE(r) << err_of(r);
        const auto* c = fill_sign_test::newest(a, id, static_cast<std::size_t>(page - 1));
        ASSERT_TRUE(c);
        // `type` is a plain C string, so it is made a std::string first; == would otherwise
        // compare addresses. Only the height is checked, because the width depends on the font.
        const double tall = std::string(type) == "initials" ? 24 : 32;
        // Page 2 is turned by 90: the box's height runs along x.
        EXPECT_NEAR(page == 1 ? c->rect[3] - c->rect[1] : c->rect[2] - c->rect[0], tall, 0.01) << type;
    }
    // A typed signature is drawn as outlines and holds no picture, so there is no image layer to
    // preview.
    auto again = a.call("comment_image_preview", {{"doc", id}, {"page", 1}, {"index", 1}});
    EXPECT_EQ(err_of(again), "choose an image signature or initials");
}

TEST(CommentImagePreview, LayersOfAPlacedPicture) {
    Automation a;
    const DocId id = open(a);
    const dovel_testing::TempDir dir;
    const auto png = put(dir, "sig.png", fx::png_of(60, 20, PNG_COLOR_TYPE_RGBA, 8, fx::flat({0, 0, 200, 128})));
    // The order of these two calls fixes the indexes used below, which count from 1: the picture
    // is comment 1 of page 2 and the note is comment 2.
    ASSERT_TRUE(a.call("fill_sign_add", {{"doc", id}, {"page", 2}, {"at", {100, 200}}, {"type", "initials"}, {"path", png}}));
    ASSERT_TRUE(a.call("comment_add", {{"doc", id}, {"page", 2}, {"type", "note"}, {"at", {300, 300}}, {"contents", "hi"}}));
    struct Case {
        json args;
        std::string message;
    };
    const Case refusals[] = {
        {{{"index", 2}}, "choose an image signature or initials"},
        {{{"index", 1}, {"dpi", 601}}, "dpi must be between 1 and 600"},
        {{{"index", 1}, {"dpi", 0.5}}, "dpi must be between 1 and 600"},
        {{{"index", 1}, {"dpi", "96"}}, "dpi must be a number"},
        {{{"index", 1}, {"layer", "Image"}}, "layer must be background or image"},
    };
    for (const Case& c : refusals) {
        json args = c.args;
        args["doc"] = id;
        args["page"] = 2;
        EXPECT_EQ(err_of(a.call("comment_image_preview", args)), c.message) << c.args.dump();
    }
    auto image = a.call("comment_image_preview", {{"doc", id}, {"page", 2}, {"index", 1}, {"layer", "image"}});
    ASSERT_TRUE(image) << err_of(image);
    // The output is the description followed by the picture. The size is asserted first because
    // both are then reached by index.
    ASSERT_EQ(image->size(), 2u);
    const json& info = std::get<json>((*image)[0]);
    EXPECT_EQ(info["layer"], "image");
    EXPECT_EQ(info["page"], 2);
    EXPECT_EQ(info["index"], 1);
    EXPECT_EQ(info["rotation"], 90);
    EXPECT_EQ(info["dpi"], 96);
    EXPECT_EQ(info["opacity"], 1);
    EXPECT_TRUE(info["image_rotation"].is_number_integer());
    ASSERT_EQ(info["rect"].size(), 4u);
    // Initials are 24 points tall, so the 60 x 20 picture becomes 72 x 24. The 72 lies along x
    // although page 2 is turned by 90, so this box describes the page as it is seen; in user space
    // the x side would be 24.
    EXPECT_NEAR(info["rect"][2].get<double>() - info["rect"][0].get<double>(), 72, 0.01);
    const auto& picture = std::get<Image>((*image)[1]);
    // The image layer keeps the picture's own pixels; neither the 72-point box nor the dpi scales
    // it.
    EXPECT_EQ(picture.width, 60u);
    EXPECT_EQ(picture.height, 20u);
    // Byte 25 of a PNG is the colour type: 8 bytes of signature, 4 of length, 4 of chunk name, 4
    // each of width and height, and 1 of bit depth come before it. The source was half
    // transparent, and type 6 shows that the alpha channel was not flattened away.
    EXPECT_EQ((*picture.png)[25], 6);  // RGBA: the alpha is kept
    // No layer is named, so this gets the default, the background. At 72 dpi a point is one pixel,
    // which makes the expected size the page's own, 612 x 792, with its sides swapped by the
    // rotation.
    auto background = a.call("comment_image_preview", {{"doc", id}, {"page", 2}, {"index", 1}, {"dpi", 72}});
    ASSERT_TRUE(background) << err_of(background);
    const auto& page = std::get<Image>((*background)[1]);
    EXPECT_EQ(page.width, 792u);  // turned page shown landscape
    EXPECT_EQ(page.height, 612u);
    // Still just the picture and the note: making previews adds nothing to the document and
    // removes nothing from it.
    EXPECT_EQ(a.session().get(id)->info().annotations.size(), 2u);
}

}  // namespace fill_sign_pictures_test
}  // namespace dovel_automation
