// Text lines from interpreted shows, the page readings behind `text_lines`,
// and the pen advances of removed shows.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <unordered_set>

#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/text/bidi.h"
#include "edit/text/fallback.h"
#include "edit/text/indic.h"
#include "edit/text/lines.h"
#include "edit/text/placement.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::lines {

namespace {

using interp::Show;

// A show continues a line when it starts at most this many font sizes after
// the line's end (and not further back than the second figure), at most the
// third figure off its baseline.
constexpr double kJoinGap = 1.5;
constexpr double kJoinBack = 0.35;
constexpr double kBaselineSlack = 0.2;
// A gap wider than this share of the size puts a space between two shows.
constexpr double kSpaceGap = 0.12;
// Lines a reading for the paragraph grouping makes room for at once: one
// for every this many bytes of the page's content, at most the second
// figure (so that the list does not move its lines while it grows).
constexpr std::size_t kContentBytesPerLine = 48;
constexpr std::size_t kMaxLinesReserved = 512;

std::array<double, 2> unit(double x, double y) {
    const double n = std::hypot(x, y);
    if (!(n > 0) || !std::isfinite(n)) return {1, 0};
    return {x / n, y / n};
}

std::array<double, 2> page_dir(const Show& s) {
    const auto& m = s.ctm;
    return unit(m.a * s.direction[0] + m.c * s.direction[1], m.b * s.direction[0] + m.d * s.direction[1]);
}

bool same_colour(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6) return false;
    return true;
}

bool utf8_has_rtl(std::string_view s) { return bidi::has_rtl(s); }

void finish(TextLine& l);
using interp::grow_box;

struct Builder {
    const Pieces& joined;
    std::span<const Op> ops;
    std::vector<TextLine> lines;
    std::array<double, 2> end{};  // pen end of the last line
    std::array<double, 2> dir{1, 0};
    bool full = false;
    // When the operations are read one at a time instead of held: the first
    // operation of each run of operations starting in one content stream,
    // with that stream, in reading order.
    const std::vector<std::pair<std::size_t, std::size_t>>* stream_starts = nullptr;
    // When given, each line is finished and handed on once the next one
    // starts (the last one by `pass_last`) instead of kept: `lines` then
    // holds the open line only.
    const LineSink* hand_on = nullptr;
    std::size_t count = 0;  // lines started
    // Lines for the paragraph grouping only: each line's box is taken from
    // its glyphs as they come (as `finish` takes it from the kept boxes), and
    // the per-glyph lists, runs, operations and end state are not kept.
    bool layout_only = false;
    std::vector<bool> boxed{};  // per line when `layout_only`: a glyph's box is in
    // The font of the open line's first show, and the last two pairs of
    // fonts whose base names were compared, with what each gave (a font's
    // base name does not change while a page is read, and the comparison
    // gives the same either way round).
    const interp::FontEntry* line_entry = nullptr;
    struct Compared {
        const interp::FontEntry* a = nullptr;
        const interp::FontEntry* b = nullptr;
        bool same = false;
    };
    mutable std::array<Compared, 2> compared{};
    mutable std::size_t compared_next = 0;
    // The page-space direction of the show being offered, once worked out.
    mutable std::optional<std::array<double, 2>> show_dir{};

    const std::array<double, 2>& dir_of(const Show& s) const {
        if (!show_dir) show_dir = page_dir(s);
        return *show_dir;
    }

    bool same_base(const TextLine& line, const Show& s) const {
        if (line_entry && s.font_entry)
            for (const Compared& k : compared)
                if ((k.a == line_entry && k.b == s.font_entry) || (k.a == s.font_entry && k.b == line_entry))
                    return k.same;
        const bool same = fallback::same_base_font(line.font_name, s.font_entry ? std::string_view(s.font_entry->base_font)
                                                                                 : std::string_view());
        if (line_entry && s.font_entry) {
            compared[compared_next] = {line_entry, s.font_entry, same};
            compared_next = (compared_next + 1) % compared.size();
        }
        return same;
    }

