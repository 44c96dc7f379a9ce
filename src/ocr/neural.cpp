/*
 * Finds the model files and turns an engine's output into lines of words with boxes. Models::find
 * walks the search folders for a pair of files, and NeuralRecognizer::find hands that pair to
 * Ocr::load and passes on its error. Ocr::recognize checks the buffer, then runs detection, line
 * grouping and recognition in turn, with the geometry between those steps kept in detail. The box
 * of a line is taken before its regions are enlarged and later clips the words read from it.
 */
#include "ocr/neural.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "ocr/text.h"
#include "platform/child.h"

#ifndef DOVEL_MODELS_DEV_DIR
#define DOVEL_MODELS_DEV_DIR "models"
#endif

namespace dovel_ocr::neural {
namespace {

// stat follows links, so a link to a regular file counts; any failure of stat reads as no file.
bool regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Surrogates and values past 0x10FFFF are not scalar values, which is all UTF-8 can carry, so they
// become the replacement character.
void append_utf8(std::string& out, char32_t c) {
    const bool scalar = c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF);
    dovel_cos::utf8::append(scalar ? c : dovel_cos::utf8::kReplacement, out);
}

}  // namespace

std::vector<std::filesystem::path> Models::dirs_beside_exe(const std::filesystem::path& folder) {
    return {folder / "models", folder / "../Resources/models", folder / "../share/dovel/models"};
}

// The order is the priority, since find stops at the first folder holding both files: the
// environment variable, the folders beside the program, then the development folder. When the
// program's own path is unknown, its folders are left out.
std::vector<std::filesystem::path> Models::search_dirs() {
    std::vector<std::filesystem::path> dirs;
    if (const char* env = std::getenv("DOVEL_MODELS")) dirs.emplace_back(env);
    if (auto exe = dovel_platform::child::own_executable(); exe && exe->has_parent_path()) {
        auto beside = dirs_beside_exe(exe->parent_path());
        dirs.insert(dirs.end(), beside.begin(), beside.end());
    }
    dirs.emplace_back(DOVEL_MODELS_DEV_DIR);
    return dirs;
}

std::optional<Models> Models::in_dir(const std::filesystem::path& folder) {
    Models m{folder / kDetectionModel, folder / kRecognitionModel};
    if (regular_file(m.detection) && regular_file(m.recognition)) return m;
    // No runtime of this build has a model format of its own: only the ONNX pair counts.
    return std::nullopt;
}

std::optional<Models> Models::find() {
    for (const auto& dir : search_dirs())
        if (auto m = in_dir(dir)) return m;
    return std::nullopt;
}

OcrError load_failure(const Models& models) {
    return OcrError::loading(text::decode_lossy(models.detection.native()), std::string(kNoRuntime));
}

std::expected<Ocr, OcrError> Ocr::load(const Models& models) { return std::unexpected(load_failure(models)); }

namespace detail {

// Gives the upright box around a region turned by its angle in degrees. A 100 × 20 region at 90°
// has the half sizes 10 across and 50 down.
Box bounds(const Region& r) {
    const double a = static_cast<double>(r.angle) * std::numbers::pi / 180.0;
    const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    const double hw = (r.width * c + r.height * s) / 2, hh = (r.width * s + r.height * c) / 2;
    return {static_cast<float>(r.cx - hw), static_cast<float>(r.cy - hh), static_cast<float>(r.cx + hw),
            static_cast<float>(r.cy + hh)};
}

std::optional<Box> line_box(std::span<const Region> regions) {
    if (regions.empty()) return std::nullopt;
    Box box = bounds(regions.front());
    for (const auto& r : regions.subspan(1)) {
        const Box b = bounds(r);
        box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
    }
    return box;
}

// Takes the upper middle value for an even count: 10 and 20 give 20. Heights that are not finite
// are left out, as a NaN would break the ordering std::sort relies on. With none left the result
// is 0, and enlarge then changes nothing.
float median_height(std::span<const Region> regions) {
    std::vector<float> heights;
    heights.reserve(regions.size());
    for (const auto& r : regions)
        if (std::isfinite(r.height) && r.height > 0) heights.push_back(r.height);
    if (heights.empty()) return 0;
    std::sort(heights.begin(), heights.end());
    return heights[heights.size() / 2];
}

std::vector<Region> enlarge(std::vector<Region> regions) {
    if (regions.empty()) return regions;
    const float median = median_height(regions);
    for (auto& r : regions) r.height += kHeightGrowth * median;
    // Only the two ends of the line grow sideways. With a single region front and back are the
    // same one, and the size test keeps it from growing twice.
    regions.front().width += kWidthGrowth * median;
    if (regions.size() > 1) regions.back().width += kWidthGrowth * median;
    return regions;
}

std::vector<Word> words_of(std::span<const Glyph> glyphs, const std::optional<Box>& box) {
    std::vector<Word> words;
    std::size_t i = 0;
    // Each round steps over the space at end, so repeated spaces give empty stretches that are
    // skipped. A word that ends with the glyphs sets i one past their count, which ends the loop.
    while (i <= glyphs.size()) {
        std::size_t end = i;
        while (end < glyphs.size() && glyphs[end].c != U' ') ++end;
        if (end > i) {
            Word w;
            w.source = std::string(kBuiltinOcrEngine);
            Box b{static_cast<float>(glyphs[i].x0), static_cast<float>(glyphs[i].y0),
                  static_cast<float>(glyphs[i].x1), static_cast<float>(glyphs[i].y1)};
            for (std::size_t k = i; k < end; ++k) {
                const Glyph& g = glyphs[k];
                append_utf8(w.text, g.c);
                b = {std::min(b.x0, static_cast<float>(g.x0)), std::min(b.y0, static_cast<float>(g.y0)),
                     std::max(b.x1, static_cast<float>(g.x1)), std::max(b.y1, static_cast<float>(g.y1))};
            }
            // Clipped only when some area is left; otherwise the box of the glyphs stays, so
            // clipping cannot produce an empty or inverted box.
            if (box) {
                const Box c{std::max(b.x0, box->x0), std::max(b.y0, box->y0), std::min(b.x1, box->x1),
                            std::min(b.y1, box->y1)};
                if (c.x0 < c.x1 && c.y0 < c.y1) b = c;
            }
            w.x0 = b.x0;
            w.y0 = b.y0;
            w.x1 = b.x1;
            w.y1 = b.y1;
            if (!text::trim(w.text).empty()) words.push_back(std::move(w));
        }
        i = end + 1;
    }
    return words;
}

}  // namespace detail

