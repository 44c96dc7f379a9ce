// Why a tiling pattern keeps a page from being redacted safely: the kinds
// the pattern guard reports and their display texts, which the redaction
// error shows.
#pragma once

#include <cstdint>
#include <string_view>

namespace dovel_redact::pattern_guard {

// The three kinds, in their fixed order.
enum class PatternProblem : std::uint8_t {
    CarriesTextOrImages,
    Unreadable,
    OverBudget,
};

// The display text of a kind.
constexpr std::string_view message(PatternProblem problem) {
    switch (problem) {
        case PatternProblem::CarriesTextOrImages:
            return "a tiling pattern carries text or images that cannot be removed safely";
        case PatternProblem::Unreadable: return "pattern resources or content cannot be read completely";
        case PatternProblem::OverBudget:
            return "pattern inspection exceeded its resource, depth or decoded-content budget";
    }
    return "pattern resources or content cannot be read completely";
}

}  // namespace dovel_redact::pattern_guard
