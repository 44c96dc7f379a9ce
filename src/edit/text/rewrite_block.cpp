// Replacing one paragraph in place: the paragraph found again among the
// page's grouped lines, every refusal checked before anything is written,
// then the plain road (restyled state, font choice, wrap, rows, splice), the
// new text drawn on top when later painting would hide it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit/place.h"
#include "edit/text/bidi.h"
#include "edit/text/grouping.h"
#include "edit/text/ocr_words.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "edit/text/session.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::rewrite {

using blocks::BlockStyle;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

// The paragraph's own word gap (em): the median of the gaps read as spaces
// between two glyphs of its lines drawn in `font`, along each line; none
// without one.
std::optional<double> measured_gap(std::span<const TextLine* const> own, std::string_view font) {
    std::vector<double> gaps;
    for (const TextLine* l : own) {
        // Size and horizontal scale are divisors further down. The test is written as !(x > 0), so
        // a NaN is skipped along with zero and negative values.
        if (l->font != font || !(l->size > 0) || !(l->state.h_scale > 0)) continue;
        const auto& ends = l->glyph_ends;
        // Glyph g is looked up in both arrays, so a line whose arrays differ in length can't be
        // measured.
        if (ends.size() != l->glyph_boxes.size()) continue;
        const auto d = l->page_direction();
        // Projects the box's four corners on the writing direction and gives the farthest or
        // nearest of them, so turned text is measured along its own baseline. For direction (1, 0)
        // that is simply the right or the left edge.
        const auto along = [&](const std::array<double, 4>& b, bool high) {
            const double xs[] = {b[0] * d[0] + b[1] * d[1], b[2] * d[0] + b[1] * d[1], b[0] * d[0] + b[3] * d[1],
                                 b[2] * d[0] + b[3] * d[1]};
            return high ? *std::max_element(std::begin(xs), std::end(xs)) : *std::min_element(std::begin(xs), std::end(xs));
        };
        for (std::size_t g = 1; g < ends.size() && gaps.size() < kMaxMeasuredGaps; ++g) {
            // Each entry of `ends` is the byte offset where a glyph's text stops, so the previous
            // entry is where glyph g's text starts. For "a b" drawn as two glyphs the ends are 1
            // and 3: glyph 1 covers " b", begins with a space and shows more, so it counts. With a
            // drawn space the ends are 1, 2, 3 and the space glyph is passed over.
            const std::size_t start = ends[g - 1];
            // A gap read as a space lies before a glyph that shows more.
            if (start >= l->text.size() || l->text[start] != ' ' || ends[g] <= start + 1) continue;
            // When the glyph before already ends in a space, the distance left isn't the whole
            // word gap.
            if (ends[g - 1] > 0 && l->text[ends[g - 1] - 1] == ' ') continue;
            // Dividing by the scaled size gives em: a distance of 3 at size 12 and scale 1 is
            // 0.25.
            const double gap = (along(l->glyph_boxes[g], false) - along(l->glyph_boxes[g - 1], true)) /
                               (l->size * l->state.h_scale);
            if (std::isfinite(gap) && gap > 0) gaps.push_back(gap);
        }
    }
    if (gaps.empty()) return std::nullopt;
    // Only the middle element is put in its place, without a full sort. With an even count it is
    // the upper of the two middle values: of four gaps, the third smallest.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// Advance takes the family as a number; whatever is neither Helvetica nor Times gets 2.
std::uint8_t family_code(added::types::Family f) {
    return f == added::types::Family::Helvetica ? 0 : f == added::types::Family::Times ? 1 : 2;
}

// The move and width that give a re-aligned one-row paragraph room: the
// narrowest wider paragraph spanning it, else its own box.
void column_rule(const TextBlock& block, std::span<const TextBlock> blocks, std::span<const TextLine> lines,
                 std::string_view column_text, BlockStyle& style) {
    const auto [x0, y0, x1, y1] = block.box;
    // Tolerance for comparing edges: half the font size, never under 0.5. At size 12, edges up to
    // 6 apart count as aligned.
    const double half = std::max(block.size, 1.0) * 0.5;
    std::optional<std::size_t> winner;
    double best_width = 0, best_gap = 0, best_x0 = 0, best_reach = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TextBlock& c = blocks[i];
        // The list holds the paragraph itself too; sharing a line index rules it out as its own
        // column.
        const bool shares = std::any_of(c.lines.begin(), c.lines.end(), [&](std::size_t l) {
            return std::find(block.lines.begin(), block.lines.end(), l) != block.lines.end();
        });
        if (shares || !(c.box[2] > x0 && x1 > c.box[0])) continue;
        // The column's right edge is taken from rows that start at the candidate's left edge;
        // indented rows don't count. If no row qualifies, `reach` stays infinite and the candidate
        // is dropped below.
        double reach = -std::numeric_limits<double>::infinity();
        for (const auto& row : c.rows) {
            double left = std::numeric_limits<double>::infinity(), right = -left;
            bool any = false;
            for (std::size_t l : row) {
                if (l >= lines.size()) continue;
                left = std::min(left, lines[l].box[0]);
                right = std::max(right, lines[l].box[2]);
                any = true;
            }
            if (any && std::fabs(left - c.box[0]) <= half) reach = std::max(reach, right);
        }
        // The candidate must be strictly wider and span the paragraph on both sides within the
        // tolerance. For a size 12 row from 72 to 200, a column from 70 to 500 passes: 430 is more
        // than 128, 64 is at most 72, and 506 is at least 200.
        if (!std::isfinite(reach) || !(reach - c.box[0] > x1 - x0) || !(c.box[0] - half <= x0) ||
            !(reach + half >= x1))
            continue;
        const double width = reach - c.box[0];
        // Vertical distance between the two boxes, zero when they overlap in height.
        const double gap = std::max({0.0, c.box[1] - y1, y0 - c.box[3]});
        const auto order = [](double a, double b) { return std::strong_order(a, b); };
        // The narrowest column wins and the smaller vertical gap breaks a tie. On a full tie the
        // earlier paragraph stays, so the result doesn't waver.
        if (!winner || order(width, best_width) < 0 || (order(width, best_width) == 0 && order(gap, best_gap) < 0)) {
            winner = i;
            best_width = width;
            best_gap = gap;
            best_x0 = c.box[0];
            best_reach = reach;
        }
    }
    if (winner) {
        // The row is moved to the column's left edge and given its width, so alignment acts within
        // the column. A row starting at 200 in a column from 72 to 540 gets a move of -128 and a
        // width of 468.
        style.move = std::array<double, 2>{best_x0 - x0, 0};
        style.width = best_reach - best_x0;
    } else if (column_text == block.editor_text) {
        // With no column and the text unchanged, the row is aligned within its own box. With
        // changed text neither value is set, and the width is left to the geometry step.
        style.move = std::array<double, 2>{0, 0};
        style.width = x1 - x0;
    }
}

