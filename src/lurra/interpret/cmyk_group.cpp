/*
 * Copies what a drawing context holds into a CmykGroup and later builds new contexts from that
 * copy. device_bbox and context_at read only the snapshot and leave it unchanged, so a group can
 * be run many times, each run starting from its own copy of the state.
 */
#include "lurra/interpret/cmyk_group.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lurra_interpret::cmyk_group {

CmykGroup CmykGroup::make(const x_object::FormXObject& form, const lurra_syntax::page::Resources& resources,
                          const context::Context& ctx) {
    CmykGroup g;
    g.state = ctx.get();
    g.state.clips.clear();
    g.form = std::make_shared<const x_object::FormXObject>(form);
    g.bbox = form.bbox;
    g.resources = resources;
    g.root_transform = ctx.root_transform();
    g.clip_box = ctx.bboxes.empty() ? types::Rect{0, 0, 1, 1} : ctx.bboxes.back();
    g.cache = ctx.cache;
    g.settings = ctx.settings;
    if (ctx.xref) g.xref = *ctx.xref;
    g.nesting_depth = ctx.nesting_depth;
    return g;
}

types::Rect CmykGroup::device_bbox() const {
    const double x0 = bbox[0], y0 = bbox[1], x1 = bbox[2], y1 = bbox[3];
    double lx = std::numeric_limits<double>::infinity(), ly = lx, ux = -lx, uy = -lx;
    // All four corners are needed, since under a rotation or skew the extremes may come from any
    // of them. fmin and fmax pass over a NaN coordinate when the other value is a number.
    for (const auto& p : {types::Point{x0, y0}, types::Point{x1, y0}, types::Point{x1, y1}, types::Point{x0, y1}}) {
        const auto q = state.ctm.apply(p);
        lx = std::fmin(lx, q.x), ly = std::fmin(ly, q.y);
        ux = std::fmax(ux, q.x), uy = std::fmax(uy, q.y);
    }
    types::Rect r;
    r.x0 = std::max(lx, clip_box.x0);
    r.y0 = std::max(ly, clip_box.y0);
    // With ux at 40 and a clip box starting at 50, both edges become 50: the width is zero, never
    // negative.
    r.x1 = std::max(std::min(ux, clip_box.x1), r.x0);
    r.y1 = std::max(std::min(uy, clip_box.y1), r.y0);
    return r;
}

context::Context CmykGroup::context_at(double dx, double dy) const {
    const types::Affine shift{{1, 0, 0, 1, dx, dy}};
    interpret::state::State initial = state;
    initial.ctm = shift * state.ctm;
    // The clip box moves with the transforms: with dx = -100, a box from 100 to 200 becomes 0 to
    // 100.
    types::Rect box{clip_box.x0 + dx, clip_box.y0 + dy, clip_box.x1 + dx, clip_box.y1 + dy};
    if (box.x0 > box.x1) std::swap(box.x0, box.x1);
    if (box.y0 > box.y1) std::swap(box.y0, box.y1);
    return context::Context::new_with(shift * root_transform, box, cache, document(), settings, std::move(initial),
                                      nesting_depth);
}

}  // namespace lurra_interpret::cmyk_group

namespace lurra_interpret::x_object {

device::CmykGroupRef make_cmyk_group(const FormXObject& form, const Resources& resources, const Context& ctx) {
    return std::make_shared<cmyk_group::CmykGroup>(cmyk_group::CmykGroup::make(form, resources, ctx));
}

}  // namespace lurra_interpret::x_object
