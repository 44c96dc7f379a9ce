// Filter kinds, decode parameters and the error of every decoder and encoder
// of the stream filters.
//
// Naming: a chain stage's kind is `Filter` (with `Filter::Kind` and its
// enumerators also reachable as `Filter::Flate` etc.); a failed stage is a
// `Failure` holding the partial output and the `FilterError`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filters/fax/bytes.h"

namespace dovel_filters {

// The kind of one chain stage; `Other` keeps the name it was given.
class Filter {
public:
    enum class Kind : std::uint8_t {
        Flate,
        Lzw,
        AsciiHex,
        Ascii85,
        RunLength,
        Dct,
        Jpx,
        Jbig2,
        CcittFax,
        Crypt,
        Other,
    };
    using enum Kind;

    Filter(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
    static Filter other(std::string name);

    // One leading '/' is stripped; full names and the inline-image
    // abbreviations match exactly; anything else becomes `Other`.
    static Filter from_name(std::string_view name);
    static Filter from_name(ByteView name);

    Kind kind() const { return kind_; }
    // The full name ("FlateDecode"...), or the stored text for `Other`.
    std::string_view name() const;
    // True for the five kinds the chain runner decodes itself.
    bool is_general() const { return kind_ <= Kind::RunLength; }

    friend bool operator==(const Filter& a, const Filter& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    Kind kind_;
    std::string text_;
};

// Decode parameters of one stage (defaults 1, 1, 8, 1, 1).
struct Params {
    std::int64_t predictor = 1;
    std::int64_t colors = 1;
    std::int64_t bits_per_component = 8;
    std::int64_t columns = 1;
    std::int64_t early_change = 1;

    friend bool operator==(const Params&, const Params&) = default;
};

struct Stage {
    Filter filter;
    Params params;
};
using Chain = std::vector<Stage>;

class FilterError {
public:
    enum class Kind : std::uint8_t { Corrupt, Limit, Unsupported, ImageWork };

    static FilterError corrupt(std::string_view filter_name, std::string detail);
    static FilterError limit(std::uint64_t bytes);
    static FilterError unsupported(std::string text);
    static FilterError image_work();

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Corrupt: the filter's name; Unsupported: the text.
    const std::string& name() const { return name_; }
    // Corrupt: the detail text.
    const std::string& detail() const { return detail_; }
    // Limit: the byte limit.
    std::uint64_t limit_bytes() const { return limit_; }

    std::string message() const;

    friend bool operator==(const FilterError&, const FilterError&) = default;

private:
    FilterError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string name_;
    std::string detail_;
    std::uint64_t limit_ = 0;
};

// The failure of one stage: what it produced before failing, and why.
struct Failure {
    ByteVec partial;
    FilterError error;
};

using StageResult = std::expected<ByteVec, Failure>;

inline std::unexpected<Failure> fail(ByteVec partial, FilterError error) {
    return std::unexpected(Failure{std::move(partial), std::move(error)});
}
inline std::unexpected<Failure> fail_limit(std::uint64_t limit) {
    return fail({}, FilterError::limit(limit));
}

// Saturating arithmetic on byte counts.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace dovel_filters
