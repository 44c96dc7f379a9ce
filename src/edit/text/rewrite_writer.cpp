// The plain paragraph writer: measuring runs, the wrap width, the first text
// matrix, revealing or covering the old text, the rows with their
// row-break markers, and the whole paragraph's operations.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "content/writer.h"
#include "edit/text/bidi.h"
#include "edit/text/indic.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

namespace {

Op op(std::string_view name, std::initializer_list<double> values) {
    std::vector<Object> operands;
    for (double v : values) operands.push_back(number(v));
    return Op(name, std::move(operands));
}

Op bare(std::string_view name) { return Op(name, std::vector<Object>{}); }

Op shown(const std::vector<std::uint8_t>& bytes) { return Op("Tj", {Object(PdfString(bytes, false))}); }

}  // namespace

// NaN and infinities become the integer 0, so an operand built here is always something a PDF
// reader can parse. op() passes each of its values through this.
Object number(double x) {
    if (!std::isfinite(x)) return Object::integer(0);
    return dovel_content::num(x);
}

// ---- measuring ----

double Advance::of(std::string_view text) const {
    // Exactly one of three measures applies: the source font if there is one, else the plan, else
    // a standard face. All three sum an unscaled width, and h_scale and text_scale are applied
    // once at the end, so callers that need text-space units must divide them out again.
    double total = 0;
    if (source) {
        // The same reordering is applied here as in write_all before drawing; without it the
        // measured glyphs could differ from the drawn ones.
        const std::string glyphs = source->legacy_indic ? indic::to_visual(text) : std::string(text);
        total = fallback::source_width(*source, glyphs, size, space, char_spacing, word_spacing);
    } else if (plan) {
        // Known characters add their stored advance as it is, without size or character spacing.
        // The others are tallied and priced from the plan. With "aab", a known as 6, b at 0.5 in
        // the plan, size 12 and character spacing 1, the sum is 6 + 6 + 0.5 * 12 + 1 = 19.
        std::unordered_map<char32_t, std::uint64_t> counts;
        double sum = 0;
        std::uint64_t unknown = 0;
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
            // Variation selectors have no advance of their own, so they get neither a width nor
            // character spacing.
            if (c >= 0xFE00 && c <= 0xFE0F) return;
            if (known) {
                auto it = known->find(c);
                // An entry that is present but holds no value counts as unknown and falls through
                // to the plan's widths.
                if (it != known->end() && it->second) {
                    sum += *it->second;
                    return;
                }
            }
            ++counts[c];
            ++unknown;
        });
        // A character missing from the plan adds no width here, though its character spacing is
        // still charged below.
        for (const auto& [c, w] : plan->widths)
            if (auto it = counts.find(c); it != counts.end()) sum += static_cast<double>(it->second) * w * size;
        total = sum + char_spacing * static_cast<double>(unknown);
    } else {
        const auto bytes = dovel_fonts::win_ansi(text);
        std::uint64_t counted = 0;
        // Character spacing is charged per character of the text, not per encoded byte, and
        // variation selectors are left out as in the plan's branch.
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) { counted += !(c >= 0xFE00 && c <= 0xFE0F); });
        // Each family takes four consecutive rows of the table: regular, bold, italic, bold
        // italic. Family 1 in bold italic gives 1 * 4 + 1 + 2 = 7, and any family other than 0 or
        // 1 uses the third group.
        const int face = (family == 0 ? 0 : family == 1 ? 1 : 2) * 4 + (bold ? 1 : 0) + (italic ? 2 : 0);
        double widths = 0;
        // The standard faces encode the space as the one byte 32, which the
        // word spacing of the state the rows are drawn in widens.
        std::uint64_t spaces = 0;
        for (std::uint8_t b : bytes) {
            widths += dovel_fonts::std14_metrics::WIDTHS[face][b];
            spaces += b == 32;
        }
        total = static_cast<double>(counted) * char_spacing + size * widths / 1000 +
                word_spacing * static_cast<double>(spaces);
    }
    return total * h_scale * text_scale;
}

