// Page export: a rendered page bitmap (premultiplied RGBA8, rows top to
// bottom) becomes the bytes of a PNG, JPEG or TIFF file; the page exporter
// renders the pages of an export snapshot to such files (one page at a time,
// or on parallel workers whose files come back in list order), extracts
// their text and saves the pictures they draw.
//
// Mapping of names: `export` is a C++ keyword, so the module's namespace is
// `export_`; `Exporter::new` is the constructor from an open document. The
// snapshot's `pages` (the inspection model's page list, displayed sizes)
// stand for its page sizes, and their count for its page count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "create/extract.h"
#include "engine/export_source.h"
#include "render/raster.h"

namespace dovel_engine::document {
struct Document;
}

namespace dovel_engine::export_ {

using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;

// 0 PNG, 1 JPEG, anything else TIFF.
using ImageFormat = std::uint8_t;
inline constexpr ImageFormat kPng = 0;
inline constexpr ImageFormat kJpeg = 1;
inline constexpr ImageFormat kTiff = 2;

// A raster with at least this many pixels is refused.
inline constexpr std::uint64_t MAX_RASTER_PIXELS = std::uint64_t{1} << 62;

// Nothing when `len` is width × height × 4 of a non-empty raster, else the
// message.
std::expected<void, std::string> check_raster(std::uint32_t width, std::uint32_t height, std::size_t len);

// Called once an encoder has read the last of `rgba`, so that a caller done
// with the pixels can let them go before the compressed file is made (a
// page's pixels and its filtered rows are then never held at once with the
// compressor's output).
using DoneReading = std::function<void()>;

// RGB when every alpha is 255, else un-premultiplied RGBA; zlib level 3 and
// adaptive row filters; only IHDR, IDAT and IEND.
Encoded encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   const DoneReading& done_reading = {});
// 8-bit greyscale rows, compressed and filtered as `encode_png`.
Encoded encode_png_grey(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> grey);
// 8-bit RGBA rows taken as they are (straight alpha), every image; the
// same compression as encode_png.
Encoded encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
// Flattened onto white; quality clamped to 1 … 100; JFIF density in dots
// per inch.
Encoded encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                    std::uint8_t quality, double dpi);
// Flattened onto white; little-endian, LZW strips, resolution r / 100 per
// inch.
Encoded encode_tiff(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, double dpi);
Encoded encode_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                     ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading = {});
// `encode_image` of pixels the encoder may write over: an opaque page's
// PNG rows are filtered into the pixels' own storage, each over rows
// already read, instead of a buffer of their own (the same file, without
// that buffer's memory). `done_reading` is called once the pixels are no
// longer used.
Encoded encode_image_over(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> rgba,
                          ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading = {});

// ---- the page exporter ----

// Requested resolutions are clamped to these, in dots per inch.
inline constexpr double MIN_DPI = 18;
inline constexpr double MAX_DPI = 1200;
// The renders in flight of a parallel export stay within this many bytes
// at BYTES_PER_PIXEL_IN_FLIGHT of the largest listed page.
inline constexpr double WORKER_MEMORY = 1'073'741'824;
inline constexpr double BYTES_PER_PIXEL_IN_FLIGHT = 8;
// Page-image workers, at most (one processor is always left free).
inline constexpr std::size_t MAX_WORKERS = 8;
// Stream output limit of the document reopened for picture export.
inline constexpr std::uint64_t PICTURE_DECODE_LIMIT = 1'073'741'824;

using dovel_engine::document::ExportSource;

// The request clamped to MIN_DPI … MAX_DPI (NaN gives MIN_DPI).
double clamped_dpi(double dpi);

// The scale (pixels per point, single precision) a page of `width` ×
// `height` points is drawn at for a request: the clamped request lowered
// so that neither side passes 8192 pixels and the page stays within the
// renderer's pixel count; a side below 1 point or not a number counts as 1.
float page_scale(float width, float height, double dpi);

// Renders one page with `renderer` at the clamped request (the renderer
// lowers it to its limits) and encodes it; `dpi_used` is the resolution
// recorded in JPEG and TIFF files. Failures: "page {}: {}" (1-based, the
// renderer's text), or the encoder's message.
Encoded draw_image(dovel_render::raster::PageRenderer& renderer, std::uint64_t page, double dpi,
                   ImageFormat format, std::uint8_t quality, double dpi_used);

// Where a parallel export delivers each page's file: called on the
// exporting thread, once per listed position in list order, with the page
// and the file; a failure stops the export with its text.
using PageSink = std::function<std::expected<void, std::string>(std::uint64_t page, std::vector<std::uint8_t> bytes)>;

