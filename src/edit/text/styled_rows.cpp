// Widths of prepared characters and pieces, the calibration of each source
// line, wrapping prepared characters into rows at line-break opportunities
// and the shaped runs of the rows that are drawn.
#include <algorithm>
#include <cmath>
#include <set>

#include "edit/linebreak.h"
#include "edit/text/fallback.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::regions::styled {

// Cuts the characters into maximal stretches sharing both source line and font, each given as
// first index and count. Characters with fonts A, A, B on one line give (0, 2) and (2, 1); empty
// input gives no runs. The runs cover the input in order without gaps, so the first index can
// serve as a key within a row, as rows_shaped uses it.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(std::span<const PreparedChar> chars) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < chars.size()) {
        std::size_t j = i + 1;
        while (j < chars.size() && chars[j].line == chars[i].line && chars[j].font == chars[i].font) ++j;
        out.emplace_back(i, j - i);
        i = j;
    }
    return out;
}

std::string text_of(std::span<const PreparedChar> chars) {
    std::u32string s;
    s.reserve(chars.size());
    for (const PreparedChar& c : chars) s.push_back(c.c);
    return fallback::utf8_of(s);
}

// Length on the page of one unit step along the baseline, found by sending the step through the
// text matrix and then the linear part of the page matrix. With tm.a = 2, ctm.a = 1.5 and no
// rotation it is 3. Taking the hypotenuse keeps the result right for rotated text. A collapsed or
// non-finite matrix falls back to the line's own scale, so widths do not turn into zero or NaN
// here.
double page_scale(const TextLine& line) {
    const double x = line.tm.a * line.ctm.a + line.tm.b * line.ctm.c;
    const double y = line.tm.a * line.ctm.b + line.tm.b * line.ctm.d;
    const double p = std::hypot(x, y);
    return std::isfinite(p) && p > 1e-9 ? p : line.scale;
}

// ---- measures ----

Measures::Measures(const Document& doc, const Dict& fonts, const ThaiShaping& shaping, const FontMetrics& metrics,
                   std::span<const TextLine> lines, const TextLine& base_line,
                   const std::unordered_map<std::size_t, RangeStyle>& range_styles, const BlockStyle& style,
                   std::optional<double> phrase_size)
    : doc_(doc), fonts_(fonts), shaping_(shaping), metrics_(metrics), lines_(lines), base_(base_line),
      ranges_(range_styles), style_(style), phrase_size_(phrase_size) {
    // Lets shape_source look up metrics by font name instead of reading them again from the font
    // dictionary.
    memo_.known = &metrics_;
}

// Any index past the source lines is answered with the base line, so callers need no bounds check
// of their own.
const TextLine& Measures::line_of(std::size_t index) const { return index < lines_.size() ? lines_[index] : base_; }

// The most specific setting wins: the range style of the line, then the block style, then the
// phrase size, and last the size the source line already had.
double Measures::size_of(std::size_t index) const {
    if (auto r = ranges_.find(index); r != ranges_.end() && r->second.size) return *r->second.size;
    if (style_.size) return *style_.size;
    if (phrase_size_) return *phrase_size_;
    return line_of(index).size;
}

// An empty result means that neither the range nor the block sets a spacing; callers then keep the
// spacing in the line's text state. scale_of follows the same rule for horizontal scale.
std::optional<double> Measures::spacing_of(std::size_t index) const {
    if (auto r = ranges_.find(index); r != ranges_.end() && r->second.char_spacing) return r->second.char_spacing;
    return style_.char_spacing;
}

std::optional<double> Measures::scale_of(std::size_t index) const {
    if (auto r = ranges_.find(index); r != ranges_.end() && r->second.h_scale) return r->second.h_scale;
    return style_.h_scale;
}

// Width of a space in the font, worked out once per name. The default for a font without metrics
// is stored as well, so a later lookup returns the same value.
double Measures::space_of(const std::string& font) {
    if (auto it = spaces_.find(font); it != spaces_.end()) return it->second;
    double space = fallback::kDefaultSpace;
    if (auto m = metrics_.find(font); m != metrics_.end()) space = fallback::source_space(doc_, fonts_, m->second);
    spaces_.emplace(font, space);
    return space;
}

