// The styled rewrite of one paragraph: the replacement's spans and range
// styles, its characters bound to fonts, wrapped into rows, the rows that
// stay as the page draws them, each redrawn row's runs drawn through their
// font or as shaped glyphs with underlines and row-break markers, spliced
// into the page's content with the paragraph tag.
#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "content/writer.h"
#include "edit/place.h"
#include "edit/text/fallback.h"
#include "edit/text/grouping.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::regions::styled {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::object::Object;

namespace {

EditError rw_fail(const char* text) { return EditError::message(text); }

// An absent value counts as finite, so a setting that was not given never fails the check.
bool rw_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// UTF-8 continuation bytes have the form 10xxxxxx, so an offset that lands on one would split a
// character. In a text holding just "é", which is two bytes, offsets 0 and 2 pass and 1 does not.
// The end of the text is a boundary and anything past it is not.
bool rw_boundary(std::string_view text, std::size_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

Object rw_num(double v) { return rewrite::number(v); }

// Flags laid out as bools for the functions that read them as a span.
struct RwFlags {
    // A std::vector<bool> packs its values into bits and cannot be viewed as a span of bool, so
    // the values are copied into a plain array. The copy is a snapshot: changes made to the vector
    // afterwards do not reach it.
    std::unique_ptr<bool[]> data;
    std::size_t size = 0;
    explicit RwFlags(const std::vector<bool>& v) : data(new bool[v.size() + 1]), size(v.size()) {
        for (std::size_t i = 0; i < v.size(); ++i) data[i] = v[i];
    }
    // The span points into this object's array and must not outlive it.
    std::span<const bool> span() const { return {data.get(), size}; }
};

}  // namespace

// Works out the shift and the wrapping width. Every number is checked for NaN and infinity first,
// since one of them would otherwise spread into the coordinates written to the page. The move is
// checked apart from the rest because it has its own message.
std::expected<Geometry, EditError> paragraph_geometry(const std::array<double, 4>& crop,
                                                      const blocks::TextBlock& block, const BlockStyle& style) {
    bool finite = rw_finite(style.size) && rw_finite(style.line_spacing) && rw_finite(style.char_spacing) &&
                  rw_finite(style.h_scale) && rw_finite(style.width);
    if (style.colour)
        for (double c : *style.colour) finite = finite && std::isfinite(c);
    if (!finite) return std::unexpected(rw_fail(kNotFinite));
    Geometry g;
    if (style.move) {
        g.dx = (*style.move)[0];
        g.dy = (*style.move)[1];
    }
    if (!std::isfinite(g.dx) || !std::isfinite(g.dy)) return std::unexpected(rw_fail(kPositionNotFinite));
    // The box holds left, bottom, right and top in that order, so this is the measured width of
    // the paragraph.
    const double rect = block.box[2] - block.box[0];
    double width = rect;
    if (block.rows.size() == 1) {
        // A one-row paragraph widens to the margin, as the plain road
        // widens it; rows of a paragraph of several keep its measured edges.
        const double room = crop[2] - kPageMargin - (g.dx + block.box[0]);
        // The room starts from the moved left edge. With the page ending at 600, a margin of 20
        // and a moved left edge of 100, the room is 480, and a line measuring 150 wraps at 480. A
        // NaN box width gives way to the room, because std::max would hand the NaN back.
        width = std::isnan(rect) ? room : std::max(rect, room);
    }
    if (style.width) width = *style.width;
    // NaN is replaced before the clamp, since every comparison with NaN is false and std::clamp
    // would return it unchanged.
    g.width = std::clamp(std::isnan(width) ? kMinWidth : width, kMinWidth, kMaxWidth);
    return g;
}

// Marks the new rows whose characters all stand in the same place of the same old row. The two
// texts are compared from both ends, which leaves one changed stretch [p, a) in the new text.
// Characters before it map to the same index, those after it map by the difference in length, and
// a row touching the stretch is not marked.
std::vector<bool> untouched_rows(const blocks::TextBlock& block, std::string_view text,
                                 std::span<const std::pair<std::size_t, std::size_t>> ranges) {
    std::vector<bool> flags(ranges.size(), false);
    // Both texts are compared as characters rather than bytes, and the row ranges are read as
    // character offsets into the new text.
    const std::u32string old = fallback::chars_of(block.editor_text);
    const std::u32string now = fallback::chars_of(text);
    const std::size_t shorter = std::min(old.size(), now.size());
    std::size_t p = 0;
    while (p < shorter && old[p] == now[p]) ++p;
    // When one text is a prefix of the other, p equals the shorter length and no suffix is sought.
    // Everything from p on then counts as changed.
    std::size_t a = now.size();
    if (p < shorter) {
        // Prefix and suffix together may not exceed the shorter text, or a repeated character
        // would be counted twice. For "aba" becoming "abba", p is 2 and s stops at 1, so the
        // changed stretch is the single character at index 2.
        std::size_t s = 0;
        while (p + s < shorter && old[old.size() - 1 - s] == now[now.size() - 1 - s]) ++s;
        a = now.size() - s;
    }
    std::vector<std::pair<std::size_t, std::size_t>> old_rows;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final row is closed too. An empty
    // text therefore gives one empty row.
    for (std::size_t i = 0; i <= old.size(); ++i)
        if (i == old.size() || old[i] == U'\n') {
            old_rows.emplace_back(start, i);
            start = i + 1;
        }
    // Rows are paired by number below, which means nothing unless the editor text has one line per
    // drawn row. Without that match no row is kept.
    if (old_rows.size() != block.rows.size()) return flags;
    // Signed, because the shift is negative when the text has grown. For "ab\ncd" becoming
    // "aXb\ncd", p is 1, a is 2 and the shift is -1, so the new "c" at 4 maps to the old one at 3
    // and the second row can stay.
    const auto shift = static_cast<std::ptrdiff_t>(old.size()) - static_cast<std::ptrdiff_t>(now.size());
    for (std::size_t k = 0; k < ranges.size() && k < old_rows.size(); ++k) {
        const auto [ns, ne] = ranges[k];
        const auto [os, oe] = old_rows[k];
        // Empty rows are not marked, and a row of another length cannot match its old one.
        if (ne <= ns || ne - ns != oe - os) continue;
        bool same = true;
        for (std::size_t l = 0; l < ne - ns && same; ++l) {
            const std::size_t h = ns + l;
            std::optional<std::size_t> mapped;
            if (h < p) mapped = h;
            else if (h >= a) mapped = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(h) + shift);
            // The mapped index must fall in the old row of the same number. Text that survived but
            // wrapped into another row has to be drawn again.
            same = mapped && *mapped == os + l;
        }
        flags[k] = same;
    }
    return flags;
}

