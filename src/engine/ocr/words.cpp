// The words of recognised pages as field detection reads them.
#include "engine/ocr.h"
#include "engine/session.h"

namespace dovel_engine::session {

std::vector<dovel_forms::detect::Word> Session::recognized_words(const std::vector<ocr::OcrPage>& pages,
                                                                 const scan_fields::Frame& frame) {
    std::vector<dovel_forms::detect::Word> out;
    for (const auto& page : pages)
        for (const auto& w : page.words) {
            // The parallelogram's corners from its start and two sides: origin (72, 676), u (60,
            // 0) and v (0, 12) span (72, 676) to (132, 688). A turned word may have its extremes
            // at any of the four.
            const std::array<std::array<double, 2>, 4> corners = {{
                w.origin,
                {w.origin[0] + w.u[0], w.origin[1] + w.u[1]},
                {w.origin[0] + w.v[0], w.origin[1] + w.v[1]},
                {w.origin[0] + w.u[0] + w.v[0], w.origin[1] + w.u[1] + w.v[1]},
            }};
            const auto box = frame.user_box(corners);
            // Index 3 less index 1 is the box's height; words without a box or below the minimum
            // are dropped.
            if (!box || (*box)[3] - (*box)[1] < kMinRecognizedHeight) continue;
            out.push_back({w.text, *box});
        }
    return out;
}

}  // namespace dovel_engine::session
