/*
 * Turns page sizes and print settings into a plan of sheets, each with the pages, borders and cut
 * marks to draw on it. layout, at the end, filters the selection, checks the paper and the
 * optional area, and hands a Job to the function for the chosen layout kind. Each of those four
 * checks its sheet count against the job's cap before it creates a Builder, so an oversized
 * request fails early. They then feed the Builder in sheet order, opening a sheet before giving
 * its placements. Builder::finish cuts the shared blocks into one run per sheet.
 */
#include "print/sheets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace dovel_print::sheets {
namespace {

using namespace settings;

using Plan = std::expected<std::vector<Sheet>, PrintError>;

// The result converts to any expected whose error is a PrintError, so a layout function can return
// it directly in place of a Plan.
std::unexpected<PrintError> refuse(std::string text) {
    return std::unexpected(PrintError(PrintError::Message{std::move(text)}));
}

std::unexpected<PrintError> too_many_sheets(std::uint64_t cap) {
    return refuse(fmt::format("the layout would need more than {} sheets", cap));
}

// A count from a double as a whole number saturates: NaN and negatives give
// 0, anything at or past 2^64 the largest count.
std::uint64_t to_count(double v) {
    // Written as a negated comparison because every comparison with NaN is false; v <= 0 would let
    // NaN through to the cast.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double. Converting a value that large to a 64-bit integer is
    // undefined, so this test has to come before the cast.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// The two sides of the paper with shorter <= longer, which layout ensures with min and max. Which
// way the user gave the paper therefore has no effect; the layouts choose the orientation.
struct Paper {
    double shorter, longer;
    Size portrait() const { return {shorter, longer}; }
    Size landscape() const { return {longer, shorter}; }
    Size sheet(bool landscape_sheet) const { return landscape_sheet ? landscape() : portrait(); }
};

// What the layout functions share. It refers to layout's arguments instead of copying them, so it
// must not outlive that call.
struct Job {
    const std::vector<Size>& sizes;
    const Settings& settings;
    // Page indices in print order, repeats kept. By the time a layout function runs there is at
    // least one, and each is below sizes.size().
    std::vector<std::size_t> selected;
    Paper paper;
    std::uint64_t cap;
};

// Builds a plan whose sheets share three blocks of entries: entries are
// appended in sheet order into blocks reserved at their final size, and each
// sheet gets its runs once every entry is in place.
class Builder {
public:
    // The counts are capacities, not limits. A wrong one costs a reallocation or spare memory but
    // leaves no dangling pointer, since pointers into the blocks are first taken in finish.
    Builder(std::size_t sheets, std::size_t placements, std::size_t borders, std::size_t marks)
        : store_(std::make_shared<Store>()) {
        plan_.reserve(sheets);
        starts_.reserve(sheets);
        store_->placements.reserve(placements);
        store_->borders.reserve(borders);
        store_->marks.reserve(marks);
    }

    // Opens a sheet and records where its entries begin in each block. Whatever is added before
    // the next call belongs to this sheet, so plan_ and starts_ stay the same length.
    void sheet(Size s) {
        Sheet sheet;
        sheet.width = s.width;
        sheet.height = s.height;
        plan_.push_back(std::move(sheet));
        starts_.push_back({store_->placements.size(), store_->borders.size(), store_->marks.size()});
    }
    void place(const PlacedPage& p) { store_->placements.push_back(p); }
    void border(const Rect& r) { store_->borders.push_back(r); }
    void mark(const Rect& r) { store_->marks.push_back(r); }
    // The marks given so far, before the first sheet, are every sheet's.
    void marks_on_every_sheet() { shared_marks_ = true; }

    // A sheet's run ends where the next one begins, and the last ends with the block. Five pages
    // at four a sheet give starts 0 and 4 and end 5, hence the runs [0, 4) and [4, 5). Call it
    // once, after the last entry: it moves the plan out.
    std::vector<Sheet> finish() && {
        const Start ends{store_->placements.size(), store_->borders.size(), store_->marks.size()};
        for (std::size_t k = 0; k < plan_.size(); ++k) {
            const Start& from = starts_[k];
            const Start& to = k + 1 < starts_.size() ? starts_[k + 1] : ends;
            plan_[k].placements = run(store_->placements, from.placements, to.placements);
            plan_[k].borders = run(store_->borders, from.borders, to.borders);
            plan_[k].marks = shared_marks_ ? run(store_->marks, 0, ends.marks) : run(store_->marks, from.marks, to.marks);
        }
        return std::move(plan_);
    }

private:
    struct Store {
        std::vector<PlacedPage> placements;
        std::vector<Rect> borders, marks;
    };
    struct Start {
        std::size_t placements, borders, marks;
    };

    template <class T>
    Run<T> run(const std::vector<T>& block, std::size_t from, std::size_t to) const {
        // An empty run holds no pointer, so it does not keep the store alive.
        if (from == to) return {};
        // This shared_ptr constructor shares ownership of the whole store while pointing at one
        // entry. A single kept sheet with entries thus keeps the three blocks in memory.
        return Run<T>(std::shared_ptr<const T>(store_, block.data() + from), to - from);
    }

    std::shared_ptr<Store> store_;
    std::vector<Sheet> plan_;
    std::vector<Start> starts_;
    bool shared_marks_ = false;
};

// ---- one page (or an area) a sheet ----

struct Area {
    // The printed part of a page, in page coordinates; layout makes it at least one point wide and
    // high.
    double lo_x, lo_y, hi_x, hi_y;
};

// An area comes with exactly one selected page, so applying it to every page of the loop is right.
Plan scale(const Job& job, const Layout::Scale& mode, const std::optional<Area>& area) {
    // The custom percentage is checked in Custom mode alone; the other modes ignore it.
    if (mode.mode == SizeMode::Custom && !(std::isfinite(mode.custom) && mode.custom > 0))
        return refuse("the scale must be more than 0%");
    if (job.selected.size() > job.cap) return too_many_sheets(job.cap);
    Builder plan(job.selected.size(), job.selected.size(), 0, 0);
    for (std::size_t page : job.selected) {
        const Size size = job.sizes[page];
        const double lo_x = area ? area->lo_x : 0, lo_y = area ? area->lo_y : 0;
        const double cw = area ? area->hi_x - area->lo_x : size.width;
        const double ch = area ? area->hi_y - area->lo_y : size.height;
        // Auto follows the content that is printed, the area if there is one. The strict
        // comparison leaves square content on a portrait sheet.
        bool landscape = ch < cw;
        if (job.settings.orientation == Orientation::Portrait) landscape = false;
        if (job.settings.orientation == Orientation::Landscape) landscape = true;
        const Size sheet_size = job.paper.sheet(landscape);
        // The tighter side decides: US Letter on A4 gives min(559.28 / 612, 805.89 / 792) =
        // 0.9139. Content without width or height would divide by zero, so it gets scale 1.
        const double fit = cw <= 0 || ch <= 0 ? 1.0
                                              : std::min((sheet_size.width - 2 * kMargin) / cw,
                                                         (sheet_size.height - 2 * kMargin) / ch);
        double s = fit;
        switch (mode.mode) {
            case SizeMode::Fit: s = fit; break;
            case SizeMode::Actual: s = 1; break;
            case SizeMode::Shrink: s = std::min(fit, 1.0); break;
            case SizeMode::Custom: s = mode.custom / 100; break;
        }
        plan.sheet(sheet_size);
        PlacedPage placed;
        placed.page = page;
        placed.clip = area ? Rect{area->lo_x, area->lo_y, area->hi_x, area->hi_y} : Rect{0, 0, size.width, size.height};
        // Centres the scaled content, then subtracts s * lo because the matrix maps page
        // coordinates, not area coordinates. Content larger than the sheet gets a negative offset
        // and overhangs equally on both sides.
        placed.matrix = {s, 0, 0, s, (sheet_size.width - s * cw) / 2 - s * lo_x, (sheet_size.height - s * ch) / 2 - s * lo_y};
        plan.place(placed);
    }
    return std::move(plan).finish();
}

// ---- N pages a sheet ----

Rect mapped_box(const Rect& r, const std::array<double, 6>& m) {
    // All four corners are mapped because a quarter turn changes which of them is lowest and
    // leftmost.
    const double xs[2] = {r.x0, r.x1}, ys[2] = {r.y0, r.y1};
    Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (double x : xs)
        for (double y : ys) {
            const double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
            box.x0 = std::min(box.x0, px);
            box.y0 = std::min(box.y0, py);
            box.x1 = std::max(box.x1, px);
            box.y1 = std::max(box.y1, py);
        }
    return box;
}

Plan multiple(const Job& job, const Layout::Multiple& m) {
    std::uint64_t cells = 0;
    const bool overflow = __builtin_mul_overflow(m.cols, m.rows, &cells);
    // A zero column or row count gives zero cells and is refused here; c - 1 and the divisions by
    // c and r below depend on that.
    bool valid = !overflow && cells >= 1 && m.per_sheet >= 1;
    // A grid the user spelled out may have up to 99 columns and 99 rows, even beyond 256 cells;
    // any other grid is held to 256.
    if (valid) valid = m.is_explicit ? (m.cols < 100 && m.rows < 100) : cells <= 256;
    if (!valid) return refuse("invalid number of pages per sheet");

    const Orientation orientation = job.settings.orientation;
    bool landscape = false;
    std::uint64_t c = m.cols, r = m.rows;
    // An explicit grid keeps its columns and rows as given. Auto means portrait for it, and a
    // forced landscape turns the sheet without swapping the grid.
    if (m.is_explicit) {
        landscape = orientation == Orientation::Landscape;
    } else if (m.cols == m.rows) {
        // With equal columns and rows the grid gives no hint, so Auto follows the first selected
        // page.
        const Size first = job.sizes[job.selected.front()];
        landscape = orientation == Orientation::Landscape ||
                    (orientation == Orientation::Auto && first.width > first.height);
    } else if (orientation == Orientation::Landscape || (orientation == Orientation::Auto && m.cols < m.rows)) {
        // The grid is meant for a portrait sheet, so turning the sheet swaps it: 1 column by 2
        // rows becomes 2 columns by 1 row, side by side.
        landscape = true;
        std::swap(c, r);
    }
    const Size sheet_size = job.paper.sheet(landscape);
    const double W = sheet_size.width, H = sheet_size.height;
    // What remains after the margins and the inner gaps is shared out equally. For 2 x 2 on
    // portrait A4, cw = (595.28 - 36 - 6) / 2 = 276.64.
    const double cw = (W - 2 * kMargin - kGap * double(c - 1)) / double(c);
    const double ch = (H - 2 * kMargin - kGap * double(r - 1)) / double(r);
    // The gaps alone can use up the sheet: 99 columns need 98 * 6 = 588 points of gap, more than
    // the 559.28 that A4 has between its margins.
    if (!(cw > 0) || !(ch > 0)) return refuse("the page grid does not fit on the paper");
    // Rows count downward from the top margin although y grows upward.
    const double px = cw + kGap, py = ch + kGap, top = H - kMargin;

    // per_sheet may be smaller than the grid, which leaves the last cells of every sheet blank.
    const std::uint64_t n = std::min(cells, m.per_sheet);
    const std::uint64_t count = job.selected.size();
    // Rounds up without adding n - 1 to the count first, so the sum cannot overflow.
    const std::uint64_t sheets = count / n + (count % n != 0 ? 1 : 0);
    if (sheets > job.cap) return too_many_sheets(job.cap);

    const bool cut_stack = m.order == Order::CutStack;
    Builder plan(sheets, count, m.border ? count : 0, cut_stack ? 2 * (c - 1 + r - 1) : 0);
    // Cut marks depend on the grid alone: every sheet shares one set.
    if (cut_stack) {
        for (std::uint64_t j = 1; j < c; ++j) {
            // kMargin + j * px is the left edge of column j; half a gap back is the middle of the
            // gap, where the cut goes.
            const double x = kMargin + double(j) * px - kGap / 2;
            plan.mark({x, kMargin, x, kMargin + kCellMark});
            plan.mark({x, top - kCellMark, x, top});
        }
        for (std::uint64_t j = 1; j < r; ++j) {
            // top - j * py is the top edge of row j; half a gap up is the middle of the gap above
            // it.
            const double y = top - double(j) * py + kGap / 2;
            plan.mark({kMargin, y, kMargin + kCellMark, y});
            plan.mark({W - kMargin - kCellMark, y, W - kMargin, y});
        }
        plan.marks_on_every_sheet();
    }
    for (std::uint64_t k = 0; k < sheets; ++k) {
        plan.sheet(sheet_size);
        for (std::uint64_t j = 0; j < n; ++j) {
            // In cut-stack order consecutive pages lie at the same cell of consecutive sheets, so
            // each cut pile reads in order and the piles stack up. Five pages on two sheets of
            // four cells give 0, 2, 4 and then 1, 3.
            const std::uint64_t pos = m.order == Order::CutStack ? j * sheets + k : k * n + j;
            if (pos >= count) continue;
            std::uint64_t column = 0, row = 0;
            switch (m.order) {
                case Order::Horizontal:
                case Order::CutStack: column = j % c, row = j / c; break;
                case Order::HorizontalReversed: column = c - 1 - j % c, row = j / c; break;
                case Order::Vertical: column = j / r, row = j % r; break;
                case Order::VerticalReversed: column = c - 1 - j / r, row = j % r; break;
            }
            const std::size_t page = job.selected[pos];
            const double pw = job.sizes[page].width, ph = job.sizes[page].height;
            // Refusing in the middle of the build is fine: the Builder is dropped and no partial
            // plan gets out.
            if (!(pw > 0 && ph > 0 && std::isfinite(pw) && std::isfinite(ph))) return refuse("invalid page size");
            // Turns a page whose orientation differs from the cell's, unless its sides differ by a
            // point or less, where turning gains next to nothing.
            const bool turned = m.auto_rotate && (cw > ch) != (pw > ph) && std::fabs(pw - ph) > 1;
            const double s = turned ? std::min(cw / ph, ch / pw) : std::min(cw / pw, ch / ph);
            if (s == 0 || !std::isfinite(s)) return refuse("page size cannot be scaled to the grid");
            // The cell's lower-left corner, hence the extra - ch.
            const double x0 = kMargin + double(column) * px, y0 = top - double(row) * py - ch;
            PlacedPage placed;
            placed.page = page;
            placed.clip = {0, 0, pw, ph};
            // The quarter turn sends (x, y) to (e - s * y, f + s * x). The page therefore extends
            // to the left of e, which is why e includes the full turned width ph * s.
            if (turned)
                placed.matrix = {0, s, -s, 0, x0 + (cw - ph * s) / 2 + ph * s, y0 + (ch - pw * s) / 2};
            else
                placed.matrix = {s, 0, 0, s, x0 + (cw - pw * s) / 2, y0 + (ch - ph * s) / 2};
            // The border surrounds the scaled page, not its cell.
            if (m.border) plan.border(mapped_box(placed.clip, placed.matrix));
            plan.place(placed);
        }
    }
    return std::move(plan).finish();
}

// ---- saddle-stitch booklets ----

Plan booklet(const Job& job, const Layout::Booklet& b) {
    const double half = (job.paper.longer - 2 * kMargin) / 2;
    const std::uint64_t count = job.selected.size();
    const std::uint64_t sheets = count / 4 + (count % 4 != 0 ? 1 : 0);
    // The innermost sheet shifts the most, (sheets - 1) * creep, and must stay under half of its
    // page area. On A4 that limit is 201.47 points, so a creep of 10 allows 21 sheets (200) and
    // refuses 22 (210). The negated form also refuses NaN, and sheets is at least 1, so the
    // subtraction does not wrap.
    if (!(b.creep >= 0 && b.creep <= 10) || !(half / 2 > double(sheets - 1) * b.creep))
        return refuse("invalid booklet creep");
    const std::uint64_t sides = b.sides == BookletSides::Both ? 2 * sheets : sheets;
    if (sides > job.cap) return too_many_sheets(job.cap);

    const Size sheet_size = job.paper.landscape();
    const double spine = kMargin + half;
    const double inner_height = job.paper.shorter - 2 * kMargin;
    // Positions are page slots, padded to a multiple of four; those from count onward are blank.
    const std::uint64_t positions = 4 * sheets;
    Builder plan(sides, count, 0, 0);
    auto place = [&](std::uint64_t pos, bool left, std::uint64_t k) {
        if (pos >= count) return;
        const std::size_t page = job.selected[pos];
        const double pw = job.sizes[page].width, ph = job.sizes[page].height;
        const double s = pw <= 0 || ph <= 0 ? 1.0 : std::min(half / pw, inner_height / ph);
        const double f = kMargin + (inner_height - ph * s) / 2;
        // k counts sheets from the outside of the booklet, so the outermost does not move and each
        // further one moves in by another creep.
        const double shift = b.creep * double(k);
        PlacedPage placed;
        placed.page = page;
        placed.clip = {0, 0, pw, ph};
        double e = 0;
        if (left) {
            e = kMargin + (half - pw * s) / 2 + shift;
            // (spine - e) / s is the spine in page coordinates. Cutting there stops a shifted page
            // from running into the other half.
            if (shift != 0 && s > 0) placed.clip.x1 = std::min(pw, (spine - e) / s);
        } else {
            e = spine + (half - pw * s) / 2 - shift;
            if (shift != 0 && s > 0) placed.clip.x0 = std::max(0.0, (spine - e) / s);
        }
        placed.matrix = {s, 0, 0, s, e, f};
        plan.place(placed);
    };
    // Opens the sheet even if both halves turn out blank, so the plan holds exactly the number of
    // sides counted above.
    auto side = [&](std::uint64_t first, std::uint64_t second, std::uint64_t k) {
        plan.sheet(sheet_size);
        const std::uint64_t left = b.bind_right ? second : first, right = b.bind_right ? first : second;
        place(left, true, k);
        place(right, false, k);
    };
    // Facing positions add up to positions - 1. With 12, the fronts are (11, 0), (9, 2), (7, 4)
    // and the backs (1, 10), (3, 8), (5, 6), given as left and right.
    for (std::uint64_t k = 0; k < sheets; ++k) {
        if (b.sides != BookletSides::Back) side(positions - 1 - 2 * k, 2 * k, k);
        if (b.sides != BookletSides::Front) side(2 * k + 1, positions - 2 - 2 * k, k);
    }
    return std::move(plan).finish();
}

// ---- posters ----

Plan poster(const Job& job, const Layout::Poster& p) {
    if (!(std::isfinite(p.scale) && p.scale > 0) || !(std::isfinite(p.overlap) && p.overlap >= 0))
        return refuse("invalid tile scale or overlap");
    const double s = p.scale / 100;
    struct Tiles {
        Size sheet;
        std::uint64_t nx, ny;
    };
    // Every page's tiles counted before any is built.
    std::vector<Tiles> tiles;
    tiles.reserve(job.selected.size());
    std::uint64_t total = 0;
    for (std::size_t page : job.selected) {
        const double pw = job.sizes[page].width, ph = job.sizes[page].height;
        bool landscape = pw > ph;
        if (job.settings.orientation == Orientation::Portrait) landscape = false;
        if (job.settings.orientation == Orientation::Landscape) landscape = true;
        const Size sheet_size = job.paper.sheet(landscape);
        const double tw = sheet_size.width - 2 * kMargin, th = sheet_size.height - 2 * kMargin;
        // Keeping the overlap under half the smaller tile side also keeps both steps below
        // positive.
        if (!(2 * p.overlap < std::min(tw, th))) return refuse("the overlap is larger than the tile");
        const double sx = tw - p.overlap, sy = th - p.overlap;
        // The first tile covers sx + overlap and each further one adds sx. A Letter page at 200%
        // with overlap 18 needs (1224 - 18) / 558 = 2.16, so 3 columns. The lower bound of 1 gives
        // a page smaller than the overlap its sheet.
        const std::uint64_t nx = std::max<std::uint64_t>(1, to_count(std::ceil((pw * s - p.overlap) / sx)));
        const std::uint64_t ny = std::max<std::uint64_t>(1, to_count(std::ceil((ph * s - p.overlap) / sy)));
        std::uint64_t n = 0;
        // to_count can return the largest 64-bit value, so the product itself has to be checked
        // for overflow.
        if (__builtin_mul_overflow(nx, ny, &n) || n > kMaxTiles)
            return refuse(fmt::format("the poster would need more than {} sheets", kMaxTiles));
        total += n;
        // Checked after each page, so the running total cannot overflow: pages of 1,024 tiles are
        // refused at the 98th under a cap of 100,000.
        if (total > job.cap) return too_many_sheets(job.cap);
        tiles.push_back({sheet_size, nx, ny});
    }
    Builder plan(total, total, 0, p.cut_marks ? 8 * total : 0);
    for (std::size_t i = 0; i < job.selected.size(); ++i) {
        const std::size_t page = job.selected[i];
        const double ph = job.sizes[page].height;
        const auto [sheet_size, nx, ny] = tiles[i];
        const double W = sheet_size.width, H = sheet_size.height;
        // These sizes and steps must match the formulas of the counting pass, or the tiles would
        // no longer cover the page.
        const double tw = W - 2 * kMargin, th = H - 2 * kMargin;
        const double sx = tw - p.overlap, sy = th - p.overlap;
        for (std::uint64_t row = 0; row < ny; ++row) {
            for (std::uint64_t col = 0; col < nx; ++col) {
                // The tile's left and top edges on the scaled page. Rows start at the page's top,
                // hence the subtraction from ph * s.
                const double cx = double(col) * sx, cy = ph * s - double(row) * sy;
                plan.sheet(sheet_size);
                PlacedPage placed;
                placed.page = page;
                // The clip spans the whole tile, so neighbours repeat the overlap strip. In the
                // last row or column it may reach past the page.
                placed.clip = {cx / s, (cy - th) / s, (cx + tw) / s, cy / s};
                placed.matrix = {s, 0, 0, s, kMargin - cx, (H - kMargin) - cy};
                plan.place(placed);
                if (p.cut_marks) {
                    // l is the distance from the corner to the mark's far end, not its length:
                    // marks run from 2 to 16 points outside the tile's corners, inside the
                    // 18-point margin.
                    const double m = kMargin, o = 2, l = kTileMark + o;
                    for (const Rect& mark : {
                             Rect{m - o, m, m - l, m},         Rect{m, m - o, m, m - l},
                             Rect{W - m + o, m, W - m + l, m}, Rect{W - m, m - o, W - m, m - l},
                             Rect{m - o, H - m, m - l, H - m}, Rect{m, H - m + o, m, H - m + l},
                             Rect{W - m + o, H - m, W - m + l, H - m}, Rect{W - m, H - m + o, W - m, H - m + l},
                         })
                        plan.mark(mark);
                }
            }
        }
    }
    return std::move(plan).finish();
}

}  // namespace

Plan layout(const std::vector<Size>& sizes, const Settings& settings) {
    // The cap follows the document's page count, not the selection's, so printing each page once
    // on its own sheet stays within it.
    Job job{sizes, settings, {}, {}, std::max<std::uint64_t>(kMinSheetCap, sizes.size())};
    job.selected.reserve(settings.pages.size());
    // Indices past the end of the document are dropped silently; an error follows if none are
    // left.
    for (std::size_t page : settings.pages)
        if (page < sizes.size()) job.selected.push_back(page);
    if (job.selected.empty()) return std::unexpected(PrintError(PrintError::NoPages{}));

    const double pw = settings.paper_width, ph = settings.paper_height;
    if (!(std::isfinite(pw) && std::isfinite(ph) && pw >= kMinPaper && ph >= kMinPaper))
        return refuse("invalid paper size");
    job.paper = {std::min(pw, ph), std::max(pw, ph)};

    std::optional<Area> area;
    if (settings.area) {
        if (!std::holds_alternative<Layout::Scale>(settings.layout.value))
            return refuse("an area prints with Fit, Actual size, Shrink or a custom scale");
        const Rect& a = *settings.area;
        const bool finite = std::isfinite(a.x0) && std::isfinite(a.y0) && std::isfinite(a.x1) && std::isfinite(a.y1);
        if (job.selected.size() != 1 || !finite) return refuse("the selected area is empty or not on one page");
        const Size page = sizes[job.selected.front()];
        // The corners may come in any order. They are sorted, then cut to the page: x from 650 to
        // 500 on a page 612 wide becomes 500 to 612.
        const Area clipped{std::max(std::min(a.x0, a.x1), 0.0), std::max(std::min(a.y0, a.y1), 0.0),
                           std::min(std::max(a.x0, a.x1), page.width), std::min(std::max(a.y0, a.y1), page.height)};
        // An area wholly off the page comes out with a negative extent and is refused here too.
        if (!(clipped.hi_x - clipped.lo_x >= 1) || !(clipped.hi_y - clipped.lo_y >= 1))
            return refuse("the selected area is empty or not on one page");
        area = clipped;
    }

    return std::visit(
        [&](const auto& l) -> Plan {
            using T = std::decay_t<decltype(l)>;
            // The final else takes whatever type the tests above it do not name, so a new layout
            // kind needs its own branch before it.
            if constexpr (std::is_same_v<T, Layout::Scale>) return scale(job, l, area);
            else if constexpr (std::is_same_v<T, Layout::Multiple>) return multiple(job, l);
            else if constexpr (std::is_same_v<T, Layout::Booklet>) return booklet(job, l);
            else return poster(job, l);
        },
        settings.layout.value);
}

}  // namespace dovel_print::sheets
