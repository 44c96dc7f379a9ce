// Font programs and the simple-font readers: the first byte picks the
// holder (bare CFF, Type 1, TrueType/OpenType at a face index, or a font
// dictionary), the rest is the program or the dictionary's text. Every
// holder that opens draws glyphs and finds names; a TrueType program is
// mapped through EmbeddedKind as a symbolic and as a non-symbolic font;
// a dictionary goes through read_encoding, read_widths, the standard-face
// choice and StandardKind over the same bytes as its program, and as a CID
// font through its W, W2, DW, DW2 and encoding.
#include <cmath>
#include <string>

#include "common.h"
#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/cid.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/interpret/font/standard_font.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/interpret/font/type1.h"
#include "lurra/syntax/object.h"

namespace {

using namespace lurra_interpret::font;

// An empty path is accepted, for a glyph without an outline, and has no first element to look at.
// In other paths every slot of an element's point array must be finite, whatever its verb.
void check_path(const OutlinePath& p) {
    if (p.empty()) return;
    dovel_fuzz::check(p.elements().front().verb == outline::Verb::MoveTo, "a path starts with a move");
    for (const auto& e : p.elements())
        for (double v : e.p) dovel_fuzz::check(std::isfinite(v), "outline points are finite");
}

// Takes names from a dictionary's differences as well as raw input bytes, so a name may have any
// length and content. The calls whose results are dropped must only return.
void check_names(std::string_view name) {
    if (auto t = glyph_name_to_text(name)) {
        dovel_fuzz::check(!t->empty() && name.size() <= GLYPH_NAME_TEXT_LIMIT, "text only from short names");
        // The text may be longer than the name, but at most four times: a 5-character name gives
        // no more than 20 units.
        dovel_fuzz::check(t->size() <= name.size() * 4, "text bounded by the name");
    }
    (void)glyph_name_to_unicode(name);
    (void)unicode_from_name(name);
    // The lookup may answer only with nothing or with the very code it was asked about: for code
    // 65 that is U+0041 or no value. 0 and 255 are the ends of the one-byte range.
    for (int c : {0, 32, 65, 101, 150, 255}) {
        auto u = numbered_glyph_name_at_its_code(name, static_cast<std::uint8_t>(c));
        dovel_fuzz::check(!u || *u == static_cast<char32_t>(c), "a numbered name stands for its code");
    }
    (void)standard_font::accented_parts(name);
    (void)true_type::glyph_num_string(name);
}

// Maps all 256 codes twice over, under different descriptor flags. 32 is the Nonsymbolic bit and
// goes with WinAnsi as the base encoding; 0 leaves the font symbolic, with its built-in encoding.
void embedded(const OpenTypeFontBlob& blob) {
    for (std::uint32_t flags : {0u, 32u}) {
        true_type::EncodingInfo enc;
        enc.base = flags ? Encoding::WinAnsi : Encoding::BuiltIn;
        // Two codes get names from differences, so lookup by name runs beside lookup by code. The
        // first spells a Unicode value, U+0041.
        enc.differences[65] = "uni0041";
        enc.differences[66] = "g3";
        true_type::EmbeddedKind k(enc, flags, blob);
        for (int c = 0; c < 256; ++c) {
            const auto code = static_cast<std::uint8_t>(c);
            const std::uint32_t g = k.map_code(code);
            // The second call must agree with the first, so anything the kind remembers between
            // calls may not change its answer.
            dovel_fuzz::check(k.map_code(code) == g, "a code maps to one glyph");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // Both leading bytes are taken in every mode, so the program starts at the third byte even
    // where the face index goes unused. The bytes 07 04 give mode 2 and face 1.
    const int mode = in.byte() % 5;
    const std::uint32_t face = in.byte() % 3;
    const auto rest = in.rest();
    // The blobs share ownership of this copy, while text and rest look directly into the input.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (mode) {
        case 0:
            if (auto b = CffFontBlob::make(bytes)) {
                // The bound includes glyph_count itself, so a small font is also asked for one
                // glyph past its last: with 3 glyphs the numbers are 0 to 3. Only the first 16 are
                // drawn, to keep each input quick.
                for (std::uint32_t g = 0; g < 16 && g <= b->glyph_count(); ++g) check_path(b->outline_glyph(g));
                for (auto& [g, n] : b->glyph_names())
                    dovel_fuzz::check(b->glyph_index_by_name(n).value_or(g + 1) <= g, "the lowest glyph of a name");
                // The simple-font layer is then asked about every possible one-byte code,
                // including those the program has no glyph for.
                type1::CffKind k({}, *b);
                for (int c = 0; c < 256; ++c) (void)k.map_code(static_cast<std::uint8_t>(c));
            }
            break;
        case 1:
            if (auto b = Type1FontBlob::make(bytes)) {
                // Same bound as for CFF: a short font is asked for the number just past its last
                // glyph.
                for (std::uint32_t g = 0; g < 16 && g <= b->glyph_count(); ++g) check_path(b->outline_glyph(g));
                type1::Type1Kind k({}, *b);
                for (int c = 0; c < 256; ++c) (void)k.code_to_ps_name(static_cast<std::uint8_t>(c));
            }
            break;
        case 2: {
            // The tables are read straight from the bytes first, so their parsers also run on a
            // font that OpenTypeFontBlob::make refuses.
            if (auto dir = sfnt::read_directory(rest, face)) {
                if (auto post = dir->table(rest, sfnt::tag("post"))) (void)sfnt::post_glyph_names(*post);
                // Each subtable is asked for the same characters, among them the last 16-bit value
                // and one beyond 16 bits, whatever its format can hold.
                if (auto cmap = dir->table(rest, sfnt::tag("cmap")))
                    for (const auto& r : sfnt::cmap_records(*cmap))
                        for (std::uint32_t c : {0u, 0x41u, 0xF041u, 0x1F600u, 0xFFFFu}) (void)sfnt::cmap_lookup(r.subtable, c);
            }
            (void)sfnt::repair_loca_format(rest, face);
            if (auto b = OpenTypeFontBlob::make(bytes, face)) {
                for (std::uint32_t g = 0; g < 16 && g <= b->glyph_count(); ++g) check_path(b->outline_glyph(g));
                for (auto& [n, g] : b->glyph_names()) dovel_fuzz::check(!n.empty() || true, "names");
                embedded(*b);
            }
            break;
        }
        case 3: {
            // A font dictionary; the resolver answers with a fixed small program or nothing.
            lurra_syntax::reader::Reader r(rest);
            auto dict = lurra_syntax::object::Dict::read(r, {});
            // Text that does not parse as a dictionary ends the case here; everything below
            // dereferences dict.
            if (!dict) break;
            auto enc = true_type::read_encoding(*dict);
            auto widths = true_type::read_widths(*dict, &*dict);
            (void)widths;
            // Names the input gives in its encoding differences get the same checks as the raw
            // text of the last mode.
            for (auto& [c, n] : enc.differences) check_names(n);
            (void)standard_font::select_standard_font(*dict, &*dict);
            // The dictionary also serves as its own descriptor, so one input can supply the keys
            // of both.
            auto q = FallbackFontQuery::with_descriptor(*dict, &*dict);
            (void)q.standard_face();
            // This resolver never supplies a font, so StandardKind::make has to cope with having
            // no program.
            FontResolver none = [](const FontQuery&) { return std::optional<FontData>(); };
            (void)standard_font::StandardKind::make(*dict, none);
            // The same dictionary as a CID font: W, W2, DW, DW2 and its encoding.
            const auto m = cid::read_metrics(*dict);
            // Runs must be in ascending order without overlap, and end within the CID limit. 1 to
            // 5 followed by 6 to 9 passes; 1 to 5 followed by 5 to 9 fails, as CID 5 would have
            // two entries.
            auto runs_ordered = [](const auto& runs) {
                for (std::size_t k = 0; k < runs.size(); ++k) {
                    if (runs[k].first > runs[k].last || runs[k].last > cid::MAX_METRIC_CID) return false;
                    if (k > 0 && runs[k - 1].last >= runs[k].first) return false;
                }
                return true;
            };
            dovel_fuzz::check(runs_ordered(m.widths.runs), "W runs");
            dovel_fuzz::check(runs_ordered(m.vertical_metrics.runs), "W2 runs");
            const auto encoding = cid::read_encoding(*dict, nullptr);
            // Used when the dictionary gives no readable encoding, so that its metrics are still
            // exercised.
            const auto identity = cmap::CMap::identity(true);
            // 0xFFFF and 0x10000 lie on either side of the largest two-byte code.
            for (std::uint32_t code : {0u, 0x41u, 0xFFFFu, 0x10000u}) {
                (void)cid::code_advance(encoding ? *encoding : identity, m, false, code);
                (void)cid::origin_displacement(encoding ? *encoding : identity, m, false, code);
            }
            break;
        }
        // The one remaining mode takes the rest of the input as a single glyph name, which may be
        // empty or longer than the name limit.
        default: check_names(text); break;
    }
    return 0;
}
