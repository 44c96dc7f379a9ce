// Rich copy: selected glyphs of one page as styled paragraphs (font family,
// size, colour, bold, italic) with the page's paragraph and line breaks,
// written as an HTML fragment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "edit/text/blocks.h"
#include "export/clip.h"
#include "render/inspect/model.h"
#include "render/text.h"

namespace dovel_engine::rich_copy {

// Block tests one copy may spend matching glyphs to paragraphs.
inline constexpr std::uint64_t kBlockTestBudget = 20000000;

struct StyledBlock {
    dovel_export::clip::ClipStyle style;
    std::array<float, 4> rect{};  // view space: x0, y0, x1, y1
};

// What a copy of one page takes its styles from: the page's styled blocks,
// and whether they may be missing some.
struct PageStyles {
    std::vector<StyledBlock> blocks;
    bool incomplete = false;
};

struct RichCopy {
    dovel_export::clip::ClipText clip;
    std::string html;
    bool styles_incomplete = false;
    bool html_truncated = false;
};

// Finds the smallest block whose rectangle, widened by half a unit on every
// side, holds a point (the first of equal areas): what testing every block in
// order finds, through horizontal bands that list the blocks reaching into
// them.
class BlockLocator {
public:
    explicit BlockLocator(std::span<const StyledBlock> blocks);
    std::optional<std::size_t> at(float cx, float cy) const;

private:
    std::size_t band(float y) const;

    std::span<const StyledBlock> blocks_;
    std::vector<float> areas_;
    double low_ = 0, scale_ = 0;
    std::size_t bands_ = 1;
    std::vector<std::uint32_t> band_starts_;  // bands_ + 1 offsets into members_
    std::vector<std::uint32_t> members_;      // block indices, ascending per band
};

// The paragraphs of a page as styled view-space blocks, in reading order
// (blank paragraphs dropped).
std::vector<StyledBlock> styled_blocks(std::span<const dovel_edit::text::blocks::TextBlock> blocks,
                                       const dovel_render::inspect::model::PageInfo& page);

// Walks the selection (indices into `text`, in the order given) over the
// blocks and builds the copy; `styles_incomplete` starts as given.
RichCopy copy_with_blocks(const dovel_render::text::PageText& text, std::span<const std::size_t> selection,
                          std::span<const StyledBlock> blocks, bool styles_incomplete,
                          std::uint64_t budget = kBlockTestBudget);

}  // namespace dovel_engine::rich_copy
