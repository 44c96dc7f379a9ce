/*
 * Builds PDFs in memory and checks the font list read from them: the fields of each font, how
 * entries merge and sort, which forms and appearances contribute, and how often shared
 * dictionaries are visited. Several tests run once with the lazy reader and once with the
 * whole-file one, and expect the same result from both. Where visits matter, a reader is wrapped
 * in Counting and given to an Inspector, whose fonts method is then called directly, so the
 * counters show the work of that walk.
 */
#include <gtest/gtest.h>

#include <map>


#include "render/inspect/core.h"
#include "render/inspect/resources.h"
#include "render/test_util.h"

namespace fonts_test {

using namespace dovel_render::inspect;
using dovel_render::test_util::filled;
using dovel_render::test_util::pages_doc;
namespace structure_t = dovel_render::structure;

// These texts are written out again instead of being taken from reason_text, so a change of
// wording there makes the tests fail.
const std::string kNamed =
    "names one of the standard 14 fonts, or a well-known alias of one, whose metrics are exact";
// The 18 spaces at the start of the second literal belong to the expected text.
const std::string kHint =
    "not embedded and not a known family, but its name hints at one (Serif, Roman or Mono),"
    "                  so the nearest standard-14 face was chosen from that hint";
const std::string kFlags =
    "not embedded and not a known family, so the nearest standard-14 face was chosen by its descriptor flags";
const std::string kScript =
    "no licensed face is available for the script this font declares, so nothing is drawn for it rather than "
    "the wrong glyphs";

// Covers the hint, script face, built-in family and no-reason cases directly. The remaining texts
// are checked through real font dictionaries in the next test.
TEST(Fonts, ReasonTextsByteForByte) {
    using R = dovel_fonts::fallback::Reason;
    EXPECT_EQ(resources::reason_text(R::StandardFromHint), kHint);
    // Both searches must stop at the same place, the first "),". With fewer spaces the longer
    // pattern would not be found and the positions would differ.
    EXPECT_EQ(kHint.find("),                  so"), kHint.find("),") + 0) << "18 spaces after the comma";
    EXPECT_EQ(resources::reason_text(R::ScriptFace), "substituted by a face for the script the font declares");
    EXPECT_EQ(resources::reason_text(R::BuiltinFamily),
              "this exact family is available, so no other family was chosen");
    EXPECT_FALSE(resources::reason_text(R::None));
}

// One row of the table below: the source of a font dictionary, then what is expected of it. Rows
// are filled by position, so the order of the members must match them; an empty pair of braces
// means that the optional field must be unset.
struct Font {
    std::string dict;
    std::string name, subtype;
    std::optional<std::string> encoding, substitute, reason;
    bool embedded = false, subset = false;
};

TEST(Fonts, EachFontDictionaryRead) {
    // The rows sit at the edges of font_info. "ABCDEF+" has nothing after its tag and "AbCDEF" has
    // a small letter, so both names stay whole. Flags 262145 is 262144 + 1, force bold and fixed
    // pitch, which gives Courier-Bold; -1 and 4294967296 are out of range, count as 0 and give
    // Helvetica. An embedded font has neither substitute nor reason, even with flags set. MSMincho
    // has a reason but no substitute, because no face exists for its script.
    const Font cases[] = {
        {"<< /Subtype /TrueType /BaseFont /ABCDEF+Georgia /FontDescriptor << /Flags 2 >> >>", "Georgia",
         "TrueType", {}, "Times-Roman", kFlags, false, true},
        {"<< /Subtype /Type1 /BaseFont /ABCDEF+ >>", "ABCDEF+", "Type1", {}, "Helvetica", kFlags, false, false},
        {"<< /Subtype /Type1 /BaseFont /AbCDEF+Georgia >>", "AbCDEF+Georgia", "Type1", {}, "Helvetica", kFlags,
         false, false},
        {"<< /Subtype /Type3 /Encoding << /Differences [] >> >>", "(unnamed)", "Type3", "Custom", {}, {}, true,
         false},
        {"<< /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>", "Helvetica-Bold", "Type1",
         "WinAnsiEncoding", "Helvetica-Bold", kNamed, false, false},
        {"<< /Subtype /Type1 /BaseFont /DejaVuSerif >>", "DejaVuSerif", "Type1", {}, "Times-Roman", kHint, false,
         false},
        {"<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor << /Flags 262145 >> >>", "Odd", "TrueType", {},
         "Courier-Bold", kFlags, false, false},
        {"<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor << /Flags -1 >> >>", "Odd", "TrueType", {},
         "Helvetica", kFlags, false, false},
        {"<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor << /Flags 4294967296 >> >>", "Odd", "TrueType", {},
         "Helvetica", kFlags, false, false},
        {"<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor << /Flags 1 /FontFile2 9 0 R >> >>", "Odd",
         "TrueType", {}, {}, {}, true, false},
        {"<< /Subtype /Type0 /BaseFont /MSMincho /Encoding 9 0 R /DescendantFonts [<< /Subtype /CIDFontType2 "
         "/CIDSystemInfo << /Ordering (Japan1) >> /FontDescriptor << /Flags 1 >> >>] >>",
         "MSMincho", "Type0", "Embedded CMap", {}, kScript, false, false},
        {"<< /Subtype /Type0 /BaseFont /Emb /DescendantFonts [<< /FontDescriptor << /FontFile3 1 0 R >> >>] >>",
         "Emb", "Type0", {}, {}, {}, true, false},
    };
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            auto pdf = pages_doc(1, "", "/Resources << /Font << /F1 10 0 R >> >>");
            // Object 10 is the page's only font, so each row gets a document of its own and the
            // list must hold one entry.
            pdf.object(10, c.dict);
            // An empty stream is enough for the rows that point to object 9: an /Encoding only has
            // to be a stream, and a font file only has to be named.
            pdf.object(9, "<< /Length 0 >>\nstream\n\nendstream");
            auto info = filled(pdf.build(), 1, whole);
            // An assertion that stops the test, since the next line reads element 0 and an empty
            // list has none.
            ASSERT_EQ(info.fonts.size(), 1u) << c.dict;
            const auto& f = info.fonts[0];
            EXPECT_EQ(f.name, c.name) << c.dict;
            EXPECT_EQ(f.subtype, c.subtype) << c.dict;
            EXPECT_EQ(f.encoding, c.encoding) << c.dict;
            EXPECT_EQ(f.substitute, c.substitute) << c.dict;
            EXPECT_EQ(f.reason, c.reason) << c.dict;
            EXPECT_EQ(f.embedded, c.embedded) << c.dict;
            EXPECT_EQ(f.subset, c.subset) << c.dict;
        }
    }
}

