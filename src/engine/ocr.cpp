/*
 * Maps option words to the engine, strategy and output choices of OCR, and sums up finished
 * results as text, mean confidence and word counts. The three word lookups share one table search
 * and differ only in their table. The summaries are computed from the stored words on each call,
 * so they follow later changes to them.
 */
#include "engine/ocr.h"

#include <array>
#include <utility>

#include "ocr/text.h"

namespace dovel_engine::ocr {
namespace {

// Scans the table in order and returns the first match, ignoring ASCII case only. Nothing is
// trimmed, and an unknown word gives no value, leaving the caller to choose a default or report
// it.
template <class T, std::size_t N>
std::optional<T> from_word(std::string_view word, const std::array<std::pair<std::string_view, T>, N>& table) {
    for (const auto& [w, v] : table)
        if (dovel_ocr::text::equal_ignoring_ascii_case(word, w)) return v;
    return std::nullopt;
}

// The row count is part of the type and must change with the rows: too small doesn't compile, too
// large leaves blank rows that an empty word would match.
constexpr std::array<std::pair<std::string_view, OcrEngine>, 5> kEngineWords{{
    {dovel_ocr::kBuiltinOcrEngine, OcrEngine::BuiltIn},
    {"tesseract", OcrEngine::Tesseract},
    {"auto", OcrEngine::Both},
    {"automatic", OcrEngine::Both},
    {"ensemble", OcrEngine::Both},
}};
constexpr std::array<std::pair<std::string_view, Strategy>, 10> kStrategyWords{{
    {"primary", Strategy::Primary},
    {"primary-only", Strategy::Primary},
    {"primary_only", Strategy::Primary},
    {"confidence", Strategy::Confidence},
    {"confidence-weighted", Strategy::Confidence},
    {"confidence_weighted", Strategy::Confidence},
    {"rover", Strategy::Rover},
    {"vote", Strategy::Rover},
    {"rover-vote", Strategy::Rover},
    {"rover_vote", Strategy::Rover},
}};
constexpr std::array<std::pair<std::string_view, OcrOutput>, 6> kOutputWords{{
    {"searchable", OcrOutput::Searchable},
    {"searchable-image", OcrOutput::Searchable},
    {"searchable_image", OcrOutput::Searchable},
    {"editable", OcrOutput::Editable},
    {"editable-text", OcrOutput::Editable},
    {"editable_text", OcrOutput::Editable},
}};

}  // namespace

std::optional<OcrEngine> engine_from_word(std::string_view word) { return from_word(word, kEngineWords); }
std::optional<Strategy> strategy_from_word(std::string_view word) { return from_word(word, kStrategyWords); }
std::optional<OcrOutput> output_from_word(std::string_view word) { return from_word(word, kOutputWords); }

std::string OcrPage::text() const {
    std::string out;
    for (const auto& w : words) {
        // Compares addresses, not texts, so a later word equal to the first still gets its space.
        if (&w != &words.front()) out.push_back(' ');
        out += w.text;
    }
    return out;
}

std::optional<float> OcrPage::mean_confidence() const {
    double sum = 0;
    std::size_t count = 0;
    // Words without a confidence are left out rather than counted as zero: 0.9, none and 0.7
    // average to 0.8. If no word has one, there is no mean.
    for (const auto& w : words)
        if (w.confidence) {
            sum += *w.confidence;
            ++count;
        }
    if (count == 0) return std::nullopt;
    return static_cast<float>(sum / static_cast<double>(count));
}

std::uint64_t FileResult::words() const {
    std::uint64_t n = 0;
    for (const auto& p : pages) n += p.words.size();
    return n;
}

std::expected<dovel_render::text::PageText, std::string> own_text(
    dovel_render::raster::PageRenderer& renderer, std::uint64_t page) {
    dovel_render::text::TextFilter filter;
    filter.glyphs_only = true;
    return renderer.filtered_text(page, filter);
}

}  // namespace dovel_engine::ocr