// Page width of one unshaped character. Size and spacing overrides are divided by the line's scale
// to reach text space, and the result is brought back to the page by page_scale. With both scales
// 2, a size of 12 is measured as 6 and the width then doubled. A font without metrics gives 0.
double Measures::char_width(const PreparedChar& c) {
    auto m = metrics_.find(c.font);
    if (m == metrics_.end()) return 0;
    const TextLine& line = line_of(c.line);
    const double s = size_of(c.line);
    const double k = std::max(line.scale, 1e-6);
    const auto v = spacing_of(c.line);
    const double tc = v ? *v / k : line.state.char_spacing;
    const std::string text = fallback::utf8_of(std::u32string_view(&c.c, 1));
    const double base =
        fallback::source_width(m->second, text, std::max(s, 0.1) / k, space_of(c.font), tc, line.state.word_spacing);
    const auto hv = scale_of(c.line);
    // The override is a percentage while the text state holds a factor: 80 becomes 0.8. The limits
    // turn 5 into 0.1 and 2000 into 10, so a zero or negative scale cannot collapse or reverse the
    // width.
    const double h = hv ? std::min(std::max(*hv / 100, 0.1), 10.0) : line.state.h_scale;
    double w = base * h * page_scale(line);
    // Applied last, as the factor compares finished page widths. Lines without an entry keep the
    // plain metric width.
    if (auto f = calibration.find(c.line); f != calibration.end()) w *= f->second;
    return w;
}

