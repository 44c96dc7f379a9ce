/*
 * Builds small pieces of PDF content and PDF objects from plain values. Path coordinates go
 * through PathText, which turns y upside down, and then through append_n, which also formats the
 * colour components, so numbers in content text share one rounding rule. outline strings together
 * corner, segment and arc, each picking up at the current point the one before it left. The face
 * functions share the kFaces table and depend on its order. No state is kept between calls, and
 * empty_form is the one function here that changes the document.
 */
#include "xfa/pdf/common.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>

#include "cos/utf8.h"

namespace dovel_xfa::pdf::common {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Distance of a Bézier control point from the end of a quarter circle, as a share of the radius:
// with radius 10 it lies 5.523 along the tangent.
constexpr double kKappa = 0.5523;

// The order is part of the contract with face_name, which computes an index: four faces a family,
// and within a family regular, bold, italic, bold italic. Moving a row silently changes the font
// chosen.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kFaces{{
    {"Helv", "Helvetica"},
    {"HeBo", "Helvetica-Bold"},
    {"HeOb", "Helvetica-Oblique"},
    {"HeBO", "Helvetica-BoldOblique"},
    {"Cour", "Courier"},
    {"CoBo", "Courier-Bold"},
    {"CoOb", "Courier-Oblique"},
    {"CoBO", "Courier-BoldOblique"},
    {"TiRo", "Times-Roman"},
    {"TiBo", "Times-Bold"},
    {"TiIt", "Times-Italic"},
    {"TiBI", "Times-BoldItalic"},
}};

struct Point {
    double x, y;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }

// Collects path text while turning top-left page coordinates into PDF's bottom-left ones: on a
// page 792 high, y = 72 is written as 720. point adds no space after itself, so the caller
// supplies the separator or operator.
class PathText {
public:
    explicit PathText(double page_height) : h_(page_height) {}
    void point(Point p) {
        append_n(out, p.x);
        out += ' ';
        append_n(out, h_ - p.y);
    }
    std::string out;

private:
    double h_;
};

struct Corner {
    Point c, s, e;
};

// Corner k of the box with radius r: its point, arc start and arc end.
Corner corner(int k, double x0, double y0, double x1, double y1, double r) {
    // Start and end follow one clockwise walk as seen on the page: up the left side, along the
    // top, down the right side, back along the bottom. A corner with the two swapped would make
    // the path cross itself.
    switch (k) {
        case 0:
            return {{x0, y0}, {x0, y0 + r}, {x0 + r, y0}};
        case 1:
            return {{x1, y0}, {x1 - r, y0}, {x1, y0 + r}};
        case 2:
            return {{x1, y1}, {x1, y1 - r}, {x1 - r, y1}};
        default:
            return {{x0, y1}, {x0 + r, y1}, {x0, y1 - r}};
    }
}

// Adds the curve from k.s to k.e and relies on k.s already being the current point. For the
// top-left corner at (0, 0) with radius 10, the control points before the y turn are (0, 4.477)
// and (4.477, 0), bulging towards the corner; inverted they are (5.523, 10) and (10, 5.523), a
// quarter circle centred on the corner. A radius of zero, a negative one or NaN adds nothing,
// leaving a square corner.
void arc(PathText& p, const Corner& k, double r, bool inverted) {
    if (!(r > 0)) return;
    const Point c1 = inverted ? k.s + kKappa * (k.e - k.c) : k.s + kKappa * (k.c - k.s);
    const Point c2 = inverted ? k.e + kKappa * (k.s - k.c) : k.e + kKappa * (k.c - k.e);
    p.point(c1);
    p.out += ' ';
    p.point(c2);
    p.out += ' ';
    p.point(k.e);
    p.out += " c ";
}

// "{S} l {arc}" of one corner.
void segment(PathText& p, const Corner& k, double r, bool inverted) {
    p.point(k.s);
    p.out += " l ";
    arc(p, k, r, inverted);
}

}  // namespace