    void pass_last() {
        if (!hand_on || lines.empty()) return;
        finish(lines.back());
        (*hand_on)(std::move(lines.back()));
        lines.clear();
    }

    bool joins(const TextLine& line, const Show& s) const {
        if (s.row_break != interp::RowBreak::None) return false;
        if (line.in_form != s.in_form) return false;
        if (!(line.font == s.font || same_base(line, s))) return false;
        const double size = line.size;
        if (std::fabs(s.point_size - size) > 0.01 * std::max(size, s.point_size)) return false;
        if (!fallback::same_paint(line.state, s.state) || !same_colour(line.colour, s.fill_rgb)) return false;
        if ((s.state.render_mode >= 4) != line.clip) return false;
        const auto& d = dir_of(s);
        if (d[0] * dir[0] + d[1] * dir[1] < 0.999) return false;
        const double dx = s.origin[0] - end[0], dy = s.origin[1] - end[1];
        const double along = dx * dir[0] + dy * dir[1];
        const double across = -dx * dir[1] + dy * dir[0];
        const double em = std::max(size, 1e-6);
        return along <= kJoinGap * em && along >= -kJoinBack * em && std::fabs(across) <= kBaselineSlack * em;
    }

    std::size_t stream_of(std::size_t op) const {
        if (stream_starts) {
            const auto& runs = *stream_starts;
            auto it = std::upper_bound(runs.begin(), runs.end(), op,
                                       [](std::size_t v, const auto& run) { return v < run.first; });
            return it == runs.begin() ? 0 : std::prev(it)->second;
        }
        if (op >= ops.size()) return 0;
        return joined.piece_of(ops[op].start);
    }

    // Starts a line with `s`; with `steal`, its state and texts are moved
    // into the line instead of copied.
    void start(Show& s, bool steal) {
        pass_last();
        ++count;
        // Built where it is kept, not moved there.
        TextLine& l = lines.emplace_back();
        if (layout_only)
            boxed.push_back(false);
        else
            l.ops.push_back(s.op);
        l.start_op = s.text_start;
        l.stream = stream_of(s.op);
        line_entry = s.font_entry;
        if (steal)
            l.font = std::move(s.font);
        else
            l.font = s.font;
        if (s.font_entry) {
            l.font_name = s.font_entry->base_font;
            l.bold = s.font_entry->metrics.bold;
            l.italic = s.font_entry->metrics.italic;
            l.visual_order = s.font_entry->metrics.legacy_indic;
            l.vertical = s.font_entry->vertical;
            if (s.font_entry->encoding_error) l.refusal = *s.font_entry->encoding_error;
        }
        l.tm = s.tm;
        l.tlm = s.tlm;
        l.ctm = s.ctm;
        l.direction = s.direction;
        l.origin = s.origin;
        l.size = s.point_size;
        l.scale = s.scale;
        l.colour = s.fill_rgb;
        l.paint_ops = s.state.fill_ops;
        l.clip = s.state.render_mode >= 4;
        l.row_break = s.row_break;
        l.break_spaces = s.break_spaces;
        l.block_tag = s.block_tag;
        l.in_form = s.in_form;
        if (l.vertical) l.refusal = kVerticalLine;
        if (l.in_form && !l.refusal) l.refusal = kFormLine;
        if (steal)
            l.state = std::move(s.state);
        else
            l.state = s.state;
        dir = dir_of(s);
        add(l, s, false, steal);
    }

