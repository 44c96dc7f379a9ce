/*
 * Reads the basic values of a PRC bit stream, most significant bit first, from a position that
 * moves on with each read. Integers, strings and doubles are put together from single bits and
 * bytes, so one that fails half way leaves the position behind the parts already read. The reader
 * also carries the element budget that the array decoders charge. Text taken from the stream
 * passes through a UTF-8 repair before it is returned.
 */
#include "prc/bits.h"

#include <array>
#include <bit>
#include <vector>

#include <fmt/format.h>

namespace dovel_prc {

std::uint64_t BitReader::bits_left() const {
    const std::uint64_t n = data_.size();
    const std::uint64_t total = n > UINT64_MAX / 8 ? UINT64_MAX : n * 8;
    return position_ >= total ? 0 : total - position_;
}

// Checks nothing: the caller must know that n bits, at most 32, are left. At bit offset 5 with n =
// 6 the span is 11 bits, so two bytes are gathered, the 5 bits behind the field are shifted out
// and the mask drops the 5 in front.
std::uint32_t BitReader::peek(unsigned n) const {
    if (n == 0) return 0;
    const std::uint64_t first = position_ >> 3;
    const unsigned span = static_cast<unsigned>(position_ & 7) + n;  // at most 39 bits
    const unsigned count = (span + 7) / 8;
    std::uint64_t acc = 0;
    for (unsigned i = 0; i < count; ++i) acc = acc << 8 | data_[first + i];
    acc >>= count * 8 - span;
    return static_cast<std::uint32_t>(n == 32 ? acc : acc & ((std::uint64_t{1} << n) - 1));
}

std::expected<std::uint32_t, PrcError> BitReader::bits(unsigned n, const char* label) {
    if (bits_left() < n) return std::unexpected(PrcError::truncated(label));
    return take(n);
}

std::expected<bool, PrcError> BitReader::bit() {
    if ((position_ >> 3) >= data_.size()) return std::unexpected(PrcError::truncated("a bit"));
    return take(1) != 0;
}

std::expected<std::uint8_t, PrcError> BitReader::byte() {
    if (bits_left() < 8) return std::unexpected(PrcError::truncated("a bit field"));
    return static_cast<std::uint8_t>(take(8));
}

namespace {

// The continuation scheme shared by both integer forms: the value's bytes,
// least significant first, and how many there were.
struct Continued {
    std::uint32_t value = 0;
    unsigned bytes = 0;
};

// A 1 bit announces each byte and a 0 bit ends the value: 258 is stored as 1, 0x02, 1, 0x01, 0,
// and a lone 0 bit is zero. A fifth announced byte is refused before it is read, with `over` as
// the error's text.
std::expected<Continued, PrcError> continued(BitReader& r, const char* over) {
    Continued c;
    auto more = r.bit();
    if (!more) return std::unexpected(more.error());
    while (*more) {
        if (c.bytes == 4) return std::unexpected(PrcError::malformed(over));
        auto b = r.byte();
        if (!b) return std::unexpected(b.error());
        c.value |= static_cast<std::uint32_t>(*b) << (8 * c.bytes);
        ++c.bytes;
        more = r.bit();
        if (!more) return std::unexpected(more.error());
    }
    return c;
}

}  // namespace

std::expected<std::uint32_t, PrcError> BitReader::unsigned_integer() {
    auto c = continued(*this, "UnsignedInteger over 32 bits");
    if (!c) return std::unexpected(c.error());
    return c->value;
}

std::expected<std::int32_t, PrcError> BitReader::integer() {
    auto c = continued(*this, "Integer over 32 bits");
    if (!c) return std::unexpected(c.error());
    // With no bytes the shift below would be 32, which is undefined for a 32-bit value; with four
    // the sign bit is already in place.
    if (c->bytes == 0 || c->bytes == 4) return static_cast<std::int32_t>(c->value);
    const unsigned shift = 32 - 8 * c->bytes;
    // The top bit of the last byte is the sign. One byte 0xFF is moved up to 0xFF000000 and comes
    // back as -1, so 255 needs a second byte of 0.
    return static_cast<std::int32_t>(c->value << shift) >> shift;
}

// `n` counts the sign bit, and the rest is a plain magnitude, not two's complement: 1101 at width
// 4 is -5. The widest form is 33 bits, a sign and 32 bits of magnitude, which is why the result
// has 64 bits.
std::expected<std::int64_t, PrcError> BitReader::integer_vbn(std::uint32_t n) {
    if (n == 0) return 0;
    auto sign = bit();
    if (!sign) return std::unexpected(sign.error());
    const std::uint32_t m = n - 1;
    if (m > 32) return std::unexpected(PrcError::malformed(fmt::format("{}-bit field", m)));
    auto magnitude = bits(m);
    if (!magnitude) return std::unexpected(magnitude.error());
    const auto v = static_cast<std::int64_t>(*magnitude);
    return *sign ? -v : v;
}

// The width takes five bits, so a value has at most 31: 00011 followed by 101 is 5.
std::expected<std::uint32_t, PrcError> BitReader::nbits_then_unsigned() {
    auto n = bits(5);
    if (!n) return std::unexpected(n.error());
    return bits(*n);
}

// The lowest byte comes first: 00 00 80 3F is the pattern 0x3F800000, which is 1.0.
std::expected<float, PrcError> BitReader::float_as_bytes() {
    std::uint32_t pattern = 0;
    for (unsigned i = 0; i < 4; ++i) {
        auto b = byte();
        if (!b) return std::unexpected(b.error());
        pattern |= static_cast<std::uint32_t>(*b) << (8 * i);
    }
    return std::bit_cast<float>(pattern);
}

std::expected<std::optional<std::string>, PrcError> BitReader::string() {
    auto present = bit();
    if (!present) return std::unexpected(present.error());
    // A missing string and an empty one stay distinct: no value here, an empty string for a count
    // of 0.
    if (!*present) return std::optional<std::string>();
    auto count = unsigned_integer();
    if (!count) return std::unexpected(count.error());
    if (bits_left() / 8 < *count) return std::unexpected(PrcError::truncated("a String"));
    // On a byte boundary the text can be read in place; otherwise each character straddles two
    // bytes and has to be gathered into a buffer first.
    if ((position_ & 7) == 0) {
        const auto bytes = data_.subspan(position_ >> 3, *count);
        advance(std::uint64_t{*count} * 8);
        return utf8_replacing(bytes);
    }
    std::vector<std::uint8_t> raw(*count);
    for (auto& c : raw) c = static_cast<std::uint8_t>(take(8));
    return utf8_replacing(raw);
}

// Reads a code that picks a table entry, then what that kind of entry needs: a sign for a `Value`,
// or a sign and an optional mantissa for the other kind.
std::expected<double, PrcError> BitReader::double_with(const double_table::Table& table) {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    const double_table::Entry* entry = nullptr;
    // The first bits at once where they are there; a code that does not end
    // within them goes on bit by bit from there, as it would have anyway.
    constexpr unsigned kFirst = double_table::Table::kFirstBits;
    if (bits_left() >= kFirst) {
        const std::uint32_t bits = peek(kFirst);
        const auto& first = table.first(bits);
        // A length of 0 means that no code ends within the first bits; all of them are then taken
        // as the start of a longer code. Otherwise only the code's own length is consumed, and the
        // bits peeked behind it are left for the sign and mantissa.
        length = first.length != 0 ? first.length : kFirst;
        code = bits >> (kFirst - length);
        advance(length);
        if (first.length != 0) entry = &first.entry;
    }
    while (entry == nullptr) {
        if (length == double_table::kMaxLength) return std::unexpected(PrcError::double_code());
        auto b = bit();
        if (!b) return std::unexpected(b.error());
        code = code << 1 | static_cast<std::uint32_t>(*b);
        ++length;
        entry = table.find(length, code);
    }
    // The code 01 stands for zero and ends here, with no sign bit after it.
    if (length == 2 && code == 1) return 0.0;
    auto sign = bit();
    if (!sign) return std::unexpected(sign.error());
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    std::uint64_t pattern = entry->bits;
    if (entry->kind == double_table::EntryKind::Value) {
        // Flips the sign held in the entry, where the other kind sets it.
        if (*sign) pattern ^= kSign;
        return std::bit_cast<double>(pattern);
    }
    auto has_mantissa = bit();
    if (!has_mantissa) return std::unexpected(has_mantissa.error());
    if (*has_mantissa) {
        if (auto m = mantissa(pattern); !m) return std::unexpected(m.error());
    }
    if (*sign) pattern |= kSign;
    return std::bit_cast<double>(pattern);
}

// Fills the low 52 bits of `pattern`: four bits go into the lower half of byte 6, then bytes 5
// down to 0 follow as literals or references to bytes already set. For 0x3FD5555555555555 from
// 0x3FD0000000000000 the four bits are 5, byte 5 is the literal 0x55, and offset 0 repeats it down
// to byte 0.
std::expected<void, PrcError> BitReader::mantissa(std::uint64_t& pattern) {
    std::array<std::uint8_t, 8> b{};
    for (unsigned k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(pattern >> (8 * k));
    auto top = bits(4);
    if (!top) return std::unexpected(top.error());
    b[6] |= static_cast<std::uint8_t>(*top);
    std::uint8_t t = b[6];
    for (unsigned i = 5;; --i) {
        auto literal = bit();
        if (!literal) return std::unexpected(literal.error());
        if (*literal) {
            auto v = byte();
            if (!v) return std::unexpected(v.error());
            t = *v;
        } else {
            auto e = bits(3);
            if (!e) return std::unexpected(e.error());
            // Both offsets end the value by repeating the last byte downwards; 0 fills to the
            // bottom, 6 stops above byte 0 and reads that one as a literal.
            if (*e == 0 || *e == 6) {
                for (unsigned k = (*e == 0 ? 0 : 1); k <= i; ++k) b[k] = t;
                if (*e == 6) {
                    auto v = byte();
                    if (!v) return std::unexpected(v.error());
                    b[0] = *v;
                }
                break;
            }
            if (*e == 7) return std::unexpected(PrcError::malformed("Double mantissa offset 7"));
            // Byte 7 is the highest there is: at i = 5 an offset of 2 still reaches it, while 3
            // would index past the array.
            if (i + *e >= 8) {
                return std::unexpected(PrcError::malformed("Double back-reference past the value"));
            }
            t = b[i + *e];
        }
        b[i] = t;
        // Leaves before the decrement, which would wrap the unsigned `i` past 0.
        if (i == 0) break;
    }
    pattern = 0;
    for (unsigned k = 0; k < 8; ++k) pattern |= static_cast<std::uint64_t>(b[k]) << (8 * k);
    return {};
}

std::expected<void, PrcError> BitReader::skip(std::uint64_t n, const char* label) {
    if (bits_left() < n) return std::unexpected(PrcError::truncated(label));
    advance(n);
    return {};
}

std::expected<void, PrcError> BitReader::charge_elements(std::uint64_t n) {
    // Compared before subtracting, so the unsigned budget cannot wrap, and a refused charge leaves
    // it as it was.
    if (n > elements_left_) return std::unexpected(PrcError::array_ceiling(kElementBudget));
    elements_left_ -= n;
    return {};
}

std::string utf8_replacing(std::span<const std::uint8_t> s) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        unsigned need = 0;
        // The range of the second byte, narrowed for four lead bytes: E0 and F0 would otherwise
        // admit overlong forms, ED surrogates and F4 values above U+10FFFF. Lead bytes C0, C1 and
        // F5 upwards match no branch and keep `need` at 0.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // The longest valid start of a sequence is replaced as one.
        std::size_t j = i + 1;
        bool whole = need > 0;
        for (unsigned k = 0; k < need; ++k, ++j) {
            const std::uint8_t lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
            if (j >= s.size() || s[j] < lower || s[j] > upper) {
                whole = false;
                break;
            }
        }
        // On a mismatch `j` stands on the offending byte, which is looked at again as a new start:
        // E2 82 41 becomes one replacement character followed by the letter A.
        if (whole) {
            out.append(reinterpret_cast<const char*>(s.data() + i), j - i);
        } else {
            out += kReplacement;
            if (need == 0) j = i + 1;
        }
        i = j;
    }
    return out;
}

}  // namespace dovel_prc
