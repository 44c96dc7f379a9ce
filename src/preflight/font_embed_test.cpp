// Conversion embeds the programs of the fonts a page uses without them:
// standard faces from the URW files, other fonts from the installed face of
// their name; fonts without a face, or whose encoding the face can't serve,
// stay as they are. Results are saved and read by qpdf and pdffonts.
#include "preflight/font_embed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cos/full_save.h"
#include "fonts/tables/tables.h"
#include "preflight/convert.h"
#include "preflight/test_docs.h"
#include "testing/corpus.h"

namespace dovel_preflight::font_embed_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;

// A page showing `text` in the font object 5 (with objects 6 and up as
// given).
std::string font_doc(const std::string& font, const std::string& text,
                     const std::vector<std::pair<std::uint32_t, std::string>>& more = {}) {
    auto pdf = page_doc("/Resources << /Font << /F1 5 0 R >> >>");
    pdf.trailer("/ID [<0102> <0304>]");
    pdf.stream(4, "", "BT /F1 24 Tf 10 700 Td " + text + " Tj ET");
    pdf.object(5, font);
    for (const auto& [n, body] : more) pdf.object(n, body);
    return pdf.build();
}

struct Case {
    std::string name;
    std::string doc;
    // The program key the descriptor gets, or "" when the font stays.
    std::string program;
    std::string subtype;  // after conversion
    // (code, width) pairs the font's /Widths give after conversion.
    std::vector<std::pair<int, std::int64_t>> widths;
    bool needs_installed = false;  // the case uses an installed face
};

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::int64_t standard_width(std::size_t table_face, std::string_view glyph) {
    return dovel_fonts::tables::face_width(table_face, glyph).value_or(0);
}

