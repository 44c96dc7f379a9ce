#include "engine/history.h"

namespace dovel_engine::history {

Label Label::of(std::string_view templ) {
    return Label{std::string(templ), std::nullopt, std::string(templ)};
}

Label Label::with(std::string_view templ, std::string value) {
    Label l{std::string(), std::move(value), std::string(templ)};
    l.text = l.said(templ);
    return l;
}

std::string Label::said(std::string_view templ) const {
    if (!value) return std::string(templ);
    auto a = templ.find('{');
    auto b = templ.find('}');
    if (a == std::string_view::npos || b == std::string_view::npos || b < a) {
        return std::string(templ);
    }
    std::string out(templ.substr(0, a));
    out += *value;
    out += templ.substr(b + 1);
    return out;
}

Editor::Editor(dovel_cos::document::Document cos_doc, Bytes bytes, Keys keys)
    : cos(std::move(cos_doc)),
      saved_keys(keys),
      pending_keys(std::move(keys)),
      saved_bytes(std::move(bytes)) {}

std::expected<SharedBlocks, error::EditError> Editor::text_blocks(std::size_t page) const {
    TextBlocksCache& cache = *text_blocks_cache;
    {
        std::lock_guard lock(cache.mutex);
        if (cache.blocks && cache.page == page && cache.state && cache.state->matches(cos)) return cache.blocks;
    }
    auto computed = dovel_edit::text::blocks::text_blocks(cos, page);
    if (!computed) return std::unexpected(error::EditError(std::move(computed.error())));
    auto shared = std::make_shared<const std::vector<dovel_edit::text::blocks::TextBlock>>(std::move(*computed));
    std::lock_guard lock(cache.mutex);
    cache.page = page;
    cache.state = cos.read_state();
    cache.blocks = shared;
    return shared;
}

}  // namespace dovel_engine::history
