// Preparing a page's grouped text for editing: every placement of a Form
// XObject that draws text is replaced by the Form's own operators and
// resources (nested Forms one level per pass), and the damaged ToUnicode
// maps of the page's legacy THSarabunPSK Thai fonts are repaired. The work
// is done on a copy that replaces the caller's document only when it
// changed something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/error.h"
#include "edit/text/blocks.h"

namespace dovel_edit::text::forms {

// Placements examined in one call.
inline constexpr std::size_t kMaxPlacements = 64;
// The last pass (passes 0 to 8); it only notes Forms still holding text.
inline constexpr std::size_t kLastPass = 8;
// Operator text inlined in one call, in bytes.
inline constexpr std::uint64_t kOutputAllowance = 16777216;
// Decoded Form content read in one call, in bytes.
inline constexpr std::uint64_t kFormBudget = 16777216;
// Entries of one resource category compared when a deferred Form is retried.
inline constexpr std::size_t kMaxComparedEntries = 4096;
// Legacy Thai fonts one call looks at.
inline constexpr std::size_t kMaxThaiFonts = 64;
// Largest decoded ToUnicode map repaired.
inline constexpr std::uint64_t kToUnicodeLimit = 1048576;

inline constexpr const char* kNothingToPrepare = "this page has no supported grouped text to prepare";
inline constexpr const char* kMissingStream = "the page has a missing or unreadable content stream";
inline constexpr const char* kUnreadable = "the page has unreadable content; grouped text was left unchanged";
inline constexpr const char* kTooManyPlacements =
    "too many grouped text placements on this page (limit 64); the page was left unchanged";
inline constexpr const char* kOverBudget =
    "grouped page content exceeds the 16 MiB editing budget; the page was left unchanged";
inline constexpr const char* kTooManyThaiFonts =
    "too many legacy Thai font maps to repair safely; the page was left unchanged";

struct Preparation {
    std::uint64_t prepared_groups = 0;
    std::uint64_t repaired_fonts = 0;
    std::vector<std::string> refused_groups;  // "{name}: {reason}", sorted, unique
};

// Prepares 0-based page `page`; `doc` is replaced only when a count is not zero.
std::expected<Preparation, EditError> prepare(dovel_cos::document::Document& doc, std::uint64_t page);

// Whether a line of the paragraph is drawn inside a Form XObject (`lines`
// are the page's text lines the paragraph was grouped from).
bool drawn_in_form(std::span<const lines::TextLine> lines, const blocks::TextBlock& block);

// A copy of the document with the page's grouped text made page text, when
// that makes some placement editable; none otherwise.
std::optional<dovel_cos::document::Document> prepared_copy(const dovel_cos::document::Document& doc,
                                                           std::uint64_t page);

}  // namespace dovel_edit::text::forms
