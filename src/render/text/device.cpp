/*
 * Records the text of a page as it is drawn: each glyph becomes an entry with its text, its cell
 * in page coordinates and its writing direction. draw_glyph finds the text and width, and
 * record_glyph places the cell, tests it against the page and charges it to the caps. Marked
 * content drives two states, a skipped depth and an open span of replacement text; while a span is
 * open, glyphs collect in it, and paths and images only widen a painted area. Closing the span
 * merges what it collected into one entry. finish then replaces further copies of the same glyphs,
 * so it belongs after the last span has closed.
 */
#include "render/text/device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "cos/object.h"
#include "cos/utf8.h"
#include "fonts/to_unicode.h"
#include "lurra/interpret/font/font.h"
#include "lurra/interpret/x_object.h"

namespace dovel_render::text::device {

namespace {

// Minimum and maximum searches start from this value, so a search that met no usable number stays
// infinite and is caught by a later isfinite or ordering test.
constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite4(const std::array<float, 4>& b) {
    return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

// The box of four points, a NaN coordinate ignored.
std::array<float, 4> box_of(const std::array<float, 8>& q) {
    // If all four x or all four y are NaN, that axis stays inverted and infinite, which finite4
    // rejects.
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (int i = 0; i < 4; ++i) {
        const float x = q[static_cast<std::size_t>(2 * i)], y = q[static_cast<std::size_t>(2 * i + 1)];
        if (!std::isnan(x)) x0 = std::min(x0, x), x1 = std::max(x1, x);
        if (!std::isnan(y)) y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    return {x0, y0, x1, y1};
}

// The shortest decimal form that reads back exactly; a whole number gets
// ".0".
std::string number_text(double v) {
    // 3 becomes "3.0" and -0 becomes "-0.0". Text with a point, an exponent or letters, such as
    // "nan", has a character outside the set and stays as it is.
    std::string s = fmt::format("{}", v);
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}

// "[a, b, c, d, e, f]".
std::string matrix_text(const Affine& m) {
    return fmt::format("[{}, {}, {}, {}, {}, {}]", number_text(m.m[0]), number_text(m.m[1]), number_text(m.m[2]),
                       number_text(m.m[3]), number_text(m.m[4]), number_text(m.m[5]));
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void debug_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// The environment is read on the first call only, and the variable counts as set even with an
// empty value.
bool text_debug() {
    static const bool on = std::getenv("DOVEL_TEXT_DEBUG") != nullptr;
    return on;
}

// Gives the nearest quarter turn: 0 along +x, 1 along +y, 2 along -x, 3 along -y. Equal magnitudes
// go to the horizontal axis, so (3, 3) gives 0 and (-3, 3) gives 2. The length of the direction
// does not matter. A NaN fails both tests and reaches the last line.
unsigned turn_of(double dx, double dy) {
    if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? 0 : 2;
    if (std::abs(dx) < std::abs(dy)) return dy > 0 ? 1 : 3;
    return std::isnan(dx) || !(dx >= 0) ? 2 : 0;  // unordered: the second case of the first pair
}

std::string ligature_letters(std::string_view text) { return dovel_fonts::ligature_letters(text); }

// Only control characters (below 32, and 127 to 159) count as not visible: a lone space is
// visible, an empty string is not. The loop relies on step using up at least one byte of a
// non-empty rest.
bool has_visible(std::string_view text) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!rest.empty()) {
        const auto [c, used, ok] = dovel_cos::utf8::step(rest);
        if (c >= 32 && (c < 127 || c > 159)) return true;
        rest = rest.subspan(used);
    }
    return false;
}

// Joins entries into one whose quad covers them all, measured in the frame of the first entry's
// direction, and gives it `text`. It refuses with nullopt when the list is empty, when directions
// disagree, when an extent is not finite or when the result is too tall for one line. Callers then
// fall back to the glyphs themselves. The entries are only read, so they are still whole after a
// refusal.
std::optional<GlyphEntry> merge(std::span<const GlyphEntry> entries, std::string text) {
    if (entries.empty()) return std::nullopt;
    const auto& first = entries.front();
    const double dx = first.dir[0], dy = first.dir[1];
    // These two projections turn a page point into a distance across and along the writing
    // direction. They can be undone by `point` below only because `dir` has length one, which the
    // code that fills it ensures.
    auto across = [&](double x, double y) { return y * dx - x * dy; };
    auto along = [&](double x, double y) { return x * dx + y * dy; };
    const auto& q0 = first.glyph.quad;
    // Quad point 0 is the bottom and point 3 the top at the start of the glyph. The sign of this
    // height tells on which side the bottom lies, and its size sets the limit further down.
    const double h0 = across(q0[0], q0[1]) - across(q0[6], q0[7]);
    double amin = kInf, amax = -kInf, cmin = kInf, cmax = -kInf;
    const double tolerance = static_cast<double>(0.15f);
    for (const auto& e : entries) {
        const auto& q = e.glyph.quad;
        for (int i = 0; i < 4; ++i) {
            const double x = q[static_cast<std::size_t>(2 * i)], y = q[static_cast<std::size_t>(2 * i + 1)];
            const double a = along(x, y), c = across(x, y);
            if (!std::isnan(a)) amin = std::min(amin, a), amax = std::max(amax, a);
            if (!std::isnan(c)) cmin = std::min(cmin, c), cmax = std::max(cmax, c);
        }
        const double ex = e.glyph.dir[0], ey = e.glyph.dir[1];
        // For unit vectors the second value is the sine of the angle between them, so 0.15 allows
        // about 8.6 degrees. The first test refuses text running the opposite way, which has a
        // small sine too. Both are written as negations so that a NaN is refused.
        if (!(dx * ex + dy * ey > 0) || !(std::abs(ey * dx - ex * dy) <= tolerance)) return std::nullopt;
    }
    if (!std::isfinite(amin) || !std::isfinite(amax) || !std::isfinite(cmin) || !std::isfinite(cmax))
        return std::nullopt;
    // The result may be at most twice as tall as the first glyph. Two lines of glyphs 10 tall set
    // 12 apart span 22, more than 20, and are not merged.
    if (!(2 * std::abs(h0) >= cmax - cmin)) return std::nullopt;
    // Keeps the first glyph's orientation, so that points 0 and 1 of the result are again the
    // bottom edge.
    const double b = h0 >= 0 ? cmax : cmin, t = h0 >= 0 ? cmin : cmax;
    auto point = [&](double a, double c, std::array<float, 8>& q, int i) {
        q[static_cast<std::size_t>(2 * i)] = static_cast<float>(a * dx + c * -dy);
        q[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(a * dy + c * dx);
    };
    GlyphEntry out;
    point(amin, b, out.glyph.quad, 0);
    point(amax, b, out.glyph.quad, 1);
    point(amax, t, out.glyph.quad, 2);
    point(amin, t, out.glyph.quad, 3);
    out.glyph.bbox = box_of(out.glyph.quad);
    out.glyph.text = std::move(text);
    out.glyph.dir = first.glyph.dir;
    // A single visible entry makes the merged one visible.
    out.glyph.invisible =
        std::all_of(entries.begin(), entries.end(), [](const GlyphEntry& e) { return e.glyph.invisible; });
    out.dir = first.dir;
    out.turn = first.turn;
    return out;
}

TextDevice::TextDevice(std::array<double, 4> page_bounds, TextFilter filter)
    : filter_(std::move(filter)), page_bounds_(page_bounds) {}

// Compares with what is left instead of adding first, so a huge request cannot wrap around; the
// subtractions hold because the totals grow only after passing this test. A refusal is lasting:
// after it even a request that would fit is turned down. Nothing here gives a charge back, so
// glyphs dropped later with their span still count.
bool TextDevice::charge(std::size_t records, std::size_t bytes) {
    if (capped_ || records > MAX_GLYPH_RECORDS - records_ || bytes > MAX_TEXT_BYTES - text_bytes_) {
        capped_ = true;
        return false;
    }
    records_ += records;
    text_bytes_ += bytes;
    return true;
}

// No value means the glyph has no Unicode mapping, which callers treat differently from a mapping
// to empty text.
std::optional<std::string> TextDevice::utf8_text(const lurra_interpret::font::Glyph& glyph) {
    std::optional<std::string> text;
    if (auto u = glyph.as_unicode()) {
        text.emplace();
        for (char32_t c : *u) dovel_cos::utf8::append(c, *text);
    }
    return text;
}

// Returns the table of texts by code for this font, or null where the text must be asked for each
// glyph. When the list is full the entry added first goes, however recently it was used. The
// tables are held by pointer, so growing the list does not move them, but a later call may drop
// one: use the result at once.
TextDevice::CodeTexts* TextDevice::simple_code_texts(const lurra_interpret::font::FontRef& font) {
    // Type 1 and TrueType fonts: one byte a code, its text fixed by the font.
    if (!font || font->kind().index() > 1) return nullptr;
    for (auto& [f, texts] : code_texts_)
        if (f == font) return texts.get();
    if (code_texts_.size() >= CODE_TEXT_FONTS) code_texts_.erase(code_texts_.begin());
    code_texts_.emplace_back(font, std::make_unique<CodeTexts>());
    return code_texts_.back().second.get();
}

// The bottom and top of a Type 3 font's glyphs in thousandths of text
// space, the font's bounding box placed by its matrix, where these differ
// from an outline font's em (a font whose matrix scales its glyphs other
// than by a thousandth, or turns them upside down); none for a box that is
// empty or not finite, where the em cell holds a quarter of the box or
// more (a font of blurred or shadowed glyphs whose box reaches beyond the
// em keeps the em, as the outline text it doubles has), and for a box more
// than kType3BoxPerWidth times as wide as the font's widest glyph, which
// no glyph fills (a box given in other units than the glyphs', ten times
// their size say).
static constexpr double kType3BoxPerWidth = 4;
static std::optional<std::array<double, 2>> type3_rise(const lurra_interpret::font::type3::Type3& font) {
    const auto& m = font.font_matrix();
    const auto& b = font.font_bbox();
    double lo = kInf, hi = -kInf;
    for (const double x : {b[0], b[2]})
        for (const double y : {b[1], b[3]}) {
            // Only the y of the transformed corner matters here. With m[3] = 0.01 and m[1] = m[5]
            // = 0, a box from -20 to 80 gives -200 to 800, which is exactly the em and so returns
            // none.
            const double v = (m[1] * x + m[3] * y + m[5]) * 1000;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;
    double widest = 0;
    for (int code = 0; code < 256; ++code)
        widest = std::max(widest, std::abs(double(font.glyph_width(static_cast<std::uint8_t>(code)))));
    const double box_width = std::abs(m[0] * (b[2] - b[0])) * 1000;
    // Without any non-zero glyph width there is nothing to compare with, and the box passes this
    // test.
    if (widest > 0 && box_width > kType3BoxPerWidth * widest) return std::nullopt;
    // The length that the box and the em cell from -200 to 800 have in common, zero if they do not
    // meet. A box from -1000 to 0 shares 200, less than a quarter of its 1000, so its own rise is
    // returned.
    const double shared = std::max(0.0, std::min(hi, 800.0) - std::max(lo, -200.0));
    if (shared >= (hi - lo) / 4) return std::nullopt;
    return std::array<double, 2>{lo, hi};
}

// Settles what record_glyph needs: the text, the width in glyph units, whether the font is
// vertical, and the bottom and top of the cell. Skipped glyphs leave before any of this is looked
// up.
void TextDevice::draw_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& transform,
                            const Affine& glyph_transform, const lurra_interpret::types::Paint&,
                            const lurra_interpret::types::GlyphDrawMode& mode) {
    using Kind = lurra_interpret::types::GlyphDrawMode::Kind;
    const bool invisible = mode.kind == Kind::Invisible;
    if (skip_depth_ || (filter_.exclude_images && invisible)) {
        // Leaves a mark on the open span, since end_actual_text must know that some of its glyphs
        // were left out.
        if (span_) span_glyph_excluded_ = true;
        return;
    }
    const auto* t3 = glyph.type3_glyph();
    const auto* ol = glyph.outline_glyph();
    std::optional<std::string> text;
    if (auto* known = ol ? simple_code_texts(ol->font) : nullptr) {
        // A simple font's text of a code is the font's alone: spelled once.
        auto& slot = (*known)[static_cast<std::uint8_t>(ol->code)];
        if (!slot) slot = utf8_text(glyph);
        text = *slot;
    } else {
        text = utf8_text(glyph);
    }
    bool vertical = false;
    double w = 0;
    // Inside a span a glyph without text still matters, because its cell helps to place the
    // replacement text. Outside one it could not be recorded, so the width is not worked out.
    if (!text && !span_) {
        if (text_debug())
            debug_line(fmt::format("NOUNICODE {} {}\n", t3 ? "t3" : "ol", matrix_text(transform * glyph_transform)));
        return;
    }
    auto usable = [](std::optional<float> v) { return v && std::isfinite(*v) && *v > 0; };
    std::array<double, 2> rise = {-200, 800};
    if (t3) {
        const auto v = t3->advance_width();
        w = usable(v) ? *v : 600;
        // type3_rise goes through all 256 widths, so its answer is kept for each font object,
        // found again by address. An empty answer is stored too and means the em cell.
        const void* font = &t3->type3();
        auto known = std::find_if(type3_rises_.begin(), type3_rises_.end(),
                                  [font](const auto& e) { return e.first == font; });
        if (known == type3_rises_.end()) {
            type3_rises_.emplace_back(font, type3_rise(t3->type3()));
            known = std::prev(type3_rises_.end());
        }
        if (known->second) rise = *known->second;
    } else if (ol) {
        vertical = ol->font->vertical();
        std::optional<float> v;
        // Sources of the width in order: the code's vertical advance for a vertical font, then
        // advance_width, then the bounds of the outline. A missing, zero, negative or infinite
        // value passes on to the next.
        if (vertical) {
            const auto adv = ol->font->code_advance(ol->code);
            if (adv.vertical) v = std::abs(adv.width);
        }
        if (!usable(v)) v = ol->advance_width();
        if (usable(v)) {
            w = *v;
        } else {
            // Glyph ids are not looked up for this device (kReadsGlyphIds).
            const auto b = lurra_interpret::font::OutlineGlyph{ol->font, ol->font->map_code(ol->code), ol->code}
                               .outline()
                               .bounds();
            const double bw = b.x1 - b.x0;
            // The bounds give at least 500, also for an outline without finite bounds, so a
            // recorded cell does not collapse to nothing.
            w = std::isfinite(bw) ? std::max(bw, 500.0) : 500.0;
        }
    }
    record_glyph(std::move(text), t3 != nullptr, w, vertical, transform, glyph_transform, invisible, rise);
}

// Places the cell from `w` and `rise` (both in glyph units) on the page and appends an entry to
// the open span, or to the page when there is none. The tests run in a fixed order, and the caps
// are charged last, so a glyph dropped here costs nothing.
void TextDevice::record_glyph(std::optional<std::string>&& text, bool type3, double w, bool vertical,
                              const Affine& transform, const Affine& glyph_transform, bool invisible,
                              std::array<double, 2> rise) {
    if (skip_depth_ || (filter_.exclude_images && invisible)) {
        if (span_) span_glyph_excluded_ = true;
        return;
    }
    if (!text) {
        if (!span_) {
            if (text_debug())
                debug_line(fmt::format("NOUNICODE {} {}\n", type3 ? "t3" : "ol",
                                       matrix_text(transform * glyph_transform)));
            return;
        }
        text.emplace();
    }
    // In a span even a glyph of control characters is kept for its box; end_actual_text filters by
    // visibility later.
    if (!span_ && !has_visible(*text)) return;
    // Most texts hold no ligature (U+FB00..U+FB06, EF AC 8x in UTF-8): they
    // are kept as they are.
    if (text->find("\xEF\xAC") != std::string::npos) *text = ligature_letters(*text);
    const std::string& expanded = *text;
    if (text_debug())
        debug_line(fmt::format("{} {} transform={} glyph_transform={}\n", type3 ? "t3" : "ol", device::quoted(expanded),
                               matrix_text(transform), matrix_text(glyph_transform)));
    const Affine m = transform * glyph_transform;
    const double ax = m.m[0], ay = m.m[1], cx = m.m[2], cy = m.m[3], ox = m.m[4], oy = m.m[5];
    // Corner 0 to corner 1 follows the writing direction in both layouts, and corner 3 lies across
    // from corner 0; merge depends on this order. For vertical text the direction runs from 800
    // down to -200.
    const double horizontal[4][2] = {{0, rise[0]}, {1, rise[0]}, {1, rise[1]}, {0, rise[1]}};
    static constexpr double kVertical[4][2] = {{0, 800}, {0, -200}, {1, -200}, {1, 800}};
    const auto& cell = vertical ? kVertical : horizontal;
    double pts[4][2];
    for (int i = 0; i < 4; ++i) {
        // With a width of 500, axes (0.012, 0) and (0, -0.012), the em cell and an origin at (100,
        // 200), the corners span x from 100 to 106 and y from 190.4 to 202.4.
        const double u = cell[i][0] * w, v = cell[i][1];
        pts[i][0] = ox + u * ax + v * cx;
        pts[i][1] = oy + u * ay + v * cy;
    }
    double bx0 = kInf, by0 = kInf, bx1 = -kInf, by1 = -kInf;
    for (auto& p : pts) {
        if (!std::isnan(p[0])) bx0 = std::min(bx0, p[0]), bx1 = std::max(bx1, p[0]);
        if (!std::isnan(p[1])) by0 = std::min(by0, p[1]), by1 = std::max(by1, p[1]);
    }
    if (!std::isfinite(bx0) || !std::isfinite(by0) || !std::isfinite(bx1) || !std::isfinite(by1)) return;
    if (bx1 - bx0 > MAX_GLYPH_EXTENT || by1 - by0 > MAX_GLYPH_EXTENT) return;
    const auto& pb = page_bounds_;
    // The comparisons are strict: a cell that only touches the page edge, or has no width or
    // height on the page axes, counts as outside.
    const bool overlaps = std::max(pb[0], bx0) < std::min(pb[2], bx1) && std::max(pb[1], by0) < std::min(pb[3], by1);
    if (!overlaps) {
        // Tells end_actual_text that the replacement text also covers something off the page.
        if (span_) span_glyph_outside_ = true;
        return;
    }
    // Vertical text advances against the glyph's y axis, hence the negated second column.
    double dx = vertical ? -cx : ax, dy = vertical ? -cy : ay;
    const unsigned turn = turn_of(dx, dy);
    // hypot(x, ±0) is |x| (and hypot(±0, y) is |y|): text set along an axis
    // needs no square root.
    const double len = dy == 0 ? std::abs(dx) : dx == 0 ? std::abs(dy) : std::hypot(dx, dy);
    // merge needs a direction of length one. A zero or infinite length cannot be scaled, so such a
    // glyph is taken as running along +x.
    if (len > 0 && std::isfinite(len)) {
        dx /= len;
        dy /= len;
    } else {
        dx = 1;
        dy = 0;
    }
    if (!charge(1, expanded.size())) return;
    // Filled in place: a glyph record is not built aside and moved in.
    GlyphEntry& e = (span_ ? span_->glyphs : glyphs_).emplace_back();
    e.turn = turn;
    e.dir = {dx, dy};
    for (int i = 0; i < 4; ++i) {
        e.glyph.quad[static_cast<std::size_t>(2 * i)] = static_cast<float>(pts[i][0]);
        e.glyph.quad[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(pts[i][1]);
    }
    e.glyph.bbox = {static_cast<float>(bx0), static_cast<float>(by0), static_cast<float>(bx1),
                    static_cast<float>(by1)};
    e.glyph.dir = {static_cast<float>(dx), static_cast<float>(dy)};
    e.glyph.text = std::move(*text);
    e.glyph.invisible = invisible;
}

// Gives the rectangle of glyph origins from which a cell can still reach the page, so that glyphs
// starting elsewhere need not be delivered. No value means no such limit: an open span has to
// learn of glyphs off the page, and debugging prints them. The inverted rectangle returned after
// the cap contains no point.
std::optional<lurra_interpret::types::Rect> TextDevice::glyph_origin_window(const Affine& transform,
                                                                           const Affine& glyph_transform) const {
    if (span_ || text_debug()) return std::nullopt;
    // Past the page's caps nothing more is recorded: no origin is kept.
    if (capped_) return lurra_interpret::types::Rect{kInf, kInf, -kInf, -kInf};
    // A recorded cell spans u in [0, w] and v in [-200, 800] glyph units
    // from the origin, with w >= 0 and at most MAX_GLYPH_EXTENT across in
    // each axis; it must overlap the page. A margin covers rounding.
    constexpr double kMargin = 1;
    const Affine m = transform * glyph_transform;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(m.m[static_cast<std::size_t>(i)])) return std::nullopt;
    // The reach of a cell before and after its origin along one axis.
    const auto reach = [](double along, double across) {
        // The width is not known here, so the largest extent stands in for it on the side the text
        // runs to. With `along` 0 and `across` -0.01 the reach is -8 to 2.
        const double v0 = std::min(-200 * across, 800 * across), v1 = std::max(-200 * across, 800 * across);
        return std::pair{v0 - (along < 0 ? MAX_GLYPH_EXTENT : 0), v1 + (along > 0 ? MAX_GLYPH_EXTENT : 0)};
    };
    const auto [xl, xh] = reach(m.m[0], m.m[2]);
    const auto [yl, yh] = reach(m.m[1], m.m[3]);
    const auto& pb = page_bounds_;
    // The reach is subtracted because the question is asked backwards, from page to origin. With a
    // reach of -8 to 2 in y, the window starts 3 before the page's low edge and ends 9 after its
    // high one.
    return lurra_interpret::types::Rect{pb[0] - kMargin - xh, pb[1] - kMargin - yh, pb[2] + kMargin - xl,
                                        pb[3] + kMargin - yl};
}

// Paths leave no entry of their own; they only show where an open span draws something. The box is
// taken over all points, curve control points included, so it may be larger than the curve. Points
// that are not finite are passed over.
void TextDevice::draw_path(const lurra_interpret::types::Path& path, const Affine& t,
                           const lurra_interpret::types::Paint&, const lurra_interpret::types::PathDrawMode&) {
    if (!span_) return;
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    bool any = false;
    for (const auto& el : path) {
        for (std::size_t i = 0; i < el.point_count(); ++i) {
            const auto p = t.apply(el.p[i]);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            any = true;
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    }
    if (any) paint({x0, y0, x1, y1}, t.m[0], t.m[1], skip_depth_.has_value());
}

void TextDevice::draw_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& t) {
    draw_image_area(image.image().width, image.image().height, t);
}

void TextDevice::draw_image_area(double width, double height, const Affine& t) {
    if (!span_) return;
    const lurra_interpret::types::Point corners[4] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const auto& c : corners) {
        const auto p = t.apply(c);
        // One corner that is not finite drops the whole image, as the remaining corners would give
        // a misleading box.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    paint({x0, y0, x1, y1}, t.m[0], t.m[1], filter_.exclude_images || skip_depth_.has_value());
}

// Cuts the box to the page and then to the current clip, and adds what is left to the span's
// painted area. The order decides what is noted: a box off the page is flagged, a box hidden by
// the clip leaves no trace, and an excluded box is flagged only if it would have shown. Boxes
// without width or height still count, so a thin rule can place text.
void TextDevice::paint(std::array<double, 4> r, double dx, double dy, bool excluded) {
    const auto& pb = page_bounds_;
    r = {std::max(r[0], pb[0]), std::max(r[1], pb[1]), std::min(r[2], pb[2]), std::min(r[3], pb[3])};
    if (!(r[0] <= r[2] && r[1] <= r[3])) {
        span_painted_outside_ = true;
        return;
    }
    if (!clips_.empty()) {
        const auto& c = clips_.back();
        r = {std::max(r[0], c[0]), std::max(r[1], c[1]), std::min(r[2], c[2]), std::min(r[3], c[3])};
        if (!(r[0] <= r[2] && r[1] <= r[3])) return;
    }
    if (excluded) {
        span_painted_excluded_ = true;
        return;
    }
    // The first box sets the direction in which the area is measured; later ones only widen it in
    // that frame.
    if (!painted_) {
        PaintedArea a;
        const double len = std::hypot(dx, dy);
        a.dir = len > 0 && std::isfinite(len) ? std::array<double, 2>{dx / len, dy / len} : std::array<double, 2>{1, 0};
        a.turn = turn_of(a.dir[0], a.dir[1]);
        a.along_min = a.across_min = kInf;
        a.along_max = a.across_max = -kInf;
        painted_ = a;
    }
    auto& a = *painted_;
    // All four corners are projected, since in a turned frame any of them can be the extreme one.
    const double px[4] = {r[0], r[2], r[2], r[0]}, py[4] = {r[1], r[1], r[3], r[3]};
    for (int i = 0; i < 4; ++i) {
        const double along = px[i] * a.dir[0] + py[i] * a.dir[1];
        const double across = py[i] * a.dir[0] - px[i] * a.dir[1];
        if (!std::isnan(along)) a.along_min = std::min(a.along_min, along), a.along_max = std::max(a.along_max, along);
        if (!std::isnan(across))
            a.across_min = std::min(a.across_min, across), a.across_max = std::max(a.across_max, across);
    }
}

// Counts nesting and starts skipping at the first element the filter excludes. Inside a skipped
// element only the count goes on, so that the matching end can be found.
void TextDevice::begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
    if (depth_ != std::numeric_limits<unsigned>::max()) ++depth_;
    if (skip_depth_) return;
    const std::string_view t(reinterpret_cast<const char*>(tag.data()), tag.size());
    bool skip = false;
    if (filter_.exclude_tables)
        skip = t == "TD" || t == "TH" || t == "TR" || t == "Table" || t == "TBody" || t == "THead" || t == "TFoot";
    if (filter_.exclude_code && t == "Code") skip = true;
    if (filter_.exclude_images && t == "Figure") skip = true;
    if (!skip && mcid && !filter_.excluded_mcids.empty() && filter_.excluded_mcids.contains(*mcid)) skip = true;
    // Stored after the increment, so it equals the depth that end_marked_content sees for the same
    // element.
    if (skip) skip_depth_ = depth_;
}

// Both comparisons need the depth of the element being closed, so the count goes down last. The
// span is closed while the skip state still stands. A surplus end at depth 0 does not wrap the
// counter.
void TextDevice::end_marked_content() {
    if (span_ && span_->depth == depth_) end_actual_text();
    if (skip_depth_ && *skip_depth_ == depth_) skip_depth_.reset();
    if (depth_ > 0) --depth_;
}

// Opens a span that lasts until the current marked content ends, so the element must have begun
// before this call. A span inside another is ignored and the outer text stands. The text is
// charged here, in bytes only, and not again when it is placed.
void TextDevice::actual_text(std::span<const std::uint8_t> bytes) {
    if (span_ || skip_depth_) return;
    std::string text = dovel_cos::object::PdfString(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).to_text();
    if (!charge(0, text.size())) return;
    span_ = Span{std::move(text), depth_, {}};
}

// Clips are kept as boxes, each already cut by the one below, so the top one alone describes the
// whole clip. The points are used without a transform. A path without points gives an inverted
// box, which hides everything painted under it.
void TextDevice::push_clip_path(const lurra_interpret::types::Path& path, lurra_interpret::types::FillRule) {
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const auto& el : path)
        for (std::size_t i = 0; i < el.point_count(); ++i) {
            const auto& p = el.p[i];
            if (!std::isnan(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            if (!std::isnan(p.y)) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    std::array<double, 4> r{x0, y0, x1, y1};
    if (!clips_.empty()) {
        const auto& c = clips_.back();
        r = {std::max(r[0], c[0]), std::max(r[1], c[1]), std::min(r[2], c[2]), std::min(r[3], c[3])};
    }
    clips_.push_back(r);
}

void TextDevice::pop_clip_path() {
    if (!clips_.empty()) clips_.pop_back();
}

// Decides what the closed span leaves behind: nothing, its own glyphs, or one entry with the
// replacement text. The cases are tested in order, exclusion first, then glyphs off the page, then
// a span that only painted, and last the merge.
void TextDevice::end_actual_text() {
    if (!span_) return;
    // The span's state is taken out and cleared before the first return, so no flag or area leaks
    // into the next span.
    Span span = std::move(*span_);
    span_.reset();
    const std::optional<PaintedArea> painted = std::move(painted_);
    painted_.reset();
    const bool painted_excluded = std::exchange(span_painted_excluded_, false);
    const bool painted_outside = std::exchange(span_painted_outside_, false);
    const bool glyph_excluded = std::exchange(span_glyph_excluded_, false);
    const bool glyph_outside = std::exchange(span_glyph_outside_, false);
    auto keep_visible = [&] {
        for (auto& g : span.glyphs)
            if (has_visible(g.glyph.text)) glyphs_.push_back(std::move(g));
    };
    // The replacement text also stands for the excluded glyphs, so neither it nor the remaining
    // glyphs are kept; mixed_ notes that there were some.
    if (glyph_excluded) {
        if (!span.glyphs.empty()) mixed_ = true;
        return;
    }
    // The replacement text cannot be divided between the parts on and off the page, so the glyphs
    // on the page keep their own texts.
    if (glyph_outside) {
        keep_visible();
        return;
    }
    // A span that drew only paths or images gets one entry as large as the painted area, provided
    // the area is at most 10000 in each direction. The entry has no text yet; merge supplies it
    // below.
    if (span.glyphs.empty() && !filter_.glyphs_only && painted && painted->along_max - painted->along_min <= 10000 &&
        painted->across_max - painted->across_min <= 10000) {
        const auto& a = *painted;
        const double dx = a.dir[0], dy = a.dir[1];
        GlyphEntry e;
        auto point = [&](double al, double ac, int i) {
            e.glyph.quad[static_cast<std::size_t>(2 * i)] = static_cast<float>(al * dx + ac * -dy);
            e.glyph.quad[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(al * dy + ac * dx);
        };
        // across_max goes first because points 0 and 1 are the bottom edge.
        point(a.along_min, a.across_max, 0);
        point(a.along_max, a.across_max, 1);
        point(a.along_max, a.across_min, 2);
        point(a.along_min, a.across_min, 3);
        e.glyph.bbox = box_of(e.glyph.quad);
        if (finite4(e.glyph.bbox)) {
            if (painted_excluded) {
                mixed_ = true;
                return;
            }
            if (painted_outside) return;
            e.dir = a.dir;
            e.turn = a.turn;
            e.glyph.dir = {static_cast<float>(dx), static_cast<float>(dy)};
            span.glyphs.push_back(std::move(e));
        }
    }
    // With no glyphs and no painted area the list is empty, merge refuses, and the replacement
    // text is dropped.
    auto merged = merge(span.glyphs, span.text);
    if (!merged) {
        keep_visible();
        return;
    }
    Replaced rec;
    // The replaced glyphs are remembered by text and box so that finish can recognise another
    // drawing of them. If the caps run out, the list simply ends early.
    for (const auto& g : span.glyphs) {
        if (!has_visible(g.glyph.text)) continue;
        if (!charge(0, g.glyph.text.size())) break;
        rec.sources.emplace_back(g.glyph.text, g.glyph.bbox);
    }
    // Replacement text without a visible character removes the glyphs and adds nothing. The record
    // is still kept, so that copies are removed as well.
    if (has_visible(span.text)) {
        rec.added = true;
        rec.index = glyphs_.size();
        glyphs_.push_back(std::move(*merged));
    }
    rec.actual = std::move(span.text);
    replaced_.push_back(std::move(rec));
}

namespace {

// The limits are tested before the cast, because converting a float beyond the 64-bit range is
// undefined. NaN shares cell 0.
std::int64_t cell_of(float v) {
    const float c = std::floor(v / REPEAT_CELL);
    if (std::isnan(c)) return 0;
    if (c >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (c <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(c);
}

struct CellHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const noexcept {
        // The factor keeps the hash from being symmetric, so that (1, 2) and (2, 1) do not collide
        // as a rule.
        return std::hash<std::int64_t>()(c.first) * 1000003u ^ std::hash<std::int64_t>()(c.second);
    }
};

// A fifth of the box height, with heights below 0.1 counted as 0.1: a glyph 10 tall may be off by
// almost 2, a flat one by almost 0.02.
float tolerance_of(const std::array<float, 4>& b) { return 0.2f * std::max(b[3] - b[1], 0.1f); }

}  // namespace

std::weak_ordering matched_run_order(const MatchedRun& a, const MatchedRun& b) { return a.start <=> b.start; }

// Wraps a sink so that truncated content also sets the flag; each warning is passed on unchanged.
// Either pointer may be null, and the sink may hold an empty function. Relaxed order is enough, as
// the flag announces no other data.
std::shared_ptr<const lurra_interpret::interpret::WarningSink> note_truncation(
    std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<const lurra_interpret::interpret::WarningSink> sink) {
    using lurra_interpret::interpret::InterpreterWarning;
    return std::make_shared<const lurra_interpret::interpret::WarningSink>(
        [flag = std::move(flag), sink = std::move(sink)](InterpreterWarning w) {
            if (w == InterpreterWarning::ContentTruncated && flag) flag->store(true, std::memory_order_relaxed);
            if (sink && *sink) (*sink)(w);
        });
}

// Looks for runs of glyphs that repeat what a span replaced, as when text is drawn twice for a
// shadow, and puts the same replacement text in their place. Glyphs are found through a grid keyed
// by the low corner of their box.
void TextDevice::finish() {
    if (replaced_.empty()) return;
    const std::size_t count = glyphs_.size();
    std::vector<bool> taken(count, false);
    // Entries that already are replacement text must not be matched as copies.
    for (const auto& r : replaced_)
        if (r.added && r.index < count) taken[r.index] = true;
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>, CellHash> grid;
    for (std::size_t i = 0; i < count; ++i)
        if (!taken[i]) grid[{cell_of(glyphs_[i].glyph.bbox[0]), cell_of(glyphs_[i].glyph.bbox[1])}].push_back(i);
    std::vector<MatchedRun> repeats;
    std::int64_t budget = REPEAT_SEARCH_BUDGET;
    bool done = false;
    for (std::size_t ri = 0; ri < replaced_.size() && !done; ++ri) {
        const auto& sources = replaced_[ri].sources;
        if (sources.empty()) continue;
        const auto n = sources.size();
        // Only cells that the first source's corner can fall into, give or take its tolerance, are
        // searched; the other sources are then compared in sequence.
        const float t0 = tolerance_of(sources[0].second);
        const float sx = sources[0].second[0], sy = sources[0].second[1];
        const std::int64_t cx0 = cell_of(sx - t0), cx1 = cell_of(sx + t0);
        const std::int64_t cy0 = cell_of(sy - t0), cy1 = cell_of(sy + t0);
        // Computed in double, since cell numbers can sit at the ends of the 64-bit range. Very
        // large boxes would cover too many cells, and their record is passed over.
        const double cells = (static_cast<double>(cx1) - static_cast<double>(cx0) + 1) *
                             (static_cast<double>(cy1) - static_cast<double>(cy0) + 1);
        if (!(cells <= static_cast<double>(REPEAT_MAX_CELLS))) continue;
        for (std::int64_t cx = cx0; cx <= cx1 && !done; ++cx) {
            for (std::int64_t cy = cy0; cy <= cy1 && !done; ++cy) {
                // Each cell costs 1 and each candidate 2n + 1, so a run of 3 sources costs 7 per
                // candidate. When the budget runs out the search stops for all records, but
                // repeats found so far are still applied.
                if (budget <= 0) {
                    done = true;
                    break;
                }
                --budget;
                const auto it = grid.find({cx, cy});
                if (it == grid.end()) continue;
                for (const std::size_t m : it->second) {
                    if (static_cast<std::int64_t>(2 * n) >= budget) {
                        done = true;
                        break;
                    }
                    bool match = m + n <= count;
                    for (std::size_t k = 0; match && k < n; ++k) {
                        const auto& g = glyphs_[m + k].glyph;
                        const auto& [text, box] = sources[k];
                        const float tk = tolerance_of(box);
                        match = !taken[m + k] && g.text == text && std::abs(g.bbox[0] - box[0]) < tk &&
                                std::abs(g.bbox[1] - box[1]) < tk;
                    }
                    if (match) {
                        // Claimed glyphs cannot match again, so the runs never overlap.
                        for (std::size_t k = 0; k < n; ++k) taken[m + k] = true;
                        repeats.push_back({m, m + n, ri});
                    }
                    budget -= static_cast<std::int64_t>(2 * n + 1);
                }
            }
        }
    }
    if (repeats.empty()) return;
    // Runs were found record by record; the copy below goes through the glyphs once and needs them
    // by position.
    std::stable_sort(repeats.begin(), repeats.end(),
                     [](const MatchedRun& a, const MatchedRun& b) { return matched_run_order(a, b) < 0; });
    std::vector<GlyphEntry> out;
    out.reserve(count);
    std::size_t p = 0, text_budget = REPEAT_TEXT_BUDGET;
    // Moves entries out of glyphs_, so a run must be merged before it is copied, never after.
    auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < count; ++i) out.push_back(std::move(glyphs_[i]));
    };
    for (const auto& r : repeats) {
        copy(p, r.start);
        const std::size_t begin = std::max(p, r.start);
        if (r.record < replaced_.size()) {
            const std::string& actual = replaced_[r.record].actual;
            // One long replacement text can have many copies. A run whose text exceeds the
            // remaining budget keeps its own glyphs, while a shorter one later may still fit.
            if (actual.size() > text_budget) {
                copy(begin, r.end);
            } else {
                text_budget -= actual.size();
                // Without visible replacement text the run is dropped, matching what
                // end_actual_text did with the first drawing.
                if (has_visible(actual)) {
                    auto merged = merge(std::span<const GlyphEntry>(glyphs_.data() + begin, r.end - begin), actual);
                    if (merged) {
                        out.push_back(std::move(*merged));
                    } else {
                        copy(begin, r.end);
                    }
                }
            }
        }
        p = std::max(r.end, r.start + 1);
    }
    copy(p, count);
    // From here on the indexes stored in replaced_ no longer describe this list.
    glyphs_ = std::move(out);
}

}  // namespace dovel_render::text::device
