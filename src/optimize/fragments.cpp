/*
 * Joins images that a page draws as touching strips into one picture, and rewrites the page's
 * content to draw that picture instead. merge_page rules out unsuitable pages, parses the content
 * and hands the operations to a Merger, which walks them once from front to back. At each position
 * it collects a run of strips with the same colour space, has stacked or usable_prefix look for a
 * complete grid, and lets paint decode and scale the strips onto one canvas. The new image is
 * stored and named in the resources before the content stream is replaced, which happens only if
 * something was merged. Work is bounded by a scan limit for the page and by the image budget
 * passed in.
 */
#include "optimize/fragments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "content/writer.h"
#include "cos/budget.h"
#include "filters/filter.h"
#include "optimize/dicts.h"
#include "optimize/images.h"

namespace dovel_optimize::fragments {
namespace {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

// The largest value of a std::uint32_t. paint narrows cell sizes to that type, so the whole-number
// helpers below must not go beyond it.
constexpr std::uint64_t kMaxSide = 0xFFFFFFFFull;
// Tolerances: rows share their edges within 0.1% of the smaller height;
// neighbours touch within 1% of the smaller size; rows line up within 0.1%
// of the first row's width (at least 0.001 units).
constexpr double kRowTolerance = 0.001;
constexpr double kTouchTolerance = 0.01;
constexpr double kAlignTolerance = 0.001;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return dovel_filters::sat_add(a, b); }

// The nearest whole number (halves away from zero), clamped to 0 ...
// 4,294,967,295; NaN gives 0.
std::uint64_t clamped(double v) {
    // This has to come first: every comparison with NaN is false, so it would slip past both
    // bounds and reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= 0) return 0;
    if (r >= static_cast<double>(kMaxSide)) return kMaxSide;
    return static_cast<std::uint64_t>(r);
}

// A size: finite and from 1 to 4,294,967,295 after rounding.
std::optional<std::uint64_t> size_of(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::round(v);
    // Unlike clamped, this refuses a value out of range: 0.5 rounds to 1 and passes, 0.4 rounds to
    // 0 and gives none.
    if (r < 1 || r > static_cast<double>(kMaxSide)) return std::nullopt;
    return static_cast<std::uint64_t>(r);
}

// The bound is inclusive. A NaN on either side makes the comparison false, so it counts as not
// near.
bool near(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

// The longest leading part of the run that forms a complete grid.
std::size_t usable_prefix(std::span<const Fragment> run) {
    if (run.empty()) return 0;
    enum class Dir : std::uint8_t { Undecided, Forward, Backward };
    // One strip alone is already a complete grid. From here best grows only when the current row
    // spans the reference width, so strips of an unfinished last row don't count.
    std::size_t best = 1;
    const Fragment& f = run[0];
    double rx0 = f.x0, rx1 = f.x1;       // the reference extent
    double row_x0 = f.x0, row_x1 = f.x1;  // the current row's
    double ry0 = f.y0, ry1 = f.y1;        // the current row's first strip
    // Drawing directions along a row and from row to row. Each is settled by the first step that
    // shows it, and a later step the other way ends the grid.
    Dir across = Dir::Undecided, down = Dir::Undecided;
    bool first_row = true;
    const Fragment* prev = &run[0];
    for (std::size_t i = 1; i < run.size(); ++i) {
        const Fragment& s = run[i];
        const std::size_t count = i + 1;
        // Worked out anew for each strip, because the reference extent keeps growing while the
        // first row is being read.
        const double t = kAlignTolerance * std::max(rx1 - rx0, 1.0);
        const double same = kRowTolerance * std::min(ry1 - ry0, s.y1 - s.y0);
        // Same bottom and top as the row's first strip: the strip continues the row. Comparing
        // with the first strip and not the previous one keeps small offsets from adding up.
        if (near(s.y0, ry0, same) && near(s.y1, ry1, same)) {
            const double touch = kTouchTolerance * std::min(prev->x1 - prev->x0, s.x1 - s.x0);
            const bool right = near(s.x0, prev->x1, touch);
            const bool left = near(s.x1, prev->x0, touch);
            // After a strip from 0 to 10, one from 10 to 20 touches on the right and sets Forward.
            // A following strip must then begin near 20.
            if (right && across != Dir::Backward) {
                across = Dir::Forward;
                row_x1 = s.x1;
            } else if (left && across != Dir::Forward) {
                across = Dir::Backward;
                row_x0 = s.x0;
            } else {
                break;
            }
            // While the first row is open, each added strip makes a longer complete row, so it
            // moves both best and the reference extent.
            if (first_row) {
                best = count;
                rx0 = row_x0;
                rx1 = row_x1;
            } else {
                // A later row may still be short of the reference width, which leaves best where
                // it was, but it may not stick out. In a grid two strips wide, best goes 2, 2, 4,
                // 4 over strips two to five.
                if (row_x0 < rx0 - t || row_x1 > rx1 + t) break;
                if (near(row_x0, rx0, t) && near(row_x1, rx1, t)) best = count;
            }
        } else {
            // A new row may begin only when the one before it reached both edges of the reference
            // extent.
            if (!(near(row_x0, rx0, t) && near(row_x1, rx1, t))) break;
            const double u = kTouchTolerance * std::min(ry1 - ry0, s.y1 - s.y0);
            Dir dir = Dir::Undecided;
            // Y grows upwards, so Forward means that the new strip's top meets the bottom of the
            // current row; Backward is a page drawn from the bottom up.
            if (near(s.y1, ry0, u)) dir = Dir::Forward;
            else if (near(s.y0, ry1, u)) dir = Dir::Backward;
            else break;
            if (down == Dir::Undecided) down = dir;
            else if (down != dir) break;
            first_row = false;
            ry0 = s.y0;
            ry1 = s.y1;
            row_x0 = s.x0;
            row_x1 = s.x1;
            // The strip fills the row by itself. If it only starts at one edge, as in the next two
            // branches, the rest of the row has to run towards the other edge.
            if (near(s.x0, rx0, t) && near(s.x1, rx1, t)) {
                best = count;
                across = Dir::Undecided;
            } else if (near(s.x0, rx0, t) && s.x1 <= rx1 + t) {
                across = Dir::Forward;
            } else if (near(s.x1, rx1, t) && s.x0 >= rx0 - t) {
                across = Dir::Backward;
            } else {
                break;
            }
        }
        prev = &s;
    }
    return best;
}

// The merged picture of sorted fragments in their rows; none abandons.
struct Canvas {
    std::uint64_t width = 0, height = 0;
    // Rows from the top down, n bytes for each pixel, without padding between rows.
    std::vector<std::uint8_t> samples;
};

std::optional<Canvas> paint(const Document& doc, const std::vector<Fragment>& frags, const Rows& rows,
                            std::uint8_t n, ImageBudget& budget) {
    // Relies on the order stacked leaves behind: the first fragment is the top left one and the
    // last is the bottom right one.
    const double left = frags.front().x0, top = frags.front().y1;
    const double right = frags.back().x1, bottom = frags.back().y0;
    double hd = 0, vd = 0;
    std::uint32_t widest = 0, tallest = 0;
    for (const Fragment& f : frags) {
        // Pixels per page unit. The densest strip sets the scale for the canvas, so coarser strips
        // are enlarged rather than finer ones reduced, apart from rounding.
        const double h = f.width / (f.x1 - f.x0), v = f.height / (f.y1 - f.y0);
        if (h > hd) hd = h;
        if (v > vd) vd = v;
        widest = std::max(widest, f.width);
        tallest = std::max(tallest, f.height);
    }
    // With one strip in each row, the width is the widest strip's own pixel count and needs no
    // rounding from page units. A single row treats its height the same way.
    const bool bands = std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.second - r.first == 1; });
    std::optional<std::uint64_t> W, H;
    if (bands) {
        W = widest;
        // Two strips, each 10 units high, with 20 and 10 pixel rows give a density of 2 and a
        // height of 40; the second is stretched from 10 rows to 20.
        H = size_of((top - bottom) * vd);
    } else if (rows.size() == 1) {
        W = size_of((right - left) * hd);
        H = tallest;
    } else {
        W = size_of((right - left) * hd);
        H = size_of((top - bottom) * vd);
    }
    // A side taken straight from the widest or tallest strip has not been through size_of, so zero
    // is ruled out here as well.
    if (!W || !H || *W < 1 || *H < 1) return std::nullopt;
    std::uint64_t px = 0, bytes = 0;
    if (__builtin_mul_overflow(*W, *H, &px) || px > kMaxMergedPixels || __builtin_mul_overflow(px, std::uint64_t{n}, &bytes))
        return std::nullopt;
    // A canvas that doesn't fit uses up what is left, so that later ones find nothing either. The
    // refusal is also counted in the budget for the caller to see.
    if (budget.remaining < bytes) {
        budget.remaining = 0;
        ++budget.refused;
        return std::nullopt;
    }
    budget.remaining -= bytes;

