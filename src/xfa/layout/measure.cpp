// Sizes of content as the flow sees them.
//
// Box-only forms until text and field measuring exist: a node measures as
// its explicit size (w and h, limited by minW/maxW and minH/maxH; 0 where
// none is given); a subform without h is as tall as its content, and one
// without w is as wide as the width offered (positioned: as its content).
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
    if (const auto* sub = node.as<model::Subform>(); sub && !c.h && depth <= kMaxDepth) {
        const double inner = std::max((c.w ? s.w : width) - c.margin.left - c.margin.right, 1.0);
        const double content =
            content_height(*sub, inner, ctx.with_som(c, index), depth + 1) + c.margin.top + c.margin.bottom;
        s.h = limited(content, c.min_h, c.max_h);
    }
    if (const auto* sub = node.as<model::Subform>(); sub && !c.w && depth <= kMaxDepth) {
        double w = width;
        if (sub->layout == model::Layout::Position) {
            w = 0;
            const model::SomIndices indices = model::SomIndices::of(sub->children);
            for (std::size_t i = 0; i < sub->children.size(); ++i) {
                const model::Common& k = sub->children[i].common();
                const double kw = size_at(sub->children[i], width, ctx, depth + 1, indices.indices[i]).w;
                w = std::max(w, k.x.value_or(0) - kw * k.anchor.fx + kw);
            }
            w += c.margin.left + c.margin.right;
        }
        s.w = limited(w, c.min_w, c.max_w);
    }
    return s;
}

double Layouter::content_height(const model::Subform& subform, double width, const Ctx& ctx, std::size_t depth) {
    if (depth > kMaxDepth) return 0;
    const model::SomIndices indices = model::SomIndices::of(subform.children);
    switch (subform.layout) {
    case model::Layout::LrTb:
    case model::Layout::RlTb: return pack_instances(subform.children, width, ctx, depth, ctx.som).height;
    case model::Layout::Table: {
        const std::vector<double> cols = columns(subform, width);
        double total = 0;
        for (std::size_t i = 0; i < subform.children.size(); ++i)
            if (const auto* row = subform.children[i].as<model::Subform>(); row && row->layout == model::Layout::Row)
                total += row_height(*row, cols, width, ctx, depth + 1, indices.indices[i]);
        return total;
    }
    case model::Layout::Tb:
    case model::Layout::Row: {
        double total = 0;
        for (std::size_t i = 0; i < subform.children.size(); ++i) {
            const model::Node& child = subform.children[i];
            const model::Presence p = child.common().presence;
            if (p == model::Presence::Hidden || p == model::Presence::Inactive) continue;
            const Size s = size_at(child, width, ctx, depth + 1, indices.indices[i]);
            total = subform.layout == model::Layout::Tb ? total + s.h : std::max(total, s.h);
        }
        return total;
    }
    default: {
        double bottom = 0;
        for (std::size_t i = 0; i < subform.children.size(); ++i) {
            const model::Node& child = subform.children[i];
            const Size s = size_at(child, width, ctx, depth + 1, indices.indices[i]);
            bottom = std::max(bottom, child.common().y.value_or(0) - s.h * child.common().anchor.fy + s.h);
        }
        return bottom;
    }
    }
}

}  // namespace dovel_xfa::layout