// A requested width is held between one em and kMaxParagraphWidth; at an em of 12, a request for 5
// gives 12. With no request, the width comes from the boxes and has no upper limit beyond being
// finite.
std::expected<double, EditError> ParaGeometry::width(std::optional<double> requested) const {
    const double em = size * text_scale;
    if (requested) {
        if (!std::isfinite(*requested)) return std::unexpected(fail(kWidthNotNumber));
        // std::clamp needs its low bound not to exceed the high one, so the em is capped at the
        // maximum. A NaN em makes both bounds equal.
        const double low = std::isnan(em) ? kMaxParagraphWidth : std::min(em, kMaxParagraphWidth);
        return std::clamp(*requested, low, kMaxParagraphWidth);
    }
    // A NaN candidate is ignored, but a NaN already in w survives the comparison and is caught by
    // the finite check below.
    auto at_least = [](double w, double candidate) { return std::isnan(candidate) ? w : std::max(w, candidate); };
    double w;
    // Reflowed text may grow towards the page edge. Right-to-left text keeps its right edge and
    // grows to the left margin; a single line that isn't centred keeps its left edge and grows to
    // the right margin. Were the margin 36, a line starting at 100 on a page whose right edge is
    // 612 would get 476.
    if (reflow) {
        w = at_least(box[2] - box[0], em);
        if (rtl)
            w = at_least(w, (box[2] + shift) - (crop[0] + kPageMargin));
        else if (single_line && !centred)
            w = at_least(w, (crop[2] - kPageMargin) - (box[0] + shift));
    } else {
        w = at_least(lines_box[2] - lines_box[0], em);
    }
    if (!std::isfinite(w)) return std::unexpected(fail(kWidthNotNumber));
    return w;
}

// Re-expresses the first line's matrix for the transform in force at the insertion point, so the
// text lands where it was. With a first transform that doubles, an identity at the insertion and
// an offset of (10, 20), the result doubles too and its offset is (20, 40).
std::expected<Six, EditError> emit_text_matrix(const TextLine& first, const TextLine& insertion) {
    const Matrix& t = first.tlm;
    // Equal transforms cancel out, so this path needs no inverse and works even when the transform
    // is singular.
    if (first.ctm == insertion.ctm) return Six{t.a, t.b, t.c, t.d, t.e, t.f};
    auto inverse = insertion.ctm.invert();
    if (!inverse) return std::unexpected(fail(kSingularTransform));
    const Matrix m = t.then(first.ctm).then(*inverse);
    return Six{m.a, m.b, m.c, m.d, m.e, m.f};
}

// Yields nothing unless the block asks for revealing. Without a cover colour it only sets the fill
// rendering mode; with one it first paints over the old lines. The caller must emit these
// operations before the new text, or the cover would hide it.
std::expected<std::vector<Op>, EditError> reveal_ops(const TextBlock& block, std::span<const TextLine> lines,
                                                     const WriteOptions& options, const Matrix& ctm) {
    std::vector<Op> out;
    if (!block.reveal) return out;
    if (!options.cover) {
        out.push_back(op("Tr", {0}));
        return out;
    }
    for (double v : *options.cover)
        if (!std::isfinite(v) || v < 0 || v > 1) return std::unexpected(fail(kBadCover));
    auto inverse = ctm.invert();
    if (!inverse) return std::unexpected(fail(kCoverSpace));
    const auto& cover = *options.cover;
    out.push_back(bare("q"));
    out.push_back(op("rg", {cover[0], cover[1], cover[2]}));
    for (std::size_t index : block.lines) {
        if (index >= lines.size()) continue;
        const Rect& b = lines[index].box;
        // A tenth of the line's height, within limits: a height of 12 gives 1.2, a height of 3
        // gives 0.5 and a height of 40 gives 2.
        const double margin = std::clamp(std::fabs(b[3] - b[1]) * 0.1, 0.5, 2.0);
        double x0 = b[0] - margin, x1 = b[2] + margin;
        if (options.cover_limits) {
            // The limits can trim only the margin, never the line's own box. With a left edge of
            // 100 and a margin of 1.2, a limit of 99.5 moves x0 from 98.8 to 99.5, while a limit
            // of 105 stops at 100.
            x0 = std::max(x0, std::min((*options.cover_limits)[0], b[0]));
            x1 = std::min(x1, std::max((*options.cover_limits)[1], b[2]));
        }
        const double y0 = b[1] - margin, y1 = b[3] + margin;
        const std::pair<double, double> corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        // The boxes are in the space ctm maps to, so each corner goes back through the inverse.
        // Mapping all four keeps the shape right under rotation or skew, which a plain "re" from
        // two corners would not.
        for (int k = 0; k < 4; ++k) {
            const auto [x, y] = corners[k];
            const double ux = inverse->a * x + inverse->c * y + inverse->e;
            const double uy = inverse->b * x + inverse->d * y + inverse->f;
            if (!std::isfinite(ux) || !std::isfinite(uy)) return std::unexpected(fail(kCoverArea));
            out.push_back(op(k == 0 ? "m" : "l", {ux, uy}));
        }
        out.push_back(bare("h"));
    }
    // One fill paints the whole path. Under the nonzero rule of "f", overlapping rectangles wound
    // the same way stay filled instead of cancelling.
    out.push_back(bare("f"));
    out.push_back(bare("Q"));
    // The rendering mode belongs to the graphics state, so it must follow the Q; set inside the
    // pair it would be undone.
    out.push_back(op("Tr", {0}));
    return out;
}

