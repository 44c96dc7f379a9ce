/*
 * Turns the selected glyphs of one page into styled paragraphs and an HTML fragment. The page's
 * text blocks are first mapped to view space with one style each; a walk over the selection then
 * finds the block around each glyph's centre, picks a separator from the previous glyph's line and
 * block, and pushes the text with that block's style. Searches go through a banded index and are
 * charged to a budget; once it is spent, the remaining glyphs carry the empty style and the copy
 * is marked incomplete. The Document methods check copying first and get the blocks through the
 * editor.
 */
#include "engine/rich_copy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/compare.h"
#include "engine/document.h"
#include "lurra/syntax/pdf.h"

namespace dovel_engine::rich_copy {
namespace {

using dovel_export::clip::ClipBuilder;
using dovel_export::clip::ClipStyle;

// A malformed UTF-8 sequence decodes to a negative value and counts as visible, so a block with
// broken bytes is kept. Empty text gives false.
bool has_visible(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macro works with signed 32-bit offsets, so a longer text is judged by its first
    // INT32_MAX bytes.
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return true;
    }
    return false;
}

// Scales a point of the page box to the view, whose y grows downwards. At rotation 90 the axes
// swap: with box 0 0 612 792 shown 792 by 612, the point (100, 700) lands on (700, 100).
std::array<float, 2> to_view(double x, double y, const dovel_render::inspect::model::PageInfo& page) {
    const double X0 = page.box[0], Y0 = page.box[1], X1 = page.box[2], Y1 = page.box[3];
    // The lower bound keeps an empty or inverted box from dividing by zero or flipping the result.
    const double bw = std::max(X1 - X0, 0.001), bh = std::max(Y1 - Y0, 0.001);
    const double W = page.width, H = page.height;
    switch (page.rotation) {
        case 90: return {static_cast<float>((y - Y0) / bh * W), static_cast<float>((x - X0) / bw * H)};
        case 180: return {static_cast<float>((X1 - x) / bw * W), static_cast<float>((y - Y0) / bh * H)};
        case 270: return {static_cast<float>((Y1 - y) / bh * W), static_cast<float>((X1 - x) / bw * H)};
        default: return {static_cast<float>((x - X0) / bw * W), static_cast<float>((Y1 - y) / bh * H)};
    }
}

float area(const std::array<float, 4>& r) { return (r[2] - r[0]) * (r[3] - r[1]); }

// Both ends are inclusive, and a NaN on either side makes the test fail.
bool contains(const std::array<float, 4>& r, float cx, float cy) {
    return r[0] - 0.5f <= cx && cx <= r[2] + 0.5f && r[1] - 0.5f <= cy && cy <= r[3] + 0.5f;
}

bool identical(const ClipStyle& a, const ClipStyle& b) {
    return a.size == b.size && a.bold == b.bold && a.italic == b.italic && a.families == b.families &&
           a.color == b.color;
}

bool ends_with_hyphen(const std::string& text) { return !text.empty() && text.back() == '-'; }

// Fonts whose families a thread keeps at a time, and the longest name kept.
constexpr std::size_t kKnownFontFamilies = 32;
constexpr std::size_t kKeptFontNameBytes = 256;

// Bands a locator may use, and the band entries it may hold per block before
// it uses fewer bands.
constexpr std::size_t kLocatorMaxBands = 4096;
constexpr std::size_t kLocatorEntriesPerBlock = 16;

// The widened vertical extent of a block, or nothing when no point can lie
// inside the block.
std::optional<std::array<float, 2>> locator_reach(const std::array<float, 4>& r) {
    const float x0 = r[0] - 0.5f, x1 = r[2] + 0.5f, y0 = r[1] - 0.5f, y1 = r[3] + 0.5f;
    // Written as negated comparisons so that a NaN edge also gives nothing. The bands computed
    // later rely on never seeing a NaN extent.
    if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
    return std::array<float, 2>{y0, y1};
}

}  // namespace