    // The white fill is only a starting value: each cell begins where the last one ended and the
    // final ones reach W and H, so the copies below cover the whole canvas.
    Canvas c{*W, *H, std::vector<std::uint8_t>(bytes, 255)};
    std::uint64_t row_start = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto [s, e] = rows[r];
        // Edges are rounded from the distance to the top, not by adding up rounded heights, so
        // errors don't pile up. Three rows of 10.4 units at one pixel per unit end at 10, 21 and
        // 31.
        const std::uint64_t row_end = r + 1 == rows.size() ? *H : std::min(*H, clamped((top - frags[s].y0) * vd));
        // Rounding can leave a very thin row, or below a very narrow cell, without a single pixel.
        // Its strip could not be shown, so the merge is given up.
        if (row_end <= row_start) return std::nullopt;
        std::uint64_t cell_start = 0;
        for (std::size_t k = s; k < e; ++k) {
            const Fragment& f = frags[k];
            const std::uint64_t cell_end = k + 1 == e ? *W : std::min(*W, clamped((f.x1 - left) * hd));
            if (cell_end <= cell_start) return std::nullopt;
            const auto cw = static_cast<std::uint32_t>(cell_end - cell_start);
            const auto ch = static_cast<std::uint32_t>(row_end - row_start);
            auto got = doc.try_get_reference(f.num, f.generation);
            if (!got || *got == nullptr || (*got)->as_stream() == nullptr) return std::nullopt;
            // Keeps the object alive while its stream is being decoded.
            const SharedObject hold = *got;
            auto samples = images::pixels(doc, *hold->as_stream(), n, budget);
            if (!samples) return std::nullopt;
            // Strips already at their cell's size are copied without resampling, so their samples
            // stay exactly as decoded.
            if (f.width != cw || f.height != ch) {
                samples = images::resample(*samples, n, f.width, f.height, cw, ch);
                if (!samples) return std::nullopt;
            }
            const std::uint64_t line = std::uint64_t{cw} * n;
            for (std::uint64_t y = 0; y < ch; ++y) {
                const std::uint64_t from = y * line;
                // On a canvas 4 pixels wide with 3 components, the cell at row 2, column 1 starts
                // at byte (2 * 4 + 1) * 3 = 27.
                const std::uint64_t to = ((row_start + y) * *W + cell_start) * n;
                // Checked for each line before memcpy, since the sample buffer may hold fewer
                // bytes than the cell's size calls for.
                if (from + line > samples->size() || to + line > c.samples.size()) return std::nullopt;
                std::memcpy(c.samples.data() + to, samples->data() + from, line);
            }
            cell_start = cell_end;
        }
        row_start = row_end;
    }
    return c;
}

