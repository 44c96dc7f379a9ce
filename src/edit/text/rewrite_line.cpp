// Replacing the text of one line in place: in the line's own font when it
// encodes the new text, else in a standard face of its family, else in
// Type 3 fallback glyphs; copies of the line on the same spot go and leave
// their pen advance behind.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "content/writer.h"
#include "cos/utf8.h"
#include "fonts/win_ansi.h"
#include "edit/text/bidi.h"
#include "edit/text/indic.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

std::expected<void, EditError> refuse_clipping_text(std::span<const TextLine> lines,
                                                    const std::unordered_set<std::size_t>& removed) {
    if (removed.empty()) return {};
    for (const TextLine& l : lines)
        if (l.clip && std::any_of(l.ops.begin(), l.ops.end(), [&](std::size_t i) { return removed.contains(i); }))
            return std::unexpected(EditError::message(kClipEdit));
    return {};
}

std::optional<double> font_size_before(std::span<const Op> ops, std::size_t index) {
    for (std::size_t i = std::min(index, ops.size()); i-- > 0;) {
        if (ops[i].operator_ != "Tf") continue;
        if (ops[i].operands.size() < 2) return std::nullopt;
        const Object& size = ops[i].operands[1];
        if (size.kind() == Object::Kind::Integer || size.kind() == Object::Kind::Real) return size.as_f64();
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Line and paragraph separators as single spaces (CR LF as two).
std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        switch (c) {
            case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
            case 0x85: case 0x2028: case 0x2029: out += ' '; break;
            default: dovel_cos::utf8::append(c, out);
        }
    });
    return out;
}

Op tf(std::string_view font, double size) { return Op("Tf", {Object::name(font), number(size)}); }

Op tj(const fallback::Bytes& bytes) { return Op("Tj", {Object(PdfString(bytes, false))}); }

