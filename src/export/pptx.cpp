/*
 * Turns laid-out pages into a PresentationML package, one slide a page, by writing the XML as text
 * and adding it part by part to a zip. pptx_written makes the parts that depend just on the slide
 * count, size and title, then hands the zip to a Deck, which sorts a page's blocks, tables,
 * pictures and drawn shapes into one order and writes them as absolutely placed shapes. The scale
 * and offsets that fit() sets for a page are shared by the later placing code, so fit() runs
 * before anything is framed. Pictures gather in the Deck across slides and are added once the last
 * slide is done.
 */
#include "export/pptx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <string_view>
#include <variant>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "export/as_html.h"
#include "export/flow.h"
#include "export/put.h"
#include "export/zip.h"

namespace dovel_export::pptx {

namespace {

namespace l = layout;
using as_html::esc;

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kNs =
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
constexpr const char* kRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Opens the shape tree that the slides, the master and the layout all share in form; kGroupEnd
// closes it. Its root group takes id 1, which is why a slide's own shapes are numbered from 2.
constexpr const char* kGroup =
    "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
    "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/>"
    "</a:xfrm></p:grpSpPr>";
constexpr const char* kGroupEnd = "</p:spTree></p:cSld>";
// English Metric Units in a point: 914400 to the inch over 72 points. Page measures are in points,
// slide measures in EMUs.
constexpr double kEmu = 12700;

// Adds, but stops at the type's limits. A sum overflows just when both numbers have the same sign,
// so the sign of b alone tells which limit was passed: the largest value plus 1 stays the largest
// value.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// A page side in points as a slide side in EMUs, held between 914400 (1 inch) and 51206400 (56
// inches), the range the format allows. 612 points give 7772400; 10 points would give 127000 and
// are raised to 914400. A side that is zero, negative or not finite gives the fallback. The lower
// bound also matters to frame(), whose clamps need a slide larger than one point.
std::int64_t slide_side(double points, std::int64_t fallback) {
    if (!std::isfinite(points) || !(points > 0)) return fallback;
    return std::clamp(l::num::round_i64(points * kEmu), std::int64_t{914400}, std::int64_t{51206400});
}

// A cell's properties: no margins (the page's text sits at its cell's
// edges) and a thin grey line on each side the table rules, none on the
// others.
void cell_props_to(std::string& out, bool left, bool right, bool top, bool bottom) {
    out += "<a:tcPr marL=\"0\" marR=\"0\" marT=\"0\" marB=\"0\">";
    // The sides go out in the order the schema sets: left, right, top, bottom. A side without a
    // line is written out as having no fill, so that it is not left to a default.
    for (const auto& [name, on] : {std::pair{"lnL", left}, {"lnR", right}, {"lnT", top}, {"lnB", bottom}}) {
        const std::string_view side(name);
        if (on)
            fmt::format_to(std::back_inserter(out),
                           FMT_COMPILE("<a:{0} w=\"12700\" cmpd=\"s\"><a:solidFill><a:srgbClr val=\"999999\"/></a:solidFill></a:{0}>"),
                           side);
        else
            fmt::format_to(std::back_inserter(out), FMT_COMPILE("<a:{0} w=\"0\"><a:noFill/></a:{0}>"), side);
    }
    out += "</a:tcPr>";
}

// A view of the string's bytes, not a copy: the string has to outlive the use of the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One thing to place in the page's reading order. Runs and tables are held by value, but a run
// still points at its block and a picture at its image, so the page must outlive the item.
struct BodyItem {
    std::variant<std::vector<l::Run>, l::Table, const l::Image*> item;
};

// A picture accepted for the package. The image is pointed at, not copied, and its data is read
// after the last slide is written, so the pages must live until then.
struct MediaEntry {
    std::string name;
    const l::Image* image;
};

// Writes the slides into a zip it doesn't own. Some of its state belongs to the slide in hand
// (ids, relationships, scale, the XML string) and is reset by slide() or fit(); the pictures,
// their byte count and the list of pages with pictures left out run on through the whole deck.
class Deck {
public:
    Deck(zip::Zip& z, std::int64_t w, std::int64_t h, double body, std::size_t slides)
        : zip_(z), w_(w), h_(h), body_(body), slides_(slides) {}

