// Reading 3D annotations back: which annotations of a page are 3D, and the
// decoded model of one of them with its format.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "annot/error.h"
#include "annot/threed.h"
#include "cos/document/document.h"

namespace dovel_annot::model3d {

// The 0-based /Annots positions of the page's annotations whose /Subtype is
// /3D, in increasing order.
std::expected<std::vector<std::uint64_t>, AnnotError> model_3d_annotations(const dovel_cos::document::Document& doc,
                                                                           std::uint64_t page);

struct Model3d {
    std::vector<std::uint8_t> bytes;
    threed::ModelFormat format = threed::ModelFormat::U3d;
};

// The model of the 3D annotation at `position` (through a /3DRef when the
// annotation names one), decoded within threed::kMaxModelStream bytes.
std::expected<Model3d, AnnotError> model_3d(const dovel_cos::document::Document& doc, std::uint64_t page,
                                            std::uint64_t position);

}  // namespace dovel_annot::model3d
