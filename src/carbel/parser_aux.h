// Cross-reference stream decoding and integer arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "carbel/object.h"
#include "carbel/xref.h"

namespace carbel::parser_aux {

using object::Result;

// Cross-reference stream entries one section may declare.
inline constexpr std::uint64_t kMaxXrefStreamEntries = 8'388'607;

Result<std::vector<std::int64_t>> parse_integer_array(const object::Object& obj);

// Decodes a cross-reference stream (in place) into its table and trailer.
Result<std::pair<xref::Xref, object::Dictionary>> decode_xref_stream_with_limit(object::Stream stream,
                                                                                std::optional<std::size_t> limit);

}  // namespace carbel::parser_aux