    // Sorts the page's content into title, paragraphs, tables and pictures, orders the last three
    // for reading, then appends the shapes to one string. What comes first in the tree lies behind
    // what follows, so drawings go first, then the title, then the body. The relationships part is
    // built last, because writing the text and pictures is what fills its lists.
    void slide(std::size_t index, const l::Page& page) {
        page_ = index;
        // Ids and relationships have to be unique just within their own slide, so they start
        // afresh. media_ is not cleared: picture names are numbered through the package.
        next_id_ = 2;
        rels_.clear();
        link_rels_.clear();
        // The slide's XML is written in one string, kept from slide to
        // slide: its head, the shapes, then its end.
        shapes_.clear();
        shapes_ += kDecl;
        shapes_ += "<p:sld ";
        shapes_ += kNs;
        shapes_ += '>';
        shapes_ += kGroup;
        note_marks_.clear();
        for (const auto& f : l::footnotes(page)) note_marks_.push_back(&page.blocks[f.mark]);
        // text_box() looks a run's block up in this list by binary search, which needs the
        // addresses sorted.
        std::sort(note_marks_.begin(), note_marks_.end());
        auto [found, used] = l::tables(page.blocks, page.rules);
        // An index past the end of the flags counts as not used.
        auto is_used = [&](std::size_t i) { return i < used.size() && used[i]; };
        // The title is the block of the largest size that is neither blank nor part of a table. On
        // a tie the later block wins: with sizes 12, 24, 24, 11 the choice moves from the first to
        // the second to the third and stays there. A page without such a block gets no title.
        std::optional<std::size_t> title;
        for (std::size_t i = 0; i < page.blocks.size(); ++i) {
            if (is_used(i) || flow::text::trim(page.blocks[i].text).empty()) continue;
            if (!title || !l::num::less(page.blocks[i].size, page.blocks[*title].size)) title = i;
        }
        std::vector<bool> excluded(page.blocks.size(), false);
        // Table text and the title are written by table() and by their own text box, so they are
        // kept out of the paragraphs; otherwise they would appear twice.
        for (std::size_t i = 0; i < page.blocks.size(); ++i) excluded[i] = is_used(i) || (title && *title == i);
        std::vector<l::Entry<BodyItem>> entries;
        for (auto& runs : l::flowing_paragraphs(page.blocks, excluded, body_)) {
            if (runs.empty()) continue;
            const l::Block& f = *runs.front().block;
            // The paragraph is ordered by its first block's place, with the right edge taken from
            // its widest-reaching block. This rectangle serves the ordering alone; the box that is
            // drawn is measured over the paragraph's blocks further down.
            double m = f.rect[2];
            for (const auto& r : runs) m = std::fmax(m, r.block->rect[2]);
            // Looks at the first character after leading white space in the paragraph's first
            // block, and has to do so before the runs are moved into the entry.
            const bool mark = flow::text::is_check_mark(flow::text::first_char(flow::text::trim_start(f.text)));
            entries.push_back({{f.rect[0], f.rect[1], m, f.rect[3]}, f.size, BodyItem{std::move(runs)}, mark});
        }
        for (auto& t : found) {
            // The rectangle is copied before the table is moved into its item. A table has no
            // single text size, so it is ordered as if it were 11 points.
            const l::Rect r = t.rect;
            entries.push_back({r, 11, BodyItem{std::move(t)}});
        }
        // A picture's height stands in for a text size, with 11 as the least. The loop variable is
        // a reference, so the address kept is that of the page's own image and not of a copy.
        for (const auto& image : page.images)
            entries.push_back({image.rect, std::fmax(image.rect[3] - image.rect[1], 11), BodyItem{&image}});
        const double theta = l::page_rotation(page.blocks);
        // On a page whose text runs at an angle, the rectangles are turned back before ordering,
        // so that reading order is judged on level lines. The shapes are still placed by their
        // original rectangles, which these entries don't touch.
        if (std::isfinite(theta) && std::fabs(theta) > 0.1) {
            for (auto& e : entries) e.rect = l::turned_back(e.rect, theta);
        }
        // Keeps one huge picture or a tiny size from swaying the ordering: a picture 500 points
        // high counts as 200, a size of 0.5 as 1.
        for (auto& e : entries) {
            if (e.size < 1) e.size = 1;
            else if (e.size > 200) e.size = 200;
        }
        const auto body = l::reading_order(std::move(entries));
        // Sets the scale and offsets for this page. The drawing calls below all place through
        // frame(), which would otherwise use the previous page's values.
        fit(page);
        // What the page draws, behind everything else on the slide.
        // Stroked neighbours of one paint are figures of one outline.
        for (std::size_t i = 0; i < page.shapes.size();) {
            // The loop goes on from where the group ends, so the group must hold at least the
            // shape at i; drawn() relies on that as well when it takes the first piece.
            const std::size_t end = l::joined_end(page.shapes, i, [](const l::Shape&) { return true; });
            drawn(std::span(page.shapes).subspan(i, end - i));
            i = end;
        }
        if (title) {
            const l::Block& b = page.blocks[*title];
            // The title is one block, so it becomes a single run over the whole of its text and
            // its box is the block's own rectangle.
            const std::vector<l::Run> runs = {{b.text, &b}};
            text_box(runs, b.rect, "Title");
        }
        for (const auto& item : body) {
            if (const auto* runs = std::get_if<std::vector<l::Run>>(&item.item)) {
                // The box around the paragraph: the least left and bottom and the greatest right
                // and top of its blocks, starting from the first one's. Paragraphs without runs
                // were dropped earlier, so front() is valid.
                l::Rect r = runs->front().block->rect;
                for (const auto& run : *runs) {
                    const l::Rect& b = run.block->rect;
                    r = {std::fmin(r[0], b[0]), std::fmin(r[1], b[1]), std::fmax(r[2], b[2]), std::fmax(r[3], b[3])};
                }
                text_box(*runs, r, "TextBox");
            } else if (const auto* t = std::get_if<l::Table>(&item.item)) {
                table(*t);
            } else {
                picture(*std::get<const l::Image*>(item.item));
            }
        }
        constexpr std::string_view kSlideEnd = "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
        shapes_ += kGroupEnd;
        shapes_ += kSlideEnd;
        std::string rel = std::string(kDecl) + kRels +
                          fmt::format("<Relationship Id=\"rIdLayout\" Type=\"{}slideLayout\" "
                                      "Target=\"../slideLayouts/slideLayout1.xml\"/>",
                                      kRelType);
        // The stored number counts pictures from 1 through the package, hence the step back by one
        // to reach its entry in media_.
        for (const auto& [id, n] : rels_)
            rel += fmt::format("<Relationship Id=\"{}\" Type=\"{}image\" Target=\"../media/{}\"/>", id, kRelType,
                               esc(media_[n - 1].name));
        // A web address is escaped and marked external. A jump names just the slide's file, such
        // as "slide3.xml", since targets are resolved from the folder that holds this slide too.
        for (const auto& link : link_rels_)
            rel += link.external ? fmt::format("<Relationship Id=\"{}\" Type=\"{}hyperlink\" Target=\"{}\" "
                                               "TargetMode=\"External\"/>",
                                               link.id, kRelType, esc(link.target))
                                 : fmt::format("<Relationship Id=\"{}\" Type=\"{}slide\" Target=\"{}\"/>", link.id,
                                               kRelType, link.target);
        rel += "</Relationships>";
        // Each slide goes into the package as soon as it is made: the
        // slides' XML is never held all at once.
        zip_.add(fmt::format("ppt/slides/slide{}.xml", index + 1), bytes_of(shapes_), true);
        zip_.add(fmt::format("ppt/slides/_rels/slide{}.xml.rels", index + 1), bytes_of(rel), true);
    }

    zip::Zip& zip_;
    std::int64_t w_, h_;
    double body_;
    // Pictures in the order they were accepted; the one at position 0 is image1. pptx_written
    // reads this list to add the files after the slides.
    std::vector<MediaEntry> media_;
    // Indexes, from 0, of the pages that had a picture left out, each listed once and in rising
    // order as the slides are made in page order.
    std::vector<std::size_t> left_out_;

private:
    std::vector<const l::Block*> note_marks_;  // the page's footnotes' marks, in address order
    std::size_t take_id() { return next_id_++; }

