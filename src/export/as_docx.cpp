#include "export/as_docx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <variant>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "export/as_html.h"
#include "export/flow.h"
#include "export/put.h"
#include "export/zip.h"

namespace dovel_export::as_docx {
namespace {

// A length written with three decimals, as "{:.3f}" writes it, through
// integers: the shapes' and boxes' positions are most of a drawn page's
// part, and a float's general formatting many times their cost.
struct Fixed3 {
    double v = 0;
};

// The text of `v` with three decimals in `text` (32 bytes), its end; none
// past 2^53 thousandths (and for what is not a number), which the float's
// own formatting writes.
inline char* fixed3_chars(double v, char* text) {
    if (!(std::fabs(v) < 9e12)) return nullptr;
    // Halves to even, as the exact decimal value of a tie is rounded.
    const double scaled = std::nearbyint(std::fabs(v) * 1000);
    const auto m = static_cast<std::int64_t>(scaled);
    // Sign, whole part, point and three digits, made in place.
    char* end = text;
    if (std::signbit(v)) *end++ = '-';
    end = std::to_chars(end, text + 28, m / 1000).ptr;
    const auto part = static_cast<int>(m % 1000);
    *end++ = '.';
    *end++ = static_cast<char>('0' + part / 100);
    *end++ = static_cast<char>('0' + part / 10 % 10);
    *end++ = static_cast<char>('0' + part % 10);
    return end;
}

// A Fixed3 as a piece of a part's XML.
void part(std::string& out, const Fixed3& f) {
    char text[32];
    if (const char* end = fixed3_chars(f.v, text)) out.append(text, static_cast<std::size_t>(end - text));
    else fmt::format_to(std::back_inserter(out), "{:.3f}", f.v);
}

}  // namespace
}  // namespace dovel_export::as_docx

template <>
struct fmt::formatter<dovel_export::as_docx::Fixed3> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const dovel_export::as_docx::Fixed3& f, Context& ctx) const {
        char text[32];
        if (const char* end = dovel_export::as_docx::fixed3_chars(f.v, text)) return std::copy(text, end, ctx.out());
        return fmt::format_to(ctx.out(), "{:.3f}", f.v);
    }
};

namespace dovel_export::as_docx {

namespace {

namespace l = layout;
using as_html::esc;

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr const char* kV = "urn:schemas-microsoft-com:vml";
constexpr const char* kW10 = "urn:schemas-microsoft-com:office:word";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kExactLine = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/>";
constexpr double kEmu = 12700;
constexpr double kLimit = 1584;  // points: the bounds of positioned shapes

std::int64_t rounded(double v) { return l::num::round_i64(v); }

// A font size in the half points of `w:sz`.
std::int64_t half_points(double size) {
    return std::isfinite(size) ? std::clamp(rounded(size * 2), std::int64_t{2}, std::int64_t{3276}) : 24;
}

// Rounded and clamped twips; `fallback` for a value that is not finite.
std::int64_t twips(double points, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
    if (!std::isfinite(points)) return fallback;
    return std::clamp(rounded(points * 20), lo, hi);
}

double clamp_or(double v, double lo, double hi, double fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// A box side: within the shape bounds, at least 1 point.
double side(double v) { return std::isfinite(v) ? std::max(std::clamp(v, -kLimit, kLimit), 1.0) : 1.0; }
double position(double v) { return clamp_or(v, -kLimit, kLimit, 0); }

// An angle negated, bounded and reduced into 0..360.
double turned(double angle) {
    const double a = clamp_or(-angle, -kLimit, kLimit, 0);
    double m = std::fmod(a, 360.0);
    if (m < 0) m += 360.0;
    return m;
}

// Bookmarks the outline's entries give a document at most.
constexpr std::size_t kMaxOutlineMarks = 10000;

// The name of the bookmark at the top of a page (from 1).
std::string page_mark(std::size_t page) { return fmt::format("Page{}", page); }

// The name of the bookmark of the k-th outline entry (from 1): its number
// and the ASCII letters and digits of its title, the rest as underscores,
// within the 40 characters a name may have.
std::string outline_mark(std::size_t k, std::string_view title) {
    std::string name = fmt::format("Outline{}_", k);
    for (const char c : title) {
        if (name.size() >= 40) break;
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word && name.back() == '_') continue;
        name += word ? c : '_';
    }
    while (name.back() == '_' && name.size() > 1) name.pop_back();
    return name;
}

// A title's words as a heading is matched with it: white space runs as
// one space, none at the ends, ASCII letters in lower case; past 400 bytes
// nothing (no heading is that long).
std::string outline_words(std::string_view text) {
    std::string out;
    if (text.size() > 400) return out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// A footnote's reference: its number, and whether it keeps the page's
// mark (else Word numbers it).
struct NoteMark {
    std::size_t id = 0;
    bool own = false;
};

struct Media {
    std::string name;
    const l::Image* image;
};

class Writer {
public:
    // The document's body is written after `head`, in the same string.
    Writer(std::span<const l::Page> pages, std::string head) : pages_(pages), out_(std::move(head)) {
        targeted_.assign(pages.size(), false);
        for (const auto& p : pages)
            for (const auto& b : p.blocks)
                if (b.target > 0 && b.target <= pages.size()) targeted_[b.target - 1] = true;
    }

    void page(std::size_t index) {
        make_room(index);
        const std::size_t start = out_.size();
        write_page(index);
        mark_page(index, start);
    }

    void write_page(std::size_t index) {
        page_notes_.clear();
        note_marks_.clear();
        // A page's footnotes are set as Word's own: the page without its
        // notes flows with each mark a footnote's reference, the notes in
        // the footnotes part. (Text boxes hold no footnotes: a page that is
        // placed keeps its notes and marks where the page shows them.)
        first_note_ = next_note_;
        first_numbered_ = numbered_;
        if (auto found = l::footnotes(pages_[index]); !found.empty()) {
            // Kept to the end: the media written later point at its pictures.
            stripped_.push_back(without_notes(pages_[index], found));
            if (write_page_as(index, stripped_.back(), true)) return;
            stripped_.pop_back();
        }
        page_notes_.clear();
        note_marks_.clear();
        next_note_ = first_note_;
        numbered_ = first_numbered_;
        write_page_as(index, pages_[index], false);
    }

    // Writes the page `p` stands for; false, writing nothing, where a page
    // with its notes taken out (`notes`) would not flow.
    bool write_page_as(std::size_t index, const l::Page& p, bool notes) {
        const std::int64_t w = twips(p.width, 144, 31680, 12240);
        const auto [left, right] = side_margins(p);
        text_width_ = static_cast<double>(w - left - right) / 20;
        text_right_ = static_cast<double>(w - right) / 20;
        text_left_ = static_cast<double>(left) / 20;
        page_ = index;
        const std::span<const l::Page> one(&p, 1);
        body_ = std::max(l::body_size(one), 1.0);
        bool last_was_table = false;
        std::optional<std::vector<l::Item>> items;
        bool placed = positioned(p);
        // A page whose flow would not fit on it (columns side by side, read
        // one after the other) is placed as the page shows it.
        if (!placed) {
            items = l::items(one);
            placed = !flow_fits(p, *items);
        }
        if (placed && notes) return false;
        drawn_shapes(p, placed);
        vertical_.reset();
        if (placed) positioned_page(p);
        else last_was_table = flowing_page(one, *items);
        const bool last = index + 1 == pages_.size();
        if (!last) {
            out_ += std::string("<w:p><w:pPr>") + kExactLine + section(p.width, p.height, side_margins(p), vertical_) +
                    "</w:pPr></w:p>";
        } else {
            if (last_was_table || (p.blocks.empty() && p.images.empty()))
                out_ += "<w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/></w:pPr></w:p>";
            out_ += section(p.width, p.height, side_margins(p), vertical_);
        }
        if (notes && !separator_) separator_ = twips(std::fmax(notes_rule_ - notes_top_, 6), 120, 1440, 240);
        footnotes_ += page_notes_;
        return true;
    }

    // Before page `index`: where the room left would not hold two more
    // pages at the pace of the pages so far, room for every page left at
    // that pace and a quarter more. The document part grows in a few
    // steps instead of doubling some twenty times, each step a copy of
    // the whole part into fresh memory (megabytes for a long document);
    // the room is never less than the part's own growth by half.
    void make_room(std::size_t index) {
        if (index == 0) return;
        const std::size_t pace = out_.size() / index;
        if (out_.capacity() - out_.size() >= 2 * pace) return;
        const std::size_t left = pages_.size() - index;
        out_.reserve(std::max(out_.size() + pace * left + pace * left / 4 + 2 * pace,
                              out_.capacity() + out_.capacity() / 2));
    }

    std::string document() && { return std::move(out_); }
    // The notes the pages' footnotes hold, each a footnote element.
    const std::string& footnotes() const { return footnotes_; }
    // The exact height (twips) of the separators' lines: the gap between
    // the first notes' rule and their first line, 6 points at least.
    std::int64_t separator_height() const { return separator_ ? *separator_ : 240; }

    const std::vector<Media>& media() const { return media_; }
    // The web addresses the document's links open, each once: link k (from
    // 1) is the k-th.
    const std::vector<std::string>& links() const { return links_; }
    std::vector<std::size_t> left_out() && { return std::move(left_out_); }

private:
    bool positioned(const l::Page& p) const {
        if (std::any_of(p.blocks.begin(), p.blocks.end(), [](const l::Block& b) { return std::fabs(b.angle) > 0.1; }))
            return true;
        if (p.blocks.empty()) return false;
        std::vector<std::pair<l::Rect, std::optional<std::size_t>>> anchors;
        for (const auto& image : p.images) anchors.emplace_back(image.rect, std::nullopt);
        // A band or panel the page draws under its text: the text is placed
        // on it where the page shows it.
        for (const auto& shape : p.shapes)
            if (shape.path.empty() && shape.rect[2] - shape.rect[0] >= 3 && shape.rect[3] - shape.rect[1] >= 3)
                anchors.emplace_back(shape.rect, std::nullopt);
        for (std::size_t i = 0; i < p.blocks.size(); ++i)
            if (p.blocks[i].size >= 2 * body_) anchors.emplace_back(p.blocks[i].rect, i);
        std::size_t comparisons = 0;
        for (const auto& [rect, self] : anchors)
            for (std::size_t j = 0; j < p.blocks.size(); ++j) {
                if (++comparisons > 1000000) return false;
                if (self && *self == j) continue;
                const double ox = l::num::horizontal_overlap(rect, p.blocks[j].rect);
                const double oy = l::num::vertical_overlap(rect, p.blocks[j].rect);
                if (std::isfinite(ox) && std::isfinite(oy) && ox > 0.5 && oy > 0.5) return true;
            }
        return false;
    }

    // The media number of a picture the limits admit; none past them.
    std::optional<std::size_t> admit(const l::Image& image) {
        const std::uint64_t size = image.data ? image.data->size() : 0;
        if (media_.size() < as_html::kMaxPictures && size <= as_html::kMaxPictureBytes - media_bytes_) {
            media_bytes_ += size;
            media_.push_back({fmt::format("image{}.{}", media_.size() + 1, image.ext), &image});
            return media_.size();
        }
        if (left_out_.empty() || left_out_.back() != page_) left_out_.push_back(page_);
        return std::nullopt;
    }

    std::string picture_body(std::size_t k, std::int64_t cx, std::int64_t cy, std::optional<std::int64_t> rot) const {
        return fmt::format(
            "<wp:docPr id=\"{0}\" name=\"Picture {0}\"/><wp:cNvGraphicFramePr/><a:graphic xmlns:a=\"{1}\">"
            "<a:graphicData uri=\"{2}\"><pic:pic xmlns:pic=\"{2}\"><pic:nvPicPr><pic:cNvPr id=\"{0}\" name=\"{3}\"/>"
            "<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg{0}\"/><a:stretch><a:fillRect/>"
            "</a:stretch></pic:blipFill><pic:spPr><a:xfrm{4}><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{5}\" cy=\"{6}\"/>"
            "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
            "</a:graphic>",
            k, kA, kPic, esc(media_[k - 1].name), rot ? fmt::format(" rot=\"{}\"", *rot) : std::string(), cx, cy);
    }

    // The rectangle an item covers: its runs' blocks, its table, its picture.
    static std::optional<l::Rect> item_rect(const l::Item& item) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            if (p->runs.empty()) return std::nullopt;
            l::Rect r = p->runs.front().block->rect;
            // A raised mark stands above its line: the line's own glyphs
            // give its top.
            for (const auto& run : p->runs) {
                if (run.block->raised && run.block != p->runs.front().block) continue;
                const l::Rect& b = run.block->rect;
                r = {std::fmin(r[0], b[0]), std::fmin(r[1], b[1]), std::fmax(r[2], b[2]), std::fmax(r[3], b[3])};
            }
            return r;
        }
        if (const auto* t = std::get_if<l::Table>(&item)) return t->rect;
        if (const auto* image = std::get_if<const l::Image*>(&item)) return (*image)->rect;
        return std::nullopt;
    }