    // Adds `s` to `l` (its end state set by the show's).
    void add(TextLine& l, Show& s, bool space, bool steal) {
        if (layout_only) {
            add_for_layout(l, s, space);
            return;
        }
        if (l.ops.back() != s.op) l.ops.push_back(s.op);
        if (space) l.text += ' ';
        const std::size_t base = l.text.size();
        l.text += s.text;
        // Room for the show's glyphs at once, grown geometrically.
        const std::size_t need = l.glyph_boxes.size() + s.glyphs.size();
        if (need > l.glyph_boxes.capacity()) {
            const std::size_t room = std::max(need, 2 * l.glyph_boxes.capacity());
            l.glyph_boxes.reserve(room);
            l.glyph_ends.reserve(room);
        }
        for (const auto& g : s.glyphs) {
            l.glyph_boxes.push_back(g.box);
            l.glyph_ends.push_back(base + g.text_end);
        }
        if (steal) {
            l.runs.push_back(Run{std::move(s.text), l.glyph_boxes.size(), space});
            l.end_state = std::move(s.end_state);
        } else {
            l.runs.push_back(Run{s.text, l.glyph_boxes.size(), space});
            l.end_state = s.end_state;
        }
        end = s.end;
    }

    // `add` for `layout_only`: the box grows glyph by glyph in the order
    // `finish` goes through the kept boxes, the first one included.
    // The show's bounds grew the same way from its first glyph's box, so
    // growing the line's box by them gives the same bounds, each taken from
    // the same glyph.
    void add_for_layout(TextLine& l, const Show& s, bool space) {
        if (space) l.text += ' ';
        l.text += s.text;
        if (s.glyph_count > 0) {
            if (!boxed.back()) {
                l.box = s.bounds;
                boxed.back() = true;
            } else {
                grow_box(l.box, s.bounds);
            }
        }
        end = s.end;
    }

    // Takes a show unless the line limit is reached; false once it is.
    bool offer(const Show& s) { return offer_show(const_cast<Show&>(s), false); }
    // The same, moving what the line keeps out of `s`.
    bool offer(Show&& s) { return offer_show(s, true); }

    // `s` is changed only with `steal`.
    bool offer_show(Show& s, bool steal) {
        show_dir.reset();
        if (count >= kMaxLines && !joins(lines.back(), s)) {
            full = true;
            return false;
        }
        take(s, steal);
        return true;
    }

    void take(Show& s, bool steal) {
        if (layout_only ? s.glyph_count == 0 : s.glyphs.empty()) return;
        if (!lines.empty() && joins(lines.back(), s)) {
            TextLine& l = lines.back();
            const double dx = s.origin[0] - end[0], dy = s.origin[1] - end[1];
            const double along = dx * dir[0] + dy * dir[1];
            const bool space = along > kSpaceGap * l.size && !l.text.empty() && l.text.back() != ' ' &&
                               !s.text.empty() && s.text.front() != ' ';
            add(l, s, space, steal);
            return;
        }
        start(s, steal);
    }
};

// The text in reading order, from the text as read.
void order_text(TextLine& l) {
    if (l.visual_order) l.text = indic::to_logical(l.text);
    if (utf8_has_rtl(l.text)) l.text = bidi::to_logical(l.text);
}

void finish(TextLine& l) {
    if (l.glyph_boxes.empty()) {
        l.box = {l.origin[0], l.origin[1], l.origin[0], l.origin[1]};
    } else {
        l.box = l.glyph_boxes.front();
        for (const auto& b : l.glyph_boxes) grow_box(l.box, b);
    }
    l.raw = l.text;
    order_text(l);
}

// `finish` for a line built for the layout only, whose box is already taken.
void finish_for_layout(TextLine& l, bool boxed) {
    if (!boxed) l.box = {l.origin[0], l.origin[1], l.origin[0], l.origin[1]};
    order_text(l);
}