    // The page shown whole on the slide: scaled by the smaller of the
    // slide's and the page's width and height ratios, centred.
    void fit(const l::Page& page) {
        // For a page of 1224 by 792 points on a slide of 7772400 by 10058400 EMUs the ratios are
        // 0.5 and 1, so the scale is 0.5. The width is then filled and the offset across is 0,
        // while the height takes 5029200, leaving 2514600 above and below.
        const double pw = page.width * kEmu;
        const double ph = page.height * kEmu;
        k_ = 1;
        if (std::isfinite(pw) && std::isfinite(ph) && pw > 0 && ph > 0)
            k_ = std::fmin(static_cast<double>(w_) / pw, static_cast<double>(h_) / ph);
        // A scale that is not a positive number would spoil every later position, so it falls back
        // to 1. Page sides that aren't usable leave the offsets at 0 in the same way.
        if (!std::isfinite(k_) || !(k_ > 0)) k_ = 1;
        page_height_ = std::isfinite(page.height) ? page.height : 0;
        ox_ = std::isfinite(pw) && pw > 0 ? (static_cast<double>(w_) - pw * k_) / 2 : 0;
        oy_ = std::isfinite(ph) && ph > 0 ? (static_cast<double>(h_) - ph * k_) / 2 : 0;
    }

    // A rectangle of the page (points, origin bottom left) as a shape's
    // offset and extent on the slide, widened by `grow` of its width to
    // the right and kept whole inside the slide.
    struct Frame {
        std::int64_t x = 0, y = 0, cx = 0, cy = 0;
    };
    // The page's y grows upwards and the slide's downwards, so the top edge comes from r[3]: at
    // scale 1 on a page 792 points high, a top at 720 lies 72 points down, which is 914400 EMUs
    // plus the offset. The result has sides of at least one point (12700) and stays within the
    // slide, even for a rectangle that lies outside the page or has its corners swapped.
    Frame frame(const l::Rect& r, double grow, double min_height = 0) const {
        // Rounds to whole EMUs and clamps to the slide. A value that is not finite becomes 0, as
        // it can be neither rounded nor clamped sensibly.
        auto at = [](double v, std::int64_t hi) {
            if (!std::isfinite(v)) return std::int64_t{0};
            return std::clamp(l::num::round_i64(v), std::int64_t{0}, hi);
        };
        const double x0 = ox_ + r[0] * kEmu * k_;
        const double x1 = ox_ + r[2] * kEmu * k_;
        const double y0 = oy_ + (page_height_ - r[3]) * kEmu * k_;
        const double y1 = oy_ + (page_height_ - r[1]) * kEmu * k_;
        Frame f;
        // The corner stops one point short of the far edge. That leaves room for the least width,
        // and keeps the upper bound of the clamp on the width from falling below its lower one.
        f.x = at(std::fmin(x0, x1), w_ - 12700);
        f.y = at(std::fmin(y0, y1), h_ - 12700);
        const double width = std::fabs(x1 - x0) * (1 + grow);
        f.cx = std::clamp(at(width, w_), std::int64_t{12700}, w_ - f.x);
        // At least `min_height` (points on the page) high, moved up where
        // that would pass the slide's bottom.
        const double tall = std::fmax(std::fabs(y1 - y0), std::isfinite(min_height) ? min_height * kEmu * k_ : 0);
        f.cy = std::clamp(at(tall, h_), std::int64_t{12700}, h_);
        // The height may be as much as the whole slide, so a box that would pass the bottom is
        // moved up instead of cut. As the height is at most the slide's, y stays at 0 or more.
        if (f.y > h_ - f.cy) f.y = h_ - f.cy;
        return f;
    }

    // Of a line's size: how much higher a slide's text box starts than the
    // page's line box for their baselines to meet.
    static constexpr double kBaselineRaise = 0.19;

