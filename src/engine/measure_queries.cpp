// The open document's measurement queries: the scale at a point, the
// conversion of points between the displayed page and user space, and the
// listing of its measurements and the vector geometry of a page.
#include <string>

#include "engine/document.h"
#include "measure/list.h"
#include "measure/snap.h"
#include "measure/viewport.h"

namespace dovel_engine::document {

namespace {

// Every query below returns this text when the document has no editor, before anything reads
// editor->cos.
constexpr const char* kUnreadable = "the document can't be read";

// Turns a measuring error into its message, since callers of Document get plain strings. The
// result is taken by value, so a success can be moved out instead of copied.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, dovel_measure::MeasureError> r) {
    if (!r) return std::unexpected(r.error().message());
    return std::move(*r);
}

}  // namespace

std::expected<dovel_measure::Scale, std::string> Document::measurement_scale(std::uint64_t page,
                                                                             const dovel_measure::Point& point) const {
    if (!editor) return std::unexpected(std::string(kUnreadable));
    // The last two arguments are the fallback where no scale is set at the point: 1/72 inch per
    // unit, so a length of 72 units reads as 1 in.
    return as_text(dovel_measure::scale_at_or(editor->cos, page, point, 1.0 / 72, "in"));
}

std::expected<dovel_measure::Point, std::string> Document::measurement_to_user(std::uint64_t page,
                                                                               const dovel_measure::Point& view) const {
    if (!editor) return std::unexpected(std::string(kUnreadable));
    return as_text(dovel_measure::view_to_user(editor->cos, page, view));
}

std::expected<dovel_measure::Point, std::string> Document::measurement_to_view(std::uint64_t page,
                                                                               const dovel_measure::Point& user) const {
    if (!editor) return std::unexpected(std::string(kUnreadable));
    return as_text(dovel_measure::user_to_view(editor->cos, page, user));
}

std::expected<dovel_measure::Listing, std::string> Document::measurements() const {
    if (!editor) return std::unexpected(std::string(kUnreadable));
    // The result of list is returned as it comes, without as_text, unlike in the other queries.
    return dovel_measure::list(editor->cos);
}

std::expected<dovel_measure::snap::Geometry, std::string> Document::measurement_paths(std::uint64_t page) const {
    if (!editor) return std::unexpected(std::string(kUnreadable));
    // A page that doesn't exist comes back as an error text, while a page without paths succeeds
    // with an empty list of segments.
    return as_text(dovel_measure::snap::geometry(editor->cos, page));
}

}  // namespace dovel_engine::document
