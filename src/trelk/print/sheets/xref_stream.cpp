/*
 * Turns one cross-reference stream into map entries: the dictionary gives the column widths and
 * the ranges of object numbers, and the decoded data gives one fixed-size row for each number. The
 * ranges are checked and their total charged to the shared budget before anything is decoded, so a
 * huge announced count is refused cheaply. Entries already in the map are kept, so a caller
 * walking a chain has to pass newer sections before older ones.
 */
#include "trelk/print/sheets/xref_stream.h"

#include <array>
#include <limits>

namespace trelk_print::sheets {
namespace {

constexpr std::int64_t kMaxFieldWidth = 8;

// Reads a big-endian number, so the bytes 01 00 give 256. A width of 0 gives 0, and up to 8 bytes
// fit the result without losing high bits.
std::uint64_t field(const std::uint8_t* p, std::int64_t width) {
    std::uint64_t v = 0;
    for (std::int64_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool xref_stream(const Dict& dict, Bytes raw, XrefMap& map, Budget& budget) {
    if (dict.empty()) return false;
    const Obj* type = get(dict, "Type");
    if (!type || !type->is_name("XRef")) return false;
    const Obj* w_obj = get(dict, "W");
    const Array* w_arr = w_obj ? w_obj->as<Array>() : nullptr;
    if (!w_arr || w_arr->size() != 3) return false;
    std::array<std::int64_t, 3> w{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = (*w_arr)[i].int_();
        if (!v || *v < 0 || *v > kMaxFieldWidth) return false;
        w[i] = *v;
    }
    const std::uint64_t row_size = static_cast<std::uint64_t>(w[0] + w[1] + w[2]);
    // The row size is a divisor further down, so it can't be 0.
    if (row_size == 0) return false;
    std::int64_t size = 0;
    if (const Obj* s = get(dict, "Size")) size = s->int_().value_or(0);

    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    const Obj* index = get(dict, "Index");
    // An /Index that isn't an array is treated as absent, and the rows then number from 0 up to
    // /Size.
    if (const Array* a = index ? index->as<Array>() : nullptr) {
        if (a->size() % 2 != 0) return false;
        pairs.reserve(a->size() / 2);
        for (std::size_t i = 0; i < a->size(); i += 2) {
            auto first = (*a)[i].int_();
            auto count = (*a)[i + 1].int_();
            if (!first || !count) return false;
            pairs.emplace_back(*first, *count);
        }
    } else {
        pairs.emplace_back(0, size);
    }
    std::uint64_t total = 0;
    for (const auto& [first, count] : pairs) {
        if (first < 0 || count < 0 || static_cast<std::uint64_t>(first) > kMaxU32 ||
            static_cast<std::uint64_t>(count) > kMaxU32)
            return false;
        // The last number of the range, inclusive. An empty range is handled apart because 0 + 0 -
        // 1 would wrap round.
        const std::uint64_t last = count == 0 ? static_cast<std::uint64_t>(first)
                                              : static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) - 1;
        if (last > kMaxU32) return false;
        total += static_cast<std::uint64_t>(count);  // at most 2^31 pairs of 2^32: no overflow
    }
    if (budget.exhausted) return false;
    // The `min` keeps the unsigned subtraction from wrapping when the entries are already over the
    // limit.
    if (total > Budget::kMaxEntries - std::min(budget.entries, Budget::kMaxEntries) || !budget.holds()) {
        budget.exhausted = true;
        return false;
    }
    budget.entries += total;
    auto data = decode(dict, raw, budget);
    if (!data) return false;
    // Whole rows only; the division drops a partial row at the end.
    const std::uint64_t rows = data->size() / row_size;
    std::uint64_t row = 0;
    for (const auto& [first, count] : pairs) {
        for (std::int64_t k = 0; k < count; ++k, ++row) {
            if (row >= rows) return true;
            const std::uint8_t* p = data->data() + row * row_size;
            // With no type column a row counts as type 1, an object at a file offset.
            const std::uint64_t kind = w[0] == 0 ? 1 : field(p, w[0]);
            const std::uint64_t a = field(p + w[0], w[1]);
            const std::uint64_t b = field(p + w[0] + w[1], w[2]);
            Entry entry;
            if (kind == 0) {
                entry = Free{};
            } else if (kind == 1) {
                entry = InFile{a};
            } else if (kind == 2) {
                if (a > kMaxU32 || b > kMaxU32) return false;
                entry = InStream{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
            } else {
                // The loop still advances both counters, so the next row keeps its own object
                // number.
                continue;
            }
            // The range check above makes this cast exact.
            map.try_emplace(static_cast<std::uint32_t>(first + k), entry);
        }
    }
    return true;
}

}  // namespace trelk_print::sheets
