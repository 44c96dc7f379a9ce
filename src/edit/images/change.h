// Edits of one listed image or Form of a page, and moving several at once.
//
// Every edit lists the page again, re-reads its content for editing, finds
// the image's "Do" where the listing says, and changes as few operations as
// it can: a crop is a clipping path behind the crop marker, a transform a
// "cm" in a "q" ... "Q" wrapper (updated, not nested, when the edit is
// repeated), a replacement a new "Do", a deletion the removal of the "Do".
// The changed bytes are spliced into the content streams and only changed
// streams are stored anew. Pixels are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "edit/images/listing.h"
#include "edit/text/lines.h"

namespace dovel_edit::images {

using dovel_edit::text::lines::ContentStream;

// Largest magnitude of a crop coordinate, a transform number or a move.
inline constexpr double kMaxGeometry = 1e12;

enum class ArrangeDirection : std::uint8_t { BringToFront, SendToBack, BringForward, SendBackward };

// One change of a listed image.
struct Transform {
    Matrix matrix;  // applied after the image's placement, in page space
};
struct Crop {
    Rect box;  // the part to keep, corners in any order
};
struct Replace {
    ObjRef image;  // an image XObject already in the document
};
struct Delete {};
struct Arrange {
    ArrangeDirection direction = ArrangeDirection::BringToFront;
};
struct RemoveCrop {};
struct Ungroup {};
using ImageChange = std::variant<Transform, Crop, Replace, Delete, Arrange, RemoveCrop, Ungroup>;

// The resource name a replacement image gets: "DVImg{}" with its number.
std::string replacement_name(ObjRef image);

// Changes image `image` (its number in the listing) of page `page`, both
// 0-based, in place.
std::expected<void, EditError> change_image(Document& doc, std::uint64_t page, std::size_t image,
                                            const ImageChange& change);

// The geometry edits, over the page's content streams as read for editing.
std::expected<void, EditError> crop_image_impl(Document& doc, ObjRef page,
                                               std::span<const ContentStream> streams,
                                               const PageImage& image, const Rect& box);
std::expected<void, EditError> remove_image_crop(Document& doc, ObjRef page,
                                                 std::span<const ContentStream> streams,
                                                 std::size_t op_index);
std::expected<void, EditError> transform_image(Document& doc, ObjRef page,
                                               std::span<const ContentStream> streams,
                                               const PageImage& image, const Matrix& transform);

// A wrapper "q", "cm", ops[start..end], "Q" made by an earlier transform:
// the index of its "cm" and its matrix.
std::optional<std::pair<std::size_t, Matrix>> enclosing_transform(std::span<const Op> ops,
                                                                  std::size_t start, std::size_t end,
                                                                  std::size_t damage);

// Quarter turns clockwise, then flips, about the rectangle's centre.
Matrix turn_about_centre(const Rect& rect, std::uint32_t quarters, bool flip_h, bool flip_v);
// A clockwise turn by an angle about the rectangle's centre; nothing for an
// angle that is not finite.
std::optional<Matrix> turn_by_degrees(const Rect& rect, double degrees);

// Moves the listed images `numbers` of a page by (dx, dy) in page space in
// one rewrite of its content.
std::expected<void, EditError> translate_images(Document& doc, std::uint64_t page,
                                                std::span<const std::size_t> numbers, double dx,
                                                double dy);

}  // namespace dovel_edit::images
