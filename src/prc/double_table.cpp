/*
 * Checks rows of prefix codes and turns them into a table for decoding doubles. The first call of
 * process builds the table from built_in_rows and later calls share it. build fills a map keyed by
 * length and code, then a direct window over the first 12 bits.
 */
#include "prc/double_table.h"

#include <array>
#include <bit>
#include <mutex>

namespace dovel_prc::double_table {

namespace {

constexpr Row value_row(std::uint32_t length, std::uint32_t code, double v) {
    return Row{length, code, EntryKind::Value, std::bit_cast<std::uint64_t>(v)};
}
// Exponent 1023 is held as 1023 << 20 = 0x3FF00000 here, and build shifts it up by 32 more to
// 0x3FF0000000000000, the bits of 1.0.
constexpr Row exponent_row(std::uint32_t length, std::uint32_t code, std::uint32_t e) {
    return Row{length, code, EntryKind::Exponent, static_cast<std::uint64_t>(e) << 20};
}

constexpr std::array<Row, 7> kTelling = {
    value_row(2, 0b01, 0.0),      value_row(4, 0b0000, 1.0),     value_row(4, 0b1111, 0.001),
    value_row(5, 0b10110, 0.002), exponent_row(4, 0b1000, 1022), exponent_row(5, 0b10011, 1023),
    exponent_row(5, 0b11011, 1024),
};

// The rows of the table file given at configure time (none when it was not).
constexpr Row kBuiltRows[] = {
    {0, 0, EntryKind::Value, 0},  // placeholder so the array is never empty
#include "prc_double_rows.inc"
};

}  // namespace

std::span<const Row> telling_rows() { return kTelling; }

std::span<const Row> built_in_rows() {
    const std::span<const Row> file(kBuiltRows + 1, std::size(kBuiltRows) - 1);
    return file.empty() ? telling_rows() : file;
}

Table Table::build(std::span<const Row> rows) {
    Table t;
    t.map_.reserve(rows.size());
    for (const Row& r : rows) {
        if (r.length < 1 || r.length > kMaxLength || (r.code >> r.length) != 0) return {};
        const Entry e{r.kind, r.kind == EntryKind::Value ? r.payload : r.payload << 32};
        if (!t.map_.emplace(key(r.length, r.code), e).second) return {};
    }
    // The map must be full before this pass, since a row's prefix may stand in a later row.
    for (const Row& r : rows) {
        for (std::uint32_t k = 1; k < r.length; ++k) {
            if (t.map_.contains(key(k, r.code >> (r.length - k)))) return {};
        }
    }
    if (t.map_.size() != kEntries) return {};
    for (const Row& r : rows) {
        if (r.length > kFirstBits) continue;
        const unsigned free = kFirstBits - r.length;
        // Code 01 of length 2 leaves 10 free bits, so it fills slots 1024 to 2047.
        for (std::uint32_t s = 0; s < (1u << free); ++s) t.first_[r.code << free | s] = {r.length, t.map_[key(r.length, r.code)]};
    }
    return t;
}

const Table& Table::process() {
    static std::once_flag once;
    static Table table;
    std::call_once(once, [] { table = build(built_in_rows()); });
    return table;
}

}  // namespace dovel_prc::double_table