// Cuts one line at its spaces: each word keeps the glyphs whose text lies
// in it and the operations of the runs it draws from.
void cut(const TextLine& line, std::vector<TextLine>& out) {
    if (line.runs.empty() || line.visual_order || line.raw.empty()) {
        out.push_back(line);
        return;
    }
    const std::string& text = line.raw;
    // Each word starts from the line without its per-glyph lists, so that it
    // holds room for its own glyphs only (a copy cleared keeps the line's).
    TextLine shell;
    {
        TextLine bare = line;
        bare.text = {};
        bare.raw = {};
        bare.glyph_boxes = {};
        bare.glyph_ends = {};
        bare.ops = {};
        bare.runs = {};
        shell = std::move(bare);
    }
    std::size_t glyph = 0, run = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        TextLine l = shell;
        l.text = text.substr(pos, end - pos);
        l.raw = l.text;
        // Glyphs ending at or before the word's start belong to earlier words.
        while (glyph < line.glyph_ends.size() && line.glyph_ends[glyph] <= pos) ++glyph;
        while (glyph < line.glyph_ends.size() && line.glyph_ends[glyph] <= end) {
            while (run + 1 < line.runs.size() && line.runs[run].glyph_end <= glyph) ++run;
            if (run < line.ops.size() && (l.ops.empty() || l.ops.back() != line.ops[run]))
                l.ops.push_back(line.ops[run]);
            l.glyph_boxes.push_back(line.glyph_boxes[glyph]);
            l.glyph_ends.push_back(line.glyph_ends[glyph] - pos);
            ++glyph;
        }
        if (l.ops.empty()) l.ops = {line.ops[std::min(run, line.ops.size() - 1)]};
        l.runs = {Run{l.text, l.glyph_boxes.size(), false}};
        l.row_break = interp::RowBreak::None;
        finish(l);
        out.push_back(std::move(l));
        if (out.size() >= kMaxLines) return;
        pos = end;
    }
}

}  // namespace

bool TextLine::holds_unread_glyphs() const {
    // Each show's text follows the one before it in `raw`, after the space
    // put between them; each glyph's text ends past the end before it.
    if (glyph_ends.size() != glyph_boxes.size() || regions::styled::has_contextual(raw)) return false;
    std::size_t pos = 0, glyph = 0;
    for (const Run& r : runs) {
        if (r.space_before) ++pos;
        std::size_t last = pos;
        for (; glyph < r.glyph_end && glyph < glyph_ends.size(); ++glyph) {
            if (glyph_ends[glyph] <= last) return true;
            last = glyph_ends[glyph];
        }
        pos += r.text.size();
    }
    return false;
}

double TextLine::angle() const {
    const auto d = page_direction();
    return std::atan2(d[1], d[0]) * 180 / 3.14159265358979323846;
}

std::array<double, 2> TextLine::page_direction() const {
    return unit(ctm.a * direction[0] + ctm.c * direction[1], ctm.b * direction[0] + ctm.d * direction[1]);
}

std::vector<TextLine> build_lines(std::span<const Show> shows, const Pieces& joined, std::span<const Op> ops) {
    Builder b{joined, ops, {}, {}, {1, 0}};
    for (const Show& s : shows) b.offer(s);
    for (TextLine& l : b.lines) finish(l);
    return std::move(b.lines);
}

std::vector<TextLine> split_words(std::span<const TextLine> lines) {
    std::vector<TextLine> out;
    for (const TextLine& l : lines) {
        if (out.size() >= kMaxLines) break;
        cut(l, out);
    }
    return out;
}