// Makes `name` reachable from the page's own resources.
Result<void> name_on_page(Document& doc, ObjRef page, std::string_view name, ObjRef image) {
    // pd and res point into this object, so it has to stay held until the function returns.
    const SharedObject page_obj = doc.get(page.num, page.generation);
    const Dict* pd = dict_of(*page_obj);
    if (pd == nullptr) return fail(CosError::not_dictionary(page));
    const Object* res = pd->get("Resources");
    auto set_name = [&](Dict& d) { d.set(name, Object(image)); };
    // Takes the complete resources, because it replaces the page's whole /Resources entry.
    auto store_page = [&](Dict resources) -> Result<void> {
        auto ok = doc.update_dict(page, [&](Dict& d) { d.set("Resources", Object(std::move(resources))); });
        if (!ok) return fail(ok.error());
        return {};
    };
    auto update = [&](ObjRef r, const std::function<void(Dict&)>& change) -> Result<void> {
        auto ok = doc.update_dict(r, change);
        if (!ok) return fail(ok.error());
        return {};
    };
    if (res != nullptr && res->as_dict() != nullptr) {
        const Dict& rd = *res->as_dict();
        // An XObject dictionary that is an object of its own is changed there. Copying it into the
        // page would leave two versions of it.
        if (auto x = rd.reference("XObject")) return update(*x, set_name);
        Dict copy = rd;
        add_xobject(copy, name, image);
        return store_page(std::move(copy));
    }
    if (res != nullptr && res->as_ref()) {
        const ObjRef r = *res->as_ref();
        const SharedObject held = doc.get(r.num, r.generation);
        const Dict* rd = dict_of(*held);
        if (rd != nullptr)
            if (auto x = rd->reference("XObject")) return update(*x, set_name);
        // The resources are an object of their own with XObject inside, so the name is added in
        // that object and the page goes on referring to it.
        return update(r, [&](Dict& d) { add_xobject(d, name, image); });
    }
    // The page has no usable /Resources itself. Once it gets one, inherited resources no longer
    // apply to it, so all of them are copied and not just the new name.
    auto inherited = images::held_page_resources(doc, page);
    Dict copy = inherited ? inherited->first : Dict{};
    // A referenced XObject is copied into the page's own resources, so that the dictionary
    // belonging to the inherited set is left as it was.
    if (const Object* x = copy.get("XObject"); x != nullptr && x->as_ref()) {
        const SharedObject held = doc.resolve(*x);
        const Dict* xd = dict_of(*held);
        copy.set("XObject", Object(xd ? *xd : Dict{}));
    }
    add_xobject(copy, name, image);
    return store_page(std::move(copy));
}

