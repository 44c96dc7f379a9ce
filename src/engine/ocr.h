// Text recognition in the session: the settings of one run and the words
// that fill them, the results of a page and of a batch file, the choice of
// engines with its process-wide caches, the engines' status, a page's own
// text as recognition reads it, and the recognition job: a snapshot of a
// document stepped page by page into prepared images (shots), each read and
// placed on its page.
//
// A placed word's edges keep the recogniser interface's names: `u` runs
// along the baseline, `v` up the word's height.
//
// This build's default engine is `Both` ("auto"): the built-in engine when
// it loads, else tesseract. The built-in engine cannot load in this build
// (no inference runtime): where its models are found, its status is
// unavailable with the load failure's text ("loading {path}: this build has
// no ONNX inference runtime"), and the engine choice answers that text
// instead of the models-missing message when the built-in engine was wanted
// (`BuiltIn`, or `Both` without tesseract). `available` therefore counts a
// loaded built-in engine or tesseract, not model files alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <variant>

#include "cos/bytes.h"
#include "ocr/merge.h"
#include "ocr/ocr.h"
#include "ocr/preprocess.h"
#include "render/inspect/model.h"
#include "render/raster.h"
#include "render/text.h"

namespace dovel_edit::images {
struct PageImage;
}
namespace dovel_cos::document {
class Document;
}

namespace dovel_engine::ocr {

enum class OcrEngine : std::uint8_t { BuiltIn, Tesseract, Both };
using Strategy = dovel_ocr::Strategy;
enum class OcrOutput : std::uint8_t { Searchable, Editable };

// The words the tools accept for each value, letter case ignored.
std::optional<OcrEngine> engine_from_word(std::string_view word);
std::optional<Strategy> strategy_from_word(std::string_view word);
std::optional<OcrOutput> output_from_word(std::string_view word);

// Confidences at or under this are low; every set of settings starts with it.
inline constexpr float kConfidenceThreshold = 60;

// The settings of one recognition run; a plain value.
struct OcrSettings {
    std::string languages = "en";
    std::optional<std::string> tesseract_path;
    std::optional<std::array<float, 4>> region;  // x0, y0, x1, y1 in rendered pixels
    float dpi = 300;
    float confidence_threshold = kConfidenceThreshold;
    bool skip_text_pages = true;
    bool render_flag = false;
    bool skip_text_files = false;
    bool force_ocr = false;
    bool auto_rotate = false;
    bool deskew = false;
    bool denoise = false;
    bool binarize = false;
    OcrOutput output_mode = OcrOutput::Searchable;
    OcrEngine engine = OcrEngine::Both;
    Strategy strategy = Strategy::Primary;
};

// The result of one page.
struct OcrPage {
    std::uint64_t page = 0;
    std::vector<dovel_ocr::PlacedWord> words;
    std::optional<std::string> skipped;  // then no words, no notes, nothing on the page
    std::uint64_t already_on_page = 0;
    std::vector<std::string> notes;
    // Read under `force_ocr`: the words replace the page's earlier text layer.
    bool replaces_layer = false;
    // Read under `auto_rotate` turned upright: the clockwise degrees (90,
    // 180 or 270) the page's /Rotate gains so that it shows upright; 0 when
    // it was read as it shows.
    int turned = 0;

    // The words' texts joined by single spaces.
    std::string text() const;
    // The mean of the known confidences; none when no word has one.
    std::optional<float> mean_confidence() const;
};

// The result of one batch file.
struct FileResult {
    std::vector<OcrPage> pages;
    std::optional<std::string> skipped;
    dovel_cos::bytes::Buffer bytes;

