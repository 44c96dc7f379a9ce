/*
 * Finds the text styles used in a document and turns the lines set in chosen styles into outline
 * entries. Pages are read in order into Line values with cleaned text and an ordered box, and each
 * page's lines are sorted top down. group_styles counts these lines by style, and heading_entries
 * gives each line the first level it matches and joins headings that run over several lines. Both
 * lean on the order: lines of one page must stand together, and a heading's lines must follow one
 * another.
 */
#include "engine/text_style_bookmarks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "model/document_source.h"
#include "organize/pages.h"

namespace dovel_engine::text_style_bookmarks {

namespace {

using dovel_organize::outline::OutlineEntry;

// The byte length of the first `count` scalar values of UTF-8 text (a broken
// sequence counts as one value).
std::size_t tsb_prefix_bytes(std::string_view s, std::size_t count) {
    std::int32_t i = 0;
    // ICU's U8_NEXT is used with 32-bit offsets here, so bytes past INT32_MAX are not looked at.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    for (std::size_t k = 0; k < count && i < n; ++k) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        (void)c;
    }
    return static_cast<std::size_t>(i);
}

std::string tsb_first_chars(std::string_view s, std::size_t count) {
    return std::string(s.substr(0, tsb_prefix_bytes(s, count)));
}

// The text with each run of Unicode white space as one blank, none at the ends.
std::string tsb_normalised(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // A blank is owed here and written just before the next visible character, so space at either
    // end leaves nothing: "  a \t b " becomes "a b".
    bool gap = false;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        // U8_NEXT gives a negative value for a broken sequence, whose bytes are then copied as
        // they are.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

// Numbers the quarter points: 12.0 and 12.2 fall into bucket 48, 12.3 into 49.
std::int64_t tsb_bucket(double size) {
    const double q = std::floor(size * 4);
    // Written as a negated comparison so that NaN is caught too. Converting a double outside the
    // integer's range would be undefined.
    if (!(q > static_cast<double>(std::numeric_limits<std::int64_t>::min())))
        return std::numeric_limits<std::int64_t>::min();
    if (!(q < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(q);
}

std::uint64_t tsb_plus_one(std::uint64_t v) {
    return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// Sizes may differ by the tolerance, so two lines can both match a style and yet not each other.
// Styles therefore can't be found by one hash key alone.
bool line_in(const Line& l, const TextStyle& s) {
    return l.font == s.font && l.bold == s.bold && l.italic == s.italic &&
           std::fabs(l.size - s.size) <= kStyleSizeTolerance;
}

}  // namespace

bool same_style(const TextStyle& a, const TextStyle& b) {
    return a.font == b.font && a.bold == b.bold && a.italic == b.italic &&
           std::fabs(a.size - b.size) <= kStyleSizeTolerance;
}

std::string_view untagged_font(std::string_view name) {
    const auto plus = name.find('+');
    // A subset tag is six capital letters and a plus: "ABCDEF+Helvetica" gives "Helvetica". With
    // nothing after the plus the name stays whole.
    if (plus != 6 || name.size() <= 7) return name;
    for (std::size_t i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return name;
    return name.substr(7);
}

namespace {

// Appends the `Line` of one text line of page `page` to `out`, when it has
// text, a usable size and a finite box.
void tsb_add_line(const dovel_edit::text::lines::TextLine& t, std::uint64_t page, std::vector<Line>& out) {
    // Cleaned first, so that a line of nothing but white space counts as empty.
    std::string text = tsb_normalised(t.text);
    if (text.empty()) return;
    if (!std::isfinite(t.size) || !(t.size > 0)) return;
    if (!std::all_of(t.box.begin(), t.box.end(), [](double v) { return std::isfinite(v); })) return;
    Line& l = out.emplace_back();
    l.text = std::move(text);
    l.font = std::string(untagged_font(t.font_name));
    // Sizes are kept in tenths of a point, so 11.96 becomes 12.
    l.size = std::round(t.size * 10) / 10;
    l.bold = t.bold;
    l.italic = t.italic;
    l.page = page;
    // The box's corners are accepted in either order. PDF heights grow upwards, so the top is the
    // larger y.
    l.top = std::max(t.box[1], t.box[3]);
    l.bottom = std::min(t.box[1], t.box[3]);
    l.left = std::min(t.box[0], t.box[2]);
    l.right = std::max(t.box[0], t.box[2]);
}

// Moves one page's lines onto the end of `out` top down by tenths of a
// point, then left to right, equal lines in reading order: the order sorted
// by each line's key, the lines moved once into it.
void tsb_append_in_reading_order(std::vector<Line>& page, std::vector<Line>& out) {
    struct SortKey {
        double top;
        double left;
        std::size_t at;
    };
    std::vector<SortKey> keys;
    keys.reserve(page.size());
    // Tops of 700.04 and 700.01 both round to 7000 and are then ordered by their left edge. The
    // check for finite boxes in tsb_add_line keeps NaN out, which would break the sort's ordering.
    for (std::size_t i = 0; i < page.size(); ++i) keys.push_back({std::round(page[i].top * 10), page[i].left, i});
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if (a.top != b.top) return a.top > b.top;
        return a.left < b.left;
    });
    if (out.empty()) out.reserve(page.size());
    // The lines in `page` are moved from after this, so a caller has to clear or drop them.
    for (const SortKey& k : keys) out.push_back(std::move(page[k.at]));
}

}  // namespace

std::vector<Line> page_lines(const std::vector<dovel_edit::text::lines::TextLine>& lines,
                             std::uint64_t page) {
    std::vector<Line> found;
    found.reserve(lines.size());
    for (const auto& t : lines) tsb_add_line(t, page, found);
    std::vector<Line> out;
    tsb_append_in_reading_order(found, out);
    return out;
}

std::vector<Line> lines(const dovel_cos::document::Document& doc) {
    std::vector<Line> out;
    auto count = dovel_organize::page_count(doc);
    if (!count) return out;
    const std::uint64_t pages = std::min(*count, kStylePageLimit);
    // One walk of the page tree: its p-th page is the page a lookup of page
    // p finds (a lookup walks from the first page), and once it ends every
    // later lookup finds nothing.
    const dovel_model::DocumentSource source(doc);
    const auto tree = dovel_model::tree_root(source);
    if (!tree) return out;
    dovel_model::PageTree walk(source, *tree);
    dovel_edit::text::interp::FontShare fonts;
    std::vector<Line> page;
    for (std::uint64_t p = 0; p < pages; ++p) {
        auto found = walk.next();
        if (!found) break;
        // Each text line becomes a `Line` as soon as it is read, so that
        // the page's text lines are never held together.
        page.clear();
        auto read = dovel_edit::text::lines::each_line_in(
            doc, *found, true,
            [&](dovel_edit::text::lines::TextLine&& t) { tsb_add_line(t, p, page); }, &fonts);
        // A page that fails midway is left out whole, with the lines already taken from it. The
        // page number still counts on, so later lines keep their right page.
        if (!read) continue;
        tsb_append_in_reading_order(page, out);
    }
    return out;
}

std::vector<TextStyleUse> group_styles(const std::vector<Line>& lines) {
    struct Found {
        TextStyleUse use;
        // A page is counted when it differs from the page of the style's previous line, which is
        // right as long as the lines of one page come together.
        std::uint64_t last_page = 0;
    };
    std::vector<Found> found;
    using Key = std::tuple<std::string_view, bool, bool, std::int64_t>;
    // Found only by key, never walked in order.
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::string_view>()(std::get<0>(k));
            h = h * 31 + (std::get<1>(k) ? 2 : 0) + (std::get<2>(k) ? 1 : 0);
            return h * 1000003 ^ std::hash<std::int64_t>()(std::get<3>(k));
        }
    };
    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> index;
    for (const Line& l : lines) {
        // A matching size can lie across a bucket edge, as 12.2 in 48 and 12.3 in 49, so the
        // neighbours are searched too. That is enough while kStyleSizeTolerance is at most a
        // quarter of a point.
        const std::int64_t b = tsb_bucket(l.size);
        const std::int64_t lo = b == std::numeric_limits<std::int64_t>::min() ? b : b - 1;
        const std::int64_t hi = b == std::numeric_limits<std::int64_t>::max() ? b : b + 1;
        Found* taker = nullptr;
        for (std::int64_t k : {lo, b, hi}) {
            auto it = index.find(Key{l.font, l.bold, l.italic, k});
            if (it == index.end()) continue;
            for (std::size_t pos : it->second) {
                const auto& u = found[pos].use;
                // The size compared with is that of the group's first line and stays fixed, so a
                // group can't drift along slightly growing sizes.
                if (line_in(l, TextStyle{u.font, u.size, u.bold, u.italic})) {
                    taker = &found[pos];
                    break;
                }
            }
            if (taker) break;
        }
        if (taker) {
            taker->use.lines = tsb_plus_one(taker->use.lines);
            if (taker->last_page != l.page) {
                taker->use.pages = tsb_plus_one(taker->use.pages);
                taker->last_page = l.page;
            }
            continue;
        }
        Found f;
        f.use = TextStyleUse{l.font, l.size, l.bold, l.italic, tsb_first_chars(l.text, kStyleSampleMax), 1, 1};
        f.last_page = l.page;
        found.push_back(std::move(f));
        // The key views the line's font, which outlives the index.
        index[Key{l.font, l.bold, l.italic, b}].push_back(found.size() - 1);
    }
    std::vector<TextStyleUse> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.use));
    // What is equal in size and lines keeps the order of first appearance. The cut to
    // kStyleListLimit comes after the sort and so drops the smallest styles.
    std::stable_sort(out.begin(), out.end(), [](const TextStyleUse& a, const TextStyleUse& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.lines > b.lines;
    });
    if (out.size() > kStyleListLimit) out.resize(kStyleListLimit);
    return out;
}

