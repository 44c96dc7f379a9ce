// The built-in recogniser: the model files it needs and where they are
// looked for, and the program's own steps around a text-recognition engine
// (word regions, lines, characters) that turn its output into lines of words.
//
// This build has no inference runtime: a model pair that is found cannot be
// loaded, and `Ocr::load` fails with "loading {detection model}: this build
// has no ONNX inference runtime". The engine choice and the status report
// use that text wherever the built-in engine is named unavailable although
// its models are installed. The steps run over any `Engine`; the tests drive
// them with a scripted one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr.h"

namespace dovel_ocr::neural {

inline constexpr std::string_view kDetectionModel = "text-detection.onnx";
inline constexpr std::string_view kRecognitionModel = "text-recognition.onnx";
// Growth of a line's regions before recognition, as shares of the median
// region height: every region's height, the first and last region's width.
inline constexpr float kHeightGrowth = 0.24f;
inline constexpr float kWidthGrowth = 0.2f;
// Why a found model pair does not load in this build.
inline constexpr std::string_view kNoRuntime = "this build has no ONNX inference runtime";

// The two model files, found together in one folder.
struct Models {
    std::filesystem::path detection;
    std::filesystem::path recognition;

    // DOVEL_MODELS (whenever set, even empty), the three folders beside the
    // program, then the source tree's model folder.
    static std::vector<std::filesystem::path> search_dirs();
    // folder/"models", folder/"../Resources/models", folder/"../share/dovel/models".
    static std::vector<std::filesystem::path> dirs_beside_exe(const std::filesystem::path& folder);
    // The folder's pair when both files are regular files.
    static std::optional<Models> in_dir(const std::filesystem::path& folder);
    // The pair of the first search folder that holds one.
    static std::optional<Models> find();
};

// A word region: a rotated rectangle (angle in degrees, counter-clockwise).
struct Region {
    float cx = 0, cy = 0;
    float width = 0, height = 0;
    float angle = 0;
};

// One recognised character and its box in image pixels.
struct Glyph {
    char32_t c = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Pixels as the engine receives them: `channels` bytes per pixel (1 grey,
// 3 RGB), rows top to bottom.
struct Pixels {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    std::uint32_t channels = 0;
};

// A text-recognition engine: detects word regions, groups them into lines
// and recognises each prepared line. Failures are the engine's message.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::expected<std::vector<Region>, std::string> detect(const Pixels& image) const = 0;
    virtual std::vector<std::vector<Region>> group_lines(std::vector<Region> regions) const = 0;
    // Per line, nothing or its characters in order.
    virtual std::expected<std::vector<std::optional<std::vector<Glyph>>>, std::string> recognize_lines(
        const Pixels& image, const std::vector<std::vector<Region>>& lines) const = 0;
};

// The loaded engine.
class Ocr {
public:
    // Loads the two models; in this build always the no-runtime failure.
    static std::expected<Ocr, OcrError> load(const Models& models);
    explicit Ocr(std::shared_ptr<const Engine> engine) : engine_(std::move(engine)) {}

    // Size checks, alpha dropped from RGBA, regions detected and grouped,
    // lines enlarged and recognised, characters split into words at spaces.
    std::expected<std::vector<Line>, OcrError> recognize(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                         std::uint32_t height) const;

private:
    std::shared_ptr<const Engine> engine_;
};

// The error `Ocr::load` gives for a found pair.
OcrError load_failure(const Models& models);

// The built-in engine as a recogniser.
class NeuralRecognizer final : public Recognizer {
public:
    // The models found and loaded: ModelsMissing, or the load failure.
    static std::expected<std::shared_ptr<NeuralRecognizer>, OcrError> find();
    explicit NeuralRecognizer(Ocr ocr) : ocr_(std::move(ocr)) {}

    std::string_view id() const override { return kBuiltinOcrEngine; }
    // Whether a model pair is found now; nothing is loaded.
    bool available() const override;
    std::vector<Language> languages() const override;
    // The language text is not used: one model reads every page.
    std::expected<std::vector<Line>, OcrError> recognize(const OcrImage& image,
                                                         std::string_view languages) const override;

private:
    Ocr ocr_;
};

// The steps of line preparation, exposed for their tests.
namespace detail {
struct Box {
    float x0, y0, x1, y1;
};
// The axis-aligned box of a rotated region.
Box bounds(const Region& r);
// The box around every region's bounds; none for no regions.
std::optional<Box> line_box(std::span<const Region> regions);
// The upper median of the finite positive heights; 0 when none.
float median_height(std::span<const Region> regions);
// The regions grown about their centres.
std::vector<Region> enlarge(std::vector<Region> regions);
// A recognised line's words; `box` clips them where it overlaps.
std::vector<Word> words_of(std::span<const Glyph> glyphs, const std::optional<Box>& box);
}  // namespace detail

}  // namespace dovel_ocr::neural
