// The kinds of hidden information that can be removed.
//
// Not built yet: hidden information can't be removed; this is the value the
// session's edit requests carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dovel_redact::sanitize {

enum class Hidden : std::uint8_t {
    Metadata,
    Attachments,
    Comments,
    FormFields,
    HiddenText,
    HiddenLayers,
    Bookmarks,
    Scripts,
    OverlappingObjects
};

// The ids callers name the kinds by, in the kinds' order.
inline constexpr std::array<std::string_view, 9> kHiddenIds = {
    "metadata",      "attachments", "comments",  "form-fields",  "hidden-text",
    "hidden-layers", "bookmarks",   "links-actions-scripts", "private-data"};

inline std::string_view id_of(Hidden h) { return kHiddenIds[static_cast<std::size_t>(h)]; }

// The kind with exactly this id (case-sensitive), or none.
inline std::optional<Hidden> from_id(std::string_view id) {
    for (std::size_t i = 0; i < kHiddenIds.size(); ++i) {
        if (kHiddenIds[i] == id) return static_cast<Hidden>(i);
    }
    return std::nullopt;
}

}  // namespace dovel_redact::sanitize
