/*
 * Reads drawing properties from annotation dictionaries and writes the pieces of an appearance:
 * number text, colour and dash operators, font and graphics state resources, and the finished form
 * XObject. The readers turn missing or unusable entries into a default or an empty result instead
 * of raising an error. Operator text is built on append_n and append_numbers, and form wraps the
 * content with its resources. State kept between calls is the per-thread count of non-finite
 * numbers, the font dictionaries made once, and a small per-thread list of shared resources.
 */
#include "annot/appearance.h"

#include <charconv>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

#include "annot/lookup.h"
#include "filters/flate_small.h"
#include "fonts/number_text.h"
#include "geom/quad_points.h"

namespace dovel_annot::modify {

namespace {
// Non-finite numbers n was given on this thread.
thread_local std::uint64_t non_finite_numbers = 0;
}  // namespace

// The watch remembers the count at its start and compares it later. The count is not reset, so
// watches may be nested. It belongs to a thread, so a watch must be made and asked on the thread
// that writes the numbers.
NonFiniteWatch::NonFiniteWatch() : start_(non_finite_numbers) {}
bool NonFiniteWatch::seen() const { return non_finite_numbers != start_; }

namespace {

using dovel_fonts::number_text::kShortChars;
using dovel_fonts::number_text::write_short;

// The text of any other value: fixed point with three decimals, trimmed.
// The exact conversion of the standard library gives the digits a "{:.3f}"
// format gives, and costs a small fraction of it on huge values, whose
// hundreds of digits the general formatter works out with big integers.
void append_slow_number(std::string& out, double value) {
    // Room for the 309 integer digits of the largest numbers, a sign, the
    // point and three decimals.
    char buf[400];
    std::size_t len = 0;
    if (std::isfinite(value)) {
        len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3).ptr - buf);
    } else {
        // A non-finite value comes out as text without a point, which the trimming below leaves
        // alone.
        len = fmt::format_to_n(buf, sizeof buf, "{:.3f}", value).size;
    }
    // format_to_n reports the size the full text would have, even if it was cut, so the length is
    // held to the buffer.
    len = std::min(len, sizeof buf);
    // Zeros go first and then the point: 2.500 becomes 2.5, and 100.000 becomes 100. and then 100.
    // The zeros of the integer part are kept because the first loop stops at the point.
    if (std::string_view(buf, len).find('.') != std::string_view::npos) {
        while (len > 0 && buf[len - 1] == '0') --len;
        while (len > 0 && buf[len - 1] == '.') --len;
    }
    // A small negative value rounds to nothing but keeps its sign: -0.0004 gives -0.000, is
    // trimmed to -0 and is written as 0.
    if (std::string_view(buf, len) == "-0") {
        out += '0';
        return;
    }
    out.append(buf, len);
}

// Must be asked before write_short, because the buffers here give a number kShortChars characters
// at most.
bool is_fast_number(double value) { return dovel_fonts::number_text::is_short(value); }

}  // namespace

void append_n(std::string& out, double value) {
    // Counted before the form is chosen. The value is still written, so a caller who must not emit
    // such text has to ask a NonFiniteWatch.
    if (!std::isfinite(value)) ++non_finite_numbers;
    if (!is_fast_number(value)) return append_slow_number(out, value);
    char buf[kShortChars];
    out.append(buf, static_cast<std::size_t>(write_short(buf, value) - buf));
}

void append_numbers(std::string& out, std::initializer_list<double> values, std::string_view op) {
    // Written into one buffer and appended once, unless a number needs the
    // long form.
    constexpr std::size_t kMaxBuffered = 8;
    // These two limits are what the size of buf below rests on: eight numbers with a space after
    // each, eight characters of operator and the newline. Raising a limit without the buffer would
    // write past its end.
    bool fast = values.size() <= kMaxBuffered && op.size() <= 8;
    for (double v : values) fast = fast && is_fast_number(v);
    // One number outside the short form sends the whole line this way. The layout is the same on
    // both paths: every number followed by a space, then the operator and a newline.
    if (!fast) {
        for (double v : values) {
            append_n(out, v);
            out += ' ';
        }
        out += op;
        out += '\n';
        return;
    }
    char buf[kMaxBuffered * (kShortChars + 1) + 8 + 1];
    char* p = buf;
    for (double v : values) {
        p = write_short(p, v);
        *p++ = ' ';
    }
    std::memcpy(p, op.data(), op.size());
    p += op.size();
    *p++ = '\n';
    out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string n(double value) {
    std::string out;
    append_n(out, value);
    return out;
}

}  // namespace dovel_annot::modify

