// The state of one page decode: the stored segment results with the
// retained-bitmap count, the standard Huffman tables, the page information,
// the arithmetic context store and the page bitmap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/decode/pattern.h"
#include "lurra/jbig2/decode/symbol.h"
#include "lurra/jbig2/huffman_table.h"
#include "lurra/jbig2/page_info.h"

namespace lurra_jbig2 {

// The most symbols that one segment may gather from the dictionaries it
// refers to.
inline constexpr std::uint64_t kMaxReferredSymbols = 1'048'576;

// Results stored by segment number, in decoding (ascending number) order.
template <class T>
using Stored = std::vector<std::pair<std::uint32_t, T>>;

// The result stored under `number`, or null.
template <class T>
T* find_stored(Stored<T>& list, std::uint32_t number) {
    auto it = std::lower_bound(list.begin(), list.end(), number,
                               [](const auto& e, std::uint32_t n) { return e.first < n; });
    return it != list.end() && it->first == number ? &it->second : nullptr;
}
template <class T>
const T* find_stored(const Stored<T>& list, std::uint32_t number) {
    return find_stored(const_cast<Stored<T>&>(list), number);
}

struct PageState {
    Stored<Bitmap> regions;
    Stored<PatternDictionary> pattern_dictionaries;
    Stored<SymbolDictionary> symbol_dictionaries;
    Stored<HuffmanTable> tables;

    // The exported symbols of every referred-to symbol dictionary, in
    // referral order; more than 1,048,576 fails before any is collected.
    Result<std::vector<const Bitmap*>> referred_symbols(
        std::span<const std::uint32_t> referred) const;
};

struct DecoderContext {
    PageState state;
    std::uint64_t retained = 0;
    StandardHuffmanTables standard_tables;
    PageInformation page_info;
    bool page_fresh = false;
    std::vector<std::uint8_t> context_store;
    Bitmap page;
};

}  // namespace lurra_jbig2
