// Picture sources named by the user: a file name and its bytes, turned into
// an XObject of the document being edited (a PDF page as a Form, an image
// file as an image), fitted into a rectangle keeping its proportions, and
// placed as the poster of a 3D model.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cos/obj_ref.h"
#include "engine/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_engine::pictures {

struct MarkFile {
    std::string name;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint32_t page = 0;  // the 0-based page of a PDF picture
};

// A picture placed in the document: its XObject, natural size in points
// and whether it is an image (else a Form made from a PDF page).
struct MarkXObject {
    dovel_cos::object::ObjRef object{};
    std::array<double, 2> size{};
    bool is_image = false;
};

// Where a model's poster is drawn: the picture and its rectangle.
struct PosterPlacement {
    dovel_cos::object::ObjRef object{};
    std::array<double, 2> size{};
    bool is_image = false;
    std::array<double, 2> lower_left{};
    std::array<double, 2> upper_right{};
};

using PictureRect = std::array<double, 4>;  // x0 y0 x1 y1, corners in any order

// Decode limit of a PDF picture source.
inline constexpr std::uint64_t kPictureDecodeLimit = 1'073'741'824;
// Relative difference under which a picture already fills its rectangle.
inline constexpr double kFitTolerance = 1e-9;

// Whether the bytes are a PDF file: "%PDF-" within their first 1024 bytes.
bool is_pdf_source(std::span<const std::uint8_t> bytes);

// The file as an XObject of `doc`: the chosen page of a PDF, or the first
// frame of an image file.
std::expected<MarkXObject, error::EditError> mark_source(dovel_cos::document::Document& doc, const MarkFile& file);

// The largest rectangle of the picture's proportions inside `r`, centred;
// `r` normalised when nothing can be fitted, unchanged when not finite.
PictureRect fit_picture(const PictureRect& r, double width, double height);

// The poster file placed in `doc` and fitted into the model's rectangle.
std::expected<PosterPlacement, error::EditError> model_poster(dovel_cos::document::Document& doc,
                                                              const PictureRect& rect, const MarkFile& file);

}  // namespace dovel_engine::pictures
