// Replacing the text of one line in place: in the line's own font when it
// encodes the new text, else in a standard face of its family, else in
// Type 3 fallback glyphs; copies of the line on the same spot go and leave
// their pen advance behind.
#include <fmt/format.h>

#include <algorithm>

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
    // A pure insertion takes in the character before it (or after it).
    if (a == b) {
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

}  // namespace

std::expected<void, EditError> replace_line(dovel_cos::document::Document& doc, std::uint64_t page,
                                            std::uint64_t line_index, std::string_view new_text) {
    const std::string text = normalised(new_text);
    auto all = lines::text_lines(doc, page);
    if (!all) return std::unexpected(all.error());
    if (line_index >= all->size())
        return std::unexpected(EditError::message(fmt::format("page {} has no line {}", page + 1, line_index + 1)));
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

}  // namespace dovel_edit::text::rewrite
