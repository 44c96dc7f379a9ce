// The code table of the compressed doubles: 2,077 prefix codes of 1 to 22
// bits, each a frequent value or an exponent field. Built once per process,
// on first use, from the rows the build was given; a set of rows that fails
// validation gives an empty table, on which every double read fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

namespace dovel_prc::double_table {

inline constexpr std::size_t kEntries = 2077;
inline constexpr unsigned kMaxLength = 22;

enum class EntryKind : std::uint8_t { Value, Exponent };

// What a code stands for: for a value the double's 64-bit pattern, for an
// exponent the pattern's upper 32 bits (shifted into place, lower bits 0).
struct Entry {
    EntryKind kind = EntryKind::Value;
    std::uint64_t bits = 0;
};

// One row of the table as written: the code's length and bits (first bit
// most significant), its kind and payload (a 64-bit pattern for a value,
// the upper 32 bits for an exponent).
struct Row {
    std::uint32_t length = 0;
    std::uint32_t code = 0;
    EntryKind kind = EntryKind::Value;
    std::uint64_t payload = 0;
};

class Table {
public:
    // The validated table of `rows`: every length 1 to 22 with its code
    // inside it, no key twice, no code a prefix of another, exactly 2,077
    // entries. Empty when any check fails.
    static Table build(std::span<const Row> rows);
    // The build's table, made on first use by one thread while the others wait.
    static const Table& process();

    const Entry* find(std::uint32_t length, std::uint32_t code) const {
        const auto it = map_.find(key(length, code));
        return it == map_.end() ? nullptr : &it->second;
    }
    bool empty() const { return map_.empty(); }
    std::size_t size() const { return map_.size(); }

    // The code of at most kFirstBits bits that begins the given kFirstBits
    // bits (first bit most significant), if one does: its length (0 when
    // none) and entry. The same answer as looking up each prefix in turn.
    static constexpr unsigned kFirstBits = 12;
    struct First {
        std::uint32_t length = 0;
        Entry entry;
    };
    const First& first(std::uint32_t bits) const { return first_[bits]; }

private:
    static std::uint64_t key(std::uint32_t length, std::uint32_t code) {
        return static_cast<std::uint64_t>(length) << 32 | code;
    }
    std::unordered_map<std::uint64_t, Entry> map_;
    std::array<First, std::size_t{1} << kFirstBits> first_{};
};

// The rows whose codes are fixed: 0, 1, 0.001, 0.002 and the exponents of
// 0.5, 1 and 2.
std::span<const Row> telling_rows();
// The rows this build was given (the table file named at configure time),
// or the telling rows when it was given none.
std::span<const Row> built_in_rows();

}  // namespace dovel_prc::double_table
