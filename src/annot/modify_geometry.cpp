// New points of lines, polylines, polygons and callouts, erasing parts of
// ink drawings, and moving a comment with its pop-up.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "annot/appearance.h"
#include "annot/create.h"
#include "annot/draw.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "cos/utf8.h"

namespace dovel_annot::modify {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

bool geo_is_number(const Object& o) {
    return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
}

bool geo_valid(double v) { return std::isfinite(v) && std::abs(v) < kMaxEditCoordinate; }

std::string geo_subtype(const Dict& d) {
    const auto s = d.name("Subtype");
    return s ? dovel_cos::utf8::lossy(*s) : std::string();
}

AnnotError geo_invalid(std::string s) { return AnnotError::invalid(std::move(s)); }

// The value itself when it is direct, else what it resolves to, held in
// `held`: a drawing's strokes and numbers are read where they lie instead of
// copied one by one.
const Object* geo_value(const Document& doc, const Object& value, dovel_cos::document::SharedObject& held) {
    if (!value.as_ref()) return &value;
    held = doc.resolve(value);
    return held.get();
}

// The comment's points written in place of the references that held them
// (the arrays and, in a drawing, its strokes), so that a move shifts them
// in the comment itself rather than leaving them where they were. The
// objects referred to are not changed: others may share them.
void geo_inline(const Document& doc, Dict& d) {
    for (const char* key : {"Rect", "L", "QuadPoints", "CL", "Vertices", "InkList"}) {
        const Object* v = d.get(key);
        if (!v) continue;
        dovel_cos::document::SharedObject held;
        const Object* value = geo_value(doc, *v, held);
        const Array* items = value ? value->as_array() : nullptr;
        if (!items) continue;
        const bool strokes = std::string_view(key) == "InkList";
        Array direct;
        direct.reserve(items->size());
        for (const Object& e : *items) {
            dovel_cos::document::SharedObject item_held;
            const Object* item = geo_value(doc, e, item_held);
            if (!item) {
                direct.push_back(e);
            } else if (strokes && item->as_array()) {
                Array points;
                for (const Object& n : *item->as_array()) {
                    dovel_cos::document::SharedObject n_held;
                    const Object* x = geo_value(doc, n, n_held);
                    points.push_back(x && geo_is_number(*x) ? *x : n);
                }
                direct.push_back(Object(std::move(points)));
            } else {
                direct.push_back(geo_is_number(*item) ? *item : e);
            }
        }
        d.set(key, Object(std::move(direct)));
    }
}

// Whether a comment's /Rect (followed where it is a reference) is an array
// whose first four elements are numbers: the rectangle a move shifts.
bool geo_rect_movable(const Document& doc, const Object* rect) {
    if (!rect) return false;
    dovel_cos::document::SharedObject held;
    const Object* value = geo_value(doc, *rect, held);
    const Array* items = value ? value->as_array() : nullptr;
    if (!items || items->size() < 4) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        dovel_cos::document::SharedObject item_held;
        const Object* item = geo_value(doc, (*items)[k], item_held);
        if (!item || !geo_is_number(*item)) return false;
    }
    return true;
}

// Distance from the point to the segment a → a + y.
double geo_segment_distance(const types::Point& w, const types::Point& a, const types::Point& b) {
    const double yx = b[0] - a[0], yy = b[1] - a[1];
    const double len2 = yx * yx + yy * yy;
    double u = 0;
    if (len2 > 0) u = std::clamp(((w[0] - a[0]) * yx + (w[1] - a[1]) * yy) / len2, 0.0, 1.0);
    return std::hypot(w[0] - (a[0] + u * yx), w[1] - (a[1] + u * yy));
}

