// DER, the encoding of everything the signature layer reads and writes.
//
// Reading: `Tlv` is a borrowed view of one encoded element; every parser
// above walks its input as a tree of these views and copies nothing. Input
// is strict DER unless the caller allows two BER forms for one input
// (indefinite lengths and constructed OCTET STRINGs); the choice travels
// with every element read from it. Not checked on reading: shortest-form
// lengths, minimal INTEGERs and OID arcs, the constructed bit against the
// type, SET order and the class bits of a tag (callers compare the whole
// identifier octet).
//
// Writing: free functions that wrap already-encoded parts into one new
// element, always DER with minimal lengths and sorted SET OF.
//
// `Time` is the one time type of the signature layer: UTC, six unsigned
// fields kept as read, ordered field by field.
//
// Every failure is a SignError of the Malformed kind.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"
#include "sign/error.h"

namespace dovel_sign::der {

using View = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = std::expected<T, SignError>;

// Indefinite lengths nested inside one element, at most (the 49th level fails).
inline constexpr std::size_t kMaxIndefiniteDepth = 48;
// Levels of constructed OCTET STRING segments joined, the outermost included.
inline constexpr std::size_t kMaxJoinDepth = 16;
// Length octets of a long-form length, at most.
inline constexpr std::size_t kMaxLengthOctets = 4;

struct Time;

// The content of an OCTET STRING: borrowed from the input when the string is
// primitive, owned when BER segments had to be joined. The joined copy is a
// wiping buffer: an OCTET STRING may hold a key in the clear (a digital ID's
// safe contents), and its copy must not outlive it in freed memory.
class Octets {
  public:
    explicit Octets(View borrowed) : borrowed_(borrowed) {}
    explicit Octets(dovel_crypt::SecureBytes joined) : joined_(std::move(joined)), owned_(true) {}
    View view() const { return owned_ ? View(joined_) : borrowed_; }
    bool owned() const { return owned_; }
    Bytes to_bytes() const { return Bytes(view().begin(), view().end()); }

  private:
    View borrowed_;
    dovel_crypt::SecureBytes joined_;
    bool owned_ = false;
};

struct Tlv {
    std::uint8_t tag = 0;  // the identifier octet (class, constructed bit, number)
    View contents;         // the content octets (before any end-of-contents)
    View raw;              // the whole element, end-of-contents included
    View rest;             // the input after the element
    bool ber = false;      // BER forms are accepted here and below

    // The first element of `data`. Callers pass depth 0; the end-of-contents
    // search passes its own depth plus one.
    static Result<Tlv> read(View data, bool ber, std::size_t depth = 0);
    // `data` as exactly one element.
    static Result<Tlv> only(View data, bool ber);

    // The contents as a series of elements (BER flag inherited, depth 0),
    // whatever the constructed bit says.
    Result<std::vector<Tlv>> children() const;
    // This element when its tag is `tag`; otherwise a failure naming `label`.
    Result<Tlv> expect(std::uint8_t want, std::string_view label) const;
    // The content of an OCTET STRING, BER segments joined. Callers pass depth 0.
    Result<Octets> join(std::string_view label, std::size_t depth = 0) const;
    // An OBJECT IDENTIFIER as dotted text ("" for empty contents).
    Result<std::string> oid() const;
    // A small non-negative INTEGER or ENUMERATED.
    Result<std::uint64_t> u64() const;
    Result<std::uint64_t> enumerated() const;
    // The contents of a BIT STRING without its zero unused-bits octet.
    Result<View> bits() const;
    // The value of a character string; none for every other tag.
    std::optional<std::string> text() const;
    // A UTCTime or GeneralizedTime.
    Result<Time> time() const;
};

// The number of bytes of `data` before the end-of-contents octets of an
// indefinite length; used by Tlv::read.
Result<std::size_t> contents_len(View data, std::size_t depth);

// The Malformed error carrying `message`.
SignError bad(std::string_view message);

// Writers: each returns exactly one DER element.
Bytes tlv(std::uint8_t tag, View contents);
Bytes seq(std::initializer_list<View> parts);
Bytes seq(std::span<const Bytes> parts);
Bytes set_of(std::initializer_list<View> parts);
Bytes set_of(std::span<const Bytes> parts);
// An OBJECT IDENTIFIER from one of the system's own dotted constants.
Bytes oid(std::string_view dotted);
// An OBJECT IDENTIFIER from a dotted text that comes from outside.
Result<Bytes> try_oid(std::string_view dotted);
// A non-negative INTEGER from a big-endian magnitude.
Bytes uint(View magnitude);
Bytes null();
Bytes bit_string(View bytes);
// AlgorithmIdentifier: the OID, then the parameters unchanged when given.
Bytes algorithm(std::string_view dotted, std::optional<View> parameters);

struct Time {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;

    friend auto operator<=>(const Time&, const Time&) = default;

    // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
    Bytes encode() const;
    // A PDF date ("D:YYYYMMDDHHmmSSOHH'mm", every part after the year
    // optional) in UTC; none when the year is missing or 0 or a field is not
    // a number.
    static std::optional<Time> from_pdf(std::string_view text);
    static Time from_unix(std::int64_t seconds);
    Time add_seconds(std::int64_t seconds) const;
    // "2024.05.01 13:45:00 UTC".
    std::string display() const;
};

// Years the calendar conversions cover.
inline constexpr std::int64_t kMinCalendarYear = -262'143;
inline constexpr std::int64_t kMaxCalendarYear = 262'142;

}  // namespace dovel_sign::der

template <>
struct fmt::formatter<dovel_sign::der::Time> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_sign::der::Time& t, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(t.display(), ctx);
    }
};
