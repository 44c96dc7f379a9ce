// Hairline fixing: one stream's rewriting operator by operator, Forms at
// their scales (versions, copies, names, nesting, budgets), Type 3 glyphs
// and tiling patterns, the document-level checks and counts, and saved
// files qpdf checks clean.
#include "edit/hairlines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/page_streams.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::hairlines {
namespace {

using dovel_cos::object::Object;
using dovel_testing::PdfBuilder;

std::string as_text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

Document open_hl(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return std::move(*doc);
}

// The decoded content of every stream of a page, joined.
std::string page_text(const Document& doc, std::size_t page) {
    const auto pages = dovel_model::pages(doc);
    auto read = page_streams::PageStreams::read(doc, pages.at(page).dict);
    std::string out;
    if (read)
        for (const auto& d : read->data) out += std::string(d.begin(), d.end());
    return out;
}

std::string stream_text(const Document& doc, ObjRef ref) {
    auto s = stream_of(doc, ref);
    if (!s) return "<none>";
    auto d = doc.decoding_view(*s).decoded();
    return d ? std::string(d->begin(), d->end()) : "<undecodable>";
}

// The reference a page's /XObject dictionary gives a name.
std::optional<ObjRef> xobject_of(const Document& doc, std::size_t page, const std::string& name) {
    const auto pages = dovel_model::pages(doc);
    const Object* r = pages.at(page).dict.get("Resources");
    auto res = r ? doc.resolve(*r) : nullptr;
    const auto* rd = res ? res->as_dict() : nullptr;
    const Object* x = rd ? rd->get("XObject") : nullptr;
    auto xo = x ? doc.resolve(*x) : nullptr;
    const auto* xd = xo ? xo->as_dict() : nullptr;
    const Object* e = xd ? xd->get(name) : nullptr;
    return e ? e->as_ref() : std::nullopt;
}

bool saves_clean(const Document& doc) {
    if (!dovel_testing::have_tool("qpdf")) return true;
    auto bytes = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!bytes) return false;
    dovel_testing::TempDir dir;
    const auto path = dir / "fixed.pdf";
    if (!dovel_testing::write_file(path, bytes->data(), bytes->size())) return false;
    return dovel_testing::run_tool({"qpdf", "--check", path.string()}).exit_code == 0;
}

