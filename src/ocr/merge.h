// Reading a page with one engine or two: when the second engine is asked,
// and how two readings merge into one by voting on the words that cover the
// same place (ROVER).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr.h"

namespace dovel_ocr::merge {

// The mean confidence at or above which the first reading stands alone;
// also what a second word needs to replace a first word without confidence.
inline constexpr float CONFIDENCE_GATE = 70;
// The largest product of the two readings' word counts that is merged.
inline constexpr std::uint64_t MAX_MERGE_COMPARISONS = 100'000'000;
// Boxes pair when their intersection over union is at least this.
inline constexpr double kPairing = 0.5;
// The `source` of every paired word.
inline constexpr std::string_view kRoverSource = "ROVER";

// A page's words in lines, and notes for the user.
struct Reading {
    std::vector<Line> lines;
    std::vector<std::string> notes;
};

// Reads the image with the primary engine and, as the strategy says, the
// secondary one. Fails only with the primary engine's error; a secondary
// failure, or readings too large to merge, leave the primary reading with
// one note.
std::expected<Reading, OcrError> recognize_with_strategy(const Recognizer& primary, const Recognizer* secondary,
                                                         Strategy strategy, const OcrImage& image,
                                                         std::string_view language);

// Merges the secondary reading into the primary one: paired words vote,
// unpaired secondary words follow in lines of their own (their empty
// sources filled with `secondary_id`). Readings past the comparison cap
// give the primary lines unchanged.
std::vector<Line> rover_merge(std::vector<Line> primary, std::vector<Line> secondary, std::string_view secondary_id);

}  // namespace dovel_ocr::merge
