// Symbol coding of 1-bit rasters for JBIG2: a raster cut into connected
// marks collected as distinct symbols, the planning of a page as symbol
// dictionary and text region segments (optionally on top of a dictionary
// that several pages share), and the integer and symbol-identifier coding
// of the arithmetic-coded segments, run in reverse over the MQ encoder.
// Symbols match only when their bitmaps are identical, so everything built
// on them is lossless.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "filters/filter.h"
#include "filters/jbig2/encode.h"
#include "filters/mq.h"

namespace dovel_filters::jbig2::symbols {

// One integer-coding context set: 512 contexts, index 0 unused.
struct IntCoder {
    std::array<std::uint8_t, 512> contexts{};
    // Codes a value, or out-of-band when there is none.
    void encode(mq::MqEncoder& encoder, std::optional<std::int32_t> value);
};

// Codes a symbol identifier of `code_length` bits over 2^code_length
// contexts (nothing for a length of 0).
void encode_symbol_id(mq::MqEncoder& encoder, std::vector<std::uint8_t>& contexts,
                      std::uint32_t code_length, std::uint32_t id);

// Limits of one page's analysis.
inline constexpr std::size_t kMaxRuns = 1'048'576;
inline constexpr std::size_t kMaxSymbols = 65'536;
inline constexpr std::size_t kMaxSymbolBytes = 16'777'216;
// Marks wider or taller than this are no symbols.
inline constexpr std::uint32_t kMaxSymbolSide = 256;
// Symbols one text region's symbol list may hold, and instances one text
// region codes.
inline constexpr std::uint32_t kMaxListSymbols = 32'767;
inline constexpr std::size_t kMaxRegionInstances = 10'000;

// Coordinates are pixels, x from the left, y from the top; ends exclusive.
struct Run {
    std::uint32_t row, start, end;
};

// One connected mark: its runs are order[first, last).
struct Mark {
    std::uint32_t first, last;
    std::uint32_t left, right, top, bottom;
};

// A distinct bitmap: a byte per pixel (1 set), row-major.
struct Symbol {
    ByteVec bits;
    std::uint32_t width, height;
    std::uint32_t uses;  // saturating
};

struct Page {
    std::vector<Run> runs;            // row by row, left to right
    std::vector<Mark> marks;          // by their first run
    std::vector<std::uint32_t> order;  // run indices grouped by mark
    std::vector<Symbol> symbols;      // by first occurrence
    std::vector<std::pair<std::uint32_t, std::uint32_t>> occurrences;  // (symbol, mark), by mark
    std::vector<std::uint32_t> large;  // marks too big to be symbols
};

// The marks and symbols of packed rows (a sample 0 set) of `width`
// samples; nothing for width 0 or past a limit.
std::optional<Page> page(ByteView data, std::uint32_t width);
// The key under which identical symbols are found.
std::uint64_t fingerprint(const Symbol& symbol);

// Distinct symbols found again by fingerprint, confirmed by size and
// bytes.
class SymbolTable {
public:
    // The index of the symbol with these bits, if held.
    std::optional<std::uint32_t> find(ByteView bits, std::uint32_t width, std::uint32_t height,
                                      std::uint64_t print) const;
    // Adds a symbol not yet held; its index.
    std::uint32_t add(Symbol symbol, std::uint64_t print);
    // Room for `count` symbols without growing the table.
    void reserve(std::size_t count);
    std::vector<Symbol>& symbols() { return symbols_; }
    // Bytes of all bitmaps held.
    std::size_t bytes() const { return bytes_; }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // The slot of a fingerprint in the open-addressed table: its own or the
    // empty one where it would go.
    std::size_t slot_of(std::uint64_t print) const;
    // Rehashes every fingerprint into `size` slots (a power of two).
    void resize_slots(std::size_t size);

    std::vector<Symbol> symbols_;
    // Fingerprints with the last symbol added under each (kNone: an empty
    // slot), at most half full; for each symbol the one added before it
    // under the same fingerprint, or kNone.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_;
    std::size_t prints_ = 0;
    std::vector<std::uint32_t> earlier_;
    std::size_t bytes_ = 0;
};

// The fingerprint of a bitmap of a byte per pixel.
std::uint64_t fingerprint(ByteView bits, std::uint32_t width, std::uint32_t height);

// One symbol placed by a text region: y is the mark's bottom row.
struct Instance {
    std::uint32_t code, x, y, width, height;
};

// Codes of a page's symbols in a shared dictionary of `count` symbols.
struct SharedCodes {
    std::vector<std::optional<std::uint32_t>> codes;  // one per page symbol
    std::uint32_t count = 0;
};

// The page as embedded JBIG2 segments: page information, a local
// dictionary of the symbols used at least `threshold` times (1 or 2) that
// are not shared, text regions placing them and a generic region of the
// rest. Nothing past a limit, when with shared codes no shared symbol is
// used, or when the stream would be `limit` bytes or longer.
std::optional<ByteVec> plan(const Page& page, std::uint32_t width, std::uint32_t height,
                            std::uint32_t threshold, const SharedCodes* shared, Limit limit = {});
// The data of a symbol dictionary segment exporting the symbols, which are
// sorted by (height, width); nothing when it would be `limit` bytes or
// longer.
std::optional<ByteVec> symbol_dictionary(std::span<const Symbol* const> symbols, Limit limit = {});
// The data of a text region segment of the page width from row `top` over
// `height` rows, placing the instances in strips of 2^log_strips rows;
// nothing when it would be `limit` bytes or longer.
std::optional<ByteVec> text_region(std::span<const Instance> instances, std::uint32_t symbol_count,
                                   std::uint32_t width, std::uint32_t top, std::uint32_t height,
                                   std::uint32_t log_strips, Limit limit = {});

}  // namespace dovel_filters::jbig2::symbols