TEST(HairlineRewrite, OneStreamOperatorByOperator) {
    // An ExtGState /G0 with /LW 0; /Fm0 a Form, /Im0 an image.
    const std::string file = PdfBuilder()
                                 .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                                 .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                                 .object(5, "<< /Type /ExtGState /LW 0 >>")
                                 .stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m 1 1 l S")
                                 .stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                            "/BitsPerComponent 8",
                                         "x")
                                 .build();
    const Document doc = open_hl(file);
    Dict res;
    {
        Dict gs, xo;
        gs.set("G0", Object::reference(5, 0));
        xo.set("Fm0", Object::reference(6, 0));
        xo.set("Im0", Object::reference(7, 0));
        res.set("ExtGState", Object(std::move(gs)));
        res.set("XObject", Object(std::move(xo)));
    }
    struct Case {
        const char* content;
        double narrower_than;
        const char* want;  // the rewritten stream, or "<none>"
        std::uint64_t fixed;
    };
    const Case cases[] = {
        {"0 0 m 100 0 l S", 0.216, "<none>", 0},
        {"0 w 0 0 m 100 0 l S", 0.216, "0 w\n0.72 w\n0 0 m\n100 0 l\nS\n0 w\n", 1},
        {"0.1 w 0 0 m 100 0 l S", 0.216, "0.1 w\n0.72 w\n0 0 m\n100 0 l\nS\n0.1 w\n", 1},
        {"0.5 0 0 0.5 0 0 cm 0.3 w 0 0 m 100 0 l S", 0.216,
         "0.5 0 0 0.5 0 0 cm\n0.3 w\n1.44 w\n0 0 m\n100 0 l\nS\n0.3 w\n", 1},
        // A singular matrix never draws a hairline, not even at width 0.
        {"0 0 0 0 0 0 cm 0 w 0 0 m 1 0 l S", 0.216, "<none>", 0},
        // Two subpaths: the width goes before the first "m".
        {"0 w 0 0 m 1 0 l 5 5 m 6 6 l S", 0.216, "0 w\n0.72 w\n0 0 m\n1 0 l\n5 5 m\n6 6 l\nS\n0 w\n", 1},
        // A fill ends the first path.
        {"0 0 10 10 re f 0 w 0 0 m 1 1 l S", 0.216, "0 0 10 10 re\nf\n0 w\n0.72 w\n0 0 m\n1 1 l\nS\n0 w\n", 1},
        // No path begun anywhere: directly before the stroke.
        {"0 w S", 0.216, "0 w\n0.72 w\nS\n0 w\n", 1},
        {"0 w 0 0 m 1 1 l B", 0.216, "0 w\n0.72 w\n0 0 m\n1 1 l\nB\n0 w\n", 1},
        {"0 w 0 0 m 1 1 l b*", 0.216, "0 w\n0.72 w\n0 0 m\n1 1 l\nb*\n0 w\n", 1},
        {"0 w 0 0 m 1 1 l f", 0.216, "<none>", 0},
        {"0 w 0 0 m 1 1 l n", 0.216, "<none>", 0},
        // The ExtGState's width counts; its dictionary is only read.
        {"/G0 gs 0 0 m 1 1 l S", 0.216, "/G0 gs\n0.72 w\n0 0 m\n1 1 l\nS\n0 w\n", 1},
        // "1 2 w" sets 2: not under 1.5 (a width of 1 would be).
        {"1 2 w 0 0 m 1 1 l S", 1.5, "<none>", 0},
        // narrower_than 0 fixes only widths of 0 or less.
        {"0.01 w 0 0 m 1 1 l S", 0, "<none>", 0},
        {"-1 w 0 0 m 1 1 l S", 0, "-1 w\n0.72 w\n0 0 m\n1 1 l\nS\n-1 w\n", 1},
        // Text and clipping do nothing; the hairline after them is fixed.
        {"BT /F1 12 Tf (x) Tj ET 0 0 5 5 re W n 0 w 0 0 m 1 1 l S", 0.216,
         "BT\n/F1 12 Tf\n(x) Tj\nET\n0 0 5 5 re\nW\nn\n0 w\n0.72 w\n0 0 m\n1 1 l\nS\n0 w\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        StrokeState st;
        std::vector<Drawn> drawn;
        const std::string_view text = c.content;
        auto r = rewrite({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, st, c.narrower_than, 0.72,
                         &res, doc, drawn, {});
        EXPECT_EQ(as_text(r.bytes), c.want);
        EXPECT_EQ(r.fixed, c.fixed);
    }

    // Forms are recorded with their state; images are not; renames apply
    // to the drawing at the scale key they name.
    StrokeState st;
    std::vector<Drawn> drawn;
    const std::string_view draws = "/Im0 Do 0.3 w /Fm0 Do 2 0 0 2 0 0 cm /Fm0 Do";
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(draws.data()), draws.size()};
    EXPECT_FALSE(rewrite(bytes, st, 0.216, 0.72, &res, doc, drawn, {}).bytes);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].name, "Fm0");
    EXPECT_EQ(drawn[0].form, (ObjRef{6, 0}));
    EXPECT_EQ(drawn[0].line_width, 0.3);
    EXPECT_EQ(drawn[1].ctm, (Six{2, 0, 0, 2, 0, 0}));
    RenameMap renames{{{"Fm0", scale_key({2, 0, 0, 2, 0, 0}, 0.3)}, "Fm0_hl1"}};
    StrokeState again;
    std::vector<Drawn> thrown;
    EXPECT_EQ(as_text(rewrite(bytes, again, 0.216, 0.72, &res, doc, thrown, renames).bytes),
              "/Im0 Do\n0.3 w\n/Fm0 Do\n2 0 0 2 0 0 cm\n/Fm0_hl1 Do\n");
}