// ---- rows ----

std::vector<Op> soft_break(std::uint64_t spaces) {
    // An empty marked-content pair draws nothing and only records the break. N carries the row's
    // space count, capped because the integer object is signed.
    Dict props;
    props.set("N", Object::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(spaces, INT64_MAX))));
    return {Op("BDC", {Object::name("DVSoft"), Object(std::move(props))}), bare("EMC")};
}

std::vector<Op> hard_break() { return {Op("BMC", {Object::name("DVHard")}), bare("EMC")}; }

namespace {

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// Must run inside a text object whose text matrix is already set, with font being the resource
// selected at that moment. It is tracked from there so that Tf is written only on a change. On an
// error, out may already hold part of the rows, so the caller has to drop it.
std::expected<std::vector<RowExtent>, EditError> LineWriter::write_all(std::span<const Row> rows, std::string font,
                                                                       std::vector<Op>& out) const {
    std::vector<RowExtent> extents;
    std::size_t paragraph = 0;
    double previous_offset = 0, running_tw = 0;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        // Only a hard break starts a new paragraph, so soft rows share the alignment of the row
        // before them.
        if (i > 0 && !row.soft && paragraph < SIZE_MAX) ++paragraph;
        std::uint8_t align = default_alignment;
        // 255 stands for no choice of its own; such a paragraph, or one past the end of
        // alignments, takes the default.
        if (paragraph < alignments.size() && alignments[paragraph] != 255) align = alignments[paragraph];
        const std::string_view trimmed = trim_spaces(row.text);
        const auto gaps = static_cast<double>(std::count(trimmed.begin(), trimmed.end(), ' '));
        double extra = 0, offset = 0, measured = 0;
        std::string_view drawn = row.text;
        bool stretched = false;
        // Justifying needs at least one inner space to widen and a horizontal scale that can be
        // divided by; the last of the rows keeps its natural width.
        if (align == 3 && gaps > 0 && i + 1 != n && std::fabs(h_scale) > 0.000001) {
            // The slack is shared among the gaps and freed of both scales, since it is written in
            // unscaled text units. A width of 200 with 180 of text, 4 gaps and scales of 1 gives 5
            // per gap. Text that is already too wide gives 0 and is handled as unstretched.
            extra = std::max(justify_width - advance->of(trimmed), 0.0) / text_scale / h_scale / gaps;
            if (!std::isfinite(extra)) extra = 0;
            if (extra > 0) {
                stretched = true;
                drawn = trimmed;
                measured = advance->of(trimmed);
            }
        }
        if (!stretched) {
            extra = 0;
            std::string_view measured_text = row.text;
            // Trailing spaces would push centred or right-aligned ink to the left, so they aren't
            // measured, though they are still drawn. In a right-to-left row they come first
            // visually and take up room before the ink, so they count.
            if (!bidi::rtl_base(row.text))
                while (!measured_text.empty() && measured_text.back() == ' ') measured_text.remove_suffix(1);
            measured = advance->of(measured_text);
            // Starts from the right-aligned offset and adapts it: 150 of text in 200 gives 50 at
            // the right and 25 centred. An unstretched justified row keeps the full offset only
            // when rtl is set. The right reference isn't clamped, so it can give a negative
            // offset.
            if (align <= 3) {
                offset = std::max(align_width - measured, 0.0) / align_scale;
                if (align == 1) offset /= 2;
                if (align == 2 && use_right_reference) offset = (right_reference - measured) / align_scale;
                if (align == 3 && !rtl) offset = 0;
                if (align == 0) offset = 0;
            }
        }
        if (i > 0) {
            auto marker = row.soft ? soft_break(row.spaces) : hard_break();
            out.insert(out.end(), marker.begin(), marker.end());
        }
        // Offsets are kept as they fall on the row's own baseline: a row
        // lower down is shifted by the slant to start below the first.
        const double slanted = offset + static_cast<double>(i) * lead * row_slant;
        // Td moves relative to the start of the previous row, so only the difference is written.
        // Offsets of 10 and then 25 with a lead of 14 give "10 0 Td" and "15 -14 Td".
        if (i > 0 || slanted != 0) out.push_back(op("Td", {slanted - previous_offset, i > 0 ? -lead : 0.0}));
        previous_offset = slanted;
        // The extra space travels by one route only: Tw where word spacing is allowed, otherwise a
        // TJ gap after each space.
        const double tw_part = word_spacing_allowed ? extra : 0;
        const double adjust = word_spacing_allowed ? 0 : extra;
        if (tw_part != running_tw) {
            out.push_back(op("Tw", {tw_part}));
            running_tw = tw_part;
        }
        const std::string visual = bidi::to_visual(drawn);
        // When the font can't encode a space, the row isn't cut into pieces; source_show receives
        // the full extra along with the whole row.
        if (source && !source_chars && !source->encode(" ")) {
            const std::string glyphs = source->legacy_indic ? indic::to_visual(visual) : visual;
            auto ops = fallback::source_show(*source, glyphs, size, space, char_spacing, extra);
            if (!ops) return std::unexpected(ops.error());
            out.insert(out.end(), ops->begin(), ops->end());
        } else {
            const std::u32string chars = fallback::chars_of(visual);
            std::vector<std::u32string> pieces;
            // Each piece keeps its space at the end so that the gap can follow it: "a b c" becomes
            // "a ", "b " and "c", and the last gets no gap.
            if (adjust > 0) {
                std::u32string piece;
                for (char32_t c : chars) {
                    piece.push_back(c);
                    if (c == U' ') pieces.push_back(std::exchange(piece, {}));
                }
                if (!piece.empty()) pieces.push_back(std::move(piece));
            } else {
                pieces.push_back(chars);
            }
            for (const std::u32string& piece : pieces) {
                std::size_t at = 0;
                while (at < piece.size()) {
                    std::size_t end = at + 1;
                    // With source_chars, the piece is split where membership changes: if only X is
                    // missing, "abXc" is shown as "ab", "X" and "c", with X going to encode.
                    // Without it, the piece is a single run.
                    const bool in_set = !source_chars || source_chars->contains(piece[at]);
                    if (source_chars)
                        while (end < piece.size() && source_chars->contains(piece[end]) == in_set) ++end;
                    else
                        end = piece.size();
                    const std::string run = fallback::utf8_of(std::u32string_view(piece).substr(at, end - at));
                    at = end;
                    if (source && in_set) {
                        if (font != source_name) {
                            out.push_back(Op("Tf", {Object::name(source_name), number(size)}));
                            font = std::string(source_name);
                        }
                        const std::string glyphs = source->legacy_indic ? indic::to_visual(run) : run;
                        auto ops = fallback::source_show(*source, glyphs, size, space, char_spacing, tw_part);
                        if (!ops) return std::unexpected(ops.error());
                        out.insert(out.end(), ops->begin(), ops->end());
                        continue;
                    }
                    // With no encoder set, any run that reaches this point fails, as does one the
                    // encoder rejects; the error names the run.
                    auto encoded = encode ? encode(run) : std::nullopt;
                    if (!encoded) return std::unexpected(fail(fmt::format("\"{}\" can't be shown", run)));
                    for (const Type3Run& r : *encoded) {
                        if (r.font != font) {
                            out.push_back(Op("Tf", {Object::name(r.font), number(size)}));
                            font = r.font;
                        }
                        // A run with its own character spacing must put the writer's value back
                        // afterwards, or later runs and rows would inherit it.
                        if (r.char_spacing) {
                            out.push_back(op("Tc", {*r.char_spacing}));
                            out.push_back(shown(r.bytes));
                            out.push_back(op("Tc", {char_spacing}));
                        } else {
                            out.push_back(shown(r.bytes));
                        }
                    }
                }
                if (adjust > 0 && !piece.empty() && piece.back() == U' ') {
                    // TJ numbers are thousandths of the font size and are subtracted from the
                    // position, so a negative one widens: an adjust of 3 at size 12 gives -250.
                    Array gap{number(-1000 * adjust / size)};
                    out.push_back(Op("TJ", {Object(std::move(gap))}));
                }
            }
        }
        RowExtent extent;
        extent.start = slanted;
        // measured carries text_scale, so it is divided out to match the text-space offset. A
        // stretched row of 180 with 4 gaps of 5, scales of 1 and no offset ends at 200.
        extent.end = (measured + gaps * (adjust + tw_part) * h_scale * text_scale) / text_scale + slanted;
        extent.underline_y = size * -0.12 - static_cast<double>(i) * lead;
        extents.push_back(extent);
    }
    return extents;
}

