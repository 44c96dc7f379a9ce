/*
 * Works out, sheet by sheet, the turn and the optional scale and shift that bring a sheet onto the
 * paper. The size as displayed, after the sheet's own rotation, decides the turn and the scale,
 * while the matrix is built in the unrotated frame. Without shrink, the first sheet that doesn't
 * match ends the run with an error, and the edits gathered so far are dropped.
 */
#include "trelk/print/sheets/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace trelk_print::sheets {

namespace {

// In points; a side may differ by exactly this much and still match, and a 300 x 300.4 sheet
// counts as square.
constexpr double kSlack = 0.5;

}  // namespace

std::expected<std::vector<Edit>, std::string> plan(const std::vector<Sheet>& pages, double width, double height,
                                                   bool shrink, double margin) {
    const double W = width, H = height;
    if (!std::isfinite(W) || !std::isfinite(H) || !(W > 0) || !(H > 0))
        return std::unexpected(std::string("the printer reported a paper size that is not usable"));
    double m = 0;
    // m is both margins together. The bound keeps W - m and H - m positive; a margin of 306 on a
    // width of 612 fails it and counts as 0.
    if (std::isfinite(margin) && margin > 0 && 2 * margin < std::min(W, H)) m = 2 * margin;
    const bool landscape = W > H + kSlack;
    const bool portrait = W + kSlack < H;

    std::vector<Edit> edits;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Sheet& sheet = pages[i];
        const Rect& c = sheet.crop_box;
        const double w = c.urx - c.llx, h = c.ury - c.lly;
        const std::uint32_t r = sheet.rotate;
        const bool quarter = r % 180 == 90;
        const double dw = quarter ? h : w, dh = quarter ? w : h;
        std::uint64_t turned = r;
        bool turns = false;
        if (landscape && dh > dw + kSlack) {
            turned += 90;
            turns = true;
        } else if (portrait && dh + kSlack < dw) {
            turned += 270;
            turns = true;
        }
        const auto rotate = static_cast<std::uint32_t>(turned % 360);
        const double ow = turns ? dh : dw, oh = turns ? dw : dh;
        const bool matches = std::fabs(ow - W) <= kSlack && std::fabs(oh - H) <= kSlack;
        if (!shrink) {
            if (!matches)
                return std::unexpected(fmt::format(
                    "Windows prints one paper size per job: sheet {} is {:.2f} \u00D7 {:.2f} in, the job's paper "
                    "{:.2f} \u00D7 {:.2f} in; print the sheets of each size separately",
                    i + 1, ow / 72, oh / 72, W / 72, H / 72));
            if (turns) edits.push_back(Edit{std::nullopt, i, rotate});
            continue;
        }
        const double qx = (W - m) / ow, qy = (H - m) / oh;
        double s = std::isnan(qx) ? qy : std::isnan(qy) ? qx : std::min(qx, qy);
        s = std::min(s, 1.0);
        if (!(s < 1) && matches) {
            if (turns) edits.push_back(Edit{std::nullopt, i, rotate});
            continue;
        }
        const bool new_quarter = rotate % 180 == 90;
        const double pw = new_quarter ? H : W, ph = new_quarter ? W : H;
        // Centres the scaled crop box, then takes off its scaled corner: a 300 x 400 box at (10,
        // 20) on 612 x 792 with s = 1 gives 156 - 10 = 146 and 196 - 20 = 176.
        const double tx = (pw - w * s) / 2 - s * c.llx;
        const double ty = (ph - h * s) / 2 - s * c.lly;
        PaperFit fit{{c.llx, c.lly, w, h}, {pw, ph}, {s, 0, 0, s, tx, ty}};
        edits.push_back(Edit{fit, i, rotate});
    }
    return edits;
}

}  // namespace trelk_print::sheets
