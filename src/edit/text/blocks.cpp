#include "edit/text/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>

#include "edit/linebreak.h"
#include "edit/text/bidi.h"
#include "edit/text/fallback.h"

#include <unicode/uchar.h>

namespace dovel_edit::text::blocks {

namespace {

// Lines of one row lie this close to one baseline (share of the size) and
// follow each other within the second figure.
constexpr double kRowBaseline = 0.3;
constexpr double kRowGap = 1.5;
// A row continues a paragraph when its baseline lies between these shares
// of the size below the paragraph's last row.
constexpr double kMinLeading = 0.4;
constexpr double kMaxLeading = 1.75;
// Sizes of one paragraph differ at most by this factor (more for one font).
constexpr double kSizeRatio = 1.15;
constexpr double kSameFontSizeRatio = 1.3;
// Grouping tests the one-font bound first: it must be the wider one.
static_assert(kSameFontSizeRatio >= kSizeRatio);
// A gap wider than this share of the size puts a space between lines of a row.
constexpr double kSpaceGap = 0.12;
// A line beginning more than this share of the size before the previous
// line of its row ends is other text laid over it (a stamp, an overlay), not
// its continuation: a space keeps their words apart.
constexpr double kOverlapGap = 0.15;
// Paragraphs a row is compared with: those whose last row lies this many
// sizes above it at most.
constexpr double kActiveReach = 3;

struct Frame {
    double angle = 0;  // rounded to whole degrees
    std::array<double, 2> u{1, 0}, n{0, 1};
    double base = 0;    // baseline along n
    double lo = 0, hi = 0;  // extent along u
    double size = 0;
};

Frame frame_of(const TextLine& l) {
    Frame f;
    const double angle = l.angle();
    f.angle = std::round(std::isfinite(angle) ? angle : 0);
    const double r = f.angle * 3.14159265358979323846 / 180;
    // Upright text (most lines): the cosine of a zero angle is 1 and its sine
    // the zero itself, signed as it is.
    f.u = r == 0 ? std::array<double, 2>{1, r} : std::array<double, 2>{std::cos(r), std::sin(r)};
    f.n = {-f.u[1], f.u[0]};
    f.base = l.origin[0] * f.n[0] + l.origin[1] * f.n[1];
    const double xs[] = {l.box[0], l.box[2]}, ys[] = {l.box[1], l.box[3]};
    f.lo = INFINITY;
    f.hi = -INFINITY;
    for (double x : xs)
        for (double y : ys) {
            const double p = x * f.u[0] + y * f.u[1];
            f.lo = std::min(f.lo, p);
            f.hi = std::max(f.hi, p);
        }
    if (!std::isfinite(f.base)) f.base = 0;
    if (!std::isfinite(f.lo) || !std::isfinite(f.hi)) f.lo = f.hi = 0;
    f.size = std::isfinite(l.size) && l.size > 0 ? l.size : 1;
    return f;
}

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The lines of every row lie side by side in one list, each row's left to
// right.
struct RowInfo {
    std::size_t begin = 0, end = 0;  // its lines in the row list
    Frame f;                         // lo/hi over the row, base and size of its first line
};

constexpr std::size_t kNoRow = SIZE_MAX;

// A paragraph's rows are chained: each row names the next row of its
// paragraph.
struct Group {
    std::size_t first_row = kNoRow, last_row = kNoRow;
    Frame last;
};

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

bool boundary(std::string_view s, std::size_t at) {
    return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

double overlap_area(const Rect& a, const Rect& b) {
    const double w = std::min(std::max(a[0], a[2]), std::max(b[0], b[2])) - std::max(std::min(a[0], a[2]), std::min(b[0], b[2]));
    const double h = std::min(std::max(a[1], a[3]), std::max(b[1], b[3])) - std::max(std::min(a[1], a[3]), std::min(b[1], b[3]));
    if (!(w >= 0) || !(h >= 0)) return -1;
    return w * h;
}

// A share of its size by which a line of a row must start inside the gap
// between two shows of another line before that line is read in two
// pieces around it.
constexpr double kGapSlack = 0.1;
// Lines of a row looked at for pieces at most.
constexpr std::size_t kMaxPieceChecks = 256;

// A part of a line read on its own along its row: the bytes [start, end)
// of the line's text and its extent along the row.
struct Piece {
    std::size_t line = 0;
    std::size_t start = 0, end = 0;
    double lo = 0, hi = 0;
};

// The pieces of a row, in their order along it. A line is one piece, unless
// another line of the row starts in the gap between two of its shows (a
// page number "3" drawn last between "2/" and ". oldal", which the first
// line joined as one): it is then cut there, and the pieces of the row are
// put in the order they stand along it (through the full matrix, as their
// glyphs' boxes are), so that the paragraph reads as the page shows it.
// Only lines whose text is the text as read (no reordering) are cut, and no
// right-to-left row.
template <class Frames>
std::vector<Piece> row_pieces(std::span<const TextLine> lines, const Frames& frames,
                              std::span<const std::size_t> row_of) {
    std::vector<Piece> out;
    out.reserve(row_of.size());
    for (const std::size_t li : row_of)
        out.push_back(Piece{li, 0, lines[li].text.size(), frames[li].lo, frames[li].hi});
    if (row_of.size() < 2 || row_of.size() > kMaxPieceChecks) return out;
    for (const std::size_t li : row_of)
        if (bidi::has_rtl(lines[li].text)) return out;
    std::vector<Piece> cut;
    bool any = false;
    for (const std::size_t li : row_of) {
        const TextLine& l = lines[li];
        const Frame& f = frames[li];
        const bool readable = l.runs.size() >= 2 && !l.visual_order && l.raw == l.text &&
                              l.glyph_boxes.size() == l.glyph_ends.size() &&
                              !l.runs.empty() && l.runs.back().glyph_end == l.glyph_boxes.size();
        if (!readable) {
            cut.push_back(Piece{li, 0, l.text.size(), f.lo, f.hi});
            continue;
        }
        // Each show's text and extent along the row.
        struct Part {
            std::size_t start, end;
            double lo, hi;
        };
        std::vector<Part> parts;
        std::size_t pos = 0, glyph = 0;
        bool sound = true;
        for (const lines::Run& r : l.runs) {
            if (r.space_before) ++pos;
            Part part{pos, pos + r.text.size(), INFINITY, -INFINITY};
            for (; glyph < r.glyph_end && glyph < l.glyph_boxes.size(); ++glyph) {
                const auto& b = l.glyph_boxes[glyph];
                for (double x : {b[0], b[2]})
                    for (double y : {b[1], b[3]}) {
                        const double p = x * f.u[0] + y * f.u[1];
                        part.lo = std::min(part.lo, p);
                        part.hi = std::max(part.hi, p);
                    }
            }
            pos = part.end;
            if (!std::isfinite(part.lo) || !std::isfinite(part.hi)) sound = false;
            parts.push_back(part);
        }
        if (!sound || pos != l.text.size()) {
            cut.push_back(Piece{li, 0, l.text.size(), f.lo, f.hi});
            continue;
        }
        // Cut before each show another line of the row starts in front of,
        // behind the shows before it.
        const double slack = kGapSlack * f.size;
        Piece open{li, parts.front().start, parts.front().end, parts.front().lo, parts.front().hi};
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const Part& next = parts[k];
            bool between = false;
            for (const std::size_t other : row_of) {
                if (other == li) continue;
                const double start = frames[other].lo;
                if (start >= open.hi - slack && start < next.lo - slack && start > f.lo + slack) between = true;
            }
            if (between) {
                cut.push_back(open);
                open = Piece{li, next.start, next.end, next.lo, next.hi};
                any = true;
            } else {
                open.end = next.end;
                open.lo = std::min(open.lo, next.lo);
                open.hi = std::max(open.hi, next.hi);
            }
        }
        cut.push_back(open);
    }
    if (!any) return out;
    std::stable_sort(cut.begin(), cut.end(), [](const Piece& a, const Piece& b) { return a.lo < b.lo; });
    return cut;
}

// What a paragraph is built with: everything, or only what its look needs
// (text, lines, box, font name, size, colour, bold, italic and the flags;
// no editor text, rows, spans, font resource or angle).
enum class Fields : std::uint8_t { All, Look };

// `frames` holds the frame of every line a row holds; `row_lines` the rows'
// lines and `next_row` the chain of each paragraph's rows.
TextBlock make_block(std::span<const TextLine> lines, std::span<const Frame> frames, const std::vector<RowInfo>& rows,
                     std::span<const std::size_t> row_lines, std::span<const std::size_t> next_row, const Group& g,
                     bool reveal, Fields fields) {
    const bool all = fields == Fields::All;
    TextBlock b;
    b.reveal = reveal;
    b.invisible = true;
    // Room for the lines and their texts with one separator each (a soft
    // break's spaces may ask for more).
    std::size_t line_count = 0, text_bytes = 0;
    for (std::size_t ri = g.first_row; ri != kNoRow; ri = next_row[ri]) {
        line_count += rows[ri].end - rows[ri].begin;
        for (std::size_t k = rows[ri].begin; k < rows[ri].end; ++k) text_bytes += lines[row_lines[k]].text.size() + 1;
    }
    b.lines.reserve(line_count);
    b.text.reserve(text_bytes);
    if (all) {
        b.editor_text.reserve(text_bytes);
        b.spans.reserve(line_count);
    }
    bool first_box = true;
    for (std::size_t ri = g.first_row; ri != kNoRow; ri = next_row[ri]) {
        const RowInfo& row = rows[ri];
        const std::span<const std::size_t> row_of = row_lines.subspan(row.begin, row.end - row.begin);
        if (ri != g.first_row) {
            const TextLine& first = lines[row_of.front()];
            switch (first.row_break) {
                case interp::RowBreak::Soft: b.text.append(first.break_spaces, ' '); break;
                case interp::RowBreak::Hard: b.text += '\n'; break;
                case interp::RowBreak::None:
                    if (!b.text.empty() && b.text.back() != ' ') b.text += ' ';
                    break;
            }
            if (all) b.editor_text += '\n';
        }
        if (all) b.rows.emplace_back();
        double prev_hi = 0;
        const std::vector<Piece> pieces = all ? row_pieces(lines, frames, row_of) : std::vector<Piece>{};
        const std::size_t count = all ? pieces.size() : row_of.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t li = all ? pieces[k].line : row_of[k];
            const TextLine& l = lines[li];
            const Frame& f = frames[li];
            const std::string_view piece =
                all ? std::string_view(l.text).substr(pieces[k].start, pieces[k].end - pieces[k].start)
                    : std::string_view(l.text);
            const double lo = all ? pieces[k].lo : f.lo;
            const double gap = lo - prev_hi;
            if (k > 0 && (gap > kSpaceGap * f.size || gap < -kOverlapGap * f.size) && !b.text.empty() &&
                b.text.back() != ' ' &&
                !piece.empty() && piece.front() != ' ') {
                b.text += ' ';
                if (all) b.editor_text += ' ';
            }
            prev_hi = all ? pieces[k].hi : f.hi;
            if (all) b.spans.push_back(Span{b.text.size(), b.text.size() + piece.size(), li});
            b.text += piece;
            if (all) b.editor_text += piece;
            // A line cut in pieces is listed once, where its first piece stands.
            if (all && pieces.size() != row_of.size() &&
                std::find(b.rows.back().begin(), b.rows.back().end(), li) != b.rows.back().end())
                continue;
            b.lines.push_back(li);
            if (all) b.rows.back().push_back(li);
            b.invisible = b.invisible && (l.state.render_mode == 3 || l.state.render_mode == 7);
            if (first_box) {
                b.box = l.box;
                first_box = false;
            } else {
                b.box = {std::min(b.box[0], l.box[0]), std::min(b.box[1], l.box[1]), std::max(b.box[2], l.box[2]),
                         std::max(b.box[3], l.box[3])};
            }
        }
    }
    // The look of the paragraph is that of the line holding most of its text:
    // the first line when it does, else the earliest drawn of those that do.
    std::size_t most = 0;
    for (const std::size_t li : b.lines) most = std::max(most, lines[li].text.size());
    std::size_t main = b.lines.front();
    if (lines[main].text.size() < most) {
        main = SIZE_MAX;
        for (const std::size_t li : b.lines)
            if (lines[li].text.size() == most) main = std::min(main, li);
    }
    const TextLine& m = lines[main];
    b.font = m.font_name;
    b.size = m.size;
    b.bold = m.bold;
    b.italic = m.italic;
    b.colour = m.colour;
    if (all) {
        b.font_resource = m.font;
        b.angle = lines[b.lines.front()].angle();
    }
    return b;
}

std::vector<TextBlock> group_with(std::span<const TextLine> lines, bool reveal, Fields fields) {
    // Rows: lines on one baseline that follow each other.
    std::vector<std::size_t> order;
    std::vector<Frame> frames(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (blank(lines[i].text)) continue;
        frames[i] = frame_of(lines[i]);
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Frame &x = frames[a], &y = frames[b];
        if (x.angle != y.angle) return x.angle < y.angle;
        if (std::fabs(x.base - y.base) > kRowBaseline * std::min(x.size, y.size)) return x.base > y.base;
        return x.lo < y.lo;
    });
    // A line joins only the row before it, so each row's lines are a run of
    // `order`, which becomes the row list.
    std::vector<RowInfo> rows;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const Frame& f = frames[i];
        const TextLine& l = lines[i];
        if (!rows.empty() && l.row_break == interp::RowBreak::None) {
            RowInfo& r = rows.back();
            const Frame& last = frames[order[r.end - 1]];
            if (last.angle == f.angle && std::fabs(last.base - f.base) <= kRowBaseline * std::min(last.size, f.size) &&
                f.lo <= r.f.hi + kRowGap * std::max(last.size, f.size) && f.lo >= r.f.lo - 0.5 * f.size) {
                r.end = k + 1;
                r.f.hi = std::max(r.f.hi, f.hi);
                continue;
            }
        }
        rows.push_back(RowInfo{k, k + 1, f});
    }
    std::vector<std::size_t>& row_lines = order;
    // A right-to-left row reads from its right end.
    std::string row_text;
    for (RowInfo& r : rows) {
        if (r.end - r.begin < 2) continue;
        row_text.clear();
        for (std::size_t k = r.begin; k < r.end; ++k) row_text += lines[row_lines[k]].text;
        if (bidi::rtl_base(row_text))
            std::reverse(row_lines.begin() + static_cast<std::ptrdiff_t>(r.begin),
                         row_lines.begin() + static_cast<std::ptrdiff_t>(r.end));
    }
    // Paragraphs: rows under one another at a line's distance, overlapping
    // horizontally, of one size; a row that a marker begins continues the
    // paragraph of the line drawn before it.
    std::vector<Group> groups;
    std::vector<std::size_t> active;  // indices into groups
    // The paragraph each line went to (kNoGroup: none yet).
    constexpr std::size_t kNoGroup = SIZE_MAX;
    std::vector<std::size_t> group_of_line(lines.size(), kNoGroup);
    std::vector<std::size_t> next_row(rows.size(), kNoRow);
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const RowInfo& row = rows[ri];
        const Frame& f = row.f;
        const std::size_t front = row_lines[row.begin];
        const TextLine& first = lines[front];
        std::optional<std::size_t> chosen;
        if (first.row_break != interp::RowBreak::None && front > 0) {
            const std::size_t before = group_of_line[front - 1];
            if (before != kNoGroup) chosen = before;
        }
        if (!chosen) {
            double best = INFINITY;
            for (std::size_t gi : active) {
                const Frame& last = groups[gi].last;
                if (last.angle != f.angle) continue;
                const double gap = last.base - f.base;
                const double size = std::max(last.size, f.size);
                const double ratio = std::max(last.size, f.size) / std::min(last.size, f.size);
                // Past the one-font bound no font matters, within the
                // other bound every font is fine; between them only the
                // same base font is.
                if (ratio > kSameFontSizeRatio) continue;
                if (ratio > kSizeRatio &&
                    !fallback::same_base_font(lines[row_lines[rows[groups[gi].last_row].begin]].font_name,
                                              first.font_name))
                    continue;
                if (gap < kMinLeading * size || gap > kMaxLeading * size) continue;
                if (f.lo >= last.hi || f.hi <= last.lo) continue;
                if (gap < best) {
                    best = gap;
                    chosen = gi;
                }
            }
        }
        if (!chosen) {
            if (groups.size() >= kMaxBlocks) continue;
            groups.push_back(Group{kNoRow, kNoRow, f});
            chosen = groups.size() - 1;
            active.push_back(*chosen);
        }
        Group& g = groups[*chosen];
        if (g.last_row == kNoRow)
            g.first_row = ri;
        else
            next_row[g.last_row] = ri;
        g.last_row = ri;
        g.last = f;
        for (std::size_t k = row.begin; k < row.end; ++k) group_of_line[row_lines[k]] = *chosen;
        // Paragraphs whose last row lies far above this one take no more rows.
        std::erase_if(active, [&](std::size_t gi) {
            const Frame& last = groups[gi].last;
            return last.angle == f.angle && last.base - f.base > kActiveReach * std::max(last.size, f.size);
        });
    }
    std::vector<TextBlock> made;
    made.reserve(groups.size());
    for (const Group& g : groups) made.push_back(make_block(lines, frames, rows, row_lines, next_row, g, reveal, fields));
    // Page order: the paragraphs' places are sorted and the paragraphs moved
    // once into it (the same comparisons in the same sort as sorting the
    // paragraphs themselves).
    struct Place {
        double top, left;
    };
    std::vector<Place> places;
    places.reserve(made.size());
    for (const TextBlock& b : made)
        places.push_back(Place{std::max(b.box[1], b.box[3]), std::min(b.box[0], b.box[2])});
    std::vector<std::size_t> sorted(made.size());
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        const double ta = places[a].top, tb = places[b].top;
        if (std::fabs(ta - tb) > 0.5) return ta > tb;
        return places[a].left < places[b].left;
    });
    std::vector<TextBlock> out;
    out.reserve(made.size());
    for (const std::size_t i : sorted) out.push_back(std::move(made[i]));
    return out;
}

}  // namespace