// ---- the paragraph ----

namespace {

// PDF stroking colour operators are the upper-case forms of the filling ones; any name not listed
// is treated as "scn".
std::string stroking(std::string_view fill) {
    if (fill == "cs") return "CS";
    if (fill == "sc") return "SC";
    if (fill == "rg") return "RG";
    if (fill == "k") return "K";
    if (fill == "g") return "G";
    return "SCN";
}

}  // namespace

// Everything sits inside one q/Q pair, so no state leaks into the content that follows. The order
// matters: frame, reveal, move, paint state, text, then underlines. An error at any step returns
// no operations at all.
std::expected<std::vector<Op>, EditError> block_ops(const BlockParams& params, const LineWriter& writer,
                                                    std::span<const Row> rows, std::string_view font) {
    std::vector<Op> out;
    out.push_back(bare("q"));
    if (!(params.frame == Matrix{})) {
        const Matrix& f = params.frame;
        out.emplace_back("cm", dovel_content::matrix_operands({f.a, f.b, f.c, f.d, f.e, f.f}));
    }
    Matrix ctm = params.insertion ? params.insertion->ctm : Matrix{};
    if (params.block) {
        // Done before the move, while ctm still describes where the old text lies; afterwards the
        // cover would be shifted with the new text.
        auto reveal = reveal_ops(*params.block, params.lines, params.options, ctm);
        if (!reveal) return std::unexpected(reveal.error());
        out.insert(out.end(), reveal->begin(), reveal->end());
    }
    if (params.move) {
        const auto [dx, dy] = *params.move;
        out.push_back(op("cm", {1, 0, 0, 1, dx, dy}));
        // The move is applied before ctm, so its distances are scaled by it and only e and f
        // change. With a scale of 2, e at 10 and dx at 5, e becomes 20. The paint operations below
        // need this updated transform.
        const double e = ctm.e + dx * ctm.a + dy * ctm.c, f = ctm.f + dx * ctm.b + dy * ctm.d;
        ctm.e = e;
        ctm.f = f;
    }
    auto paint = params.state.paint_ops(params.paint_state, ctm);
    out.insert(out.end(), paint.begin(), paint.end());
    out.push_back(bare("BT"));
    TextState state = params.state;
    state.font = std::string(font);
    state.size = params.size;
    if (params.options.colour) {
        const auto& c = *params.options.colour;
        // Replaces the whole fill in the local copy, so the underline, which reads the same list,
        // takes the new colour too.
        state.fill_ops = {op("rg", {c[0], c[1], c[2]})};
    }
    auto text_ops = state.ops();
    out.insert(out.end(), text_ops.begin(), text_ops.end());
    const Six& m = params.tm;
    out.push_back(op("Tm", {m[0], m[1], m[2], m[3], m[4], m[5]}));
    auto extents = writer.write_all(rows, std::string(font), out);
    if (!extents) return std::unexpected(extents.error());
    out.push_back(bare("ET"));
    // Paths can't be drawn inside a text object, hence after ET. The text matrix is applied again
    // through cm because the extents are in text space, and the inner q/Q keeps it and the stroke
    // settings local.
    if (params.underline) {
        out.push_back(bare("q"));
        out.push_back(op("cm", {m[0], m[1], m[2], m[3], m[4], m[5]}));
        for (const Op& fill : state.fill_ops) {
            if (fill.operator_ == "gs") continue;  // not a colour
            Op stroke = fill;
            stroke.operator_ = stroking(fill.operator_);
            stroke.start = stroke.end = 0;
            out.push_back(std::move(stroke));
        }
        out.push_back(op("w", {0.06 * params.size}));
        for (const RowExtent& e : *extents) {
            out.push_back(op("m", {e.start, e.underline_y}));
            out.push_back(op("l", {e.end, e.underline_y}));
        }
        out.push_back(bare("S"));
        out.push_back(bare("Q"));
    }
    out.push_back(bare("Q"));
    return out;
}

}  // namespace dovel_edit::text::rewrite