    // The placed words of every page.
    std::uint64_t words() const;
};

// The number of words whose confidence is low for the threshold over the
// pages that were read, and the sorted 1-based numbers of the pages holding
// them; none when there are no such words.
std::optional<std::pair<std::size_t, std::vector<std::uint64_t>>> low_confidence_pages(
    const std::vector<OcrPage>& pages, float threshold);

// The engines a run reads with.
struct Recognizers {
    std::shared_ptr<const dovel_ocr::Recognizer> primary;
    std::shared_ptr<const dovel_ocr::Recognizer> secondary;  // may be null
};

// The engine choice's message when tesseract is wanted and not found.
inline constexpr std::string_view kTesseractNotFound =
    "the tesseract program was not found (install it, or add it to the PATH)";
// The same when the process has no file descriptor left to start it with.
inline constexpr std::string_view kTesseractNoDescriptors =
    "the tesseract program could not be started: too many open files (close some documents)";
// Why the built-in engine cannot run when no models are found: this build
// has no inference runtime for them either.
inline constexpr std::string_view kBuiltinNeedsRuntime =
    "the built-in text recognition engine needs an ONNX inference runtime, which this build "
    "does not have (use the tesseract engine)";
// A failed search for tesseract is repeated only after this long.
inline constexpr std::chrono::seconds kProbeRetry{30};
// Program paths whose version lines are remembered.
inline constexpr std::size_t kMaxVersions = 16;

// The recognisers for the settings' engine choice, or why none can run.
// Loads the built-in engine once per process (under its cache's lock).
std::expected<Recognizers, std::string> recognizers(const OcrSettings& settings);

// Whether any engine can run: a loaded built-in engine, or tesseract for the
// location in DOVEL_TESSERACT (searched when unset). Never loads models.
bool available();

// The languages recognition reads for the settings: every language whose
// tesseract data is installed (the orientation data left out), by its
// settings code (the two-letter code of the twelve known ones, else
// tesseract's own) and display name, in the program's order; English alone
// when tesseract cannot run.
std::vector<dovel_ocr::Language> installed_languages(const OcrSettings& settings);

// Whether a settings language text names installed languages: one code of
// `installed_languages` or tesseract's code of one, or several joined by
// "+" ("en+de", "eng+deu").
bool language_supported(std::string_view languages, const std::vector<dovel_ocr::Language>& installed);

// One engine's status.
struct EngineStatus {
    std::string id;
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    std::optional<std::string> unavailable;
    bool operator==(const EngineStatus&) const = default;
};

// The built-in engine's status, then tesseract's. Never loads models.
std::vector<EngineStatus> engines_status_for(const OcrSettings& settings);
std::vector<EngineStatus> engines_status();

// The settings' tesseract location, else DOVEL_TESSERACT when set (even empty).
std::optional<std::string> configured_tesseract(const OcrSettings& settings);
// The tesseract recogniser for a location (searched for when none), through
// the probe cache.
std::shared_ptr<const dovel_ocr::Recognizer> tesseract_engine(const std::optional<std::string>& location);
// The program path to report: the location, else the program on PATH.
std::optional<std::string> tesseract_program_path(const std::optional<std::string>& location);
// The version line of the program at a path, through the version cache.
std::optional<std::string> tesseract_version(const std::string& path);

namespace detail {
// For tests: the clock the probe cache reads (the monotonic clock when
// empty), the caches emptied, a built-in recogniser put in its cache.
void set_probe_clock(std::function<std::chrono::steady_clock::time_point()> clock);
void reset_caches();
void install_builtin(std::shared_ptr<const dovel_ocr::Recognizer> recognizer);
// How many version lines are stored.
std::size_t stored_versions();
}  // namespace detail

// The page's existing text (0-based page) under the fixed filter of
// recognition's own-text check: nothing excluded, spans that draw no glyph
// left out. A failure text when the page's text cannot be read.
std::expected<dovel_render::text::PageText, std::string> own_text(
    dovel_render::raster::PageRenderer& renderer, std::uint64_t page);

// ---- the recognition job (ocr/job.cpp, ocr/place.cpp) ----

using Bytes = dovel_cos::bytes::Buffer;
using PageInfo = dovel_render::inspect::model::PageInfo;

// Render scales: the settings' resolution is kept within 72..600 dpi; pages
// with images are fitted so that their longer side is at least 842 pixels.
inline constexpr float kMinDpi = 72, kMaxDpi = 600;
inline constexpr float kFitSide = 842;
// Images smaller than this on either side do not set a page's density.
inline constexpr std::uint32_t kMinDensityImageSide = 2;
// A recognised word is dropped when the page's own text covers this share of it.
inline constexpr double kCoveredShare = 0.5;

// An engine's orientation report turns a page only when its confidence is
// at least this (tesseract's own scale).
inline constexpr float kOrientationConfidence = 2.0f;
// Below it (or with no report) the page is read as it shows and turned, and
// the turned reading is kept when the sum of its word confidences passes
// this many times the other's plus this margin.
inline constexpr double kTurnedGain = 1.5;
inline constexpr double kTurnedMargin = 100;

// Reasons of pages finished without reading.
inline constexpr std::string_view kHasText = "the page already contains text";
inline constexpr std::string_view kRegionOutside = "the selected region is outside the page";
inline constexpr std::string_view kRegionEmpty = "the selected region is empty";
inline constexpr std::string_view kImageHandedOver = "the page's image was handed to another reader";

// Pages read at once: one per usable processor, at most this many, and no
// more than this many bytes of page images (4 per pixel) held by readers.
inline constexpr std::size_t kMaxReadingWorkers = 8;
inline constexpr std::uint64_t kReadingImageBytes = std::uint64_t{1} << 30;
// The readers for `pages` pages on `processors` processors when the largest
// page is drawn at `largest_page_pixels` pixels (0: unknown); at least 1.
std::size_t reading_workers(std::size_t pages, unsigned processors, std::uint64_t largest_page_pixels);

// The note of a scanned page read below its own resolution (the resolution
// used, the one it would have been read at).
inline constexpr std::string_view kReadBelowResolution =
    "the page was read at {} dpi instead of {} dpi: at its own resolution its image would be larger than the "
    "10000-pixel side or 64000000-pixel limit";
// The highest scale at most `scale` at which a page of `width` × `height`
// view points gives an image within the image limits.
float scale_within_limits(float width, float height, float scale);

// A scanned page whose image at its own resolution is past the image limits
// is read in tiles at that resolution: tiles of at most kTileSide pixels a
// side, each overlapping its neighbours by kTileOverlap pixels; a word is
// kept from the tile whose share of the page (the tile less half of each
// overlap with a neighbour) holds its middle, so a word the seam cuts is
// read whole from the tile beside it and no word is read twice. Pages are
// read in tiles up to kMaxTiledSide pixels a side and kMaxTiledPixels in all;
// past that at the highest resolution within them, and the result says so.
inline constexpr std::uint32_t kTileSide = 4096;
inline constexpr std::uint32_t kTileOverlap = 512;
inline constexpr std::uint32_t kMaxTiledSide = 100'000;
inline constexpr std::uint64_t kMaxTiledPixels = 600'000'000;
inline constexpr std::string_view kReadBelowTiledResolution =
    "the page was read at {} dpi instead of {} dpi: at its own resolution its image would be larger than the "
    "600000000-pixel limit of a page read in tiles";
// The highest scale at most `scale` at which a page is within the limits of
// one read in tiles.
float scale_within_tiled_limits(float width, float height, float scale);
// The first pixels of the tiles along a side of `length` pixels.
std::vector<std::uint32_t> tile_starts(std::uint32_t length);
// A page's tiles are drawn one after another, row by row, and recognised
// side by side: up to the processors the job gives the page, at most
// kMaxTileReaders, and no more tiles drawn and waiting or being read than
// kTileImageBytes holds at 4 bytes a pixel of a whole tile.
inline constexpr std::size_t kMaxTileReaders = 8;
inline constexpr std::uint64_t kTileImageBytes = std::uint64_t{512} << 20;
// The tiles of a page of `tiles` tiles read at once on `processors`; at least 1.
std::size_t tile_readers(std::size_t tiles, std::size_t processors);

// The note of a scanned page whose picture draws nothing (all white): its
// image could not be decoded (a file cut short, say), or is empty.
inline constexpr std::string_view kBlankPicture =
    "the page's picture drew blank: its image may be damaged or cut short, so no words could be read from it";
// Whether RGBA pixels drew nothing: every pixel white, or every pixel clear.
bool blank_pixels(std::span<const std::uint8_t> rgba);
// The note of a page where no word was read and one of whose pictures did
// not decode whole (its data end early or are damaged).
inline constexpr std::string_view kDamagedPicture =
    "a picture on the page did not decode whole: its data are damaged or cut short, so words may be missing from "
    "it";

// A page drawn for recognition: RGBA rows without gaps, and the renderer's
// warnings (each kind once).
struct DrawnPage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    std::vector<dovel_render::raster::RenderWarning> warnings;
};
// Draws a page at `scale` as `width` × `height` pixels: in one request up
// to `whole_side` pixels a side, else window by window at the same scale.
std::expected<DrawnPage, std::string> draw_page(dovel_render::raster::PageRenderer& renderer, std::size_t page,
                                                float scale, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t whole_side = static_cast<std::uint32_t>(
                                                    dovel_render::raster::MAX_RASTER_SIDE));

