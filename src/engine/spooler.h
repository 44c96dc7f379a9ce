// Printer copies: the bytes handed to the spooler in place of a print-ready
// PDF. `spooler_copy` runs up to three steps, each on a private COS document
// opened from the current bytes and saved in full (with the print save
// options) only when it changed something: a grey copy when the job asks for
// grayscale, a copy whose transparency pages are replaced by renderings when
// the driver needs it, and a copy whose very large images are split into
// tiles. A step that fails is skipped and the bytes stay as they were.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "trelk/print/job.h"

namespace dovel_engine::spooler {

using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;
using Owned = std::vector<std::uint8_t>;

// The decode limit every step opens the current bytes with.
inline constexpr std::uint64_t kOpenLimit = 1'073'741'824;
// The resolution `spooler_copy` flattens transparency pages at, and the
// one a non-finite request falls back to.
inline constexpr double kFlattenDpi = 300;
inline constexpr double kMinFlattenDpi = 72;
inline constexpr double kMaxFlattenDpi = 600;
// One flattened page: most pixels, most pixels on the longer side.
inline constexpr double kMaxFlatPixels = 80'000'000;
inline constexpr double kMaxFlatSide = 16'000;
// The side of the square tiles a flattened page is drawn in.
inline constexpr std::uint32_t kFlatTile = 2000;
// Compressed tile images of one copy, over all its flattened pages.
inline constexpr std::uint64_t kFlatBudget = 536'870'912;

// What `greyed` gives: the grey copy's bytes, that nothing needed
// converting, or that the step failed.
struct NoConversion {};
struct GreyFailed {};
using Greyed = std::variant<Owned, NoConversion, GreyFailed>;

// A full save with the print save options whose /ID, unless the trailer
// holds a pair already, is made from the print seed and the bytes the
// document was opened from (none for a new document), so that the same input
// always gives the same copy and every new print file the same /ID.
std::expected<Owned, dovel_cos::CosError> print_save(dovel_cos::document::Document&& doc);

// The bytes for the spooler made from `pdf`: grey (marking `job` as
// already grey when the grey copy, or no conversion, was had), flattened
// when `flatten` is set, then tiled. Never fails.
Owned spooler_copy(Owned pdf, trelk_print::Job& job, bool flatten);

// Every colour of every page (images and annotation appearances too) as
// grey, preserving pure black.
Greyed greyed(const Shared& bytes);

// Every page that paints with transparency replaced by a picture of the
// page at `dpi` (clamped to 72 … 600; 300 when not finite), drawn as tile
// images "DVFlat0", "DVFlat1", … in displayed-page order, the compressed
// tiles of all pages within `budget` bytes (a page that would pass it is
// left as it was). Nothing when no page was replaced or the step failed.
std::optional<Owned> flattened(const Shared& bytes, double dpi, std::uint64_t budget = kFlatBudget);

// Every image over 4,194,304 pixels split into tiles; nothing when no image
// was tiled or the step failed.
std::optional<Owned> tiled(const Shared& bytes);

// The scale (pixels per point, a 32-bit float) and pixel size a displayed
// page of w × h points is flattened at for `dpi`: the resolution clamped,
// then reduced to stay within the page limits; nothing when no usable scale
// remains (not finite, not positive, or below the smallest scale the
// renderer draws windows at).
struct FlatGeometry {
    float scale = 0;
    std::uint32_t width = 0, height = 0;
};
std::optional<FlatGeometry> flat_geometry(double w, double h, double dpi);

// "a b c d e f", each number as the writer writes a real.
std::string matrix(double a, double b, double c, double d, double e, double f);

}  // namespace dovel_engine::spooler
