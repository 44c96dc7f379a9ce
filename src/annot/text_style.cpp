/*
 * Works out the size, colour and standard face of a comment's text from its dictionary, with DA as
 * the base and DS laid over it. The parts meet in text_style: it takes the base face from its dr
 * argument or, failing that, from the font name in DA, then gathers the DS declarations in a
 * DsStyle and applies the fields that were set. dr_face follows the same DA font name through the
 * document's form resources and gives a face that fits that argument. The parsers return nullopt
 * for text they can't read, so a bad declaration leaves the earlier value standing.
 */
#include "annot/text_style.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "annot/lookup.h"
#include "annot/text_scan.h"

namespace dovel_annot::text_style {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
namespace scan = text_scan;

namespace {

struct NamedFace {
    std::string_view name;
    Std14::Face face;
};
// Names are matched with case, since HeBo is bold and HeBO is bold oblique. The last four rows are
// second spellings of faces already listed above them.
constexpr std::array<NamedFace, 16> kResourceNames = {{
    {"Helv", Std14::Helvetica},
    {"HeBo", Std14::HelveticaBold},
    {"HeOb", Std14::HelveticaOblique},
    {"HeBO", Std14::HelveticaBoldOblique},
    {"TiRo", Std14::TimesRoman},
    {"TiBo", Std14::TimesBold},
    {"TiIt", Std14::TimesItalic},
    {"TiBI", Std14::TimesBoldItalic},
    {"Cour", Std14::Courier},
    {"CoBo", Std14::CourierBold},
    {"CoOb", Std14::CourierOblique},
    {"CoBO", Std14::CourierBoldOblique},
    {"HeIt", Std14::HelveticaOblique},
    {"HeBI", Std14::HelveticaBoldOblique},
    {"CoIt", Std14::CourierOblique},
    {"CoBI", Std14::CourierBoldOblique},
}};

// A Latin face the name states outright (no guess from a style word).
std::optional<Std14> named_outright(std::string_view name) {
    // An approximate match is refused so that callers go on to their next family or their default.
    // The index limit lets through just the twelve faces that compose can build.
    auto m = Std14::recognise(name);
    if (!m || m->approximate || m->face.index() > Std14::CourierBoldOblique) return std::nullopt;
    return m->face;
}

// Faces run in fours per family: regular, bold, slanted, bold slanted. Bold ones therefore have
// odd indexes, such as 1 for HelveticaBold and 5 for TimesBold.
bool is_bold(Std14 f) { return f.index() < 12 && f.index() % 2 == 1; }
bool is_slanted(Std14 f) {
    const auto i = f.index();
    return i == 2 || i == 3 || i == 6 || i == 7 || i == 10 || i == 11;
}
// The family's first face: Helvetica, Times-Roman or Courier.
std::uint8_t family_base(Std14 f) {
    const auto i = f.index();
    if (i >= 4 && i <= 7) return 4;
    if (i >= 8 && i <= 11) return 8;
    return 0;
}
Std14 compose(Std14 family, bool bold, bool slanted) {
    // Times-Roman made bold and slanted is 4 + 2 + 1 = 7, TimesBoldItalic. The sum can't exceed 8
    // + 3 = 11, which the unchecked dereference below relies on.
    const auto i = family_base(family) + (slanted ? 2 : 0) + (bold ? 1 : 0);
    return *Std14::from_index(static_cast<std::uint8_t>(i));
}

// The first face a comma-separated family list gives.
std::optional<Std14> family_list(std::string_view value) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(',', start);
        // A piece that gives no face is passed over, so a generic name at the end of the list
        // works as the fallback.
        if (auto f = family_face(value.substr(start, end == value.npos ? value.npos : end - start)))
            return f;
        if (end == value.npos) return std::nullopt;
        start = end + 1;
    }
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::optional<double> rgb_component(std::string_view piece) {
    piece = scan::trim(piece);
    // A percentage is a share of 1 and a plain number a share of 255: "50%" gives 0.5 and "51"
    // gives 0.2. Values beyond 0 to 1 aren't clamped here.
    if (!piece.empty() && piece.back() == '%') {
        auto v = scan::finite_number(scan::trim(piece.substr(0, piece.size() - 1)));
        if (!v) return std::nullopt;
        return *v / 100;
    }
    auto v = scan::finite_number(piece);
    if (!v) return std::nullopt;
    return *v / 255;
}

// The DS text cut at the first character boundary at or after kMaxDsBytes.
std::string_view ds_head(std::string_view ds) {
    if (ds.size() <= kMaxDsBytes) return ds;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves past them. A character
    // straddling the limit stays whole, and the result can run slightly over kMaxDsBytes.
    std::size_t cut = kMaxDsBytes;
    while (cut < ds.size() && (static_cast<unsigned char>(ds[cut]) & 0xC0) == 0x80) ++cut;
    return ds.substr(0, cut);
}

// What the DS declarations say.
struct DsStyle {
    // An empty field means nothing was declared and the base shows through. For slant and weight
    // this differs from false, an explicit "normal" that turns the base's style off.
    std::optional<double> size;
    std::optional<appearance::Rgb> colour;
    std::optional<bool> slant;
    std::optional<bool> weight;
    std::optional<Std14> family;
};

void font_shorthand(std::string_view value, DsStyle& ds) {
    std::string family;
    scan::each_token(value, [&](std::string_view token) {
        // "normal" is a valid word for both weight and slant, so both branches set it aside and it
        // changes neither.
        const std::string lower = scan::ascii_lower(token);
        // The unit is required here, otherwise a bare weight such as 700 would be taken as a size.
        // "italic 700 12pt Times" sets slant, weight and size, and leaves "Times" for the family.
        if (auto size = font_size(token, false)) {
            ds.size = size;
        } else if (auto w = weight(token); w && lower != "normal") {
            ds.weight = w;
        } else if (auto s = slant(token); s && lower != "normal") {
            ds.slant = s;
        } else if (lower == "normal" || lower == "small-caps") {
        } else {
            // Joining the leftover words with single spaces restores names of several words before
            // the list is split at its commas.
            if (!family.empty()) family += ' ';
            family += token;
        }
    });
    if (auto f = family_list(family)) ds.family = f;
}

void declaration(std::string_view decl, DsStyle& ds) {
    // A piece without a colon is ignored, such as the empty one after a closing semicolon.
    const std::size_t colon = decl.find(':');
    if (colon == decl.npos) return;
    const std::string property = scan::ascii_lower(scan::trim(decl.substr(0, colon)));
    const std::string_view value = scan::trim(decl.substr(colon + 1));
    if (property == "font-size") {
        // When a property is repeated, the last readable value wins.
        if (auto v = font_size(value, true)) ds.size = v;
    } else if (property == "color") {
        if (auto v = css_color(value)) ds.colour = v;
    } else if (property == "font-style") {
        if (auto v = slant(value)) ds.slant = v;
    } else if (property == "font-weight") {
        if (auto v = weight(value)) ds.weight = v;
    } else if (property == "font-family") {
        if (auto v = family_list(value)) ds.family = v;
    } else if (property == "font") {
        font_shorthand(value, ds);
    }
}

long eight_bit(double c) { return std::lround(std::clamp(c, 0.0, 1.0) * 255); }

}  // namespace