// The images a page draws: whether one of at least 2 × 2 pixels is drawn,
// and the highest pixel density among them (pixels per unit of user space).
struct ImageDensity {
    bool has_image = false;
    float pixels_per_point = 0;
    // Whether a JPEG picture among them does not decode whole.
    bool damaged = false;
};

// The document state a result was made from. `bytes` is compared by
// identity; `revisions` is 0 without an editable object model.
struct DocStamp {
    Bytes bytes;
    std::uint64_t doc = 0;  // the DocId
    std::size_t page_count = 0;
    std::size_t revisions = 0;
    // The document's change counter: edits of document information leave
    // the bytes handle as it was, so the handle alone can't tell them.
    std::uint64_t generation = 0;
};

// A page's density from the images it draws: each image's pixels per unit
// of its placed sides, the larger of the two; the largest over the images.
ImageDensity image_density(const std::vector<dovel_edit::images::PageImage>& images);
// Whether a picture among the images, stored as JPEG data alone, does not
// decode whole (a file cut short, or damaged data).
bool jpeg_damaged(const dovel_cos::document::Document& cos, const std::vector<dovel_edit::images::PageImage>& images);

class OcrSteps;
struct OcrShot;

// A snapshot of one document for recognition; owns everything it needs and
// may move to another thread.
struct OcrJob {
    std::vector<PageInfo> pages;           // every page of the document
    std::vector<ImageDensity> densities;   // one per page; zero for pages not chosen
    std::vector<std::size_t> order;        // the pages to read, each once
    OcrSettings settings;
    std::optional<std::string> password;   // the render password
    Bytes bytes;                           // the document as the session renders it
    DocStamp stamp;
    // The processors the job may use (0: every usable one); a page read in
    // tiles takes its share of them.
    std::size_t processors = 0;

