// The overlays drawn where marks were applied: each mark with a fill colour
// paints its areas as filled boxes and writes its overlay text inside them,
// clipped to each area. The overlays of all marked pages are built before
// the document changes, under one budget, so that a mark whose overlay
// can't be drawn refuses the run before anything is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "redact/error.h"
#include "redact/mark.h"

namespace dovel_redact::overlay {

// Bytes the overlays of one run may take in all.
inline constexpr std::uint64_t kBudget = 8'388'608;
// The kind of added content the overlays are placed as.
inline constexpr std::string_view kKind = "Redaction";

// A number with three decimals, trailing zeros and a trailing point taken
// off (a small negative value stays "-0").
std::string number(double v);

// One page's overlay bytes, charged to the run's shared budget.
class Output {
public:
    explicit Output(std::uint64_t& budget) : budget_(&budget) {}

    // Appends the text when the budget still holds it.
    std::expected<void, RedactError> push(std::string_view text);
    std::uint64_t remaining() const { return *budget_; }

    std::string bytes;

private:
    std::uint64_t* budget_;
};

// The overlay of one page.
struct PageOverlay {
    std::size_t page = 0;
    std::string bytes;  // empty when no mark has a fill colour
};

// The overlay content of one page's marks, in their order.
std::expected<PageOverlay, RedactError> content(std::size_t page, std::span<const Mark> marks,
                                                std::uint64_t& budget);

}  // namespace dovel_redact::overlay