    // Returns whether the last thing written was a table. Items that lie
    // inside one of the page's ruled boxes (a section of a form) are written
    // into the one cell of a table with that box's four borders, so the box
    // comes back around them; a box that holds only a ruled table is that
    // table's own border.
    bool flowing_page(std::span<const l::Page> one, const std::vector<l::Item>& items) {
        place_vertically(one.front(), items);
        const auto boxes = l::ruled_boxes(one.front().rules);
        std::vector<std::optional<std::size_t>> box_of(items.size());
        if (!boxes.empty())
            for (std::size_t i = 0; i < items.size(); ++i)
                if (const auto r = item_rect(items[i]))
                    for (std::size_t k = 0; k < boxes.size() && !box_of[i]; ++k)
                        if (l::inside_box(*r, boxes[k])) box_of[i] = k;
        bool previous_table = false;
        for (std::size_t i = 0; i < items.size();) {
            std::size_t end = i + 1;
            if (box_of[i])
                while (end < items.size() && box_of[end] == box_of[i]) ++end;
            const auto* only = end == i + 1 ? std::get_if<l::Table>(&items[i]) : nullptr;
            if (!box_of[i] || (only && only->borders)) {
                previous_table = write_item(items[i], previous_table);
                i = end;
                continue;
            }
            if (previous_table) out_ += "<w:p/>";
            const l::Rect& box = boxes[*box_of[i]];
            const std::int64_t width = twips(box[2] - box[0], 240, 31680, 240);
            constexpr const char* kLine = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"";
            out_ += fmt::format(
                "<w:tbl><w:tblPr><w:tblW w:w=\"{0}\" w:type=\"dxa\"/><w:tblBorders><w:top {1}/><w:left {1}/>"
                "<w:bottom {1}/><w:right {1}/><w:insideH w:val=\"nil\"/><w:insideV w:val=\"nil\"/></w:tblBorders>"
                "<w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"{0}\"/></w:tblGrid><w:tr><w:tc>"
                "<w:tcPr><w:tcW w:w=\"{0}\" w:type=\"dxa\"/></w:tcPr>",
                width, kLine);
            bool inner_table = false;
            // Inside the box the items follow one another; after it the
            // page goes on below the box.
            const bool placing = placing_;
            placing_ = false;
            for (; i < end; ++i) inner_table = write_item(items[i], inner_table);
            placing_ = placing;
            cursor_ = std::fmax(cursor_, page_height_ - box[1]);
            // A cell ends with a paragraph.
            if (inner_table) out_ += "<w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/></w:pPr></w:p>";
            out_ += "</w:tc></w:tr></w:tbl>";
            previous_table = true;
        }
        return previous_table;
    }

    // A paragraph's indents on a flowing page: its lines after the first
    // start where the page starts them, its first line where the page
    // starts it (before or after the others).
    std::string indents(const l::Paragraph& p) const {
        if (p.runs.empty() || dovel_export::flow::right_to_left(p.runs)) return {};
        double top = -INFINITY, size = 0;
        for (const auto& run : p.runs) {
            if (run.block->raised) continue;
            top = std::fmax(top, run.block->rect[1]);
            size = std::fmax(size, run.block->size);
        }
        double first = INFINITY, others = INFINITY;
        for (const auto& run : p.runs) {
            if (run.block->raised) continue;
            const double x = run.block->rect[0];
            if (!std::isfinite(x)) continue;
            if (top - run.block->rect[1] <= 0.5 * size) first = std::fmin(first, x);
            else others = std::fmin(others, x);
        }
        if (!std::isfinite(first)) return {};
        if (!std::isfinite(others)) others = first;
        const std::int64_t left = std::clamp(rounded((others - text_left_) * 20), std::int64_t{0}, std::int64_t{31680});
        const std::int64_t line = std::clamp(rounded((first - text_left_) * 20), std::int64_t{0}, std::int64_t{31680}) - left;
        if (left == 0 && line == 0) return {};
        if (line == 0) return fmt::format(FMT_COMPILE("<w:ind w:left=\"{}\"/>"), left);
        if (line < 0) return fmt::format(FMT_COMPILE("<w:ind w:left=\"{}\" w:hanging=\"{}\"/>"), left, -line);
        return fmt::format(FMT_COMPILE("<w:ind w:left=\"{}\" w:firstLine=\"{}\"/>"), left, line);
    }