    // One paragraph's text box at its place on the page.
    void text_box(std::span<const l::Run> runs, const l::Rect& where, std::string_view name) {
        const std::size_t id = take_id();
        // The first run's angle, in degrees, is used for the whole paragraph.
        const double angle = runs.empty() ? 0 : runs.front().block->angle;
        // The box holds its lines at 1.2 times their largest size; a
        // paragraph of one line is not wrapped, so a face wider than the
        // page's never breaks it.
        double largest = 0;
        for (const auto& r : runs)
            if (std::isfinite(r.block->size)) largest = std::fmax(largest, r.block->size);
        const double height = std::fabs(where[3] - where[1]);
        // The number of lines is worked out from the height: 42 points of 12 point text give 42 /
        // 14.4 = 2.9, so 3 lines. At least one line is assumed, also where no size or height is
        // usable.
        double lines = largest > 0 && std::isfinite(height) ? std::fmax(std::round(height / (1.2 * largest)), 1) : 1;
        const bool turned = std::isfinite(angle) && std::fabs(angle) > 0.1;
        // Level text gets 15% more width, as room for a face that sets wider than the page's, and
        // enough height for its lines. Turned text gets neither here: its sides are still to be
        // worked out from this frame, and widening it first would distort them.
        Frame f = frame(where, turned ? 0 : 0.15, turned ? 0 : lines * 1.2 * largest);
        // The page's line box reaches 0.8 of its size above the baseline;
        // a slide's text box sets its first baseline about its size below
        // its top: the box moves up the difference, so that the baselines
        // meet.
        if (!turned && largest > 0 && std::isfinite(largest))
            f.y = std::max<std::int64_t>(0, f.y - l::num::round_i64(kBaselineRaise * largest * kEmu * k_));
        // Text set at an angle: the box along its baseline, turned about the
        // centre of its place, kept inside the slide. Its sides come from
        // its frame on the page (w = along cos + across sin, h = along sin +
        // across cos); near 45 degrees, where those can't be told apart, it
        // is taken to be one line high. Its lines are counted across it.
        std::string turn;
        if (turned) {
            const double a = angle * std::numbers::pi / 180;
            // The absolute values make the sums hold for an angle in any quarter, since the
            // frame's sides are the same for a mirrored box.
            const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
            const double w = static_cast<double>(f.cx), h = static_cast<double>(f.cy);
            const double one = std::fmax(1.2 * largest * kEmu * k_, 12700);
            double along = 0, across = one;
            // Solves the two equations for the box's own sides. At 90 degrees the cosine is about
            // 0 and the sine 1, so det is about -1 and the sides simply swap: a frame 152400 wide
            // and 1270000 high gives a box 1270000 along and 152400 across. At 45 degrees det is 0
            // and the division would be meaningless.
            if (const double det = c * c - s * s; std::fabs(det) > 0.2) {
                along = (w * c - h * s) / det;
                across = (h * c - w * s) / det;
            } else {
                // With one line assumed across, one equation is enough. The one with the larger
                // factor is used, so the divisor is well away from 0.
                along = c >= s ? (w - across * s) / c : (h - across * c) / s;
            }
            // Rounded or odd rectangles can lead to a side that is zero or negative. The length
            // then comes from the frame's longer-reaching direction and the depth from one line.
            if (!std::isfinite(along) || !(along > 0)) along = c >= s ? w : h;
            if (!std::isfinite(across) || !(across > 0)) across = one;
            // Replaces the count made above, which measured the upright height and says nothing
            // about turned text. The depth is raised to hold as many lines as were counted.
            lines = std::fmax(std::round(across / one), 1);
            across = std::fmax(across, lines * one);
            // The same 15% of room that level text gets from frame().
            along *= 1.15;
            // The centre of the frame is taken before its sides are overwritten, because a shape
            // turns about its centre: keeping that point keeps the text in place.
            const double mx = static_cast<double>(f.x) + w / 2, my = static_cast<double>(f.y) + h / 2;
            // The sides are limited to the slide first, so that the upper bounds for x and y below
            // can't be negative.
            const std::int64_t cx = std::clamp<std::int64_t>(l::num::round_i64(along), 12700, w_);
            const std::int64_t cy = std::clamp<std::int64_t>(l::num::round_i64(across), 12700, h_);
            f.cx = cx;
            f.cy = cy;
            f.x = std::clamp<std::int64_t>(l::num::round_i64(mx - static_cast<double>(cx) / 2), 0, w_ - cx);
            f.y = std::clamp<std::int64_t>(l::num::round_i64(my - static_cast<double>(cy) / 2), 0, h_ - cy);
            // Page angles run anticlockwise and the format's clockwise, in 60000ths of a degree,
            // so the sign is turned. fmod keeps the sign, hence the added full turn: 90 becomes
            // -90, then 270, written as 16200000.
            double deg = std::fmod(-angle, 360.0);
            if (deg < 0) deg += 360;
            turn = fmt::format(FMT_COMPILE(" rot=\"{}\""), l::num::round_i64(deg * 60000));
        }
        put::to(shapes_, "<p:sp><p:nvSpPr><p:cNvPr id=\"", id, "\" name=\"", name, " ", id,
                "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm", turn, "><a:off x=\"", f.x, "\" y=\"",
                f.y, "\"/><a:ext cx=\"", f.cx, "\" cy=\"", f.cy,
                "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody>"
                "<a:bodyPr wrap=\"",
                lines > 1 ? "square" : "none",
                "\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\" rtlCol=\"0\"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p>");
        // A paragraph of several lines keeps the page's pitch: its height
        // over its lines, in hundredths of a point on the slide.
        if (!turned && lines > 1 && std::isfinite(height))
            fmt::format_to(std::back_inserter(shapes_), FMT_COMPILE("<a:pPr><a:lnSpc><a:spcPts val=\"{}\"/></a:lnSpc></a:pPr>"),
                           std::clamp(l::num::round_i64(height / lines * 100 * k_), std::int64_t{100}, std::int64_t{158400}));
        // The paragraph's runs straight after the box's head.
        for (const auto& r : runs) {
            // A footnote's mark: raised in its line, its white space not.
            if (!note_marks_.empty() && std::binary_search(note_marks_.begin(), note_marks_.end(), r.block)) {
                // The mark and the white space after it become two runs, so that just the mark is
                // raised. Both carry the link, so the clickable stretch has no gap, and neither
                // takes the block's tracking.
                const std::string_view t = r.text;
                const std::string_view mark = flow::text::trim_end(t);
                run_drawingml_to(shapes_, mark, r.block->size * k_, r.block->bold, r.block->italic, r.block->color,
                                 r.block->family, 0, click_of(*r.block), true);
                if (mark.size() < t.size())
                    run_drawingml_to(shapes_, t.substr(mark.size()), r.block->size * k_, r.block->bold, r.block->italic,
                                     r.block->color, r.block->family, 0, click_of(*r.block));
                continue;
            }
            // Size and tracking are scaled with the page, so the text keeps its proportion to the
            // boxes around it.
            run_drawingml_to(shapes_, r.text, r.block->size * k_, r.block->bold, r.block->italic, r.block->color,
                             r.block->family, r.block->tracking * k_, click_of(*r.block));
        }
        shapes_ += "</a:p></p:txBody></p:sp>";
    }

