// The bit stream of a PRC section: single bits (each byte from its most
// significant bit down), bytes, the variable-length integers, integers of a
// given width, four-byte floats, optional strings and compressed doubles.
// The reader also carries the two allowances that bound the work done on one
// section: the element budget of arrays and counts and the step budget of
// schema programs. It never reads outside its bytes; every failure is a
// PrcError, after which the reader is not used again.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "prc/double_table.h"
#include "prc/error.h"

namespace dovel_prc {

class BitReader {
public:
    static constexpr std::uint64_t kElementBudget = 16'777'216;
    static constexpr std::uint64_t kStepBudget = 4'194'304;

    // Borrows the bytes; position 0 and both budgets full.
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::expected<bool, PrcError> bit();
    std::expected<std::uint8_t, PrcError> byte();
    std::expected<std::uint32_t, PrcError> unsigned_integer();
    std::expected<std::int32_t, PrcError> integer();
    // A sign bit and n - 1 magnitude bits; n = 0 reads nothing and gives 0.
    std::expected<std::int64_t, PrcError> integer_vbn(std::uint32_t n);
    // A 5-bit width, then that many bits.
    std::expected<std::uint32_t, PrcError> nbits_then_unsigned();
    // Four bytes, the first least significant.
    std::expected<float, PrcError> float_as_bytes();
    // Absent (none) or UTF-8 text with invalid sequences replaced by U+FFFD.
    std::expected<std::optional<std::string>, PrcError> string();
    // A compressed double, decoded with the process's code table (or the
    // one given to `use_double_table`).
    std::expected<double, PrcError> double_() {
        return double_with(table_ != nullptr ? *table_ : double_table::Table::process());
    }
    // Decodes this reader's doubles with another table, which must outlive it.
    void use_double_table(const double_table::Table& table) { table_ = &table; }
    // The same with another table (the tests' complete one).
    std::expected<double, PrcError> double_with(const double_table::Table& table);
    // `n` bits (at most 32), first bit most significant, after testing that
    // they are there; `label` names what a shortfall truncates.
    std::expected<std::uint32_t, PrcError> bits(unsigned n, const char* label = "a bit field");

    // Steps over `n` bits after testing that they are there.
    std::expected<void, PrcError> skip(std::uint64_t n, const char* label);

    std::uint64_t position() const { return position_; }
    std::uint64_t length() const { return data_.size(); }
    std::uint64_t bits_left() const;
    std::span<const std::uint8_t> data() const { return data_; }

    // Element budget: `charge_elements` takes n when that many are left,
    // else fails with the array ceiling (always the full budget's value).
    std::uint64_t elements_left() const { return elements_left_; }
    std::expected<void, PrcError> charge_elements(std::uint64_t n);
    // Step budget: one step taken; false when none was left.
    std::uint64_t steps_left() const { return steps_left_; }
    bool take_step() {
        if (steps_left_ == 0) return false;
        --steps_left_;
        return true;
    }
    // Carries over what another reader of the same file structure left.
    void take_budgets_of(const BitReader& earlier) {
        elements_left_ = earlier.elements_left_;
        steps_left_ = earlier.steps_left_;
    }

private:
    std::uint32_t peek(unsigned n) const;  // n <= 32 bits known to be there
    std::uint32_t take(unsigned n) {
        const std::uint32_t v = peek(n);
        advance(n);
        return v;
    }
    void advance(std::uint64_t n) {
        position_ = position_ > UINT64_MAX - n ? UINT64_MAX : position_ + n;
    }
    std::expected<void, PrcError> mantissa(std::uint64_t& pattern);

    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
    std::uint64_t elements_left_ = kElementBudget;
    std::uint64_t steps_left_ = kStepBudget;
    const double_table::Table* table_ = nullptr;
};

// Text of the bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_replacing(std::span<const std::uint8_t> bytes);

}  // namespace dovel_prc