// Six dictionaries give five entries, because name, subtype and embedding together form the key.
// The three entries called b differ in subtype or embedding and stay apart.
TEST(Fonts, DistinctKeysSortedByName) {
    auto pdf = pages_doc(3);
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R >> >> >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /A 10 0 R /B 13 0 R /C 14 0 R >> >> >>");
    // The third page adds nothing: its font loses the tag, becomes a plain "a" of Type1 and
    // matches object 11, which was listed first.
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /X 15 0 R >> >> >>");
    pdf.object(10, "<< /Subtype /Type1 /BaseFont /b >>");
    pdf.object(11, "<< /Subtype /Type1 /BaseFont /a >>");
    pdf.object(12, "<< /Subtype /Type1 /BaseFont /ab >>");
    pdf.object(13, "<< /Subtype /TrueType /BaseFont /b >>");                                  // other subtype
    pdf.object(14, "<< /Subtype /Type1 /BaseFont /b /FontDescriptor << /FontFile 1 0 R >> >>");  // embedded
    pdf.object(15, "<< /Subtype /Type1 /BaseFont /QWERTY+a >>");  // same key as /a once the tag is removed
    auto info = filled(pdf.build(), 3);
    std::vector<std::string> got;
    for (const auto& f : info.fonts) got.push_back(f.name + "/" + f.subtype + (f.embedded ? "/e" : ""));
    // The names sort as a, ab, b. The three b entries keep the order in which they were found:
    // object 10 on the first page, then 13 and 14 on the second.
    EXPECT_EQ(got, (std::vector<std::string>{"a/Type1", "ab/Type1", "b/Type1", "b/TrueType", "b/Type1/e"}));
}

