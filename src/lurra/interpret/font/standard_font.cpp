/*
 * Selects a standard face for a PDF font dictionary and turns its character codes into names,
 * glyphs, outlines, widths and Unicode. Construction goes from the /BaseFont rules through widths
 * and encoding to the resolver, whose data is opened as a CFF or OpenType program. From then on a
 * code is handled through its PostScript name: map_code looks the name up in the program or hands
 * out a composite id, and records the code that asked. outline_glyph reads that record to pick the
 * width to fit to, so map_code has to run first. The table lookups at the top also serve the
 * fallback path, which gets a face by arithmetic on the same enumerator order.
 */
#include "lurra/interpret/font/standard_font.h"

#include <limits>
#include <algorithm>
#include <cmath>

#include "fonts/tables/tables.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::standard_font {

using lurra_syntax::object::Name;
using lurra_syntax::object::Number;

namespace {

// Changes the 26 ASCII capitals and leaves other bytes alone, so the result doesn't depend on the
// locale and UTF-8 sequences pass through.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Drops a subset tag: the first "+" standing at index 6.
std::string_view without_subset_tag(std::string_view s) {
    auto plus = s.find('+');
    // The first "+" decides: "ABCDEF+X+Helvetica" becomes "X+Helvetica", while "ABCDE+Helvetica"
    // has its "+" at 5 and stays whole. The six characters before it aren't checked.
    if (plus == 6) return s.substr(7);
    return s;
}

std::optional<std::string> base_font_text(const Dict& font_dict) {
    auto n = font_dict.get<Name>("BaseFont");
    if (!n) return std::nullopt;
    return std::string(n->as_str());
}

// Compared whole and with case. A hit returns before weight and angle are looked at, so
// "Helvetica" with a weight of 700 still selects the regular face.
constexpr std::pair<std::string_view, StandardFont> kExact[] = {
    {"Helvetica", StandardFont::Helvetica},
    {"Helvetica-Bold", StandardFont::HelveticaBold},
    {"Helvetica-Oblique", StandardFont::HelveticaOblique},
    {"Helvetica-BoldOblique", StandardFont::HelveticaBoldOblique},
    {"Courier", StandardFont::Courier},
    {"Courier-Bold", StandardFont::CourierBold},
    {"Courier-Oblique", StandardFont::CourierOblique},
    {"Courier-BoldOblique", StandardFont::CourierBoldOblique},
    {"Times-Roman", StandardFont::TimesRoman},
    {"Times-Bold", StandardFont::TimesBold},
    {"Times-Italic", StandardFont::TimesItalic},
    {"Times-BoldItalic", StandardFont::TimesBoldItalic},
    {"ZapfDingbats", StandardFont::ZapfDingbats},
    {"Symbol", StandardFont::Symbol},
};

// Relies on the enumerator order: a family is four neighbours (regular, bold, italic, bold italic)
// starting at 0, 4 or 8. Courier in bold italic is 4 + 2 + 1 = 7. Reordering StandardFont breaks
// this and the cast in standard_face.
StandardFont family_face(int base, bool italic, bool bold) {
    return static_cast<StandardFont>(base + 2 * int(italic) + int(bold));
}

// The 101 accented letters in table order.
constexpr std::string_view kAccented[] = {
    "Amacron", "amacron", "Abreve", "abreve", "Aogonek", "aogonek", "Cacute", "cacute", "Ccircumflex",
    "ccircumflex", "Cdotaccent", "cdotaccent", "Ccaron", "ccaron", "Dcaron", "Emacron", "emacron", "Ebreve",
    "ebreve", "Edotaccent", "edotaccent", "Eogonek", "eogonek", "Ecaron", "ecaron", "Gcircumflex", "gcircumflex",
    "Gbreve", "gbreve", "Gdotaccent", "Gcommaaccent", "gdotaccent", "Hcircumflex", "hcircumflex", "Itilde",
    "itilde", "Imacron", "imacron", "Ibreve", "ibreve", "Iogonek", "iogonek", "Idotaccent", "Jcircumflex",
    "Kcommaaccent", "kcommaaccent", "Lacute", "lacute", "Lcommaaccent", "lcommaaccent", "Nacute", "nacute",
    "Ncommaaccent", "ncommaaccent", "Ncaron", "ncaron", "Omacron", "omacron", "Obreve", "obreve", "Ohungarumlaut",
    "ohungarumlaut", "Racute", "racute", "Rcommaaccent", "rcommaaccent", "Rcaron", "rcaron", "Sacute", "sacute",
    "Scircumflex", "scircumflex", "Scedilla", "scedilla", "Scommaaccent", "scommaaccent", "Tcedilla", "tcedilla",
    "Tcommaaccent", "tcommaaccent", "Tcaron", "Utilde", "utilde", "Umacron", "umacron", "Ubreve", "ubreve", "Uring",
    "uring", "Uhungarumlaut", "uhungarumlaut", "Uogonek", "uogonek", "Wcircumflex", "wcircumflex", "Ycircumflex",
    "ycircumflex", "Zacute", "zacute", "Zdotaccent", "zdotaccent",
};
static_assert(std::size(kAccented) == 101);

// Splits an accented letter's name after its first character, which works because the table's
// names all have a one-letter base: "Amacron" gives "A" and "macron".
std::optional<AccentParts> table_parts(std::string_view name) {
    for (std::string_view n : kAccented) {
        if (n != name) continue;
        // The parts are cut from the table's literal n, not from the argument, so they stay valid
        // after the caller's string is gone.
        AccentParts p{n.substr(0, 1), n.substr(1), Placement::Above};
        // These marks sit where the dot of the i is, so the dotless letter carries them. "iogonek"
        // keeps its dot, as its mark hangs below.
        if (n == "itilde" || n == "imacron" || n == "ibreve") p.base = "dotlessi";
        // The mark is drawn with the punctuation glyph "comma". This has to come before the
        // placement tests, which look for the new name; otherwise the mark would keep the default
        // placement above.
        if (p.accent == "commaaccent") p.accent = "comma";
        if (p.accent == "cedilla") p.placement = Placement::Cedilla;
        else if (p.accent == "ogonek") p.placement = Placement::Ogonek;
        else if (p.accent == "comma") p.placement = Placement::CommaBelow;
        return p;
    }
    return std::nullopt;
}

// Fixes the names of these code points ahead of the generated reverse map, so that accented_parts
// gets a spelling kAccented holds. Small g has no entry in either table.
constexpr std::pair<char32_t, std::string_view> kCommaAccent[] = {
    {0x0122, "Gcommaaccent"}, {0x0136, "Kcommaaccent"}, {0x0137, "kcommaaccent"}, {0x013B, "Lcommaaccent"},
    {0x013C, "lcommaaccent"}, {0x0145, "Ncommaaccent"}, {0x0146, "ncommaaccent"}, {0x0156, "Rcommaaccent"},
    {0x0157, "rcommaaccent"}, {0x0218, "Scommaaccent"}, {0x0219, "scommaaccent"}, {0x021A, "Tcommaaccent"},
    {0x021B, "tcommaaccent"},
};

}  // namespace