// False only when the fragments can't stack: rows that abut and line up
// cover their height with at most small gaps, so a stack is never much
// taller than the heights of its strips added up. Saves sorting long runs
// that are plainly apart.
bool may_stack(std::span<const Fragment> frags) {
    double top = -std::numeric_limits<double>::infinity(), bottom = std::numeric_limits<double>::infinity();
    double heights = 0;
    for (const Fragment& f : frags) {
        // This and the test at the end lean towards true. A wrong true costs a sort, while a wrong
        // false would keep the full run from being tried as one stack.
        if (!std::isfinite(f.y0) || !std::isfinite(f.y1)) return true;  // stacked refuses it itself
        top = std::max(top, f.y1);
        bottom = std::min(bottom, f.y0);
        heights += std::fabs(f.y1 - f.y0);
    }
    // Strips at 0 to 10 and 100 to 110 span 110 units, far over 1.5 * 20, so they can't stack. The
    // last term allows for rounding at large coordinates.
    return !(top - bottom > 1.5 * heights + 1e-9 * std::fabs(top));
}

// One page's merging state.
class Merger {
public:
    // xobjects and ops are taken over by value. The document, progress and budget are only
    // referred to and must outlive the merger.
    Merger(Document& doc, ObjRef page, Dict xobjects, std::vector<Op> ops, Progress& progress, ImageBudget& budget)
        : doc_(doc), page_(page), xobjects_(std::move(xobjects)), ops_(std::move(ops)), progress_(progress),
          budget_(budget) {
        // The scan allowance grows with the number of operations but has a floor, so short pages
        // are not cut off early.
        limit_ = std::max(dovel_filters::sat_mul(kScanPerOp, ops_.size()), kMinScan);
    }

    // Returns how many strips were replaced, while merged_images goes up by one for each new
    // picture. Each call of at moves v forward by at least one operation, so the loop ends.
    Result<std::uint64_t> run(std::uint64_t& merged_images) {
        std::size_t v = 0;
        while (v < ops_.size()) {
            // Past the limit the rest of the page goes out unchanged, but merges already made are
            // kept.
            if (scanned_ > limit_) {
                copy(v, ops_.size());
                break;
            }
            auto next = at(v, merged_images);
            if (!next) return fail(next.error());
            v = *next;
        }
        // Nothing merged: the page keeps its old content and no stream is added.
        if (total_ == 0) return 0;
        std::vector<Op> out;
        for (const Piece& p : pieces_) {
            std::vector<Op>& from = p.added ? added_ : ops_;
            // Moving is fine here, because the pieces don't overlap and each operation is put out
            // once.
            for (std::size_t i = p.from; i < p.to; ++i) out.push_back(std::move(from[i]));
        }
        const auto bytes = dovel_content::serialize_ops(out);
        // A new stream is added and the page pointed to it, instead of overwriting the old one,
        // which other pages may refer to as well.
        const std::uint32_t num = doc_.add(Object(Stream::flate(Dict{}, bytes)));
        auto ok = doc_.update_dict(page_, [&](Dict& d) { d.set("Contents", Object(ObjRef{num, 0})); });
        if (!ok) return fail(ok.error());
        return total_;
    }

private:
    // The run last collected: its strips, where each starts and ends, the
    // scan cost of each and of the examination that ended it. A run that
    // starts at a later strip of it is its tail (every strip of a run has
    // the run's colour space), so it is taken from here at the same cost.
    struct Run {
        std::vector<Fragment> frags;
        std::vector<std::size_t> starts, ends;
        std::vector<std::uint64_t> cost_before;  // scan cost of the strips before each, then of all
        std::uint64_t end_cost = 0;
        std::uint8_t components = 0;
        Object space;
        // First strip not before the last position asked for. Positions only grow, so it never has
        // to move back and the searches over one run stay linear in its length.
        std::size_t cursor = 0;
    };