// Fonts drawn only inside form XObjects, or in the shown appearance of an
// annotation, are the page's fonts too, however deep the forms nest (up to
// the form depth), each form read once.
TEST(Fonts, FontsInsideForms) {
    // The argument is pasted in as the value of /Resources, so it can be a dictionary or a
    // reference such as "22 0 R".
    auto form = [](const std::string& resources) {
        return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources +
               " /Length 0 >>\nstream\n\nendstream";
    };
    auto pdf = pages_doc(2);
    // /I is an image, so the font in its resources must not be listed.
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 10 0 R >> "
                  "/XObject << /A 20 0 R /I 25 0 R >> >> >>");
    // Form 20 is named by both pages, under different names. The annotations are on this page
    // only.
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /B 20 0 R /C 24 0 R >> >> "
                  "/Annots [30 0 R 31 0 R] >>");
    // A text widget's appearance (no /Subtype: an appearance is a form
    // anyway) and a check box shown in its /Off state.
    pdf.object(30, "<< /Subtype /Widget /Rect [0 0 1 1] /AP << /N 32 0 R >> >>");
    // /AS picks /Off, so only object 34 is read and the font of the /Yes state stays out of the
    // list.
    pdf.object(31, "<< /Subtype /Widget /Rect [0 0 1 1] /AS /Off /AP << /N << /Yes 33 0 R /Off 34 0 R >> >> >>");
    pdf.object(32, "<< /Resources << /Font << /W 15 0 R >> >> /Length 0 >>\nstream\n\nendstream");
    pdf.object(33, "<< /Resources << /Font << /Z 16 0 R >> >> /Length 0 >>\nstream\n\nendstream");
    pdf.object(34, "<< /Resources << /Font << /Z 17 0 R >> >> /Length 0 >>\nstream\n\nendstream");
    pdf.object(15, "<< /Subtype /Type1 /BaseFont /WidgetFont >>");
    pdf.object(16, "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>");
    pdf.object(17, "<< /Subtype /Type1 /BaseFont /OffState >>");
    pdf.object(10, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
    // The form names itself as /Self. The walk must end there and still go on to /N.
    pdf.object(20, form("<< /Font << /F 11 0 R >> /XObject << /Self 20 0 R /N 21 0 R >> >>"));
    // The resources of this form are a separate object, so the reference has to be followed to
    // reach its fonts.
    pdf.object(21, form("22 0 R"));
    // /F is the Helvetica the first page already uses, so only the Type3 font is new here.
    pdf.object(22, "<< /Font << /G 12 0 R /F 10 0 R >> >>");
    pdf.object(24, form("<< /Font << /H 13 0 R >> >>"));
    // The image has a font in its resources on purpose: only its /Subtype keeps that font out.
    pdf.object(25, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                   "/ColorSpace /DeviceGray /Resources << /Font << /I 14 0 R >> >> /Length 1 >>\nstream\nx\nendstream");
    pdf.object(11, "<< /Subtype /TrueType /BaseFont /ABCDEF+Georgia /FontDescriptor << /FontFile2 9 0 R >> >>");
    pdf.object(12, "<< /Subtype /Type3 /BaseFont /Marks >>");
    pdf.object(13, "<< /Subtype /Type1 /BaseFont /Courier >>");
    pdf.object(14, "<< /Subtype /Type1 /BaseFont /NotAForm >>");
    pdf.object(9, "<< /Length 0 >>\nstream\n\nendstream");
    const auto file = pdf.build();
    for (bool whole : {false, true}) {
        auto info = filled(file, 2, whole);
        std::vector<std::string> got;
        for (const auto& f : info.fonts) got.push_back(f.name + "/" + f.subtype + (f.subset ? "/s" : ""));
        // ZapfDingbats, from the state not shown, and NotAForm, from the image, are missing.
        // Georgia is marked as a subset because its tag was removed.
        EXPECT_EQ(got, (std::vector<std::string>{"Courier/Type1", "Georgia/TrueType/s", "Helvetica/Type1",
                                                 "Marks/Type3", "OffState/Type1", "WidgetFont/Type1"}))
            << (whole ? "whole file" : "lazy");
    }
    // A chain of nested forms: the fonts of the 32nd level are listed, the 33rd's are not.
    for (int levels : {32, 33}) {
        // Object 100 + i is level i + 1, so 32 levels end at object 131. Only the deepest form has
        // a font, and an entry in the list therefore proves that the walk got that far.
        auto deep = pages_doc(1, "", "/Resources << /XObject << /X 100 0 R >> >>");
        for (int i = 0; i < levels; ++i) {
            const std::string next = i + 1 < levels ? "/XObject << /X " + std::to_string(101 + i) + " 0 R >> " : "";
            const std::string font = i + 1 == levels ? "/Font << /F 10 0 R >> " : "";
            deep.object(100 + i, form("<< " + font + next + ">>"));
        }
        deep.object(10, "<< /Subtype /Type1 /BaseFont /Deepest >>");
        for (bool whole : {false, true}) {
            auto info = filled(deep.build(), 1, whole);
            // Level 1 is read at depth 0 and level 32 at depth 31. Level 33 would need depth 32,
            // where form_fonts turns back.
            EXPECT_EQ(info.fonts.size(), levels == 32 ? 1u : 0u) << levels << (whole ? " whole file" : " lazy");
        }
    }
}