    // A drawn outline's geometry over its frame: its path in EMUs from the
    // frame's top left corner.
    // The shape's path as custom geometry, written at the end of `out`. (An
    // empty attribute is an empty literal, not a view without data: fmt copies
    // the view's bytes with memcpy, which must not be handed a null pointer.)
    void custom_geometry_to(std::string& out, std::span<const l::Shape> pieces, const Frame& f) const {
        // The first piece decides between filled and stroked for the whole path, as the pieces
        // share one paint. The path's own width and height equal the frame's, so a path unit is
        // one EMU and the points need no further scaling.
        const l::Shape& shape = pieces.front();
        fmt::format_to(std::back_inserter(out),
                       FMT_COMPILE("<a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/>"
                                   "<a:pathLst><a:path w=\"{}\" h=\"{}\"{}>"),
                       f.cx, f.cy, shape.stroke > 0 ? std::string_view(" fill=\"none\"") : std::string_view(""));
        // Takes a page point to the slide and then makes it relative to the frame's corner. The
        // clamp keeps it inside the frame, which itself may have been cut at the slide's edge.
        auto at = [&](double x, double y) {
            const double ex = ox_ + x * kEmu * k_ - static_cast<double>(f.x);
            const double ey = oy_ + (page_height_ - y) * kEmu * k_ - static_cast<double>(f.y);
            const auto u = std::isfinite(ex) ? std::clamp(l::num::round_i64(ex), std::int64_t{0}, f.cx) : 0;
            const auto v = std::isfinite(ey) ? std::clamp(l::num::round_i64(ey), std::int64_t{0}, f.cy) : 0;
            // The point made in place and added at once: an outline's
            // points are most of a drawn slide's bytes.
            char text[64] = "<a:pt x=\"";
            char* end = std::to_chars(text + 9, text + 30, u).ptr;
            std::memcpy(end, "\" y=\"", 5);
            end = std::to_chars(end + 5, end + 26, v).ptr;
            std::memcpy(end, "\"/>", 3);
            out.append(text, static_cast<std::size_t>(end + 3 - text));
        };
        for (const auto& piece : pieces)
            for (const auto& step : piece.path) {
                switch (step.kind) {
                    case l::PathStep::Move:
                        out += "<a:moveTo>";
                        at(step.p[0], step.p[1]);
                        out += "</a:moveTo>";
                        break;
                    case l::PathStep::Line:
                        out += "<a:lnTo>";
                        at(step.p[0], step.p[1]);
                        out += "</a:lnTo>";
                        break;
                    // Three points: the two control points, then the end of the curve.
                    case l::PathStep::Curve:
                        out += "<a:cubicBezTo>";
                        at(step.p[0], step.p[1]);
                        at(step.p[2], step.p[3]);
                        at(step.p[4], step.p[5]);
                        out += "</a:cubicBezTo>";
                        break;
                    case l::PathStep::Close: out += "<a:close/>"; break;
                }
            }
        out += "</a:path></a:pathLst></a:custGeom>";
    }

    // What the page draws as a shape: a filled rectangle without an
    // outline, or an outline filled or stroked.
    // `pieces` holds one shape, or stroked outlines of one paint drawn as
    // the figures of one, over the box around them.
    void drawn(std::span<const l::Shape> pieces) {
        const l::Shape& shape = pieces.front();
        l::Rect box = shape.rect;
        // Widens the box to take in the other pieces. All the points are later clamped to this one
        // frame, so a piece left out here would be flattened against its edge.
        for (const auto& piece : pieces.subspan(1))
            box = {std::fmin(box[0], piece.rect[0]), std::fmin(box[1], piece.rect[1]), std::fmax(box[2], piece.rect[2]),
                   std::fmax(box[3], piece.rect[3])};
        const Frame f = frame(box, 0);
        const std::size_t id = take_id();
        const auto colour = as_docx::hex(shape.color);
        // A shape with a path is written as an outline; one without is a plain rectangle filling
        // its frame, further down. A colour with no hex form is drawn black in both.
        if (!shape.path.empty()) {
            // Written in place: the head, the path, the paint.
            const std::string_view c = colour ? std::string_view(*colour) : std::string_view("000000");
            put::to(shapes_, "<p:sp><p:nvSpPr><p:cNvPr id=\"", id, "\" name=\"Shape ", id,
                    "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"", f.x, "\" y=\"", f.y,
                    "\"/><a:ext cx=\"", f.cx, "\" cy=\"", f.cy, "\"/></a:xfrm>");
            custom_geometry_to(shapes_, pieces, f);
            // A stroked outline gets a line and no fill, any other a fill and no line. The width
            // scales with the page and is kept between 1 EMU, so that a hairline doesn't round to
            // 0, and 20116800, which is 1584 points.
            if (shape.stroke > 0)
                put::to(shapes_, "<a:noFill/><a:ln w=\"",
                        std::clamp(l::num::round_i64(shape.stroke * kEmu * k_), std::int64_t{1}, std::int64_t{20116800}),
                        "\"><a:solidFill><a:srgbClr val=\"", c, "\"/></a:solidFill></a:ln>");
            else
                put::to(shapes_, "<a:solidFill><a:srgbClr val=\"", c, "\"/></a:solidFill><a:ln><a:noFill/></a:ln>");
            shapes_ += "</p:spPr></p:sp>";
            return;
        }
        put::to(shapes_, "<p:sp><p:nvSpPr><p:cNvPr id=\"", id, "\" name=\"Shape ", id,
                "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"", f.x, "\" y=\"", f.y, "\"/><a:ext cx=\"",
                f.cx, "\" cy=\"", f.cy, "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"",
                colour ? std::string_view(*colour) : std::string_view("000000"),
                "\"/></a:solidFill><a:ln><a:noFill/></a:ln></p:spPr></p:sp>");
    }

    // Places a picture and books its file for the package, or notes the page if the limits on
    // number or total bytes are reached. The file itself is not written here.
    void picture(const l::Image& image) {
        const std::uint64_t size = image.data ? image.data->size() : 0;
        // The room left is found by subtracting, which can't wrap: the count grows just by sizes
        // that passed this test, so it stays within the limit.
        if (media_.size() >= as_html::kMaxPictures || size > as_html::kMaxPictureBytes - media_bytes_) {
            // Slides are made in page order, so comparing with the last entry is enough to list a
            // page once.
            if (left_out_.empty() || left_out_.back() != page_) left_out_.push_back(page_);
            return;
        }
        media_bytes_ += size;
        // Two countings meet here: the file name counts through the package, the relationship id
        // through the slide. The package's third picture, first on its slide, is image3 under
        // rIdImg1.
        const std::size_t n = media_.size() + 1;
        media_.push_back({fmt::format("image{}.{}", n, image.ext), &image});
        const std::string rid = fmt::format("rIdImg{}", rels_.size() + 1);
        rels_.emplace_back(rid, n);
        const std::size_t id = take_id();
        const Frame f = frame(image.rect, 0);
        shapes_ += fmt::format(
            "<p:pic><p:nvPicPr><p:cNvPr id=\"{0}\" name=\"Picture {0}\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/>"
            "</p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"{1}\"/><a:stretch><a:fillRect/></a:stretch>"
            "</p:blipFill><p:spPr><a:xfrm><a:off x=\"{2}\" y=\"{3}\"/><a:ext cx=\"{4}\" cy=\"{5}\"/></a:xfrm>"
            "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>",
            id, rid, f.x, f.y, f.cx, f.cy);
    }