bool continuation(std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The show operation at `op` with the glyphs `first` to `last` of it
// (counted in the show, both included) drawn as `codes` instead: every
// other glyph, string and kerning number keeps its place in the operation;
// numbers between two replaced glyphs go. None when the operation's codes
// don't count `glyphs`.
std::optional<Op> with_glyphs_replaced(const Op& op, const dovel_fonts::pdf::Metrics& metrics, std::size_t glyphs,
                                       std::size_t first, std::size_t last, const fallback::Bytes& codes) {
    std::size_t seen = 0;
    bool placed = false;
    const auto rewrite = [&](const PdfString& str) {
        std::vector<std::uint8_t> out;
        std::size_t at = 0;
        for (const auto& [code, len] : metrics.codes(str.bytes)) {
            const std::size_t c = seen++;
            if (c < first || c > last) out.insert(out.end(), str.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                  str.bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
            else if (!placed) out.insert(out.end(), codes.begin(), codes.end()), placed = true;
            at += len;
        }
        return PdfString(std::move(out), str.hex);
    };
    Op fresh(op.operator_, op.operands);
    if (op.operator_ == "TJ") {
        if (op.operands.size() != 1 || !op.operands[0].as_array()) return std::nullopt;
        dovel_cos::object::Array out;
        for (const Object& e : *op.operands[0].as_array()) {
            if (const PdfString* str = e.as_string()) {
                PdfString now = rewrite(*str);
                if (!now.bytes.empty() || str->bytes.empty()) out.push_back(Object(std::move(now)));
            } else if (!(seen > first && seen <= last)) {
                out.push_back(e);
            }
        }
        fresh.operands[0] = Object(std::move(out));
    } else if (op.operator_ == "Tj" || op.operator_ == "'" || op.operator_ == "\"") {
        if (op.operands.empty() || !op.operands.back().as_string()) return std::nullopt;
        fresh.operands.back() = Object(rewrite(*op.operands.back().as_string()));
    } else {
        return std::nullopt;
    }
    if (seen != glyphs || !placed) return std::nullopt;
    return fresh;
}

// One changed part of a line: the line text's bytes [from, to) become `text`.
struct Change {
    std::size_t from = 0, to = 0;
    std::string_view text;
};

// The glyphs of one show operation written again for one change.
struct GlyphChange {
    std::size_t run = 0, first = 0, last = 0;  // glyphs counted in the show
    fallback::Bytes codes;
};

// The glyphs of `line` that `c` covers, within one show, and the codes of
// its new text in `metrics`; none when the change reaches into a gap read
// as a space, spans shows or can't be encoded with glyphs of the font.
std::optional<GlyphChange> glyph_change(const TextLine& line, const dovel_fonts::pdf::Metrics& metrics, Change c) {
    const std::string_view old = line.text;
    const auto& ends = line.glyph_ends;
    const auto start_of = [&](std::size_t g) { return g == 0 ? std::size_t{0} : ends[g - 1]; };
    // A glyph's own text, past the spaces read into the gap before it.
    const auto own_start = [&](std::size_t g) {
        std::size_t at = start_of(g);
        while (at + 1 < ends[g] && old[at] == ' ') ++at;
        return at;
    };
    std::size_t a = c.from, b = c.to;
    std::size_t g0 = 0;
    while (g0 < ends.size() && ends[g0] <= a) ++g0;
    if (g0 == ends.size() || own_start(g0) > a) return std::nullopt;
    std::size_t g1 = g0;
    while (g1 < ends.size() && ends[g1] < b) ++g1;
    if (g1 == ends.size()) return std::nullopt;
    for (std::size_t g = g0 + 1; g <= g1; ++g)
        if (own_start(g) != start_of(g)) return std::nullopt;  // a gap lies inside
    // The text of whole glyphs: the change widened by the unchanged text
    // the glyphs at its ends also show.
    const std::string wider = std::string(old.substr(own_start(g0), a - own_start(g0))) + std::string(c.text) +
                              std::string(old.substr(b, ends[g1] - b));
    std::size_t run = 0, run_start = 0;
    while (run < line.runs.size() && line.runs[run].glyph_end <= g0) run_start = line.runs[run++].glyph_end;
    if (run == line.runs.size() || g1 >= line.runs[run].glyph_end) return std::nullopt;
    auto codes = metrics.encode(wider);
    if (!codes || codes->empty()) return std::nullopt;
    for (const auto& [code, len] : metrics.codes(*codes))
        if (metrics.has_outline(code) == false && !metrics.shows(code, U' ')) return std::nullopt;
    return GlyphChange{run, g0 - run_start, g1 - run_start, std::move(*codes)};
}

// The changed parts of a line going from `old` to `text`: the span between
// their common start and end, or, where that span holds gaps, the words it
// covers one by one when the words and the spaces between them pair up.
std::vector<std::vector<Change>> change_readings(std::string_view old, std::string_view text) {
    std::size_t a = 0;
    while (a < old.size() && a < text.size() && old[a] == text[a]) ++a;
    while (a > 0 && (continuation(old, a) || continuation(text, a))) --a;
    std::size_t tail = 0;
    while (tail < old.size() - a && tail < text.size() - a && old[old.size() - 1 - tail] == text[text.size() - 1 - tail])
        ++tail;
    while (tail > 0 && (continuation(old, old.size() - tail) || continuation(text, text.size() - tail))) --tail;
    std::size_t b = old.size() - tail;
    // A pure insertion or deletion takes in the character before it (or
    // after it), so that both sides have glyphs.
    if (a == b || a == text.size() - tail) {
        if (a > 0) {
            do --a;
            while (a > 0 && continuation(old, a));
        } else if (b < old.size()) {
            do ++b;
            while (b < old.size() && continuation(old, b));
            tail = old.size() - b;
        } else {
            return {};
        }
    }
    std::vector<std::vector<Change>> out;
    out.push_back({Change{a, b, text.substr(a, text.size() - tail - a)}});
    // Word by word: the span widened to whole words of both texts.
    while (a > 0 && old[a - 1] != ' ') --a;
    while (b < old.size() && old[b] != ' ') ++b;
    const std::size_t kept_tail = old.size() - b;
    if (a + kept_tail > text.size()) return out;
    const std::string_view from = old.substr(a, b - a), to = text.substr(a, text.size() - kept_tail - a);
    if (from.find(' ') == std::string_view::npos) return out;
    std::vector<Change> words;
    std::size_t i = 0, j = 0;
    while (i < from.size() || j < to.size()) {
        std::size_t ie = i, je = j;
        while (ie < from.size() && from[ie] != ' ') ++ie;
        while (je < to.size() && to[je] != ' ') ++je;
        if ((ie == i) != (je == j)) return out;
        if (from.substr(i, ie - i) != to.substr(j, je - j)) {
            if (ie == i) return out;
            words.push_back(Change{a + i, a + ie, to.substr(j, je - j)});
        }
        std::size_t is = ie, js = je;
        while (is < from.size() && from[is] == ' ') ++is;
        while (js < to.size() && to[js] == ' ') ++js;
        if (is - ie != js - je) return out;
        i = is;
        j = js;
    }
    if (!words.empty()) out.push_back(std::move(words));
    return out;
}

// The line's text changed to `text` by re-encoding, in the line's own font,
// only the glyphs of the parts that changed, when each lies within one show
// operation with a glyph for each piece of its text: word gaps drawn as
// moves, kerning and every glyph around keep their bytes (the rest of an
// operation moves along by the width a change adds). Gives each changed
// operation's index and new form; none otherwise.
std::optional<std::vector<std::pair<std::size_t, Op>>> narrow_replacement(const TextLine& line,
                                                                         std::span<const Op> ops,
                                                                         const dovel_fonts::pdf::Metrics& metrics,
                                                                         std::string_view text) {
    if (line.text == text || line.text != line.raw || line.visual_order || metrics.legacy_indic) return std::nullopt;
    if (line.glyph_ends.size() != line.glyph_boxes.size() || line.glyph_ends.empty() ||
        line.runs.size() != line.ops.size())
        return std::nullopt;
    for (const auto& reading : change_readings(line.text, text)) {
        std::vector<GlyphChange> changes;
        for (const Change& c : reading) {
            auto g = glyph_change(line, metrics, c);
            if (!g) break;
            changes.push_back(std::move(*g));
        }
        if (changes.size() != reading.size()) continue;
        // Each operation's changes, the last first, so earlier glyphs keep their count.
        std::sort(changes.begin(), changes.end(), [](const GlyphChange& x, const GlyphChange& y) {
            return x.run != y.run ? x.run < y.run : x.first > y.first;
        });
        std::vector<std::pair<std::size_t, Op>> out;
        bool ok = true;
        for (std::size_t k = 0; k < changes.size() && ok;) {
            const std::size_t run = changes[k].run;
            const std::size_t index = line.ops[run];
            if (index >= ops.size()) return std::nullopt;
            std::size_t glyphs = line.runs[run].glyph_end - (run == 0 ? 0 : line.runs[run - 1].glyph_end);
            Op op = ops[index];
            for (; k < changes.size() && changes[k].run == run; ++k) {
                const GlyphChange& g = changes[k];
                auto fresh = with_glyphs_replaced(op, metrics, glyphs, g.first, g.last, g.codes);
                if (!fresh) {
                    ok = false;
                    break;
                }
                op = std::move(*fresh);
                glyphs = glyphs - (g.last - g.first + 1) + metrics.codes(g.codes).size();
            }
            out.emplace_back(index, std::move(op));
        }
        if (ok) return out;
    }
    return std::nullopt;
}

// The line's text replaced, `all` being the page's lines as read.
std::expected<void, EditError> replace_line_text(dovel_cos::document::Document& doc, std::uint64_t page,
                                                 const std::vector<TextLine>* all, std::uint64_t line_index,
                                                 const std::string& text) {
    const TextLine line = (*all)[line_index];
    if (line.refusal) return std::unexpected(EditError::message(*line.refusal));
    const TextLine* edited[] = {&line};
    auto removed = coincident_ops(*all, edited);
    removed.insert(line.ops.begin(), line.ops.end());
    if (auto r = refuse_clipping_text(*all, removed); !r) return std::unexpected(r.error());

    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    Dict resources = resolved_dict(doc, p->dict.get("Resources"));
    Dict fonts = resolved_dict(doc, resources.get("Font"));
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return std::unexpected(streams.error());
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    const auto& ops = parsed.ops;
    if (line.ops.empty() || line.ops.front() >= ops.size()) return std::unexpected(EditError::message(kContentChanged));
    const std::size_t first = line.ops.front();
    // A reader reads the new words, not an /ActualText naming the old ones.
    const lines::ActualTextEdit actual = actual_text_edit(doc, resources, line.text, text);

    std::optional<dovel_fonts::pdf::Metrics> source;
    if (const Object* value = fonts.get(line.font))
        if (auto d = font_lookup(doc, *value)) source = dovel_fonts::pdf::Metrics::from_dict(doc, *d);
    std::string visual = text;
    if ((source && source->legacy_indic) || line.visual_order) visual = indic::to_visual(visual);
    visual = bidi::to_visual(visual);

    // Only the changed glyphs written again, where that can be done.
    if (source && removed.size() == line.ops.size())
        if (auto narrow = narrow_replacement(line, ops, *source, text)) {
            const auto spliced = lines::splice_text(joined, ops, lines::Visitor([&](std::size_t i, const Op&) -> std::optional<std::vector<Op>> {
                                                   for (const auto& [index, op] : *narrow)
                                                       if (i == index) return std::vector<Op>{op};
                                                   return std::nullopt;
                                               }), actual);
            // Kept where the line reads as its new text: a later show placed
            // on its own can be run into by a wider word.
            dovel_cos::document::Document trial = doc;
            auto contents = lines::rewritten_contents(trial, *streams, spliced);
            if (contents && lines::set_page_entry(trial, p->reference, "Contents", std::move(*contents))) {
                auto again = lines::text_lines(trial, page);
                if (again && again->size() == all->size() && (*again)[line_index].text == text) {
                    doc = std::move(trial);
                    return {};
                }
            }
        }

    // Written again whole from its text, a glyph that reads as nothing would be gone.
    if (line.holds_unread_glyphs()) return std::unexpected(EditError::message(lines::kUnreadGlyphs));
    std::vector<Op> fresh = lines::show_side_effects(ops[first]);
    bool font_added = false;
    if (source && fallback::source_encodes(*source, visual)) {
        const double size = line.state.font ? line.state.size : line.size;
        const double space = fallback::source_space(doc, fonts, *source);
        auto shown = fallback::source_show(*source, visual, size, space, line.state.char_spacing, line.state.word_spacing);
        if (!shown) return std::unexpected(shown.error());
        fresh.insert(fresh.end(), shown->begin(), shown->end());
    } else {
        const std::string fallback_text = bidi::to_visual(text);
        const double size = font_size_before(ops, first).value_or(line.size);
        if (fallback::needs_type3(text)) {
            auto fb = fallback::type3_font(doc, fonts, text, line.bold, fallback::kGlyphsPerFont);
            if (!fb) return std::unexpected(fb.error());
            auto runs = fallback::type3_encode(*fb, fallback_text);
            if (!runs)
                return std::unexpected(
                    EditError::message(fmt::format("\"{}\" can't be shown by the {} fallback", text, fb->family)));
            for (const Type3Run& r : *runs) {
                fresh.push_back(tf(r.font, size));
                if (r.char_spacing) {
                    fresh.emplace_back("Tc", std::vector<Object>{number(*r.char_spacing)});
                    fresh.push_back(tj(r.bytes));
                    fresh.emplace_back("Tc", std::vector<Object>{number(line.state.char_spacing)});
                } else {
                    fresh.push_back(tj(r.bytes));
                }
            }
        } else {
            auto bytes = win_ansi_exact(fallback_text);
            if (!bytes)
                return std::unexpected(EditError::message(
                    fmt::format("\"{}\" has characters neither {} nor Helvetica can show", text, line.font_name)));
            const std::string_view base =
                added::types::base_font(fallback::source_family(line.font_name), line.bold, line.italic);
            const std::string name = standard_resource(base);
            fresh.push_back(tf(name, size));
            fresh.push_back(tj(*bytes));
            fonts.set(name, Object(standard_font(base)));
        }
        fresh.push_back(tf(line.font, size));
        font_added = true;
    }

    // Only removed copies leave an advance: the new text's own advance takes
    // the place of the line's, so without copies the page isn't read again.
    std::vector<std::size_t> copies;
    for (std::size_t i : removed)
        if (std::find(line.ops.begin(), line.ops.end(), i) == line.ops.end()) copies.push_back(i);
    std::sort(copies.begin(), copies.end());
    std::map<std::size_t, Op> advances;
    if (!copies.empty()) advances = lines::dropped_advances(doc, ops, resources, copies);
    const auto spliced = lines::splice_text(joined, ops, lines::Visitor([&](std::size_t i, const Op& o) -> std::optional<std::vector<Op>> {
                                           if (i == first) return fresh;
                                           auto adv = advances.find(i);
                                           if (removed.contains(i)) {
                                               auto keep = lines::show_side_effects(o);
                                               if (adv != advances.end()) keep.push_back(adv->second);
                                               return keep;
                                           }
                                           if (adv != advances.end()) return std::vector<Op>(1, adv->second);
                                           return std::nullopt;
                                       }), actual);
    auto contents = lines::rewritten_contents(doc, *streams, spliced);
    if (!contents) return std::unexpected(contents.error());
    if (font_added) resources.set("Font", Object(std::move(fonts)));
    if (auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents)); !set)
        return std::unexpected(EditError(set.error()));
    if (font_added)
        if (auto set = lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources))); !set)
            return std::unexpected(EditError(set.error()));
    fallback::drop_unused_fallback_fonts(doc, page);
    return {};
}