std::vector<TextBlock> group_layout(std::span<const TextLine> lines, bool reveal) {
    return group_with(lines, reveal, Fields::All);
}

std::expected<std::vector<TextBlock>, EditError> text_blocks(const dovel_cos::document::Document& doc,
                                                             std::uint64_t page) {
    auto lines = lines::text_lines(doc, page);
    if (!lines) return std::unexpected(lines.error());
    return group_layout(*lines, true);
}

std::expected<ReadingBlocks, EditError> reading_blocks_checked(const dovel_cos::document::Document& doc,
                                                               std::uint64_t page) {
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    return reading_blocks_in(doc, *p);
}

std::expected<ReadingBlocks, EditError> reading_blocks_in(const dovel_cos::document::Document& doc,
                                                          const dovel_model::Page& page,
                                                          interp::FontShare* fonts) {
    // One decoding of the content: a missing entry reads as empty content;
    // a damaged or undecodable stream is a failure.
    auto read = lines::layout_lines_in(doc, page, fonts);
    if (!read) return std::unexpected(read.error());
    if (read->unreadable) return std::unexpected(EditError::message(kIncomplete));
    ReadingBlocks out;
    out.blocks = group_with(read->lines, true, Fields::Look);
    out.truncated = read->truncated;
    return out;
}