    // Pixels per point a page is rendered at for recognition.
    float render_scale(std::size_t page) const;
    // Whether any page of `order` has text that is not blank (page text only,
    // no pixels; one renderer for all pages).
    bool has_text() const;
    OcrSteps steps() &&;
    // Steps to the end, handing every shot to `read`; every page's result in
    // step order. This thread draws the pages; up to `reading_workers` shots
    // are read at once, each on a thread of its own, so `read` must be
    // callable from several threads.
    std::vector<OcrPage> run(const std::function<OcrPage(OcrShot&)>& read) &&;
    std::vector<OcrPage> run(const std::function<OcrPage(OcrShot&)>& read, std::size_t workers) &&;
    // How many pages `run` reads at once here (see the free function).
    std::size_t reading_workers() const;
    // `processors`, or every usable processor when it is 0.
    std::size_t job_processors() const;
};

// One page ready for recognition.
struct OcrShot {
    PageInfo info;
    std::vector<std::array<float, 4>> text_boxes;  // non-blank glyph boxes, view points
    std::string languages;
    std::optional<dovel_ocr::OcrImage> image;      // the prepared image
    std::uint64_t page = 0;
    dovel_ocr::preprocess::Affine to_source = dovel_ocr::preprocess::kIdentity;  // prepared → rendered pixels
    std::array<float, 2> offset{};                 // the crop's corner in the full render
    float scale = 1;                               // render pixels per view point
    bool editable = false;
    Strategy strategy = Strategy::Primary;
    std::vector<std::string> notes;                // for the page's result, before the engines' notes
    bool replaces_layer = false;                   // `force_ocr`: see OcrPage
    bool auto_rotate = false;                      // read upright: see `read`
    bool damaged_picture = false;                  // see kDamagedPicture
    // A page past the image limits, read tile by tile at its resolution
    // (then `image` is empty): drawn as it is read, one tile at a time, by
    // a renderer of its own over the job's document.
    struct Tiles {
        dovel_render::raster::ParsedPdf document;
        dovel_render::raster::FileData bytes;
        dovel_render::raster::RenderConfig config;
        float scale = 1;
        std::uint32_t width = 0, height = 0;
        bool deskew = false, denoise = false, binarize = false;
        // The processors the page may use to read its tiles side by side.
        std::size_t processors = 1;
    };
    std::shared_ptr<const Tiles> tiles;