// The eraser path indexed by cells: a segment is listed in every cell within
// one cell of the points spaced half a cell apart along it, so every point
// within the radius of a segment (cells at least twice the radius wide) has
// that segment listed in its own cell.
class EraserIndex {
public:
    EraserIndex(std::span<const types::Point> path, double radius) : path_(path), radius_(radius) {
        lo_ = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        hi_ = {-lo_[0], -lo_[1]};
        for (const auto& p : path) {
            for (int k = 0; k < 2; ++k) {
                lo_[k] = std::min(lo_[k], p[k]);
                hi_[k] = std::max(hi_[k], p[k]);
            }
        }
        if (path.size() < 2) return;
        double total = 0;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            total += std::hypot(path[i + 1][0] - path[i][0], path[i + 1][1] - path[i][1]);
        }
        const double segments = static_cast<double>(path.size() - 1);
        const double extent = std::max(hi_[0] - lo_[0], hi_[1] - lo_[1]) + 2 * radius;
        cell_ = std::max({2 * radius, total / (4 * segments), extent / kMaxCellsPerSide});
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const auto& a = path[i];
            const auto& b = path[i + 1];
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            const auto steps = static_cast<std::uint64_t>(std::ceil(len / (cell_ / 2)));
            for (std::uint64_t k = 0; k <= steps; ++k) {
                const double t = steps == 0 ? 0 : static_cast<double>(k) / static_cast<double>(steps);
                const auto [cx, cy] = cell_of({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
                for (std::int64_t ox = -1; ox <= 1; ++ox) {
                    for (std::int64_t oy = -1; oy <= 1; ++oy) {
                        auto& list = cells_[key(cx + ox, cy + oy)];
                        const auto id = static_cast<std::uint32_t>(i);
                        if (list.empty() || list.back() != id) list.push_back(id);
                    }
                }
            }
        }
    }

    bool erases(const types::Point& w) const {
        if (path_.size() == 1) return std::hypot(w[0] - path_[0][0], w[1] - path_[0][1]) <= radius_;
        if (!(w[0] >= lo_[0] - radius_ && w[0] <= hi_[0] + radius_ && w[1] >= lo_[1] - radius_ &&
              w[1] <= hi_[1] + radius_)) {
            return false;
        }
        const auto [cx, cy] = cell_of(w);
        auto found = cells_.find(key(cx, cy));
        if (found == cells_.end()) return false;
        for (std::uint32_t i : found->second) {
            if (geo_segment_distance(w, path_[i], path_[i + 1]) <= radius_) return true;
        }
        return false;
    }

private:
    static constexpr double kMaxCellsPerSide = 1 << 20;

    std::pair<std::int64_t, std::int64_t> cell_of(const types::Point& p) const {
        return {static_cast<std::int64_t>(std::floor((p[0] - lo_[0] + radius_) / cell_)),
                static_cast<std::int64_t>(std::floor((p[1] - lo_[1] + radius_) / cell_))};
    }
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        return (static_cast<std::uint64_t>(x + 4) << 32) ^ static_cast<std::uint64_t>(y + 4);
    }

    std::span<const types::Point> path_;
    double radius_;
    types::Point lo_{}, hi_{};
    double cell_ = 1;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

}  // namespace

std::optional<std::vector<types::Point>> pair_points(const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    const Array* items = v ? v->as_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<double> numbers;
    for (const Object& e : *items) {
        if (geo_is_number(e)) numbers.push_back(e.as_f64().value_or(0));
    }
    if (numbers.size() < 4 || numbers.size() % 2 != 0) return std::nullopt;
    std::vector<types::Point> out;
    out.reserve(numbers.size() / 2);
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        if (!std::isfinite(numbers[i]) || !std::isfinite(numbers[i + 1])) return std::nullopt;
        out.push_back({numbers[i], numbers[i + 1]});
    }
    return out;
}

std::expected<std::vector<types::Stroke>, AnnotError> ink_strokes(const Document& doc, const Dict& d) {
    std::vector<types::Stroke> out;
    const Object* entry = d.get("InkList");
    if (!entry) return out;
    dovel_cos::document::SharedObject list_held, stroke_held, number_held;
    const Object* list = geo_value(doc, *entry, list_held);
    const Array* strokes = list ? list->as_array() : nullptr;
    if (!strokes) return out;
    std::uint64_t total = 0;
    for (const Object& s : *strokes) {
        const Object* stroke = geo_value(doc, s, stroke_held);
        const Array* items = stroke ? stroke->as_array() : nullptr;
        if (!items) {
            out.emplace_back();
            continue;
        }
        const std::uint64_t half = items->size() / 2;
        total = total > std::numeric_limits<std::uint64_t>::max() - half ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + half;
        if (total > kMaxInkPoints) {
            return std::unexpected(geo_invalid(fmt::format("the drawing has more than {} points", kMaxInkPoints)));
        }
        std::vector<double> numbers;
        numbers.reserve(items->size());
        for (const Object& e : *items) {
            const Object* x = geo_value(doc, e, number_held);
            if (x && geo_is_number(*x)) numbers.push_back(x->as_f64().value_or(0));
        }
        types::Stroke points;
        points.reserve(numbers.size() / 2);
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) points.push_back({numbers[i], numbers[i + 1]});
        out.push_back(std::move(points));
    }
    return out;
}