// Picks the operators to remove and the place where the new drawing goes. It may also clear the
// flags, so the caller has to read them after this call and not before. The index given as first
// must be valid, since it becomes the anchor when no run is replaced.
Anchor rewrite_anchor(std::span<const std::size_t> source_runs, std::span<const TextLine> lines, std::size_t first,
                      std::span<const Op> ops, const std::set<std::size_t>& unchanged, std::vector<bool>& flags) {
    std::vector<std::size_t> valid, replaced;
    for (std::size_t r : source_runs)
        if (r < lines.size()) {
            valid.push_back(r);
            if (!unchanged.contains(r)) replaced.push_back(r);
        }
    if (unchanged.empty()) replaced = valid;
    // These two operators move to the next line before they show text, and the double quote also
    // sets word and character spacing.
    auto quote = [](const std::string& op) { return op == "'" || op == "\""; };
    if (!unchanged.empty()) {
        bool quoted = false;
        for (std::size_t r : replaced)
            for (std::size_t o : lines[r].ops)
                if (o < ops.size() && quote(ops[o].operator_)) quoted = true;
        if (quoted) {
            // Removing such an operator would take its line move away from text that follows it.
            // The partial rewrite is given up instead: no row stays and every valid source run is
            // replaced.
            std::fill(flags.begin(), flags.end(), false);
            replaced = valid;
        }
    }
    Anchor out;
    std::vector<const TextLine*> edited;
    for (std::size_t r : replaced) edited.push_back(&lines[r]);
    // The drop list is a set, so an operator that is named here and again by a replaced run is
    // held once.
    for (std::size_t o : rewrite::coincident_ops(lines, edited)) out.drop.insert(o);
    for (std::size_t r : replaced) out.drop.insert(lines[r].ops.begin(), lines[r].ops.end());
    // The last replaced run is the anchor, and the drawing is later expressed in that run's
    // coordinate system.
    out.line = replaced.empty() ? first : replaced.back();
    const TextLine& a = lines[out.line];
    // Here i is the anchor's first text-showing operator and j is the start of its text object. A
    // run without operators of its own uses the start for both, and the scan below is then
    // skipped.
    const std::size_t i = a.ops.empty() ? a.start_op : a.ops.front();
    const std::size_t j = a.start_op;
    if (i <= ops.size() && j < i) {
        for (std::size_t k = j; k < i && k < ops.size(); ++k) {
            const std::string& op = ops[k].operator_;
            const bool shows = (op.size() == 2 && op[0] == 'T' && (op[1] == 'j' || op[1] == 'J')) || quote(op);
            // Text that stays on the page is shown earlier in the same text object, so the drawing
            // must go after it. With the object starting at 10, the anchor's first operator at 14
            // and a kept Tj at 12, the insertion point is 14. If 12 is dropped as well, it is 10.
            if (shows && !out.drop.contains(k)) {
                out.inside = true;
                break;
            }
        }
    }
    out.insertion = out.inside ? i : j;
    return out;
}