std::optional<std::size_t> block_overlapping(std::span<const TextBlock> blocks, const Rect& rect) {
    std::optional<std::size_t> best;
    double best_area = -1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const double a = overlap_area(blocks[i].box, rect);
        if (a > best_area) {
            best_area = a;
            best = i;
        }
    }
    return best_area >= 0 ? best : std::nullopt;
}

std::optional<std::size_t> BlockKey::find(std::span<const TextBlock> blocks, std::size_t hint) const {
    auto matches = [&](const TextBlock& b) {
        if (b.text != text) return false;
        for (std::size_t i = 0; i < 4; ++i)
            if (!(std::fabs(b.box[i] - box[i]) <= kKeyTolerance)) return false;
        return true;
    };
    if (hint < blocks.size() && matches(blocks[hint])) return hint;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (matches(blocks[i])) return i;
    return std::nullopt;
}

bool TextBlock::reads_out_of_order(std::span<const TextLine> page_lines) const {
    // The frames of the row's lines, looked up by line.
    struct RowFrames {
        std::vector<std::pair<std::size_t, Frame>> held;
        const Frame& operator[](std::size_t line) const {
            for (const auto& [l, f] : held)
                if (l == line) return f;
            return held.front().second;
        }
    };
    for (const auto& row : rows) {
        if (row.size() < 2 || row.size() > kMaxPieceChecks) continue;
        if (std::any_of(row.begin(), row.end(), [&](std::size_t l) { return l >= page_lines.size(); })) continue;
        RowFrames frames;
        for (const std::size_t l : row) frames.held.emplace_back(l, frame_of(page_lines[l]));
        for (const Piece& p : row_pieces(page_lines, frames, row)) {
            const double slack = kGapSlack * frames[p.line].size;
            for (const std::size_t other : row) {
                if (other == p.line) continue;
                const double start = frames[other].lo;
                if (start > p.lo + slack && start < p.hi - slack) return true;
            }
        }
    }
    return false;
}