std::optional<std::string> da_font_name(const Dict& annot) {
    const Object* da = annot.get("DA");
    const auto* s = da ? da->as_string() : nullptr;
    if (!s) return std::nullopt;
    // The tokens below are views into this string, so it must outlive them; the result is copied
    // out.
    const std::string text = scan::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(s->bytes.data()), s->bytes.size()));
    // The last Tf with the two tokens before it.
    std::optional<std::size_t> tf;
    std::array<std::string_view, 2> before{}, at_tf{};
    std::size_t index = 0;
    scan::each_token(text, [&](std::string_view token) {
        if (token == "Tf") {
            tf = index;
            at_tf = before;
        }
        // The newest token comes first: on reaching Tf in "/Helv 12 Tf", before is {"12",
        // "/Helv"}.
        before = {token, before[0]};
        ++index;
    });
    if (!tf || *tf == 0) return std::nullopt;
    std::string_view candidate;
    // Normally the name is the second token back. If the size is missing, as in "/Helv Tf", it
    // stands right before Tf.
    if (*tf == 1 || at_tf[0].starts_with('/')) candidate = at_tf[0];
    else candidate = at_tf[1];
    if (candidate.size() < 2 || candidate[0] != '/') return std::nullopt;
    return std::string(candidate.substr(1));
}

std::optional<Std14> resource_face(std::string_view name) {
    for (const auto& r : kResourceNames) {
        if (r.name == name) return Std14(r.face);
    }
    return named_outright(name);
}

std::optional<Std14> dr_face(const dovel_cos::document::Document& doc, const Dict& annot) {
    auto name = da_font_name(annot);
    if (!name) return std::nullopt;
    const Dict* at = &doc.trailer;
    dovel_cos::document::SharedObject held;
    for (std::string_view key : {std::string_view("Root"), std::string_view("AcroForm"),
                                 std::string_view("DR"), std::string_view("Font"),
                                 std::string_view(*name)}) {
        const Object* entry = at->get(key);
        if (!entry) return std::nullopt;
        auto next = doc.resolve(*entry);
        const Dict* d = lookup::dict_of(next.get());
        if (!d) return std::nullopt;
        // at points into the object held keeps alive, so both move on together. entry lies in the
        // previous object and must not be used after this.
        held = std::move(next);
        at = d;
    }
    auto base = at->name("BaseFont");
    // Once the font dictionary is found, an absent or unrecognised BaseFont means Helvetica.
    // nullopt is kept for a path that breaks off, where text_style falls back to the name itself.
    if (!base) return Std14(Std14::Helvetica);
    return named_outright(scan::lossy_utf8(*base)).value_or(Std14::Helvetica);
}

std::optional<bool> slant(std::string_view text) {
    const std::string t = scan::ascii_lower(text);
    if (t == "italic" || t == "oblique") return true;
    if (t == "normal") return false;
    return std::nullopt;
}