// Returns the end, exclusive, of the stretch that shares the source line and font of the character
// at start. A start at or past the end of the row comes back unchanged; otherwise the result is at
// least start + 1, so a caller stepping from run to run moves forward.
std::size_t styled_run_end(std::span<const PreparedChar> row, std::size_t start) {
    if (start >= row.size()) return start;
    std::size_t i = start + 1;
    while (i < row.size() && row[i].line == row[start].line && row[i].font == row[start].font) ++i;
    return i;
}

// Returns an empty optional when nothing was asked for, otherwise the font_used value of the
// character preparation. The page's Contents and Resources entries are set near the end, once the
// whole drawing has been built, so a failure before that leaves both entries as they were.
std::expected<std::optional<std::string>, EditError> rewrite_styled_block(
    Document& doc, std::uint64_t page, const blocks::TextBlock& block, std::span<const TextLine> lines,
    std::optional<std::string_view> text_in, const BlockStyle& style, std::size_t glyphs_per_font) {
    // 1-4: source runs, text, size, nothing to do.
    if (block.lines.empty() || block.lines.front() >= lines.size()) return std::unexpected(rw_fail(rewrite::kNoSourceRuns));
    const std::size_t first_index = block.lines.front();
    const TextLine& first = lines[first_index];
    std::string_view text = block.editor_text;
    // A replacement equal to the block's plain text counts as no change of text, and the editor
    // text with its row breaks is used instead.
    if (text_in && *text_in != block.text) text = *text_in;
    if (text.size() > kMaxReplacementBytes) return std::unexpected(rw_fail(kTextTooLarge));
    if (text == block.editor_text && style == BlockStyle{}) return std::optional<std::string>{};

    // 5-7: ranges, spans, style lines.
    auto ranges = validated_ranges(style.ranges, text);
    if (!ranges) return std::unexpected(ranges.error());
    std::vector<Span> spans;
    if (!style.sources.empty()) {
        // The given sources must tile the text from its first byte to its last, without gaps or
        // overlaps. For ten bytes, [0,4) and [4,10) pass, while [0,4) and [5,10) fail at the
        // second because its start is not 4. Each must also name a run of this very paragraph.
        std::size_t at = 0;
        for (const auto& s : style.sources) {
            const bool own = std::find(block.lines.begin(), block.lines.end(), s.line) != block.lines.end();
            if (s.start != at || s.start >= s.end || s.end > text.size() || !rw_boundary(text, s.start) ||
                !rw_boundary(text, s.end) || !own)
                return std::unexpected(rw_fail(kBadSources));
            spans.push_back({s.start, s.end, s.line});
            at = s.end;
        }
        if (at != text.size()) return std::unexpected(rw_fail(kBadSources));
    } else {
        spans = block.edited_spans(text);
    }
    RangedLines ranged = apply_range_styles(first, lines, std::move(spans), *ranges, style);

    // 8-11: page, resources, fonts, geometry.
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    Dict resources = rewrite::resolved_dict(doc, p->dict.get("Resources"));
    // The font dictionary held here is passed to preparation, measuring and embedding, and goes
    // back into the page's resources at the end. It has to stay in place until then.
    PageFonts pf = page_font_metrics(doc, resources, block.lines, ranged.lines);
    const auto crop = p->crop(doc);
    auto geometry = paragraph_geometry(crop, block, style);
    if (!geometry) return std::unexpected(geometry.error());

    // 12: characters.
    auto prepared = CharacterPreparation::prepare(CharacterPreparation{ranged.runs, doc, first, ranged.lines, text,
                                                                       style, ranged.range_styles, pf.fonts,
                                                                       pf.metrics, glyphs_per_font});
    if (!prepared) return std::unexpected(prepared.error());

    // 13-14: phrase and calibration.
    const bool phrase = block.reveal && std::isfinite(block.size) && block.size > 0;
    const std::optional<double> phrase_size = phrase ? std::optional<double>(block.size) : std::nullopt;
    Measures measures(doc, pf.fonts, prepared->shaping, pf.metrics, ranged.lines, first, ranged.range_styles, style,
                      phrase_size);
    {
        std::unordered_map<std::string, double> spaces;
        measures.calibration = calibration_factors(doc, pf.fonts, ranged.lines, pf.metrics,
                                                   style.font_resource.has_value(), ranged.range_styles, spaces);
        // Characters without a size of their own will be drawn at the block's size and not at the
        // line's, so the horizontal factor is scaled back to keep their widths. With a line size
        // of 10, a block size of 12 and a factor of 1.2, the factor becomes 1.0: 10 times 1.2 and
        // 12 times 1.0 both give 12.
        if (phrase)
            for (auto& [index, factor] : measures.calibration) {
                if (index >= ranged.lines.size() || !ranged.lines[index].state.font) continue;
                const double x = ranged.lines[index].state.size * ranged.lines[index].scale;
                if (std::isfinite(x) && x > 0 && std::isfinite(factor * x / block.size)) factor *= x / block.size;
            }
    }

    // 15-16: rows, spaces.
    auto wrapped = wrap_styled_rows(prepared->characters, geometry->width,
                                    [&](std::span<const PreparedChar> cs) { return measures.piece_width(cs); });
    if (!wrapped) return std::unexpected(wrapped.error());
    // Remembers the first source line of each space that borrows another font below, so that its
    // underline can still follow the original line.
    std::vector<std::vector<std::optional<std::size_t>>> reassigned(wrapped->rows.size());
    for (std::size_t r = 0; r < wrapped->rows.size(); ++r) {
        auto& row = wrapped->rows[r];
        reassigned[r].assign(row.size(), std::nullopt);
        for (std::size_t i = 0; i < row.size(); ++i) {
            // A space whose font cannot encode one takes the line and font of the nearest other
            // character in the row, looking left first and then right. A row made of nothing but
            // spaces has no donor and stays as it is.
            if (row[i].c != U' ') continue;
            auto m = pf.metrics.find(row[i].font);
            if (m == pf.metrics.end() || m->second.encode(" ")) continue;
            std::optional<std::size_t> from;
            for (std::size_t k = i; k-- > 0;)
                if (row[k].c != U' ') {
                    from = k;
                    break;
                }
            if (!from)
                for (std::size_t k = i + 1; k < row.size(); ++k)
                    if (row[k].c != U' ') {
                        from = k;
                        break;
                    }
            if (!from) continue;
            // The old line must be saved before the next statement overwrites it.
            reassigned[r][i] = row[i].line;
            row[i].line = row[*from].line;
            row[i].font = row[*from].font;
        }
    }

    // 17: content.
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return std::unexpected(streams.error());
    // The streams are parsed as one sequence, and the operator numbers held by the lines index
    // into that sequence.
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    const auto& ops = parsed.ops;

    // 18-20: untouched rows, anchor.
    const std::size_t row_count = wrapped->rows.size();
    std::vector<bool> flags(row_count, false);
    {
        // Rows can stay only when the style asks for nothing beyond per-paragraph alignments and
        // text sources. Any other setting changes how every row looks, so the flags remain false
        // and the paragraph is redrawn whole.
        BlockStyle bare = style;
        bare.aligns.clear();
        bare.sources.clear();
        if (bare == BlockStyle{}) {
            flags = untouched_rows(block, text, wrapped->ranges);
            for (std::size_t r = 0; r < row_count; ++r) {
                if (!flags[r]) continue;
                // A line number past the page's own lines refers to one found in ranged.lines
                // alone. Such a character has no existing drawing to keep.
                for (const PreparedChar& c : wrapped->rows[r])
                    if (c.line >= lines.size()) flags[r] = false;
                // The value 255 means that no alignment was given. An explicit one may move the
                // row, so the row is drawn again.
                const std::size_t ai = wrapped->alignment_indices[r];
                if (ai < style.aligns.size() && style.aligns[ai] != 255) flags[r] = false;
            }
        }
    }
    // A kept row number r stands for the old row of the same number, and this collects the source
    // runs that row was drawn with.
    std::set<std::size_t> unchanged;
    for (std::size_t r = 0; r < row_count && r < block.rows.size(); ++r)
        if (flags[r]) unchanged.insert(block.rows[r].begin(), block.rows[r].end());
    // This has to come before the whole flag and the bool snapshot are taken, because it can clear
    // the flags.
    Anchor anchor = rewrite_anchor(block.lines, lines, first_index, ops, unchanged, flags);
    const bool whole = std::none_of(flags.begin(), flags.end(), [](bool f) { return f; });

    // 21-23: contextual rows, widths, shaping, resources.
    const RwFlags untouched(flags);
    if (auto v = validate_contextual_rows(wrapped->rows, untouched.span()); !v) return std::unexpected(v.error());
    // The widths are measured after the spaces have changed fonts, so they agree with what is
    // drawn.
    std::vector<double> row_widths;
    for (const auto& row : wrapped->rows) {
        auto w = measures.piece_width(row);
        if (!w) return std::unexpected(w.error());
        row_widths.push_back(*w);
    }
    auto shaped_rows = prepare_shaped_rows(measures, wrapped->rows, untouched.span());
    if (!shaped_rows) return std::unexpected(shaped_rows.error());
    auto pieces = embed_shaped_resources(doc, pf.fonts, shaped_rows->shaped);
    if (!pieces) return std::unexpected(pieces.error());

    // 24: the drawing's frame.
    const TextLine& a_line = lines[anchor.line];
    const Matrix m = a_line.ctm;
    // The move is a displacement, so only the linear part of the anchor's matrix applies to it. If
    // that matrix doubles everything, a move of 10 on the page has to be written as 5.
    const Matrix linear{m.a, m.b, m.c, m.d, 0, 0};
    auto inverse_linear = linear.invert();
    if (!inverse_linear) return std::unexpected(rw_fail(kNoEditSpace));
    const Matrix& li = *inverse_linear;
    const double X = geometry->dx * li.a + geometry->dy * li.c;
    const double Y = geometry->dx * li.b + geometry->dy * li.d;
    const Matrix origin = Matrix{1, 0, 0, 1, X, Y}.then(m);
    // Drawn in place before the anchor's text object, the drawing takes
    // the "cm" inside that text object first.
    Matrix frame;
    if (!anchor.inside) {
        const std::size_t first_show = a_line.ops.empty() ? a_line.start_op : a_line.ops.front();
        auto in_text = lines::transform_between(ops, a_line.start_op, first_show);
        if (!in_text) return std::unexpected(rw_fail(rewrite::kFrameUnread));
        frame = *in_text;
    }
    // The opening q must remain the first element, since the frame's cm may be inserted right
    // behind it later.
    std::vector<Op> drawing{Op("q", {})};
    rewrite::WriteOptions options;
    options.colour = style.colour;
    options.cover_limits = style.cover;
    if (block.invisible) options.cover = style.cover_colour;
    // These operators come before the translation, so they act at the paragraph's old place and do
    // not travel with the move.
    auto reveal = rewrite::reveal_ops(block, lines, options, m);
    if (!reveal) return std::unexpected(reveal.error());
    drawing.insert(drawing.end(), reveal->begin(), reveal->end());
    drawing.emplace_back("cm", std::vector<Object>{rw_num(1), rw_num(0), rw_num(0), rw_num(1), rw_num(X), rw_num(Y)});
    push_whole_paragraph_marker(drawing, whole, "BMC");

    // 25: rows.
    const double centre_x = (crop[0] + crop[2]) / 2;
    const bool centred = grouping::is_centred(block, lines, centre_x, first.size);
    // The row distance is read from the lowest pair of neighbouring rows whose baselines differ.
    // Baselines at 700, 686 and 672 give 14. One and a half times the first line's size serves
    // when no pair qualifies, as with a single row.
    double gap = 1.5 * first.size;
    for (std::size_t r = block.rows.size(); r-- > 1;) {
        const auto& lower = block.rows[r];
        const auto& upper = block.rows[r - 1];
        if (lower.empty() || upper.empty() || lower.front() >= lines.size() || upper.front() >= lines.size())
            continue;
        const double d = std::fabs(lines[upper.front()].origin[1] - lines[lower.front()].origin[1]);
        if (d > 0) {
            gap = d;
            break;
        }
    }
    double largest = first.size;
    for (std::size_t l : block.lines)
        if (l < lines.size()) largest = std::max(largest, lines[l].size);
    for (const RangeStyle& r : *ranges)
        if (r.size) largest = std::max(largest, *r.size);
    const bool spaced = style.size.has_value() || style.line_spacing.has_value();
    const double k = std::clamp(style.line_spacing.value_or(kDefaultLineSpacing), kMinLineSpacing, kMaxLineSpacing);
    // A row can measure wider than the wrapping width, and the area tested for covering paint has
    // to include it.
    double reach_width = geometry->width;
    for (double w : row_widths) reach_width = std::max(reach_width, w);
    // With a size or line spacing given, the height is the larger of the old distance and the new
    // one. A size of 12 with a spacing of 1.2 gives 14.4, which wins over an old distance of 14.
    const double h = spaced ? std::max(gap, style.size.value_or(largest) * k) : gap;
    place::Reach reach;
    reach.rect = block.box;
    reach.shift = {geometry->dx, geometry->dy};
    reach.width = reach_width;
    reach.rows = row_count;
    reach.row_height = std::max(1.2 * largest, h);
    const bool on_top = place::revealed_under_paint(doc, page, block.reveal, reach.bounds(), ops, anchor.insertion,
                                                    place::page_listing());
    // The text state to put back after the drawing, so that the operators behind it find the state
    // they expect.
    const interp::TextState& restore = anchor.inside ? a_line.state : a_line.end_state;
    // A drawing placed on top of the page does not follow the paragraph's operators, so it starts
    // from the default state and spells out whatever differs.
    const interp::TextState base_state = on_top ? interp::TextState{} : restore;

    auto range_of_line = [&](std::size_t index) -> const RangeStyle* {
        auto it = ranged.range_styles.find(index);
        return it == ranged.range_styles.end() ? nullptr : &it->second;
    };
    auto line_at = [&](std::size_t index) -> const TextLine& {
        return index < ranged.lines.size() ? ranged.lines[index] : first;
    };
    // A range's size wins over the style's, then comes the revealed block's, then the line's own.
    // The result is divided by the line's scale because the text matrix applies that scale again:
    // 12 on a line scaled by 2 is written as 6. The lower limits prevent a zero size and a
    // division by zero.
    auto size_at = [&](std::size_t index) {
        const RangeStyle* rs = range_of_line(index);
        const TextLine& l = line_at(index);
        double z = l.size;
        if (rs && rs->size) z = *rs->size;
        else if (style.size) z = *style.size;
        else if (phrase) z = block.size;
        return std::max(z, 0.1) / std::max(l.scale, 1e-6);
    };
    const RwFlags soft(wrapped->soft_breaks);
    double baseline = first.origin[1];
    for (std::size_t r = 0; r < row_count; ++r) {
        const auto& row = wrapped->rows[r];
        const TextLine* state_line = &first;
        // Without new spacing, a row that has an old counterpart returns to that row's baseline,
        // and further rows continue below it by the row distance. With old baselines at 700 and
        // 680, the distance is 20 and a third row lands at 660.
        if (r < block.rows.size() && !block.rows[r].empty() && block.rows[r].front() < lines.size()) {
            state_line = &lines[block.rows[r].front()];
            if (!spaced) baseline = state_line->origin[1];
        }
        const double step = spaced ? style.size.value_or(state_line->size) * k : gap;
        // Kept rows are not drawn, but the baseline still has to pass them. A kept row implies
        // that no size or spacing was set, so the step here would be the row distance anyway.
        if (flags[r]) {
            baseline -= gap;
            continue;
        }
        const auto row_runs = runs_of(row);
        if (r > 0 && !row_runs.empty())
            push_row_break_marker(drawing, soft.span(), wrapped->removed_spaces, r);
        // 0 is left, 1 is centred and 2 is right. The paragraph's own entry wins over the style's
        // alignment, and the centring detected on the page applies when neither is given.
        std::uint8_t align = 0;
        bool from_list = false;
        const std::size_t ai = wrapped->alignment_indices[r];
        if (ai < style.aligns.size() && style.aligns[ai] != 255) {
            align = style.aligns[ai];
            from_list = true;
        } else if (style.align != 255) {
            align = style.align;
            from_list = true;
        } else if (centred) {
            align = 1;
        }
        double pen, available;
        // With no explicit alignment or width, the row is placed within the extent of its old
        // counterpart, so that the layout stays where it was. The infinities are start values for
        // the minimum and maximum; a row without a usable line leaves them crossed, and the
        // block's box is used instead.
        if (!from_list && !style.width) {
            double x0 = block.box[0], x1 = block.box[2];
            if (r < block.rows.size() && !block.rows[r].empty()) {
                x0 = INFINITY;
                x1 = -INFINITY;
                for (std::size_t l : block.rows[r])
                    if (l < lines.size()) {
                        x0 = std::min(x0, lines[l].box[0]);
                        x1 = std::max(x1, lines[l].box[2]);
                    }
                if (!(x0 <= x1)) {
                    x0 = block.box[0];
                    x1 = block.box[2];
                }
            }
            pen = x0;
            available = x1 - x0;
        } else {
            // The position is not shifted by the move here, because the translation at the head of
            // the drawing already does that.
            pen = block.box[0];
            available = geometry->width;
        }
        // With 200 available and a row 150 wide, right alignment adds 50 and centring adds 25.
        if (align == 2) pen += available - row_widths[r];
        else if (align == 1) pen += (available - row_widths[r]) / 2;

        for (auto [run_start, run_count] : row_runs) {
            const std::size_t run_end = styled_run_end(row, run_start);
            (void)run_count;
            const std::span<const PreparedChar> run(row.data() + run_start, run_end - run_start);
            const std::string run_text = text_of(run);
            const std::size_t li_index = run.front().line;
            const TextLine& l = line_at(li_index);
            const std::string& font = run.front().font;
            auto fm = pf.metrics.find(font);
            if (fm == pf.metrics.end()) return std::unexpected(rw_fail(kParagraphFontMissing));
            const RangeStyle* rs = range_of_line(li_index);
            // The row number and the starting character together identify a run in the shaped
            // rows, the embedded pieces and the width tables, so the starts must agree across
            // them.
            const RunKey key{r, run_start};
            const bool shaped = shaped_rows->shaped.contains(key);
            const double s = size_at(li_index);
            const double kscale = std::max(l.scale, 1e-6);
            interp::TextState state = l.state;
            state.font = font;
            state.size = s;
            // Character spacing is given at page scale and divided by the line's scale, as the
            // size is. Horizontal scale is a percentage: 80 becomes 0.8, held between 0.1 and 10.
            if (rs && rs->char_spacing) state.char_spacing = *rs->char_spacing / kscale;
            else if (style.char_spacing) state.char_spacing = *style.char_spacing / kscale;
            if (rs && rs->h_scale) state.h_scale = std::clamp(*rs->h_scale / 100, 0.1, 10.0);
            else if (style.h_scale) state.h_scale = std::clamp(*style.h_scale / 100, 0.1, 10.0);
            // The calibration factor applies to runs shown through their own font; shaped runs are
            // drawn without it.
            if (!shaped)
                if (auto f = measures.calibration.find(li_index); f != measures.calibration.end())
                    state.h_scale *= f->second;
            std::optional<std::array<double, 3>> colour;
            if (rs && rs->colour) colour = rs->colour;
            else if (style.colour) colour = style.colour;
            if (colour)
                state.fill_ops = {Op("rg", {Object::real((*colour)[0]), Object::real((*colour)[1]),
                                            Object::real((*colour)[2])})};
            // The run's text matrix is carried to the page and then back into the anchor's space,
            // which keeps its rotation and slant. The distance from the old origin to the new pen
            // position is added in that space. Moving from (100, 700) to (120, 686) under a matrix
            // that doubles adds 10 and -7.
            auto m_inv = m.invert();
            if (!m_inv) return std::unexpected(rw_fail(kSingular));
            Matrix t = l.tm.then(l.ctm).then(*m_inv);
            const double ddx = pen - l.origin[0], ddy = baseline - l.origin[1];
            t.e += ddx * li.a + ddy * li.c;
            t.f += ddx * li.b + ddy * li.d;
            // Each run has its own q and Q, so its colour and text state do not leak into the next
            // one.
            drawing.emplace_back("q", std::vector<Object>{});
            for (Op& o : state.paint_ops(base_state, origin)) drawing.push_back(std::move(o));
            double advance = 0;
            if (shaped) {
                auto pc = pieces->find(key);
                if (pc == pieces->end()) return std::unexpected(rw_fail(kShapedFontMissing));
                bool thai = false;
                // This is the Thai block of Unicode, and one such character marks the whole run.
                for (const PreparedChar& c : run) thai = thai || (c.c >= 0x0E00 && c.c <= 0x0E7F);
                ShapedRunDrawing d{doc, pf.fonts, shaped_rows->shaped.at(key), pc->second, run_text,
                                   {t.a, t.b, t.c, t.d, t.e, t.f}, s, thai};
                auto drawn = d.draw(drawing, state);
                if (!drawn) return std::unexpected(drawn.error());
                // The drawn width is brought to page units by both scales, since the pen moves in
                // page units.
                advance = *drawn * state.h_scale * l.scale;
            } else {
                drawing.emplace_back("BT", std::vector<Object>{});
                for (Op& o : state.ops()) drawing.push_back(std::move(o));
                drawing.emplace_back("Tm", std::vector<Object>{rw_num(t.a), rw_num(t.b), rw_num(t.c), rw_num(t.d),
                                                               rw_num(t.e), rw_num(t.f)});
                auto shown = fallback::source_show(fm->second, run_text, s, measures.space_of(font),
                                                   state.char_spacing, state.word_spacing);
                if (!shown) return std::unexpected(shown.error());
                for (Op& o : *shown) drawing.push_back(std::move(o));
                drawing.emplace_back("ET", std::vector<Object>{});
                if (auto w = shaped_rows->run_widths.find(key); w != shaped_rows->run_widths.end()) advance = w->second;
            }
            // Underlines by source line.
            const auto widths = shaped_rows->char_widths.find(key);
            if (widths != shaped_rows->char_widths.end()) {
                for (const UnderlineSegment& seg :
                     segment_underline_runs(widths->second, advance, pen, li_index, &reassigned[r], run_start)) {
                    // Written as a negation so that a NaN coordinate is skipped along with an
                    // empty segment.
                    if (!(seg.x1 > seg.x0)) continue;
                    std::optional<bool> wanted;
                    // An entry for the segment's source line takes precedence over the style's
                    // setting, and with neither given no line is drawn.
                    if (auto u = ranged.underlines.find(seg.line); u != ranged.underlines.end()) wanted = u->second;
                    else wanted = style.underline;
                    if (!wanted.value_or(false)) continue;
                    const RangeStyle* srs = range_of_line(seg.line);
                    const TextLine& sl = line_at(seg.line);
                    std::array<double, 3> c = sl.colour;
                    if (srs && srs->colour) c = *srs->colour;
                    else if (style.colour) c = *style.colour;
                    // Multiplying by the scale undoes the division in size_at and gives the size
                    // as seen on the page.
                    const double u = sl.scale * size_at(seg.line);
                    const double y = baseline - kUnderlineOffset * u;
                    // Converts a page point into the anchor's space. Unlike the move, a point
                    // needs the matrix's translation removed before the linear inverse is applied.
                    auto to_anchor = [&](double x, double yy) {
                        const double px = x - m.e, py = yy - m.f;
                        return std::array<double, 2>{px * li.a + py * li.c, px * li.b + py * li.d};
                    };
                    const auto p0 = to_anchor(seg.x0, y), p1 = to_anchor(seg.x1, y);
                    drawing.emplace_back("RG", std::vector<Object>{rw_num(c[0]), rw_num(c[1]), rw_num(c[2])});
                    // The pen width is divided by the vertical scale of the anchor's matrix, which
                    // enlarges it again when drawn. A width of 1 on the page under a scale of 2 is
                    // written as 0.5.
                    drawing.emplace_back(
                        "w", std::vector<Object>{rw_num(kUnderlineWidth * u / std::max(std::hypot(m.c, m.d), 1e-6))});
                    drawing.emplace_back("m", std::vector<Object>{rw_num(p0[0]), rw_num(p0[1])});
                    drawing.emplace_back("l", std::vector<Object>{rw_num(p1[0]), rw_num(p1[1])});
                    drawing.emplace_back("S", std::vector<Object>{});
                }
            }
            drawing.emplace_back("Q", std::vector<Object>{});
            pen += advance;
        }
        baseline -= step;
    }
    push_whole_paragraph_marker(drawing, whole, "EMC");
    drawing.emplace_back("Q", std::vector<Object>{});

    // 26-28: on top, restoring.
    std::vector<Op> insert;
    // Graphics state saves and path painting are not allowed inside a text object, so the open one
    // is closed before the drawing and reopened after it.
    if (anchor.inside) insert.emplace_back("ET", std::vector<Object>{});
    std::vector<Op> top;
    if (on_top) {
        top = std::move(drawing);
    } else {
        // The frame goes behind the opening q and ahead of everything else, so it governs the
        // whole drawing and the closing Q undoes it. A drawing on top does not need it.
        if (!(frame == Matrix{}))
            drawing.insert(drawing.begin() + 1, Op("cm", dovel_content::matrix_operands(
                                                             {frame.a, frame.b, frame.c, frame.d, frame.e, frame.f})));
        insert.insert(insert.end(), drawing.begin(), drawing.end());
    }
    // Text state set by the paragraph's removed operators would be lost to the text that follows,
    // so it is written out again here, whichever way the drawing is placed.
    for (Op& o : restore.ops()) insert.push_back(std::move(o));
    if (anchor.inside) {
        // A new text object starts with identity matrices, so the anchor's line matrix and text
        // position have to be set again for the operators that remain in it.
        auto reopen = lines::reopen_text_object(a_line.tlm, a_line.tm.e, a_line.tm.f, restore.font.has_value(),
                                                restore.size, restore.h_scale);
        insert.insert(insert.end(), reopen.begin(), reopen.end());
    }

    // 29-31: marker, dropped text, splice.
    std::optional<ParagraphSpan> span;
    // Looked up when some rows stay, because the drawing then covers just a part of the paragraph.
    if (!whole) span = paragraph_marker(block.lines, lines, ops);
    std::vector<std::size_t> gone(anchor.drop.begin(), anchor.drop.end());
    SpliceContext context;
    if (anchor.inside) context.anchor = a_line.ops.empty() ? a_line.start_op : a_line.ops.front();
    // Measured with the resources as they stood before the new fonts go in, since the dropped text
    // was shown with those.
    context.dropped_advances = lines::dropped_advances(doc, ops, resources, gone);
    context.actual = rewrite::actual_text_edit(doc, resources);
    const auto spliced =
        splice_with_marker(joined, ops, span, anchor.insertion, std::move(insert), anchor.drop, std::move(context));
    auto contents = lines::rewritten_contents(doc, *streams, spliced);
    if (!contents) return std::unexpected(contents.error());

    // 32: the page.
    if (auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents)); !set)
        return std::unexpected(EditError(set.error()));
    // The font dictionary is given up here, after the last run that could have added to it or read
    // from it.
    resources.set("Font", Object(std::move(pf.fonts)));
    if (auto set = lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources))); !set)
        return std::unexpected(EditError(set.error()));
    if (!top.empty()) {
        // The page's entries have just been replaced, so the dictionary is read again and the
        // drawing on top is added to the new contents. The anchor's matrix goes with it, because
        // the coordinates were written in that space.
        auto fresh_page = lines::page_dict(doc, page);
        if (!fresh_page) return std::unexpected(fresh_page.error());
        if (auto drawn = place::draw_on_top(doc, *fresh_page, {m.a, m.b, m.c, m.d, m.e, m.f}, top); !drawn)
            return std::unexpected(drawn.error());
    }
    return prepared->font_used;
}

}  // namespace dovel_edit::text::regions::styled