void append_n(std::string& out, double value) {
    if (!std::isfinite(value) || std::fabs(value) < 0.0005) {
        out += '0';
        return;
    }
    const std::size_t start = out.size();
    // Three decimals, correctly rounded from the exact binary value. Below
    // 1e12 thousandths the product's rounding error (at most 2^-14) is far
    // smaller than what separates a thousandth that is not near a half from
    // one: the rounded product gives the digits. Near a half, and for larger
    // values, the exact conversion decides.
    const double t = value * 1000.0;
    const double r = std::nearbyint(t);
    if (std::fabs(t) < 1e12 && std::fabs(t - r) < 0.499) {
        // 12.3456 gives t = 12345.6 and u = 12346, hence "12.346". The sign is written apart
        // because u holds the magnitude. The three decimals are padded with zeros, and the point
        // stops the stripping below from eating zeros of the whole part: 100 becomes "100.000",
        // then "100".
        const auto u = static_cast<std::uint64_t>(std::fabs(r));
        if (std::signbit(value)) out += '-';
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, u / 1000).ptr);
        const auto frac = static_cast<unsigned>(u % 1000);
        out += '.';
        out += static_cast<char>('0' + frac / 100);
        out += static_cast<char>('0' + frac / 10 % 10);
        out += static_cast<char>('0' + frac % 10);
    } else {
        // The largest double has 309 digits before the point, so with sign, point and three
        // decimals the text fits.
        char digits[400];
        const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
        out.append(digits, written.ptr);
    }
    while (out.size() > start && out.back() == '0') out.pop_back();
    while (out.size() > start && out.back() == '.') out.pop_back();
    if (out.size() - start == 2 && out[start] == '-' && out[start + 1] == '0') {
        out.resize(start);
        out += '0';
    }
}

std::string n(double value) {
    std::string out;
    append_n(out, value);
    return out;
}

std::string rgb(const model::Color& color) {
    std::string out;
    append_n(out, color.r);
    out += ' ';
    append_n(out, color.g);
    out += ' ';
    append_n(out, color.b);
    return out;
}

std::string outline(const model::Rect& rect, const std::array<double, 4>& radii,
                    const std::array<bool, 4>& inverted, bool open_top, bool open_bottom,
                    double page_height) {
    const double x0 = rect.x, x1 = rect.x + rect.w, y0 = rect.y, y1 = rect.y + rect.h;
    PathText p(page_height);
    const auto k = [&](int i) { return corner(i, x0, y0, x1, y1, radii[i]); };
    if (open_top && open_bottom) {
        p.point({x0, y0});
        p.out += " m ";
        p.point({x0, y1});
        p.out += " l ";
        p.point({x1, y0});
        p.out += " m ";
        p.point({x1, y1});
        p.out += " l ";
        return std::move(p.out);
    }
    // One open edge gives a single unclosed path around the two corners opposite it. With the
    // bottom open it runs from bottom-left over corners 0 and 1 to bottom-right; with the top
    // open, from top-right over corners 2 and 3 to top-left. The radii at the open edge are not
    // used.
    if (open_bottom || open_top) {
        const int first = open_bottom ? 0 : 2;
        p.point(open_bottom ? Point{x0, y1} : Point{x1, y0});
        p.out += " m ";
        segment(p, k(first), radii[first], inverted[first]);
        segment(p, k(first + 1), radii[first + 1], inverted[first + 1]);
        p.point(open_bottom ? Point{x1, y1} : Point{x0, y0});
        p.out += " l ";
        return std::move(p.out);
    }
    // The closed path starts where the first arc starts, so corner 0 needs no line before it, and
    // "h" draws the left side back to that point.
    const Corner c0 = k(0);
    p.point(c0.s);
    p.out += " m ";
    arc(p, c0, radii[0], inverted[0]);
    for (int i = 1; i < 4; ++i) segment(p, k(i), radii[i], inverted[i]);
    p.out += "h ";
    return std::move(p.out);
}

// Times bold italic, for example, is 8 + 2 + 1 = 11, "TiBI"; a family other than Helvetica and
// Courier falls to the Times group.
std::string_view face_name(text::Family family, bool bold, bool italic) {
    const std::size_t group = family == text::Family::Helvetica ? 0
                              : family == text::Family::Courier ? 4
                                                                : 8;
    return kFaces[group + (italic ? 2 : 0) + (bold ? 1 : 0)].first;
}

const std::array<std::pair<std::string_view, std::string_view>, 12>& all_faces() { return kFaces; }

// The match is exact and case matters: "HeBo" is bold, "HeBO" is bold oblique.
std::optional<std::string_view> base_font_of(std::string_view resource) {
    for (const auto& [name, base] : kFaces)
        if (name == resource) return base;
    return std::nullopt;
}

