// Drawing shaped runs: the font resources their glyphs are shown with, the
// text object that places each glyph at its shaped position inside a /Span
// carrying the run's text, and the underline segments of a drawn run.
#include <cmath>

#include "edit/text/fallback.h"
#include "edit/text/rewrite.h"
#include "edit/text/styled.h"
#include "fonts/embedding.h"
#include "content/writer.h"

namespace dovel_edit::text::regions::styled {

using dovel_content::Op;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Builds the piece list that draw later walks beside the glyphs, one piece per glyph for an
// embedded program. The first failure ends the whole call, though fonts may by then hold resources
// added for earlier runs.
std::expected<RunPieces, EditError> embed_shaped_resources(Document& doc, Dict& fonts,
                                                           const std::map<RunKey, ShapedText>& shaped) {
    RunPieces out;
    for (const auto& [key, text] : shaped) {
        if (const auto* legacy = std::get_if<ShapedFont::Legacy>(&text.font.v)) {
            // A legacy run already names its font resources and codes, so its pieces are copied
            // and fonts stays as it is.
            out.emplace(key, legacy->pieces);
            continue;
        }
        const auto& program = std::get<ShapedFont::Program>(text.font.v);
        if (text.glyphs.size() > kMaxShapedGlyphs)
            return std::unexpected(EditError::message(kShapedGlyphLimit));
        std::vector<dovel_fonts::embedding::GlyphMapping> mappings;
        mappings.reserve(text.glyphs.size());
        // The position in this list fixes the code: entry i is shown with code i + 1 below, so
        // both loops must walk the glyphs in the same order.
        for (const ShapedGlyph& g : text.glyphs) mappings.push_back({g.text, g.glyph});
        const std::span<const std::uint8_t> bytes = program.program ? std::span<const std::uint8_t>(*program.program)
                                                                    : std::span<const std::uint8_t>();
        auto name = dovel_fonts::embedding::embed_mapping(doc, fonts, bytes, program.base_font, mappings);
        if (!name) return std::unexpected(EditError::message(name.error().message()));
        std::vector<Piece> pieces;
        pieces.reserve(text.glyphs.size());
        for (std::size_t i = 0; i < text.glyphs.size(); ++i) {
            // Codes start at 1 and are written as two bytes, high byte first: glyph 0 gets 00 01
            // and glyph 255 gets 01 00.
            const std::size_t code = i + 1;
            pieces.emplace_back(*name, Bytes{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
        }
        out.emplace(key, std::move(pieces));
    }
    return out;
}

namespace {

Object draw_num(double v) { return rewrite::number(v); }

// Spacing is counted per character of the source text, not per glyph, so a ligature of two
// characters earns tc twice. A space adds tw on top of its tc.
double draw_spacing_of(std::string_view text, double tc, double tw) {
    const auto chars = fallback::chars_of(text);
    const double spaces = static_cast<double>(std::count(chars.begin(), chars.end(), U' '));
    return tc * static_cast<double>(chars.size()) + tw * spaces;
}

}  // namespace

// Positions are tracked in thousandths of the font size, the unit of TJ adjustments. Returns the
// run's advance scaled by size, with its spacing included. The caller's state keeps the font and
// size set here.
std::expected<double, EditError> ShapedRunDrawing::draw(std::vector<Op>& out, interp::TextState& state) const {
    if (pieces.empty()) return std::unexpected(EditError::message(kShapedNoGlyphs));
    Dict actual;
    actual.set("ActualText", Object(PdfString::text(text)));
    out.emplace_back("BDC", std::vector<Object>{Object::name("Span"), Object(std::move(actual))});
    state.font = pieces.front().first;
    state.size = size;
    // Positions are divided by size below, so a size of zero, or one small enough to overflow the
    // quotient, is refused.
    if (!std::isfinite(1000 / size)) return std::unexpected(EditError::message(kShapedNoSize));
    // Metrics are read once per distinct resource name, and a name that is missing or not a
    // dictionary fails before BT is written.
    std::map<std::string, Metrics> cache;
    for (const Piece& p : pieces) {
        if (cache.contains(p.first)) continue;
        const Object* value = fonts.get(p.first);
        if (!value) return std::unexpected(EditError::message(kShapedFontMissing));
        auto resolved = doc.resolve(*value);
        const Dict* d = resolved ? resolved->as_dict() : nullptr;
        if (!d) return std::unexpected(EditError::message(kShapedFontMissing));
        cache.emplace(p.first, Metrics::from_dict(doc, *d));
    }
    out.emplace_back("BT", std::vector<Object>{});
    // The state operators come after BT and before Tm. They already select the first piece's font
    // and the base rise, which is why current and rise start from those values.
    for (Op& op : state.ops()) out.push_back(std::move(op));
    std::vector<Object> tm;
    for (double v : matrix) tm.push_back(draw_num(v));
    out.emplace_back("Tm", std::move(tm));

    const double tc = state.char_spacing, tw = state.word_spacing, ts = state.rise;
    std::string current = pieces.front().first;
    double rise = ts;
    double pen = 0;
    // spacing is the extra distance already due before the next glyph. cluster holds back the
    // spacing of the Thai cluster in progress until the next one starts.
    double spacing = 0, cluster = 0;
    std::vector<Object> pending;
    // Text shown so far must be written before a font or rise change, or it would take on the new
    // setting. The clear gives the moved-from vector a known empty state for reuse.
    auto flush = [&] {
        if (pending.empty()) return;
        out.emplace_back("TJ", std::vector<Object>{Object(std::move(pending))});
        pending.clear();
    };
    for (std::size_t i = 0; i < shaped.glyphs.size(); ++i) {
        const ShapedGlyph& g = shaped.glyphs[i];
        // Pieces pair with glyphs by index, so a shorter piece list is an error at the first glyph
        // without a partner.
        if (i >= pieces.size()) return std::unexpected(EditError::message(kShapedGlyphResourceMissing));
        const Piece& piece = pieces[i];
        auto metrics = cache.find(piece.first);
        if (metrics == cache.end()) return std::unexpected(EditError::message(kShapedFontMissing));
        if (piece.first != current) {
            flush();
            out.emplace_back("Tf", std::vector<Object>{Object::name(piece.first), draw_num(size)});
            current = piece.first;
        }
        // A glyph with text opens a new cluster. Marks with empty text leave spacing alone, so
        // they stay on their base however large tc is.
        if (thai && !g.text.empty()) {
            spacing += cluster;
            cluster = draw_spacing_of(g.text, tc, tw);
        }
        // The shaped y offset is a fraction of the size and is added to the run's own rise: 0.2 at
        // size 10 over rise 0 gives 2.
        const double r = g.y * size + ts;
        if (std::fabs(r - rise) > 1e-9) {
            flush();
            out.emplace_back("Ts", std::vector<Object>{draw_num(r)});
            rise = r;
        } else if (pending.size() >= kMaxTjElements) {
            // Splits long arrays. The size is tested before an adjustment and a string are added,
            // so an array may end slightly above the limit.
            flush();
        }
        // q is where the glyph belongs and pen is where the viewer stands after the last one. TJ
        // subtracts its numbers, so pen 667 and q 767 give -100, a move to the right.
        const double q = (g.x * size + spacing) * 1000 / size;
        if (std::fabs(q - pen) > 1e-6) pending.push_back(draw_num(pen - q));
        pending.push_back(Object(PdfString(piece.second)));
        double w = 0;
        if (!piece.second.empty()) {
            std::uint64_t code = 0;
            for (std::uint8_t b : piece.second) code = std::min<std::uint64_t>((code << 8) | b, 0xFFFFFFFFu);
            // PDF applies word spacing to the single-byte code 32 alone, so a two-byte code for a
            // space gets tc but no tw.
            const bool space = piece.second.size() == 1 && piece.second[0] == 32;
            w = metrics->second.width(static_cast<std::uint32_t>(code)) * 1000 + (tc + (space ? tw : 0)) * 1000 / size;
        }
        if (!thai) spacing += draw_spacing_of(g.text, tc, tw);
        pen = q + w;
    }
    // Closes the gap between the last glyph's own width and the shaped advance, so the pen ends
    // where the returned advance says.
    const double end = (shaped.advance * size + spacing + cluster) * 1000 / size;
    if (std::fabs(end - pen) > 1e-6) pending.push_back(draw_num(pen - end));
    flush();
    // Rise is text state that outlives ET, so the run's base value is put back for whatever
    // follows.
    if (std::fabs(rise - ts) > 1e-9) out.emplace_back("Ts", std::vector<Object>{draw_num(ts)});
    out.emplace_back("ET", std::vector<Object>{});
    out.emplace_back("EMC", std::vector<Object>{});
    return size * shaped.advance + spacing + cluster;
}

// Scales the widths so they add up to advance, then joins neighbours on the same line. Widths 1,
// 1, 2 with advance 8 and pen_x 10 scale by 2 and give one segment from 10 to 18.
std::vector<UnderlineSegment> segment_underline_runs(std::span<const double> widths, double advance, double pen_x,
                                                     std::size_t line,
                                                     const std::vector<std::optional<std::size_t>>* reassigned,
                                                     std::size_t first) {
    std::vector<UnderlineSegment> out;
    if (widths.empty()) return out;
    double total = -0.0;
    for (double w : widths) total += w;
    // A total near zero would blow up the quotient. With factor 0 the segments collapse to points
    // at pen_x.
    const double f = total > 1e-6 ? advance / total : 0;
    double x = pen_x;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        std::size_t m = line;
        // reassigned is indexed from first, not from the start of widths. An index past its end or
        // an empty entry keeps the default line.
        if (reassigned && first + k < reassigned->size() && (*reassigned)[first + k]) m = *(*reassigned)[first + k];
        const double next = x + widths[k] * f;
        if (!out.empty() && out.back().line == m) out.back().x1 = next;
        else out.push_back({m, x, next});
        x = next;
    }
    return out;
}

// ---- markers and splicing ----

void push_row_break_marker(std::vector<Op>& ops, std::span<const bool> soft, std::span<const std::size_t> removed,
                           std::size_t row) {
    if (row < soft.size() && soft[row]) {
        // N falls back to 1 when removed has no entry for the row, and larger counts are capped to
        // fit a signed integer.
        std::int64_t n = 1;
        if (row < removed.size())
            n = removed[row] > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(removed[row]);
        Dict props;
        props.set("N", Object::integer(n));
        ops.emplace_back("BDC", std::vector<Object>{Object::name("DVSoft"), Object(std::move(props))});
    } else {
        ops.emplace_back("BMC", std::vector<Object>{Object::name("DVHard")});
    }
    ops.emplace_back("EMC", std::vector<Object>{});
}

// Meant to be called in pairs, with BMC and then EMC. Both calls need the same whole flag, or the
// marked content is left unbalanced.
void push_whole_paragraph_marker(std::vector<Op>& ops, bool whole, std::string_view op) {
    if (!whole) return;
    if (op == "BMC") ops.emplace_back("BMC", std::vector<Object>{Object::name("P")});
    else ops.emplace_back(op, std::vector<Object>{});
}

// Returns op indices for the marker: BMC goes before first and EMC before second, where second may
// equal ops.size(). Out-of-range and repeated source runs are ignored, and nullopt means no marker
// is placed.
std::optional<ParagraphSpan> paragraph_marker(std::span<const std::size_t> source_runs,
                                              std::span<const TextLine> lines, std::span<const Op> ops) {
    std::vector<std::size_t> p;
    std::vector<bool> in_p(lines.size(), false);
    for (std::size_t r : source_runs)
        if (r < lines.size()) {
            if (!in_p[r]) p.push_back(r);
            in_p[r] = true;
        }
    if (p.empty()) return std::nullopt;
    const std::size_t n = ops.size();
    std::size_t start = SIZE_MAX, last = 0;
    for (std::size_t i : p) {
        start = std::min(start, lines[i].start_op);
        last = std::max(last, lines[i].start_op);
        for (std::size_t o : lines[i].ops) last = std::max(last, o);
    }
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!in_p[i] && lines[i].start_op > last && (!next || lines[i].start_op < *next)) next = lines[i].start_op;
    const auto& tag = lines[p.front()].block_tag;
    if (tag) {
        bool all = true;
        for (std::size_t i : p) all = all && lines[i].block_tag == tag;
        // With one tag shared by the whole paragraph, a different tag on the next line to start
        // means no span. The same tag there lets the search go on.
        if (all && next) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].start_op == *next) {
                    if (lines[i].block_tag != tag) return std::nullopt;
                    break;
                }
        }
    }
    // close is one past the ET that ends the paragraph's last text object, or the op count if no
    // ET follows.
    std::size_t close = n;
    for (std::size_t i = last + 1; i < n; ++i)
        if (ops[i].operator_ == "ET") {
            close = i + 1;
            break;
        }
    std::optional<std::size_t> after;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t o : lines[i].ops) {
            if (in_p[i]) {
                if (!first || o < *first) first = o;
            } else if (o > last && (!after || o < *after)) {
                after = o;
            }
        }
    if (!first) return std::nullopt;
    // Foreign text follows inside the same text object, so both markers must stay inside it to
    // nest properly. For BT Tf Td Tj Td Tj ET with the first Tj as paragraph, the span is 3 to 5.
    if (after && *after < close && *first > start) return ParagraphSpan{*first, *after};
    bool foreign_before = false;
    for (std::size_t i = 0; i < lines.size() && !foreign_before; ++i)
        if (!in_p[i])
            for (std::size_t o : lines[i].ops)
                if (o > start && o < *first) {
                    foreign_before = true;
                    break;
                }
    // Foreign text comes earlier in the object, so the marker opens at the paragraph's first op
    // and closes just before ET. Without that ET there is no place to close it.
    if (foreign_before) {
        if (close >= 1) {
            const std::size_t t = close - 1;
            if (t < n && ops[t].operator_ == "ET" && t > *first) return ParagraphSpan{*first, t};
        }
        return std::nullopt;
    }
    return ParagraphSpan{start, close};
}

