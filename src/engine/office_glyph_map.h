// The mapping of the office export from the text's view of a page to the
// displayed page of the export model.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/office_pictures.h"
#include "export/layout.h"
#include "render/inspect/model.h"

namespace dovel_engine::office_pictures {

// The displayed page's rectangle of a box in the text's view (the page as
// shown, from its top left): the box turned into user space as
// `PageInfo::view_rect_to_user` turns it, and that into the displayed page
// as `DisplayMap::rect` does, step for step and in the same precision, with
// what depends only on the page worked out once.
class ViewToDisplay {
public:
    ViewToDisplay(const dovel_render::inspect::model::PageInfo& info, const DisplayMap& map)
        : view_w_(floored(info.width)), view_h_(floored(info.height)), view_rotation_(info.rotation),
          box_x0_(info.box[0]), box_y1_(info.box[3]), box_w_(info.box[2] - info.box[0]),
          box_h_(info.box[3] - info.box[1]), x0_(map.x0), y1_(map.y1),
          w_(office_pictures::greatest_of(map.x1 - map.x0, 0.001f)),
          h_(office_pictures::greatest_of(map.y1 - map.y0, 0.001f)), width_(map.width), height_(map.height),
          rotation_(map.rotation) {}

    dovel_export::layout::Rect operator()(const std::array<float, 4>& v) const {
        const auto [ax, ay] = user(v[0], v[1]);
        const auto [bx, by] = user(v[2], v[3]);
        const auto [p0, q0] = fractions(min_nan(ax, bx), min_nan(ay, by));
        const auto [p1, q1] = fractions(max_nan(ax, bx), max_nan(ay, by));
        using office_pictures::greatest_of;
        using office_pictures::least_of;
        const float left = width_ * least_of(p0, p1);
        const float right = width_ * greatest_of(p0, p1);
        const float bottom = height_ - height_ * greatest_of(q0, q1);
        const float top = height_ - height_ * least_of(q0, q1);
        return {left, bottom, right, top};
    }

private:
    static float floored(float v) { return v > 0.001f ? v : 0.001f; }
    static float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
    static float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

    std::pair<float, float> user(float x, float y) const {
        const float u = x / view_w_;
        const float v = y / view_h_;
        float fx = u, fy = v;
        switch (view_rotation_) {
            case 90: fx = v, fy = 1 - u; break;
            case 180: fx = 1 - u, fy = 1 - v; break;
            case 270: fx = 1 - v, fy = u; break;
            default: break;
        }
        return {box_x0_ + box_w_ * fx, box_y1_ - box_h_ * fy};
    }
    std::pair<float, float> fractions(float x, float y) const {
        const float u = (x - x0_) / w_;
        const float v = (y1_ - y) / h_;
        switch (rotation_) {
            case 90: return {1 - v, u};
            case 180: return {1 - u, 1 - v};
            case 270: return {v, 1 - u};
            default: return {u, v};
        }
    }

    float view_w_, view_h_;
    unsigned view_rotation_;
    float box_x0_, box_y1_, box_w_, box_h_;
    float x0_, y1_, w_, h_;
    float width_, height_;
    unsigned rotation_;
};

}  // namespace dovel_engine::office_pictures
