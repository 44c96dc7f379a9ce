// The small decisions of a paragraph rewrite: the normalised replacement
// text, the restyled text state, a move in the paragraph's drawing space,
// the distance between rows, whether kept text is shown before the
// paragraph in its text object, and whether the rewrite needs per-character
// fonts (the styled road) or takes the plain one.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "cos/utf8.h"
#include "edit/text/font_memo.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "fonts/embedding.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Object;

namespace {

// Besides LF and CR, this takes in vertical tab, form feed, the separators U+001C to U+001E, NEL
// and the Unicode line and paragraph separators.
bool line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool hebrew(char32_t c) { return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F); }

// The page-space direction of a line's writing: its direction through the
// linear part of its CTM.
std::array<double, 2> drawn_direction(const TextLine& l) {
    const auto [x, y] = l.direction;
    return {x * l.ctm.a + y * l.ctm.c, x * l.ctm.b + y * l.ctm.d};
}

// A direction without a usable length counts as running along the page, so a degenerate matrix
// does not rule out the styled road. The sine is the tighter test: a tilt of 0.1 degrees gives y /
// len = 0.00175 and fails, as does a line written leftwards, whose x / len is -1.
bool runs_along_page(const TextLine& l) {
    const auto [x, y] = drawn_direction(l);
    const double len = std::hypot(x, y);
    if (!(len > 1e-9) || !std::isfinite(len)) return true;
    return std::fabs(x / len - 1) < 0.001 && std::fabs(y / len) < 0.001;
}

bool shaping_signal(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0590 && c <= 0x0FFF) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool same_number(double a, double b) { return a == b; }  // NaN never equal

}  // namespace

std::string paragraph_text(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is dropped when an LF follows, so "a\r\nb" yields one break; a lone CR stays and
        // becomes a break in the second pass.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        joined += text[i];
    }
    std::string out;
    out.reserve(joined.size());
    dovel_fonts::detail::for_each_char(joined, [&](char32_t c) {
        // Breaks are tested before white space because Unicode counts LF, CR and others as both,
        // and they would turn into spaces. The ideographic space U+3000 is kept as it is.
        if (line_break(c))
            out += '\n';
        else if (c != 0x3000 && (c == 0x09 || u_isUWhiteSpace(static_cast<UChar32>(c))))
            out += ' ';
        else
            dovel_cos::utf8::append(c, out);
    });
    return out;
}

// Sizes and character spacing asked for are divided by the line's scale to become text-space
// numbers: 12 at a scale of 2 gives 6. The new size goes into `size`, while the copied state still
// holds the old one.
std::expected<ParagraphStyle, EditError> paragraph_style(const TextLine& line, const blocks::BlockStyle& style,
                                                         bool fit, double fit_size) {
    if (!line.state.font) return std::unexpected(fail(kParagraphNoFont));
    ParagraphStyle out;
    out.font = *line.state.font;
    out.text_scale = std::max(line.scale, 0.000001);
    // std::max returns a NaN that is its first argument, so this negated test is what catches a
    // NaN scale.
    if (!(out.text_scale >= 0.000001)) out.text_scale = 0.000001;
    out.old_size = line.state.size;
    if (style.size)
        out.size = std::max(*style.size / out.text_scale, 0.1);
    else if (fit)
        out.size = std::max(fit_size / out.text_scale, 0.1);
    else
        out.size = out.old_size;
    out.state = line.state;
    if (style.char_spacing) out.state.char_spacing = *style.char_spacing / out.text_scale;
    // A scale asked for is a percentage. Without one, a fitted size is offset by stretching, so
    // the glyphs keep their width: going from 12 to 10 turns a scale of 1 into 1.2.
    if (style.h_scale)
        out.state.h_scale = std::clamp(*style.h_scale / 100, 0.1, 10.0);
    else if (fit && !style.size)
        out.state.h_scale = std::clamp(line.state.h_scale * out.old_size / out.size, 0.1, 10.0);
    return out;
}

// Solves v * M = (dx, dy) for the linear part of the matrix: under a scale of 2, a move of (10, 4)
// becomes (5, 2). A zero move returns nullopt before the matrix is looked at, so it succeeds even
// in a singular space.
std::expected<std::optional<std::array<double, 2>>, EditError> drawn_movement(const Matrix& m, double dx,
                                                                              double dy) {
    if (dx == 0 && dy == 0) return std::nullopt;
    const double det = m.a * m.d - m.b * m.c;
    const auto refuse = std::unexpected(fail(kMoveSpace));
    // The bound is relative to the two products, so a tiny but regular scale passes while a
    // determinant that is mere rounding residue is refused.
    if (det == 0 || !std::isfinite(det) || std::fabs(det) <= 1e-12 * (std::fabs(m.b * m.c) + std::fabs(m.a * m.d)))
        return refuse;
    const double inverse[4] = {m.d / det, -m.b / det, -m.c / det, m.a / det};
    for (double v : inverse)
        if (!std::isfinite(v)) return refuse;
    return std::array<double, 2>{(m.d * dx - m.c * dy) / det, (m.a * dy - m.b * dx) / det};
}