namespace dovel_annot::appearance {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::std14::Std14;
using lookup::dict_of;
using modify::n;

namespace {

// Takes direct numbers. A reference gives nothing, so a reader that wants to follow references has
// to resolve them first, as quads does.
std::optional<double> number(const Object& o) {
    if (o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real) return o.as_f64();
    return std::nullopt;
}

// A direct array of 1 to kMaxDashElements numbers.
std::optional<std::vector<double>> dash_numbers(const Object* o) {
    const Array* a = o ? o->as_array() : nullptr;
    if (!a || a->empty() || a->size() > kMaxDashElements) return std::nullopt;
    std::vector<double> out;
    // One element that is not a number discards the whole array. Infinite values pass here and are
    // refused in dash.
    for (const auto& e : *a) {
        auto v = number(e);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// A finite number limited to 0..1.
std::optional<double> opacity(const Dict& d, std::string_view key) {
    const Object* o = d.get(key);
    auto v = o ? number(*o) : std::nullopt;
    // Finiteness is tested before the clamp, which has no meaningful place for a NaN. An infinite
    // opacity therefore counts as missing and is not limited to 1.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return std::clamp(*v, 0.0, 1.0);
}

struct FaceNames {
    std::string_view base;
    std::string_view resource;
};
// Indexed by Std14::index(), so the rows must stay in the order of that index. Resource names are
// not unique here and cannot serve to find a face again.
constexpr std::array<FaceNames, 14> kFaces = {{
    {"Helvetica", "Helv"},
    {"Helvetica-Bold", "HeBo"},
    {"Helvetica-Oblique", "HeOb"},
    {"Helvetica-BoldOblique", "HeBO"},
    {"Times-Roman", "TiRo"},
    {"Times-Bold", "TiBo"},
    {"Times-Italic", "TiIt"},
    {"Times-BoldItalic", "TiBI"},
    {"Courier", "Cour"},
    {"Courier-Bold", "CoBo"},
    {"Courier-Oblique", "CoOb"},
    {"Courier-BoldOblique", "CoBO"},
    {"Symbol", "Helv"},
    {"ZapfDingbats", "Helv"},
}};

Array reals(std::span<const double> values) {
    Array a;
    a.reserve(values.size());
    for (double v : values) a.push_back(Object::real(v));
    return a;
}

}  // namespace

// A missing key and an empty array both give the default result, which differs from Unreadable,
// the answer for an entry that is present but unusable. Components are passed on without being
// limited to 0..1.
ColourRead color(const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    if (!o) return {};
    const Array* a = o->as_array();
    if (!a) return {ColourRead::Kind::Unreadable, {}};
    if (a->size() == 4) {
        std::array<double, 4> cmyk{};
        for (std::size_t i = 0; i < 4; ++i) {
            const Object& e = (*a)[i];
            // With four components a reference makes the colour unreadable, while any other value
            // that is not a number counts as 0. The shorter arrays are stricter and refuse both.
            if (e.kind() == Object::Kind::Reference) return {ColourRead::Kind::Unreadable, {}};
            cmyk[i] = number(e).value_or(0);
        }
        // Black scales the three other inks: [0 1 1 0.5] gives k = 0.5 and the colour 0.5, 0, 0.
        const double k = 1 - cmyk[3];
        return {ColourRead::Kind::Rgb, {(1 - cmyk[0]) * k, (1 - cmyk[1]) * k, (1 - cmyk[2]) * k}};
    }
    // Only no number, one (grey) or three are a colour here; whatever else
    // the array holds, any other length is unreadable.
    const std::size_t n = a->size();
    // This test also keeps the loop below inside the three elements of v.
    if (n != 0 && n != 1 && n != 3) return {ColourRead::Kind::Unreadable, {}};
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < n; ++i) {
        auto x = number((*a)[i]);
        if (!x) return {ColourRead::Kind::Unreadable, {}};
        v[i] = *x;
    }
    if (n == 0) return {};
    if (n == 1) return {ColourRead::Kind::Rgb, {v[0], v[0], v[0]}};
    return {ColourRead::Kind::Rgb, {v[0], v[1], v[2]}};
}

// An empty array gives an empty list, not nullopt, and infinite values pass, so callers check
// length and finiteness themselves, as inset does.
std::optional<std::vector<double>> nums(const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    const Array* a = o ? o->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<double> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        auto v = number(e);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::string rg(double r, double g, double b) {
    std::string out;
    modify::append_numbers(out, {r, g, b}, "rg");
    return out;
}

std::string rg_stroke(double r, double g, double b) {
    std::string out;
    modify::append_numbers(out, {r, g, b}, "RG");
    return out;
}

// Returns an empty string for a solid line. /BS wins over /Border even when it asks for no dash:
// with a /BS whose style is not D, a dash array in /Border is not looked at.
std::string dash(const Dict& dict) {
    std::optional<std::vector<double>> pattern;
    if (const Dict* bs = dict_of(dict.get("BS"))) {
        const Object* s = bs->get("S");
        if (!s || !s->is_name("D")) return {};
        const Object* d = bs->get("D");
        // A dashed style without /D uses a single length of 3. A /D that is present but unusable
        // does not fall back to it and gives a solid line.
        pattern = d ? dash_numbers(d) : std::vector<double>{3};
    } else if (const Object* border = dict.get("Border");
               border && border->as_array() && border->as_array()->size() >= 4) {
        pattern = dash_numbers(&(*border->as_array())[3]);
    }
    if (!pattern) return {};
    bool positive = false;
    for (double v : *pattern) {
        if (!std::isfinite(v)) return {};
        positive = positive || v > 0;
    }
    // At least one length must be above 0, so [0 0] sets no dash.
    if (!positive) return {};
    std::string out = "[";
    for (std::size_t i = 0; i < pattern->size(); ++i) {
        if (i) out += ' ';
        out += n((*pattern)[i]);
    }
    out += "] 0 d\n";
    return out;
}

// /BS again hides /Border: with /Border [0 0 2] alone the width is 2, but a /BS without /W beside
// it gives 1. A width of 0 is kept; negative, non-finite and non-numeric ones become 1.
double border_width(const Dict& dict) {
    std::optional<double> w;
    if (const Dict* bs = dict_of(dict.get("BS"))) {
        const Object* width = bs->get("W");
        w = width ? number(*width) : std::nullopt;
    } else if (const Object* border = dict.get("Border");
               border && border->as_array() && border->as_array()->size() >= 3) {
        w = number((*border->as_array())[2]);
    }
    if (w && std::isfinite(*w) && *w >= 0) return *w;
    return 1;
}

PartOpacity part_opacity(const Dict& dict) {
    PartOpacity p;
    p.stroke = opacity(dict, "CA").value_or(1);
    p.fill = opacity(dict, "ca").value_or(p.stroke);
    p.text = opacity(dict, "DVTextOpacity").value_or(p.fill);
    return p;
}

std::optional<std::array<double, 4>> inset(const Dict& dict) {
    auto rd = nums(dict, "RD");
    if (!rd || rd->size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double v = (*rd)[i];
        // One value at or below kInsetFloor refuses the whole entry. A value that passes the floor
        // but lies below 0 is raised to 0.
        if (!std::isfinite(v) || !(v > kInsetFloor)) return std::nullopt;
        out[i] = std::max(v, 0.0);
    }
    return out;
}

// The result is either nullopt or at least one quad. The array and its elements may be references,
// unlike in the other readers here.
std::optional<std::vector<Quad>> quads(const dovel_cos::document::Document& doc, const Dict& dict) {
    const Object* entry = dict.get("QuadPoints");
    if (!entry) return std::nullopt;
    auto value = doc.resolve(*entry);
    const Array* a = value ? value->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<std::optional<double>> values;
    values.reserve(a->size());
    for (const auto& e : *a) {
        if (e.kind() != Object::Kind::Reference) {
            values.push_back(number(e));
            continue;
        }
        auto r = doc.resolve(e);
        // An unusable element keeps its place as an empty value. Dropping it would shift all later
        // coordinates into the wrong corners.
        values.push_back(r ? number(*r) : std::nullopt);
    }
    auto usable = dovel_geom::quad_points::usable_quads(values);
    if (usable.empty()) return std::nullopt;
    std::vector<Quad> out;
    out.reserve(usable.size());
    for (const auto& q : usable) {
        Quad d{};
        for (std::size_t i = 0; i < 8; ++i) d[i] = q[i];
        out.push_back(d);
    }
    return out;
}

bool is_drawn_from_points(const Dict& dict) {
    auto subtype = dict.name("Subtype");
    if (!subtype) return false;
    for (std::string_view s : {"Ink", "Line", "Polygon", "PolyLine", "Highlight", "Underline",
                               "StrikeOut", "Squiggly"}) {
        if (*subtype == s) return true;
    }
    return false;
}

std::string_view resource_name(Std14 face) { return kFaces[face.index()].resource; }
std::string_view base_font(Std14 face) { return kFaces[face.index()].base; }

namespace {

// The result maps the face's resource name to its font dictionary, so for Helvetica the key is
// Helv and /BaseFont is Helvetica.
Dict make_font_resources(Std14 face) {
    Dict font;
    font.reserve(4);
    font.set("Type", Object::name("Font"));
    font.set("Subtype", Object::name("Type1"));
    font.set("BaseFont", Object::name(base_font(face)));
    font.set("Encoding", Object::name("WinAnsiEncoding"));
    Dict out;
    out.set(resource_name(face), Object(std::move(font)));
    return out;
}

}  // namespace

Dict font_resources(Std14 face) {
    // Made once for each face (most appearances with text ask for one),
    // then copied.
    static const std::array<Dict, kFaces.size()> made = [] {
        std::array<Dict, kFaces.size()> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = make_font_resources(*Std14::from_index(static_cast<std::uint8_t>(i)));
        return all;
    }();
    return made[face.index()];
}

Object font_resources_value(Std14 face) {
    // Callers get the same shared dictionary for the same face. That common address is what
    // same_shares compares, so forms made with it can share their resources too.
    static const std::array<Object, kFaces.size()> made = [] {
        std::array<Object, kFaces.size()> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = Object::shared_dict(std::make_shared<const Dict>(
                make_font_resources(*Std14::from_index(static_cast<std::uint8_t>(i)))));
        return all;
    }();
    return made[face.index()];
}

// Fully opaque parts without multiply need no graphics state, hence nullopt. Otherwise GS0 carries
// the fill opacity, and GS1 exists just when the text opacity differs: stroke 1, fill 0.5, text 1
// gives GS0 with ca 0.5 and GS1 with ca 1. Content may name GS1 in that case alone.
std::optional<Dict> ext_gstate(const PartOpacity& o, bool multiply) {
    if (o.stroke >= 1 && o.fill >= 1 && o.text >= 1 && !multiply) return std::nullopt;
    auto state = [&](double fill) {
        Dict d;
        d.set("Type", Object::name("ExtGState"));
        if (multiply) d.set("BM", Object::name("Multiply"));
        d.set("CA", Object::real(o.stroke));
        d.set("ca", Object::real(fill));
        return d;
    };
    Dict out;
    out.set("GS0", Object(state(o.fill)));
    if (!(o.text == o.fill)) out.set("GS1", Object(state(o.text)));
    return out;
}

namespace {

// Distinct resource dictionaries of shared values kept on a thread, at most,
// and the entries such a dictionary has, at most.
constexpr std::size_t kKeptSharedResources = 8;
constexpr std::size_t kMaxSharedResourceEntries = 4;

// Whether `kept` holds the same keys in the same order, each naming the very
// same shared dictionary as in `resources`.
bool same_shares(const Dict& kept, const Dict& resources) {
    if (kept.len() != resources.len()) return false;
    for (std::size_t i = 0; i < kept.len(); ++i) {
        const auto& [key, value] = kept.iter()[i];
        const auto& [other_key, other] = resources.iter()[i];
        // Compares addresses, not contents: an equal dictionary stored elsewhere is no match.
        if (key != other_key || value.as_dict() != other.as_dict()) return false;
    }
    return true;
}

// Resources holding nothing but shared dictionaries (the standard faces, a
// picture), as one shared value: the appearances of a copy name the same
// few. Each kept value holds a share of every dictionary it names, so no
// other dictionary can come to have one of their addresses while it is kept.
std::optional<Object> shared_resources(Dict& resources) {
    // On nullopt the argument is left untouched, and form relies on this when it moves the
    // dictionary itself. It is moved from when a new shared value is made.
    if (resources.empty() || resources.len() > kMaxSharedResourceEntries) return std::nullopt;
    for (const auto& [key, value] : resources)
        if (!value.is_shared_dict()) return std::nullopt;
    thread_local std::vector<Object> kept;
    for (const Object& k : kept)
        if (same_shares(*k.as_dict(), resources)) return k;
    Object made = Object::shared_dict(std::make_shared<const Dict>(std::move(resources)));
    // When the list is full, nothing is dropped from it. Further values are still returned as
    // shared ones but are not found again by later calls.
    if (kept.size() < kKeptSharedResources) kept.push_back(made);
    return made;
}

}  // namespace

dovel_cos::object::Stream form(const std::array<double, 4>& rect, std::string_view content,
                               Dict resources) {
    // The entries in their order, taken over whole by the dictionary.
    std::vector<Dict::Entry> entries;
    entries.reserve(6);
    entries.emplace_back("Type", Object::name("XObject"));
    entries.emplace_back("Subtype", Object::name("Form"));
    entries.emplace_back("FormType", Object::integer(1));
    entries.emplace_back("BBox", Object(reals(rect)));
    // Must run before the entry is built, since it decides whether resources has been moved away
    // or is still to be moved.
    auto shared = shared_resources(resources);
    entries.emplace_back("Resources", shared ? std::move(*shared) : Object(std::move(resources)));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // Dictionary and data have to agree: plain bytes go in with no /Filter, and the /Filter entry
    // is added on the compressed path alone. The sixth place reserved above is for that entry.
    if (dovel_cos::object::plain_streams())
        return dovel_cos::object::Stream::from_raw(Dict::from_pairs(std::move(entries)),
                                                   std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Many small forms are made at once: the compressor for small streams.
    entries.emplace_back("Filter", Object::name("FlateDecode"));
    return dovel_cos::object::Stream::from_raw(Dict::from_pairs(std::move(entries)),
                                               dovel_filters::flate_small::encode(bytes));
}

}  // namespace dovel_annot::appearance