// Edits go through a per-op callback, so ops it leaves alone are passed over with nullopt. Ops
// placed at one index keep this order: BMC, EMC, insertion, side effects, advance.
std::vector<Bytes> splice_with_marker(const dovel_content::Pieces& joined, std::span<const Op> ops,
                                      std::optional<ParagraphSpan> span, std::size_t insertion,
                                      std::vector<Op> insert, const std::set<std::size_t>& drop,
                                      SpliceContext context) {
    const std::size_t n = ops.size();
    auto out = lines::splice_text(joined, ops, [&](std::size_t i, const Op& op) -> std::optional<lines::Change> {
        std::vector<Op> l;
        if (span && i == span->first) l.emplace_back("BMC", std::vector<Object>{Object::name("P")});
        if (span && i == span->second) l.emplace_back("EMC", std::vector<Object>{});
        if (i == insertion) {
            for (Op& o : insert) l.push_back(std::move(o));
            insert.clear();
        }
        const bool dropped = drop.contains(i);
        // A dropped show op leaves its side effects behind, such as the line move of the '
        // operator. The anchor is exempt, because the insertion alone takes its place.
        if (dropped && !(context.anchor && *context.anchor == i))
            for (Op& o : lines::show_side_effects(op)) l.push_back(std::move(o));
        if (auto adv = context.dropped_advances.find(i); adv != context.dropped_advances.end()) {
            l.push_back(std::move(adv->second));
            context.dropped_advances.erase(adv);
        }
        if (!dropped && l.empty()) return std::nullopt;
        return lines::Change{std::move(l), dropped ? lines::Place::Replace : lines::Place::InsertBefore};
    }, context.actual);
    // A span ending past the last op has no op to put EMC in front of, so it is appended to the
    // last piece. The newline keeps it from fusing with the preceding token.
    if (span && span->second >= n && !out.empty()) {
        Bytes& tail = out.back();
        if (!tail.empty()) {
            const std::uint8_t b = tail.back();
            if (b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != ' ') tail.push_back('\n');
        }
        dovel_content::write_op(Op("EMC", {}), tail);
    }
    return out;
}

}  // namespace dovel_edit::text::regions::styled