Object standard_font(std::string_view base_font) {
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name(base_font));
    d.set("Encoding", Object::name("WinAnsiEncoding"));
    return Object(std::move(d));
}

Object empty_form(dovel_cos::document::Document& doc, double width, double height) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    d.set("BBox", Object(Array{Object::real(0), Object::real(0), Object::real(width),
                               Object::real(height)}));
    const std::uint32_t num = doc.add(Object(dovel_cos::object::Stream::from_raw(std::move(d), {})));
    return Object::reference(num, 0);
}

// Works on whole UTF-8 sequences, so a multi-byte character is kept or replaced as a unit. "a (b)"
// becomes "a__b_". Different values can give the same name, as "a b" and "a/b" do, so the result
// is no unique key.
std::string state_name(std::string_view value) {
    const std::string_view trimmed = text::trim(value);
    std::string out;
    out.reserve(trimmed.size());
    std::size_t i = 0;
    while (i < trimmed.size()) {
        if (const std::size_t w = text::space_at(trimmed.substr(i))) {
            out += '_';
            i += w;
            continue;
        }
        std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(trimmed.data()) + i,
                                           trimmed.size() - i);
        const auto step = dovel_cos::utf8::step(rest);
        const char32_t c = step.c;
        const bool replace = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                             std::u32string_view(U"()<>[]{}/%#").find(c) != std::u32string_view::npos;
        if (replace)
            out += '_';
        else
            out.append(trimmed.substr(i, step.used));
        i += step.used;
    }
    // PDF reserves Off for the unselected state, so an on state of that name could not be told
    // from it.
    if (out.empty() || out == "Off") return "Yes";
    return out;
}

std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> b) {
    if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    JpegInfo info;
    std::size_t p = 2;
    std::uint32_t moves = 0;
    // Keeps the rule that four bytes are readable at p, enough for a marker and its length; the
    // size check at the top sets it up for p = 2. The move count bounds the walk on input that is
    // mostly padding or junk.
    const auto move_to = [&](std::size_t next) {
        if (++moves > kMaxJpegMoves || next + 4 > b.size()) return false;
        p = next;
        return true;
    };
    while (true) {
        if (p + 1 >= b.size()) return std::nullopt;
        // Steps one byte at a time over stray bytes and over the FF fill bytes that may precede a
        // marker.
        if (b[p] != 0xFF || b[p + 1] == 0xFF) {
            if (!move_to(p + 1)) return std::nullopt;
            continue;
        }
        const std::uint8_t m = b[p + 1];
        // TEM, the restart markers, SOI and EOI carry no length field, so reading one would
        // misplace the walk.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            if (!move_to(p + 2)) return std::nullopt;
            continue;
        }
        if (m == 0xEE && p + 8 < b.size() && b[p + 4] == 'A' && b[p + 5] == 'd' &&
            b[p + 6] == 'o' && b[p + 7] == 'b' && b[p + 8] == 'e')
            info.adobe = true;
        // C4, C8 and CC lie in the frame header range but are other segments. After marker and
        // length come one byte of precision, two of height, two of width and the component count;
        // height bytes 01 2C mean 300.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (p + 9 >= b.size()) return std::nullopt;
            info.height = static_cast<std::uint32_t>(b[p + 5] << 8 | b[p + 6]);
            info.width = static_cast<std::uint32_t>(b[p + 7] << 8 | b[p + 8]);
            info.components = b[p + 9];
            if (info.width == 0 || info.height == 0) return std::nullopt;
            return info;
        }
        std::size_t len = static_cast<std::size_t>(b[p + 2] << 8 | b[p + 3]);
        // The length counts its own two bytes, so a length of 16 moves 18 from the marker. Smaller
        // values than 2 are raised to it, which always carries the walk past the length field.
        if (len < 3) len = 2;
        if (!move_to(p + 2 + len)) return std::nullopt;
    }
}

Object js_action(std::string_view script) {
    Dict d;
    d.set("S", Object::name("JavaScript"));
    d.set("JS", Object(PdfString::from_bytes(script)));
    return Object(std::move(d));
}

std::string hex32(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::pair<std::string, Dict> usage_pair(std::string_view category, std::string_view state_key,
                                        std::string_view state) {
    Dict d;
    d.set(state_key, Object::name(state));
    return {std::string(category), std::move(d)};
}

}  // namespace dovel_xfa::pdf::common