    // Operations from..to of the page go out unchanged.
    void copy(std::size_t from, std::size_t to) {
        if (from >= to) return;
        // Operations are mostly copied one at a time, so a range that follows on directly extends
        // the last piece instead of adding another.
        if (!pieces_.empty() && !pieces_.back().added && pieces_.back().to == from) pieces_.back().to = to;
        else pieces_.push_back(Piece{false, from, to});
    }
    void emit(Op op) {
        // Pieces hold indexes and not pointers, because added_ may move its elements when it
        // grows.
        pieces_.push_back(Piece{true, added_.size(), added_.size() + 1});
        added_.push_back(std::move(op));
    }

    const std::optional<StripImage>& image(const std::string& name) {
        auto it = cache_.find(name);
        // Names that give no usable strip are cached too, as an empty optional, so they are
        // examined only once. References into an unordered_map survive a rehash, which keeps the
        // returned one valid.
        if (it == cache_.end()) it = cache_.emplace(name, fragment_image(doc_, xobjects_, name)).first;
        return it->second;
    }

    // The run of strips from `v` into run_.
    void collect(std::size_t v) {
        run_ = Run{};
        std::size_t pos = v;
        std::uint64_t cost = 0;
        for (;;) {
            std::uint64_t step = 0;
            auto g = group_at(ops_, pos, step);
            // Overwritten on each pass, so after the loop it holds the cost of the examination
            // that ended the run, whichever test below ended it.
            run_.end_cost = step;
            if (!g) break;
            const auto& img = image(g->name);
            if (!img) break;
            const Matrix& m = g->matrix;
            // Only upright, unmirrored placements qualify. The condition is written as a negated
            // whole so that a NaN in the matrix ends the run too.
            if (!(std::fabs(m.b) <= kMaxSkew && std::fabs(m.c) <= kMaxSkew && m.a > 0 && m.d > 0)) break;
            if (run_.frags.empty()) {
                run_.space = img->colour_space;
                run_.components = img->components;
            } else if (!(img->colour_space == run_.space) || img->components != run_.components) {
                break;
            }
            // An image fills the unit square, so the matrix gives its box directly: 100 0 0 20 50
            // 700 covers x from 50 to 150 and y from 700 to 720.
            run_.frags.push_back(Fragment{m.e, m.f, m.e + m.a, m.f + m.d, img->id.num, img->id.generation, img->width,
                                          img->height});
            run_.starts.push_back(pos);
            run_.ends.push_back(g->end);
            run_.cost_before.push_back(cost);
            cost = sat_add(cost, step);
            pos = g->end;
        }
        // One entry more than there are strips: the last is the cost of the whole run, which
        // run_from subtracts from.
        run_.cost_before.push_back(cost);
        scanned_ = sat_add(scanned_, sat_add(cost, run_.end_cost));
    }

    // The index in run_ of the strip starting at v, collecting anew unless
    // v is one of its later strips.
    std::size_t run_from(std::size_t v) {
        Run& r = run_;
        while (r.cursor < r.starts.size() && r.starts[r.cursor] < v) ++r.cursor;
        if (!r.starts.empty() && v > r.starts.front() && v < r.ends.back()) {
            if (r.cursor < r.starts.size() && r.starts[r.cursor] == v) {
                // Charged as if the tail had been collected anew, so reuse doesn't stretch the
                // limit. With costs 0, 4, 8, 12 and an end cost of 1, starting at the second strip
                // costs 12 - 4 + 1 = 9.
                scanned_ = sat_add(scanned_, sat_add(r.cost_before.back() - r.cost_before[r.cursor], r.end_cost));
                return r.cursor;
            }
            // Inside a strip's group: an operation other than q.
            scanned_ = sat_add(scanned_, 1);
            // An index past the last strip gives the caller an empty run, which makes it copy this
            // one operation and move on.
            return r.frags.size();
        }
        collect(v);
        return 0;
    }