// Three outcomes: an error, a null pointer for text that needs no shaping, or a pointer into the
// cache. The null case is cached too. Errors are not, so asking again for a failing text shapes it
// again and counts in shape_calls.
std::expected<const ShapedText*, EditError> Measures::shaped(std::string_view font, std::string_view text) {
    auto key = std::make_pair(std::string(font), std::string(text));
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        ++shape_calls;
        auto result = shape_source(doc_, fonts_, shaping_, font, text, &memo_);
        if (!result) return std::unexpected(result.error());
        it = cache_.emplace(std::move(key), std::move(*result)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Sums the runs of a piece, taking the shaped advance where there is one and single character
// widths elsewhere. wrap_styled_rows calls such a function for each candidate piece, which is why
// the shaping goes through the cache.
std::expected<double, EditError> Measures::piece_width(std::span<const PreparedChar> chars) {
    double total = 0;
    for (auto [first, count] : runs_of(chars)) {
        const auto run = chars.subspan(first, count);
        const std::string text = text_of(run);
        auto shaped_run = shaped(run.front().font, text);
        if (!shaped_run) return std::unexpected(shaped_run.error());
        if (!*shaped_run) {
            for (const PreparedChar& c : run) total += char_width(c);
            continue;
        }
        const std::size_t li = run.front().line;
        const TextLine& line = line_of(li);
        const double k = std::max(line.scale, 1e-6);
        const double s = size_of(li);
        const auto v = spacing_of(li);
        const double tc = v ? *v / k : line.state.char_spacing;
        const auto hv = scale_of(li);
        const double h = hv ? std::min(std::max(*hv / 100, 0.1), 10.0) : line.state.h_scale;
        // Counting bytes is enough, because in UTF-8 the byte of a space never occurs inside a
        // longer sequence.
        const double spaces = static_cast<double>(std::count(text.begin(), text.end(), ' '));
        // The shaped advance is per unit of font size, so it is multiplied by the size in text
        // space. Character spacing counts once per prepared character, not per glyph. With 4
        // characters, spacing 0.2, advance 1.5, size 10, no spaces and all scales 1, the run is
        // 0.8 + 15 = 15.8 wide.
        total += h *
                 (tc * static_cast<double>(count) + (*shaped_run)->advance * std::max(s, 0.1) / k +
                  line.state.word_spacing * spaces) *
                 line.scale;
    }
    return total;
}

std::map<std::size_t, double> calibration_factors(const Document& doc, const Dict& fonts,
                                                  std::span<const TextLine> lines, const FontMetrics& metrics,
                                                  bool font_chosen,
                                                  const std::unordered_map<std::size_t, RangeStyle>& range_styles,
                                                  std::unordered_map<std::string, double>& spaces) {
    // Maps a line index to the ratio between the width its box shows and the width its metrics
    // predict. Lines whose font has no metrics get no entry.
    std::map<std::size_t, double> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        auto m = metrics.find(line.font);
        if (m == metrics.end()) continue;
        // A newly chosen font has no relation to the old box, so the ratio of the source text
        // would say nothing about it.
        if (font_chosen) {
            out.emplace(i, 1.0);
            continue;
        }
        auto sp = spaces.find(line.font);
        if (sp == spaces.end()) sp = spaces.emplace(line.font, fallback::source_space(doc, fonts, m->second)).first;
        const double size = line.state.font ? line.state.size : 1.0;
        const double w = fallback::source_width(m->second, line.text, size, sp->second, line.state.char_spacing,
                                                line.state.word_spacing) *
                         line.state.h_scale * page_scale(line);
        double factor = 1;
        auto r = range_styles.find(i);
        const bool fixed = r != range_styles.end() &&
                           (r->second.font_resource || (r->second.standard_font && r->second.standard_font->bold));
        // A box 105 wide over a computed width of 100 gives 1.05. The clamp stops an odd box from
        // more than halving or doubling the text. A range that brings another font resource or a
        // bold standard font keeps 1, as does a line with no positive computed width.
        if (!fixed && w > 0) factor = std::clamp((line.box[2] - line.box[0]) / w, 0.5, 2.0);
        out.emplace(i, factor);
    }
    return out;
}

// ---- wrapping ----

std::expected<WrappedRows, EditError> wrap_styled_rows(std::span<const PreparedChar> chars, double width,
                                                       const PieceWidth& piece_width) {
    const std::size_t n = chars.size();
    std::vector<bool> breakable(n, false);
    for (std::size_t i = 0; i < n;) {
        if (is_white_space(chars[i].c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !is_white_space(chars[j].c)) ++j;
        // Line-break offsets are bytes within this segment, while breakable is indexed by
        // character, so the loop below walks both together. For characters of 1, 3 and 1 bytes the
        // starts are 0, 1 and 4, and offset 4 marks the third character. The walk moves forward
        // only and therefore relies on ascending offsets.
        const std::string segment = text_of(chars.subspan(i, j - i));
        const auto offsets = linebreak::breaks(segment);
        if (!offsets.empty()) {
            std::size_t byte = 0, oi = 0;
            for (std::size_t k = i; k < j && oi < offsets.size(); ++k) {
                while (oi < offsets.size() && offsets[oi] < byte) ++oi;
                if (oi < offsets.size() && offsets[oi] == byte) breakable[k] = true;
                byte += fallback::utf8_of(std::u32string_view(&chars[k].c, 1)).size();
            }
        }
        i = j;
    }

    WrappedRows out;
    std::vector<PreparedChar> row;
    std::size_t start = 0, align = 0, removed = 0;
    double t = 0;
    bool soft = false;
    // Stores the finished row. The five output vectors grow together, one entry per row. The soft
    // flag and the removed count describe the break before this row, not the one after it, so
    // callers must close first and only then set them for the next row.
    auto close = [&](std::size_t kept) {
        out.ranges.emplace_back(start, start + kept);
        out.rows.push_back(std::move(row));
        out.alignment_indices.push_back(align);
        out.soft_breaks.push_back(soft);
        out.removed_spaces.push_back(removed);
        row.clear();
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = chars[i].c;
        if (c == U'\n') {
            // A newline closes the row even when it is empty, so blank lines survive as empty
            // rows. The alignment index moves on only here, which gives all soft-wrapped rows of
            // one paragraph the same index.
            close(row.size());
            soft = false;
            removed = 0;
            if (align != SIZE_MAX) ++align;
            t = 0;
            start = i + 1;
            ++i;
            continue;
        }
        if (c == U'\r') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // White space is taken one character at a time, whereas other text runs up to the next
        // white space or break opportunity.
        const bool white = is_white_space(c);
        if (!white)
            while (end < n && !is_white_space(chars[end].c) && !breakable[end]) ++end;
        auto w = piece_width(chars.subspan(i, end - i));
        if (!w) return std::unexpected(w.error());
        // White space never starts a new row, so trailing spaces may hang past the width. A piece
        // too wide for an empty row stays whole on it. The half unit absorbs rounding: at width
        // 100 with 60 used, a piece of 40.4 still fits and one of 41 wraps.
        if (!row.empty() && !white && t + *w > width + 0.5) {
            std::size_t count = 0;
            // Spaces at the break leave both the row and its range; their number goes to the
            // following row as removed_spaces.
            while (!row.empty() && is_white_space(row.back().c)) {
                row.pop_back();
                ++count;
            }
            close(row.size());
            start = i;
            t = 0;
            soft = true;
            removed = count;
        }
        row.insert(row.end(), chars.begin() + static_cast<std::ptrdiff_t>(i),
                   chars.begin() + static_cast<std::ptrdiff_t>(end));
        t += *w;
        i = end;
    }
    // Text that ends in a newline gets no extra empty row, and empty input gives no rows.
    if (!row.empty()) close(row.size());
    return out;
}

// ---- shaped rows ----

namespace {

template <class Shape>
std::expected<ShapedRows, EditError> rows_shaped(std::span<const std::vector<PreparedChar>> rows,
                                                 std::span<const bool> untouched, const CharWidth& width,
                                                 const Shape& shape) {
    // Widths are recorded for each run of a touched row, shaped or not; an entry in shaped exists
    // only where shaping was needed. The first shaping error abandons the whole result.
    ShapedRows out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows beyond the end of the flags count as touched.
        if (i < untouched.size() && untouched[i]) continue;
        const std::span<const PreparedChar> row(rows[i]);
        for (auto [first, count] : runs_of(row)) {
            const auto run = row.subspan(first, count);
            std::vector<double> widths;
            widths.reserve(count);
            // Negative zero is the exact neutral start of a floating-point sum: adding -0.0 to it
            // keeps -0.0, where 0.0 would lose the sign.
            double sum = -0.0;
            for (const PreparedChar& c : run) {
                widths.push_back(width(c));
                sum += widths.back();
            }
            const RunKey key{i, first};
            out.run_widths.emplace(key, sum);
            out.char_widths.emplace(key, std::move(widths));
            auto shaped = shape(run.front().font, text_of(run));
            if (!shaped) return std::unexpected(shaped.error());
            if (*shaped) out.shaped.emplace(key, std::move(**shaped));
        }
    }
    return out;
}

}  // namespace

std::expected<ShapedRows, EditError> prepare_shaped_rows(const Document& doc, const Dict& fonts,
                                                         const ThaiShaping& shaping,
                                                         std::span<const std::vector<PreparedChar>> rows,
                                                         std::span<const bool> untouched, const CharWidth& width) {
    // Passes no memo, so nothing decoded for one run is kept for the next; the overload taking
    // Measures reuses what wrapping has already shaped.
    return rows_shaped(rows, untouched, width, [&](const std::string& font, const std::string& text) {
        return shape_source(doc, fonts, shaping, font, text);
    });
}

std::expected<ShapedRows, EditError> prepare_shaped_rows(Measures& measures,
                                                         std::span<const std::vector<PreparedChar>> rows,
                                                         std::span<const bool> untouched) {
    return rows_shaped(
        rows, untouched, [&](const PreparedChar& c) { return measures.char_width(c); },
        [&](const std::string& font,
            const std::string& text) -> std::expected<std::optional<ShapedText>, EditError> {
            auto s = measures.shaped(font, text);
            if (!s) return std::unexpected(s.error());
            if (!*s) return std::optional<ShapedText>{};
            // Copies the shaped text, because the cache entry must stay intact for later calls.
            return std::optional<ShapedText>(**s);
        });
}

}  // namespace dovel_edit::text::regions::styled
