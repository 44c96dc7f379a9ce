// Small steps shared by signing and optimising: whether an appearance
// stream shows text, and object numbers turned into references.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/document/document.h"

namespace dovel_engine::session::save {

// Bytes one stream may decode to while it is searched for text.
inline constexpr std::uint64_t kTextSearchDecodeLimit = 268'435'456;

// True when the stream's content (or a Form it paints) shows text. Each
// Form examined spends one of `budget`, shared by the whole search; a Form
// met with the budget spent counts as showing text. A stream that can't be
// decoded shows none.
bool stream_draws_text(const dovel_cos::document::Document& doc, const dovel_cos::object::Stream& stream,
                       std::uint8_t& budget);

// Each number with the generation the document keeps it under: its edit
// overlay's, else its cross-reference entry's (free or in use), else 0.
std::vector<dovel_cos::object::ObjRef> references_of(const dovel_cos::document::Document& doc,
                                                     const std::vector<std::uint32_t>& numbers);

}  // namespace dovel_engine::session::save