std::expected<std::vector<Line>, OcrError> Ocr::recognize(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                          std::uint32_t height) const {
    if (pixels.empty()) return std::unexpected(OcrError::empty_image());
    if (auto e = check_image_size(width, height)) return std::unexpected(std::move(*e));
    const std::size_t area = std::size_t{width} * height;
    std::vector<std::uint8_t> rgb;
    Pixels image{pixels, width, height, 0};
    // The length alone tells the channels: for 2 × 2 pixels, 16 bytes mean four, 12 three and 4
    // one. A fourth channel is dropped before the engine gets the image.
    if (pixels.size() == area * 4) {
        rgb.resize(area * 3);
        for (std::size_t p = 0; p < area; ++p) {
            rgb[p * 3] = pixels[p * 4];
            rgb[p * 3 + 1] = pixels[p * 4 + 1];
            rgb[p * 3 + 2] = pixels[p * 4 + 2];
        }
        image = {rgb, width, height, 3};
    } else if (pixels.size() == area * 3 || pixels.size() == area) {
        image.channels = static_cast<std::uint32_t>(pixels.size() / area);
    } else {
        return std::unexpected(OcrError::recognition(fmt::format(
            "the image buffer of {} bytes is not 1, 3 or 4 bytes per pixel of {}x{}", pixels.size(), width, height)));
    }
    auto regions = engine_->detect(image);
    if (!regions) return std::unexpected(OcrError::recognition(std::move(regions.error())));
    auto grouped = engine_->group_lines(std::move(*regions));
    std::vector<std::optional<detail::Box>> boxes;
    boxes.reserve(grouped.size());
    for (auto& line : grouped) {
        // Must come before enlarge, so that words are clipped to the detected extent and not to
        // the grown one.
        boxes.push_back(detail::line_box(line));
        line = detail::enlarge(std::move(line));
    }
    auto read = engine_->recognize_lines(image, grouped);
    if (!read) return std::unexpected(OcrError::recognition(std::move(read.error())));
    std::vector<Line> lines;
    for (std::size_t i = 0; i < read->size(); ++i) {
        const auto& glyphs = (*read)[i];
        // An empty entry is skipped while i still advances, so later lines keep their own boxes.
        // An entry past the end of boxes goes unclipped.
        if (!glyphs) continue;
        Line line{detail::words_of(*glyphs, i < boxes.size() ? boxes[i] : std::nullopt)};
        if (!line.words.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::expected<std::shared_ptr<NeuralRecognizer>, OcrError> NeuralRecognizer::find() {
    const auto models = Models::find();
    if (!models) return std::unexpected(OcrError::models_missing());
    auto ocr = Ocr::load(*models);
    if (!ocr) return std::unexpected(std::move(ocr.error()));
    return std::make_shared<NeuralRecognizer>(std::move(*ocr));
}

// Searches the folders at each call, so the answer follows files being added or removed.
bool NeuralRecognizer::available() const { return Models::find().has_value(); }

std::vector<Language> NeuralRecognizer::languages() const { return {{"en", "English"}}; }

std::expected<std::vector<Line>, OcrError> NeuralRecognizer::recognize(const OcrImage& image,
                                                                       std::string_view) const {
    if (image.channels() != 4) {
        // Held in a local so that the converted pixels last through the call.
        const OcrImage rgba = image.rgba();
        return ocr_.recognize(rgba.pixels(), rgba.width(), rgba.height());
    }
    return ocr_.recognize(image.pixels(), image.width(), image.height());
}

}  // namespace dovel_ocr::neural