TEST(HairlineRewrite, SavedStatesAreBoundedAndPathsDoNotCrossStreams) {
    Document doc = open_hl(PdfBuilder::minimal().build());
    // The i-th "q" saves the width i: 512 remain, the oldest dropped.
    std::string content;
    for (int i = 1; i <= 600; ++i) content += std::to_string(i) + " w q ";
    for (int i = 0; i < 600; ++i) content += "Q ";
    StrokeState st;
    std::vector<Drawn> drawn;
    rewrite({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, st, 0.216, 0.72, nullptr, doc,
            drawn, {});
    EXPECT_TRUE(st.saved.empty());
    EXPECT_EQ(st.line_width, 89);

    // A path begun in the first stream of a context and stroked in the
    // second is not fixed.
    hairlines::Run run;
    const std::string a = "0 w 0 0 m 1 1 l", b = "S";
    const std::vector<Bytes> streams{Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())};
    const StrokeState start;
    auto r = fix_context(doc, run, 0.216, 0.72, streams, start, nullptr, 0);
    EXPECT_EQ(r.fixed, 0u);
    EXPECT_FALSE(r.changed[0]);
    EXPECT_FALSE(r.changed[1]);

    // Operands after a stream's last operator (an operation the next
    // stream finishes) are kept when the stream is rewritten.
    const std::string split = "0 w 0 0 m 1 1 l S BT /F1";
    StrokeState fresh;
    std::vector<Drawn> none;
    EXPECT_EQ(as_text(rewrite({reinterpret_cast<const std::uint8_t*>(split.data()), split.size()}, fresh, 0.216, 0.72,
                              nullptr, doc, none, {})
                          .bytes),
              "0 w\n0.72 w\n0 0 m\n1 1 l\nS\n0 w\nBT\n /F1");
}

TEST(HairlineDocument, ChecksComeFirstAndNothingToFixChangesNothing) {
    struct Case {
        Hairlines settings;
        std::vector<std::uint64_t> pages;
        const char* error;  // nullptr: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* kRange = "the hairline widths must be numbers of points, above 0 and at most 10";
    const Case cases[] = {
        {{0.216, 0.72}, {0}, nullptr},
        {{0.216, 0}, {0}, kRange},
        {{0.216, 10.5}, {0}, kRange},
        {{-1, 0.72}, {0}, kRange},
        {{nan, 0.72}, {0}, kRange},
        {{0.216, nan}, {0}, kRange},
        {{0, 10}, {0}, nullptr},
        {{10, 10}, {0}, nullptr},
        // The page is checked before the widths.
        {{0.216, 0}, {1}, "page 2 does not exist"},
    };
    for (const Case& c : cases) {
        Document doc = open_hl(PdfBuilder::minimal("0 w 0 0 m 100 0 l S").build());
        auto r = fix_hairlines(doc, c.pages, c.settings);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            EXPECT_TRUE(doc.modified_objects().empty());
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->fixed, 1u);
        }
    }
    // The Part's example: width 0 always counts.
    Document doc = open_hl(PdfBuilder::minimal("0 w 0 0 m 100 0 l S").build());
    auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0}, {0.216, 0.72});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fixed, 1u);
    EXPECT_EQ(r->pages, 1u);
    EXPECT_EQ(r->elsewhere, 0u);
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(page_text(doc, 0), "0 w\n0.72 w\n0 0 m\n100 0 l\nS\n0 w\n");
    EXPECT_TRUE(saves_clean(doc));

    Document plain = open_hl(PdfBuilder::minimal("2 w 0 0 m 100 0 l S").build());
    auto none = fix_hairlines(plain, std::vector<std::uint64_t>{0}, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->fixed + none->pages + none->elsewhere, 0u);
    EXPECT_TRUE(plain.modified_objects().empty());
}