std::expected<void, AnnotError> set_points(Document& doc, std::uint64_t page, std::uint64_t index,
                                           std::span<const types::Point> points, const types::Meta& meta) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    if (flags(doc, ref) & kLocked) return std::unexpected(geo_invalid("the comment is locked"));
    const Dict d = lookup::annot_dict(doc, ref);
    if (d.contains("Measure")) return std::unexpected(geo_invalid("a measurement's points are where it measured"));
    if (points.size() > kMaxEditPoints) {
        return std::unexpected(geo_invalid(fmt::format("at most {} points", kMaxEditPoints)));
    }
    const std::string subtype = geo_subtype(d);
    if (subtype == "FreeText" && callout_line(doc, d)) {
        const bool usable = (points.size() == 1 || points.size() == 2) &&
                            std::all_of(points.begin(), points.end(),
                                        [](const types::Point& p) { return geo_valid(p[0]) && geo_valid(p[1]); });
        if (!usable) return std::unexpected(geo_invalid("a callout has an arrow point and, optionally, a knee"));
        auto box = callout_text_box(doc, d);
        if (!box) return std::unexpected(geo_invalid("the callout's text box (/RD) can't be read"));
        return place_text_box(doc, ref, *box, std::vector<types::Point>(points.begin(), points.end()), meta, false);
    }
    const double w = appearance::border_width(d);
    const auto endings = info::line_endings_of(d);
    const types::LineEnding start = endings && !endings->empty() ? (*endings)[0] : types::LineEnding(types::LineEnding::None);
    const types::LineEnding end = endings && endings->size() > 1 ? (*endings)[1] : types::LineEnding(types::LineEnding::None);
    std::expected<types::Rect, AnnotError> rect = std::unexpected(geo_invalid(""));
    const char* key = "Vertices";
    if (subtype == "Line") {
        if (points.size() != 2) return std::unexpected(geo_invalid("a line has two ends"));
        rect = create::rect_for(types::Shape(types::shapes::Line{points[0], points[1], start, end}), w);
        key = "L";
    } else if (subtype == "Polygon") {
        rect = create::polygon_rect(points, w, appearance::cloud_intensity(d));
    } else if (subtype == "PolyLine") {
        rect = create::rect_for(
            types::Shape(types::shapes::PolyLine{std::vector<types::Point>(points.begin(), points.end()), start, end}),
            w);
    } else {
        return std::unexpected(geo_invalid(fmt::format("{} comments have no points to move", subtype)));
    }
    if (!rect) return std::unexpected(rect.error());
    if (auto s = edit_step(doc, ref, [&](Dict& dict) { points_step(dict, key, points, *rect, meta); }); !s) return s;
    return draw::redraw_or_restore(doc, ref, d);
}

