// One row per PDF/A rule: the smallest document that breaks it once and a
// twin that keeps it. The breaking file gets the finding with its clause and
// message; the twin gets no finding of that rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "preflight/test_docs.h"
#include "testing/sfnt_builder.h"

namespace dovel_preflight::rules_test {

using namespace dovel_preflight::test_docs;
using dovel_testing::SfntBuilder;

// A TrueType program of three glyphs (.notdef, then two of advance 500
// shown by "A" and "B") with the given cmap subtables.
std::string program(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& subtables = {{3, 1}}) {
    SfntBuilder b;
    b.glyphs({{500, false}, {500, true}, {500, true}});
    for (const auto& [platform, encoding] : subtables) {
        const std::uint32_t base = platform == 3 && encoding == 0 ? 0xF000 : 0;
        b.cmap(platform, encoding, {{base + 'A', 1}, {base + 'B', 2}});
    }
    const auto bytes = b.build();
    return std::string(bytes.begin(), bytes.end());
}

// A page showing "AB" in the font object 5; `objects` adds the font and
// what it needs, as (number, body) or, with a stream, (number, dict, data).
struct Obj {
    Obj(std::uint32_t n, std::string b) : num(n), body(std::move(b)) {}
    Obj(std::uint32_t n, std::string b, std::string d) : num(n), body(std::move(b)), data(std::move(d)) {}
    std::uint32_t num;
    std::string body;
    std::optional<std::string> data;
};

std::string font_page(const std::vector<Obj>& objects, const std::string& text = "(AB)") {
    auto pdf = page_doc("/Resources << /Font << /F1 5 0 R >> >>");
    pdf.stream(4, "", "BT /F1 12 Tf " + text + " Tj ET");
    for (const auto& o : objects) {
        if (o.data)
            pdf.stream(o.num, o.body, *o.data);
        else
            pdf.object(o.num, o.body);
    }
    return pdf.build();
}

// A composite font over a CIDFontType2 descendant (object 6) with
// descriptor 7 and program 8.
std::string cid_font(const std::string& encoding, const std::string& descendant_extra,
                     const std::string& descriptor_extra = "", std::vector<Obj> more = {}) {
    std::vector<Obj> objects = {
        {5, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding + " /DescendantFonts [6 0 R] >>"},
        {6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R " +
                descendant_extra + " >>"},
        {7, "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
            "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R " +
                descriptor_extra + " >>"},
        {8, "", program()},
    };
    for (auto& o : more) objects.push_back(std::move(o));
    return font_page(objects, "<00010002>");
}

// A composite font over a CIDFontType0 descendant without a program, with
// the given encoding and descendant CIDSystemInfo.
std::string cid_info(const std::string& encoding, const std::string& info, std::vector<Obj> more = {}) {
    std::vector<Obj> objects = {
        {5, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding + " /DescendantFonts [6 0 R] >>"},
        {6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test /CIDSystemInfo " + info + " >>"},
    };
    for (auto& o : more) objects.push_back(std::move(o));
    return font_page(objects, "<0001>");
}

// An embedded CMap stream, object 9, with dictionary entries and data.
Obj cmap_stream(const std::string& entries, const std::string& data) {
    return {9, "/Type /CMap /CMapName /Custom " + entries, data};
}

const std::string kCmapData =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom def /WMode 0 def "
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <0000> <FFFF> 0 endcidrange "
    "endcmap CMapName currentdict /CMap defineresource pop end end";
const std::string kAdobeJapan = "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>";

// A simple TrueType font, object 5, with descriptor 7 and program 8.
std::string truetype(const std::string& font_extra, const std::string& flags,
                     const std::vector<std::pair<std::uint16_t, std::uint16_t>>& subtables = {{3, 1}}) {
    return font_page({
        {5, "<< /Type /Font /Subtype /TrueType /BaseFont /Test /FirstChar 65 /LastChar 66 /FontDescriptor 7 0 R " +
                font_extra + " >>"},
        {7, "<< /Type /FontDescriptor /FontName /Test /Flags " + flags +
                " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                "/FontFile2 8 0 R >>"},
        {8, "", program(subtables)},
    });
}

struct Row {
    std::string name;
    Finding finding;
    std::string message;
    std::function<std::string()> breaking;
    std::function<std::string()> keeping;
};

std::vector<Row> rows() {
    return {
        // Fonts
        {"CidSystemInfoOrdering", Finding::CidSystemInfo, "The CIDSystemInfo of the composite font Test doesn't match its CMap's",
         [] { return cid_info("/UniJIS-UCS2-H", "<< /Registry (Adobe) /Ordering (GB1) /Supplement 0 >>"); },
         [] { return cid_info("/UniJIS-UCS2-H", kAdobeJapan); }},
        {"CidSystemInfoSupplement", Finding::CidSystemInfo, "The CIDSystemInfo of the composite font Test doesn't match its CMap's",
         [] { return cid_info("9 0 R", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 3 >>",
                              {cmap_stream("/CIDSystemInfo " + kAdobeJapan, kCmapData)}); },
         [] { return cid_info("9 0 R", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 1 >>",
                              {cmap_stream("/CIDSystemInfo " + kAdobeJapan, kCmapData)}); }},
        {"CidToGidMap", Finding::NoCidToGidMap, "The CIDFontType2 font Test has no CIDToGIDMap (a stream or /Identity)",
         [] { return cid_font("/Identity-H", ""); }, [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity"); }},
        {"CmapNotEmbedded", Finding::CmapNotEmbedded, "The CMap Custom-H is neither predefined nor embedded",
         [] { return cid_info("/Custom-H", kAdobeJapan); }, [] { return cid_info("/90ms-RKSJ-H", kAdobeJapan); }},
        {"CmapWMode", Finding::CmapWMode, "An embedded CMap's WMode differs from the one in its data",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /WMode 1", kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /WMode 0", kCmapData)}); }},
        {"CmapUsesCmap", Finding::CmapUsesUnknown, "An embedded CMap uses a CMap that isn't predefined",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /UseCMap /Other-H", kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /UseCMap /90ms-RKSJ-H", kCmapData)}); }},
        {"CmapUsesCmapInData", Finding::CmapUsesUnknown, "An embedded CMap uses a CMap that isn't predefined",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan, "/Other-H usecmap " + kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan, "/H usecmap " + kCmapData)}); }},
        {"CidSet", Finding::CidSetIncomplete, "The CIDSet of the font Test doesn't list every glyph of its program",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "/CIDSet 9 0 R", {{9, "", std::string("\xC0")}}); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "/CIDSet 9 0 R", {{9, "", std::string("\xE0")}}); }},
        {"CidWidths", Finding::WidthsDiffer, "The widths of the font Test differ from its program's advance widths",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity /W [1 [500 498]]"); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity /W [1 2 500.5]"); }},
        {"SimpleWidths", Finding::WidthsDiffer, "The widths of the font Test differ from its program's advance widths",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 600]", "32"); },
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32"); }},
        {"NonSymbolicEncoding", Finding::NonSymbolicEncoding,
         "The non-symbolic TrueType font Test has neither MacRomanEncoding nor WinAnsiEncoding as its encoding",
         [] { return truetype("/Encoding << /Differences [65 /A /B] >> /Widths [500 500]", "32"); },
         [] { return truetype("/Encoding << /BaseEncoding /MacRomanEncoding >> /Widths [500 500]", "32"); }},
        {"NonSymbolicCmap", Finding::NonSymbolicCmap, "The non-symbolic TrueType font Test has neither a (3,1) nor a (1,0) cmap subtable",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{3, 0}}); },
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{1, 0}}); }},
        {"SymbolicEncoding", Finding::SymbolicEncoding, "The symbolic TrueType font Test has an Encoding entry",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "4", {{3, 0}}); },
         [] { return truetype("/Widths [500 500]", "4", {{3, 0}}); }},
        {"SymbolicCmap", Finding::SymbolicCmap, "The symbolic TrueType font Test has neither exactly one cmap subtable nor a (3,0) one",
         [] { return truetype("/Widths [500 500]", "4", {{3, 1}, {1, 0}}); },
         [] { return truetype("/Widths [500 500]", "4", {{1, 0}, {3, 0}}); }},
    };
}

// The row's finding with its clause and message.
bool reports(const std::vector<Issue>& issues, const Row& row) {
    for (const auto& i : issues)
        if (i.message == row.message) return i.clause == entry(row.finding).clause;
    return false;
}

// Any finding of the row's rule, whatever fills its message.
bool reports_rule(const std::vector<Issue>& issues, const Row& row) {
    for (const auto& i : issues)
        if (i.template_ == entry(row.finding).template_) return true;
    return false;
}

TEST(Rules, EachRuleBrokenAndKept) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto broken = verify(open_text(row.breaking()), Level::A2b);
        EXPECT_TRUE(reports(broken, row)) << ::testing::PrintToString(messages(broken));
        const auto kept = verify(open_text(row.keeping()), Level::A2b);
        EXPECT_FALSE(reports_rule(kept, row)) << ::testing::PrintToString(messages(kept));
    }
}

}  // namespace dovel_preflight::rules_test