// Two pages (3 and 4, contents 5 and 6) sharing a resources dictionary
// that names the Form 7 (stroking at 0.3) as Fm0, plus `extra` entries.
std::string two_page_forms(const std::string& first, const std::string& second, const std::string& extra_xobjects = "",
                           bool inherit = false) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string resources = "<< /XObject << /Fm0 7 0 R " + extra_xobjects + " >> >>";
    if (inherit) {
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources " + resources + " >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>");
    } else {
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources " + resources +
                        " >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources " + resources +
                        " >>");
    }
    b.stream(5, "", first);
    b.stream(6, "", second);
    b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0.3 w 0 0 m 100 0 l S");
    b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
    return b.build();
}

TEST(HairlineForms, VersionsPerScaleWithCopiesAndNames) {
    const Hairlines settings{0.216, 0.72};
    const std::vector<std::uint64_t> first{0};
    const std::string fixed_form = "0.3 w\n1.44 w\n0 0 m\n100 0 l\nS\n0.3 w\n";
    {
        // Scale 1 first: the Form stays; the half-size drawing gets a copy
        // named Fm0_hl1.
        Document doc = open_hl(two_page_forms("/Fm0 Do 0.5 0 0 0.5 0 0 cm /Fm0 Do", "", "", false));
        auto r = fix_hairlines(doc, first, settings);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->fixed, 1u);
        EXPECT_EQ(page_text(doc, 0), "/Fm0 Do\n0.5 0 0 0.5 0 0 cm\n/Fm0_hl1 Do\n");
        EXPECT_EQ(xobject_of(doc, 0, "Fm0"), (ObjRef{7, 0}));
        auto copy = xobject_of(doc, 0, "Fm0_hl1");
        ASSERT_TRUE(copy);
        EXPECT_NE(*copy, (ObjRef{7, 0}));
        EXPECT_EQ(stream_text(doc, *copy), fixed_form);
        EXPECT_EQ(stream_text(doc, {7, 0}), "0.3 w 0 0 m 100 0 l S");
        EXPECT_TRUE(saves_clean(doc));
    }
    {
        // Half size first: the Form itself is fixed; scale 1 gets an
        // unchanged copy as Fm0_hl1. Page 2 (which names the Form without
        // drawing it) is in the list too, so nothing outside it draws it.
        Document doc = open_hl(two_page_forms("q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q /Fm0 Do", ""));
        auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0, 1}, settings);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fixed, 1u);
        EXPECT_EQ(r->pages, 1u);
        EXPECT_EQ(stream_text(doc, {7, 0}), fixed_form);
        EXPECT_EQ(xobject_of(doc, 0, "Fm0"), (ObjRef{7, 0}));
        auto unchanged = xobject_of(doc, 0, "Fm0_hl1");
        ASSERT_TRUE(unchanged);
        EXPECT_EQ(stream_text(doc, *unchanged), "0.3 w 0 0 m 100 0 l S");
        EXPECT_EQ(page_text(doc, 0), "q\n0.5 0 0 0.5 0 0 cm\n/Fm0 Do\nQ\n/Fm0_hl1 Do\n");
    }
    {
        // A taken Fm0_hl1 makes the copy Fm0_hl2.
        Document doc = open_hl(two_page_forms("/Fm0 Do 0.5 0 0 0.5 0 0 cm /Fm0 Do", "", "/Fm0_hl1 8 0 R"));
        ASSERT_TRUE(fix_hairlines(doc, first, settings));
        EXPECT_EQ(page_text(doc, 0), "/Fm0 Do\n0.5 0 0 0.5 0 0 cm\n/Fm0_hl2 Do\n");
        EXPECT_EQ(xobject_of(doc, 0, "Fm0_hl1"), (ObjRef{8, 0}));
    }
    {
        // Drawn by a page outside the list: the chosen page gets a fixed
        // copy under the same name, the other page keeps the Form.
        Document doc = open_hl(two_page_forms("0.5 0 0 0.5 0 0 cm /Fm0 Do", "0.5 0 0 0.5 0 0 cm /Fm0 Do"));
        auto r = fix_hairlines(doc, first, settings);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fixed, 1u);
        auto mine = xobject_of(doc, 0, "Fm0");
        ASSERT_TRUE(mine);
        EXPECT_NE(*mine, (ObjRef{7, 0}));
        EXPECT_EQ(stream_text(doc, *mine), fixed_form);
        EXPECT_EQ(xobject_of(doc, 1, "Fm0"), (ObjRef{7, 0}));
        EXPECT_EQ(stream_text(doc, {7, 0}), "0.3 w 0 0 m 100 0 l S");
        EXPECT_EQ(page_text(doc, 1), "0.5 0 0 0.5 0 0 cm /Fm0 Do");
        EXPECT_TRUE(saves_clean(doc));
    }
    {
        // Ten drawings at one scale key are one processing; two chosen
        // pages drawing it the same way count it once, on the first page.
        std::string ten;
        for (int i = 0; i < 10; ++i) ten += "q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q ";
        Document doc = open_hl(two_page_forms(ten, "0.5 0 0 0.5 0 0 cm /Fm0 Do"));
        auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0, 1}, settings);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fixed, 1u);
        EXPECT_EQ(r->pages, 1u);
    }
    {
        // A page inheriting its resources gets its own direct ones when a
        // drawing needs a copy.
        Document doc = open_hl(two_page_forms("0.5 0 0 0.5 0 0 cm /Fm0 Do", "0.5 0 0 0.5 0 0 cm /Fm0 Do", "", true));
        ASSERT_TRUE(fix_hairlines(doc, first, settings));
        auto page = doc.get(3, 0);
        ASSERT_TRUE(page && page->as_dict());
        const Object* own = page->as_dict()->get("Resources");
        ASSERT_TRUE(own && own->as_dict());
        ASSERT_TRUE(own->as_dict()->get("XObject") && own->as_dict()->get("XObject")->as_dict());
        EXPECT_NE(xobject_of(doc, 0, "Fm0"), (ObjRef{7, 0}));
        EXPECT_EQ(xobject_of(doc, 1, "Fm0"), (ObjRef{7, 0}));
        EXPECT_TRUE(saves_clean(doc));
    }
}

