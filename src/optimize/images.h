// The image pass and the image services it stands on: the inventory of the
// images the pages draw (their lowest effective resolutions, the XObjects
// under a DefaultGray or DefaultRGB remapping and where every XObject and
// resource dictionary is referenced from), reading image samples as plain
// 8-bit pixels, and baseline JPEG encoding.
//
// Samples are one byte per component, components interleaved per pixel (grey
// 1, RGB 3), rows from the top with nothing between them. Every service
// answers nothing, never an error, when it can't do its work exactly; the
// image budget's refusal count is then the only trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "optimize/lib.h"

namespace dovel_optimize::images {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using Samples = std::vector<std::uint8_t>;

// ---- inventory ----

// Page-tree nodes one climb looks at, the page included.
inline constexpr std::size_t kMaxClimb = 64;
// Forms open at once.
inline constexpr std::size_t kMaxFormDepth = 12;
// Entries into Forms already entered once, per walk.
inline constexpr std::uint64_t kMaxReentries = 100000;
// The largest /UserUnit honoured.
inline constexpr double kMaxUserUnit = 75000;

// How a child hangs from the object that holds its reference: as the
// holder's /Resources, as the /XObject of the resources the holder stores,
// or under `key` of the XObject dictionary the holder stores.
struct Entry {
    enum class Kind : std::uint8_t { Resources, XObject, Name };
    using enum Kind;
    Kind kind = Kind::Resources;
    std::string key;  // Name only

    static Entry resources() { return {Kind::Resources, {}}; }
    static Entry xobject() { return {Kind::XObject, {}}; }
    static Entry name(std::string_view k) { return {Kind::Name, std::string(k)}; }
    friend bool operator==(const Entry&, const Entry&) = default;
};

// One reference found on the walk: `child` is stored directly in the
// dictionary of `holder`.
struct Held {
    std::uint32_t child = 0;
    std::uint32_t holder = 0;
    Entry entry;
    friend bool operator==(const Held&, const Held&) = default;
};

struct HeldHash {
    std::size_t operator()(const Held& h) const noexcept;
};

// Where references live.
struct Read {
    std::unordered_set<Held, HeldHash> entries;
    // Page-tree nodes climbed through (pages and their ancestors).
    std::unordered_set<std::uint32_t> nodes;
};

struct Inventory {
    // Each image's lowest effective resolution in pixels per inch; +infinity
    // when it can't be told.
    std::unordered_map<ObjRef, double> resolutions;
    // Object numbers of XObjects whose device colours may be remapped where
    // they are used, or whose uses are not all known.
    std::unordered_set<std::uint32_t> colour_bound;
    Read read;
};

// Given the number of pages walked so far; answers false to stop.
using PageProgress = std::function<bool(std::uint64_t)>;

// Walks the pages in the given order; fails only with Cancelled.
Result<Inventory> walk_pages(const dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                             const PageProgress& progress);
// The resolutions of a walk that always goes on.
std::unordered_map<ObjRef, double> effective_resolutions(const dovel_cos::document::Document& doc,
                                                         const std::vector<ObjRef>& pages);
// The resource dictionary a page uses (a copy) and the object that holds it.
std::optional<std::pair<Dict, ObjRef>> held_page_resources(const dovel_cos::document::Document& doc,
                                                           ObjRef page);
// A page's content streams joined, each followed by one space; none when a
// stream fails, is refused or is damaged.
std::optional<std::vector<std::uint8_t>> content_bytes(const dovel_cos::document::Document& doc,
                                                       const Object& contents,
                                                       dovel_cos::budget::DecodeBudget& budget);

// ---- sample access ----

// Most pixels of one image any image service decodes.
inline constexpr std::uint64_t kMaxPixels = 80000000;

// 1 for grey, 3 for RGB colour spaces; none for anything else.
std::optional<std::uint8_t> components(const dovel_cos::document::Document& doc, const Object& colour_space);
// True for one JPEG layer, false for plain or general lossless filters only,
// none for anything else. References are not followed.
std::optional<bool> is_dct(const Dict& image);
// Whether the /Decode value maps every sample to itself.
bool is_identity_decode(const dovel_cos::document::Document& doc, const Object& decode, std::uint8_t components);
// Whether three-component JPEG data holds YCbCr values to convert; none when
// the data and its parameters disagree or are malformed.
std::optional<bool> ycc_encoded(const dovel_cos::document::Document& doc, const Stream& image);
// One JPEG layer decoded to samples of exactly the given layout.
std::optional<Samples> jpeg_samples(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                                    std::uint8_t components, bool ycc);
// An 8-bit image's samples, the work charged to the budget.
std::optional<Samples> pixels(const dovel_cos::document::Document& doc, const Stream& image,
                              std::uint8_t components, dovel_cos::budget::ImageBudget& budget);
// Whether `pixels` can read the image's layout at all.
bool decodable(const dovel_cos::document::Document& doc, const Stream& image);

// ---- JPEG encoding ----

// Baseline JFIF with the example tables scaled to the quality (clamped to 1
// to 100), the typical Huffman tables and no subsampling; none for a side of
// 0 or above 65,535 or a buffer of the wrong length. Components 1 is grey,
// anything else RGB.
std::optional<std::vector<std::uint8_t>> jpeg(std::span<const std::uint8_t> samples, std::uint8_t components,
                                              std::uint32_t width, std::uint32_t height, std::uint8_t quality);
// The quantisation table (0 luminance, 1 chrominance) `jpeg` writes at a
// quality, in natural (row by row) order.
std::array<std::uint16_t, 64> quant_table(int which, std::uint8_t quality);

// ---- the pass ----

// Decides every image the pages draw and applies the decisions in order.
Result<void> run(dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                 const Settings& settings, Stats& stats, Progress& progress,
                 dovel_cos::budget::ImageBudget& budget);

}  // namespace dovel_optimize::images