bool TextBlock::same_words(std::string_view other) const { return words_of(text) == words_of(other); }

std::optional<std::vector<std::optional<std::size_t>>> kept_words(std::span<const std::string> a,
                                                                  std::span<const std::string> b) {
    const std::size_t n = a.size(), m = b.size();
    const std::size_t bound = std::min(kMaxKeptEdits, n + m);
    // Shortest edit search over diagonals k = x - y, keeping each round's
    // furthest points to walk the path back.
    const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(bound) + 1;
    std::vector<std::ptrdiff_t> v(2 * static_cast<std::size_t>(off) + 1, 0);
    std::vector<std::vector<std::ptrdiff_t>> trace;
    const auto N = static_cast<std::ptrdiff_t>(n), M = static_cast<std::ptrdiff_t>(m);
    std::optional<std::ptrdiff_t> found;
    for (std::ptrdiff_t d = 0; d <= static_cast<std::ptrdiff_t>(bound) && !found; ++d) {
        trace.push_back(v);
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x;
            if (k == -d || (k != d && v[k - 1 + off] < v[k + 1 + off]))
                x = v[k + 1 + off];
            else
                x = v[k - 1 + off] + 1;
            std::ptrdiff_t y = x - k;
            while (x < N && y < M && a[x] == b[y]) ++x, ++y;
            v[k + off] = x;
            if (x >= N && y >= M) {
                found = d;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    trace.push_back(v);
    std::vector<std::optional<std::size_t>> out(n);
    std::ptrdiff_t x = N, y = M;
    for (std::ptrdiff_t d = *found; d >= 0; --d) {
        const auto& vd = trace[static_cast<std::size_t>(d)];  // state before round d
        const std::ptrdiff_t k = x - y;
        std::ptrdiff_t prev_k, prev_x;
        if (d == 0) {
            prev_x = 0;
            prev_k = 0;
        } else if (k == -d || (k != d && vd[k - 1 + off] < vd[k + 1 + off])) {
            prev_k = k + 1;
            prev_x = vd[prev_k + off];
        } else {
            prev_k = k - 1;
            prev_x = vd[prev_k + off];
        }
        const std::ptrdiff_t prev_y = prev_x - prev_k;
        // The snake of round d: from the point after the edit to (x, y).
        const std::ptrdiff_t start_x = d == 0 ? 0 : (prev_k == k + 1 ? prev_x : prev_x + 1);
        while (x > start_x && y > 0 && x > 0) {
            --x;
            --y;
            out[static_cast<std::size_t>(x)] = static_cast<std::size_t>(y);
        }
        x = prev_x;
        y = prev_y;
    }
    return out;
}

namespace {

using WordRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// The runs of non-space bytes of a text, with their byte offsets.
WordRanges word_ranges(std::string_view s) {
    WordRanges out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) out.emplace_back(i, j);
        i = j;
    }
    return out;
}

}  // namespace

