/*
 * Builds simple fonts from their PDF dictionaries, then answers for a one-byte code its glyph,
 * advance, outline and text. Both `make` functions read ToUnicode first, try the program embedded
 * through the descriptor, and fall back to a standard face, so callers hold one variant whatever
 * the source was. A code goes through `map_code` to a glyph id, and `outline` takes that id, not
 * the code. Text goes another way: a ToUnicode entry comes first, then names from the encoding or
 * the program are turned into Unicode. The TrueType side gathers its fields during `make`, and the
 * text methods depend on what was stored there.
 */
#include "lurra/interpret/font/simple_font.h"

#include "fonts/tables/tables.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font {

using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;
using lurra_syntax::object::Number;
using lurra_syntax::object::Stream;

// Gives nothing for a missing descriptor, a missing or non-numeric entry, or a value that is not a
// whole 32-bit number. The TrueType code treats "nothing" as symbolic, so rejecting a value here
// changes how text is guessed.
std::optional<std::uint32_t> read_flags(const Dict* descriptor) {
    if (!descriptor) return std::nullopt;
    auto n = descriptor->get<Number>("Flags");
    if (!n) return std::nullopt;
    const double v = n->as_f64();
    // The range test is written negated so that NaN fails it too, and it comes first because
    // casting an out-of-range double to an integer is undefined. The second half rejects
    // fractions: 32.5 casts to 32 and no longer compares equal.
    if (!(v >= 0 && v <= 4294967295.0) || v != static_cast<double>(static_cast<std::uint32_t>(v))) return std::nullopt;
    const auto flags = static_cast<std::uint32_t>(v);
    // One undefined bit discards the whole value instead of being masked off: 0x24 is kept, while
    // 0x30 is refused because 0x10 lies outside the mask.
    if (flags & ~DEFINED_FLAGS_MASK) return std::nullopt;
    return flags;
}

std::optional<std::string> base_font_name(const Dict& font_dict) {
    auto n = font_dict.get<Name>("BaseFont");
    if (!n) return std::nullopt;
    std::string s(n->as_str());
    // `find` gives the first plus sign, so "ABCDEF+Arial" becomes "Arial" while "ABC+Arial" keeps
    // its prefix. The six characters before the sign are not checked to be capitals.
    if (s.find('+') == 6) s.erase(0, 7);
    return s;
}

namespace {

// A single U+0000 from a ToUnicode map is passed over by Type 1 fonts.
bool is_single_nul(const std::u32string& t) { return t.size() == 1 && t[0] == 0; }

// Lifts an optional character to an optional one-character string, keeping "no text" distinct from
// an empty string.
std::optional<std::u32string> one(std::optional<char32_t> c) {
    if (!c) return std::nullopt;
    return std::u32string(1, *c);
}

// The name of a code by the base encoding, with no-break space and soft
// hyphen read as space and hyphen.
std::optional<std::string> base_name(Encoding base, std::uint8_t code) {
    if (base == Encoding::WinAnsi) {
        if (code == 160) return "space";
        if (code == 173) return "hyphen";
    } else if (base == Encoding::MacRoman && code == 202) {
        return "space";
    }
    // The name is copied into an owned string so that every path of this function returns the same
    // type.
    if (auto n = base.map_code(code)) return std::string(*n);
    return std::nullopt;
}

// Tries the single-character reading first; names that stand for a longer text are left to
// `glyph_name_to_text`.
std::optional<std::u32string> name_text(const std::string& name) {
    if (auto c = glyph_name_to_unicode(name)) return std::u32string(1, *c);
    return glyph_name_to_text(name);
}

}  // namespace

}  // namespace lurra_interpret::font