// Builds the bands as a counting sort: count the entries per band, sum the counts into offsets,
// then place the block indices. The blocks are viewed, not copied, so the caller's array must
// outlive the locator unchanged.
BlockLocator::BlockLocator(std::span<const StyledBlock> blocks) : blocks_(blocks) {
    areas_.reserve(blocks.size());
    for (const auto& b : blocks) areas_.push_back(area(b.rect));
    // The finite span of the blocks' extents; an infinite end reaches the
    // first or last band.
    bool any = false;
    double low = 0, high = 0;
    std::size_t kept = 0;
    for (const auto& b : blocks) {
        const auto y = locator_reach(b.rect);
        if (!y) continue;
        ++kept;
        for (const float v : *y) {
            if (!std::isfinite(v)) continue;
            low = any ? std::min(low, static_cast<double>(v)) : v;
            high = any ? std::max(high, static_cast<double>(v)) : v;
            any = true;
        }
    }
    // Starts with one band per block that can hold a point, at least one and at most
    // kLocatorMaxBands.
    bands_ = std::clamp<std::size_t>(kept, 1, kLocatorMaxBands);
    // Without a finite, positive span there is nothing to divide, and the scale below would divide
    // by zero.
    if (!(high > low)) bands_ = 1;
    low_ = low;
    auto entries = [&]() {
        std::size_t n = 0;
        for (const auto& b : blocks)
            if (const auto y = locator_reach(b.rect)) n += band((*y)[1]) - band((*y)[0]) + 1;
        return n;
    };
    // Tall blocks are listed in many bands, so the count is halved until the lists fit. With 200
    // page-high blocks the limit is 16 * 200 + 4096 = 7296 entries: 200 bands need 40000, 100 need
    // 20000, 50 need 10000, and 25 need 5000, which fits. One band always ends the loop.
    for (;;) {
        scale_ = bands_ > 1 ? static_cast<double>(bands_) / (high - low) : 0;
        if (bands_ == 1 || entries() <= kLocatorEntriesPerBlock * kept + kLocatorMaxBands) break;
        bands_ /= 2;
    }
    // Counts are stored one place ahead so that the running sum leaves each band's start in its
    // own slot: counts 2, 0, 3 become offsets 0, 2, 2, 5.
    band_starts_.assign(bands_ + 1, 0);
    for (const auto& b : blocks)
        if (const auto y = locator_reach(b.rect))
            for (std::size_t k = band((*y)[0]), e = band((*y)[1]); k <= e; ++k) ++band_starts_[k + 1];
    for (std::size_t k = 0; k < bands_; ++k) band_starts_[k + 1] += band_starts_[k];
    members_.resize(band_starts_[bands_]);
    std::vector<std::uint32_t> fill(band_starts_.begin(), band_starts_.end() - 1);
    // Visiting the blocks in order keeps each band's indices ascending, which at() needs to favour
    // the first of equal areas.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (const auto y = locator_reach(blocks[i].rect))
            for (std::size_t k = band((*y)[0]), e = band((*y)[1]); k <= e; ++k)
                members_[fill[k]++] = static_cast<std::uint32_t>(i);
}

// Never decreasing in y, so a block's bands run from its top's to its
// bottom's and hold every point between.
std::size_t BlockLocator::band(float y) const {
    if (bands_ == 1) return 0;
    const double t = (static_cast<double>(y) - low_) * scale_;
    // The range is checked before the cast, since converting an infinite or too large double to an
    // integer is undefined. Points outside the span go to the first or last band.
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(bands_)) return bands_ - 1;
    return static_cast<std::size_t>(t);
}

std::optional<std::size_t> BlockLocator::at(float cx, float cy) const {
    std::optional<std::size_t> best;
    if (std::isnan(cx) || std::isnan(cy)) return best;
    const std::size_t k = band(cy);
    // A band only narrows the candidates; its blocks may still miss the point in x or y, so each
    // one is tested.
    for (std::uint32_t m = band_starts_[k]; m < band_starts_[k + 1]; ++m) {
        const std::size_t b = members_[m];
        if (!contains(blocks_[b].rect, cx, cy)) continue;
        if (!best || areas_[b] < areas_[*best]) best = b;
    }
    return best;
}