Rect lines_union(std::span<const TextLine* const> lines, const Rect& fallback_box) {
    Rect out{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const TextLine* l : lines) {
        // Each coordinate is tested alone, so one NaN edge doesn't discard the line's other edges.
        if (!std::isnan(l->box[0])) out[0] = std::min(out[0], l->box[0]);
        if (!std::isnan(l->box[1])) out[1] = std::min(out[1], l->box[1]);
        if (!std::isnan(l->box[2])) out[2] = std::max(out[2], l->box[2]);
        if (!std::isnan(l->box[3])) out[3] = std::max(out[3], l->box[3]);
    }
    // With no lines, or an edge that was NaN in all of them, the infinities remain and the
    // comparison fails, which selects the fallback.
    if (!(out[0] <= out[2]) || !(out[1] <= out[3])) return fallback_box;
    return out;
}

}  // namespace

// `page` and `paragraph` count from zero; the message adds one. Without `text` the paragraph keeps
// its words and only the style changes. One of three roads finishes the work: word-by-word
// correction of recognised text, the styled road for mixed formatting, or the plain road that
// makes up the rest of this function. `lines` is taken by value because pointers into it are held
// until the end.
std::expected<Label, EditError> rewrite_block_from(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::vector<TextLine> lines, std::uint64_t paragraph,
                                                   std::optional<std::string_view> text, const BlockStyle& style) {
    // 1-5: the paragraph and the effective style.
    const std::vector<TextBlock> blocks = blocks::group_layout(lines, true);
    // The index has meaning only within this grouping, so a caller must have numbered its
    // paragraphs from the same lines grouped with the same flag.
    if (paragraph >= blocks.size())
        return std::unexpected(fail(fmt::format(fmt::runtime(kNoParagraphOnPage), page + 1, paragraph + 1)));
    const TextBlock block = blocks[paragraph];
    // 255 stands for "no alignment given", here and in `align`.
    if (std::any_of(style.aligns.begin(), style.aligns.end(), [](std::uint8_t a) { return a != 255; }))
        return std::unexpected(fail(kRowAlignment));
    const std::string_view column_text = text ? *text : std::string_view(block.editor_text);
    BlockStyle effective = style;
    // Recognised text (invisible words over a scan) is corrected word by
    // word; only what was invisible is covered.
    if (block.invisible)
        effective.recognised_words = true;
    else
        effective.cover_colour.reset();
    // The column is looked for only when an alignment was asked for without a move or width, and
    // only for one upright row. A move or width from the caller is therefore never overwritten.
    if (style.align != 255 && !style.move && !style.width && block.rows.size() == 1 &&
        std::fabs(block.angle) <= 0.01)
        column_rule(block, blocks, lines, column_text, effective);

    // 6-9: the lines, what goes, and what refuses.
    std::vector<const TextLine*> own;
    // `own` points into `lines`, so that vector must not grow or be reordered from here on.
    for (std::size_t i : block.lines) own.push_back(&lines.at(i));
    // `removed` holds operation indices and is used by the clipping check, the choice of insertion
    // point and the final splice. It has to be complete before the first of these.
    std::unordered_set<std::size_t> removed = coincident_ops(lines, own);
    for (const TextLine* l : own) removed.insert(l->ops.begin(), l->ops.end());
    if (auto r = refuse_clipping_text(lines, removed); !r) return std::unexpected(r.error());
    // Must come before front() and back() are taken below, which need at least one line.
    if (own.empty()) return std::unexpected(fail(kNoSourceRuns));
    for (const TextLine* l : own)
        if (l->refusal) return std::unexpected(fail(*l->refusal));
    // Set again from its text, a glyph that reads as nothing would be gone.
    for (const TextLine* l : own)
        if (l->holds_unread_glyphs()) return std::unexpected(fail(lines::kUnreadGlyphs));
    // The two lines have different jobs: the first gives font, size and text matrix, the last
    // gives the place in the content stream, the CTM and the graphics state to restore.
    const TextLine& style_line = *own.front();
    const TextLine& anchor = *own.back();

    // 10-14: the page, the road.
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    if (block.reveal)
        if (auto top = place::check_on_top(doc, *p); !top) return std::unexpected(top.error());
    // A result here, success or error, is final and is returned as it is. An empty one means this
    // road doesn't apply and the whole paragraph is rewritten below. A change of style alone never
    // takes it.
    if (text)
        if (auto words = regions::ocr_words::rewrite_changed_words(doc, page, block, lines, effective, *text,
                                                                   fallback::kGlyphsPerFont))
            return *words;
    // These are working copies. What is added to `fonts` on the way reaches the page only through
    // the Resources entry set near the end.
    Dict resources = resolved_dict(doc, p->dict.get("Resources"));
    Dict fonts = resolved_dict(doc, resources.get("Font"));
    auto path = choose_rewrite_path(doc, fonts, block, own, style_line, text, effective);
    if (!path) return std::unexpected(path.error());
    if (path->styled) {
        if (effective.align == 3) return std::unexpected(fail(kJustifyMixed));
        return regions::styled::rewrite_styled_block(doc, page, block, lines, text, effective,
                                                     fallback::kGlyphsPerFont);
    }
    const bool horizontal = path->horizontal;

    // 15: the page's operations, parsed once.
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return std::unexpected(streams.error());
    // All streams are joined before parsing, so an operation has one index across the whole page.
    // The indices kept in the lines (`ops`, `start_op`) are compared with these directly.
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    const auto& ops = parsed.ops;

    // 16-20: text, state, source font, face.
    const std::string normal = paragraph_text(text ? *text : std::string_view(block.text));
    // `flat` serves the questions about characters (can the font show them, which direction do
    // they run), where a line break would count as a glyph to find. `normal` keeps its breaks for
    // wrapping.
    std::string flat = normal;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const bool fit = block.reveal && block.size > 0 && std::isfinite(block.size);
    auto restyled = paragraph_style(style_line, effective, fit, block.size);
    if (!restyled) return std::unexpected(restyled.error());
    // The style line's text space on the page. Widths along a row are
    // measured in the scale of the writing direction: a text matrix that
    // stretches text horizontally (2 0 0 1 Tm) makes each row wider than its
    // font size alone says.
    const Matrix tc = style_line.tm.then(style_line.ctm);
    // The length of the transformed x axis: a quarter turn, 0 1 -1 0, gives 1. Vertical writing,
    // and a length near zero or not finite, use the general text scale.
    const double along_scale = [&] {
        if (style_line.vertical) return restyled->text_scale;
        const double a = std::hypot(tc.a, tc.b);
        return std::isfinite(a) && a >= 0.000001 ? a : restyled->text_scale;
    }();
    const bool font_requested = effective.standard_font.has_value();
    const bool bold_requested = effective.bold.has_value();
    const SourceFont source =
        source_font(doc, fonts, restyled->font, style_line.visual_order, flat, font_requested, bold_requested);
    const bool indic = source.metrics ? source.metrics->legacy_indic : style_line.visual_order;
    // A font without a space that shows parts the words as the page did.
    double space = source.space;
    if (source.metrics && !fallback::space_shows(*source.metrics))
        if (auto gap = measured_gap(own, restyled->font)) space = *gap;
    const std::u32string flat_chars = fallback::chars_of(flat);
    // The Hebrew block and the Hebrew presentation forms. Text with any of these isn't shared
    // between the source font and the fallback below.
    const bool is_hebrew = std::any_of(flat_chars.begin(), flat_chars.end(), [](char32_t c) {
        return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F);
    });
    std::unordered_map<char32_t, std::optional<double>> known;
    std::unordered_set<char32_t> source_chars;
    // When the source font can't encode the whole text, the characters it does have may still be
    // drawn with it and only the others with the Type 3 fallback. This holds for horizontal text
    // with no font or weight asked for.
    if (source.metrics && !source.encodes && horizontal && !is_hebrew && !indic && !font_requested &&
        !bold_requested && fallback::needs_type3(flat)) {
        for (char32_t c : flat_chars) {
            if (known.contains(c)) continue;
            auto codes = source.metrics->encode(fallback::utf8_of(std::u32string_view(&c, 1)));
            if (!codes) {
                // The empty entry records that the font lacks the character, so a repeated
                // character is tried once.
                known.emplace(c, std::nullopt);
                continue;
            }
            // A character may take several codes, and each adds its own character spacing. One
            // code of width 0.5 at size 12 with spacing 0.2 comes to 6.2.
            double width = 0;
            for (const auto& [code, len] : source.metrics->codes(*codes))
                width += source.metrics->width(code) * restyled->size + restyled->state.char_spacing;
            known.emplace(c, width);
            source_chars.insert(c);
        }
    }
    added::types::Family family = fallback::source_family(block.font);
    bool bold = block.bold, italic = block.italic;
    if (effective.standard_font) {
        const std::string& f = effective.standard_font->family;
        // A family name other than Times or Courier falls to Helvetica.
        family = f == "Times" ? added::types::Family::Times
                 : f == "Courier" ? added::types::Family::Courier
                                  : added::types::Family::Helvetica;
        bold = effective.standard_font->bold;
        italic = effective.standard_font->italic;
    }
    // Applied after the standard font's own weight, so an explicit request for bold or not bold
    // wins.
    if (effective.bold) bold = *effective.bold;

    // 21: geometry.
    const std::array<double, 2> move = effective.move.value_or(std::array<double, 2>{0, 0});
    if (!std::isfinite(move[0]) || !std::isfinite(move[1])) return std::unexpected(fail(kMoveTooFar));
    const bool rtl = bidi::rtl_base(flat);
    const bool single_rtl = horizontal && rtl && !effective.width && own.size() == 1;
    Rect lines_box = horizontal ? block.box : lines_union(own, block.box);
    if (!horizontal && !style_line.vertical) {
        // Turned text (as a page shown with /Rotate sets it) is as wide as
        // its rows reach along their baseline, not as its box is across.
        const double n = std::hypot(tc.a, tc.b);
        // For text turned by 90 degrees a/n is 0 and b/n is 1, so a box 12 across and 200 high
        // gives a row length of 200. A zero n makes this NaN, which the next test discards,
        // leaving the box as it was.
        const double along = std::fabs(tc.a / n) * (lines_box[2] - lines_box[0]) +
                             std::fabs(tc.b / n) * (lines_box[3] - lines_box[1]);
        if (std::isfinite(n) && n >= 0.000001 && std::isfinite(along))
            lines_box = Rect{lines_box[0], lines_box[1], lines_box[0] + along, lines_box[3]};
    }
    const Rect crop = p->crop(doc);
    // Centring is detected only when neither alignment nor width was given, so it can't override a
    // request.
    const bool centred = horizontal && !rtl && !effective.width && effective.align == 255 &&
                         grouping::is_centred(block, lines, (crop[0] + crop[2]) / 2, style_line.size);
    ParaGeometry geometry;
    geometry.box = block.box;
    geometry.lines_box = lines_box;
    geometry.crop = crop;
    geometry.text_scale = along_scale;
    geometry.size = restyled->size;
    geometry.shift = move[0];
    geometry.reflow = horizontal;
    geometry.single_line = own.size() == 1;
    geometry.rtl = single_rtl;
    geometry.centred = centred;
    auto width = geometry.width(effective.width);
    if (!width) return std::unexpected(width.error());
    double wrap_width = *width;
    // Rows are written from the first line's start: an indented first line
    // leaves every row that much less room before the paragraph's right edge.
    if (horizontal && !single_rtl && !centred && !effective.width && (effective.align == 255 || effective.align == 0 ||
                                                                     effective.align == 3)) {
        // A paragraph 400 wide whose first line is indented by 20 wraps at 380. The floor of one
        // font size keeps a deep indent from leaving no room at all.
        const double indent = style_line.origin[0] - block.box[0];
        if (std::isfinite(indent) && indent > 0)
            wrap_width = std::max(wrap_width - indent, restyled->size * restyled->text_scale);
    }
    // 1 centres, 2 sets to the right and 255 leaves the alignment unset. `centred` already
    // requires an unset alignment, so the first two cases can't conflict.
    const std::uint8_t default_alignment = centred                 ? 1
                                           : effective.align != 255 ? effective.align
                                           : rtl                    ? 2
                                                                    : 255;
    auto drawn_move = drawn_movement(anchor.ctm, move[0], move[1]);
    if (!drawn_move) return std::unexpected(drawn_move.error());
    auto tm = emit_text_matrix(style_line, anchor);
    if (!tm) return std::unexpected(tm.error());

    // 22-25: fallback glyphs, wrap, font choice.
    std::optional<fallback::Type3Fallback> plan;
    // `source_chars` is empty unless the font is shared, so the fallback then covers the whole
    // text.
    if (!source.encodes && fallback::needs_type3(flat)) {
        std::u32string wanted;
        for (char32_t c : flat_chars)
            if (!source_chars.contains(c)) wanted.push_back(c);
        auto made = fallback::type3_font(doc, fonts, fallback::utf8_of(wanted), bold, fallback::kGlyphsPerFont);
        if (!made) return std::unexpected(made.error());
        plan = std::move(*made);
    }
    // The rows are measured with these values and later written by LineWriter with the same size,
    // space, spacing and scales. Change one only together with the other, or rows that were
    // measured to fit are drawn at another width. The pointers refer to locals of this function,
    // which must stay alive and unmoved until the operations are built.
    Advance advance;
    advance.source = source.encodes ? &*source.metrics : nullptr;
    advance.plan = plan ? &*plan : nullptr;
    advance.size = restyled->size;
    advance.space = space;
    advance.char_spacing = restyled->state.char_spacing;
    advance.word_spacing = restyled->state.word_spacing;
    advance.h_scale = restyled->state.h_scale;
    advance.text_scale = along_scale;
    advance.known = known.empty() ? nullptr : &known;
    advance.family = family_code(family);
    advance.bold = bold;
    advance.italic = italic;
    // A single turned line has its own width rule. It measures the text, so `advance` must be
    // filled in first.
    if (!horizontal && own.size() == 1 && !effective.width)
        wrap_width = turned_line_width(style_line, crop, move[0], move[1], *width, normal, advance);
    const double right_reference = single_rtl ? std::max(0.0, block.box[2] - block.box[0]) : wrap_width;
    // A word is never broken between its letters (it would read as two):
    // one wider than the rows' room stands on its own row and runs past it,
    // as long as it stays on the page; one that would run off the page is
    // broken as before, so no letter is lost from view.
    std::vector<Row> rows = blocks::wrap(normal, wrap_width + 0.5, advance, true);
    if (horizontal && !rtl) {
        // Room from the moved left edge to the right edge of the crop box. With the edge at 612,
        // the paragraph at 500 and a wrap width of 100, the room is 112: a word of 108 may run
        // over, while one of 130 has the whole paragraph wrapped again with breaking allowed.
        const double page_room = crop[2] - (block.box[0] + move[0]);
        const bool off_page = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
            const double w = advance.of(r.text);
            return w > wrap_width + 0.5 && !(w <= std::max(page_room, wrap_width + 0.5));
        });
        if (off_page) rows = blocks::wrap(normal, wrap_width + 0.5, advance);
    }
    auto choice = choose_font(restyled->font, flat, block.font, source.encodes ? &*source.metrics : nullptr,
                              plan ? &*plan : nullptr, family, bold, italic, font_requested, fonts);
    if (!choice) return std::unexpected(choice.error());

    // 26: the operations.
    const double lead = line_lead(block.rows, lines, effective.line_spacing,
                                  {restyled->text_scale, restyled->size, restyled->old_size,
                                   restyled->state.leading});
    // A line that lists no operations falls back to its start operation.
    const std::size_t first_own = anchor.ops.empty() ? anchor.start_op : anchor.ops.front();
    // There are two places for the new text. At the paragraph's first own operation it lands
    // inside an open text object, which has to be closed and reopened around it. At `start_op` no
    // such split is needed, but the state to restore is then the one at the line's end.
    const bool before = shows_before_paragraph(ops, anchor.start_op, first_own, removed);
    const std::size_t insertion = before ? first_own : anchor.start_op;
    const TextState& restoring = before ? anchor.state : anchor.end_state;
    Matrix frame;
    // Text inserted at `start_op` stands ahead of any transform set between there and the
    // paragraph's first operation, so that transform has to be carried along. In the other case
    // nothing lies between, and the identity is right.
    if (!before) {
        auto in_text = lines::transform_between(ops, anchor.start_op, first_own);
        if (!in_text) return std::unexpected(fail(kFrameUnread));
        frame = *in_text;
    }
    bool word_spacing_allowed;
    // In PDF, word spacing acts only on the single-byte code 32. It is therefore usable only if
    // this font encodes a space as exactly that; with two-byte codes it would have no effect and
    // justified rows would fall short.
    if (source.encodes) {
        auto space = source.metrics->encode(" ");
        word_spacing_allowed = space && !space->empty() &&
                               std::all_of(space->begin(), space->end(), [](std::uint8_t b) { return b == 32; }) &&
                               source.metrics->codes(*space).size() == space->size();
        if (word_spacing_allowed)
            for (const auto& [code, len] : source.metrics->codes(*space))
                if (len != 1 || code != 32) word_spacing_allowed = false;
    } else {
        word_spacing_allowed = !plan;
    }
    LineWriter writer;
    writer.source_name = restyled->font;
    writer.alignments = effective.aligns;
    // Three cases: the source font shares the text with the fallback, the source font shows all of
    // it, or neither pointer is set and the chosen font does the work.
    if (!source_chars.empty()) {
        writer.source_chars = &source_chars;
        writer.source = &*source.metrics;
    } else if (source.encodes) {
        writer.source = &*source.metrics;
    }
    // The same width the rows were broken at, so justified and aligned rows end at the edge that
    // wrapping used.
    writer.justify_width = wrap_width;
    writer.align_width = wrap_width;
    writer.h_scale = restyled->state.h_scale;
    writer.text_scale = along_scale;
    writer.align_scale = along_scale;
    writer.size = restyled->size;
    writer.space = space;
    writer.char_spacing = restyled->state.char_spacing;
    writer.lead = lead;
    writer.advance = &advance;
    writer.encode = choice->encode;
    writer.right_reference = right_reference;
    writer.use_right_reference = single_rtl;
    writer.rtl = rtl;
    writer.default_alignment = default_alignment;
    writer.word_spacing_allowed = word_spacing_allowed;
    if (horizontal && !style_line.vertical) {
        // Moving down one text-space unit is (c, d) on the page; the x that
        // cancels its part along the writing direction (a, b).
        const double along2 = tc.a * tc.a + tc.b * tc.b;
        // A slanted matrix 1 0 0.2 1 gives 0.2 and an upright one gives 0. The division may yield
        // NaN or infinity for a degenerate matrix; the test after it rejects that, and slants
        // beyond 10.
        const double slant = (tc.a * tc.c + tc.b * tc.d) / along2;
        if (std::isfinite(slant) && along2 > 1e-12 && std::fabs(slant) <= 10) writer.row_slant = slant;
    }

    // A long word standing alone may pass the wrap width, so the area tested for later painting
    // grows to the widest row.
    double reach_width = wrap_width;
    for (const Row& r : rows) {
        const double w = advance.of(r.text);
        if (!std::isnan(w)) reach_width = std::max(reach_width, w);
    }
    place::Reach reach;
    reach.rect = block.box;
    reach.shift = move;
    reach.width = reach_width;
    reach.rows = rows.size();
    reach.row_height = restyled->text_scale * lead;
    reach.upright = horizontal;
    // Has to be known before the operations are built, because it decides their frame and starting
    // state as well as where they go.
    const bool on_top = place::revealed_under_paint(doc, page, block.reveal, reach.bounds(), ops, insertion,
                                                    place::page_listing());
    BlockParams params;
    params.move = *drawn_move;
    params.state = restyled->state;
    params.block = &block;
    params.lines = lines;
    params.options.colour = effective.colour;
    params.options.cover_limits = effective.cover;
    params.options.cover = effective.cover_colour;
    params.insertion = &anchor;
    params.frame = on_top ? Matrix{} : frame;  // on top, the drawing is placed by the full CTM
    params.paint_state = on_top ? TextState{} : restoring;
    params.tm = *tm;
    params.size = restyled->size;
    params.underline = effective.underline.value_or(false);
    auto fresh = block_ops(params, writer, rows, choice->name);
    if (!fresh) return std::unexpected(fresh.error());
    // The order matters: ET to close the split text object, the new text, the operators that
    // restore the state, then the reopened text object. When the text is drawn on top, the
    // restoring part still goes in here and only the new text is left out.
    std::vector<Op> in_place;
    if (before) in_place.emplace_back("ET", std::vector<Object>{});
    if (!on_top) in_place.insert(in_place.end(), fresh->begin(), fresh->end());
    // Without a font in the restored state there is no font to name, so its Tf is left out.
    for (Op& o : restoring.ops())
        if (restoring.font || o.operator_ != "Tf") in_place.push_back(std::move(o));
    if (before) {
        // The rest of the split text object still expects its line matrix and pen position, which
        // ET has discarded.
        auto reopen = lines::reopen_text_object(anchor.tlm, anchor.tm.e, anchor.tm.f, restoring.font.has_value(),
                                                restoring.size, restoring.h_scale);
        in_place.insert(in_place.end(), reopen.begin(), reopen.end());
    }

    // 27: splice and store.
    std::vector<std::size_t> gone(removed.begin(), removed.end());
    std::sort(gone.begin(), gone.end());
    // Worked out from the old operations while their indices still hold. A show operator moves the
    // pen, so text after a removed one could otherwise shift.
    const auto advances = lines::dropped_advances(doc, ops, resources, gone);
    // Called with each operation's index. One that is neither removed nor the insertion point
    // stays as it is. An insertion point that isn't removed gets the new operations in front of
    // it; a removed one is replaced by them, or by whatever of its effects must survive.
    const auto spliced = lines::splice_text(joined, ops, lines::Rule([&](std::size_t i, const Op& o) -> std::optional<lines::Change> {
        const bool gone_here = removed.contains(i);
        if (!gone_here && i != insertion) return std::nullopt;
        std::vector<Op> out;
        if (i == insertion) out = in_place;
        if (!gone_here) return lines::Change{std::move(out), lines::Place::InsertBefore};
        // Show operators such as ' and " also move to the next line or set spacing, and later text
        // relies on that. At the split point the reopened text object already sets the line and
        // pen position, so repeating the effects would apply them twice.
        if (!(before && i == first_own)) {
            auto kept = lines::show_side_effects(o);
            out.insert(out.end(), kept.begin(), kept.end());
        }
        if (auto adv = advances.find(i); adv != advances.end()) out.push_back(adv->second);
        return lines::Change{std::move(out), lines::Place::Replace};
    }), actual_text_edit(doc, resources));
    auto contents = lines::rewritten_contents(doc, *streams, spliced);
    if (!contents) return std::unexpected(contents.error());
    if (auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents)); !set)
        return std::unexpected(EditError(set.error()));
    // When the source font shows the whole text no font was added, and the page's Resources stay
    // untouched.
    if (!source.encodes) {
        resources.set("Font", Object(std::move(fonts)));
        if (auto set = lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources))); !set)
            return std::unexpected(EditError(set.error()));
    }

    // 28: on top.
    if (on_top) {
        // `p` was read before Contents and Resources were replaced; drawing from it would work on
        // the old page.
        auto fresh_page = lines::page_dict(doc, page);
        if (!fresh_page) return std::unexpected(fresh_page.error());
        const Matrix& m = anchor.ctm;
        if (auto drawn = place::draw_on_top(doc, *fresh_page, {m.a, m.b, m.c, m.d, m.e, m.f}, *fresh); !drawn)
            return std::unexpected(drawn.error());
    }
    return choice->label;
}

std::expected<Label, EditError> rewrite_block(dovel_cos::document::Document& doc, std::uint64_t page,
                                              std::uint64_t paragraph, std::optional<std::string_view> text,
                                              const BlockStyle& style) {
    auto session = session::TextSession::open(doc, page, paragraph);
    if (!session) return std::unexpected(session.error());
    auto label = session->commit_with_limit(doc, text, style);
    if (!label) return std::unexpected(label.error());
    // Runs only after a successful commit, since replacing the paragraph may have removed the last
    // use of a fallback font from an earlier edit.
    fallback::drop_unused_fallback_fonts(doc, page);
    return label;
}

}  // namespace dovel_edit::text::rewrite
