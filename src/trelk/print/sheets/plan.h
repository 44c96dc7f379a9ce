// Sheet planning: what must change on each sheet so that every one prints on
// the job's single paper. A quarter turn matches the paper's orientation;
// with shrink-to-fit a scale and a shift centre the sheet on the paper inside
// the printer's margins. Sheets that already fit produce no edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "trelk/print/sheets/read.h"

namespace trelk_print::sheets {

// Scaling and centring of one sheet on the paper.
struct PaperFit {
    // The sheet's crop box as lower-left corner and size, unrotated.
    double crop[4]{};
    // The paper in the sheet's unrotated frame (swapped when the new
    // rotation is a quarter or three-quarter turn).
    double paper_size[2]{};
    // [s 0 0 s tx ty]: places the old content on the new page.
    double matrix[6]{};
    friend bool operator==(const PaperFit&, const PaperFit&) = default;
};

// The change to one sheet.
struct Edit {
    std::optional<PaperFit> fit;  // absent: the sheet only turns
    std::size_t sheet = 0;        // index into `Sheets::pages`
    std::uint32_t rotate = 0;     // the new /Rotate: 0, 90, 180 or 270
    friend bool operator==(const Edit&, const Edit&) = default;
};

// The edits for printing `pages` on paper of `width` x `height` points, in
// sheet order; the error is the sentence to pass on. The margin is used
// only with shrink.
std::expected<std::vector<Edit>, std::string> plan(const std::vector<Sheet>& pages, double width, double height,
                                                   bool shrink, double margin);

}  // namespace trelk_print::sheets