TEST(HairlineForms, NestingAndSelfDrawingAreBounded) {
    // Forms 10..44 each draw the next; every one strokes a hairline.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject "
                "<< /N 10 0 R >> >> >>");
    b.stream(4, "", "/N Do");
    for (int k = 10; k <= 44; ++k) {
        const std::string res =
            k < 44 ? "/Resources << /XObject << /N " + std::to_string(k + 1) + " 0 R >> >>" : std::string();
        b.stream(static_cast<std::uint32_t>(k), "/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + res,
                 "0 w 0 0 m 1 1 l S /N Do");
    }
    Document doc = open_hl(b.build());
    auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0}, {});
    ASSERT_TRUE(r);
    // Levels 1 to 32 (Forms 10..41) are fixed; the 33rd keeps its bytes.
    EXPECT_EQ(r->fixed, 32u);
    EXPECT_NE(stream_text(doc, {41, 0}).find("0.72 w"), std::string::npos);
    EXPECT_EQ(stream_text(doc, {42, 0}), "0 w 0 0 m 1 1 l S /N Do");

    // A Form drawing itself shrinking every time ends within the budget
    // and the depth.
    PdfBuilder self;
    self.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    self.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    self.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject "
                   "<< /S 5 0 R >> >> >>");
    self.stream(4, "", "/S Do");
    self.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /S 5 0 R >> >>",
                "0.5 w 0 0 m 1 1 l S 0.9 0 0 0.9 0 0 cm /S Do");
    Document looped = open_hl(self.build());
    auto l = fix_hairlines(looped, std::vector<std::uint64_t>{0}, {});
    ASSERT_TRUE(l);
    EXPECT_GT(l->fixed, 0u);
    EXPECT_LE(l->fixed, 32u);
    EXPECT_TRUE(saves_clean(looped));

    // The call's decoding allowance: once spent, the rest keep their bytes
    // and the run says so.
    hairlines::Run run;
    const std::string big(600 * 1024, ' ');
    PdfBuilder many;
    many.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    many.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    many.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 w 0 0 m 1 1 l S" + big);
    many.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 w 0 0 m 1 1 l S" + big);
    Document forms = open_hl(many.build());
    Dict xo;
    xo.set("A", Object::reference(5, 0));
    xo.set("B", Object::reference(6, 0));
    Dict res;
    res.set("XObject", Object(std::move(xo)));
    run.allowance = 1024 * 1024;
    const std::string draw = "/A Do /B Do";
    auto c = fix_context(forms, run, 0.216, 0.72, {Bytes(draw.begin(), draw.end())}, StrokeState{}, &res, 0);
    EXPECT_EQ(c.fixed, 1u);
    EXPECT_TRUE(run.truncated);
}

