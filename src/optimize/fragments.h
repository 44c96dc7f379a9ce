// Strip merging: images a page draws as stacked strips — bands on top of
// each other, slices side by side or a grid of tiles, edge to edge — become
// one 8-bit image per run, stored Flate-compressed as "DVMerged{n}" (the
// first free number) and drawn by one q ... cm ... Do ... Q group over the
// area the strips covered. Only the page's own content is examined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "optimize/lib.h"

namespace dovel_optimize::fragments {

// Fewest strips a run merges.
inline constexpr std::size_t kMinStrips = 4;
// Operations the scan may examine per operation of the page, and at least.
inline constexpr std::uint64_t kScanPerOp = 64;
inline constexpr std::uint64_t kMinScan = 65536;
// Most pixels of one merged image.
inline constexpr std::uint64_t kMaxMergedPixels = 80000000;
// Largest skew term a strip's matrix may have.
inline constexpr double kMaxSkew = 1e-9;

// One q, cm..., Do, Q group: its composed matrix, the index past its Q and
// the name it paints.
struct Group {
    dovel_content::Matrix matrix;
    std::size_t end = 0;
    std::string name;
};

// A usable strip image.
struct StripImage {
    dovel_cos::object::Object colour_space;
    ObjRef id;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t components = 0;
};

// One strip placed on the page.
struct Fragment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t num = 0;
    std::uint16_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Index ranges [start, end) into the sorted fragments, top row first.
using Rows = std::vector<std::pair<std::size_t, std::size_t>>;

// The strips replaced on the page; `merged_images` counts the new images.
Result<std::uint64_t> merge_page(dovel_cos::document::Document& doc, ObjRef page, std::uint64_t& merged_images,
                                 Progress& progress, dovel_cos::budget::ImageBudget& budget);

// The group at `index`; adds the operations looked at to `scanned`.
std::optional<Group> group_at(std::span<const dovel_content::Op> ops, std::size_t index, std::uint64_t& scanned);
// The image `name` maps to in the XObject dictionary, when it can be a strip.
std::optional<StripImage> fragment_image(const dovel_cos::document::Document& doc,
                                         const dovel_cos::object::Dict& xobjects, std::string_view name);
// The rows of fragments that tile a rectangle edge to edge; sorts them.
std::optional<Rows> stacked(std::vector<Fragment>& fragments);
// Puts name -> reference into the resources' XObject dictionary, made direct.
void add_xobject(dovel_cos::object::Dict& resources, std::string_view name, ObjRef ref);

}  // namespace dovel_optimize::fragments
