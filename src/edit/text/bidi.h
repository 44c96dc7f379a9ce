// Right-to-left text: its base direction and the order between the logical
// order it is typed in and the visual order it is drawn in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dovel_edit::text::bidi {

// Characters one reordering takes; a longer text is returned as it is.
inline constexpr std::size_t kMaxReorderChars = 4194304;

// Whether the text holds a right-to-left letter.
bool has_rtl(std::string_view text);
// More right-to-left letters than left-to-right ones.
bool rtl_base(std::string_view text);
// The logical text in drawing order (right-to-left runs reversed).
std::string to_visual(std::string_view text);
// A text in drawing order back in logical order.
std::string to_logical(std::string_view text);

}  // namespace dovel_edit::text::bidi
