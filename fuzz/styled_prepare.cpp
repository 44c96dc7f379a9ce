// Styled paragraph text on one fixture page: its F1 is Helvetica, its F2 a
// legacy THSarabunPSK-like subset (Type 0, Identity-H, a small program of
// the family's glyph layout). An input is a flags byte (bit 0: the line's
// font is F2; bit 1: a paragraph bold request; bit 2: F2 chosen for the
// paragraph; bits 3-4: glyphs per fallback font 0, 1, 240 or 1,000), a
// range count byte and per range four bytes (start, end, a style byte
// choosing font, size, colour, spacing, scale and font resource), then the
// replacement text. The ranges are checked as the driver checks them, then
// the text is cut into style lines, prepared, wrapped and its rows shaped.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "edit/text/styled.h"
#include "fonts/pdf/thai/glyph_maps.h"
#include "testing/sfnt_builder.h"

namespace {

using namespace dovel_edit::text::regions::styled;

// Writes a whole one-page PDF by hand. The font program, its character map and the ToUnicode text
// are filled in the same loop so that they agree on which glyph stands for which character; the
// objects are then laid out and their offsets recorded for the cross-reference table.
std::string fixture_pdf() {
    using dovel_fonts::pdf::thai::kFirstVariantChar;
    using dovel_fonts::pdf::thai::kFirstVariantGlyph;
    using dovel_fonts::pdf::thai::kVariantCount;
    // All 370 slots begin with width 500 and the flag false; the ones given a character below are
    // replaced. The vector has to reach past the last variant glyph, because the variant loop
    // indexes it without a test.
    std::vector<dovel_testing::SfntBuilder::Glyph> glyphs(370, {500, false});
    glyphs[1] = {500, true};
    glyphs[3] = {250, true};
    std::map<std::uint32_t, std::uint16_t> cmap{{0x20, 3}, {0x41, 1}};
    std::string to_unicode = "beginbfchar\n<0003> <0020>\n<0001> <0041>\n";
    char buf[64];
    for (char32_t c = 0x0E01; c <= 0x0E5B; ++c) {
        // Characters with no nominal glyph, or with one beyond the 370 slots, are left out of all
        // three tables together.
        auto g = dovel_fonts::pdf::thai::nominal_glyph(c);
        if (!g || *g >= glyphs.size()) continue;
        // Thai vowels and tone marks that sit above or below a consonant take no room of their
        // own: U+0E48 lies in the last range and gets width 0, while the consonant U+0E01 gets
        // 600.
        const bool mark = c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
        glyphs[*g] = {static_cast<std::uint16_t>(mark ? 0 : 600), true};
        cmap[c] = static_cast<std::uint16_t>(*g);
        // Four hex digits on each side, since codes under Identity-H are two bytes wide and the
        // code space below is declared from 0000 to FFFF.
        std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", *g, static_cast<unsigned>(c));
        to_unicode += buf;
    }
    // The variant glyphs are reachable through the font's own character map but get no ToUnicode
    // entry. The first and the sixteenth are 600 wide and the others have no width.
    for (std::uint32_t i = 0; i < kVariantCount; ++i) {
        glyphs[kFirstVariantGlyph + i] = {static_cast<std::uint16_t>(i == 0 || i == 15 ? 600 : 0), true};
        cmap[kFirstVariantChar + i] = static_cast<std::uint16_t>(kFirstVariantGlyph + i);
    }
    to_unicode += "endbfchar\n";
    dovel_testing::SfntBuilder sb;
    sb.glyphs(glyphs);
    sb.cmap(3, 1, cmap);
    const auto program = sb.build();

    // Objects 4, 13 and 14 are missing here because they are streams, whose lengths are worked out
    // when they are added. F2 and F3 name the same font object.
    std::vector<std::pair<int, std::string>> objects = {
        {1, "<</Type /Catalog /Pages 2 0 R>>"},
        {2, "<</Type /Pages /Kids [3 0 R] /Count 1>>"},
        {3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R /Resources <</Font <</F1 5 0 R "
            "/F2 10 0 R /F3 10 0 R>>>>>>"},
        {5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>"},
        {10, "<</Type /Font /Subtype /Type0 /BaseFont /ABCDEF+THSarabunPSK /Encoding /Identity-H /DescendantFonts "
             "[11 0 R] /ToUnicode 14 0 R>>"},
        {11, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+THSarabunPSK /CIDSystemInfo <</Registry "
             "(Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor 12 0 R /DW 600 /CIDToGIDMap /Identity>>"},
        {12, "<</Type /FontDescriptor /FontName /ABCDEF+THSarabunPSK /Flags 4 /FontFile2 13 0 R>>"},
    };
    // Two separate text blocks at different heights, so the page yields two lines, one in each
    // font. Under Identity-H with an identity glyph map the code 00D6 is glyph 214 itself.
    const std::string content = "BT /F1 12 Tf 20 300 Td (Hello world) Tj ET BT /F2 12 Tf 20 200 Td <00D6> Tj ET";
    const std::string program_bytes(program.begin(), program.end());
    const std::string cmap_text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                  "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                                  to_unicode + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    // The offset is noted before the body is appended, so it points at the object number, which is
    // where a cross-reference entry must lead.
    auto add = [&](int num, const std::string& body) {
        offsets.emplace_back(num, pdf.size());
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto add_stream = [&](int num, const std::string& data) {
        add(num, "<</Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream");
    };
    for (const auto& [n, body] : objects) add(n, body);
    add_stream(4, content);
    add_stream(13, program_bytes);
    add_stream(14, cmap_text);
    // The streams were added after object 12, so the offsets are out of order; the loop below
    // moves through them with a single cursor and needs them ascending by number.
    std::sort(offsets.begin(), offsets.end());
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 15\n0000000000 65535 f \n";
    std::size_t k = 0;
    // Numbers 6 to 9 aren't used. At n = 6 the cursor already stands on object 10, so free entries
    // are written until n reaches it. Each entry is exactly 20 bytes, counting the space before
    // the newline, as the table format demands.
    for (int n = 1; n < 15; ++n) {
        if (k < offsets.size() && offsets[k].first == n) {
            std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", offsets[k].second);
            ++k;
        } else {
            std::snprintf(buf, sizeof buf, "0000000000 65535 f \n");
        }
        pdf += buf;
    }
    pdf += "trailer\n<</Size 15 /Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Parsed once for the whole run; each input works on a clone, so nothing one input does to its
// document reaches the next.
const dovel_cos::document::Document& fixture() {
    static const auto doc = [] {
        const std::string pdf = fixture_pdf();
        auto d = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (!d) dovel_fuzz::fail("the fixture page does not open");
        return std::move(*d);
    }();
    return doc;
}

// One byte drives all the settings and its bits are shared, so settings come in linked
// combinations. With b = 0x0F the font is Symbol with its first flag set, the size is 1e300, the
// colour's last part is 0 and underline is on, while spacing, scale and font resource stay unset.
RangeStyle range_of(std::size_t start, std::size_t end, std::uint8_t b) {
    static const double kNumbers[] = {12, 0, -5, 1e300, NAN, INFINITY, 0.001, 150};
    static const char* kFamilies[] = {"Helvetica", "Times", "Courier", "Symbol"};
    RangeStyle r;
    r.start = start;
    r.end = end;
    if (b & 1) r.standard_font = RangeStyle::StandardFont{kFamilies[(b >> 1) % 4], (b & 8) != 0, (b & 16) != 0};
    if (b & 2) r.size = kNumbers[(b >> 2) % 8];
    // The table value is only compared with 1, and a comparison with NaN is false, so the last
    // component is either 0.5 or 0 and the colour is always finite, unlike the size, spacing and
    // scale.
    if (b & 4) r.colour = std::array<double, 3>{1, 0, kNumbers[(b >> 3) % 8] > 1 ? 0.5 : 0};
    if (b & 32) r.char_spacing = kNumbers[(b >> 4) % 8];
    if (b & 64) r.h_scale = kNumbers[(b >> 5) % 8];
    // Bit 3 wins over bit 4: 0x88 gives F2, 0x90 gives builtin:thai and 0x80 gives F9, a name the
    // page's resources don't have.
    if (b & 128) r.font_resource = (b & 8) ? "F2" : (b & 16) ? "builtin:thai" : "F9";
    if ((b & 0x0F) == 0x0F) r.underline = true;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const std::size_t count = in.byte();
    std::vector<std::uint8_t> range_bytes;
    // Three bytes are taken for each range, start, end and style, and all of them come before the
    // text. With at most 255 ranges this is at most 765 bytes.
    for (std::size_t i = 0; i < count * 3; ++i) range_bytes.push_back(in.byte());
    const auto rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    std::vector<RangeStyle> ranges;
    for (std::size_t i = 0; i < count; ++i)
        ranges.push_back(range_of(range_bytes[3 * i], range_bytes[3 * i + 1], range_bytes[3 * i + 2]));

    auto doc = fixture().clone();
    auto page_lines = dovel_edit::text::lines::text_lines(doc, 0);
    if (!page_lines || page_lines->size() < 2) dovel_fuzz::fail("the fixture page has no lines");
    // Index of the line being edited: 0 is the Helvetica line and 1 the Thai one, which is why at
    // least two lines are required above.
    const std::size_t own = (flags & 1) ? 1 : 0;
    const TextLine base = (*page_lines)[own];

    // Starts and ends are raw bytes, so they may be reversed, overlapping or past the text. They
    // must be screened before anything cuts the text by them, and a refusal has to be this one
    // sentence.
    if (auto valid = validate_ranges(text, ranges); !valid) {
        dovel_fuzz::check(valid.error().message() == kBadRanges, "a range refusal with another sentence");
        return 0;
    }
    BlockStyle style;
    if (flags & 2) style.bold = true;
    if (flags & 4) style.font_resource = "F2";
    style.ranges = ranges;
    // The text enters as a single run on the edited line and comes back cut at the range borders.
    // Run line numbers refer to the list returned here, not to page_lines, so the later steps take
    // ranged.lines.
    auto ranged = apply_range_styles(base, *page_lines, {{0, text.size(), own}}, ranges, style);
    for (const auto& r : ranged.runs)
        dovel_fuzz::check(r.start <= r.end && r.end <= text.size() && r.line < ranged.lines.size(),
                          "a run outside the text or its lines");
    auto page = dovel_edit::text::lines::page_dict(doc, 0);
    if (!page) dovel_fuzz::fail("the fixture page is missing");
    const dovel_cos::object::Dict* resources = page->dict.get("Resources")->as_dict();
    const std::size_t paragraph[] = {own};
    // The metrics are gathered from the returned lines, so fonts brought in by the ranges are
    // considered along with the paragraph's own.
    auto pf = page_font_metrics(doc, *resources, paragraph, ranged.lines);
    static const std::size_t kPerFont[] = {0, 1, 240, 1000};
    auto prepared = CharacterPreparation::prepare(CharacterPreparation{
        ranged.runs, doc, base, ranged.lines, text, style, ranged.range_styles, pf.fonts, pf.metrics,
        kPerFont[(flags >> 3) & 3]});
    if (!prepared) {
        dovel_fuzz::check(!prepared.error().message().empty(), "a preparation refused without a message");
        return 0;
    }
    // Line ends are exempt because they draw nothing. Any other character needs a font from the
    // page's set or an alias registered while preparing, or there would be nothing to measure it
    // with.
    for (const auto& c : prepared->characters)
        dovel_fuzz::check(c.c == U'\n' || c.c == U'\r' || pf.fonts.contains(c.font) || prepared->shaping.program_aliases.contains(c.font),
                          "a character bound to a font the page lacks");
    Measures m(doc, pf.fonts, prepared->shaping, pf.metrics, ranged.lines, base, ranged.range_styles, style);
    // Wrapping to a width of 200 asks this callback for the width of each piece, so rows are
    // broken with the same measures that shape them afterwards.
    auto rows = wrap_styled_rows(prepared->characters, 200, [&](std::span<const PreparedChar> cs) {
        return m.piece_width(cs);
    });
    if (!rows) {
        dovel_fuzz::check(!rows.error().message().empty(), "a wrap refused without a message");
        return 0;
    }
    // The lists run in parallel and the loop below reads them with one index, so equal lengths
    // have to be established first.
    dovel_fuzz::check(rows->rows.size() == rows->ranges.size() && rows->rows.size() == rows->soft_breaks.size(),
                      "row lists of different lengths");
    // Each range is a start and an end in the prepared characters, and a row may hold at most one
    // character fewer than its range: a range of six allows a row of five but not of four. Removed
    // spaces may be counted only where the row ended at a soft break.
    for (std::size_t i = 0; i < rows->rows.size(); ++i)
        dovel_fuzz::check(rows->ranges[i].second <= prepared->characters.size() &&
                              rows->ranges[i].second - rows->ranges[i].first <= rows->rows[i].size() + 1 &&
                              (rows->soft_breaks[i] || rows->removed_spaces[i] == 0),
                          "a row outside the characters");
    auto shaped = prepare_shaped_rows(m, rows->rows, {});
    // A refusal is acceptable if it says why. On success each advance must be finite, so the
    // infinite, NaN and huge numbers a range can ask for must not survive into the widths.
    if (!shaped) dovel_fuzz::check(!shaped.error().message().empty(), "shaping refused without a message");
    else
        for (const auto& [key, s] : shaped->shaped)
            dovel_fuzz::check(std::isfinite(s.advance), "a shaped run with an advance that is not finite");
    return 0;
}