    // Writes one item; returns whether it was a table.
    bool write_item(const l::Item& item, bool previous_table) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            out_ += "<w:p>";
            std::string spacing = placing_ ? placed_spacing(*p) : std::string();
            // A right-to-left paragraph is marked so: it reads and aligns
            // from the right; one the page sets at the left, short of the
            // text's right side, is aligned to its end, which in such a
            // paragraph is the left.
            if (placing_) spacing += indents(*p);
            if (dovel_export::flow::right_to_left(p->runs)) {
                spacing = "<w:bidi/>" + spacing;
                const auto r = item_rect(item);
                const double size = p->runs.front().block->size;
                if (r && (*r)[2] < text_right_ - std::fmax(0.1 * text_width_, 3 * size)) spacing += "<w:jc w:val=\"right\"/>";
            }
            const std::uint32_t level = outline_level(*p).value_or(p->level);
            if (level == 1 || level == 2)
                fmt::format_to(std::back_inserter(out_), FMT_COMPILE("<w:pPr><w:pStyle w:val=\"Heading{}\"/>{}</w:pPr>"), level, spacing);
            else if (!spacing.empty()) {
                out_ += "<w:pPr>";
                out_ += spacing;
                out_ += "</w:pPr>";
            }
            for (const auto& r : p->runs) {
                if (!note_marks_.empty())
                    if (const auto at = note_marks_.find(r.block); at != note_marks_.end()) {
                        note_reference(r, at->second);
                        continue;
                    }
                const bool link = open_link(*r.block);
                run_xml_to(out_, r.text, r.block->size, r.block->bold, r.block->italic, r.block->color, r.block->family,
                           r.block->tracking);
                if (link) out_ += "</w:hyperlink>";
            }
            out_ += "</w:p>";
        } else if (const auto* t = std::get_if<l::Table>(&item)) {
            if (previous_table) out_ += "<w:p/>";
            write_table(*t);
            if (placing_) cursor_ = std::fmax(cursor_, page_height_ - t->rect[1]);
            return true;
        } else if (const auto* image = std::get_if<const l::Image*>(&item)) {
            const l::Rect& r = (*image)->rect;
            const double w = std::fmax(r[2] - r[0], 1);
            const double h = std::fmax(r[3] - r[1], 1);
            const double scale = std::fmin(text_width_ / w, 1);
            // On a flowing page the picture's paragraph starts where the
            // page shows the picture: the gap above it, its left edge.
            std::string where;
            if (placing_) {
                const double top = page_height_ - r[3];
                // The reader sets the picture on a line of its default
                // font, which adds up to kPictureLine below it.
                const double room = std::fmax(limit_ - cursor_ - h * scale - kPictureLine, 0);
                const double before = std::isfinite(top) ? std::clamp(top - cursor_, 0.0, room) : 0;
                where = fmt::format("<w:pPr><w:spacing w:before=\"{}\" w:after=\"0\"/>", twips(before, 0, 31680, 0));
                if (const auto ind = std::isfinite(r[0]) ? std::clamp(rounded((r[0] - text_left_) * 20), std::int64_t{0},
                                                                      std::int64_t{31680})
                                                         : 0;
                    ind > 0)
                    where += fmt::format("<w:ind w:left=\"{}\"/>", ind);
                where += "</w:pPr>";
                cursor_ = std::fmax(cursor_ + before + h * scale + kPictureLine, page_height_ - r[1]);
            }
            const auto k = admit(**image);
            if (k) {
                const auto cx = rounded(w * scale * kEmu);
                const auto cy = rounded(h * scale * kEmu);
                out_ += fmt::format("<w:p>{}<w:r><w:drawing><wp:inline><wp:extent cx=\"{}\" cy=\"{}\"/>{}</wp:inline>"
                                    "</w:drawing></w:r></w:p>",
                                    where, cx, cy, picture_body(*k, cx, cy, std::nullopt));
            }
        } else {
            out_ += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
        }
        return false;
    }

    void write_table(const l::Table& t) {
        auto border = [&](const char* name, bool on) {
            return on ? fmt::format("<w:{} w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>", name)
                      : fmt::format("<w:{} w:val=\"nil\"/>", name);
        };
        const auto& b = t.borders;
        // The grid from the table's own geometry: each column from its left
        // edge to the next one's, the last to the table's right edge, the
        // whole as wide as the table (rounded widths carry their remainder).
        std::vector<double> bounds = t.columns;
        bounds.push_back(t.rect[2]);
        std::vector<std::int64_t> grid;
        std::int64_t table_width = 0;
        double at = 0;
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            at += std::fmax(bounds[i + 1] - bounds[i], 3);
            const std::int64_t edge = std::clamp(rounded(at * 20), table_width + 60, table_width + 31680);
            grid.push_back(edge - table_width);
            table_width = edge;
        }
        out_ += fmt::format("<w:tbl><w:tblPr><w:tblW w:w=\"{}\" w:type=\"dxa\"/>", table_width);
        // On a flowing page the table starts where the page starts it.
        if (placing_ && std::isfinite(t.rect[0]))
            if (const auto ind = std::clamp(rounded((t.rect[0] - text_left_) * 20), std::int64_t{0}, std::int64_t{31680}); ind > 0)
                fmt::format_to(std::back_inserter(out_), "<w:tblInd w:w=\"{}\" w:type=\"dxa\"/>", ind);
        out_ += "<w:tblBorders>";
        out_ += border("top", b && b->top) + border("left", b && b->left) + border("bottom", b && b->bottom) +
                border("right", b && b->right) + border("insideH", b.has_value()) + border("insideV", b.has_value());
        out_ += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/>"
                "<w:right w:w=\"0\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
        for (const auto g : grid) out_ += fmt::format("<w:gridCol w:w=\"{}\"/>", g);
        out_ += "</w:tblGrid>";
        for (const auto& row : t.rows) {
            out_ += "<w:tr>";
            std::size_t at = 0;
            for (const auto& c : row) {
                std::int64_t width = 0;
                for (std::size_t k = at; k < grid.size() && k < at + c.span; ++k) width += grid[k];
                fmt::format_to(std::back_inserter(out_), FMT_COMPILE("<w:tc><w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/>"), width);
                if (c.span >= 2) fmt::format_to(std::back_inserter(out_), FMT_COMPILE("<w:gridSpan w:val=\"{}\"/>"), c.span);
                out_ += "</w:tcPr><w:p>";
                // On a flowing page a cell's lines are set 1.1 times their
                // size apart, nothing before or after, so the table keeps
                // the height the page gives it.
                if (placing_ && c.size > 0 && std::isfinite(c.size))
                    fmt::format_to(std::back_inserter(out_),
                                   FMT_COMPILE("<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"{}\" "
                                               "w:lineRule=\"exact\"/></w:pPr>"),
                                   twips(1.1 * c.size, 20, 31680, 240));
                run_xml_to(out_, c.text, c.size, c.bold, c.italic, c.color, c.family);
                out_ += "</w:p></w:tc>";
                at += c.span;
            }
            for (; at < grid.size(); ++at) out_ += "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr><w:p/></w:tc>";
            out_ += "</w:tr>";
        }
        out_ += "</w:tbl>";
    }

    // What the page draws, anchored to the page behind its text and
    // pictures, in one paragraph of its own. A flowing page whose rules
    // close boxes (written as bordered cells) keeps only its shapes at
    // least 3 points each way, so that no rule is drawn twice.
    void drawn_shapes(const l::Page& p, bool placed) {
        if (p.shapes.empty()) return;
        const bool thin_too = placed || l::ruled_boxes(p.rules).empty();
        bool any = false;
        // Below every text box and picture, later shapes over earlier ones.
        std::int64_t z = -2 - static_cast<std::int64_t>(p.shapes.size());
        auto drawn = [&](const l::Shape& shape) {
            const double w = shape.rect[2] - shape.rect[0], h = shape.rect[3] - shape.rect[1];
            if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
            return thin_too || (w >= 3 && h >= 3);
        };
        for (std::size_t i = 0; i < p.shapes.size(); ++i) {
            const auto& shape = p.shapes[i];
            ++z;
            if (!drawn(shape)) continue;
            const double w = shape.rect[2] - shape.rect[0], h = shape.rect[3] - shape.rect[1];
            if (!any) out_ += std::string("<w:p><w:pPr>") + kExactLine + "</w:pPr>";
            any = true;
            if (shapes_ < std::numeric_limits<std::uint64_t>::max()) ++shapes_;
            const auto colour = hex(shape.color);
            if (!shape.path.empty()) {
                // Stroked neighbours of one paint are figures of this one's
                // outline; the later ones keep their places above it.
                const std::size_t end = l::joined_end(p.shapes, i, drawn);
                outline(p, std::span(p.shapes).subspan(i, end - i), z - 1,
                        colour ? std::string_view(*colour) : std::string_view("000000"));
                z += static_cast<std::int64_t>(end - i - 1);
                i = end - 1;
                continue;
            }
            put::to(out_, "<w:r><w:pict><v:rect id=\"Shape", shapes_, "\" style=\"position:absolute;margin-left:",
                    Fixed3{position(shape.rect[0])}, "pt;margin-top:", Fixed3{position(p.height - shape.rect[3])},
                    "pt;width:", Fixed3{side(w)}, "pt;height:", Fixed3{side(h)}, "pt;z-index:", z - 1,
                    ";mso-position-horizontal-relative:page;mso-position-vertical-relative:page\" fillcolor=\"#",
                    colour ? std::string_view(*colour) : std::string_view("000000"),
                    "\" stroked=\"f\"><w10:wrap type=\"none\"/></v:rect></w:pict></w:r>");
        }
        if (any) out_ += "</w:p>";
    }

    // A drawn outline (a curve, a polygon, a slanted line) as a shape of
    // its path over its box, in hundredths of a point from the box's top
    // left corner, filled without an outline or stroked without a fill.
    // The figures of `pieces` (one outline, or stroked outlines of one
    // paint joined) make one shape over the box around them.
    void outline(const l::Page& p, std::span<const l::Shape> pieces, std::int64_t z, std::string_view colour) {
        const l::Shape& shape = pieces.front();
        l::Rect box = shape.rect;
        for (const auto& piece : pieces.subspan(1))
            box = {std::fmin(box[0], piece.rect[0]), std::fmin(box[1], piece.rect[1]), std::fmax(box[2], piece.rect[2]),
                   std::fmax(box[3], piece.rect[3])};
        const double left = position(box[0]), top = position(p.height - box[3]);
        const double w = side(box[2] - box[0]), h = side(box[3] - box[1]);
        put::to(out_, "<w:r><w:pict><v:shape id=\"Shape", shapes_, "\" style=\"position:absolute;margin-left:", Fixed3{left},
                "pt;margin-top:", Fixed3{top}, "pt;width:", Fixed3{w}, "pt;height:", Fixed3{h}, "pt;z-index:", z,
                ";mso-position-horizontal-relative:page;mso-position-vertical-relative:page\" coordsize=\"",
                l::num::round_i64(w * 100), ",", l::num::round_i64(h * 100), "\" path=\"");
        auto at = [&](char lead, double x, double y) {
            const auto u = l::num::round_i64(std::clamp((x - box[0]) * 100, 0.0, w * 100));
            const auto v = l::num::round_i64(std::clamp((box[3] - y) * 100, 0.0, h * 100));
            char text[48];
            text[0] = lead;
            char* end = std::to_chars(text + 1, text + 22, u).ptr;
            *end++ = ',';
            end = std::to_chars(end, text + sizeof text, v).ptr;
            out_.append(text, static_cast<std::size_t>(end - text));
        };
        for (const auto& piece : pieces)
            for (const auto& step : piece.path) {
                switch (step.kind) {
                    case l::PathStep::Move: at('m', step.p[0], step.p[1]); break;
                    case l::PathStep::Line: at('l', step.p[0], step.p[1]); break;
                    case l::PathStep::Curve:
                        at('c', step.p[0], step.p[1]);
                        at(',', step.p[2], step.p[3]);
                        at(',', step.p[4], step.p[5]);
                        break;
                    case l::PathStep::Close: out_ += 'x'; break;
                }
            }
        out_ += "e\" ";
        if (shape.stroke > 0)
            put::to(out_, "filled=\"f\" strokecolor=\"#", colour, "\" strokeweight=\"", Fixed3{side(shape.stroke)}, "pt\"");
        else
            put::to(out_, "fillcolor=\"#", colour, "\" stroked=\"f\"");
        out_ += "><w10:wrap type=\"none\"/></v:shape></w:pict></w:r>";
    }

    void positioned_page(const l::Page& p) {
        out_ += std::string("<w:p><w:pPr>") + kExactLine + "</w:pPr>";
        const double r = l::page_rotation(p.blocks);
        const bool turn = std::isfinite(r) && std::fabs(r) > 0.1;
        std::vector<l::Entry<std::size_t>> entries;
        for (std::size_t i = 0; i < p.blocks.size(); ++i) {
            const l::Rect box = turn ? l::turned_back(p.blocks[i].rect, r) : p.blocks[i].rect;
            const bool mark = flow::text::is_check_mark(flow::text::first_char(flow::text::trim_start(p.blocks[i].text)));
            entries.push_back({box, clamp_or(p.blocks[i].size, 1, 200, p.blocks[i].size), i, mark});
        }
        for (std::size_t i : l::reading_order(std::move(entries))) text_box(p, p.blocks[i]);
        for (const auto& image : p.images) anchored_picture(p, image);
        out_ += "</w:p>";
    }

    void text_box(const l::Page& p, const l::Block& b) {
        if (shapes_ < std::numeric_limits<std::uint64_t>::max()) ++shapes_;
        const double angle = turned(b.angle);
        const double w0 = side(b.rect[2] - b.rect[0]);
        const double h0 = side(b.rect[3] - b.rect[1]);
        const double h = std::fabs(b.angle) > 0.1 ? side(b.size) : h0;
        // Upright boxes 15 % wider than their text, so that the reader's
        // face, wider than the page's, does not break the line.
        double w = w0 * 1.15;
        if (angle != 0) {
            const double rad = angle * std::numbers::pi / 180;
            const double s = std::fabs(std::sin(rad));
            const double c = std::fabs(std::cos(rad));
            w = side(c >= s ? (w0 - s * h) / c : (h0 - c * h) / s);
        }
        // A right-to-left line ends at its box's right side, where the
        // page ends it.
        const bool rtl = dovel_export::flow::text::right_to_left(b.text);
        const double left = position(angle != 0 ? b.rect[0] + (w0 - w) / 2 : rtl ? b.rect[2] - w : b.rect[0]);
        const double top = position(p.height - b.rect[3] + (h0 - h) / 2);
        const int z = b.size < 2 * body_ ? 1 : -2;
        put::to(out_, "<w:r><w:pict><v:rect id=\"Text", shapes_, "\" style=\"position:absolute;margin-left:", Fixed3{left},
                "pt;margin-top:", Fixed3{top}, "pt;width:", Fixed3{w}, "pt;height:", Fixed3{h}, "pt;rotation:", Fixed3{angle},
                ";z-index:", z,
                ";mso-position-horizontal-relative:page;mso-position-vertical-relative:page\" filled=\"f\" stroked=\"f\">"
                "<v:textbox inset=\"0,0,0,0\" style=\"mso-fit-shape-to-text:t\"><w:txbxContent><w:p><w:pPr>",
                rtl ? "<w:bidi/>" : "", "<w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr>");
        // The block's run straight after the box's head.
        const bool link = open_link(b);
        run_xml_to(out_, b.text, b.size, b.bold, b.italic, b.color, b.family, b.tracking);
        if (link) out_ += "</w:hyperlink>";
        out_ += "</w:p></w:txbxContent></v:textbox><w10:wrap type=\"none\"/></v:rect></w:pict></w:r>";
    }

    void anchored_picture(const l::Page& p, const l::Image& image) {
        const auto k = admit(image);
        if (!k) return;
        if (shapes_ < std::numeric_limits<std::uint64_t>::max()) ++shapes_;
        const double width = side(image.width);
        const double height = side(image.height);
        const auto x = rounded(position(((image.rect[0] + image.rect[2]) - width) / 2) * kEmu);
        const auto y = rounded(position(p.height - (image.rect[1] + image.rect[3] + height) / 2) * kEmu);
        const auto cx = rounded(width * kEmu);
        const auto cy = rounded(height * kEmu);
        const auto rot = rounded(turned(image.angle) * 60000);
        out_ += fmt::format(
            "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
            "relativeHeight=\"{}\" behindDoc=\"1\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
            "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"page\"><wp:posOffset>{}</wp:posOffset>"
            "</wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>{}</wp:posOffset></wp:positionV>"
            "<wp:extent cx=\"{}\" cy=\"{}\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/>{}"
            "</wp:anchor></w:drawing></w:r>",
            *k + 1, x, y, cx, cy, picture_body(*k, cx, cy, rot));
    }

    std::span<const l::Page> pages_;
    std::string out_;
    // The number of a link's address among the document's (from 1); 0 for
    // no link, or past kMaxLinks addresses.
    std::size_t link_of(const std::string& address) {
        if (address.empty()) return 0;
        const auto [at, added] = link_numbers_.try_emplace(address, links_.size() + 1);
        if (added) {
            if (links_.size() >= as_html::kMaxLinks) {
                link_numbers_.erase(at);
                return 0;
            }
            links_.push_back(address);
        }
        return at->second;
    }

    // The heading level of a paragraph whose words are the title of an
    // outline entry that goes to its page: 1 for a top entry, 2 below.
    std::optional<std::uint32_t> outline_level(const l::Paragraph& p) const {
        const auto& entries = pages_[page_].outline;
        if (entries.empty()) return std::nullopt;
        std::string text;
        for (const auto& r : p.runs) {
            if (!text.empty()) text += ' ';
            text += r.text;
        }
        const std::string words = outline_words(text);
        if (words.empty()) return std::nullopt;
        for (const auto& e : entries)
            if (outline_words(e.title) == words) return std::min<std::uint32_t>(std::max<std::uint32_t>(e.level, 1), 2);
        return std::nullopt;
    }

    // Opens the hyperlink of a block under a link: to a web address (an
    // external relationship) or to the bookmark at the top of a page of the
    // document; whether one was opened.
    bool open_link(const l::Block& b) {
        if (const std::size_t link = link_of(b.link)) {
            fmt::format_to(std::back_inserter(out_), "<w:hyperlink r:id=\"rIdLink{}\">", link);
            return true;
        }
        if (b.target > 0 && b.target <= pages_.size()) {
            fmt::format_to(std::back_inserter(out_), "<w:hyperlink w:anchor=\"{}\" w:history=\"1\">", page_mark(b.target));
            return true;
        }
        return false;
    }

    // The page without its notes' blocks, each of its footnotes' marks
    // noted with the footnote it refers to, and the notes written to
    // `page_notes_`.
    l::Page without_notes(const l::Page& page, const std::vector<l::Footnote>& found) {
        std::vector<std::optional<std::size_t>> mark_of(page.blocks.size());
        std::vector<bool> in_note(page.blocks.size(), false);
        for (std::size_t k = 0; k < found.size(); ++k) {
            mark_of[found[k].mark] = k;
            for (const std::size_t i : found[k].note) in_note[i] = true;
        }
        l::Page out;
        out.background = page.background;
        out.images = page.images;
        out.rules = page.rules;
        out.shapes = page.shapes;
        out.outline = page.outline;
        out.width = page.width;
        out.height = page.height;
        std::vector<std::optional<std::size_t>> note_at;  // per kept block
        for (std::size_t i = 0; i < page.blocks.size(); ++i) {
            if (in_note[i]) continue;
            out.blocks.push_back(page.blocks[i]);
            note_at.push_back(mark_of[i]);
        }
        // The rules the notes sit under go with them.
        double top = -INFINITY, bottom = INFINITY;
        for (const auto& f : found) {
            top = std::fmax(top, f.area[3]);
            bottom = std::fmin(bottom, f.area[1]);
            std::erase_if(out.rules, [&](const l::Rule& r) { return l::num::same(r[1], f.rule); });
            std::erase_if(out.shapes, [&](const l::Shape& s) {
                return s.path.empty() && s.rect[1] <= f.rule + 0.5 && s.rect[3] >= f.rule - 0.5 && s.rect[3] - s.rect[1] <= 2;
            });
        }
        notes_top_ = top;
        notes_bottom_ = bottom;
        notes_rule_ = found.front().rule;
        // A note numbered as Word numbers its notes (the ones before it
        // that are so numbered, plus one) is numbered by Word; one of
        // another mark keeps its own.
        std::vector<bool> own(found.size());
        for (std::size_t k = 0; k < found.size(); ++k) {
            own[k] = found[k].label != fmt::format("{}", numbered_ + 1);
            if (!own[k]) ++numbered_;
        }
        for (std::size_t i = 0; i < out.blocks.size(); ++i)
            if (note_at[i]) note_marks_.emplace(&out.blocks[i], NoteMark{next_note_ + *note_at[i], own[*note_at[i]]});
        for (std::size_t k = 0; k < found.size(); ++k) write_note(page, found[k], next_note_ + k, own[k]);
        next_note_ += found.size();
        return out;
    }

    // One footnote's element: its mark as the page sets it, then its text,
    // its lines at the page's pitch.
    void write_note(const l::Page& page, const l::Footnote& f, std::size_t id, bool own) {
        namespace ft = dovel_export::flow::text;
        if (f.note.empty()) return;
        const l::Block& first = page.blocks[f.note.front()];
        double size = first.size;
        std::size_t lines = 1;
        for (std::size_t k = 1; k < f.note.size(); ++k)
            if (!l::num::same_line(page.blocks[f.note[k]].rect, page.blocks[f.note[k - 1]].rect) &&
                page.blocks[f.note[k]].rect[3] < page.blocks[f.note[k - 1]].rect[1] + 0.5 * size)
                ++lines;
        const double height = f.area[3] - f.area[1];
        const double line = std::fmax(std::isfinite(height) ? height / static_cast<double>(lines) : 0, 1.1 * size);
        fmt::format_to(std::back_inserter(page_notes_),
                       "<w:footnote w:id=\"{}\"><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"{}\" "
                       "w:lineRule=\"exact\"/></w:pPr>",
                       id, twips(line, 20, 31680, 240));
        fmt::format_to(std::back_inserter(page_notes_),
                       "<w:r><w:rPr><w:sz w:val=\"{}\"/><w:vertAlign w:val=\"superscript\"/></w:rPr>", half_points(size));
        if (own) {
            page_notes_ += "<w:t>";
            esc_to(page_notes_, f.label);
            page_notes_ += "</w:t></w:r>";
        } else {
            page_notes_ += "<w:footnoteRef/></w:r>";
        }
        const l::Block* previous = nullptr;
        for (std::size_t k = 0; k < f.note.size(); ++k) {
            const l::Block& b = page.blocks[f.note[k]];
            std::string_view text = b.text;
            if (k == 0) {
                // The note's own mark is the one above.
                const std::string_view t = ft::trim_start(text);
                text = t.substr(std::min(f.label.size(), t.size()));
                if (ft::trim(text).empty()) continue;
            }
            std::string piece(text);
            if (previous) {
                const bool ends_white = ft::is_white_space(ft::last_char(previous->text));
                const bool starts_white = ft::is_white_space(ft::first_char(piece));
                const bool new_line = !l::num::same_line(previous->rect, b.rect);
                const bool hyphen = new_line && ft::last_char(ft::trim_end(previous->text)) == U'-';
                if (!ends_white && !starts_white && !hyphen &&
                    (new_line || previous->space_after || b.space_before || b.rect[0] - previous->rect[2] > 0.12 * b.size))
                    piece.insert(0, " ");
            } else {
                piece = std::string(ft::trim_start(piece));
                piece.insert(0, " ");
            }
            previous = &b;
            run_xml_to(page_notes_, piece, b.size, b.bold, b.italic, b.color, b.family);
        }
        page_notes_ += "</w:p></w:footnote>";
    }

    // A footnote's reference where its mark stands: the page's mark,
    // raised, then the white space that followed it.
    void note_reference(const l::Run& r, NoteMark mark) {
        namespace ft = dovel_export::flow::text;
        const l::Block& b = *r.block;
        out_ += "<w:r><w:rPr>";
        if (const auto face = face_of(b.family); !face.empty())
            fmt::format_to(std::back_inserter(out_), "<w:rFonts w:ascii=\"{0}\" w:hAnsi=\"{0}\" w:cs=\"{0}\"/>", face);
        if (const auto h = hex(b.color)) out_ += "<w:color w:val=\"" + *h + "\"/>";
        fmt::format_to(std::back_inserter(out_),
                       "<w:sz w:val=\"{}\"/><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference {}"
                       "w:id=\"{}\"/>",
                       half_points(b.size), mark.own ? "w:customMarkFollows=\"1\" " : "", mark.id);
        const std::string_view label = ft::trim(r.text);
        if (mark.own) {
            out_ += "<w:t>";
            esc_to(out_, label);
            out_ += "</w:t>";
        }
        out_ += "</w:r>";
        const std::string_view text = r.text;
        const std::size_t end = text.find(label) + label.size();
        if (end < text.size()) run_xml_to(out_, text.substr(end), b.size, b.bold, b.italic, b.color, b.family);
    }

    // The bookmarks at the top of the page `index` (from 0): the page's own
    // when a link goes to it, and one for each outline entry that goes to it,
    // each empty; put into the page's first paragraph (one of its own for a
    // page that writes none).
    void mark_page(std::size_t index, std::size_t start) {
        const l::Page& p = pages_[index];
        std::string marks;
        auto add = [&](const std::string& name) {
            fmt::format_to(std::back_inserter(marks), "<w:bookmarkStart w:id=\"{0}\" w:name=\"{1}\"/><w:bookmarkEnd w:id=\"{0}\"/>",
                           bookmarks_, esc(name));
            ++bookmarks_;
        };
        if (index < targeted_.size() && targeted_[index]) add(page_mark(index + 1));
        for (const auto& entry : p.outline) {
            if (outline_marks_ >= kMaxOutlineMarks) break;
            add(outline_mark(++outline_marks_, entry.title));
        }
        if (marks.empty()) return;
        std::size_t at = start;
        while (true) {
            at = out_.find("<w:p", at);
            if (at == std::string::npos || out_.compare(at, 5, "<w:p>") == 0 || out_.compare(at, 5, "<w:p ") == 0) break;
            at += 4;
        }
        if (at == std::string::npos) {
            out_.insert(start, "<w:p>" + marks + "</w:p>");
            return;
        }
        std::size_t after = out_.find('>', at) + 1;
        if (out_.compare(after, 8, "<w:pPr/>") == 0) after += 8;
        else if (out_.compare(after, 7, "<w:pPr>") == 0) after = out_.find("</w:pPr>", after) + 8;
        out_.insert(after, marks);
    }

    std::vector<Media> media_;
    std::deque<l::Page> stripped_;  // the pages written without their notes
    std::string footnotes_;
    std::string page_notes_;  // the notes of the page being written
    std::map<const l::Block*, NoteMark> note_marks_;  // a mark's block: its footnote
    std::size_t numbered_ = 0;  // footnotes Word numbers
    std::size_t first_numbered_ = 0;
    std::size_t next_note_ = 1;
    std::size_t first_note_ = 1;  // the page's first footnote
    std::optional<std::int64_t> separator_;
    double notes_top_ = 0, notes_bottom_ = 0, notes_rule_ = 0;
    std::vector<bool> targeted_;  // per page: a link goes to it
    std::uint64_t bookmarks_ = 0;
    std::size_t outline_marks_ = 0;
    std::vector<std::string> links_;
    std::map<std::string, std::size_t, std::less<>> link_numbers_;
    std::uint64_t media_bytes_ = 0;
    std::vector<std::size_t> left_out_;
    std::uint64_t shapes_ = 0;
    // The page's top and bottom margins (points from the page's top and
    // bottom edges to its first and last items, an inch at most, and room
    // below the last for the break that ends the page), and where the
    // export's flow stands on it: a flowing page's paragraphs are set at
    // the page's line pitch and the gap above each, so that every page
    // keeps one page.
    void place_vertically(const l::Page& p, const std::vector<l::Item>& items) {
        page_height_ = p.height;
        double top = INFINITY, bottom = -INFINITY;
        for (const auto& item : items)
            if (const auto r = item_rect(item); r && std::isfinite((*r)[1]) && std::isfinite((*r)[3])) {
                top = std::fmin(top, p.height - (*r)[3]);
                bottom = std::fmax(bottom, p.height - (*r)[1]);
            }
        placing_ = std::isfinite(top) && std::isfinite(bottom) && std::isfinite(p.height) && p.height > 0;
        if (!placing_) return;
        const std::int64_t h = twips(p.height, 144, 31680, 12240);
        const std::int64_t most = std::min<std::int64_t>(h / 8, 1440);
        // Room above the first item for the lift its lines may need (see
        // placed_spacing).
        const std::int64_t t = std::clamp(l::num::round_i64((top - kLiftRoom) * 20), std::int64_t{0}, most);
        // A page with footnotes ends where its notes end; its flow above
        // their rule.
        const bool notes = !note_marks_.empty();
        if (notes) bottom = std::fmax(bottom, p.height - notes_bottom_);
        const std::int64_t b =
            std::clamp(l::num::round_i64((p.height - bottom - kRoomBelow) * 20), std::int64_t{0}, most);
        vertical_ = std::pair{t, b};
        cursor_ = static_cast<double>(t) / 20;
        // The lowest a paragraph may end: above the bottom margin and the
        // point-high break that ends the page.
        limit_ = p.height - static_cast<double>(b) / 20 - 1;
        if (notes) limit_ = std::fmin(limit_, p.height - notes_rule_);
    }

    // A paragraph's spacing on a flowing page: the gap between where the
    // flow stands and its top before it, nothing after, its lines at the
    // page's pitch (its height over its lines; at least 1.1 times its
    // size, so no glyph is cut).
    std::string placed_spacing(const l::Paragraph& p) {
        const auto r = item_rect(p);
        if (!r || p.runs.empty()) return {};
        double size = 0;
        std::vector<double> bottoms;
        for (const auto& run : p.runs) {
            size = std::fmax(size, run.block->size);
            if (!run.block->raised) bottoms.push_back(run.block->rect[1]);
        }
        if (bottoms.empty()) bottoms.push_back((*r)[1]);
        if (!(size > 0) || !std::isfinite(size)) return {};
        std::sort(bottoms.begin(), bottoms.end(), [](double a, double b) { return l::num::less(b, a); });
        std::size_t lines = 1;
        for (std::size_t k = 1; k < bottoms.size(); ++k)
            if (bottoms[k - 1] - bottoms[k] > 0.5 * size) ++lines;
        const double height = (*r)[3] - (*r)[1];
        const double line = std::fmax(std::isfinite(height) ? height / static_cast<double>(lines) : 0, 1.1 * size);
        const double top = page_height_ - (*r)[3];
        // The gap above, never so much that the paragraph would end below
        // the page's last line (a line set close to the page's bottom edge
        // in a face taller than the page's).
        const double height_here = line * static_cast<double>(lines);
        const double room = std::fmax(limit_ - cursor_ - height_here, 0);
        double before = std::isfinite(top) ? std::clamp(top - cursor_, 0.0, room) : 0;
        // A line set exactly `line` high puts its baseline about 0.805 of
        // the way down (the reader's faces' ascent over their height); the
        // page's is 0.8 of the size below the line's top: the paragraph
        // starts higher by the difference.
        before -= std::clamp(kBaselineShare * line - 0.8 * size, 0.0, before);
        cursor_ = cursor_ + before + height_here;
        return fmt::format(FMT_COMPILE("<w:spacing w:before=\"{}\" w:after=\"0\" w:line=\"{}\" w:lineRule=\"exact\"/>"),
                           twips(before, 0, 31680, 0), twips(line, 20, 31680, 240));
    }

    // Whether the page's items, set one below the other as a flowing page
    // sets them, end on the page: above its bottom margin (or no lower than
    // its last item ends).
    bool flow_fits(const l::Page& p, const std::vector<l::Item>& items) {
        place_vertically(p, items);
        if (!placing_) return true;
        double end = 0;  // where the page's last item ends, from its top
        for (const auto& item : items) {
            if (const auto* para = std::get_if<l::Paragraph>(&item)) {
                placed_spacing(*para);
            } else if (const auto* t = std::get_if<l::Table>(&item)) {
                // Tables that share a row (one's footer the next one's
                // title) overlap: a table ends where its rows end from its
                // own top.
                const double top = page_height_ - t->rect[3];
                if (std::isfinite(top))
                    cursor_ = std::fmax(cursor_, top + std::fmax(table_height(*t), t->rect[3] - t->rect[1]));
            } else if (const auto r = item_rect(item)) {
                cursor_ = std::fmax(cursor_, page_height_ - (*r)[1]);
            }
            if (const auto r = item_rect(item); r && std::isfinite((*r)[1])) end = std::fmax(end, page_height_ - (*r)[1]);
        }
        placing_ = false;
        vertical_.reset();
        return cursor_ <= std::fmax(limit_, end) + 0.5;
    }

    // The height a table takes in the reader's face: each row as high as
    // its cell of most lines, a cell's lines its characters at 0.55 of its
    // size each (a little wider than the page's face) over its columns'
    // width (the last column's reaching the text's right side), each line
    // 1.1 times its size.
    double table_height(const l::Table& t) const {
        double height = 0;
        for (const auto& row : t.rows) {
            double row_height = 0;
            std::size_t at = 0;
            for (const auto& c : row) {
                const double left = at < t.columns.size() ? t.columns[at] : t.rect[2];
                const double right =
                    at + c.span < t.columns.size() ? t.columns[at + c.span] : std::fmax(t.rect[2], text_right_);
                at += c.span;
                const double width = std::fmax(std::isfinite(right - left) ? right - left : 1, 1);
                const double size = std::isfinite(c.size) && c.size > 0 ? c.size : 11;
                const double chars = static_cast<double>(dovel_export::flow::text::char_count(c.text));
                const double lines = std::fmax(std::ceil(chars * 0.55 * size / width), 1);
                row_height = std::fmax(row_height, lines * 1.1 * size);
            }
            height += row_height;
        }
        return height;
    }

    // Of an exactly spaced line, how far down the reader sets its baseline.
    static constexpr double kBaselineShare = 0.805;
    // Points kept above a flowing page's first item for its lines' lift.
    static constexpr double kLiftRoom = 6;
    // Points a picture's line may take below a picture on a flowing page.
    static constexpr double kPictureLine = 16;
    // Points left below a flowing page's last item for the break that ends it.
    static constexpr double kRoomBelow = 3;

    std::size_t page_ = 0;
    double text_width_ = 0;
    double text_right_ = 0;  // points from the page's left edge to its text's right side
    double text_left_ = 0;   // points from the page's left edge to its text's left side
    double body_ = 1;
    std::optional<std::pair<std::int64_t, std::int64_t>> vertical_;
    bool placing_ = false;
    double cursor_ = 0;       // points from the page's top
    double limit_ = 0;        // points from the page's top
    double page_height_ = 0;
};