std::vector<OutlineEntry> heading_entries(const std::vector<Line>& lines,
                                          const std::vector<TextStyle>& levels) {
    std::vector<OutlineEntry> out;
    if (lines.empty() || levels.empty()) return out;
    bool previous_heading = false;
    std::size_t last_level = 0;
    const Line* prev = nullptr;
    for (const Line& l : lines) {
        std::size_t level = levels.size();
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (line_in(l, levels[i])) {
                level = i;
                break;
            }
        }
        if (level == levels.size()) {
            // Any other line between two headings ends the first, even when the second would fit
            // as its next line.
            previous_heading = false;
            continue;
        }
        // At size 20, after a line from 700 down to 680, the next top must lie below 690 and above
        // 668: 676 joins, 660 starts a new entry. The two lines must also overlap sideways, so
        // headings in neighbouring columns stay apart.
        const bool continues = previous_heading && prev && last_level == level &&
                               l.top < prev->top - 0.5 * l.size && prev->right > l.left &&
                               l.right > prev->left && prev->bottom - l.top < 0.6 * l.size &&
                               !out.empty() && out.back().page == l.page;
        if (continues) {
            auto& title = out.back().title;
            // A title of 300 characters stays as it is.
            if (tsb_prefix_bytes(title, kHeadingTitleMax - 1) == title.size()) {
                title += ' ';
                title += l.text;
                // Cut by characters and not by bytes, so no UTF-8 sequence is split.
                title.resize(tsb_prefix_bytes(title, kHeadingTitleMax));
            }
        } else {
            // Tested just before a new entry, so the last one can still take in its following
            // lines.
            if (out.size() >= kHeadingLimit) return out;
            OutlineEntry e;
            e.top = l.top;
            e.title = tsb_first_chars(l.text, kHeadingTitleMax);
            e.page = l.page;
            // Levels start at one and have to fit a byte: index 0 gives 1, and 254 and above give
            // 255.
            e.level = level >= 255 ? 255 : static_cast<std::uint8_t>(level + 1);
            out.push_back(std::move(e));
        }
        // Set for joined lines as well, so a third line is measured against the second.
        prev = &l;
        last_level = level;
        previous_heading = true;
    }
    return out;
}

std::vector<TextStyleUse> styles(const dovel_cos::document::Document& doc) {
    return group_styles(lines(doc));
}

std::vector<OutlineEntry> headings(const dovel_cos::document::Document& doc,
                                   const std::vector<TextStyle>& levels) {
    // Without levels no line could match, so the document is not read at all.
    if (levels.empty()) return {};
    return heading_entries(lines(doc), levels);
}

}  // namespace dovel_engine::text_style_bookmarks