namespace {

// One reading of a page's lines: kept in the result, or each handed to
// `hand_on` as it is complete (the result's lines then stay empty).
std::expected<PageLines, EditError> read_lines(const Document& doc, const dovel_model::Page& page,
                                               bool properties, ParsedContent* keep, PageShowStarts* starts,
                                               interp::FontShare* share, const LineSink* hand_on,
                                               bool layout_only = false) {
    FormWalk walk;
    // Operations parsed beforehand from the very streams this reading takes.
    const dovel_content::Parsed* parsed_before = keep ? nullptr : ReuseContentStreams::parsed_for(page.dict, walk.budget);
    auto streams = content_streams_within(doc, page.dict, walk.budget);
    if (!streams) return std::unexpected(streams.error());
    Pieces all = joined(*streams);
    // From here on the joined copy is what is read: the streams keep their
    // dictionaries and damage only (assigning an empty list would keep the
    // storage).
    for (ContentStream& s : *streams) Bytes().swap(s.data);
    static const Dict kNoResources;
    interp::SharedObject resources_hold;
    const Dict* own = nullptr;
    if (const Object* r = page.dict.get("Resources")) own = interp::borrowed_dict(doc, *r, resources_hold);
    const Dict& resources = own ? *own : kNoResources;
    interp::FontCache fonts(doc, walk.budget, share);
    interp::Carry carry;
    interp::Options options;
    options.forms = properties ? &walk : nullptr;
    options.properties = properties;
    dovel_content::Parsed parsed;
    std::vector<std::pair<std::size_t, std::size_t>> stream_starts;
    const auto damaged = first_damaged(*streams);
    // Lines handed on get the refusal for following damage as kept ones do
    // (the one for a truncated page can't be known until the end).
    const LineSink refused = [&](TextLine&& l) {
        if (damaged && l.stream > *damaged && !l.refusal) l.refusal = kAfterDamage;
        (*hand_on)(std::move(l));
    };
    Builder b{all, parsed.ops, {}, {}, {1, 0}};
    if (hand_on) b.hand_on = &refused;
    b.layout_only = layout_only && !hand_on && !keep;
    options.bounds_only = b.layout_only;
    // Lines the last such reading on this thread gave (Forms hold text the
    // page's own content bytes do not tell of; pages of one file tend to
    // hold alike counts).
    thread_local std::size_t last_layout_lines = 0;
    if (b.layout_only) {
        const std::size_t room =
            std::min(std::max(all.bytes.size() / kContentBytesPerLine, last_layout_lines), kMaxLinesReserved);
        b.lines.reserve(room);
        b.boxed.reserve(room);
    }
    const interp::ShowSink sink([&](Show&& s) {
        if (starts && !s.in_form) (*starts)[s.op] = {s.tm, s.state.render_mode};
        b.offer(std::move(s));
    });
    if (keep) {
        parsed = all.parse();
        b.ops = parsed.ops;
        interp::interpret(parsed.ops, resources, fonts, carry, sink, options);
    } else if (parsed_before) {
        b.ops = parsed_before->ops;
        interp::interpret(parsed_before->ops, resources, fonts, carry, sink, options);
        Bytes().swap(all.bytes);
    } else {
        // The operations are read as they are interpreted, none held past
        // its turn: only where each stream's operations begin is kept.
        dovel_content::Ops reader(all.bytes);
        // One operation read over and over: its operand list is reused.
        Op current;
        std::size_t handed = 0;
        // The reader moves forward, so the piece of each operation is found
        // by walking on from the last one's.
        std::size_t piece_at = 0, last_start = 0;
        auto piece_of = [&](std::size_t start) {
            if (all.ends.empty()) return std::size_t{0};
            if (start < last_start)
                piece_at = all.piece_of(start);
            else
                while (piece_at + 1 < all.ends.size() && all.ends[piece_at] <= start) ++piece_at;
            last_start = start;
            return piece_at;
        };
        b.stream_starts = &stream_starts;
        interp::interpret_each(
            [&]() -> const Op* {
                if (!reader.next_into(current)) return nullptr;
                const std::size_t piece = piece_of(current.start);
                if (stream_starts.empty() || stream_starts.back().second != piece)
                    stream_starts.emplace_back(handed, piece);
                ++handed;
                return &current;
            },
            resources, fonts, carry, sink, options);
        current = Op();
        Bytes().swap(all.bytes);
    }
    PageLines out;
    if (hand_on) {
        b.pass_last();
    } else {
        for (std::size_t i = 0; i < b.lines.size(); ++i) {
            TextLine& l = b.lines[i];
            if (b.layout_only)
                finish_for_layout(l, b.boxed[i]);
            else
                finish(l);
            if (damaged && l.stream > *damaged && !l.refusal) l.refusal = kAfterDamage;
        }
        if (b.layout_only) last_layout_lines = b.lines.size();
        out.lines = std::move(b.lines);
    }
    out.truncated = carry.truncated || walk.truncated || b.full;
    out.page_truncated = carry.truncated;
    for (const auto& s : *streams)
        if (s.damage == Damage::Damaged || s.damage == Damage::Undecodable) out.unreadable = true;
    if (keep) *keep = ParsedContent{std::move(all), std::move(parsed)};
    return out;
}

}  // namespace