// The w:lang attribute for the tag's script or language.
const char* lang_attribute(std::string_view tag) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        return out;
    };
    const auto dash = tag.find('-');
    const std::string primary = lower(tag.substr(0, dash));
    std::string script;
    for (std::size_t at = dash; at != std::string_view::npos && script.empty();) {
        const auto next = tag.find('-', at + 1);
        const auto sub = tag.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        const bool letters = std::all_of(sub.begin(), sub.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
        if (sub.size() == 3 && letters) {
            at = next;
            continue;
        }
        if (sub.size() == 4 && letters) script = lower(sub);
        break;
    }
    for (const char* s : {"arab", "hebr", "syrc", "thaa"})
        if (script == s) return "w:bidi";
    for (const char* s : {"hans", "hant", "hani", "jpan", "kore", "hang", "hira", "kana"})
        if (script == s) return "w:eastAsia";
    for (const char* s : {"latn", "cyrl", "grek"})
        if (script == s) return "w:val";
    for (const char* s : {"zh", "ja", "ko"})
        if (primary == s) return "w:eastAsia";
    for (const char* s : {"ar", "he", "fa", "ur"})
        if (primary == s) return "w:bidi";
    return "w:val";
}

std::string styles(std::string_view language) {
    std::string out = std::string(kDecl) + fmt::format("<w:styles xmlns:w=\"{}\">", kW);
    if (const auto tag = as_html::language_tag(language))
        out += fmt::format("<w:docDefaults><w:rPrDefault><w:rPr><w:lang {}=\"{}\"/></w:rPr></w:rPrDefault></w:docDefaults>",
                           lang_attribute(*tag), esc(*tag));
    out += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
           "<w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:style>";
    // Headings are outline levels; their runs keep the weight the page
    // gives them.
    for (int level : {1, 2})
        out += fmt::format(
            "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/>"
            "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:pPr><w:keepNext/><w:spacing w:before=\"{1}\"/>"
            "<w:outlineLvl w:val=\"{2}\"/></w:pPr></w:style>",
            level, level == 1 ? 240 : 200, level - 1);
    out += "</w:styles>";
    return out;
}