// The state the workers of one parallel export share: the next list
// position to take, the delivery window (positions handed to the sink, the
// stop flag, the results waiting their turn, the workers still running)
// behind one mutex, and the wake-ups of workers and of the exporting thread.
struct WorkerShare {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable window_moved;  // workers wait here
    std::condition_variable handed_back;   // the exporting thread waits here
    std::size_t consumed = 0;
    std::size_t window = 1;
    bool stop = false;
    std::size_t running = 0;
    // Results drawn ahead of their turn, by list position; never more than
    // `window` of them.
    std::map<std::size_t, Encoded> results;
    // A fault a worker met outside the drawing of a page.
    std::exception_ptr fault;
};

// The guard of a parallel export: dropping it sets the stop flag (taking
// and releasing the window's mutex, so no worker is left between testing the
// flag and waiting) and wakes every waiting worker.
class StopWorkers {
  public:
    explicit StopWorkers(WorkerShare& share) : share_(share) {}
    StopWorkers(const StopWorkers&) = delete;
    StopWorkers& operator=(const StopWorkers&) = delete;
    ~StopWorkers();

  private:
    WorkerShare& share_;
};

// How one worker draws the page at a list position; made on the worker's
// own thread for that worker (0 is the first).
using DrawPosition = std::function<Encoded(std::size_t position, std::uint64_t page)>;
using MakeDrawer = std::function<DrawPosition(std::size_t worker)>;

// Draws `pages` on `workers` threads (the calling thread alone for fewer
// than 2) and hands each result to `sink` in list order; a worker never
// starts a position `workers` or more ahead of the next undelivered one.
// The first failure in list order stops every worker and is returned; pages
// after it never reach the sink. A fault while drawing becomes "page {}: the
// export crashed"; a fault outside the drawing is raised again here once
// every worker is joined.
std::expected<void, std::string> ordered_export(std::span<const std::uint64_t> pages, std::size_t workers,
                                                const MakeDrawer& make_drawer, const PageSink& sink);

// The page exporter of one export call: a renderer over the snapshot's
// bytes (parsed once; a parse failure is reported by every render), and
// what more renderers are built from. Used by one thread at a time.
class Exporter {
  public:
    static Exporter from_source(ExportSource source);
    // Over the open document's snapshot.
    explicit Exporter(const dovel_engine::document::Document& doc);

    // The resolution a page is really drawn at for a request: the clamped
    // request, lowered for pages that would pass the renderer's limits; the
    // clamped request for a page without a size.
    double dpi_used(std::uint64_t page, double dpi) const;
    // One page as an image file. Failure: "page {} does not exist" (1-based)
    // and those of `draw_image`.
    Encoded image(std::uint64_t page, double dpi, ImageFormat format, std::uint8_t quality);
    // One page's reading-order text. Failures: "page {} does not exist",
    // "page {}: {}" with the renderer's text or "no text layer".
    std::expected<std::string, std::string> text(std::uint64_t page);
    // The listed pages' texts in list order, each without its trailing white
    // space and followed by a line feed, a form feed between pages; the
    // first page that fails fails the whole.
    std::expected<std::string, std::string> text_of(std::span<const std::uint64_t> pages);
    // Workers for a page-image export: 1 for fewer than 2 pages; else at most
    // the pages listed, MAX_WORKERS and the processors less one, and as many
    // as renders of the largest listed page fit in WORKER_MEMORY.
    std::size_t image_workers(std::span<const std::uint64_t> pages, double dpi) const;
    // The same for a machine of `processors` logical processors.
    std::size_t image_workers_with(std::span<const std::uint64_t> pages, double dpi, std::size_t processors) const;
    // The listed pages rendered as image files, handed to `sink` in list
    // order (on `image_workers` threads).
    std::expected<void, std::string> images(std::span<const std::uint64_t> pages, double dpi, ImageFormat format,
                                            std::uint8_t quality, const PageSink& sink);

    std::uint64_t page_count() const { return page_count_; }

    // The worker loop of a parallel export: takes positions, waits for the
    // window, draws and hands back until the list ends or the export stops.
    static void images_on(WorkerShare& share, std::span<const std::uint64_t> pages, const DrawPosition& draw);

  private:
    Exporter(ExportSource source, int);

    dovel_render::raster::PageRenderer renderer_;
    dovel_cos::bytes::Buffer bytes_;
    dovel_render::raster::RenderConfig config_;
    std::vector<std::pair<float, float>> sizes_;
    std::uint64_t page_count_ = 0;
};

// The pictures the listed pages draw, extracted from a fresh opening of the
// snapshot's bytes (with its password, streams within
// PICTURE_DECODE_LIMIT). Failure: the opening's error text.
std::expected<dovel_create::extract::ImageExport, std::string> extract_images(const ExportSource& source,
                                                                               std::span<const std::uint64_t> pages,
                                                                               std::uint32_t min_side);

// "{stem}_Page_{page}_Image_{n}.{extension}": the 1-based page zero-padded
// to the digits of the page count (at least one), the running number to at
// least four digits.
std::string image_file_name(std::string_view stem, const dovel_create::extract::ExtractedImage& image,
                            std::uint64_t number, std::uint64_t page_count);

}  // namespace dovel_engine::export_