// Spans of `replacement` whose word `w` stands in for the old text's word
// `old_of_new[w]`: each of its bytes takes the line of the old word's byte
// at the same share of its length (a word kept as it was keeps every byte
// on its line, even one drawn in pieces on lines of their own, as a raised
// letter); a word standing for none, and the spaces, take the line before
// them (the first line at the start).
std::vector<Span> TextBlock::spans_standing_for(std::string_view replacement,
                                                std::span<const std::optional<std::size_t>> old_of_new) const {
    const auto old_w = word_ranges(text), new_w = word_ranges(replacement);
    auto line_at = [&](std::size_t offset) -> std::size_t {
        for (const Span& s : spans)
            if (offset >= s.start && offset < s.end) return s.line;
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            if (it->start <= offset) return it->line;
        return spans.empty() ? 0 : spans.front().line;
    };
    std::size_t current = spans.empty() ? 0 : spans.front().line;
    std::vector<std::size_t> per_byte(replacement.size(), current);
    std::size_t w = 0;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        while (w < new_w.size() && new_w[w].second <= i) ++w;
        if (w < new_w.size() && i >= new_w[w].first && w < old_of_new.size() && old_of_new[w] &&
            *old_of_new[w] < old_w.size()) {
            const auto [os, oe] = old_w[*old_of_new[w]];
            const std::size_t k = i - new_w[w].first, n = new_w[w].second - new_w[w].first;
            current = line_at(os + k * (oe - os) / n);
        }
        per_byte[i] = current;
    }
    std::vector<Span> out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        if (!out.empty() && out.back().line == per_byte[i] && out.back().end == i)
            ++out.back().end;
        else
            out.push_back(Span{i, i + 1, per_byte[i]});
    }
    // Spans end on character boundaries: continuation bytes follow their lead.
    for (std::size_t k = 1; k < out.size(); ++k)
        while (out[k].start < out[k].end && !boundary(replacement, out[k].start)) {
            ++out[k - 1].end;
            ++out[k].start;
        }
    std::erase_if(out, [](const Span& s) { return s.start == s.end; });
    return out;
}

