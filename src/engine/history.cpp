/*
 * Fills the templates of edit labels with their values, sets up a document's editing state, and
 * serves the text blocks of a page from a cache that holds one page at a time. text_blocks fills
 * that cache, and kept_lines later hands out the lines the blocks were grouped from, with the read
 * state they belong to. Both lock the cache's mutex, but text_blocks lets go of it while it reads
 * the page.
 */
#include "engine/history.h"

#include "cos/save_memo.h"
#include "cos/update_memo.h"
#include "edit/text/font_memo.h"

namespace dovel_engine::history {

Label Label::of(std::string_view templ) {
    return Label{std::string(templ), std::nullopt, std::string(templ)};
}

Label Label::with(std::string_view templ, std::string value) {
    Label l{std::string(), std::move(value), std::string(templ)};
    // said reads the value, so the label is built with an empty text first and the text is filled
    // in afterwards.
    l.text = l.said(templ);
    return l;
}

std::string Label::said(std::string_view templ) const {
    if (!value) return std::string(templ);
    // Both braces are searched from the start, independently of each other. In "a}b{c}" the first
    // "}" is at 1 and the first "{" at 3, so the template comes back unchanged although a pair
    // follows.
    auto a = templ.find('{');
    auto b = templ.find('}');
    if (a == std::string_view::npos || b == std::string_view::npos || b < a) {
        return std::string(templ);
    }
    // For "Fill in {name}" a is 8 and b is 13: the first 8 characters are kept, the value follows,
    // and the rest is taken from 14, here nothing.
    std::string out(templ.substr(0, a));
    out += *value;
    out += templ.substr(b + 1);
    return out;
}

// saved_keys copies the keys before pending_keys moves them out. Members are initialised in the
// order the struct declares them, so saved_keys must stay declared ahead of pending_keys.
Editor::Editor(dovel_cos::document::Document cos_doc, Bytes bytes, Keys keys)
    : cos(std::move(cos_doc)),
      saved_keys(keys),
      pending_keys(std::move(keys)),
      saved_bytes(std::move(bytes)),
      save_memo(std::make_shared<dovel_cos::writer::SaveMemo>()),
      display_memo(std::make_shared<dovel_cos::writer::UpdateMemo>()),
      font_memo(std::make_shared<dovel_edit::text::interp::FontMemo>()) {}

std::expected<SharedBlocks, error::EditError> Editor::text_blocks(std::size_t page) const {
    TextBlocksCache& cache = *text_blocks_cache;
    {
        std::lock_guard lock(cache.mutex);
        // The page number alone is not enough: after an edit the same page can hold other text, so
        // the kept state must also still match the document.
        if (cache.blocks && cache.page == page && cache.state && cache.state->matches(cos)) return cache.blocks;
    }
    // The steps of `blocks::text_blocks`, with the lines kept for a rewrite
    // of one of the paragraphs.
    auto dict = dovel_edit::text::lines::page_dict(cos, page);
    if (!dict) return std::unexpected(error::EditError(std::move(dict.error())));
    dovel_edit::text::interp::FontShare fonts(font_memo.get());
    auto lines = dovel_edit::text::lines::text_lines_in(cos, *dict, true, false, &fonts);
    if (!lines) return std::unexpected(error::EditError(std::move(lines.error())));
    // Shared ownership lets a caller go on using its blocks or lines after a later call has
    // replaced the cache's content.
    auto kept = std::make_shared<const std::vector<dovel_edit::text::lines::TextLine>>(std::move(*lines));
    auto shared = std::make_shared<const std::vector<dovel_edit::text::blocks::TextBlock>>(
        dovel_edit::text::blocks::group_layout(*kept, true));
    // A failed read has returned by now and leaves the cache as it was. The four fields change
    // under one lock, so kept_lines can't pair one page's lines with another's state.
    std::lock_guard lock(cache.mutex);
    cache.page = page;
    cache.state = cos.read_state();
    cache.blocks = shared;
    cache.lines = std::move(kept);
    return shared;
}

std::optional<KeptLines> Editor::kept_lines(std::size_t page) const {
    TextBlocksCache& cache = *text_blocks_cache;
    std::lock_guard lock(cache.mutex);
    // Unlike text_blocks, this does not compare the state with the document as it is now. The
    // caller gets the state and must check it before relying on the lines.
    if (!cache.lines || cache.page != page || !cache.state) return std::nullopt;
    return KeptLines{*cache.state, cache.lines};
}

}  // namespace dovel_engine::history