std::vector<Case> cases() {
    return {
        {"HelveticaWithoutWidths", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "(Aa)"),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}, {97, standard_width(0, "a")}}},
        // The encoding tables name WinAnsi's 160 and 173 "nbspace" and
        // "sfthyphen", which the URW programs lack: the widths of the
        // characters' glyphs, as a viewer drew them.
        {"NoBreakSpaceAndSoftHyphen",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "(A\240\255)"),
         "FontFile3", "Type1", {{160, standard_width(0, "space")}, {173, standard_width(0, "hyphen")}}},
        {"TimesBoldWidthsKept",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /FirstChar 65 /LastChar 66 /Widths [700 650] "
                  "/Encoding /WinAnsiEncoding >>",
                  "(AB)"),
         "FontFile3", "Type1", {{65, 700}, {66, 650}}},
        {"DingbatsBuiltInEncoding", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>", "(l)"),
         "FontFile3", "Type1", {{108, standard_width(12, "a71")}}},
        {"DifferencesNameTheGlyphs",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 /Eacute] >> >>",
                  "(A)"),
         "FontFile3", "Type1", {{65, standard_width(4, "Eacute")}}},
        {"ArialTrueTypeBecomesType1",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
                  "(Aa)",
                  {{6, "<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}}},
        {"CharSetOfAnotherProgramGoes",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>", "(A)",
                  {{6, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /CharSet (/A) >>"}}),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}}},
        {"SymbolicTrueTypeStays",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FontDescriptor 6 0 R >>", "(A)",
                  {{6, "<< /Type /FontDescriptor /FontName /ArialMT /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "", "TrueType", {}},
        // A name no glyph of the face has.
        {"GlyphTheFaceLacks",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /frobozz] >> >>",
                  "(A)"),
         "", "Type1", {}},
        {"SymbolGlyphsItHas", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "(a)"), "FontFile3",
         "Type1", {{97, standard_width(13, "alpha")}}},
        {"StyleWordAloneIsNoMatch", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /FrobozzMono >>", "(A)"), "",
         "Type1", {}},
        {"NoFaceOfTheName", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Frobozz >>", "(A)"), "", "Type1", {}},
        {"InstalledTrueType",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding >>", "(Aa)"),
         "FontFile2", "TrueType", {}, true},
    };
}

const Dict* dict_at(const Document& doc, const dovel_cos::object::Object& v) {
    static thread_local SharedObject held;
    held = doc.resolve(v);
    return dict_of(*held);
}

// The "emb" column of pdffonts' line for a font (the fifth field from the
// end); none when no line names it.
std::optional<bool> pdffonts_embedded(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() >= 6 && f[0] == name) return f[f.size() - 5] == "yes";
    }
    return std::nullopt;
}

TEST(ConvertFonts, EmbedsTheFacesItMatches) {
    if (!std::filesystem::exists(std::string(font_embed::kUrwDir) + "NimbusSans-Regular.otf"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed; skipping";
    const bool tools = dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdffonts");
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        if (c.needs_installed && !std::filesystem::exists(kDejaVu)) {
            std::cout << c.name << ": " << kDejaVu << " is not installed; case skipped\n";
            continue;
        }
        Document doc = open_text(c.doc);
        auto report = convert(doc, Level::A2b);
        ASSERT_TRUE(report) << report.error().message();
        const SharedObject font_obj = doc.get(5, 0);
        const Dict* font = dict_of(*font_obj);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->name(("Subtype")), c.subtype);
        const auto* fd = font->get("FontDescriptor");
        const Dict* descriptor = fd ? dict_at(doc, *fd) : nullptr;
        const std::string base(font->name("BaseFont").value_or(""));
        const bool not_embedded = has(report->issues, "The font " + base + " isn't embedded");
        if (c.program.empty()) {
            EXPECT_TRUE(not_embedded);
            EXPECT_TRUE(descriptor == nullptr || !descriptor->contains("FontFile3"));
            continue;
        }
        ASSERT_NE(descriptor, nullptr);
        EXPECT_TRUE(descriptor->contains(c.program));
        EXPECT_FALSE(not_embedded);
        // Nothing else is left: the result is PDF/A and claims it.
        EXPECT_TRUE(report->issues.empty()) << ::testing::PrintToString(messages(report->issues));
        EXPECT_TRUE(std::find(report->changes.begin(), report->changes.end(), "1: embedded fonts' programs") !=
                    report->changes.end());
        const auto first = font->int_("FirstChar");
        const auto* widths = font->get("Widths");
        for (const auto& [code, width] : c.widths) {
            ASSERT_TRUE(first && widths && widths->as_array());
            const auto& a = *widths->as_array();
            ASSERT_LT(static_cast<std::size_t>(code - *first), a.size());
            EXPECT_EQ(a[static_cast<std::size_t>(code - *first)].as_int(), width) << code;
        }
        if (!tools) continue;
        auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved);
        dovel_testing::TempDir dir;
        const auto path = dir.path() / "out.pdf";
        ASSERT_TRUE(dovel_testing::write_file(path, saved->data(), saved->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto fonts = dovel_testing::run_tool({"pdffonts", path.string()});
        EXPECT_EQ(pdffonts_embedded(fonts.out, base), true) << fonts.out;
    }
}

}  // namespace dovel_preflight::font_embed_test

namespace dovel_preflight::font_embed_test {

// The Symbol face's own encoding is written out: the CFF table of its
// OpenType file carries the standard encoding, so a viewer reading the
// codes through it would find other glyphs.
TEST(ConvertFonts, SymbolCodesNameTheirGlyphs) {
    if (!std::filesystem::exists(std::string(font_embed::kUrwDir) + "StandardSymbolsPS.otf"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed; skipping";
    Document doc = open_text(font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "(a\\323)"));
    ASSERT_TRUE(convert(doc, Level::A2b));
    const SharedObject font_obj = doc.get(5, 0);
    const Dict* font = dict_of(*font_obj);
    ASSERT_NE(font, nullptr);
    const auto* enc = font->get("Encoding");
    ASSERT_NE(enc, nullptr);
    const Dict* d = dict_at(doc, *enc);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->contains("BaseEncoding"));
    const auto* diffs = d->get("Differences");
    ASSERT_TRUE(diffs != nullptr && diffs->as_array() != nullptr);
    std::map<std::int64_t, std::string> named;
    std::int64_t code = 0;
    for (const auto& e : *diffs->as_array()) {
        if (const auto i = e.as_int()) code = *i;
        else if (const auto n = e.as_name()) named[code++] = std::string(*n);
    }
    EXPECT_EQ(named[97], "alpha");
    EXPECT_EQ(named[0323], "copyrightserif");
}

}  // namespace dovel_preflight::font_embed_test

namespace dovel_preflight::font_embed_test {

// A /BaseFont that isn't a name names no face: the font stays, and
// conversion goes on.
TEST(ConvertFonts, BaseFontThatIsNoName) {
    Document doc = open_text(font_doc("<< /Type /Font /Subtype /Type1 /BaseFont (Helvetica) >>", "(A)"));
    auto report = convert(doc, Level::A2b);
    ASSERT_TRUE(report);
    EXPECT_TRUE(has(report->issues, "A font isn't embedded")) << ::testing::PrintToString(messages(report->issues));
}

}  // namespace dovel_preflight::font_embed_test