std::vector<Span> TextBlock::edited_spans(std::string_view replacement) const {
    const auto old_w = word_ranges(text), new_w = word_ranges(replacement);
    std::vector<std::string> a, b;
    for (auto [s, e] : old_w) a.emplace_back(text.substr(s, e - s));
    for (auto [s, e] : new_w) b.emplace_back(replacement.substr(s, e - s));
    std::vector<std::optional<std::size_t>> old_of_new(b.size());
    std::vector<std::optional<std::size_t>> kept(a.size());
    if (auto k = kept_words(a, b)) kept = std::move(*k);
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i]) old_of_new[*kept[i]] = i;
    // Between two kept words, as many changed words as there were stand in
    // for them one for one.
    std::size_t old_from = 0, new_from = 0;
    for (std::size_t i = 0; i <= a.size(); ++i) {
        if (i < a.size() && !kept[i]) continue;
        const std::size_t new_to = i < a.size() ? *kept[i] : b.size();
        if (i - old_from == new_to - new_from)
            for (std::size_t k = 0; new_from + k < new_to; ++k) old_of_new[new_from + k] = old_from + k;
        old_from = i + 1;
        new_from = new_to + 1;
    }
    return spans_standing_for(replacement, old_of_new);
}

std::optional<std::vector<Span>> TextBlock::word_for_word_spans(std::string_view replacement) const {
    const std::size_t n = word_ranges(text).size();
    if (n == 0 || word_ranges(replacement).size() != n) return std::nullopt;
    std::vector<std::optional<std::size_t>> old_of_new(n);
    for (std::size_t i = 0; i < n; ++i) old_of_new[i] = i;
    return spans_standing_for(replacement, old_of_new);
}

