// Questions about how a paragraph's rows are laid out.
#pragma once

#include <span>

#include "edit/text/blocks.h"

namespace dovel_edit::text::grouping {

// Rows of a centred paragraph have their middles this many sizes from the
// centre at most, and their left edges differ by at least the second figure.
inline constexpr double kCentreSlack = 0.75;
inline constexpr double kRaggedLeft = 1.0;

// A paragraph of at least two rows whose rows are centred on `centre_x`
// (their left edges ragged, so that justified or left-aligned text is not).
bool is_centred(const blocks::TextBlock& block, std::span<const lines::TextLine> lines, double centre_x,
                double size);

}  // namespace dovel_edit::text::grouping