std::vector<StyledBlock> styled_blocks(std::span<const dovel_edit::text::blocks::TextBlock> blocks,
                                       const dovel_render::inspect::model::PageInfo& page) {
    // Rotated by 90 or 270, the box's width runs along the view's height, so the scale compares
    // those two.
    const double shown = page.rotation % 180 == 0 ? page.width : page.height;
    const double box_width = static_cast<double>(page.box[2]) - page.box[0];
    double s = shown / box_width;
    // Replaces the quotient when the box has no usable width, leaving font sizes as they are.
    if (!(box_width > 0) || !std::isfinite(shown) || !std::isfinite(box_width)) s = 1;
    std::vector<StyledBlock> out;
    // The families, weight and slant of the fonts met lately (all given by
    // the name alone): a page names few fonts, and the pages of one
    // document mostly the same ones, so the thread keeps them from page to
    // page. Longer names are not kept.
    struct Known {
        std::string name;
        std::vector<std::string> families;
        std::pair<bool, bool> weight_and_slant;
    };
    thread_local std::vector<Known> known;
    Known unkept;
    // The reference returned lasts only until the next call, which may shift the vector or
    // overwrite `unkept`; the loop below copies from it before asking again.
    auto known_of = [&](std::string_view font) -> const Known& {
        for (const auto& k : known)
            if (k.name == font) return k;
        Known k{{}, dovel_export::clip::font_family(font), compare::weight_and_slant(font)};
        if (font.size() > kKeptFontNameBytes) {
            unkept = std::move(k);
            return unkept;
        }
        k.name = font;
        // Drops the entry added first, not the one least recently used, because a hit does not
        // move an entry.
        if (known.size() >= kKnownFontFamilies) known.erase(known.begin());
        return known.emplace_back(std::move(k));
    };
    for (const auto& block : blocks) {
        if (!has_visible(block.text)) continue;
        StyledBlock styled;
        const Known& font = known_of(block.font);
        styled.style.families = font.families;
        styled.style.size = block.size * s;
        styled.style.color = block.colour;
        const auto [bold, italic] = font.weight_and_slant;
        styled.style.bold = block.bold || bold;
        styled.style.italic = block.italic || italic;
        const auto a = to_view(block.box[0], block.box[1], page);
        const auto b = to_view(block.box[2], block.box[3], page);
        // Rotation and the flipped y axis can swap the corners, so they are sorted again.
        // Unrotated on a 612 by 792 page, box 100 700 200 720 maps to (100, 92) and (200, 72) and
        // gives 100 72 200 92.
        styled.rect = {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
        out.push_back(std::move(styled));
    }
    return out;
}

RichCopy copy_with_blocks(const dovel_render::text::PageText& text, std::span<const std::size_t> selection,
                          std::span<const StyledBlock> blocks, bool styles_incomplete, std::uint64_t budget) {
    RichCopy out;
    out.styles_incomplete = styles_incomplete;
    ClipBuilder builder;
    const ClipStyle empty;
    // Per block: 2 undecided, 0 innermost, 1 holds a smaller block.
    std::vector<std::uint8_t> inner(blocks.size(), 2);
    std::vector<float> areas;
    // Each block tested costs one unit of the budget, the block itself
    // included; a block whose tests the budget cannot pay for stays
    // undecided.
    auto innermost = [&](std::size_t b) {
        if (inner[b] != 2) return inner[b] == 0;
        // The areas are computed once, at the first block that has to be decided.
        if (areas.empty()) {
            areas.reserve(blocks.size());
            for (const auto& block : blocks) areas.push_back(area(block.rect));
        }
        const auto& r = blocks[b].rect;
        const float own = areas[b];
        const std::size_t tests = static_cast<std::size_t>(std::min<std::uint64_t>(budget, blocks.size()));
        for (std::size_t o = 0; o < tests; ++o) {
            if (o == b) continue;
            const auto& q = blocks[o].rect;
            // Any overlap with a smaller block is enough, not only full containment, because a
            // centre in the shared part would belong to the smaller one.
            if (r[2] > q[0] && q[2] > r[0] && r[3] > q[1] && q[3] > r[1] && areas[o] < own) {
                // Pays for blocks 0 to o, the ones looked at before the answer was known.
                budget -= o + 1;
                inner[b] = 1;
                return false;
            }
        }
        budget -= tests;
        if (tests < blocks.size()) return false;  // stays undecided
        inner[b] = 0;
        return true;
    };
    std::optional<BlockLocator> locator;
    bool first = true;
    std::uint32_t previous_line = 0;
    std::optional<std::size_t> previous_block;
    bool previous_hyphen = false;
    float previous_y0 = 0, previous_y1 = 0;
    const ClipStyle* last_style = nullptr;
    // The walk reads both arrays at g, so the shorter one sets the limit and selected indices
    // beyond it are skipped.
    const std::size_t glyphs = std::min(text.glyphs.size(), text.lines.size());
    for (const std::size_t g : selection) {
        if (g >= glyphs) continue;
        const auto& glyph = text.glyphs[g];
        const std::uint32_t line = text.lines[g];
        const float cx = (glyph.bbox[0] + glyph.bbox[2]) / 2, cy = (glyph.bbox[1] + glyph.bbox[3]) / 2;
        std::optional<std::size_t> block;
        bool found = false;
        // The order matters: innermost() may itself spend the last units, so the budget is looked
        // at after it. Staying in an innermost block costs one unit instead of a full search.
        if (previous_block && innermost(*previous_block) && budget > 0) {
            --budget;
            if (contains(blocks[*previous_block].rect, cx, cy)) {
                block = previous_block;
                found = true;
            }
        }
        if (!found && !blocks.empty()) {
            // A search is paid for in full or not made. With 3 blocks and 2 units left the budget
            // drops to 0, so no later glyph is matched either.
            if (budget >= blocks.size()) {
                // Counted as a test of every block, which is what it answers.
                budget -= blocks.size();
                if (!locator) locator.emplace(blocks);
                block = locator->at(cx, cy);
            } else {
                budget = 0;
                out.styles_incomplete = true;
            }
        }
        if (!first) {
            auto join_same_block = [&]() {
                if (!previous_hyphen && !builder.pending) builder.space();
            };
            // The line is compared before the block: a change of block within one line adds at
            // most a space, never a paragraph break.
            if (line == previous_line) {
                if (g < text.space_before.size() && text.space_before[g]) builder.space();
            } else if (!block) {
                // Leaving a block for loose text ends the paragraph, while loose text after loose
                // text keeps its line break.
                if (previous_block) {
                    builder.paragraph_break();
                } else {
                    builder.line_feed();
                }
            } else if (!previous_block) {
                builder.paragraph_break();
            } else if (*block == *previous_block) {
                join_same_block();
            } else {
                const auto& a = blocks[*previous_block].style;
                const auto& b = blocks[*block].style;
                const float h_prev = previous_y1 - previous_y0, h_here = glyph.bbox[3] - glyph.bbox[1];
                // A NaN height gives way to the other one. If both are NaN, `h > 0` fails below
                // and a new paragraph starts.
                float h = std::isnan(h_prev) ? h_here : std::isnan(h_here) ? h_prev : std::max(h_prev, h_here);
                const float gap = glyph.bbox[1] - previous_y1;
                // A new block continues the paragraph if the sizes agree, the styles are not
                // identical and the vertical gap is at most half the larger glyph height. Glyphs
                // at 0 to 10 and then 12 to 22 give h = 10 and gap = 2, within 5.
                const bool continues = std::abs(a.size - b.size) <= 0.01 && !identical(a, b) && h > 0 &&
                                       std::isfinite(gap) && -0.5f * h <= gap && gap <= 0.5f * h;
                if (continues) {
                    join_same_block();
                } else {
                    builder.paragraph_break();
                }
            }
        }
        const ClipStyle& style = block ? blocks[*block].style : empty;
        // The styles are not changed while the copy is built, so the same
        // object is the style of the text added last.
        if (!(&style == last_style ? builder.push_again(glyph.text, style) : builder.push(glyph.text, style)))
            break;
        // Empty text adds nothing, so the pointer must go on naming the style of the last text
        // that was added.
        if (!glyph.text.empty()) last_style = &style;
        first = false;
        previous_line = line;
        previous_block = block;
        previous_hyphen = ends_with_hyphen(glyph.text);
        previous_y0 = glyph.bbox[1];
        previous_y1 = glyph.bbox[3];
    }
    out.clip = std::move(builder).text();
    auto html = dovel_export::clip::clip_html(out.clip);
    out.html = std::move(html.html);
    out.html_truncated = out.clip.full || html.cut;
    return out;
}

}  // namespace dovel_engine::rich_copy

