// Symbol dictionaries: the segment data header, and the decoding of the new
// symbols (direct-coded, refined from one reference, or cut from the
// collective bitmaps of Huffman height classes) with the export runs that
// choose what later segments may use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/huffman_table.h"

namespace lurra_jbig2::decode::symbol {

using generic::AdaptivePixel;

// The most exported plus new symbols of one dictionary.
inline constexpr std::uint64_t kMaxDictionarySymbols = 65'535;
// Height classes and export runs beyond the symbol counts that a dictionary
// may spend on loops that read no pixels.
inline constexpr std::uint64_t kExtraHeightClasses = 1'024;
inline constexpr std::uint64_t kExtraExportRuns = 1'025;
// Work units of each height class and each export run, and what every new
// symbol costs besides its pixels (more when it is refined or aggregated).
inline constexpr std::uint64_t kClassWork = 38;
inline constexpr std::uint64_t kSymbolWork = 38;
inline constexpr std::uint64_t kRefinedSymbolWork = 190;
// Units per referable symbol charged before an aggregate's instances.
inline constexpr std::uint64_t kAggregateWorkPerSymbol = 10;
// The most pixels of all new symbols of a dictionary together.
inline constexpr std::uint64_t kMaxNewSymbolArea = 268'435'456;

struct SymbolDictionaryHeader {
    std::vector<AdaptivePixel> refinement_at;  // two pixels for refinement template 0
    Bytes data;
    std::array<AdaptivePixel, 4> at{};
    std::uint32_t num_exported = 0;
    std::uint32_t num_new = 0;
    bool huffman = false;
    bool refine_aggregate = false;
    bool context_used = false;
    bool context_retained = false;
    bool refinement_template1 = false;
    std::uint8_t gb_template = 0;
    // Standard table numbers (1 to 15), or kUserTable.
    std::uint8_t dh_table = 4;
    std::uint8_t dw_table = 2;
    std::uint8_t bmsize_table = 1;
    std::uint8_t agginst_table = 1;
};
inline constexpr std::uint8_t kUserTable = 0;

Result<SymbolDictionaryHeader> parse_header(Bytes data);

// The generic and refinement statistics a dictionary keeps for a later one.
struct RetainedStatistics {
    std::vector<std::uint8_t> generic;
    std::vector<std::uint8_t> refinement;
};

struct SymbolDictionary {
    std::vector<Bitmap> exported;
    std::optional<RetainedStatistics> retained;
};

// The 32-bit words a stored dictionary keeps alive: its exported symbols
// (each with its per-bitmap overhead) and retained statistics.
std::uint64_t retained_words(const SymbolDictionary& dict);

// ceil(log2(n)): the bits of a symbol ID among n symbols.
std::uint32_t symbol_code_length(std::uint64_t n);

struct Inputs {
    std::span<const Bitmap* const> symbols;
    std::span<const HuffmanTable> user_tables;
    const RetainedStatistics* statistics = nullptr;  // of the last referred-to segment
    std::uint64_t retention_allowance = 0;           // 32-bit words
};

Result<SymbolDictionary> decode(const SymbolDictionaryHeader& header, const Inputs& inputs,
                                StandardHuffmanTables& standard, std::uint64_t& budget);

}  // namespace lurra_jbig2::decode::symbol

namespace lurra_jbig2 {
using decode::symbol::SymbolDictionary;
}