// Tries the exact names, then Symbol with a style suffix, then keywords anywhere in the lowercased
// text; the first hit wins. Weight and angle matter to the keyword rules alone. The approximate
// flag later decides how outline_glyph fits widths: false fits to the face's metrics, true to the
// PDF's /Widths.
std::optional<Selection> select_standard_font_by_name(std::string_view text, std::optional<std::uint32_t> weight,
                                                      bool italic_angle) {
    text = without_subset_tag(text);
    for (auto& [name, face] : kExact)
        if (text == name) return Selection{face, false};
    // Symbol forms.
    {
        auto sep = text.find_first_of(",-");
        std::string_view prefix = text.substr(0, sep);
        if (prefix == "SymbolMT" || prefix == "Symbol") {
            // Has to return before the suffix is cut: npos + 1 wraps to 0, and the suffix would
            // then be the whole text.
            if (sep == std::string_view::npos) return Selection{StandardFont::Symbol, false};
            // The style is checked but dropped, since Symbol has a single face. "Symbol-Foo" and
            // "Symbol," match no listed word and fall through to the keywords, where they find
            // nothing.
            std::string_view suffix = text.substr(sep + 1);
            for (std::string_view s : {"bold", "plain", "roman", "normal", "italic", "regular", "oblique",
                                       "bolditalic", "boldoblique"})
                if (iequals(suffix, s)) return Selection{StandardFont::Symbol, false};
        }
    }
    const std::string lower = ascii_lower(text);
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    const bool bold = (weight && *weight >= 700) || has("bold") || has("demi");
    const bool italic = italic_angle || has("italic") || has("oblique");
    // The order settles names that hold several keywords. "SansSerif-Demi" meets "sans" before
    // "serif" and becomes Helvetica Bold; "ExampleSerifMono" meets "mono" before "serif" and
    // becomes Courier.
    if (has("helvetica")) return Selection{family_face(0, italic, bold), false};
    if (has("arial")) return Selection{family_face(0, italic, bold), true};
    if (has("sans")) return Selection{family_face(0, italic, bold), true};
    if (has("courier")) return Selection{family_face(4, italic, bold), false};
    if (has("mono")) return Selection{family_face(4, italic, bold), true};
    if (has("times")) return Selection{family_face(8, italic, bold), false};
    if (has("serif")) return Selection{family_face(8, italic, bold), true};
    // The exact name has already returned above as not approximate. Other dingbat names arrive
    // here, and their weight is ignored: "ITC-Dingbats-Bold" gives the one face.
    if (has("zapfdingbats") || has("dingbats")) return Selection{StandardFont::ZapfDingbats, true};
    return std::nullopt;
}