    // Works out the grid in EMUs, writes the frame around it, then appends the rows. Each row
    // accounts for every column of the grid with a cell of its own, a merged one or an empty one.
    void table(const l::Table& t) {
        const std::size_t id = take_id();
        const std::size_t n = t.columns.size();
        std::vector<double> widths;
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // A column reaches to the next one's start, the last to the table's right edge, with
            // 20 points as the least. Columns at 72, 80 and 300 with the edge at 500 give 20
            // (raised from 8), 220 and 200.
            const double next = i + 1 < n ? t.columns[i + 1] : t.rect[2];
            widths.push_back(std::fmax(next - t.columns[i], 20));
            sum += widths.back();
        }
        const Frame f = frame(t.rect, 0);
        // Brings the widths back to the frame's width after some were raised. In a frame 428
        // points wide, widths that add up to 440 are scaled by about 0.97, so the raised column
        // ends near 19.5 points.
        const double scale = sum > 0 ? static_cast<double>(f.cx) / (sum * kEmu) : 1;
        std::string grid;
        std::int64_t table_width = 0;
        for (double w : widths) {
            const double v = w * scale * kEmu;
            // A width that is infinite becomes the largest integer instead of being rounded, which
            // is why the sum below uses add_sat.
            std::int64_t e = std::isfinite(v) ? l::num::round_i64(v) : (v > 0 ? std::numeric_limits<std::int64_t>::max() : 0);
            e = std::max<std::int64_t>(e, 12700);
            table_width = add_sat(table_width, e);
            grid += fmt::format("<a:gridCol w=\"{}\"/>", e);
        }
        // The frame's height is shared equally among the rows, with one point as the least:
        // 1270000 over 4 rows gives 317500. A table without rows takes the frame's height and
        // avoids dividing by 0.
        const std::int64_t row_height =
            t.rows.empty() ? f.cy : std::max<std::int64_t>(f.cy / static_cast<std::int64_t>(t.rows.size()), 12700);
        std::int64_t height = 0;
        for (std::size_t r = 0; r < t.rows.size(); ++r) height = add_sat(height, row_height);
        // The least row height can make the rows add up to more than the frame, so the stated size
        // is cut at the slide's edge. frame() leaves at least one point below y, which keeps the
        // clamp's bounds in order.
        height = std::clamp<std::int64_t>(height, 12700, h_ - f.y);
        table_width = std::min(table_width, w_ - f.x);
        fmt::format_to(
            std::back_inserter(shapes_),
            "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"{0}\" name=\"Table {0}\"/><p:cNvGraphicFramePr>"
            "<a:graphicFrameLocks noGrp=\"1\"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr><p:xfrm>"
            "<a:off x=\"{1}\" y=\"{2}\"/><a:ext cx=\"{3}\" cy=\"{4}\"/></p:xfrm><a:graphic><a:graphicData "
            "uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl><a:tblPr/><a:tblGrid>{5}</a:tblGrid>",
            id, f.x, f.y, table_width, height, grid);
        // The rows appended in place after the frame's head: a table of many
        // cells makes no temporary strings.
        std::string& rows = shapes_;
        // The iterator appends to the same string as the += calls. It refers to the string and not
        // to a position in it, so the two can be mixed even when the string grows and moves.
        auto out = std::back_inserter(rows);
        // Neither this nor the merged cell closes its element: the cell's properties have to
        // follow the text body, so props() runs before the closing tag is added.
        constexpr std::string_view kEmptyCell = "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p/></a:txBody>";
        constexpr std::string_view kMergedCell = "<a:tc hMerge=\"1\"><a:txBody><a:bodyPr/><a:lstStyle/><a:p/></a:txBody>";
        // The lines the table rules: its outer sides as its borders say,
        // every inner one when it has borders at all.
        const auto& b = t.borders;
        auto props = [&](std::size_t r, std::size_t col, std::size_t span) {
            const bool ruled = b.has_value();
            // The borders are read just when there are any, because ruled is tested first. In a
            // table of 3 columns a cell at column 1 spanning 2 ends at 3, the outer side, so its
            // right line follows the right border; its left side is an inner one and is ruled.
            cell_props_to(rows, ruled && (col > 0 || b->left), ruled && (col + span < n || b->right),
                          ruled && (r > 0 || b->top), ruled && (r + 1 < t.rows.size() || b->bottom));
        };
        for (std::size_t r = 0; r < t.rows.size(); ++r) {
            const auto& row = t.rows[r];
            fmt::format_to(out, FMT_COMPILE("<a:tr h=\"{}\">"), row_height);
            // The number of grid columns filled so far in this row, which is also the column the
            // next cell starts at.
            std::size_t covered = 0;
            for (const auto& c : row) {
                // A span of 0 is written as an ordinary cell.
                const std::size_t span = std::max<std::size_t>(c.span, 1);
                if (span == 1) {
                    rows += "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p>";
                } else {
                    fmt::format_to(out, FMT_COMPILE("<a:tc gridSpan=\"{}\"><a:txBody><a:bodyPr/><a:lstStyle/><a:p>"), span);
                }
                run_drawingml_to(rows, c.text, c.size * k_, c.bold, c.italic, c.color, c.family);
                rows += "</a:p></a:txBody>";
                props(r, covered, span);
                rows += "</a:tc>";
                // The format wants a cell for each column a wide cell covers: a span of 3 is one
                // cell with gridSpan 3 and two more marked as merged into it.
                for (std::size_t k = 1; k < span; ++k) {
                    rows += kMergedCell;
                    props(r, covered + k, 1);
                    rows += "</a:tc>";
                }
                covered += c.span;
            }
            // Fills a short row up to the grid: in a table of 4 columns, cells covering 3 are
            // followed by one empty cell.
            for (; covered < n; ++covered) {
                rows += kEmptyCell;
                props(r, covered, 1);
                rows += "</a:tc>";
            }
            rows += "</a:tr>";
        }
        shapes_ += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    }

    // Index of the page in hand, from 0, kept for noting a picture that is left out.
    std::size_t page_ = 0;
    std::size_t next_id_ = 2;
    // The placing of the current page, set by fit(): k_ is the scale, ox_ and oy_ are the margins
    // in EMUs, and page_height_, in points, is what y is turned over with.
    double k_ = 1, ox_ = 0, oy_ = 0, page_height_ = 0;
    // The slide's pictures: the relationship id and the picture's number in the package, from 1.
    std::vector<std::pair<std::string, std::size_t>> rels_;
    // The slide's links: (relationship id, its target: a web address, or
    // the slide's file for a page of the document, and whether external).
    struct LinkRel {
        std::string id;
        std::string target;
        bool external = false;
    };
    std::vector<LinkRel> link_rels_;
    std::size_t slides_ = 0;