std::optional<Replaced> TextBlock::replaced(std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                            std::string_view replacement) const {
    std::size_t at = 0;
    for (auto [s, e] : ranges) {
        if (s < at || e < s || e > text.size() || !boundary(text, s) || !boundary(text, e)) return std::nullopt;
        at = e;
    }
    // Spans in text order, none overlapping the next, are looked up by
    // their starts: the last one starting at or before an offset is the
    // one holding it or, between spans, the one before it.
    bool ordered = true;
    for (std::size_t k = 1; k < spans.size() && ordered; ++k)
        ordered = spans[k - 1].start <= spans[k - 1].end && spans[k - 1].end <= spans[k].start;
    ordered = ordered && (spans.empty() || spans.back().start <= spans.back().end);
    auto line_at = [&](std::size_t offset) -> std::size_t {
        if (ordered) {
            auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                                       [](std::size_t v, const Span& sp) { return v < sp.start; });
            if (it != spans.begin()) return std::prev(it)->line;
            return spans.empty() ? 0 : spans.front().line;
        }
        for (const Span& sp : spans)
            if (offset >= sp.start && offset < sp.end) return sp.line;
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            if (it->start <= offset) return it->line;
        return spans.empty() ? 0 : spans.front().line;
    };
    Replaced out;
    auto push = [&](std::string_view piece, std::size_t line) {
        if (piece.empty()) return;
        const std::size_t start = out.text.size();
        out.text += piece;
        if (!out.spans.empty() && out.spans.back().line == line && out.spans.back().end == start)
            out.spans.back().end = out.text.size();
        else
            out.spans.push_back(Span{start, out.text.size(), line});
    };
    auto copy = [&](std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i < to) {
            std::size_t j = i + 1;
            while (j < to && !boundary(text, j)) ++j;
            push(std::string_view(text).substr(i, j - i), line_at(i));
            i = j;
        }
    };
    at = 0;
    for (auto [s, e] : ranges) {
        copy(at, s);
        push(replacement, line_at(s));
        at = e;
    }
    copy(at, text.size());
    return out;
}