std::optional<Selection> select_standard_font(const Dict& font_dict, const Dict* descriptor) {
    auto text = base_font_text(font_dict);
    if (!text) return std::nullopt;
    std::optional<std::uint32_t> weight;
    bool angle = false;
    if (descriptor) {
        weight = descriptor->get<std::uint32_t>("FontWeight");
        // The sign is of no account: -12 and 12 both mean italic, while 0.0 or a missing entry
        // leaves the decision to the name.
        if (auto a = descriptor->get<Number>("ItalicAngle")) angle = a->as_f64() != 0;
    }
    return select_standard_font_by_name(*text, weight, angle);
}

std::optional<float> get_width(StandardFont face, std::string_view name) {
    if (name == ".notdef") return 250.f;
    if (name == "nbspace") name = "space";
    else if (name == "sfthyphen") name = "hyphen";
    // The metrics are addressed by the enumerator's number, so the order of StandardFont and of
    // the metrics tables must change together.
    auto w = dovel_fonts::tables::face_width(static_cast<std::size_t>(face), name);
    if (!w) return std::nullopt;
    return static_cast<float>(*w);
}

bool is_slanted(StandardFont f) {
    switch (f) {
        case StandardFont::HelveticaOblique:
        case StandardFont::HelveticaBoldOblique:
        case StandardFont::CourierOblique:
        case StandardFont::CourierBoldOblique:
        case StandardFont::TimesItalic:
        case StandardFont::TimesBoldItalic: return true;
        default: return false;
    }
}

// Handles other spellings of a letter by way of its code point. "uni0100" gives U+0100, then
// "Amacron", then "A" and "macron"; "Gcedilla" gives U+0122, then "Gcommaaccent". "Aacute" has a
// code point, but its name isn't in the table, so nothing comes back.
std::optional<AccentParts> accented_parts(std::string_view name) {
    if (auto p = table_parts(name)) return p;
    std::optional<char32_t> cp;
    if (auto t = generated::glyph_names::get(name); t && !t->empty())
        cp = (*t)[0];
    else
        cp = unicode_from_name(name);
    if (!cp) return std::nullopt;
    std::optional<std::string_view> canonical;
    // Asked before the general reverse map, whose name for these letters may be one the table
    // lacks.
    for (auto& [c, n] : kCommaAccent)
        if (c == *cp) canonical = n;
    if (!canonical) canonical = generated::glyph_names::get_reverse(*cp);
    if (!canonical) return std::nullopt;
    return table_parts(*canonical);
}

// ---------------------------------------------------------------- program