TEST(HairlineGlyphsAndPatterns, OnRequestOnceEachAndCountedElsewhere) {
    // A Type 3 font without /FontMatrix (glyph stroke 10 wide is 0.1 on the
    // page) and a tiling pattern also used by an annotation appearance.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [9 0 R] /Resources "
                "<< /Font << /T3 5 0 R >> /Pattern << /P0 7 0 R >> >> >>");
    b.stream(4, "", "BT /T3 10 Tf (a) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /CharProcs << /a 6 0 R >> /Encoding << "
                "/Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>");
    b.stream(6, "", "1000 0 d0 10 w 0 0 m 1000 0 l S");
    b.stream(7, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
             "0 w 0 0 m 10 10 l S");
    b.object(9, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 10 0 R >> >>");
    b.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Pattern << /P0 7 0 R >> >>",
             "/Pattern cs /P0 scn 0 0 10 10 re f");
    const std::string file = b.build();
    {
        Document doc = open_hl(file);
        auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0}, {});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fixed, 0u);
        EXPECT_TRUE(doc.modified_objects().empty());
    }
    Document doc = open_hl(file);
    auto r = fix_hairlines(doc, std::vector<std::uint64_t>{0, 0}, {0.216, 0.72, true, true});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->fixed, 2u);       // the glyph and the pattern, once each although the page is listed twice
    EXPECT_EQ(r->pages, 1u);
    EXPECT_EQ(r->elsewhere, 1u);   // the pattern the appearance also draws
    EXPECT_EQ(stream_text(doc, {6, 0}), "1000 0 d0\n10 w\n72 w\n0 0 m\n1000 0 l\nS\n10 w\n");
    EXPECT_EQ(stream_text(doc, {7, 0}), "0 w\n0.72 w\n0 0 m\n10 10 l\nS\n0 w\n");
    EXPECT_TRUE(saves_clean(doc));
}

TEST(HairlineDocument, DrawnElsewhereHoldsOtherPagesAndAppearances) {
    Document doc = open_hl(two_page_forms("/Fm0 Do", "/Fm0 Do"));
    EXPECT_TRUE(drawn_elsewhere(doc, std::vector<std::uint64_t>{0, 1}).empty());
    const auto other = drawn_elsewhere(doc, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(other.contains(ObjRef{7, 0}));
}

}  // namespace
}  // namespace dovel_edit::hairlines