// Delegates to a reader and counts the /Font dictionaries read.
class Counting final : public dovel_render::structure::Structure {
public:
    // Keeps a reference, so the wrapped reader must outlive this object. Calls the reader makes on
    // itself do not pass through here and are not counted.
    explicit Counting(const Structure& inner) : inner_(inner) {}
    const structure_t::Dictionary& trailer() const override { return inner_.trailer(); }
    structure_t::Result<const structure_t::Object*> get_object(carbel::ObjectId id) const override {
        return inner_.get_object(id);
    }
    bool encrypted() const override { return inner_.encrypted(); }
    structure_t::Result<structure_t::Dereferenced> dereference(const structure_t::Object& o) const override {
        // Only references have an object number to count; a direct object is passed on uncounted.
        if (auto id = structure_t::reference_of(o)) ++dereferenced[id->number];
        return inner_.dereference(o);
    }
    const structure_t::Object* follow(const structure_t::Object& o) const override {
        // Shares the counter with dereference, so the total is the same whichever of the two the
        // caller uses.
        if (auto id = structure_t::reference_of(o)) ++dereferenced[id->number];
        return inner_.follow(o);
    }
    structure_t::Result<std::vector<const structure_t::Dictionary*>> page_resources(
        carbel::ObjectId page) const override {
        return inner_.page_resources(page);
    }
    structure_t::Result<std::vector<const structure_t::Dictionary*>> page_font_dictionaries(
        carbel::ObjectId page) const override {
        return inner_.page_font_dictionaries(page);
    }
    void add_fonts(const structure_t::Dictionary& fonts, structure_t::FontMap& out) const override {
        // Counts calls, not entries: a dictionary of 2,000 fonts adds one.
        ++reads;
        inner_.add_fonts(fonts, out);
    }
    // Mutable because the overridden methods that count are const.
    mutable std::size_t reads = 0;
    // Looking up a number that was never followed creates an entry of 0, so a missing visit shows
    // up as a failed comparison with 1.
    mutable std::map<std::uint32_t, std::size_t> dereferenced;  // by object number

private:
    const Structure& inner_;
};