    // Settles position v; answers the next position.
    Result<std::size_t> at(std::size_t v, std::uint64_t& merged_images) {
        const std::size_t j = run_from(v);
        const std::span<const Fragment> run = std::span<const Fragment>(run_.frags).subspan(j);
        if (run.size() < kMinStrips) {
            copy(v, v + 1);
            return v + 1;
        }
        // The whole run is tried first, in any drawing order. Only if that fails is the longest
        // leading grid in drawing order looked for.
        std::size_t count = run.size();
        std::vector<Fragment> frags;
        std::optional<Rows> rows;
        if (may_stack(run)) {
            frags.assign(run.begin(), run.end());
            rows = stacked(frags);
        }
        if (!rows) {
            count = usable_prefix(run);
            if (count >= kMinStrips) {
                frags.assign(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(count));
                // stacked has the final say on the prefix as well; it also sorts the strips and
                // yields the rows that paint needs.
                rows = stacked(frags);
            }
        }
        if (!rows) {
            // Only one operation is passed over, so a grid that begins at a later strip of the
            // same run can still be found.
            copy(v, v + 1);
            return v + 1;
        }
        if (progress_ && !progress_(Stage::stack())) return fail(OptimizeError::cancelled());
        // Taken from run_, which is still in drawing order; frags has been sorted by position, so
        // its last entry need not be the last one drawn.
        const std::size_t end = run_.ends[j + count - 1];
        const std::uint8_t n = run_.components;
        auto canvas = paint(doc_, frags, *rows, n, budget_);
        if (!canvas) {
            // The whole group is passed over, not just one operation. Otherwise each of its tails
            // could be decoded again.
            copy(v, end);
            return end;
        }
        Dict d;
        d.set("Type", Object::name("XObject"));
        d.set("Subtype", Object::name("Image"));
        d.set("Width", Object::integer(static_cast<std::int64_t>(canvas->width)));
        d.set("Height", Object::integer(static_cast<std::int64_t>(canvas->height)));
        // The samples were never converted to another colour space, so the strips' own entry still
        // describes them.
        d.set("ColorSpace", run_.space);
        d.set("BitsPerComponent", Object::integer(8));
        const std::uint32_t num = doc_.add(Object(Stream::flate(std::move(d), canvas->samples)));
        // Frees the uncompressed picture now that it is stored; it can be large.
        canvas.reset();
        std::string name;
        // Counts on until the name is free among the page's XObjects. The new name is then added
        // to them, so the next picture can't take it again.
        do {
            name = fmt::format("DVMerged{}", ++names_);
        } while (xobjects_.contains(name));
        xobjects_.set(name, Object(ObjRef{num, 0}));
        if (auto ok = name_on_page(doc_, page_, name, ObjRef{num, 0}); !ok) return fail(ok.error());
        const Fragment& first = frags.front();
        const Fragment& last = frags.back();
        emit(Op("q", {}));
        // Stretches the unit square over the box of all strips. For two strips covering x 50 to
        // 150 and y 680 to 720 this is 100 0 0 40 50 680. The surrounding q and Q keep the matrix
        // from affecting later operations.
        emit(Op("cm", {Object::real(last.x1 - first.x0), Object::integer(0), Object::integer(0),
                       Object::real(first.y1 - last.y0), Object::real(first.x0), Object::real(last.y0)}));
        emit(Op("Do", {Object::name(name)}));
        emit(Op("Q", {}));
        ++merged_images;
        total_ += count;
        return end;
    }

    Document& doc_;
    ObjRef page_;
    Dict xobjects_;
    std::vector<Op> ops_;
    Progress& progress_;
    ImageBudget& budget_;
    // The output: runs of the page's operations and the groups added.
    struct Piece {
        bool added = false;
        std::size_t from = 0, to = 0;
    };
    std::vector<Piece> pieces_;
    std::vector<Op> added_;
    std::uint64_t scanned_ = 0, limit_ = 0, names_ = 0, total_ = 0;
    std::unordered_map<std::string, std::optional<StripImage>> cache_;
    Run run_;
};

// The number of positions where the two bytes "Do" occur.
std::size_t do_count(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    // A cheap test before parsing. Hits inside strings or names may make the count too high, which
    // costs only a parse. Writing i + 1 < size avoids wrapping below zero for empty input.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 'D' && bytes[i + 1] == 'o') ++n;
    return n;
}

}  // namespace