std::optional<bool> weight(std::string_view text) {
    const std::string t = scan::ascii_lower(text);
    // Numeric weights split between 500 and 600. Only these exact words count, so "650" gives
    // none.
    for (std::string_view w : {"bold", "bolder", "600", "700", "800", "900"}) {
        if (t == w) return true;
    }
    for (std::string_view w : {"normal", "lighter", "100", "200", "300", "400", "500"}) {
        if (t == w) return false;
    }
    return std::nullopt;
}

std::optional<double> font_size(std::string_view text, bool bare_number_allowed) {
    // A line height after the slash is dropped: "12pt/14pt" is read as "12pt".
    text = scan::trim(text.substr(0, text.find('/')));
    if (text.size() > 1 && (text.ends_with("pt") || text.ends_with("PT"))) {
        text.remove_suffix(2);
    } else if (!bare_number_allowed) {
        return std::nullopt;
    }
    auto v = scan::finite_number(text);
    if (!v || !(*v > 0)) return std::nullopt;
    return v;
}

std::optional<appearance::Rgb> css_color(std::string_view text) {
    text = scan::trim(text);
    if (text.starts_with('#')) {
        const std::string_view digits = text.substr(1);
        if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
        std::array<int, 6> d{};
        for (std::size_t i = 0; i < digits.size(); ++i) {
            auto v = hex_digit(digits[i]);
            if (!v) return std::nullopt;
            d[i] = *v;
        }
        // A short digit is doubled, and 16 * d + d is 17 * d: "#f80" gives 255, 136 and 0, the
        // same as "#ff8800".
        if (digits.size() == 3) return appearance::Rgb{d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0};
        return appearance::Rgb{(16 * d[0] + d[1]) / 255.0, (16 * d[2] + d[3]) / 255.0,
                               (16 * d[4] + d[5]) / 255.0};
    }
    const std::string lower = scan::ascii_lower(text);
    if (lower.size() <= 4 || !lower.starts_with("rgb(") || !lower.ends_with(")")) return std::nullopt;
    const std::string_view inner = std::string_view(lower).substr(4, lower.size() - 5);
    appearance::Rgb out{};
    std::size_t count = 0, start = 0;
    while (true) {
        const std::size_t end = inner.find(',', start);
        // A fourth piece is refused before it could be written past the three components.
        if (count == 3) return std::nullopt;
        auto v = rgb_component(inner.substr(start, end == inner.npos ? inner.npos : end - start));
        if (!v) return std::nullopt;
        out[count++] = *v;
        if (end == inner.npos) break;
        start = end + 1;
    }
    if (count != 3) return std::nullopt;
    return out;
}

std::optional<Std14> family_face(std::string_view piece) {
    piece = scan::trim(piece);
    while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"')) piece.remove_suffix(1);
    // Trimmed again for white space that stood inside the quotes.
    piece = scan::trim(piece);
    const std::string lower = scan::ascii_lower(piece);
    if (lower == "monospace") return Std14(Std14::Courier);
    if (lower == "serif") return Std14(Std14::TimesRoman);
    if (lower == "sans-serif") return Std14(Std14::Helvetica);
    return named_outright(piece);
}

TextStyle text_style(const Dict& annot, std::optional<Std14> dr) {
    const appearance::DaText da = appearance::parse_da(annot);
    Std14 base = Std14::Helvetica;
    if (dr) {
        base = *dr;
    } else if (auto name = da_font_name(annot)) {
        base = resource_face(*name).value_or(Std14::Helvetica);
    }
    TextStyle out{da.size, da.colour, base};
    const Object* ds_entry = annot.get("DS");
    const auto* ds_string = ds_entry ? ds_entry->as_string() : nullptr;
    if (!ds_string) return out;
    const std::string decoded = ds_string->to_text();
    const std::string_view ds = ds_head(decoded);
    DsStyle style;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = ds.find(';', start);
        declaration(ds.substr(start, end == ds.npos ? ds.npos : end - start), style);
        if (end == ds.npos) break;
        start = end + 1;
    }
    if (style.size) out.size = *style.size;
    if (style.colour) {
        // Colours that agree in eight bits count as equal, and DA's own value is kept. DA's 0.5
        // and DS's #80 (128 / 255) both round to 128, so 0.5 stays.
        bool same = true;
        for (std::size_t i = 0; i < 3; ++i)
            same = same && eight_bit((*style.colour)[i]) == eight_bit(da.colour[i]);
        if (!same) out.colour = *style.colour;
    }
    // Undeclared weight and slant come from the family in use. With a HelveticaBold base,
    // "font-style: italic" gives HelveticaBoldOblique, while "font-family: serif" gives plain
    // Times-Roman because the base's bold isn't carried over.
    const Std14 family = style.family.value_or(base);
    out.face = compose(family, style.weight.value_or(is_bold(family)),
                       style.slant.value_or(is_slanted(family)));
    return out;
}

}  // namespace dovel_annot::text_style