    // The click action of a block under a link: a jump to the slide of the
    // page it goes to, or the web address it opens; empty for none (and
    // past kMaxLinks links a slide).
    std::string click_of(const l::Block& b) {
        std::string target;
        bool external = false;
        if (!b.link.empty()) {
            target = b.link;
            external = true;
        } else if (b.target > 0 && b.target <= slides_) {
            target = fmt::format("slide{}.xml", b.target);
        } else {
            return {};
        }
        // Blocks with the same target share one relationship. The lookup comes before the limit,
        // so a target already listed stays clickable after the list is full.
        auto at = std::find_if(link_rels_.begin(), link_rels_.end(),
                               [&](const LinkRel& r) { return r.target == target && r.external == external; });
        if (at == link_rels_.end()) {
            if (link_rels_.size() >= as_html::kMaxLinks) return {};
            link_rels_.push_back({fmt::format("rIdLink{}", link_rels_.size() + 1), target, external});
            // Adding to the vector may move its elements, so the iterator is taken anew.
            at = link_rels_.end() - 1;
        }
        return external ? fmt::format("<a:hlinkClick r:id=\"{}\"/>", at->id)
                        : fmt::format("<a:hlinkClick r:id=\"{}\" action=\"ppaction://hlinksldjump\"/>", at->id);
    }
    // Clearing the string between slides keeps its storage, so later slides seldom have to grow it
    // again.
    std::string shapes_;
    // Bytes of the pictures accepted so far in the whole deck, held against kMaxPictureBytes.
    std::uint64_t media_bytes_ = 0;
};

// The theme that the master refers to. The schema asks for the colours in a set order, with dk1
// and lt1 before the ten in the list, and for at least three fills, lines, effects and background
// fills, which is why the same plain entry is repeated.
std::string theme() {
    std::string colours;
    const char* names[] = {"dk2", "lt2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
    const char* values[] = {"1F497D", "EEECE1", "4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646", "0000FF", "800080"};
    // Names and values are paired by position, so the two lists must keep the same order and
    // length as the count here.
    for (std::size_t i = 0; i < 10; ++i) colours += fmt::format("<a:{0}><a:srgbClr val=\"{1}\"/></a:{0}>", names[i], values[i]);
    const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    const std::string font = "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    return std::string(kDecl) +
           "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
           "<a:themeElements><a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
           "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
           colours + "</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont>" + font + "</a:majorFont><a:minorFont>" +
           font + "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fill + fill + fill +
           "</a:fillStyleLst><a:lnStyleLst><a:ln w=\"9525\">" + fill + "</a:ln><a:ln w=\"25400\">" + fill +
           "</a:ln><a:ln w=\"38100\">" + fill +
           "</a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle>"
           "<a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
           "<a:bgFillStyleLst>" +
           fill + fill + fill + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

}  // namespace

std::string run_drawingml(std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                          std::uint8_t family, double tracking) {
    std::string out;
    run_drawingml_to(out, text, size, bold, italic, colour, family, tracking);
    return out;
}

namespace {

// Writes a single run in one face. The order inside its properties is the schema's: the
// attributes, then the fill, the face and last the click. The click is ready-made XML and goes in
// as it is, whereas the text is escaped.
void one_run_drawingml_to(std::string& out, std::string_view text, double size, bool bold, bool italic,
                          const layout::Rgb& colour, std::string_view face, double tracking, std::string_view click,
                          bool raised) {
    // Sizes are in hundredths of a point: 10.5 becomes 1050. They are kept between 1 and 4000
    // points, and a size that is not finite becomes 12 points.
    const std::int64_t sz =
        std::isfinite(size) ? std::clamp(l::num::round_i64(size * 100), std::int64_t{100}, std::int64_t{400000}) : 1200;
    put::to(out, "<a:r><a:rPr sz=\"", sz, "\"");
    // Hundredths of a point between characters.
    if (const auto spc = std::isfinite(tracking) ? std::clamp(l::num::round_i64(tracking * 100), std::int64_t{-400000},
                                                              std::int64_t{400000})
                                                 : 0;
        spc != 0)
        put::to(out, " spc=\"", spc, "\"");
    if (bold) out += " b=\"1\"";
    if (italic) out += " i=\"1\"";
    // Raised by 30%, in thousandths of a percent, which is how the format expresses superscript.
    if (raised) out += " baseline=\"30000\"";
    out += '>';
    if (const auto h = as_docx::hex(colour)) {
        out += "<a:solidFill><a:srgbClr val=\"";
        out += *h;
        out += "\"/></a:solidFill>";
    }
    if (!face.empty()) {
        out += "<a:latin typeface=\"";
        out += face;
        out += "\"/>";
    }
    out += click;
    out += "</a:rPr><a:t>";
    dovel_export::esc_to(out, text);
    out += "</a:t></a:r>";
}

}  // namespace

void run_drawingml_to(std::string& out, std::string_view text, double size, bool bold, bool italic,
                      const layout::Rgb& colour, std::uint8_t family, double tracking, std::string_view click,
                      bool raised) {
    // Check marks, ballot boxes and the like in a face that has them (all
    // of them three bytes starting E2).
    if (text.find('\xE2') == std::string_view::npos)
        return one_run_drawingml_to(out, text, size, bold, italic, colour, as_docx::face_of(family), tracking, click,
                                    raised);
    // One run a piece, alike in everything but the face, so a sign in the middle of a sentence
    // keeps the size, colour and link of the text around it.
    for (const auto& [piece, signs] : flow::text::symbol_pieces(text))
        one_run_drawingml_to(out, piece, size, bold, italic, colour,
                             signs ? flow::text::kSymbolFace : as_docx::face_of(family), tracking, click, raised);
}

// Makes the fixed parts from the slide count and size, then the slides, then the pictures that the
// slides asked for. The file names and relationship ids appear in several of these strings and
// have to agree, so a change to one must be carried through the others.
as_docx::Package pptx_written(std::span<const layout::Page> pages, std::string_view title) {
    // An empty list of pages still gives a deck of one blank slide. The page is static because the
    // Deck is handed a view of it.
    static const l::Page kEmptyPage{};
    const std::span<const l::Page> list = pages.empty() ? std::span<const l::Page>(&kEmptyPage, 1) : pages;
    // A presentation has a single slide size, so the first page sets it. Pages of another shape
    // are scaled and centred on it by Deck::fit().
    const std::int64_t slide_w = slide_side(list.front().width, 9144000);
    const std::int64_t slide_h = slide_side(list.front().height, 6858000);
    // One slide a page.
    const std::size_t slides = list.size();

    // Gives the content type of every part, by extension or by name. Pictures are covered by
    // extension alone, so a new picture format would need its own Default entry here.
    std::string types = std::string(kDecl) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                        "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
                        "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
                        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
                        "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml\"/>"
                        "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml\"/>"
                        "<Override PartName=\"/ppt/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>";
    for (std::size_t i = 1; i <= slides; ++i)
        types += fmt::format("<Override PartName=\"/ppt/slides/slide{}.xml\" ContentType=\"application/vnd.openxmlformats-"
                             "officedocument.presentationml.slide+xml\"/>",
                             i);
    types += "</Types>";
    const std::string rels = std::string(kDecl) + kRels +
                             fmt::format("<Relationship Id=\"rId1\" Type=\"{}officeDocument\" Target=\"ppt/presentation.xml\"/>", kRelType) +
                             "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                             "metadata/core-properties\" Target=\"docProps/core.xml\"/></Relationships>";
    const std::string core = std::string(kDecl) +
                             "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                             "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
                             esc(title) + "</dc:title></cp:coreProperties>";
    std::string ids;
    // The format reserves slide ids below 256, so the first slide gets 256. The relationship ids
    // must match those written to the presentation's relationships below.
    for (std::size_t i = 1; i <= slides; ++i) ids += fmt::format("<p:sldId id=\"{}\" r:id=\"rIdSld{}\"/>", i + 255, i);
    const std::string presentation =
        std::string(kDecl) + "<p:presentation " + kNs +
        "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster1\"/></p:sldMasterIdLst><p:sldIdLst>" + ids +
        fmt::format("</p:sldIdLst><p:sldSz cx=\"{}\" cy=\"{}\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>",
                    slide_w, slide_h);
    std::string presentation_rels =
        std::string(kDecl) + kRels +
        fmt::format("<Relationship Id=\"rIdMaster1\" Type=\"{}slideMaster\" Target=\"slideMasters/slideMaster1.xml\"/>", kRelType);
    for (std::size_t i = 1; i <= slides; ++i)
        presentation_rels += fmt::format("<Relationship Id=\"rIdSld{0}\" Type=\"{1}slide\" Target=\"slides/slide{0}.xml\"/>", i, kRelType);
    presentation_rels += "</Relationships>";
    // An empty master; the slides carry their own formatting. Its id and the layout's come from
    // one number range starting at 2147483648 and must differ from each other.
    const std::string master =
        std::string(kDecl) + "<p:sldMaster " + kNs + ">" + kGroup + kGroupEnd +
        "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
        "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
        "folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rIdLayout1\"/>"
        "</p:sldLayoutIdLst></p:sldMaster>";
    const std::string master_rels =
        std::string(kDecl) + kRels +
        fmt::format("<Relationship Id=\"rIdLayout1\" Type=\"{0}slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
                    "<Relationship Id=\"rIdTheme1\" Type=\"{0}theme\" Target=\"../theme/theme1.xml\"/></Relationships>",
                    kRelType);
    const std::string layout_xml =
        std::string(kDecl) + "<p:sldLayout " + kNs + " type=\"blank\">" + kGroup + kGroupEnd + "</p:sldLayout>";
    const std::string layout_rels =
        std::string(kDecl) + kRels +
        fmt::format("<Relationship Id=\"rId1\" Type=\"{}slideMaster\" Target=\"../slideMasters/slideMaster1.xml\"/>"
                    "</Relationships>",
                    kRelType);

    zip::Zip z;
    z.add("[Content_Types].xml", bytes_of(types), true);
    z.add("_rels/.rels", bytes_of(rels), true);
    z.add("docProps/core.xml", bytes_of(core), true);
    z.add("ppt/presentation.xml", bytes_of(presentation), true);
    z.add("ppt/_rels/presentation.xml.rels", bytes_of(presentation_rels), true);
    z.add("ppt/slideMasters/slideMaster1.xml", bytes_of(master), true);
    z.add("ppt/slideMasters/_rels/slideMaster1.xml.rels", bytes_of(master_rels), true);
    z.add("ppt/slideLayouts/slideLayout1.xml", bytes_of(layout_xml), true);
    z.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels", bytes_of(layout_rels), true);
    // The theme's string is a temporary, which lives until the end of this statement and so
    // outlasts the call that reads its bytes.
    z.add("ppt/theme/theme1.xml", bytes_of(theme()), true);
    // The Deck keeps a reference to the zip, so the zip has to outlive it and no slide may be made
    // once the zip is finished. The body size is found once over all pages, so paragraphs are
    // judged by the same measure on each slide.
    Deck deck(z, slide_w, slide_h, l::body_size(list), slides);
    for (std::size_t i = 0; i < slides; ++i) deck.slide(i, list[i]);
    static const std::vector<std::uint8_t> kEmpty;
    // The list of pictures is complete just now, after the last slide. A picture without data
    // still gets a part, an empty one, because a slide already refers to it by name.
    for (const auto& m : deck.media_) z.add("ppt/media/" + m.name, m.image->data ? *m.image->data : kEmpty, false);
    as_docx::Package package;
    package.bytes = std::move(z).finish();
    package.pages_left_out = std::move(deck.left_out_);
    package.pictures = deck.media_.size();
    return package;
}

// For callers that want the file alone, without the count of pictures or the pages that had some
// left out.
std::vector<std::uint8_t> pptx(std::span<const layout::Page> pages, std::string_view title) {
    return pptx_written(pages, title).bytes;
}

}  // namespace dovel_export::pptx
