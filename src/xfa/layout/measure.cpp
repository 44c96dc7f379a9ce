// Sizes of content as the flow sees them.
//
// Box-only forms until text and field measuring exist: a node measures as
// its explicit size (w and h, limited by minW/maxW and minH/maxH; 0 where
// none is given); a subform without h is as tall as its content, and one
// without w is as wide as the width offered (positioned: as its content).
// Each child is measured once per measure of its container.
#include <algorithm>

#include "xfa/layout.h"

namespace dovel_xfa::layout {

namespace {

double limited(std::optional<double> v, std::optional<double> lo, std::optional<double> hi) {
    double x = v.value_or(0);
    if (lo) x = std::max(x, *lo);
    if (hi && *hi > 0) x = std::min(x, *hi);
    return std::max(x, 0.0);
}

}  // namespace

Size Layouter::size_at(const model::Node& node, double width, const Ctx& ctx, std::size_t depth,
                       std::uint64_t index) {
    const model::Common& c = node.common();
    Size s{limited(c.w, c.min_w, c.max_w), limited(c.h, c.min_h, c.max_h)};
    const auto* sub = node.as<model::Subform>();
    if (!sub || (c.w && c.h) || depth > kMaxDepth) return s;
    const double offered = c.w ? s.w : width;
    const double inner = std::max(offered - c.margin.left - c.margin.right, 1.0);
    const Size content = content_size(*sub, inner, ctx.with_som(c, index), depth + 1);
    if (!c.h) s.h = limited(content.h + c.margin.top + c.margin.bottom, c.min_h, c.max_h);
    if (!c.w) {
        const double w = sub->layout == model::Layout::Position
                             ? content.w + c.margin.left + c.margin.right
                             : width;
        s.w = limited(w, c.min_w, c.max_w);
    }
    return s;
}

double Layouter::content_height(const model::Subform& subform, double width, const Ctx& ctx,
                                std::size_t depth) {
    return content_size(subform, width, ctx, depth).h;
}

Size Layouter::content_size(const model::Subform& subform, double width, const Ctx& ctx,
                            std::size_t depth) {
    if (depth > kMaxDepth) return {};
    const model::SomIndices indices = model::SomIndices::of(subform.children);
    switch (subform.layout) {
        case model::Layout::LrTb:
        case model::Layout::RlTb:
            return {width, pack_instances(subform.children, width, ctx, depth, ctx.som).height};
        case model::Layout::Table: {
            const std::vector<double> cols = columns(subform, width);
            double total = 0;
            for (std::size_t i = 0; i < subform.children.size(); ++i)
                if (const auto* row = subform.children[i].as<model::Subform>();
                    row && row->layout == model::Layout::Row && takes_room(subform.children[i]))
                    total += row_height(*row, cols, width, ctx, depth + 1, indices.indices[i]);
            return {width, total};
        }
        case model::Layout::Tb:
        case model::Layout::Row: {
            double total = 0;
            for (std::size_t i = 0; i < subform.children.size(); ++i) {
                if (!takes_room(subform.children[i])) continue;
                const Size s =
                    size_at(subform.children[i], width, ctx, depth + 1, indices.indices[i]);
                total = subform.layout == model::Layout::Tb ? total + s.h : std::max(total, s.h);
            }
            return {width, total};
        }
        default: {
            Size extent;
            for (std::size_t i = 0; i < subform.children.size(); ++i) {
                const model::Node& child = subform.children[i];
                if (!takes_room(child)) continue;
                const model::Common& k = child.common();
                const Size s = size_at(child, width, ctx, depth + 1, indices.indices[i]);
                extent.w = std::max(extent.w, k.x.value_or(0) - s.w * k.anchor.fx + s.w);
                extent.h = std::max(extent.h, k.y.value_or(0) - s.h * k.anchor.fy + s.h);
            }
            return extent;
        }
    }
}

}  // namespace dovel_xfa::layout
