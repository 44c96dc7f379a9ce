// Per-paragraph alignments of a text box kept meaningful: how many
// paragraphs a text has, the canonical form of a list against the box's own
// alignment, and carrying a list across a change of the text so that every
// paragraph that survives keeps its alignment. Values: 0 left, 1 centre,
// 2 right, 3 justify, 255 the box's alignment. No limit on a list's length
// is placed here; callers bound it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dovel_edit::added::paragraph_align {

using Aligns = std::vector<std::uint8_t>;

// Line feeds plus one.
std::size_t count(std::string_view text);
// Entries equal to `box` read 255; trailing 255 entries removed.
Aligns tidy(Aligns list, std::uint8_t box);
// The list for `after` given the one of `before`; `cursor`, when given, is
// the byte offset in `after` where the change was made.
Aligns remap_at(std::string_view before, std::string_view after, const Aligns& list, bool has_cursor,
                std::size_t cursor);
inline Aligns remap(std::string_view before, std::string_view after, const Aligns& list) {
    return remap_at(before, after, list, false, 0);
}

}  // namespace dovel_edit::added::paragraph_align
