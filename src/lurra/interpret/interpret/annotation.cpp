/*
 * Decides whether a page annotation is drawn, with which appearance and at what place, by reading
 * its dictionary. In the page walk, annotation_shown filters first, appearance_stream then picks
 * the stream, and appearance_placement computes the matrix that puts it on the page. A Highlight
 * for which no form can be made falls back to highlight_fill, which builds its path and colour
 * from the dictionary alone. The functions share no mutable state; malformed entries give an empty
 * result or a default, not an error.
 */
#include "lurra/interpret/interpret/annotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lurra_interpret::interpret {

namespace {

// The size must match the list: a larger one would leave empty views at the end, and an empty
// subtype would then count as standard.
constexpr std::array<std::string_view, 28> STANDARD_SUBTYPES{
    "3D",        "Ink",       "Line",        "Link",      "Text",       "Caret",      "Movie",
    "Popup",     "Sound",     "Stamp",       "Circle",    "Redact",     "Screen",     "Square",
    "Widget",    "TrapNet",   "Polygon",     "Squiggly",  "PolyLine",   "FreeText",   "Highlight",
    "RichMedia", "StrikeOut", "Underline",   "Watermark", "Projection", "PrinterMark", "FileAttachment",
};

}  // namespace

bool no_rotate_applies(const lurra_syntax::object::Dict& annotation) {
    auto subtype = annotation.get<lurra_syntax::object::Name>("Subtype");
    if (!subtype) return true;
    return !subtype->is("Link") && !subtype->is("Widget");
}

bool is_standard_annotation_type(std::string_view subtype) {
    return std::find(STANDARD_SUBTYPES.begin(), STANDARD_SUBTYPES.end(), subtype) != STANDARD_SUBTYPES.end();
}

// One bad element discards the numbers already read, so callers never see a shortened list.
std::optional<std::vector<float>> number_array(const lurra_syntax::object::Dict& annotation, std::string_view key) {
    namespace obj = lurra_syntax::object;
    const auto arr = annotation.get<obj::Array>(key);
    if (!arr) return std::nullopt;
    std::vector<float> out;
    auto it = arr->iter<obj::Object>();
    while (auto o = it.next()) {
        const auto* n = o->as<obj::Number>();
        if (!n) return std::nullopt;
        // Floats hold integers exactly only up to 2^24: 16777217 becomes 16777216.
        out.push_back(n->is_integer ? static_cast<float>(n->integer) : static_cast<float>(n->real));
    }
    return out;
}

std::optional<HighlightFill> highlight_fill(const lurra_syntax::object::Dict& annotation) {
    using types::PathEl;
    const auto quads = number_array(annotation, "QuadPoints");
    // The multiple of 8 keeps q[i + 7] in range in the loop below.
    if (!quads || quads->empty() || quads->size() % 8 != 0) return std::nullopt;
    const auto color = number_array(annotation, "C");
    if (!color || (color->size() != 1 && color->size() != 3 && color->size() != 4)) return std::nullopt;
    HighlightFill fill;
    const auto& q = *quads;
    for (std::size_t i = 0; i < q.size(); i += 8) {
        fill.path.push_back(PathEl::move_to({q[i], q[i + 1]}));
        fill.path.push_back(PathEl::line_to({q[i + 2], q[i + 3]}));
        // The fourth point comes before the third. For points (0,1) (1,1) (0,0) (1,0) this walks
        // round the square; in stored order the outline would cross itself.
        fill.path.push_back(PathEl::line_to({q[i + 6], q[i + 7]}));
        fill.path.push_back(PathEl::line_to({q[i + 4], q[i + 5]}));
        fill.path.push_back(PathEl::close());
    }
    for (float c : *color) fill.color.push_back(c);
    if (const auto ca = annotation.get<lurra_syntax::object::Number>("CA")) {
        const float a = static_cast<float>(ca->as_f64());
        // NaN is tested first because clamp would pass it through.
        fill.opacity = std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f);
    }
    return fill;
}

bool is_standard_annotation_type(std::span<const std::uint8_t> subtype) {
    return is_standard_annotation_type(
        std::string_view(reinterpret_cast<const char*>(subtype.data()), subtype.size()));
}

namespace {

namespace obj = lurra_syntax::object;

constexpr std::uint32_t kInvisible = 1, kHidden = 2, kNoRotate = 16, kNoView = 32;

// Unlike number_array, a missing array, an empty one and one with a non-number all give an empty
// list, so callers must check the size.
std::vector<double> numbers(const obj::Dict& a, std::string_view key) {
    std::vector<double> out;
    const auto arr = a.get<obj::Array>(key);
    if (!arr) return out;
    auto it = arr->iter<obj::Object>();
    while (auto o = it.next()) {
        const auto* n = o->as<obj::Number>();
        if (!n) return {};
        out.push_back(n->as_f64());
    }
    return out;
}

}  // namespace