// A mark of the line and the glyph of the line it is drawn beside.
struct Mark {
    std::size_t line = 0, glyph = 0;
};

// The least and greatest of a box's corners along `axis`.
std::pair<double, double> extent(const Rect& box, const std::array<double, 2>& axis) {
    const double xs[2] = {box[0] * axis[0], box[2] * axis[0]};
    const double ys[2] = {box[1] * axis[1], box[3] * axis[1]};
    return {std::min(xs[0], xs[1]) + std::min(ys[0], ys[1]), std::max(xs[0], xs[1]) + std::max(ys[0], ys[1])};
}

std::string_view without_spaces_around(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// The marks drawn beside the words of line `index`: short lines of their
// own on its row, in its direction, smaller or raised, each starting where
// a glyph of it ends. Marks drawn by a single show alone, which can be moved
// on their own.
std::vector<Mark> marks_beside(std::span<const TextLine> all, std::size_t index) {
    std::vector<Mark> out;
    const TextLine& l = all[index];
    if (l.visual_order || l.vertical || l.in_form || l.text != l.raw || l.glyph_boxes.empty() ||
        l.glyph_ends.size() != l.glyph_boxes.size() || !(l.size > 0))
        return out;
    const auto d = l.page_direction();
    const std::array<double, 2> across{-d[1], d[0]};
    const auto [low, high] = extent(l.box, across);
    for (std::size_t j = 0; j < all.size(); ++j) {
        const TextLine& m = all[j];
        if (j == index || m.refusal || m.vertical || m.in_form || m.clip || m.visual_order || m.ops.size() != 1)
            continue;
        const std::string_view t = without_spaces_around(m.text);
        std::size_t chars = 0;
        for (std::size_t i = 0; i < t.size(); ++i) chars += !continuation(t, i);
        if (t.empty() || t.find(' ') != std::string_view::npos || chars > kMarkChars) continue;
        const auto md = m.page_direction();
        if (!(std::abs(md[0] - d[0]) <= 0.001) || !(std::abs(md[1] - d[1]) <= 0.001)) continue;
        const double rise = (m.origin[0] - l.origin[0]) * across[0] + (m.origin[1] - l.origin[1]) * across[1];
        if (!(m.size <= (1 - kMarkSmaller) * l.size) && !(std::abs(rise) >= kMarkRise * l.size)) continue;
        const auto [m_low, m_high] = extent(m.box, across);
        if (!(std::min(high, m_high) - std::max(low, m_low) > 0)) continue;
        const double start = extent(m.box, d).first;
        std::optional<std::size_t> best;
        double best_gap = 0;
        for (std::size_t g = 0; g < l.glyph_boxes.size(); ++g) {
            const double gap = start - extent(l.glyph_boxes[g], d).second;
            if (!(std::abs(gap) <= kMarkGap * l.size)) continue;
            if (!best || std::abs(gap) < std::abs(best_gap)) best = g, best_gap = gap;
        }
        if (!best) continue;
        // A word's glyph, not a space.
        const std::size_t from = *best == 0 ? 0 : l.glyph_ends[*best - 1];
        if (l.glyph_ends[*best] > l.text.size() || from >= l.glyph_ends[*best] ||
            without_spaces_around(std::string_view(l.text).substr(from, l.glyph_ends[*best] - from)).empty())
            continue;
        out.push_back({j, *best});
    }
    return out;
}

// Whether the show at `index` is the last one drawn from where the pen
// stands: the next show of its text object, if any, is placed anew (a text
// matrix, a move from the line's start, or a new line).
bool last_from_the_pen(std::span<const Op> ops, std::size_t index) {
    for (std::size_t k = index + 1; k < ops.size(); ++k) {
        const std::string_view name = ops[k].operator_;
        if (name == "Tj" || name == "TJ") return false;
        if (name == "Td" || name == "TD" || name == "Tm" || name == "T*" || name == "'" || name == "\"" ||
            name == "ET" || name == "BT")
            return true;
    }
    return true;
}

// The show `op` of `mark` drawn `distance` points further along its
// direction: a kerning number before its glyphs. None for other shows or a
// matrix that can't carry it.
std::optional<Op> shifted_show(const Op& op, const TextLine& mark, double distance) {
    const Matrix& t = mark.tm;
    const Matrix& c = mark.ctm;
    const double unit = std::hypot(t.a * c.a + t.b * c.c, t.a * c.b + t.b * c.d);
    const double scale = mark.state.size * mark.state.h_scale;
    if (!(unit > 1e-9) || !(std::abs(scale) > 1e-9)) return std::nullopt;
    const double n = -distance / unit * 1000 / scale;
    if (!std::isfinite(n)) return std::nullopt;
    dovel_cos::object::Array shown;
    shown.push_back(number(n));
    if (op.operator_ == "TJ" && op.operands.size() == 1 && op.operands[0].as_array()) {
        for (const Object& e : *op.operands[0].as_array()) shown.push_back(e);
    } else if (op.operator_ == "Tj" && op.operands.size() == 1 && op.operands[0].as_string()) {
        shown.push_back(op.operands[0]);
    } else {
        return std::nullopt;
    }
    return Op("TJ", {Object(std::move(shown))});
}

// Distances below this (points) leave a mark where it is.
constexpr double kStill = 0.01;
// How near (points) a line read again stands to where it should.
constexpr double kPlaced = 0.05;

// How a mark's box stands to the word glyphs of its line, along `d`: the
// least gap to a glyph starting after it, and the most a glyph starting
// before it reaches into it.
struct Clearance {
    double ahead = std::numeric_limits<double>::infinity();
    double behind = -std::numeric_limits<double>::infinity();
};
Clearance clearance(const TextLine& line, const Rect& mark, const std::array<double, 2>& d) {
    Clearance out;
    const auto [start, end] = extent(mark, d);
    for (std::size_t g = 0; g < line.glyph_boxes.size() && g < line.glyph_ends.size(); ++g) {
        const std::size_t from = g == 0 ? 0 : line.glyph_ends[g - 1];
        if (from >= line.glyph_ends[g] || line.glyph_ends[g] > line.text.size() ||
            without_spaces_around(std::string_view(line.text).substr(from, line.glyph_ends[g] - from)).empty())
            continue;
        const auto [g_start, g_end] = extent(line.glyph_boxes[g], d);
        if (g_start >= start) out.ahead = std::min(out.ahead, g_start - end);
        else out.behind = std::max(out.behind, g_end - start);
    }
    return out;
}

bool placed(const TextLine& now, const TextLine& was, const std::array<double, 2>& offset) {
    if (now.text != was.text || !(std::abs(now.size - was.size) <= kPlaced)) return false;
    for (int k = 0; k < 4; ++k)
        if (!(std::abs(now.box[k] - (was.box[k] + offset[k % 2])) <= kPlaced)) return false;
    return true;
}

// The marks of the line, which read `before` as `was` and now reads as
// `text`, moved with the glyphs they follow; each glyph after the change
// is found by its place from the line's end. Nothing moves unless the page
// then reads with every mark where its glyph is and every other line where
// it was.
std::vector<MovedLine> moved_marks(dovel_cos::document::Document& doc, std::uint64_t page,
                                   std::span<const TextLine> before, std::span<const TextLine> again,
                                   std::size_t index, std::string_view text, std::span<const Mark> marks) {
    const TextLine& was = before[index];
    const TextLine& now = again[index];
    if (now.text != text || now.text != now.raw || now.glyph_ends.size() != now.glyph_boxes.size()) return {};
    const std::string_view old = was.text;
    std::size_t same_start = 0;
    while (same_start < old.size() && same_start < text.size() && old[same_start] == text[same_start]) ++same_start;
    std::size_t same_end = 0;
    while (same_end < old.size() - same_start && same_end < text.size() - same_start &&
           old[old.size() - 1 - same_end] == text[text.size() - 1 - same_end])
        ++same_end;
    const auto d = was.page_direction();
    std::vector<MovedLine> moved;
    std::map<std::size_t, double> along;
    for (const Mark& m : marks) {
        const std::size_t end = was.glyph_ends[m.glyph];
        // A glyph before the change stays; one inside it has no glyph of the new text.
        if (end <= same_start || end < old.size() - same_end) continue;
        const std::size_t end_now = end + text.size() - old.size();
        const auto g = std::find(now.glyph_ends.begin(), now.glyph_ends.end(), end_now);
        if (g == now.glyph_ends.end()) continue;
        const double distance = extent(now.glyph_boxes[static_cast<std::size_t>(g - now.glyph_ends.begin())], d).second -
                                extent(was.glyph_boxes[m.glyph], d).second;
        if (!(std::abs(distance) > kStill) || !placed(again[m.line], before[m.line], {0, 0})) continue;
        along[m.line] = distance;
        moved.push_back({m.line, {distance * d[0], distance * d[1]}});
    }
    if (moved.empty()) return {};
    auto p = lines::page_dict(doc, page);
    if (!p) return {};
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return {};
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    std::map<std::size_t, Op> shows;
    for (const auto& [line, distance] : along) {
        const TextLine& mark = again[line];
        // The pen moves with the mark: only where no show goes on from it.
        if (mark.ops.front() >= parsed.ops.size() || !last_from_the_pen(parsed.ops, mark.ops.front())) return {};
        auto op = shifted_show(parsed.ops[mark.ops.front()], mark, distance);
        if (!op) return {};
        shows.emplace(mark.ops.front(), std::move(*op));
    }
    const auto spliced = lines::splice(joined, parsed.ops, lines::Visitor([&](std::size_t i, const Op&) -> std::optional<std::vector<Op>> {
                                           const auto it = shows.find(i);
                                           if (it == shows.end()) return std::nullopt;
                                           return std::vector<Op>{it->second};
                                       }));
    dovel_cos::document::Document trial = doc;
    auto contents = lines::rewritten_contents(trial, *streams, spliced);
    if (!contents || !lines::set_page_entry(trial, p->reference, "Contents", std::move(*contents))) return {};
    auto after = lines::text_lines(trial, page);
    if (!after || after->size() != again.size()) return {};
    for (std::size_t i = 0; i < after->size(); ++i) {
        const auto it = along.find(i);
        const std::array<double, 2> offset =
            it == along.end() ? std::array<double, 2>{0, 0} : std::array<double, 2>{it->second * d[0], it->second * d[1]};
        if (!placed((*after)[i], again[i], offset)) return {};
    }
    doc = std::move(trial);
    return moved;
}

// The marks of the line moved with their glyphs (moved_marks), then
// refused where the line now runs into one of them: a glyph closer to it
// than it stood, or than a small share of the size, or reaching into it.
std::expected<std::vector<MovedLine>, EditError> carry_marks(dovel_cos::document::Document& doc,
                                                             std::uint64_t page, std::span<const TextLine> before,
                                                             std::size_t index, std::string_view text,
                                                             std::span<const Mark> marks) {
    auto again = lines::text_lines(doc, page);
    if (!again || again->size() != before.size()) return std::vector<MovedLine>{};
    auto moved = moved_marks(doc, page, before, *again, index, text, marks);
    if (!moved.empty()) {
        again = lines::text_lines(doc, page);
        if (!again || again->size() != before.size()) return moved;
    }
    const TextLine& was = before[index];
    const TextLine& now = (*again)[index];
    const auto d = was.page_direction();
    for (const Mark& m : marks) {
        const Clearance old = clearance(was, before[m.line].box, d), fresh = clearance(now, (*again)[m.line].box, d);
        if (!(fresh.ahead >= std::min(old.ahead, kMarkGap * was.size) - kPlaced) ||
            !(fresh.behind <= std::max(old.behind, kPlaced) + kPlaced))
            return std::unexpected(EditError::message(kRunsIntoMark));
    }
    return moved;
}

}  // namespace

std::expected<std::vector<MovedLine>, EditError> replace_line(dovel_cos::document::Document& doc, std::uint64_t page,
                                                              std::uint64_t line_index, std::string_view new_text) {
    const std::string text = normalised(new_text);
    auto all = lines::text_lines(doc, page);
    if (!all) return std::unexpected(all.error());
    if (line_index >= all->size())
        return std::unexpected(EditError::message(fmt::format("page {} has no line {}", page + 1, line_index + 1)));
    const auto marks = marks_beside(*all, line_index);
    if (marks.empty()) {
        if (auto r = replace_line_text(doc, page, &*all, line_index, text); !r) return std::unexpected(r.error());
        return std::vector<MovedLine>{};
    }
    dovel_cos::document::Document trial = doc;
    if (auto r = replace_line_text(trial, page, &*all, line_index, text); !r) return std::unexpected(r.error());
    auto moved = carry_marks(trial, page, *all, line_index, text, marks);
    if (moved) doc = std::move(trial);
    return moved;
}

}  // namespace dovel_edit::text::rewrite