std::vector<std::size_t> TextBlock::hard_breaks(std::span<const TextLine> page_lines) const {
    std::vector<std::size_t> out;
    if (rows.size() < 2 || std::fabs(angle) > 0.01 || bidi::rtl_base(text)) return out;
    auto span_of = [&](std::size_t line) -> const Span* {
        for (const Span& sp : spans)
            if (sp.line == line) return &sp;
        return nullptr;
    };
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        if (rows[r].empty() || rows[r + 1].empty()) continue;
        const std::size_t last = rows[r].back(), next = rows[r + 1].front();
        if (last >= page_lines.size() || next >= page_lines.size()) continue;
        const Span* end = span_of(last);
        const Span* start = span_of(next);
        if (!end || !start || end->end >= text.size() || text[end->end] != ' ' || start->start != end->end + 1)
            continue;
        double right = -INFINITY;
        for (std::size_t l : rows[r])
            if (l < page_lines.size()) right = std::max(right, page_lines[l].box[2]);
        const TextLine& n = page_lines[next];
        const std::string_view next_text = n.text;
        const std::size_t word_end = std::min(next_text.find(' '), next_text.size());
        const std::u32string next_chars = fallback::chars_of(next_text);
        const std::u32string word_chars = fallback::chars_of(next_text.substr(0, word_end));
        if (next_chars.empty() || word_chars.empty()) continue;
        // The next row's first word, measured as its share of its line.
        const double word = (n.box[2] - n.box[0]) * static_cast<double>(word_chars.size()) /
                            static_cast<double>(next_chars.size());
        const double space = 0.25 * std::max(n.size, 1.0);
        const bool fitted = std::isfinite(right) && std::isfinite(word) && right + space + word < box[2] - space;
        const std::string_view before = std::string_view(text).substr(0, end->end);
        const bool sentence = !before.empty() && (before.back() == '.' || before.back() == '!' || before.back() == '?');
        const bool capital = u_isupper(static_cast<UChar32>(word_chars.front()));
        if (fitted || (sentence && capital)) out.push_back(end->end);
    }
    return out;
}

std::vector<Row> wrap_with(std::string_view all, double width, const Measure& measure, bool keep_words) {
    std::vector<Row> rows;
    if (all.size() > kMaxWrapChars) all = all.substr(0, kMaxWrapChars);
    std::size_t para_start = 0;
    while (para_start <= all.size()) {
        std::size_t nl = all.find('\n', para_start);
        if (nl == std::string_view::npos) nl = all.size();
        const std::string_view para = all.substr(para_start, nl - para_start);
        // Pieces: words cut at spaces and at line-break opportunities, each
        // with the spaces in front of it.
        struct Piece {
            std::size_t spaces = 0;
            std::string_view text;
        };
        std::vector<Piece> pieces;
        const auto opportunities = linebreak::breaks(para);
        std::size_t bi = 0;
        std::size_t i = 0;
        while (i < para.size()) {
            std::size_t spaces = 0;
            while (i < para.size() && para[i] == ' ') ++i, ++spaces;
            std::size_t j = i;
            while (j < para.size() && para[j] != ' ') {
                ++j;
                while (bi < opportunities.size() && opportunities[bi] <= i) ++bi;
                if (bi < opportunities.size() && opportunities[bi] == j && j < para.size() && para[j] != ' ') break;
            }
            pieces.push_back(Piece{spaces, para.substr(i, j - i)});
            i = j;
        }
        Row row;
        // A row too wide for one piece is broken between characters.
        auto break_chars = [&] {
            if (keep_words || measure(row.text) <= width) return;
            const std::string whole = std::move(row.text);
            row.text.clear();
            for (std::size_t k = 0; k < whole.size();) {
                std::size_t next = k + 1;
                while (next < whole.size() && !boundary(whole, next)) ++next;
                std::string trial = row.text + whole.substr(k, next - k);
                if (!row.text.empty() && measure(trial) > width) {
                    rows.push_back(std::move(row));
                    row = Row{whole.substr(k, next - k), true, 0};
                } else {
                    row.text = std::move(trial);
                }
                k = next;
            }
        };
        bool first = true;
        for (const Piece& p : pieces) {
            if (first) {
                row.text = std::string(p.spaces, ' ') + std::string(p.text);
                first = false;
            } else {
                std::string candidate = row.text + std::string(p.spaces, ' ') + std::string(p.text);
                if (measure(candidate) <= width) {
                    row.text = std::move(candidate);
                    continue;
                }
                rows.push_back(std::move(row));
                row = Row{std::string(p.text), true, p.spaces};
            }
            break_chars();
        }
        rows.push_back(std::move(row));
        if (nl >= all.size()) break;
        para_start = nl + 1;
    }
    return rows;
}

}  // namespace dovel_edit::text::blocks