// The shared non-white background of every page, if there is one.
std::optional<std::string> background(std::span<const l::Page> pages) {
    if (pages.empty()) return std::nullopt;
    std::optional<std::string> colour;
    for (const auto& p : pages) {
        if (!p.background) return std::nullopt;
        const auto c = as_html::colour_hex(*p.background);
        if (colour && *colour != c) return std::nullopt;
        colour = c;
    }
    if (*colour == "FFFFFF") return std::nullopt;
    return colour;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<std::string> hex(const layout::Rgb& colour) {
    const auto b = as_html::colour_bytes(colour);
    if (b[0] == 0 && b[1] == 0 && b[2] == 0) return std::nullopt;
    return as_html::colour_hex(colour);
}

std::string_view face_of(std::uint8_t family) {
    switch (family) {
        case layout::kSans: return "Arial";
        case layout::kSerif: return "Times New Roman";
        case layout::kMono: return "Courier New";
        default: return "";
    }
}

std::string run_xml(std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                    std::uint8_t family, double tracking) {
    std::string out;
    run_xml_to(out, text, size, bold, italic, colour, family, tracking);
    return out;
}

namespace {

void one_run_xml_to(std::string& out, std::string_view text, double size, bool bold, bool italic,
                    const layout::Rgb& colour, std::string_view face, double tracking) {
    out += "<w:r><w:rPr>";
    if (!face.empty())
        put::to(out, "<w:rFonts w:ascii=\"", face, "\" w:hAnsi=\"", face, "\" w:cs=\"", face, "\"/>");
    if (bold) out += "<w:b/>";
    if (italic) out += "<w:i/>";
    if (const auto h = hex(colour)) {
        out += "<w:color w:val=\"";
        out += *h;
        out += "\"/>";
    }
    // Twentieths of a point between characters.
    if (const auto spacing =
            std::isfinite(tracking) ? std::clamp(rounded(tracking * 20), std::int64_t{-31680}, std::int64_t{31680}) : 0;
        spacing != 0)
        put::to(out, "<w:spacing w:val=\"", spacing, "\"/>");
    const std::int64_t half_points = std::isfinite(size) ? std::clamp(rounded(size * 2), std::int64_t{2}, std::int64_t{3276}) : 24;
    put::to(out, "<w:sz w:val=\"", half_points, "\"/></w:rPr><w:t xml:space=\"preserve\">");
    esc_to(out, text);
    out += "</w:t></w:r>";
}

}  // namespace

void run_xml_to(std::string& out, std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                std::uint8_t family, double tracking) {
    // Check marks, ballot boxes and the like in a face that has them (all
    // of them three bytes starting E2).
    if (text.find('\xE2') == std::string_view::npos)
        return one_run_xml_to(out, text, size, bold, italic, colour, face_of(family), tracking);
    for (const auto& [piece, signs] : flow::text::symbol_pieces(text))
        one_run_xml_to(out, piece, size, bold, italic, colour, signs ? flow::text::kSymbolFace : face_of(family),
                       tracking);
}

std::pair<std::int64_t, std::int64_t> side_margins(const layout::Page& page) {
    const std::int64_t w = twips(page.width, 144, 31680, 12240);
    const std::int64_t side_margin = std::min<std::int64_t>(w / 8, 1440);
    std::optional<double> lo, hi;
    auto cover = [&](const layout::Rect& r) {
        if (!std::isfinite(r[0]) || !std::isfinite(r[2])) return;
        lo = lo ? std::fmin(*lo, r[0]) : r[0];
        hi = hi ? std::fmax(*hi, r[2]) : r[2];
    };
    for (const auto& b : page.blocks) cover(b.rect);
    for (const auto& image : page.images) cover(image.rect);
    if (!lo) return {side_margin, side_margin};
    // The text's own left edge; its right edge with 1% of the page's width
    // of room for a reader's face a little wider than the page's (the
    // runs' character spacing matches most lines' widths; more below for
    // the default face), and never less than an inch of text between them.
    const std::int64_t narrowest = std::min<std::int64_t>(1440, w / 2);
    const std::int64_t left = std::clamp(rounded(*lo * 20), std::int64_t{0}, w - narrowest);
    std::int64_t slack = w / 100;
    // A left-to-right line about as wide as the text whose width the runs
    // don't match (in the reader's default face, or not plain ASCII) may
    // come out half as wide again as the page sets it. (A right-to-left
    // one starts at the right margin: its room would move it.)
    const double widest = *hi - *lo;
    if (std::any_of(page.blocks.begin(), page.blocks.end(), [&](const layout::Block& b) {
            return !b.matched && b.rect[2] - b.rect[0] >= 0.8 * widest &&
                   !dovel_export::flow::text::right_to_left(b.text);
        }))
        slack = std::max(slack, rounded(widest * 20 / 2));
    // Worked out in points: a box far off the page must not overflow.
    const std::int64_t right =
        std::clamp(rounded((page.width - *hi) * 20 - double(slack)), std::int64_t{0},
                   std::max<std::int64_t>(w - left - narrowest, 0));
    return {left, right};
}

std::string section(double width, double height) {
    const std::int64_t w = twips(width, 144, 31680, 12240);
    const std::int64_t side_margin = std::min<std::int64_t>(w / 8, 1440);
    return section(width, height, {side_margin, side_margin});
}

std::string section(double width, double height, std::pair<std::int64_t, std::int64_t> sides,
                    std::optional<std::pair<std::int64_t, std::int64_t>> top_bottom) {
    const std::int64_t w = twips(width, 144, 31680, 12240);
    const std::int64_t h = twips(height, 144, 31680, 12240);
    const std::int64_t vertical = std::min<std::int64_t>(h / 8, 1440);
    const auto [top, bottom] = top_bottom.value_or(std::pair{vertical, vertical});
    return fmt::format(
        "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"{}\" w:h=\"{}\"/><w:pgMar w:top=\"{}\" w:right=\"{}\" "
        "w:bottom=\"{}\" w:left=\"{}\" w:header=\"{}\" w:footer=\"{}\" w:gutter=\"0\"/></w:sectPr>",
        w, h, top, sides.second, bottom, sides.first, top / 2, bottom / 2);
}

Package docx_written(std::span<const layout::Page> pages, std::string_view title, std::string_view language) {
    const auto bg = background(pages);
    // The document part is built whole in one string: its head, then the
    // body the pages write, then its end.
    std::string head = std::string(kDecl) +
                       fmt::format("<w:document xmlns:w=\"{}\" xmlns:r=\"{}\" xmlns:wp=\"{}\" xmlns:v=\"{}\" xmlns:w10=\"{}\">",
                                   kW, kR, kWp, kV, kW10);
    if (bg) head += "<w:background w:color=\"" + *bg + "\"/>";
    head += "<w:body>";
    Writer writer(pages, std::move(head));
    for (std::size_t i = 0; i < pages.size(); ++i) writer.page(i);
    const auto media = writer.media();

    std::string types = std::string(kDecl) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                        "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
                        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-"
                        "officedocument.wordprocessingml.document.main+xml\"/>"
                        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
                        "officedocument.wordprocessingml.styles+xml\"/>"
                        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-"
                        "package.core-properties+xml\"/>";
    const bool notes = !writer.footnotes().empty();
    if (bg || notes)
        types += "<Override PartName=\"/word/settings.xml\" ContentType=\"application/vnd.openxmlformats-"
                 "officedocument.wordprocessingml.settings+xml\"/>";
    if (notes)
        types += "<Override PartName=\"/word/footnotes.xml\" ContentType=\"application/vnd.openxmlformats-"
                 "officedocument.wordprocessingml.footnotes+xml\"/>";
    types += "</Types>";
    const std::string rels =
        std::string(kDecl) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
        "core-properties\" Target=\"docProps/core.xml\"/></Relationships>";
    const std::string core = std::string(kDecl) +
                             "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                             "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
                             esc(title) + "</dc:title></cp:coreProperties>";
    Package package;
    package.pages_left_out = std::move(writer).left_out();
    package.pictures = media.size();
    std::string document = std::move(writer).document();
    document += "</w:body></w:document>";
    std::string doc_rels = std::string(kDecl) +
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                           fmt::format("<Relationship Id=\"rIdStyles\" Type=\"{}styles\" Target=\"styles.xml\"/>", kRelTypes);
    for (std::size_t k = 0; k < media.size(); ++k)
        doc_rels += fmt::format("<Relationship Id=\"rIdImg{}\" Type=\"{}image\" Target=\"media/{}\"/>", k + 1, kRelTypes,
                                esc(media[k].name));
    for (std::size_t k = 0; k < writer.links().size(); ++k)
        doc_rels += fmt::format("<Relationship Id=\"rIdLink{}\" Type=\"{}hyperlink\" Target=\"{}\" TargetMode=\"External\"/>",
                                k + 1, kRelTypes, esc(writer.links()[k]));
    if (bg || notes)
        doc_rels += fmt::format("<Relationship Id=\"rIdSettings\" Type=\"{}settings\" Target=\"settings.xml\"/>", kRelTypes);
    if (notes)
        doc_rels += fmt::format("<Relationship Id=\"rIdNotes\" Type=\"{}footnotes\" Target=\"footnotes.xml\"/>", kRelTypes);
    doc_rels += "</Relationships>";

    zip::Zip z;
    z.add("[Content_Types].xml", bytes_of(types), true);
    z.add("_rels/.rels", bytes_of(rels), true);
    z.add("docProps/core.xml", bytes_of(core), true);
    z.add("word/document.xml", bytes_of(document), true);
    z.add("word/styles.xml", bytes_of(styles(language)), true);
    z.add("word/_rels/document.xml.rels", bytes_of(doc_rels), true);
    if (bg || notes) {
        // The footnotes' separators are the document's first two notes.
        const std::string settings =
            std::string(kDecl) + fmt::format("<w:settings xmlns:w=\"{}\">{}{}</w:settings>", kW,
                                             bg ? "<w:displayBackgroundShape/>" : "",
                                             notes ? "<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/>"
                                                     "</w:footnotePr>"
                                                   : "");
        z.add("word/settings.xml", bytes_of(settings), true);
    }
    if (notes) {
        // The separators take the room the page leaves between its rule
        // and its first note.
        const std::string line = fmt::format("<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"{}\" "
                                             "w:lineRule=\"exact\"/></w:pPr>",
                                             writer.separator_height());
        const std::string part =
            std::string(kDecl) +
            fmt::format("<w:footnotes xmlns:w=\"{0}\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p>{1}<w:r>"
                        "<w:separator/></w:r></w:p></w:footnote><w:footnote w:type=\"continuationSeparator\" "
                        "w:id=\"0\"><w:p>{1}<w:r><w:continuationSeparator/></w:r></w:p></w:footnote>",
                        kW, line) +
            writer.footnotes() + "</w:footnotes>";
        z.add("word/footnotes.xml", bytes_of(part), true);
    }
    for (const auto& m : media) {
        static const std::vector<std::uint8_t> kEmpty;
        const auto& data = m.image->data ? *m.image->data : kEmpty;
        z.add("word/media/" + m.name, data, false);
    }
    package.bytes = std::move(z).finish();
    return package;
}

std::vector<std::uint8_t> docx_with_language(std::span<const layout::Page> pages, std::string_view title,
                                             std::string_view language) {
    return docx_written(pages, title, language).bytes;
}

}  // namespace dovel_export::as_docx