std::expected<bool, AnnotError> erase_ink(Document& doc, std::uint64_t page, std::uint64_t index,
                                          std::span<const types::Point> path, double radius,
                                          const types::Meta& meta) {
    // The comment as it stands, read once (by the lookup, to check it) and
    // used in place: its lock, its dictionary, its strokes and the edit's
    // copy all come from this reading (`held` as resolve gives it, `got` as
    // the edit loads it; the same object unless `got` is a reference). A
    // large drawing is then neither copied for reading nor read again, and
    // it is let go before the redraw.
    lookup::ReadComment read;
    auto found = lookup::annot_ref(doc, page, index, read);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    const auto& got = read.stored;
    const auto& held = read.resolved;
    if (flags_of_object(doc, held.get()) & kLocked) return std::unexpected(geo_invalid("the comment is locked"));
    static const Dict kNoDict;
    const Dict* own = lookup::dict_of(held.get());
    const Dict& d = own ? *own : kNoDict;
    if (geo_subtype(d) != "Ink") return std::unexpected(geo_invalid("only drawings can be erased"));
    const bool usable = !path.empty() && std::isfinite(radius) && radius > 0 &&
                        std::all_of(path.begin(), path.end(),
                                    [](const types::Point& p) { return geo_valid(p[0]) && geo_valid(p[1]); });
    if (!usable) return std::unexpected(geo_invalid("invalid eraser path"));
    if (path.size() > kMaxEditPoints) {
        return std::unexpected(geo_invalid(fmt::format("at most {} points", kMaxEditPoints)));
    }
    auto strokes = ink_strokes(doc, d);
    if (!strokes) return std::unexpected(strokes.error());

    const EraserIndex eraser(path, radius);
    const double step = radius / 2;
    std::uint64_t samples = 0;
    bool changed = false;
    std::vector<types::Stroke> result;
    const AnnotError too_many = geo_invalid("the drawing is too large to erase at this eraser size");
    types::Stroke piece;
    auto visit = [&](const types::Point& sample) {
        if (eraser.erases(sample)) {
            changed = true;
            if (piece.size() >= 2) result.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(sample);
        }
    };
    for (const auto& stroke : *strokes) {
        if (stroke.empty()) continue;
        piece.clear();
        for (std::size_t i = 0; i + 1 < stroke.size(); ++i) {
            const auto& a = stroke[i];
            const auto& b = stroke[i + 1];
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            if (std::isnan(len)) continue;
            const double want = std::ceil(len / step);
            const std::uint64_t n = !(want >= 1) ? 1
                                    : want >= static_cast<double>(kMaxSegmentSamples)
                                        ? kMaxSegmentSamples
                                        : static_cast<std::uint64_t>(want);
            samples += n;
            if (samples > kMaxEraseSamples) return std::unexpected(too_many);
            for (std::uint64_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(k) / static_cast<double>(n);
                visit({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
            }
        }
        samples += 1;
        if (samples > kMaxEraseSamples) return std::unexpected(too_many);
        visit(stroke.back());
        if (piece.size() >= 2) result.push_back(std::move(piece));
        piece.clear();
    }
    // The strokes as read are not needed past the cutting.
    std::vector<types::Stroke>().swap(*strokes);
    if (!changed) return false;
    if (result.empty()) {
        if (auto gone = delete_annotation(doc, page, index); !gone) return std::unexpected(gone.error());
        return true;
    }
    std::uint64_t left = 0;
    for (const auto& s : result) left += s.size();
    if (left > kMaxInkPoints) {
        return std::unexpected(
            geo_invalid(fmt::format("erasing would leave a drawing with more than {} points", kMaxInkPoints)));
    }
    const auto rect = erased_ink_rect(d, result);
    if (!rect) return false;  // unreachable: the result holds points
    // The edit's copy holds null in place of the InkList, which is not
    // copied; the drawing as read is let go before the new strokes are
    // written (each stroke of the result let go once written), so that they
    // take its place in memory. The redraw draws the new state and stores
    // it with its appearance.
    static constexpr std::string_view kReplaced[] = {"InkList"};
    auto next = edited_copy(ref, got.get(), [](Dict&) {}, kReplaced);
    if (!next) return std::unexpected(next.error());
    read = {};
    auto* next_stream = next->as_stream_mut();
    ink_step(next_stream ? next_stream->dict : *next->as_dict_mut(), std::move(result), *rect, meta);
    if (auto drawn = draw::store_and_draw(doc, ref, std::move(*next)); !drawn) return std::unexpected(drawn.error());
    return true;
}

std::expected<void, AnnotError> move_annotation(Document& doc, std::uint64_t page, std::uint64_t index, double dx,
                                                double dy, const types::Meta& meta) {
    if (!geo_valid(dx) || !geo_valid(dy)) return std::unexpected(geo_invalid("invalid offset"));
    // The comment is read once, by the lookup, for its lock, its pop-up and
    // the edit's copy.
    lookup::ReadComment read;
    auto found = lookup::annot_ref(doc, page, index, read);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    if (flags_of_object(doc, read.resolved.get()) & kLocked) return std::unexpected(geo_invalid("the comment is locked"));
    const Dict* own = lookup::dict_of(read.resolved.get());
    const auto popup = own ? own->reference("Popup") : std::nullopt;
    // Every place the comment's geometry lies is read before anything is
    // stored: a /Rect that can't be read, direct or indirect, refuses the
    // move, which would otherwise leave the comment where it is.
    if (own && !geo_rect_movable(doc, own->get("Rect")))
        return std::unexpected(geo_invalid("the comment's rectangle (/Rect) can't be read"));
    if (auto s = edit_step_from(doc, ref, read.stored.get(),
                                [&](Dict& dict) {
                                    geo_inline(doc, dict);
                                    move_step(dict, dx, dy, meta);
                                });
        !s) {
        return s;
    }
    if (popup) {
        auto held = doc.get(popup->num, popup->generation);
        if (held && held->as_dict()) {
            if (auto s = edit_step(doc, *popup,
                                   [&](Dict& p) {
                                       geo_inline(doc, p);
                                       popup_move_step(p, dx, dy);
                                   });
                !s) {
                return s;
            }
        }
    }
    return {};
}

}  // namespace dovel_annot::modify