namespace dovel_engine::document {

std::expected<rich_copy::RichCopy, error::EditError> Document::rich_copy(
    std::uint64_t page, const dovel_render::text::PageText& text, std::span<const std::size_t> selection,
    text_listing::PageWalk* walk) const {
    if (auto allowed = check_copying(); !allowed) return std::unexpected(allowed.error());
    const rich_copy::PageStyles styles = rich_styles(page, walk);
    return rich_copy::copy_with_blocks(text, selection, styles.blocks, styles.incomplete);
}

// Does not call check_copying itself; rich_copy and rich_copy_with do so before they build a copy.
rich_copy::PageStyles Document::rich_styles(std::uint64_t page, text_listing::PageWalk* walk) const {
    rich_copy::PageStyles out;
    auto read_blocks = [&]() -> std::expected<dovel_edit::text::blocks::ReadingBlocks, dovel_edit::EditError> {
        // The walk's page lookup and fonts are used only when it runs over this editor's own
        // document; otherwise the page is read without them.
        if (!walk || &walk->doc() != &editor->cos)
            return dovel_edit::text::blocks::reading_blocks_checked(editor->cos, page);
        const dovel_model::Page* found = walk->at(page);
        if (!found) return std::unexpected(dovel_edit::EditError::page(page));
        return dovel_edit::text::blocks::reading_blocks_in(editor->cos, *found, &walk->fonts());
    };
    // A page past the list gives no blocks and still counts as complete, unlike a missing editor
    // or a failed read.
    if (page < summary_.pages.size()) {
        if (!editor) {
            out.incomplete = true;
        } else if (auto read = read_blocks(); !read) {
            out.incomplete = true;
        } else {
            out.incomplete = read->truncated;
            out.blocks = rich_copy::styled_blocks(read->blocks, summary_.pages[page]);
        }
    }
    return out;
}

// Takes styles already read by rich_styles, so copying again from the same page does not read its
// blocks again. The styles must belong to the page that `text` came from.
std::expected<rich_copy::RichCopy, error::EditError> Document::rich_copy_with(
    const rich_copy::PageStyles& styles, const dovel_render::text::PageText& text,
    std::span<const std::size_t> selection) const {
    if (auto allowed = check_copying(); !allowed) return std::unexpected(allowed.error());
    return rich_copy::copy_with_blocks(text, selection, styles.blocks, styles.incomplete);
}

ExportSource Document::export_source() const { return {display_bytes, render_config, summary_.pages}; }

// Gives the parsed document only if no password is set and it was parsed from the same file data
// as the display bytes. Callers must handle null.
std::shared_ptr<const lurra_syntax::pdf::Pdf> Document::display_document() const {
    if (render_config.password || !display_pdf || !display_bytes || display_pdf->file != dovel_render::raster::file_data(display_bytes)) return nullptr;
    return display_pdf;
}

}  // namespace dovel_engine::document
