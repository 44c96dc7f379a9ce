// Text recognition in the session: the settings of one run and the words
// that fill them, the results of a page and of a batch file, the choice of
// engines with its process-wide caches, the engines' status, and a page's
// own text as recognition reads it.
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
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr.h"
#include "render/raster.h"
#include "render/text.h"

namespace dovel_engine::ocr {

enum class OcrEngine : std::uint8_t { BuiltIn, Tesseract, Both };
enum class Strategy : std::uint8_t { Primary, Confidence, Rover };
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

    // The words' texts joined by single spaces.
    std::string text() const;
    // The mean of the known confidences; none when no word has one.
    std::optional<float> mean_confidence() const;
};

// The result of one batch file.
struct FileResult {
    std::vector<OcrPage> pages;
    std::optional<std::string> skipped;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;

    // The placed words of every page.
    std::uint64_t words() const;
};

// The engines a run reads with.
struct Recognizers {
    std::shared_ptr<const dovel_ocr::Recognizer> primary;
    std::shared_ptr<const dovel_ocr::Recognizer> secondary;  // may be null
};

// The engine choice's message when tesseract is wanted and not found.
inline constexpr std::string_view kTesseractNotFound =
    "the tesseract program was not found (install it, or add it to the PATH)";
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

}  // namespace dovel_engine::ocr
