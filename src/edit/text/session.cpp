/*
 * Keeps a private snapshot of a document, the lines of one page and one paragraph of it, and runs
 * every proposed edit against that snapshot. Opening reads and groups the page's lines and fails
 * if the paragraph number is out of range. Measuring rewrites a fresh clone, reads the page again
 * and takes the lines that were not there before as the new paragraph. Committing hands the same
 * snapshot lines and paragraph number to the same rewrite, but on the caller's document and only
 * while its state still matches.
 */
#include "edit/text/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "edit/text/bidi.h"
#include "edit/text/rewrite.h"

namespace dovel_edit::text::session {

namespace {

// What tells a line of the rewritten page from one that was there before:
// its text, font and the bit patterns of its box, size and colour.
using Signature = std::tuple<std::string, std::string, std::array<std::uint64_t, 8>>;

Signature signature(const lines::TextLine& l) {
    std::array<std::uint64_t, 8> bits{};
    const double numbers[8] = {l.box[0], l.box[1], l.box[2], l.box[3], l.size, l.colour[0], l.colour[1], l.colour[2]};
    // Bit patterns give the map key a strict order even when a number is NaN, which plain double
    // comparison would not; in exchange 0.0 and -0.0 count as different.
    for (int i = 0; i < 8; ++i) bits[i] = std::bit_cast<std::uint64_t>(numbers[i]);
    return {l.text, l.font, bits};
}

// The line's box with its advance cut back to its glyphs for text written
// left to right along the page (or in no clear direction).
Rect contributed(const lines::TextLine& l) {
    Rect box = l.box;
    const double x = l.direction[0] * l.ctm.a + l.direction[1] * l.ctm.c;
    const double y = l.direction[0] * l.ctm.b + l.direction[1] * l.ctm.d;
    const double len = std::hypot(x, y);
    // The negated comparison also catches a NaN length.
    const bool degenerate = !(len > 1e-9) || !std::isfinite(len);
    const bool along = !degenerate && std::fabs(x / len - 1) <= 0.001 && std::fabs(y / len) <= 0.001;
    if ((along || degenerate) && !l.glyph_boxes.empty()) {
        // Right-to-left text ends at its left edge, so that side is trimmed instead. The max and
        // min below can only shrink the box, and NaN glyph edges are skipped.
        if (bidi::rtl_base(l.text)) {
            double left = INFINITY;
            for (const auto& g : l.glyph_boxes)
                if (!std::isnan(g[0])) left = std::min(left, g[0]);
            if (std::isfinite(left)) box[0] = std::max(box[0], left);
        } else {
            double right = -INFINITY;
            for (const auto& g : l.glyph_boxes)
                if (!std::isnan(g[2])) right = std::max(right, g[2]);
            if (std::isfinite(right)) box[2] = std::min(box[2], right);
        }
    }
    return box;
}

}  // namespace

std::expected<TextSession, EditError> TextSession::open(const dovel_cos::document::Document& doc,
                                                        std::uint64_t page, std::uint64_t number) {
    auto lines = lines::text_lines(doc, page);
    if (!lines) return std::unexpected(lines.error());
    auto blocks = blocks::group_layout(*lines, true);
    // The number counts from 0, while the message shows page and paragraph counted from 1.
    if (number >= blocks.size())
        return std::unexpected(EditError::message(
            fmt::format(fmt::runtime(rewrite::kNoParagraphOnPage), page + 1, number + 1)));
    blocks::TextBlock paragraph = std::move(blocks[number]);
    return TextSession(doc.clone(), doc.read_state(), std::move(*lines), std::move(paragraph), page, number);
}

std::expected<std::optional<std::string>, EditError> TextSession::commit_with_limit(
    dovel_cos::document::Document& doc, std::optional<std::string_view> text,
    const blocks::BlockStyle& style) const {
    // The lines and paragraph number describe the document as it was opened, so they must not be
    // applied to one that has changed.
    if (!state_.matches(doc)) return std::unexpected(EditError::message(kParagraphChanged));
    return rewrite::rewrite_block_from(doc, page_, lines_, number_, text, style);
}

std::expected<ParagraphLayout, EditError> TextSession::layout(std::string_view text,
                                                              const blocks::BlockStyle& style) const {
    ParagraphLayout out;
    out.source = paragraph_.box;
    if (text == paragraph_.editor_text && style == blocks::BlockStyle{}) {
        out.draft = paragraph_.box;
        return out;
    }
    // Counts the lines outside the paragraph. Its own lines are left out so that a row the rewrite
    // redraws identically still counts towards the draft.
    std::map<Signature, std::size_t> old;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (std::find(paragraph_.lines.begin(), paragraph_.lines.end(), i) == paragraph_.lines.end())
            ++old[signature(lines_[i])];
    dovel_cos::document::Document copy = doc_.clone();
    auto rewritten = rewrite::rewrite_block_from(copy, page_, lines_, number_, text, style);
    if (!rewritten) return std::unexpected(rewritten.error());
    auto fresh = lines::text_lines(copy, page_);
    if (!fresh) return std::unexpected(fresh.error());
    std::optional<Rect> draft;
    for (const lines::TextLine& l : *fresh) {
        // Each match uses up one count: with two identical lines elsewhere on the page, a third
        // one is taken as new.
        if (auto it = old.find(signature(l)); it != old.end() && it->second > 0) {
            --it->second;
            continue;
        }
        const Rect b = contributed(l);
        // Starts inside out so the first real edge replaces each infinity; an edge that is NaN in
        // every new line stays infinite and cannot trigger overflow.
        if (!draft) draft = Rect{INFINITY, INFINITY, -INFINITY, -INFINITY};
        Rect& d = *draft;
        if (!std::isnan(b[0])) d[0] = std::min(d[0], b[0]);
        if (!std::isnan(b[1])) d[1] = std::min(d[1], b[1]);
        if (!std::isnan(b[2])) d[2] = std::max(d[2], b[2]);
        if (!std::isnan(b[3])) d[3] = std::max(d[3], b[3]);
    }
    out.draft = draft;
    if (draft) {
        const Rect& d = *draft;
        const Rect& s = out.source;
        // With a source right edge of 300, a draft reaching 300.4 fits and one reaching 300.6
        // overflows.
        out.overflow = d[0] < s[0] - kOverflowSlack || d[1] < s[1] - kOverflowSlack ||
                       d[2] > s[2] + kOverflowSlack || d[3] > s[3] + kOverflowSlack;
    }
    return out;
}

}  // namespace dovel_edit::text::session