// Recognises q, one or more cm, Do and Q, with nothing else between them. The group's end is the
// index after Q, and scanned grows by the operations looked at: q cm cm Do Q at index 10 ends at
// 15 and costs 5.
std::optional<Group> group_at(std::span<const Op> ops, std::size_t index, std::uint64_t& scanned) {
    if (index >= ops.size()) return std::nullopt;
    if (ops[index].operator_ != "q") {
        scanned = sat_add(scanned, 1);
        return std::nullopt;
    }
    std::size_t i = index + 1;
    Matrix m;
    std::size_t cms = 0;
    auto give_up = [&] {
        // Counts from q up to and including the operation that didn't fit, but no further than the
        // end of the list, where there is no such operation.
        scanned = sat_add(scanned, i - index + 1 > ops.size() - index ? ops.size() - index : i - index + 1);
        return std::nullopt;
    };
    while (i < ops.size() && ops[i].operator_ == "cm") {
        auto next = Matrix::from_operands(ops[i].operands);
        if (!next) return give_up();
        // A later cm acts inside the coordinates set by the earlier ones, so it is applied first.
        // Swapping the two would misplace strips drawn with more than one cm.
        m = next->then(m);
        ++cms;
        ++i;
    }
    if (cms == 0 || i >= ops.size() || ops[i].operator_ != "Do" || ops[i].operands.empty()) return give_up();
    auto name = ops[i].operands.front().as_name();
    if (!name) return give_up();
    ++i;
    if (i >= ops.size() || ops[i].operator_ != "Q") return give_up();
    scanned = sat_add(scanned, cms + 3);
    return Group{m, i + 1, std::string(*name)};
}

std::optional<StripImage> fragment_image(const Document& doc, const Dict& xobjects, std::string_view name) {
    // Only an indirect image will do, since the strip is remembered by object number and fetched
    // again when it is painted.
    auto r = xobjects.reference(name);
    if (!r) return std::nullopt;
    auto got = doc.try_get_reference(r->num, r->generation);
    if (!got || *got == nullptr) return std::nullopt;
    const SharedObject hold = *got;
    const Stream* s = hold->as_stream();
    if (s == nullptr) return std::nullopt;
    const Dict& d = s->dict;
    if (d.name("Subtype") != "Image" || d.int_("BitsPerComponent") != 8) return std::nullopt;
    // The merged image holds colour samples only, so a strip with a mask would lose its
    // transparency.
    if (d.contains("Mask") || d.contains("SMask")) return std::nullopt;
    if (const Object* m = d.get("ImageMask"); m != nullptr && m->as_bool() == true) return std::nullopt;
    if (!images::decodable(doc, *s)) return std::nullopt;
    const Object* cs = d.get("ColorSpace");
    if (cs == nullptr) return std::nullopt;
    auto n = images::components(doc, *cs);
    auto w = images::image_side(d, "Width");
    auto h = images::image_side(d, "Height");
    if (!n || !w || !h) return std::nullopt;
    return StripImage{*cs, *r, static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h), *n};
}