    // Reads the image (lent, not consumed) and places the reading. Under
    // `auto_rotate` the image is first turned upright by the primary
    // engine's orientation detection when it is sure enough
    // (kOrientationConfidence); when it is not, or has no detection, the
    // image is read as it is and turned (as the unsure report or the line
    // profile suggests, else upside down) and the surer reading is kept.
    // The page's result says how it was turned.
    OcrPage read(const Recognizers& recognizers) const;
    // Drops words the page's own text covers and places the rest in the
    // page's user space; a failure text makes a failed page.
    OcrPage place(std::expected<dovel_ocr::merge::Reading, std::string> reading) const;
    // A prepared-image point in view points.
    std::array<float, 2> to_view(float x, float y) const;

private:
    // `read` of a page in tiles.
    OcrPage read_tiles(const Recognizers& recognizers) const;
    // `place` with another map from the image read to the rendered pixels.
    OcrPage place_through(std::expected<dovel_ocr::merge::Reading, std::string> reading,
                          const dovel_ocr::preprocess::Affine& map) const;
    std::array<float, 2> to_view(const dovel_ocr::preprocess::Affine& map, float x, float y) const;
};

struct PageEnd {};
// One step: a shot to read, a finished page (skipped or failed), or the end.
using PageStep = std::variant<OcrShot, OcrPage, PageEnd>;

class OcrSteps {
public:
    OcrSteps(dovel_render::raster::PageRenderer renderer, OcrJob job);
    PageStep next_page();
    std::size_t pos() const { return pos_; }
    const OcrJob& job() const { return job_; }
    // The processors a page read in tiles may use (1 unless set).
    void set_tile_processors(std::size_t n) { tile_processors_ = std::max<std::size_t>(n, 1); }

private:
    PageStep step(std::size_t page);
    dovel_render::raster::PageRenderer renderer_;
    OcrJob job_;
    std::size_t pos_ = 0;
    std::size_t tile_processors_ = 1;
};

// The sum of the areas where `box` meets the text boxes, added in their
// list order; intersections that are not finite are left out.
class CoverIndex {
public:
    explicit CoverIndex(const std::vector<std::array<float, 4>>& boxes);
    double covered(const std::array<float, 4>& box) const;

private:
    // The cell range (first column, first row, last column, last row) a box meets.
    std::array<std::size_t, 4> cells(const std::array<float, 4>& box) const;
    const std::vector<std::array<float, 4>>& boxes_;
    std::vector<std::size_t> always_;       // boxes too large for the grid, in order
    std::vector<std::uint32_t> starts_;     // where each cell's entries begin (cells + 1)
    std::vector<std::uint32_t> entries_;    // box indices, cell after cell, ascending
    float x0_ = 0, y0_ = 0, cell_w_ = 1, cell_h_ = 1;
    std::size_t cols_ = 0, rows_ = 0;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t stamp_ = 0;
};

// The same sum over every box in turn (for tests and benchmarks).
double covered_brute_force(const std::vector<std::array<float, 4>>& boxes, const std::array<float, 4>& box);

}  // namespace dovel_engine::ocr
