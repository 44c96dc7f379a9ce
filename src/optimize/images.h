// The image pass and the image services it stands on: the inventory of the
// images the pages draw (their lowest effective resolutions, the XObjects
// under a DefaultGray or DefaultRGB remapping and where every XObject and
// resource dictionary is referenced from), reading image samples as plain
// 8-bit pixels, baseline JPEG encoding, the recompression of one image
// (black-and-white images coded again at one bit, grey and RGB ones
// resampled and coded JPEG or Flate, the decisions stored with shared JBIG2
// dictionaries) and recolouring into another device space.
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
#include "edit/convert_colours.h"
#include "optimize/lib.h"
#include "optimize/shared_contents.h"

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
struct Holding {
    std::uint32_t child = 0;
    std::uint32_t holder = 0;
    Entry entry;
    friend bool operator==(const Holding&, const Holding&) = default;
};

struct HoldingHash {
    std::size_t operator()(const Holding& h) const noexcept;
};

// Where references live.
struct Read {
    std::unordered_set<Holding, HoldingHash> entries;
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

// Walks the pages in the given order; fails only with Cancelled. With
// `keep`, the content streams and Forms decoded whole are kept there.
Result<Inventory> walk_pages(const dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                             const PageProgress& progress, DecodedContents* keep = nullptr);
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

// ---- black-and-white images ----

// Most bytes of packed rows one bilevel image may have.
inline constexpr std::uint64_t kMaxPackedBytes = 80000000;
// Images this wide or wider are never downsampled.
inline constexpr std::uint64_t kMaxDownsampleWidth = 1048577;
// A palette stream is read only when its stored data are shorter than this.
inline constexpr std::size_t kMaxPaletteStream = 16385;
// Most bytes of palette data read.
inline constexpr std::uint64_t kMaxPaletteData = 4096;

// An image side: a direct whole number from 1 to 4,294,967,295.
std::optional<std::uint64_t> image_side(const Dict& image, std::string_view key);

// A replacement black-and-white image.
struct Bilevel {
    Stream image;
    bool resampled = false;
    // The packed rows of the new image, kept only for JBIG2 results that may
    // share a symbol dictionary later.
    std::optional<Samples> bitmap;
};

// A smaller one-bit coding of a black-and-white image (stencil masks,
// one-bit images, grey, RGB and indexed images of exactly two values),
// downsampled by area averaging when due; none to keep the image.
// With `keep`, the samples a deeper image was decoded to are left there
// (the colour path reads the same bytes).
std::optional<Bilevel> mono(const dovel_cos::document::Document& doc, const Stream& image, double resolution,
                            bool colour_bound, const MonoSettings& settings, dovel_cos::budget::ImageBudget& budget,
                            Samples* keep = nullptr);
// Whether a colour space has exactly one component.
bool one_component(const dovel_cos::document::Document& doc, const Object& colour_space);
// Whether the sample value 1 shows the darker colour (for a stencil mask:
// is painted); none when it can't be told.
std::optional<bool> dark_is_one(const dovel_cos::document::Document& doc, const Dict& image);
// 1000 x grey or 299 R + 587 G + 114 B of one palette entry of an /Indexed
// colour-space array.
std::optional<std::uint32_t> lightness(const dovel_cos::document::Document& doc, std::span<const Object> indexed,
                                       std::uint64_t index);

// One pixel's bit: 0, 1, or undecidable.
enum class Bit : std::uint8_t { Zero, One, Undecidable };
// Given one pixel's component bytes (8-bit data) or one byte holding the
// sample value (1, 2 or 4 bits).
using Predicate = Bit (*)(const std::uint8_t* pixel);
struct Packing {
    std::uint32_t components = 1;
    std::uint8_t bits = 8;
    Predicate predicate = nullptr;
};
// Rows of samples as packed one-bit rows (ceil(width / 8) bytes each, most
// significant bit first); none for a bad layout or an undecidable pixel.
std::optional<Samples> packed_rows(std::span<const std::uint8_t> data, std::uint64_t stride, std::uint64_t width,
                                   std::uint64_t rows, const Packing& packing);

// A deeper image turned into a bitmap, with its new dictionary.
struct OneBit {
    Samples bitmap;
    Dict dict;
};
std::optional<OneBit> one_bit(const dovel_cos::document::Document& doc, const Stream& image, std::uint64_t width,
                              std::uint64_t height, bool colour_bound, MonoCompression compression,
                              dovel_cos::budget::ImageBudget& budget, Samples* keep = nullptr);
// A bitmap averaged down to a smaller size; none when the result would be
// mostly grey (too many output pixels mixed).
std::optional<Samples> area_average(std::span<const std::uint8_t> bitmap, std::uint64_t width, std::uint64_t height,
                                    std::uint64_t new_width, std::uint64_t new_height, bool dark_one);

// ---- recompression of one image ----

// The most images and bitmap bytes one shared JBIG2 dictionary is tried on.
inline constexpr std::size_t kMaxHeldImages = 16;
inline constexpr std::uint64_t kMaxHeldBytes = 67108864;
// What a shared dictionary must save beyond its own stored length.
inline constexpr std::uint64_t kShareMargin = 96;
// Images below this many pixels are re-encoded only when resampled.
inline constexpr std::uint64_t kMinRecodePixels = 4096;

// What becomes of one image.
struct Decision {
    enum class Kind : std::uint8_t { NotStream, Kept, Replace };
    using enum Kind;
    Kind kind = Kind::NotStream;
    bool refused = false;  // Kept: the budget refused some of its decoding
    // Replace:
    Stream image;
    std::optional<Samples> bitmap;
    std::optional<std::pair<ObjRef, Stream>> soft_mask;
    ObjRef id;
    std::uint64_t old_length = 0;
    bool resampled = false;
};

// One JBIG2 image waiting for a shared symbol dictionary.
struct Held {
    Samples bitmap;
    ObjRef id;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image pass's context for applying decisions.
struct Out {
    dovel_cos::document::Document& doc;
    Stats& stats;
    dovel_cos::budget::ImageBudget& budget;
    std::vector<Held> held;
    bool jbig2_used = false;
};

// A new colour or grey image and, when the image was resampled, its new
// soft mask under the old mask's reference.
struct Colour {
    Stream image;
    std::optional<std::pair<ObjRef, Stream>> soft_mask;
};

// Decides one image; reads the document only, safe on any number of
// threads at once (each with its own budget).
Decision decide(const Settings& settings, const std::unordered_set<std::uint32_t>& colour_bound,
                const dovel_cos::document::Document& doc, ObjRef id, double resolution,
                dovel_cos::budget::ImageBudget& budget);
// The colour path: an 8-bit grey or RGB image resampled and coded again.
// `decoded`, when not empty, holds the image's data decoded through its
// filters as `pixels` would decode them, and is used up instead.
std::optional<Colour> process(const dovel_cos::document::Document& doc, const Stream& image, double resolution,
                              std::uint8_t components, const ImageSettings& settings,
                              dovel_cos::budget::ImageBudget& budget, Samples* decoded = nullptr);
// Catmull-Rom resampling of grey (1) or RGB (anything else) samples.
std::optional<Samples> resample(std::span<const std::uint8_t> samples, std::uint8_t components, std::uint32_t width,
                                std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height);
// A new 8-bit image stream of the samples from a copy of the dictionary.
std::optional<Stream> image_stream(const Dict& image, std::span<const std::uint8_t> samples, std::uint8_t components,
                                   std::uint32_t width, std::uint32_t height, ImageCompression compression,
                                   bool source_jpeg);
// Whether a new image may join a shared JBIG2 dictionary.
bool shares(const Dict& image);
// Stores one decision and counts it; calling thread only.
void apply(dovel_cos::document::Document& doc, Decision decision, Stats& stats, bool& jbig2_used,
           std::vector<Held>& held);
inline void apply(Out& out, Decision decision) {
    apply(out.doc, std::move(decision), out.stats, out.jbig2_used, out.held);
}
// Tries one symbol dictionary for the held images; empties the group.
void share(dovel_cos::document::Document& doc, std::vector<Held>& held, Stats& stats);
inline void share(Out& out) { share(out.doc, out.held, out.stats); }

// ---- recolouring ----

// An 8-bit grey or RGB image with its samples in the target's device space;
// none when refused, already in the target's family, or the budget refuses.
std::optional<Stream> recolour_image(const dovel_cos::document::Document& doc, const Stream& image,
                                     dovel_edit::convert_colours::ColourTarget target,
                                     dovel_cos::budget::ImageBudget& budget);

// ---- the pass ----

// One image to decide: its reference and lowest effective resolution.
struct Item {
    ObjRef id;
    double resolution = 0;
};

// A list handed to `work_through`.
struct ItemList {
    std::span<const Item> items;
    std::size_t threads = 1;
    // Items of earlier lists, already reported, and the total reported.
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
};

// How many of the leading items may be decided together.
using BatchRule = std::function<std::size_t(const dovel_cos::document::Document&, std::span<const Item>)>;
// One item's decision; reads the document only.
using Worker = std::function<Decision(const dovel_cos::document::Document&, ObjRef, double,
                                      dovel_cos::budget::ImageBudget&)>;

// Most items of one batch, and with JBIG2 chosen the most packed one-bit
// bytes of one batch of drawn images.
inline constexpr std::size_t kMaxBatch = 32;
inline constexpr std::uint64_t kMaxBatchPacked = 67108864;

// Number of drawn images whose /SMask references each object number.
using MaskUsers = std::unordered_map<std::uint32_t, std::uint64_t>;

// How many leading drawn images may be decided together: at most 32, none
// sharing an object number or a soft mask, none used as a soft mask, and
// with JBIG2 at most 67,108,864 packed bytes in all.
std::size_t drawn_batch(const MaskUsers& smask_users, bool jbig2, const dovel_cos::document::Document& doc,
                        std::span<const Item> items);
// At most 32 mask images together.
std::size_t mask_batch(const dovel_cos::document::Document& doc, std::span<const Item> items);
// A stencil or one-bit mask image coded again at its size; any other image
// is not counted.
Decision mask_work(const Settings& settings, const dovel_cos::document::Document& doc, ObjRef id,
                   dovel_cos::budget::ImageBudget& budget);
// The mask images drawn images name in /SMask or /Mask and that are not
// drawn themselves, in ascending order, each with a NaN resolution.
std::vector<Item> picture_masks(const dovel_cos::document::Document& doc, std::span<const Item> drawn);

// Decides every image the pages draw and applies the decisions in order;
// the content the inventory decodes is kept in `keep` when given.
Result<void> run(dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                 const Settings& settings, Stats& stats, Progress& progress,
                 dovel_cos::budget::ImageBudget& budget, DecodedContents* keep = nullptr);

}  // namespace dovel_optimize::images