std::uint32_t annotation_flags(const obj::Dict& a) {
    const auto n = a.get<obj::Number>("F");
    // The range check precedes the cast, which would wrap: 4294967298 would turn into 2 and read
    // as Hidden.
    if (!n || !n->is_integer || n->integer < 0 || n->integer > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(n->integer);
}

bool annotation_shown(const obj::Dict& a, const std::optional<obj::Name>& subtype, bool only_links_and_widgets) {
    const std::uint32_t f = annotation_flags(a);
    if (f & (kHidden | kNoView)) return false;
    // With no subtype there is nothing to match against the standard list, so Invisible hides the
    // annotation.
    if (!subtype && (f & kInvisible)) return false;
    if (subtype && subtype->is("Popup")) return false;
    if ((f & kInvisible) && subtype && !is_standard_annotation_type(subtype->view())) return false;
    const bool link_or_widget = subtype && (subtype->is("Link") || subtype->is("Widget"));
    if (!link_or_widget && a.get<obj::Dict>("IRT")) {
        const auto rt = a.get<obj::Name>("RT");
        if (!rt || !rt->is("Group")) return false;
    }
    if (only_links_and_widgets && !link_or_widget) return false;
    return true;
}

std::optional<obj::Stream> appearance_stream(const obj::Dict& a) {
    const auto ap = a.get<obj::Dict>("AP");
    if (!ap) return std::nullopt;
    if (auto s = ap->get<obj::Stream>("N")) return s;
    const auto states = ap->get<obj::Dict>("N");
    const auto as = a.get<obj::Name>("AS");
    // When N is a dictionary, AS must name the state: AS /On selects the stream stored under On.
    if (!states || !as) return std::nullopt;
    return states->get<obj::Stream>(as->view());
}

std::optional<types::Affine> appearance_placement(const obj::Dict& a, const x_object::FormXObject& form,
                                                  std::uint8_t rotation) {
    using types::Affine;
    const auto rect = numbers(a, "Rect");
    if (rect.size() != 4) return std::nullopt;
    const double rx0 = rect[0], ry0 = rect[1], rx1 = rect[2], ry1 = rect[3];
    double bx0 = std::numeric_limits<double>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
    const auto& bb = form.bbox;
    // All four corners are mapped because the matrix may rotate or skew. Under a 45 degree turn,
    // (0,0) and (1,1) of a unit square land on one vertical line, and only the other two corners
    // give the width.
    for (const auto& [x, y] : {std::pair<double, double>{bb[0], bb[1]}, {bb[2], bb[1]}, {bb[2], bb[3]}, {bb[0], bb[3]}}) {
        const auto p = form.matrix.apply({x, y});
        bx0 = std::min(bx0, p.x), by0 = std::min(by0, p.y), bx1 = std::max(bx1, p.x), by1 = std::max(by1, p.y);
    }
    // Scale, then shift: a box 0 0 50 25 on Rect 10 20 110 70 gives scales 2 and 2 and offsets 10
    // and 20. A box with a zero side makes these values infinite or NaN; the checks at the end
    // reject it.
    const double sx = (rx1 - rx0) / (bx1 - bx0), sy = (ry1 - ry0) / (by1 - by0);
    Affine m{{sx, 0, 0, sy, rx0 - bx0 * sx, ry0 - by0 * sy}};
    if ((annotation_flags(a) & kNoRotate) && no_rotate_applies(a)) {
        const double left = std::min(rx0, rx1), top = std::max(ry0, ry1);
        Affine r;
        // Only the rotation modulo 4 counts, so 5 acts as 1. Each matrix leaves (left, top) in
        // place: with left 100 and top 200, case 1 maps x to -200 + 300 = 100 and y to 100 + 100 =
        // 200.
        switch (rotation & 3) {
            case 1: r = Affine{{0, 1, -1, 0, left + top, top - left}}; break;
            case 2: r = Affine{{-1, 0, 0, -1, 2 * left, 2 * top}}; break;
            case 3: r = Affine{{0, -1, 1, 0, left - top, top + left}}; break;
            default: break;
        }
        m = r * m;
    }
    // Written as negated comparisons so that a NaN side fails too.
    if (!(bx1 - bx0 > 0) || !(by1 - by0 > 0)) return std::nullopt;
    for (double v : {bx0, by0, bx1, by1})
        if (!std::isfinite(v)) return std::nullopt;
    for (double v : m.m)
        if (!std::isfinite(v)) return std::nullopt;
    return m;
}

}  // namespace lurra_interpret::interpret