// The sources are tried in order: the spacing asked for, the measured distance between the first
// two rows, the leading in force, then 1.2 times the size.
double line_lead(std::span<const std::vector<std::size_t>> rows, std::span<const TextLine> lines,
                 std::optional<double> line_spacing, const LeadGeometry& g) {
    if (line_spacing) return g.size * std::clamp(*line_spacing, 0.5, 5.0);
    if (rows.size() >= 2 && !rows[0].empty() && !rows[1].empty() && rows[0][0] < lines.size() &&
        rows[1][0] < lines.size()) {
        auto measure = [](const TextLine& l) {
            auto [x, y] = drawn_direction(l);
            const double len = std::hypot(x, y);
            if (!(len > 1e-9) || !std::isfinite(len)) {
                x = 1;
                y = 0;
            } else {
                x /= len;
                y /= len;
            }
            // This is the origin's offset across the writing direction, which for a horizontal
            // line is simply its y, so turned paragraphs measure the same way.
            return l.origin[1] * x - l.origin[0] * y;
        };
        // The page distance is brought to text units and then grows with the size: rows at 250 and
        // 238, scale 1, going from size 10 to 15, give 12 * 15 / 10 = 18.
        return (measure(lines[rows[0][0]]) - measure(lines[rows[1][0]])) / g.text_scale * g.size / g.old_size;
    }
    if (g.leading > 0) return g.leading;
    return g.size * 1.2;
}

bool shows_before_paragraph(std::span<const Op> ops, std::size_t start, std::size_t first,
                            const std::unordered_set<std::size_t>& removed) {
    // The scan covers the operations from `start` up to but not including `first`; a range that is
    // reversed or runs past the end reports no show.
    if (first < start || first > ops.size()) return false;
    for (std::size_t i = start; i < first; ++i) {
        const std::string_view o = ops[i].operator_;
        const bool show = o == "'" || o == "\"" ||
                          (o.size() == 2 && o[0] == 'T' && (o[1] == 'j' || o[1] == 'J'));
        if (show && !removed.contains(i)) return true;
    }
    return false;
}

std::expected<RewritePath, EditError> choose_rewrite_path(const dovel_cos::document::Document& doc,
                                                          const dovel_cos::object::Dict& fonts,
                                                          const TextBlock& paragraph,
                                                          std::span<const TextLine* const> lines,
                                                          const TextLine& style_line,
                                                          std::optional<std::string_view> text,
                                                          const blocks::BlockStyle& style) {
    const std::string_view examined = text ? *text : std::string_view(paragraph.text);
    bool full_face = false;
    for (const auto& [key, value] : fonts)
        if (key.size() > 5 && std::string_view(key).starts_with("DVFull")) full_face = true;
    // Range styles and a chosen font resource need the styled road, so Hebrew text and turned
    // lines refuse them below instead of dropping them.
    const bool ranged = !style.ranges.empty() || style.font_resource.has_value();

    bool is_hebrew = false;
    const std::u32string chars = fallback::chars_of(examined);
    for (char32_t c : chars)
        if (hebrew(c)) {
            if (ranged) return std::unexpected(fail(kHebrewStyled));
            is_hebrew = true;
            break;
        }
    RewritePath out;
    for (const TextLine* l : lines)
        if (!runs_along_page(*l)) {
            if (ranged) return std::unexpected(fail(kTurnedStyled));
            out.horizontal = false;
            break;
        }
    const bool visual = std::any_of(lines.begin(), lines.end(), [](const TextLine* l) { return l->visual_order; });

    // When the text is kept, its characters are not examined, and a full face among the fonts is
    // the one signal that counts.
    bool signal = false;
    if (text) {
        signal = std::any_of(chars.begin(), chars.end(), line_break) ||
                 std::any_of(chars.begin(), chars.end(), shaping_signal) ||
                 !dovel_fonts::embedding::matching_faces(paragraph.font).empty() || full_face;
    } else {
        signal = full_face;
    }
    bool mixed = signal;
    for (const auto& row : paragraph.rows)
        if (row.size() > 1) mixed = true;
    // Lines are compared with the style line by exact equality, so a NaN size or colour counts as
    // a difference.
    for (const TextLine* l : lines)
        if (l->font != style_line.font || !same_number(l->size, style_line.size) ||
            !same_number(l->colour[0], style_line.colour[0]) || !same_number(l->colour[1], style_line.colour[1]) ||
            !same_number(l->colour[2], style_line.colour[2]))
            mixed = true;
    // Looks for characters the line's font does not encode although its font program covers them.
    // When the program covers all of those missing, the styled road can still draw them in that
    // face. White space is left out of the test.
    if (!signal && text) {
        if (const Object* value = fonts.get(style_line.font)) {
            const auto kept = interp::FontMemo::unbounded(doc, *value);
            std::optional<dovel_fonts::pdf::Metrics> read;
            if (!kept)
                if (auto dict = font_lookup(doc, *value)) read = dovel_fonts::pdf::Metrics::from_dict(doc, *dict);
            if (kept || read) {
                const dovel_fonts::pdf::Metrics& metrics = kept ? kept->metrics : *read;
                std::string missing;
                for (char32_t c : chars) {
                    if (c == 0x09 || u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
                    std::string one;
                    dovel_cos::utf8::append(c, one);
                    if (!fallback::source_encodes(metrics, one)) missing += one;
                }
                if (!missing.empty())
                    if (auto program = fallback::source_program(doc, fonts, style_line.font))
                        if (dovel_fonts::embedding::covers(*program, missing)) mixed = true;
            }
        }
    }
    // Visual-order lines are not refused above, but they do make the paragraph ineligible for the
    // styled road. A standard font or bold also keeps a merely mixed paragraph on the plain road.
    const bool eligible = !is_hebrew && out.horizontal && !visual;
    if (!style.ranges.empty())
        out.styled = eligible;
    else if (!eligible)
        out.styled = false;
    else if (style.font_resource)
        out.styled = true;
    else
        out.styled = mixed && !style.standard_font && !style.bold;
    return out;
}

}  // namespace dovel_edit::text::rewrite
