// Type 3 fonts of planned text layers: the glyph procedures, widths and
// ToUnicode lines written, the 255-glyph limit, one font object shared by
// the pages of a document and its resource names.
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "edit/place.h"
#include "edit/test_util.h"
#include "edit/text/lines.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::place {
namespace {

using dovel_fonts::plan::PlannedGlyph;
using dovel_fonts::plan::PlannedType3;
using dovel_fonts::plan::TextPlan;

// Two pages; the second inherits its resources, which name a font DVOcr
// that is something else.
Document two_pages() {
    // Page 3 has its own empty Resources, which shut out the parent's, so DVOcr is free there.
    // Page 4 has none and inherits the entry pointing at object 9, so the same name is taken.
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources <</Font <</DVOcr 9 0 R>>>>>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources <<>>>>")
        .object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>")
        .object(9, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    return testing::open_pdf(b.build());
}

// The outline stays empty, so the procedure of such a glyph has a zero box and a fill with no
// path.
PlannedGlyph planned_glyph(char32_t c, double advance = 0.5) {
    PlannedGlyph g;
    g.character = c;
    g.advance = advance;
    return g;
}

// The stored bytes can be compared as text because the streams are written without a filter. An
// object that is no stream yields a marker text, which then shows up in the failed comparison.
std::string stream_text(const Document& doc, const Object& ref) {
    auto o = doc.resolve(ref);
    const auto* s = o->as_stream();
    if (!s) return "<not a stream>";
    auto v = s->data.view();
    return {v.begin(), v.end()};
}

// The reference is to a per-thread copy that the next call overwrites, so finish with one page's
// fonts before asking for another's. The page must exist and have both Resources and Font, as the
// optionals are dereferenced unchecked.
const Dict& page_fonts(const Document& doc, std::uint64_t page) {
    static thread_local Dict held;
    auto p = text::lines::page_dict(doc, page);
    auto r = doc.dict(*p->dict.get("Resources"));
    held = *doc.dict(*r->get("Font"));
    return held;
}

TEST(PlannedType3, ProceduresWidthsAndToUnicode) {
    Document doc = two_pages();
    TextPlan plan;
    PlannedType3 font;
    PlannedGlyph a = planned_glyph(U'A');
    // A negative fraction shows the box being floored rather than cut off: -12.3 becomes -13. The
    // empty second contour of the outline must leave no operators behind.
    a.x0 = -0.0123;
    a.y1 = 0.7;
    a.x1 = 0.61;
    a.outline = {{{0.12345, 0}, {0.1000004, 0.5}, {0.3, 0.7}}, {}};
    font.glyphs = {a, planned_glyph(U' ', 0.25), planned_glyph(U'\U0001F600', 1.0005)};
    plan.fonts.push_back(font);
    ASSERT_TRUE(add_type3_fonts(doc, 0, plan).has_value());
    ASSERT_TRUE(plan.fonts[0].object);
    EXPECT_EQ(plan.fonts[0].resource_name, "DVOcr");
    auto held = doc.get(plan.fonts[0].object->num, 0);
    const Dict& d = *held->as_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : d) keys.emplace_back(k);
    // The keys are compared in the order they were set, so reordering the set calls in
    // build_planned_font fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "Name", "FontBBox", "FontMatrix", "FirstChar", "LastChar",
                                              "Widths", "Encoding", "CharProcs", "ToUnicode"}));
    EXPECT_EQ(d.int_("LastChar"), 3);
    const auto* widths = d.get("Widths")->as_array();
    ASSERT_EQ(widths->size(), 3u);
    EXPECT_EQ((*widths)[0].as_f64(), 500);
    EXPECT_EQ((*widths)[2].as_f64(), 1001);  // 1000.5 rounds away from zero
    const Dict* procs = d.get("CharProcs")->as_dict();
    EXPECT_EQ(stream_text(doc, *procs->get("g01")),
              "500 0 -13 0 610 700 d1\n123.45 0 m\n100.0004 500 l\n300 700 l\nh\nf\n");
    EXPECT_EQ(stream_text(doc, *procs->get("g02")), "250 0 0 0 0 0 d1\nf\n");
    const std::string cmap = stream_text(doc, *d.get("ToUnicode"));
    // A character above U+FFFF is written as a UTF-16 surrogate pair: 1F600 less 10000 is F600,
    // whose upper ten bits 3D give D83D and lower ten bits 200 give DE00.
    EXPECT_NE(cmap.find("3 beginbfchar\n<01> <0041>\n<02> <0020>\n<03> <D83DDE00>\nendbfchar\n"), std::string::npos)
        << cmap;
    EXPECT_EQ(page_fonts(doc, 0).get("DVOcr")->as_ref(), plan.fonts[0].object);
}

TEST(PlannedType3, OneFontObjectPerDocumentRegisteredOnEachPage) {
    Document doc = two_pages();
    TextPlan plan;
    PlannedType3 font;
    font.glyphs = {planned_glyph(U'x')};
    plan.fonts.push_back(font);
    ASSERT_TRUE(add_type3_fonts(doc, 0, plan).has_value());
    const auto object = *plan.fonts[0].object;
    // Counted after the first page, so that the second call has to reuse the font, its procedures
    // and its ToUnicode stream.
    const auto count = doc.object_numbers().size();
    ASSERT_TRUE(add_type3_fonts(doc, 1, plan).has_value());
    EXPECT_EQ(doc.object_numbers().size(), count);  // nothing new written
    EXPECT_EQ(*plan.fonts[0].object, object);
    // The second page's inherited DVOcr is another font: the next free name.
    EXPECT_EQ(plan.fonts[0].resource_name, "DVOcr1");
    const Dict& second = page_fonts(doc, 1);
    EXPECT_EQ(second.get("DVOcr1")->as_ref(), object);
    EXPECT_EQ(second.get("DVOcr")->as_ref(), (ObjRef{9, 0}));  // the inherited entry kept
    // Registering again on the first page keeps the name that is free there.
    ASSERT_TRUE(add_type3_fonts(doc, 0, plan).has_value());
    EXPECT_EQ(plan.fonts[0].resource_name, "DVOcr1");
    // Page indexes start at 0, so 2 is one past the end of this document.
    EXPECT_EQ(add_type3_fonts(doc, 2, plan).error().message(), EditError::page(2).message());
    TextPlan empty;
    EXPECT_TRUE(add_type3_fonts(doc, 9, empty).has_value());  // nothing is read
}

TEST(PlannedType3, AtMost255GlyphsInOneFont) {
    Document doc = two_pages();
    TextPlan plan;
    PlannedType3 font;
    // 255 distinct characters, U+0100 to U+01FE, fill the codes 01 to FF exactly.
    for (char32_t c = 0x100; c < 0x100 + 255; ++c) font.glyphs.push_back(planned_glyph(c));
    plan.fonts.push_back(font);
    ASSERT_TRUE(add_type3_fonts(doc, 0, plan).has_value());
    auto held = doc.get(plan.fonts[0].object->num, 0);
    EXPECT_EQ(held->as_dict()->int_("LastChar"), 255);
    TextPlan over;
    // The first plan took a copy of font, so this one still has no object and the second call has
    // to build it, now with a 256th glyph.
    font.glyphs.push_back(planned_glyph(U'z'));
    over.fonts.push_back(font);
    auto r = add_type3_fonts(doc, 0, over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "too many unique characters for one font");
    // The refusal comes before the reference is put in the plan, so the font doesn't pass for one
    // already written.
    EXPECT_FALSE(over.fonts[0].object);
}

}  // namespace
}  // namespace dovel_edit::place