std::optional<StandardFontBlob> StandardFontBlob::open(const FontData& data) {
    // A failed attempt just moves on to the next one. The whole OpenType file comes first when it
    // is given, then the bytes as bare CFF, then the bytes as OpenType; the face index counts only
    // in the last.
    if (data.open_type)
        if (auto cff = CffFontBlob::make_in_open_type(data.open_type)) return StandardFontBlob(std::move(*cff));
    if (auto cff = CffFontBlob::make(data.bytes)) return StandardFontBlob(std::move(*cff));
    if (auto open = OpenTypeFontBlob::make(data.bytes, data.face_index)) return StandardFontBlob(std::move(*open));
    return std::nullopt;
}

std::optional<std::uint32_t> StandardFontBlob::name_to_glyph(std::string_view name) const {
    if (auto* cff = std::get_if<CffFontBlob>(&program_)) return cff->glyph_index_by_name(name);
    const auto& names = std::get<OpenTypeFontBlob>(program_).glyph_names();
    if (names.empty()) return std::nullopt;
    auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

OutlinePath StandardFontBlob::outline_glyph(std::uint32_t glyph) const {
    // map_code gives 0 for a code it can't resolve, and such a code must leave the page blank
    // rather than show the program's .notdef shape. advance has no such test and still asks the
    // program.
    if (glyph == 0) return {};
    return std::visit([&](const auto& p) { return p.outline_glyph(glyph); }, program_);
}

std::optional<float> StandardFontBlob::advance(std::uint32_t glyph) const {
    return std::visit([&](const auto& p) { return p.advance(glyph); }, program_);
}

OutlinePath StandardFontBlob::outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const {
    // Clears the caller's value first, so that an old advance can't survive the early return for
    // glyph 0.
    advance.reset();
    if (glyph == 0) return {};
    return std::visit([&](const auto& p) { return p.outline_and_advance(glyph, advance); }, program_);
}

// ---------------------------------------------------------------- kind

std::optional<StandardKind> StandardKind::make(const Dict& font_dict, const FontResolver& resolver) {
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    auto sel = select_standard_font(font_dict, descriptor ? &*descriptor : nullptr);
    if (!sel) return std::nullopt;
    return make_with_standard(font_dict, sel->face, sel->approximate, resolver);
}

// Skips the name rules: the caller states the face and whether it is a substitute. Nothing is
// returned when the resolver is empty, gives no bytes, or gives bytes no program opens from.
std::optional<StandardKind> StandardKind::make_with_standard(const Dict& font_dict, StandardFont face,
                                                             bool approximate, const FontResolver& resolver) {
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    auto widths = true_type::read_widths(font_dict, descriptor ? &*descriptor : nullptr);
    auto encoding = true_type::read_encoding(font_dict);
    // The two symbol faces use their own tables even when the dictionary names a base encoding.
    // Differences stay in force: Symbol over WinAnsi still reads 97 as "alpha", but an entry for
    // 66 replaces that code's name.
    if (face == StandardFont::ZapfDingbats || face == StandardFont::Symbol) encoding.base = Encoding::BuiltIn;
    if (!resolver) return std::nullopt;
    auto data = resolver(FontQuery{face});
    if (!data || !data->bytes) return std::nullopt;
    auto program = StandardFontBlob::open(*data);
    if (!program) return std::nullopt;
    return StandardKind(std::move(widths), std::move(encoding), std::move(*program), face, approximate);
}

// Looks in Differences, then in the base encoding, with the built-in case split by face. The
// constructor's body calls this, so it may read only members that the initializer list has already
// set.
std::optional<std::string> StandardKind::code_to_ps_name(std::uint8_t code) const {
    if (auto it = encoding_.differences.find(code); it != encoding_.differences.end()) return it->second;
    std::optional<std::string_view> n;
    if (encoding_.base != Encoding::BuiltIn)
        n = encoding_.base.map_code(code);
    else if (face_ == StandardFont::ZapfDingbats)
        n = generated::zapf_dings::ZAPF_DING_BATS(code);
    else if (face_ == StandardFont::Symbol)
        n = generated::symbol::SYMBOL(code);
    else
        n = generated::standard::STANDARD(code);
    if (!n) return std::nullopt;
    return std::string(*n);
}

// The switch holds the exceptions and has to come before the ranges, which would give those codes
// a different character: 0x25 would become U+2705 instead of the telephone U+260E.
std::optional<char32_t> dingbat_unicode(std::uint8_t code) {
    switch (code) {
        case 0x20: return U' ';
        case 0x25: return U'\u260E';
        case 0x2A: return U'\u261B';
        case 0x2B: return U'\u261E';
        case 0x48: return U'\u2605';
        case 0x6C: return U'\u25CF';
        case 0x6E: return U'\u25A0';
        case 0x73: return U'\u25B2';
        case 0x74: return U'\u25BC';
        case 0x75: return U'\u25C6';
        case 0x77: return U'\u25D7';
        case 0xA8: return U'\u2663';
        case 0xA9: return U'\u2666';
        case 0xAA: return U'\u2665';
        case 0xAB: return U'\u2660';
        case 0xD5: return U'\u2192';
        case 0xD6: return U'\u2194';
        case 0xD7: return U'\u2195';
        default: break;
    }
    if (code >= 0x21 && code <= 0x7E) return static_cast<char32_t>(0x2700 + code - 0x20);
    if (code >= 0x80 && code <= 0x8D) return static_cast<char32_t>(0x2768 + code - 0x80);
    // Has to precede the next test, whose range covers these codes too: 0xAC gives U+2460 here but
    // would give U+276C there.
    if (code >= 0xAC && code <= 0xB5) return static_cast<char32_t>(0x2460 + code - 0xAC);
    if ((code >= 0xA1 && code <= 0xEF) || (code >= 0xF1 && code <= 0xFE))
        return static_cast<char32_t>(0x2700 + code - 0x40);
    return std::nullopt;
}

namespace {

// The character of a ZapfDingbats glyph name ("a20" is the heavy check
// mark): the character of the code the face's own encoding gives that name.
std::optional<char32_t> dingbat_name_unicode(std::string_view name) {
    if (name.size() < 2 || name[0] != 'a') return std::nullopt;
    // Searches the encoding backwards, from name to code. "a20" is found at 0x34, and 0x2700 +
    // 0x34 - 0x20 gives U+2714. The scan is linear, and the lowest code wins if a name occurs
    // twice.
    for (unsigned c = 0x20; c <= 0xFE; ++c)
        if (generated::zapf_dings::ZAPF_DING_BATS(static_cast<std::uint8_t>(c)) == name)
            return dingbat_unicode(static_cast<std::uint8_t>(c));
    return std::nullopt;
}

}  // namespace

std::optional<char32_t> StandardKind::char_code_to_unicode(std::uint8_t code) const {
    // The dingbats face's glyphs have names the glyph list doesn't hold.
    auto text_of = [&](std::string_view name) {
        auto cp = glyph_name_to_unicode(name);
        // Comes second, so that an ordinary name such as "alpha" placed in the dingbats face by
        // Differences keeps its usual character.
        if (!cp && face_ == StandardFont::ZapfDingbats) cp = dingbat_name_unicode(name);
        return cp;
    };
    if (auto it = encoding_.differences.find(code); it != encoding_.differences.end()) return text_of(it->second);
    // The table names 160 "nbspace", yet text should read a plain space there and a plain hyphen
    // at 173. Differences were answered above, so they override this.
    if (encoding_.base == Encoding::WinAnsi) {
        if (code == 173) return glyph_name_to_unicode("hyphen");
        if (code == 160) return glyph_name_to_unicode("space");
    } else if (encoding_.base == Encoding::MacRoman && code == 202) {
        return glyph_name_to_unicode("space");
    }
    auto name = code_to_ps_name(code);
    if (!name) return std::nullopt;
    return text_of(*name);
}

// Goes from the code's name to a glyph in three steps: the program's own name, the character maps
// of an OpenType program, and last an accented letter built from two glyphs. A CFF program skips
// the second step.
std::uint32_t StandardKind::map_code(std::uint8_t code) const {
    std::uint32_t glyph = 0;
    if (auto name = code_to_ps_name(code)) {
        if (auto g = program_.name_to_glyph(*name)) {
            glyph = *g;
        } else {
            bool found = false;
            const OpenTypeFontBlob* open = program_.open_type();
            if (open) {
                if (auto t = generated::glyph_names::get(*name); t && !t->empty()) {
                    for (const auto& r : open->cmap_records()) {
                        if (r.subtable.empty()) continue;
                        // A lookup result of 0 means the subtable lacks the character, so the
                        // search goes on; the first subtable with a glyph wins.
                        if (std::uint32_t g2 = sfnt::cmap_lookup(r.subtable, (*t)[0])) {
                            glyph = g2;
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found) {
                // Both glyphs must exist before an id is given out. outline_glyph repeats the test
                // from the code alone, as the id carries nothing else: code 65 becomes 16777216 +
                // 65.
                if (auto parts = accented_parts(*name);
                    parts && program_.name_to_glyph(parts->base) && program_.name_to_glyph(parts->accent))
                    glyph = COMPOSITE_GLYPH_BASE + code;
            }
        }
    }
    // The last code mapped to a glyph wins. When two codes share a glyph but differ in width, call
    // map_code again right before outline_glyph. This write happens in a const method, so threads
    // sharing one object need a lock.
    glyph_codes_[glyph] = code;
    return glyph;
}

std::optional<double> StandardKind::x_height() const {
    auto x = program_.name_to_glyph("x");
    if (!x) return std::nullopt;
    OutlinePath p = program_.outline_glyph(*x);
    if (p.empty()) return std::nullopt;
    return p.bounds().y1;
}

OutlinePath StandardKind::composite(std::uint8_t, const AccentParts& parts) const {
    const std::uint32_t bg = program_.name_to_glyph(parts.base).value_or(0);
    const std::uint32_t ag = program_.name_to_glyph(parts.accent).value_or(0);
    OutlinePath b = program_.outline_glyph(bg);
    if (ag == 0) return b;
    OutlinePath a = program_.outline_glyph(ag);
    // Shrinks the comma before its bounds are taken, so that the offsets below work with the
    // reduced size.
    if (parts.placement == Placement::CommaBelow) a.scale_translate(0.75, 0.75, 0, 0);
    const auto bb = b.bounds();
    const auto ab = a.bounds();
    // Lines up the horizontal centres: a base from 0 to 500 and a mark from 0 to 75 give 250 -
    // 37.5 = 212.5.
    const double dxc = (bb.x0 + bb.x1) / 2 - (ab.x0 + ab.x1) / 2;
    const double slant = is_slanted(face_) ? SLANT : 0.0;
    double dx = 0, dy = 0;
    switch (parts.placement) {
        case Placement::Cedilla: dx = dxc; break;
        case Placement::Ogonek: dx = bb.x1 - ab.x1; break;
        case Placement::CommaBelow:
            // Puts the mark's top 15 percent of its height below the baseline, or below the base
            // if that reaches lower. A comma from -75 to 75 gives -22.5 + 0 - 75 = -97.5.
            dy = -0.15 * (ab.y1 - ab.y0) + std::min(bb.y0, 0.0) - ab.y1;
            dx = dxc + slant * dy;
            break;
        case Placement::Above: {
            const double h = x_height().value_or(bb.y1);
            // Raises the mark by what the base has above the x-height: with 500 and 700 it goes up
            // 200. A base within 10 percent of the x-height leaves it in place.
            dy = h * 1.1 < bb.y1 ? bb.y1 - h : 0.0;
            dx = dxc + slant * dy;
            break;
        }
    }
    if (!std::isfinite(dx) || !std::isfinite(dy)) return b;
    a.scale_translate(1, 1, dx, dy);
    b.append(a);
    return b;
}

OutlinePath StandardKind::outline_glyph(std::uint32_t glyph) const {
    OutlinePath path;
    std::optional<float> v;  // the program's advance
    bool built = false;
    if (glyph >= COMPOSITE_GLYPH_BASE && glyph - COMPOSITE_GLYPH_BASE < 256) {
        const auto code = static_cast<std::uint8_t>(glyph - COMPOSITE_GLYPH_BASE);
        if (auto name = code_to_ps_name(code)) {
            if (auto parts = accented_parts(*name);
                parts && program_.name_to_glyph(parts->base) && program_.name_to_glyph(parts->accent)) {
                path = composite(code, *parts);
                built = true;
            }
        }
    }
    // A composite leaves v empty, so the face's width for the accented name stands in below.
    if (!built) {
        path = program_.outline_and_advance(glyph, v);
    }
    // Width fitting.
    auto it = glyph_codes_.find(glyph);
    if (it == glyph_codes_.end()) return path;
    const std::uint8_t k = it->second;
    auto name = code_to_ps_name(k);
    if (!v) {
        if (!name) return path;
        v = get_width(face_, *name);
        if (!v) return path;
    }
    float u;
    // An exact face is fitted both ways to the standard metrics: an advance of 504 against 667
    // widens the glyph by 667 / 504.
    if (!approximate_) {
        if (!name) return path;
        auto w = get_width(face_, *name);
        if (!w) return path;
        u = *w;
    } else {
        // A substitute is only narrowed: 700 against 504 changes nothing, 400 scales by 400 / 504.
        // Without a width for the code the glyph stays as drawn.
        if (!widths_.slots || !(*widths_.slots)[k]) return path;
        const float w = *(*widths_.slots)[k];
        u = std::isnan(*v) ? w : std::min(w, *v);
    }
    // The test for 0 guards the division. Scaling is from x = 0 and leaves heights alone.
    if (*v != 0 && u != *v) path.scale_translate(static_cast<double>(u / *v), 1.0, 0, 0);
    return path;
}

StandardKind::StandardKind(true_type::Widths w, true_type::EncodingInfo e, StandardFontBlob p, StandardFont f,
                           bool approx)
    : widths_(std::move(w)), encoding_(std::move(e)), program_(std::move(p)), face_(f), approximate_(approx) {
    // glyph_width reads face_widths_ only when the PDF gave no /Widths, so the 256 name lookups
    // can be skipped otherwise.
    if (widths_.slots) return;
    for (unsigned code = 0; code < face_widths_.size(); ++code) {
        std::optional<float> width;
        if (auto name = code_to_ps_name(static_cast<std::uint8_t>(code))) width = get_width(face_, *name);
        face_widths_[code] = width ? *width : std::numeric_limits<float>::quiet_NaN();
    }
}

std::optional<float> StandardKind::glyph_width(std::uint8_t code) const {
    if (widths_.slots) {
        if (auto w = (*widths_.slots)[code]) return *w;
        return widths_.missing_width;
    }
    const float w = face_widths_[code];
    if (std::isnan(w)) return std::nullopt;
    return w;
}

}  // namespace lurra_interpret::font::standard_font

namespace lurra_interpret::font {

FallbackFontQuery FallbackFontQuery::with_descriptor(const lurra_syntax::object::Dict& font_dict,
                                                     const lurra_syntax::object::Dict* descriptor) {
    FallbackFontQuery q;
    if (auto n = font_dict.get<lurra_syntax::object::Name>("BaseFont")) {
        std::string_view t = n->as_str();
        auto plus = t.find('+');
        if (plus == 6) t = t.substr(7);
        q.post_script_name = std::string(t);
    }
    if (descriptor) {
        q.weight = descriptor->get<std::uint32_t>("FontWeight").value_or(400);
        // The bits are those of the PDF font descriptor: 1 fixed pitch, 2 serif, 64 italic. A
        // value of 66 is thus serif and italic.
        if (auto flags = descriptor->get<std::uint32_t>("Flags")) {
            q.is_fixed_pitch = *flags & 1;
            q.is_serif = *flags & 2;
            q.is_italic = *flags & 64;
        }
    }
    if (q.post_script_name) {
        // The name can add italic to what the flags say but not remove it, whereas bold comes from
        // the name alone and a weight of 900 has no effect on it. Both searches respect case.
        if (q.post_script_name->find("Italic") != std::string::npos) q.is_italic = true;
        q.is_bold = q.post_script_name->find("Bold") != std::string::npos;
    }
    return q;
}

StandardFont FallbackFontQuery::standard_face() const {
    // Fixed pitch outranks serif, so flags of 3 lead to Courier.
    const int base = is_fixed_pitch ? 4 : is_serif ? 8 : 0;
    return static_cast<StandardFont>(base + 2 * int(is_italic) + int(is_bold));
}

}  // namespace lurra_interpret::font
