// Font programs offered for embedding: validation, coverage, names, the
// licence check, glyph outlines and the CFF glyph reordering of arbitrary
// bytes; an accepted program is embedded whole and through a glyph mapping
// into a small document, which is saved, opened again and read back as fonts.
#include <cmath>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "fonts/cff_order.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/metrics.h"
#include "fonts/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_fonts;
    using dovel_cos::document::Document;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    dovel_fuzz::Input in(data, size);
    // The front of the input is laid out as a length byte, the text, a count byte and two bytes
    // for each glyph; the rest is the font program. A first byte of 0x13 gives a text of 3 bytes.
    const std::size_t text_length = in.byte() % 16;
    std::string text;
    for (std::size_t i = 0; i < text_length; ++i) text += char(in.byte());
    const std::size_t glyph_count = in.byte() % 8;
    std::vector<embedding::GlyphMapping> mappings;
    // The mapped texts are "a", "b" and so on, up to "g" for seven mappings. The glyph numbers
    // come straight from the input, so they may repeat or lie past the font's last glyph.
    for (std::size_t i = 0; i < glyph_count; ++i) mappings.push_back({std::string(1, char('a' + i)), in.u16()});
    const auto rest = in.rest();
    auto program = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());

    const bool valid = embedding::validate(*program).has_value();
    const bool covered = embedding::covers(*program, text);
    // Covering a text implies covering its first character. The comparison is limited to ASCII
    // because substr cuts bytes: of a two-byte UTF-8 character it would keep only half.
    if (covered && !text.empty() && !embedding::covers(*program, text.substr(0, 1)) &&
        static_cast<unsigned char>(text[0]) < 0x80)
        dovel_fuzz::fail("a text covered whole but not its first character");
    if (auto n = embedding::names(*program)) {
        if (n->family.empty() || n->postscript.empty()) dovel_fuzz::fail("names without text");
    }
    // This holds in one direction only: a valid program may still be refused as document input.
    if (embedding::validate_document_input(*program) && !valid) dovel_fuzz::fail("offered but not valid");
    // Latin letters, a space, a Cyrillic letter, and 0xF041, the private-use place where symbol
    // fonts commonly keep code 0x41.
    for (char32_t c : {U'A', U'a', U' ', U'\u0416', char32_t(0xF041)}) {
        auto g = script::glyph_in_face(*program, c);
        if (!g) continue;
        // Written as a negated range, so that a value which compares false with everything, as NaN
        // does, fails too.
        if (!(g->advance > 0 && g->advance <= script::kMaxGlyphAdvance)) dovel_fuzz::fail("advance out of range");
        if (g->contours.size() > script::kMaxGlyphContours) dovel_fuzz::fail("too many contours");
        std::size_t points = 0;
        for (const auto& contour : g->contours) {
            points += contour.size();
            for (const auto& p : contour) {
                // Finiteness is tested first because a NaN coordinate would pass all four
                // comparisons of the bounds test.
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) dovel_fuzz::fail("point not finite");
                if (p.x < g->x0 || p.x > g->x1 || p.y < g->y0 || p.y > g->y1) dovel_fuzz::fail("point out of bounds");
            }
        }
        // The limit applies to the glyph as a whole, so the points are summed over its contours.
        if (points > script::kMaxGlyphPoints) dovel_fuzz::fail("too many points");
    }
    // A bare CFF program (or an OpenType one's CFF table) in the mapped order.
    std::vector<std::uint32_t> order;
    for (const auto& m : mappings) order.push_back(m.glyph);
    std::span<const std::uint8_t> cff_bytes(*program);
    // Without a CFF table the whole program is tried as bare CFF, and reorder may refuse it.
    if (auto table = pdf::sfnt_table(*program, pdf::tag("CFF "))) cff_bytes = *table;
    if (auto made = cff::reorder(cff_bytes, order)) {
        const std::vector<std::uint8_t> source(cff_bytes.begin(), cff_bytes.end());
        // The glyph count is compared only when both the source and the reordered program open as
        // faces. Glyph 0 is .notdef, so three mappings must give four glyphs.
        if (pdf::FtFace::open(source))
            if (auto face = pdf::FtFace::open(*made); face && face->num_glyphs() != order.size() + 1)
                dovel_fuzz::fail("the reordered program has a glyph for each mapping and .notdef");
    }
    // The readers above must cope with invalid programs as well; embedding below is required to
    // succeed only for a valid one.
    if (!valid) return 0;

    Document doc = Document::new_empty();
    Dict fonts;
    auto whole = embedding::embed(doc, fonts, program, "Fuzzed Face");
    if (!whole) dovel_fuzz::fail("a valid program refused by embed");
    // The mapping may be refused, for instance over its glyph numbers. What is checked is that
    // passing the shared program and passing its bytes lead to the same outcome.
    auto mapped = embedding::embed_mapping(doc, fonts, program, "Fuzzed", mappings);
    auto again = embedding::embed_mapping(doc, fonts, *program, "Fuzzed", mappings);
    if (mapped.has_value() != again.has_value()) dovel_fuzz::fail("the same mapping embedded differently");
    // Added only after the embedding calls, so that the stored dictionary has the entries of all
    // of them.
    const std::uint32_t holder = doc.add(Object(fonts));
    Dict catalog = *doc.dict(*doc.trailer.get("Root"));
    // Hanging the fonts from the catalog makes them reachable from the root, and gives a key to
    // find them by after reopening.
    catalog.set("DVFonts", Object::reference(holder, 0));
    // The changed catalog goes back under its own object number, so the trailer's Root still leads
    // to it.
    doc.set(doc.trailer.get("Root")->as_ref()->num, 0, Object(std::move(catalog)));
    dovel_cos::writer::WriteOptions options;
    auto saved = dovel_cos::writer::write_full(doc, options);
    if (!saved) dovel_fuzz::fail("the document with the embedded fonts does not save");
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    if (!reopened) dovel_fuzz::fail("the saved document does not open");
    auto root = reopened->dict(*reopened->trailer.get("Root"));
    auto listed = root ? reopened->dict(*root->get("DVFonts")) : std::nullopt;
    // A missing root or key ends here too, as listed is then empty. The entry count is compared
    // with the dictionary built before the save.
    if (!listed || listed->len() != fonts.len()) dovel_fuzz::fail("the fonts did not survive the save");
    for (const auto& [name, value] : *listed) {
        auto font = reopened->dict(value);
        if (!font) dovel_fuzz::fail("a saved font is not a dictionary");
        // The encoded text is dropped: reading the saved font and encoding with it must merely not
        // crash, whether or not the font covers the text.
        auto metrics = pdf::Metrics::from_dict(*reopened, *font);
        (void)metrics.encode(text);
    }
    return 0;
}
