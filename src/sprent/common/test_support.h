// Test and benchmark helpers of the rasteriser's common layer (header only,
// not part of the library): summed coverage of strips, and the interpreter's
// recorded paths and stroke settings in the rasteriser's own types.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sprent/common/strip.h"
#include "sprent/common/stroke.h"

namespace sprent_common::test_support {

// Covered pixels of one path's strips (coverage bytes / 255 plus solid gaps)
// on a canvas `width` pixels wide.
inline double covered_pixels(std::span<const strip::Strip> strips, std::span<const std::uint8_t> alphas,
                             std::uint16_t width) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const auto& a = strips[i];
        const auto& b = strips[i + 1];
        for (std::uint32_t k = a.alpha_idx(); k < b.alpha_idx(); ++k) sum += alphas[k];
        if (b.fill_gap() && b.y == a.y && !a.is_end()) {
            const double x1 = a.x + (b.alpha_idx() - a.alpha_idx()) / 4.0;
            sum += 255.0 * 4 * ((b.is_end() ? width : b.x) - x1);
        }
    }
    return sum / 255.0;
}

}  // namespace sprent_common::test_support

#ifdef SPRENT_TEST_SUPPORT_RECORDED
#include "lurra/interpret/recording_device.h"

namespace sprent_common::test_support {

// A recorded fill or stroke's path (a rectangle as its closed outline).
inline std::vector<flatten::PathEl> recorded_path(const lurra_interpret::device::RecordedCall& call) {
    namespace li = lurra_interpret;
    std::vector<flatten::PathEl> out;
    if (call.op == li::device::RecordedCall::Op::DrawRect) {
        const auto& r = call.rect;
        return {flatten::PathEl::move_to(r.x0, r.y0), flatten::PathEl::line_to(r.x1, r.y0),
                flatten::PathEl::line_to(r.x1, r.y1), flatten::PathEl::line_to(r.x0, r.y1), flatten::PathEl::close()};
    }
    out.reserve(call.path.size());
    for (const auto& e : call.path) {
        flatten::PathEl el;
        el.verb = static_cast<flatten::PathVerb>(e.verb);  // same verbs in the same order
        for (int k = 0; k < 3; ++k) el.p[k] = {e.p[k].x, e.p[k].y};
        out.push_back(el);
    }
    return out;
}

// The recorded stroke settings as a stroke style (joins and caps share their
// numbering).
inline flatten::StrokeStyle recorded_style(const lurra_interpret::types::StrokeProps& sp) {
    flatten::StrokeStyle st;
    st.width = sp.line_width;
    st.join = static_cast<flatten::Join>(sp.line_join);
    st.start_cap = st.end_cap = static_cast<flatten::Cap>(sp.line_cap);
    st.miter_limit = sp.miter_limit;
    for (float d : sp.dash_array) st.dash_pattern.push_back(d);
    st.dash_offset = sp.dash_offset;
    return st;
}

}  // namespace sprent_common::test_support
#endif
