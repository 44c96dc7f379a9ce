// The decoding filters of the inspection reader (Flate, LZW, Brotli,
// ASCII85, ASCIIHex, RunLength) under an optional output limit. The stream
// operations built on them are members of carbel::object::Stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "carbel/object.h"

namespace carbel::filters {

using object::Bytes;
using object::Result;
using Span = std::span<const std::uint8_t>;

// The inspection model's limit for decoding a single stream.
inline constexpr std::size_t kSingleStreamLimit = 16'777'216;

// limit + 1, saturating; no limit gives the largest size.
std::size_t output_cap(std::optional<std::size_t> limit);

Bytes flate_decode(Span in, std::optional<std::size_t> limit);
Bytes lzw_decode(Span in, bool early_change, std::optional<std::size_t> limit);
Result<Bytes> brotli_decode(Span in, std::optional<std::size_t> limit);
Result<Bytes> ascii85_decode(Span in, std::optional<std::size_t> limit);
Result<Bytes> ascii_hex_decode(Span in, std::optional<std::size_t> limit);
Result<Bytes> run_length_decode(Span in, std::optional<std::size_t> limit);

}  // namespace carbel::filters