// Sorts frags in place, top row first and left to right within a row, and returns each row as a
// first index and one past its last. The order may already have changed when it returns none.
std::optional<Rows> stacked(std::vector<Fragment>& frags) {
    for (const Fragment& f : frags) {
        const double w = f.x1 - f.x0, h = f.y1 - f.y0;
        // Must run before sorting, because a NaN would break the ordering that stable_sort depends
        // on. Width and height are tested as well, since the difference of two finite numbers can
        // overflow.
        if (!std::isfinite(f.x0) || !std::isfinite(f.y0) || !std::isfinite(f.x1) || !std::isfinite(f.y1) ||
            !(w > 0) || !std::isfinite(w) || !(h > 0) || !std::isfinite(h))
            return std::nullopt;
    }
    if (frags.empty()) return std::nullopt;
    std::stable_sort(frags.begin(), frags.end(), [](const Fragment& a, const Fragment& b) { return a.y1 > b.y1; });
    Rows rows;
    for (std::size_t s = 0; s < frags.size();) {
        const Fragment& first = frags[s];
        std::size_t e = s + 1;
        // Each strip is compared with the first of its row, so a series of small steps can't drift
        // into the next row.
        while (e < frags.size()) {
            const Fragment& f = frags[e];
            const double tol = kRowTolerance * std::min(first.y1 - first.y0, f.y1 - f.y0);
            if (!near(f.y0, first.y0, tol) || !near(f.y1, first.y1, tol)) break;
            ++e;
        }
        if (e - s >= 2) {
            std::stable_sort(frags.begin() + static_cast<std::ptrdiff_t>(s), frags.begin() + static_cast<std::ptrdiff_t>(e),
                             [](const Fragment& a, const Fragment& b) { return a.x0 < b.x0; });
            for (std::size_t k = s; k + 1 < e; ++k) {
                const Fragment& l = frags[k];
                const Fragment& r = frags[k + 1];
                // A gap and an overlap are treated alike: between strips 20 and 10 units wide, up
                // to 0.1 unit either way is accepted.
                if (!near(l.x1, r.x0, kTouchTolerance * std::min(l.x1 - l.x0, r.x1 - r.x0))) return std::nullopt;
            }
        }
        rows.emplace_back(s, e);
        s = e;
    }
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    // With the strips of a row sorted and touching, the first and last of them give its extent.
    for (const auto& [s, e] : rows) boxes.push_back(Box{frags[s].x0, frags[s].y0, frags[e - 1].x1, frags[s].y1});
    const double width = boxes.front().x1 - boxes.front().x0;
    const double height = boxes.front().y1 - boxes.back().y0;
    if (!(width > 0) || !std::isfinite(width) || !(height > 0) || !std::isfinite(height)) return std::nullopt;
    const double align = kAlignTolerance * std::max(width, 1.0);
    for (const Box& b : boxes)
        if (!near(b.x0, boxes.front().x0, align) || !near(b.x1, boxes.front().x1, align)) return std::nullopt;
    // Rows have to meet as closely as neighbours within a row, so a missing row in the middle
    // refuses the whole stack.
    for (std::size_t k = 0; k + 1 < boxes.size(); ++k) {
        const Box& up = boxes[k];
        const Box& low = boxes[k + 1];
        if (!near(up.y0, low.y1, kTouchTolerance * std::min(up.y1 - up.y0, low.y1 - low.y0))) return std::nullopt;
    }
    return rows;
}

void add_xobject(Dict& resources, std::string_view name, ObjRef ref) {
    Dict x;
    // Works on a copy that then replaces the entry; without a dictionary there it starts from an
    // empty one. The callers above deal with an XObject they find by reference before coming here.
    if (const Object* v = resources.get("XObject"))
        if (const Dict* d = dict_of(*v)) x = *d;
    x.set(name, Object(ref));
    resources.set("XObject", Object(std::move(x)));
}

Result<std::uint64_t> merge_page(Document& doc, ObjRef page, std::uint64_t& merged_images, Progress& progress,
                                 ImageBudget& budget) {
    const SharedObject page_obj = doc.get(page.num, page.generation);
    const Dict* pd = dict_of(*page_obj);
    if (pd == nullptr) return 0;
    const Object* contents = pd->get("Contents");
    if (contents == nullptr) return 0;
    auto held = images::held_page_resources(doc, page);
    const Dict resources = held ? held->first : Dict{};
    const Object* xv = resources.get("XObject");
    if (xv == nullptr) return 0;
    const SharedObject xhold = doc.resolve(*xv);
    const Dict* xd = dict_of(*xhold);
    if (xd == nullptr) return 0;
    // The merger adds its new names to this list, so it works on its own copy.
    Dict xobjects = *xd;
    bool any = false;
    // One usable strip image is enough to go on. Without any, the content is not even decoded.
    for (const auto& [k, v] : xobjects) {
        if (fragment_image(doc, xobjects, k.view())) {
            any = true;
            break;
        }
    }
    if (!any) return 0;
    DecodeBudget decode = DecodeBudget::page();
    auto bytes = images::content_bytes(doc, *contents, decode);
    if (!bytes || bytes->size() < 2 || do_count(*bytes) < kMinStrips) return 0;
    auto parsed = dovel_content::parse(*bytes);
    // The page is written back from the parsed operations alone, so anything the parser skipped
    // would be lost. Such a page is left as it is.
    if (parsed.skipped != 0) return 0;
    // The raw content is no longer needed and would otherwise stay in memory through the merge.
    bytes.reset();
    Merger merger(doc, page, std::move(xobjects), std::move(parsed.ops), progress, budget);
    return merger.run(merged_images);
}

}  // namespace dovel_optimize::fragments
