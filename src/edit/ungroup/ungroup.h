// Ungrouping: one "Do" of a Form XObject replaced by the Form's own
// operators, clipped to its box and placed by its matrix, with its resources
// merged into the page's under fresh "DVUg" names where they differ,
// patterns it paints with copied with their matrix moved into page space
// ("DVUgPat"), and its optional content carried by marked content
// ("DVUgOC"). Nothing is done unless the result draws what the Form drew;
// the document itself is never changed: the caller applies the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "edit/error.h"
#include "edit/ungroup/checks.h"

namespace dovel_edit::ungroup {

using dovel_content::Matrix;

// Entries of one resource category: the Form's, the page's and the merged.
inline constexpr std::size_t kMaxCategoryEntries = 4096;
// Pattern copies one ungroup makes.
inline constexpr std::size_t kMaxPatternCopies = 256;
// Stream data of all pattern copies of one ungroup, and of any one of them.
inline constexpr std::uint64_t kMaxPatternBytes = 67108864;
// "q" levels open at once in the Form's content.
inline constexpr std::size_t kMaxFormStates = 4096;
// The decode budget an ungroup edit is given.
inline constexpr std::uint64_t kUngroupBudget = 67108864;

enum class DrawsText : std::uint8_t { No, Yes, Undetermined };

struct Ungrouped {
    std::vector<Op> ops;                                      // in place of the "Do"
    Dict resources;                                           // the page's new resources
    std::vector<std::pair<std::string, Object>> new_patterns;  // names holding null until added
    DrawsText draws_text = DrawsText::No;
};

struct Refusal {
    EditError error;
    bool in_form = false;           // every placement of this Form is refused alike
    bool nested_resources = false;  // nested content relies on the Form's resources
};

// Inlines the Form drawn by ops[index]; `m` maps the Form's space to the
// page's default user space. `pattern_bytes` bounds the stream data of all
// pattern copies, and of each one.
std::expected<Ungrouped, Refusal> ungroup_ops(const Document& doc, const Dict& page_resources,
                                              std::span<const Op> ops, std::size_t index,
                                              const std::optional<Object>& blend_space, const Matrix& m,
                                              DecodeBudget& budget, std::uint64_t pattern_bytes = kMaxPatternBytes);

// A pattern copy whose matrix is followed by `m`; nothing when its position
// can't be kept or its stream data is longer than `max_bytes`.
std::optional<Object> moved_pattern(const Document& doc, const Object& pattern, const Matrix& m,
                                    std::uint64_t max_bytes = kMaxPatternBytes);

}  // namespace dovel_edit::ungroup
