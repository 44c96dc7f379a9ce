// One inline edit of one paragraph: a snapshot of the document and of the
// page's lines taken when it opens; measuring a proposal rewrites a copy of
// the snapshot and reports where the new text would stand; committing
// rewrites the caller's document only while it is still the one the session
// was opened on.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "edit/error.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"

namespace dovel_edit::text::session {

using Rect = std::array<double, 4>;

inline constexpr const char* kParagraphChanged = "the paragraph changed while it was being edited";
// A draft reaching further than this beyond the source box overflows.
inline constexpr double kOverflowSlack = 0.5;

// Where a proposed paragraph would stand.
struct ParagraphLayout {
    std::optional<Rect> draft;  // none when the rewrite shows no new line
    Rect source{};
    bool overflow = false;
};

class TextSession {
public:
    static std::expected<TextSession, EditError> open(const dovel_cos::document::Document& doc, std::uint64_t page,
                                                      std::uint64_t paragraph);
    // Rewrites a copy of the snapshot; the session and every document stay
    // as they are.
    std::expected<ParagraphLayout, EditError> layout(std::string_view text, const blocks::BlockStyle& style) const;
    // Rewrites `doc` when it still matches the snapshot.
    std::expected<std::optional<std::string>, EditError> commit_with_limit(dovel_cos::document::Document& doc,
                                                                           std::optional<std::string_view> text,
                                                                           const blocks::BlockStyle& style) const;

    const blocks::TextBlock& paragraph() const { return paragraph_; }
    std::uint64_t page() const { return page_; }

private:
    TextSession(dovel_cos::document::Document doc, dovel_cos::document::state::ReadState state,
                std::vector<lines::TextLine> lines, blocks::TextBlock paragraph, std::uint64_t page,
                std::uint64_t number)
        : doc_(std::move(doc)),
          state_(std::move(state)),
          lines_(std::move(lines)),
          paragraph_(std::move(paragraph)),
          page_(page),
          number_(number) {}

    dovel_cos::document::Document doc_;
    dovel_cos::document::state::ReadState state_;
    std::vector<lines::TextLine> lines_;
    blocks::TextBlock paragraph_;
    std::uint64_t page_ = 0;
    std::uint64_t number_ = 0;
};

}  // namespace dovel_edit::text::session