// One /Font dictionary and one /XObject dictionary shared by 100,000 pages
// are read once, not once per page (pages × entries would take hours with
// large dictionaries).
TEST(Fonts, SharedFontDictionaryIsReadOnce) {
    // Large enough that reading the shared dictionaries again for each page would mean 200 million
    // font entries.
    constexpr int kPages = 100000, kEntries = 2000;
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    // The pages are objects 10 to 100,009, clear of the shared objects below 10.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The resources hang on the root of the page tree, and pages without their own inherit them.
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                      " /MediaBox [0 0 612 792] /Resources 3 0 R >>");
    std::string forms = "<<";
    // All 2,000 names lead to the same form, so the walk must recognise it by its object id and
    // not by its name.
    for (int i = 0; i < kEntries; ++i) forms += " /X" + std::to_string(i) + " 8 0 R";
    pdf.object(3, "<< /Font 4 0 R /XObject " + forms + " >> >>");
    pdf.object(8, "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /T 9 0 R >> >> /Length 0 >>\n"
                  "stream\n\nendstream");
    // Times-Roman can be reached only through the form, so its presence in the list shows that the
    // form was read.
    pdf.object(9, "<< /Subtype /Type1 /BaseFont /Times-Roman >>");
    std::string fonts = "<<";
    for (int i = 0; i < kEntries; ++i) fonts += " /F" + std::to_string(i) + " 5 0 R";
    // /Z is Courier here. The last page reuses that name for Symbol, and Courier is still listed
    // because earlier pages use it.
    pdf.object(4, fonts + " /Z 6 0 R >>");
    pdf.object(5, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.object(6, "<< /Subtype /Type1 /BaseFont /Courier >>");
    // The last page adds its own fonts in front of the shared ones.
    for (int i = 0; i + 1 < kPages; ++i) pdf.object(10 + i, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(10 + kPages - 1, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /Z 7 0 R >> >> >>");
    pdf.object(7, "<< /Subtype /Type1 /BaseFont /Symbol >>");
    const auto file = pdf.build();
    for (bool whole : {false, true}) {
        auto l = dovel_render::test_util::lazy(file);
        auto w = dovel_render::test_util::whole(file);
        ASSERT_TRUE(l && w);
        // The cast gives both arms a common base type, so Counting refers to the reader itself.
        // Both readers are declared before it and therefore outlive it.
        Counting counting(whole ? static_cast<const dovel_render::structure::Structure&>(*w->reader) : *l);
        core::Inspector inspector(counting);
        DocInfo info;
        inspector.fonts(info);
        std::vector<std::string> names;
        for (const auto& f : info.fonts) names.push_back(f.name);
        // Thousands of resource names come down to four fonts: two from the shared dictionary, one
        // from the last page and one from the form.
        EXPECT_EQ(names, (std::vector<std::string>{"Courier", "Helvetica", "Symbol", "Times-Roman"}));
        // The sum is 1 + 2 + 1. The last page's chain differs from the shared one, so the shared
        // dictionary is read a second time as part of it.
        EXPECT_EQ(counting.reads, 4u) << "the shared dictionary once, the last page's two, the form's once";
    }
}

// A font dictionary named under several resource names, by pages with
// different /Font chains and by a form is described once: its descriptor
// is looked up once. Two dictionaries describing the same font are each
// described, and listed once.
TEST(Fonts, EachFontDictionaryDescribedOnce) {
    // Font 10 is reached four times, as /A, /C, /F and, inside the form, /H. The descriptors are
    // separate objects, so following one leaves a count under its own number.
    auto pdf = pages_doc(3);
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /A 10 0 R /B 11 0 R >> >> >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /C 10 0 R /D 12 0 R >> >> >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /E 11 0 R /F 10 0 R /G 12 0 R >> "
                  "/XObject << /X 30 0 R >> >> >>");
    pdf.object(30, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /H 10 0 R >> >> "
                   "/Length 0 >>\nstream\n\nendstream");
    pdf.object(10, "<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor 20 0 R >>");
    pdf.object(11, "<< /Subtype /TrueType /BaseFont /ABCDEF+Georgia /FontDescriptor 21 0 R >>");
    pdf.object(12, "<< /Subtype /TrueType /BaseFont /Odd /FontDescriptor 22 0 R >>");  // the same font as 10
    // Fixed pitch and force bold, which lead to Courier-Bold; the serif flag of object 21 leads to
    // Times-Roman.
    pdf.object(20, "<< /Flags 262145 >>");
    pdf.object(21, "<< /Flags 2 >>");
    pdf.object(22, "<< /Flags 262145 >>");
    const auto file = pdf.build();
    for (bool whole : {false, true}) {
        auto l = dovel_render::test_util::lazy(file);
        auto w = dovel_render::test_util::whole(file);
        ASSERT_TRUE(l && w);
        Counting counting(whole ? static_cast<const dovel_render::structure::Structure&>(*w->reader) : *l);
        core::Inspector inspector(counting);
        DocInfo info;
        inspector.fonts(info);
        std::vector<std::string> got;
        for (const auto& f : info.fonts) got.push_back(f.name + "/" + f.substitute.value_or("") + (f.subset ? "/s" : ""));
        // Fonts 10 and 12 share the key Odd, TrueType and not embedded, so one entry is left for
        // both.
        EXPECT_EQ(got, (std::vector<std::string>{"Georgia/Times-Roman/s", "Odd/Courier-Bold"}))
            << (whole ? "whole file" : "lazy");
        for (std::uint32_t descriptor : {20u, 21u, 22u}) {
            // Object 22 is counted too, although font 12 is not listed: its key is known only
            // after it has been described.
            EXPECT_EQ(counting.dereferenced[descriptor], 1u)
                << "descriptor " << descriptor << (whole ? " whole file" : " lazy");
        }
    }
    for (bool whole : {false, true}) {
        auto info = filled(file, 3, whole);
        // Guards the index below. Georgia sorts first, so element 1 is Odd, whose face was chosen
        // by its flags.
        ASSERT_EQ(info.fonts.size(), 2u);
        EXPECT_EQ(info.fonts[1].reason, kFlags);
    }
}

}  // namespace fonts_test
