// The JPXDecode step over OpenJPEG: the reduced resolution for a target
// size, one retry with repaired colour specification boxes, the size guard,
// the output bit depth, colour spaces from the image or its ICC profile,
// alpha moved out of the colour samples, and `scale` to the output depth.
// OpenJPEG's messages are discarded; its failures end the step with
// FilterFailure::ImageCodec.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::jpx {

// The largest 8-bit output (width × height × channels at the decoded
// resolution) decoded at all: the chain's cap for one image.
inline constexpr std::uint64_t MAX_OUTPUT_BYTES = IMAGE_OUTPUT_LIMIT;

// The decoder's fixed work per tile and component, in output bytes: an
// image pays it for every tile-component it declares, on top of its
// samples, and the sum must fit the image's output cap. So at most
// MAX_TILE_COMPONENTS tile-components are decoded at all, however small the
// image.
inline constexpr std::uint64_t TILE_COMPONENT_WORK = 65'536;
inline constexpr std::uint64_t MAX_TILE_COMPONENTS = MAX_OUTPUT_BYTES / TILE_COMPONENT_WORK;

// The declared work of decoding: samples (width × height × channels at the
// decoded resolution) plus TILE_COMPONENT_WORK per declared tile-component,
// saturating.
std::uint64_t declared_work(std::uint64_t samples, std::uint64_t tiles, std::uint64_t components);

// The number of tiles and of components the size marker of the data's
// first codestream declares; nothing when there is none or its tile grid is
// empty.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_tiles(Bytes data);

// The decoder's own records, in bytes: it lays out one for every
// code-block and every precinct of every resolution of every
// tile-component before it decodes a sample, the resolutions a reduced
// decode drops among them. A codestream of a few hundred bytes can declare
// millions of them (a large image in code-blocks of 4 × 4 samples, or
// precincts of 2 × 2), so their count is charged against the image's output
// cap, on its own, before decoding.
inline constexpr std::uint64_t CODE_BLOCK_WORK = 512;
inline constexpr std::uint64_t PRECINCT_WORK = 256;

// The most bytes of code-block and precinct records the first codestream
// can make the decoder lay out over its full image, saturating: the largest
// count of any coding style it holds (the COD and COC markers of its main
// header and of every tile-part header), for every component, the tile grid
// adding the cells its edges cut. 0 when there is no size marker or no
// coding style.
std::uint64_t declared_structures(Bytes data);

// Samples of 8 bits, w × c bytes a row, rescaled to `bits` (1 to 32) per
// sample, rows packed most significant bit first and padded to bytes.
std::optional<std::vector<std::uint8_t>> scale(Bytes samples, std::uint32_t bits, std::uint32_t c,
                                               std::uint32_t w, std::uint32_t h);

// A JP2 box: its type and the range of its contents.
struct Box {
    std::uint32_t type = 0;
    std::size_t start = 0;  // contents
    std::size_t end = 0;
};
// The boxes directly inside `data`; nothing when one overruns it.
std::optional<std::vector<Box>> boxes(Bytes data);

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);
// The same with another output cap (the fuzz targets' smaller bound).
std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict& params,
                                                         const ImageHints& hints, std::uint64_t max_output);

}  // namespace lurra_syntax::filter::jpx