namespace lurra_interpret::font::type1 {

namespace {

// Loads the program the descriptor embeds. `attempted` is set as soon as a font file key is
// present, before anything is decoded, so the caller can tell "nothing embedded" from "embedded
// but unusable" when the result is empty.
std::optional<Kind> embedded_kind(const Dict& font_dict, const Dict& descriptor, bool& attempted) {
    using standard_font::select_standard_font;
    // Kept as a lambda so that encoding, widths and the matching standard face are read only once
    // a program has been built.
    auto fields = [&] {
        KindFields f;
        f.encoding = true_type::read_encoding(font_dict);
        f.widths = true_type::read_widths(font_dict, &descriptor);
        if (auto sel = select_standard_font(font_dict, &descriptor)) f.standard = sel->face;
        return f;
    };
    // FontFile3 takes precedence, and a failure inside this branch returns at once: FontFile is
    // not tried after it.
    if (descriptor.contains_key("FontFile3")) {
        attempted = true;
        auto s = descriptor.get<Stream>("FontFile3");
        if (!s) return std::nullopt;
        auto bytes = decode_program(*s);
        if (!bytes) return std::nullopt;
        // `b` refers into the vector that `*bytes` owns. The table is copied out before `*bytes`
        // is replaced, and `b` must not be used after that replacement.
        const auto& b = **bytes;
        // The signature "OTTO" marks an OpenType wrapper. `CffFontBlob` is given the bare CFF
        // data, so the "CFF " table is cut out of face 0; data without the signature is passed on
        // unchanged.
        if (b.size() >= 4 && b[0] == 'O' && b[1] == 'T' && b[2] == 'T' && b[3] == 'O') {
            auto dir = sfnt::read_directory(b, 0);
            if (!dir) return std::nullopt;
            auto table = dir->table(b, sfnt::tag("CFF "));
            if (!table) return std::nullopt;
            *bytes = std::make_shared<const std::vector<std::uint8_t>>(table->begin(), table->end());
        }
        auto blob = CffFontBlob::make(*bytes);
        if (!blob) return std::nullopt;
        return Kind(std::in_place_type<CffKind>, fields(), std::move(*blob));
    }
    if (descriptor.contains_key("FontFile")) {
        attempted = true;
        auto s = descriptor.get<Stream>("FontFile");
        if (!s) return std::nullopt;
        auto bytes = decode_program(*s);
        if (!bytes) return std::nullopt;
        auto blob = Type1FontBlob::make(*bytes);
        if (!blob) return std::nullopt;
        return Kind(std::in_place_type<Type1Kind>, fields(), std::move(*blob));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Type1Font> Type1Font::make(const Dict& font_dict, const FontResolver& resolver,
                                         const cmap::Loader& loader) {
    // Moved into whichever font is returned. Each move sits in a return statement, so a failed
    // attempt leaves the map intact for the next one.
    auto to_unicode = cmap::read_to_unicode(font_dict, loader);
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    bool attempted = false;
    if (descriptor)
        if (auto k = embedded_kind(font_dict, *descriptor, attempted)) return Type1Font(std::move(*k), std::move(to_unicode));
    // The standard face is selected by name only when no font file key was present. A broken
    // embedded program skips this step and goes straight to the substitute below.
    if (!attempted)
        if (auto k = standard_font::StandardKind::make(font_dict, resolver))
            return Type1Font(Kind(std::move(*k)), std::move(to_unicode));
    // The query accepts a null descriptor, so a font without one still gets a substitute face.
    const auto face = FallbackFontQuery::with_descriptor(font_dict, descriptor ? &*descriptor : nullptr).standard_face();
    auto k = standard_font::StandardKind::make_with_standard(font_dict, face, true, resolver);
    if (!k) return std::nullopt;
    return Type1Font(Kind(std::move(*k)), std::move(to_unicode));
}

std::uint32_t Type1Font::map_code(std::uint8_t code) const {
    return std::visit([code](const auto& k) { return k.map_code(code); }, kind_);
}

// Empty when the kind knows no width for the code; unlike the TrueType counterpart, no default is
// filled in here.
std::optional<float> Type1Font::glyph_width(std::uint8_t code) const {
    return std::visit([code](const auto& k) { return k.glyph_width(code); }, kind_);
}

std::optional<std::string> Type1Font::code_to_ps_name(std::uint8_t code) const {
    return std::visit([code](const auto& k) { return k.code_to_ps_name(code); }, kind_);
}

// The variant has three alternatives, so once the first two are ruled out `std::get` cannot throw.
OutlinePath Type1Font::outline(std::uint32_t glyph) const {
    if (const auto* s = std::get_if<standard_font::StandardKind>(&kind_)) return s->outline_glyph(glyph);
    if (const auto* c = std::get_if<CffKind>(&kind_)) return c->program().outline_glyph(glyph);
    return std::get<Type1Kind>(kind_).program().outline_glyph(glyph);
}

// The check looks at the names of the font's codes as a set, so its answer is computed once and
// kept. `as_unicode` asks for it last, which means fonts whose names resolve normally never pay
// for it.
bool Type1Font::numbered_names() const {
    return numbered_.get([this] {
        return numbered_names_name_their_codes([this](std::uint8_t c) { return code_to_ps_name(c); });
    });
}

// Tries sources from most to least explicit: ToUnicode, a single character from the standard face
// or the glyph name, a longer text for the name, and finally a numbered name read at its own code.
std::optional<std::u32string> Type1Font::as_unicode(std::uint8_t code) const {
    if (to_unicode_)
        if (auto t = to_unicode_->lookup_unicode(code); t && !is_single_nul(*t)) return t;
    std::optional<char32_t> c;
    if (const auto* s = std::get_if<standard_font::StandardKind>(&kind_)) {
        c = s->char_code_to_unicode(code);
    } else {
        const auto* cff = std::get_if<CffKind>(&kind_);
        const KindFields& f = cff ? cff->fields() : std::get<Type1Kind>(kind_).fields();
        std::optional<std::string> name;
        // A Differences entry is tested first so that it beats the no-break space and soft hyphen
        // substitution. With WinAnsi and no entry, code 160 is named "space" and reads as U+0020;
        // with an entry at 160, the font's own name is used.
        if (f.encoding.differences.contains(code)) {
            name = code_to_ps_name(code);
        } else if ((f.encoding.base == Encoding::WinAnsi && (code == 160 || code == 173)) ||
                   (f.encoding.base == Encoding::MacRoman && code == 202)) {
            name = base_name(f.encoding.base, code);
        } else {
            name = code_to_ps_name(code);
        }
        if (name) c = glyph_name_to_unicode(*name);
    }
    if (c) return std::u32string(1, *c);
    // Reached when no single character was found, including for a standard face, whose names have
    // not been consulted until now.
    auto name = code_to_ps_name(code);
    if (!name) return std::nullopt;
    if (auto t = glyph_name_to_text(*name)) return t;
    // Numbered names are trusted only if the font as a whole passes the check, since one name
    // alone could match its code by chance.
    if (numbered_names()) return one(numbered_glyph_name_at_its_code(*name, code));
    return std::nullopt;
}

}  // namespace lurra_interpret::font::type1

namespace lurra_interpret::font::true_type {

namespace {

bool hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Expects characters already passed by `hex_upper`: "2F" gives 2 * 16 + 15 = 47. Callers pass at
// most six digits, so the value cannot overflow.
std::uint32_t hex_value(std::string_view s) {
    std::uint32_t v = 0;
    for (char c : s) v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    return v;
}

// The glyph list is asked first, so a listed name is never parsed as hexadecimal.
std::optional<std::u32string> component_text(std::string_view c) {
    if (auto t = generated::glyph_names::get(c)) return std::u32string(*t);
    // At least one group of four digits must follow the prefix: "uni00410042" has 8 digits and
    // gives "AB".
    if (c.size() >= 7 && c.starts_with("uni") && (c.size() - 3) % 4 == 0) {
        std::u32string out;
        bool ok = true;
        for (std::size_t i = 3; i < c.size() && ok; i += 4) {
            auto g = c.substr(i, 4);
            for (char h : g) ok = ok && hex_upper(h);
            if (!ok) break;
            const std::uint32_t v = hex_value(g);
            // A surrogate is still appended, but `ok` then ends the loop and the partly filled
            // string is dropped.
            if (v >= 0xD800 && v <= 0xDFFF) ok = false;
            out.push_back(static_cast<char32_t>(v));
        }
        if (ok) return out;
    }
    // Five to seven characters means four to six digits: "u1F600" gives U+1F600, while "u110000"
    // is refused as beyond Unicode. A failed "uni" name that gets here is refused as well, because
    // "n" is not a hex digit.
    if (c.size() >= 5 && c.size() <= 7 && c[0] == 'u') {
        auto g = c.substr(1);
        bool ok = true;
        for (char h : g) ok = ok && hex_upper(h);
        if (ok) {
            const std::uint32_t v = hex_value(g);
            if (v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) return std::u32string(1, static_cast<char32_t>(v));
        }
    }
    return std::nullopt;
}

// Compares a reduced form of the name, with everything up to the last plus sign removed, letters
// lowered and punctuation dropped: "ABCDEF+Zapf-Dingbats" is searched as "zapfdingbats".
bool looks_symbolic(const Dict& font_dict) {
    auto n = font_dict.get<Name>("BaseFont");
    if (!n) return false;
    std::string_view s = n->as_str();
    if (auto p = s.rfind('+'); p != std::string_view::npos) s = s.substr(p + 1);
    std::string k;
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') k.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) k.push_back(c);
    }
    return k.find("symbol") != std::string::npos || k.find("zapf") != std::string::npos ||
           k.find("dingbat") != std::string::npos;
}

// An Encoding dictionary that holds only Differences does not count as naming a base.
bool names_base_encoding(const Dict& font_dict) {
    if (font_dict.get<Name>("Encoding")) return true;
    if (auto d = font_dict.get<Dict>("Encoding")) return d->get<Name>("BaseEncoding").has_value();
    return false;
}

// Missing or rejected flags count as symbolic, and a font with both Symbolic and Nonsymbolic set
// does not.
bool symbolic_flags(const std::optional<std::uint32_t>& flags) { return !flags || !(*flags & FLAG_NONSYMBOLIC); }

}  // namespace

std::optional<std::u32string> post_name_text(std::string_view name) {
    // "f_i.alt" is cut to "f_i" and gives "fi". The loop below runs at least once, so ".notdef",
    // cut to nothing, is looked up as one empty component.
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    std::u32string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t us = name.find('_', start);
        const auto comp = name.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
        auto t = component_text(comp);
        if (!t) return std::nullopt;
        out += *t;
        if (us == std::string_view::npos) break;
        start = us + 1;
    }
    return out;
}

std::optional<std::string> mac_roman_name(const OpenTypeFontBlob& program, std::uint8_t code, std::uint32_t glyph) {
    if (program.cmap().size() < 4) return std::nullopt;
    std::uint32_t found = 0;
    // The first Macintosh Roman subtable that gives a nonzero glyph decides; later ones are not
    // compared.
    for (const auto& r : program.cmap_records()) {
        if (r.platform != 1 || r.encoding != 0 || r.subtable.empty() || !sfnt::cmap_subtable_readable(r.subtable))
            continue;
        if (std::uint32_t g = sfnt::cmap_lookup(r.subtable, code)) {
            found = g;
            break;
        }
    }
    // The subtable must agree with the glyph the font really mapped, and 257 is the last index of
    // the standard Macintosh names, so this test also guards the array access below.
    if (found == 0 || found != glyph || glyph > 257) return std::nullopt;
    std::string_view mac = dovel_fonts::tables::mac_glyph_names()[glyph];
    if (mac == "nonbreakingspace") mac = "nbspace";
    auto roman = generated::mac_os_roman::MAC_OS_ROMAN(code);
    if (!roman) roman = generated::mac_roman::MAC_ROMAN(code);
    // Guards against fonts with their own glyph order. Code 0x41 at glyph 36 is "A" in both lists
    // and is accepted; the same code at glyph 5, "quotedbl", gives nothing.
    if (!roman || *roman != mac) return std::nullopt;
    if (code == 0xCA) return "space";
    return std::string(mac);
}

std::optional<std::string> EmbeddedKind::mac_roman_name(std::uint8_t code, std::uint32_t glyph) const {
    return true_type::mac_roman_name(program_, code, glyph);
}

std::optional<TrueTypeFont> TrueTypeFont::make(const Dict& font_dict, const FontResolver& resolver,
                                               const cmap::Loader& loader) {
    auto to_unicode = cmap::read_to_unicode(font_dict, loader);
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    const Dict* desc = descriptor ? &*descriptor : nullptr;
    TrueTypeFields f;
    f.flags = read_flags(desc);
    if (desc) {
        // Any failure in this chain of tests falls through to the standard face below, with just
        // `flags` filled in so far.
        if (auto s = desc->get<Stream>("FontFile2")) {
            if (auto bytes = decode_program(*s)) {
                if (auto blob = OpenTypeFontBlob::make(*bytes, 0)) {
                    f.widths = read_widths(font_dict, desc);
                    // Must be used before it is moved into the kind below, as must the program.
                    // `emplace` keeps the first text stored for a glyph id, so further names of
                    // that glyph are ignored.
                    auto encoding = read_encoding(font_dict);
                    // Only a symbolic font without a base encoding or a CFF
                    // table reads its text through the glyph names: other
                    // fonts neither build the names' table nor keep texts.
                    if (symbolic_flags(f.flags) && encoding.base == Encoding::BuiltIn && !blob->cff())
                        for (const auto& [name, g] : blob->glyph_names())
                            if (auto t = post_name_text(name)) f.glyph_texts.emplace(g, std::move(*t));
                    f.base_font = base_font_name(font_dict);
                    f.symbol_face = symbol_faces::face_of(f.base_font.value_or(""));
                    f.non_symbolic_builtin = !names_base_encoding(font_dict) && !looks_symbolic(font_dict);
                    EmbeddedKind k(std::move(encoding), f.flags, std::move(*blob));
                    return TrueTypeFont(Kind(std::move(k)), std::move(f), std::move(to_unicode));
                }
            }
        }
    }
    // For a standard face, `widths`, `base_font` and `glyph_texts` keep their defaults; advances
    // and text then come from the face itself.
    f.symbol_face = symbol_faces::face_of(base_font_name(font_dict).value_or(""));
    auto k = standard_font::StandardKind::make(font_dict, resolver);
    if (!k) {
        const auto face = FallbackFontQuery::with_descriptor(font_dict, desc).standard_face();
        k = standard_font::StandardKind::make_with_standard(font_dict, face, true, resolver);
    }
    if (!k) return std::nullopt;
    return TrueTypeFont(Kind(std::move(*k)), std::move(f), std::move(to_unicode));
}

std::uint32_t TrueTypeFont::map_code(std::uint8_t code) const {
    return std::visit([code](const auto& k) { return k.map_code(code); }, kind_);
}

// Widths from the dictionary win over the program. Once a width table exists, a code without an
// entry gets `missing_width`, and the program's own advance is not consulted.
float TrueTypeFont::glyph_width(std::uint8_t code) const {
    if (const auto* s = std::get_if<standard_font::StandardKind>(&kind_)) return s->glyph_width(code).value_or(0);
    if (f_.widths.slots) {
        if (auto w = (*f_.widths.slots)[code]) return *w;
        return f_.widths.missing_width;
    }
    const auto& e = std::get<EmbeddedKind>(kind_);
    return e.program().advance(e.map_code(code)).value_or(0);
}

OutlinePath TrueTypeFont::outline(std::uint32_t glyph) const {
    if (const auto* s = std::get_if<standard_font::StandardKind>(&kind_)) return s->outline_glyph(glyph);
    return std::get<EmbeddedKind>(kind_).program().outline_glyph(glyph);
}

std::optional<std::u32string> TrueTypeFont::as_unicode(std::uint8_t b) const {
    if (f_.symbol_face == symbol_faces::Face::None) return mapped_text(b).first;
    // The flag travels with the text so that `text_of` can tell a ToUnicode entry from a guess.
    auto [text, guessed] = mapped_text(b);
    return symbol_faces::text_of(f_.symbol_face, b, std::move(text), guessed);
}

std::pair<std::optional<std::u32string>, bool> TrueTypeFont::mapped_text(std::uint8_t b) const {
    if (to_unicode_)
        if (auto t = to_unicode_->lookup_unicode(b)) return {std::move(t), false};
    return {guessed_text(b), true};
}

std::optional<std::u32string> TrueTypeFont::guessed_text(std::uint8_t b) const {
    if (const auto* s = std::get_if<standard_font::StandardKind>(&kind_)) return one(s->char_code_to_unicode(b));
    const auto& e = std::get<EmbeddedKind>(kind_);
    const auto& enc = e.encoding();
    const bool no_base = enc.base == Encoding::BuiltIn;
    const bool has_cff = e.program().cff().has_value();
    const auto diff = enc.differences.find(b);
    // Repeats the conditions under which `make` filled `glyph_texts`, adding that the code has no
    // Differences entry. The two must change together, or the lookup will find an empty table.
    if (symbolic_flags(f_.flags) && no_base && diff == enc.differences.end() && !has_cff) {
        if (std::uint32_t g = e.map_code(b))
            if (auto it = f_.glyph_texts.find(g); it != f_.glyph_texts.end()) return it->second;
    }
    std::optional<std::string> name;
    // A Differences name is taken as it stands, even at 160 or 173, where `base_name` would
    // substitute space or hyphen.
    if (diff != enc.differences.end()) name = diff->second;
    else name = base_name(enc.base, b);
    if (!name) {
        // A font that qualifies here but has no glyph names is read through its Macintosh subtable
        // alone: if that gives no name, the code has no text and WinAnsi is not tried.
        if (symbolic_flags(f_.flags) && f_.non_symbolic_builtin && no_base && !has_cff &&
            e.program().glyph_names().empty()) {
            if (std::uint32_t g = e.map_code(b)) name = e.mac_roman_name(b, g);
        } else {
            name = base_name(Encoding::WinAnsi, b);
            // Drops a bullet found at a low code, so that such a code yields no text instead of a
            // visible mark.
            if (b < 41 && name && *name == "bullet") name.reset();
        }
    }
    if (!name) return std::nullopt;
    return name_text(*name);
}

}  // namespace lurra_interpret::font::true_type
