// The JBIG2 decoder's one error type: a kind and a sub-kind with a fixed
// English message each.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace lurra_jbig2::error {

// Selects which of the enums below gives the sub-kind its meaning. ParseError and Unsupported have
// none and carry 0.
enum class Kind : std::uint8_t {
    ParseError = 0,
    FormatError = 1,
    SegmentError = 2,
    HuffmanError = 3,
    RegionError = 4,
    TemplateError = 5,
    SymbolError = 6,
    OverflowError = 7,
    Unsupported = 8,
};

// Sub-kinds, by kind.
enum class Format : std::uint8_t { FileHeader, ReservedBits, NoPageInfo, UnknownHeight, EmptyPage };
// Values count up from 0 and index kSegment in error.cpp, so an enumerator added here needs its
// text at the same position there; one inserted in the middle shifts all later messages.
enum class Seg : std::uint8_t {
    UnknownType,
    ReferredCount,
    RefersForward,
    NoEndMarker,
    NoPatternDictionary
};
enum class Huffman : std::uint8_t {
    InvalidCode,
    TableSelection,
    TooFewTables,
    OutOfBand,
    Conflicting,
    PrefixTooLong
};
enum class Region : std::uint8_t { CombinationOperator, Dimension, Mmr, GrayValue, CutShort };
enum class Template : std::uint8_t { Value, AdaptivePixel };
enum class Symbol : std::uint8_t {
    NoSymbols,
    TooMany,
    IdRange,
    OutOfBand,
    Invalid,
    StripDelta,
    TooManyInstances,
    StatisticsSize
};
// Callers can test for these one by one through DecodeError::is.
enum class Overflow : std::uint8_t {
    BitmapDimension,
    GridDimension,
    Placement,
    ReferenceOffset,
    Index,
    TooManySymbols,
    Retained,
    TooManySegments,
    Work,
    BitmapSize,
};

// A two-byte value that owns no memory, so it is cheap to copy and to return inside a Result.
class DecodeError {
  public:
    // Does not check that sub fits kind; the factories below do, by taking the matching enum. It
    // is not explicit because their braced returns rely on the implicit conversion.
    constexpr DecodeError(Kind kind, std::uint8_t sub) : kind_(kind), sub_(sub) {}

    static constexpr DecodeError parse() { return {Kind::ParseError, 0}; }
    static constexpr DecodeError format(Format s) { return {Kind::FormatError, std::uint8_t(s)}; }
    static constexpr DecodeError segment(Seg s) { return {Kind::SegmentError, std::uint8_t(s)}; }
    static constexpr DecodeError huffman(Huffman s) {
        return {Kind::HuffmanError, std::uint8_t(s)};
    }
    static constexpr DecodeError region(Region s) { return {Kind::RegionError, std::uint8_t(s)}; }
    // The trailing underscore is needed because template is a keyword.
    static constexpr DecodeError template_(Template s) {
        return {Kind::TemplateError, std::uint8_t(s)};
    }
    static constexpr DecodeError symbol(Symbol s) { return {Kind::SymbolError, std::uint8_t(s)}; }
    static constexpr DecodeError overflow(Overflow s) {
        return {Kind::OverflowError, std::uint8_t(s)};
    }
    static constexpr DecodeError unsupported() { return {Kind::Unsupported, 0}; }

    Kind kind() const { return kind_; }
    std::uint8_t sub_kind() const { return sub_; }
    // Both parts must match, as sub-kind numbers repeat across kinds: Overflow::Index and
    // Region::CutShort are both 4.
    bool is(Overflow s) const { return kind_ == Kind::OverflowError && sub_ == std::uint8_t(s); }

    // The display text: the sub-kind's message alone.
    std::string_view message() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

  private:
    Kind kind_;
    std::uint8_t sub_;
};

template <class T>
using Result = std::expected<T, DecodeError>;
using Status = std::expected<void, DecodeError>;

// The unexpected wrapper converts to a Result of any value type and to Status, so one return
// fail(...) works in all such functions.
inline std::unexpected<DecodeError> fail(DecodeError e) {
    return std::unexpected(e);
}

}  // namespace lurra_jbig2::error

namespace lurra_jbig2 {
using error::DecodeError;
using error::Result;
using error::Status;
}  // namespace lurra_jbig2
