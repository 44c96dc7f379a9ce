// Moving one image or Form drawing of a page to the front, to the back or
// one step in the painting order, with nothing else changing its look.
//
// The page's operations are grouped into content units (a "q" ... "Q" pair,
// a marked-content sequence, a text object, one "Do", "BI" or "sh", or a
// run of operations up to its painting operator); units that paint are the
// places an image can move between. The image's drawing is cut out, the
// state it leaves for later content stays behind, and the drawing is written
// again at its destination inside its own "q" ... "Q" with the graphics state
// it had. Every check that finds the look could change refuses with a
// sentence and leaves the document as it was.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "content/pieces.h"
#include "edit/images/change.h"
#include "edit/images/listing.h"
#include "model/pages.h"

namespace dovel_edit::images {

// A stretch [start, end) of the page's operations.
struct Unit {
    std::size_t start = 0, end = 0;
    friend bool operator==(const Unit&, const Unit&) = default;
};

// The painting units of the operations (the content inside a page-wide
// "q" ... "Q" wrapper when there is one).
std::vector<Unit> content_units(std::span<const Op> ops);

struct ArrangeSpan {
    std::size_t first = 0, end = 0;        // operations cut out
    std::size_t byte_start = 0, byte_end = 0;  // their bytes in the joined content
    std::size_t anchor = 0;                // where the image's own state starts
};

// Whether q/Q and marked content balance within [start, end).
bool balanced_arrange_span(std::span<const Op> ops, std::size_t start, std::size_t end);

std::expected<ArrangeSpan, EditError> determine_arrange_spans(std::span<const Op> ops, std::size_t image,
                                                              const Unit& unit, bool other_painting,
                                                              bool marked_unit);

// Moves the image's drawing in the page's content streams.
std::expected<void, EditError> arrange_image(Document& doc, const dovel_model::Page& page,
                                             std::span<const ContentStream> streams, const PageImage& image,
                                             ArrangeDirection direction);
// The same over the streams already joined and parsed.
std::expected<void, EditError> arrange_image(Document& doc, const dovel_model::Page& page,
                                             std::span<const ContentStream> streams,
                                             const dovel_content::Pieces& joined, std::span<const Op> ops,
                                             const PageImage& image, ArrangeDirection direction);

}  // namespace dovel_edit::images