std::expected<PageLines, EditError> page_lines(const Document& doc, const dovel_model::Page& page,
                                               bool properties, bool words, ParsedContent* keep,
                                               PageShowStarts* starts, interp::FontShare* share) {
    auto read = read_lines(doc, page, properties, keep, starts, share, nullptr);
    if (!read) return read;
    PageLines& out = *read;
    if (words) out.lines = split_words(out.lines);
    // Word lines keep their line's refusal.
    if (out.page_truncated)
        for (TextLine& l : out.lines)
            if (!l.refusal) l.refusal = kTruncatedPage;
    return read;
}

std::expected<PageLines, EditError> layout_lines_in(const Document& doc, const dovel_model::Page& page,
                                                    interp::FontShare* share) {
    auto read = read_lines(doc, page, true, nullptr, nullptr, share, nullptr, true);
    if (!read) return read;
    if (read->page_truncated)
        for (TextLine& l : read->lines)
            if (!l.refusal) l.refusal = kTruncatedPage;
    return read;
}

std::expected<PageLines, EditError> each_line_in(const Document& doc, const dovel_model::Page& page,
                                                 bool properties, const LineSink& sink,
                                                 interp::FontShare* fonts) {
    return read_lines(doc, page, properties, nullptr, nullptr, fonts, &sink);
}

std::expected<std::vector<TextLine>, EditError> text_lines_in(const Document& doc, const dovel_model::Page& page,
                                                              bool properties, bool words,
                                                              interp::FontShare* fonts) {
    auto read = page_lines(doc, page, properties, words, nullptr, nullptr, fonts);
    if (!read) return std::unexpected(read.error());
    return std::move(read->lines);
}

std::expected<std::vector<TextLine>, EditError> text_lines(const Document& doc, std::uint64_t page) {
    auto p = page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    return text_lines_in(doc, *p, true, false);
}

std::expected<std::vector<TextLine>, EditError> word_lines(const Document& doc, std::uint64_t page) {
    auto p = page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    return text_lines_in(doc, *p, true, true);
}

std::map<std::size_t, Op> dropped_advances(const Document& doc, std::span<const Op> ops, const Dict& resources,
                                           std::span<const std::size_t> removed) {
    DecodeBudget budget = DecodeBudget::page();
    interp::FontCache fonts(doc, budget);
    interp::Carry carry;
    std::vector<Show> shows;
    interp::interpret(ops, resources, fonts, carry, shows);
    const std::unordered_set<std::size_t> gone(removed.begin(), removed.end());
    std::map<std::size_t, Op> out;
    for (const Show& s : shows) {
        if (!gone.contains(s.op)) continue;
        if (out.contains(s.op) || s.advance == 0 || !std::isfinite(s.advance)) continue;
        const double step = s.state.size * s.state.h_scale;
        if (step == 0 || !std::isfinite(step)) continue;
        const double n = std::round(-s.advance * 1000 / step * 10000) / 10000;
        if (n == 0 || !std::isfinite(n)) continue;
        dovel_cos::object::Array a;
        a.push_back(dovel_content::num(n));
        out.emplace(s.op, Op("TJ", std::vector<Object>{Object(std::move(a))}));
    }
    return out;
}

}  // namespace dovel_edit::text::lines
