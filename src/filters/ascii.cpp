/*
 * Converts bytes to and from the ASCIIHex and ASCII85 text forms. Both decoders pass over the
 * input once, skip white space, stop at the end mark and write through a Sink bound to limit. They
 * return the whole output, a corruption error together with the bytes decoded so far, or a limit
 * failure. Input that ends without its mark is accepted, while the encoders always write one.
 */
#include "filters/ascii.h"

#include <fmt/format.h>

#include <array>

#include "filters/sink.h"

namespace dovel_filters {
namespace {

// Byte classes: 0-15 hexadecimal digit values, then these.
constexpr std::uint8_t kSpace = 16;
// The classes above 15 cannot collide with digit values, so c < 16 alone identifies a digit.
constexpr std::uint8_t kEndMark = 17;
constexpr std::uint8_t kBad = 18;

constexpr bool is_space(std::uint8_t b) {
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr std::array<std::uint8_t, 256> kHexClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        if (b >= '0' && b <= '9') t[i] = b - '0';
        else if (b >= 'a' && b <= 'f') t[i] = b - 'a' + 10;
        else if (b >= 'A' && b <= 'F') t[i] = b - 'A' + 10;
        else if (is_space(b)) t[i] = kSpace;
        else if (b == '>') t[i] = kEndMark;
        else t[i] = kBad;
    }
    return t;
}();

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

namespace ascii_hex {

StageResult decode(ByteView data, std::uint64_t limit) {
    constexpr std::string_view kName = "ASCIIHexDecode";
    Sink out(limit, data.size() / 2);
    // The first digit of a pair, or -1 when none is waiting; 0 is a real digit and could not serve
    // as the mark.
    int high = -1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t c = kHexClass[data[i]];
        if (c < 16) {
            if (high < 0) {
                high = c;
            } else {
                if (!out.put(static_cast<std::uint8_t>((high << 4) | c))) return fail_limit(limit);
                high = -1;
            }
        } else if (c == kEndMark) {
            break;
        } else if (c == kBad) {
            return fail(out.take(), FilterError::corrupt(kName, fmt::format("invalid character 0x{:02x} at offset {}",
                                                                            data[i], i)));
        }
    }
    // An odd last digit counts as the high half with 0 below it: 7 alone gives 0x70.
    if (high >= 0 && !out.put(static_cast<std::uint8_t>(high << 4))) return fail_limit(limit);
    return out.take();
}

ByteVec encode(ByteView data) {
    ByteVec out;
    out.reserve(2 * data.size() + data.size() / 32 + 1);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Breaks go before bytes 32, 64 and so on, so there is none at the start or just before
        // the end mark.
        if (i != 0 && i % 32 == 0) out.push_back('\n');
        out.push_back(static_cast<std::uint8_t>(kHexDigits[data[i] >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHexDigits[data[i] & 15]));
    }
    out.push_back('>');
    return out;
}

}  // namespace ascii_hex

namespace ascii85 {
namespace {

constexpr std::string_view kName = "ASCII85Decode";

// Writes the top n bytes of v, highest first: 0x4D616E00 with n = 3 gives 4D 61 6E. False means
// the sink gave no room, which callers report as the limit failure.
bool put_group(Sink& out, std::uint32_t v, unsigned n) {
    std::uint8_t* p = out.room(n);
    if (p == nullptr) return false;
    for (unsigned k = 0; k < n; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    return true;
}

}  // namespace

StageResult decode(ByteView data, std::uint64_t limit) {
    std::size_t start = 0;
    while (start < data.size() && is_space(data[start])) ++start;
    if (data.size() - start >= 2 && data[start] == '<' && data[start + 1] == '~') start += 2;
    const ByteView in = data.subspan(start);
    // An estimate that can fall short, as each 'z' turns one character into four bytes.
    Sink out(limit, sat_add(4 * (in.size() / 5), 4));
    std::uint64_t group = 0;
    unsigned digits = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t b = in[i];
        if (b >= '!' && b <= 'u') {
            // Needs 64 bits: five digits reach 85^5 - 1 = 4437053124, which is above 2^32 and
            // would wrap unnoticed.
            group = group * 85 + (b - 33);
            if (++digits == 5) {
                if (group > 0xFFFFFFFFu)
                    return fail(out.take(), FilterError::corrupt(kName, fmt::format("group ending at {} exceeds 2^32", i)));
                if (!put_group(out, static_cast<std::uint32_t>(group), 4)) return fail_limit(limit);
                group = 0;
                digits = 0;
            }
        } else if (b == 'z') {
            if (digits != 0)
                return fail(out.take(), FilterError::corrupt(kName, fmt::format("'z' inside a group at {}", i)));
            if (!put_group(out, 0, 4)) return fail_limit(limit);
        } else if (b == '~') {
            break;
        } else if (!is_space(b)) {
            return fail(out.take(), FilterError::corrupt(kName, fmt::format("invalid character 0x{:02x} at {}", b, i)));
        }
    }
    if (digits == 1) return fail(out.take(), FilterError::corrupt(kName, "final group has a single character"));
    if (digits > 1) {
        // Pads with the highest digit so that cutting the low bytes restores the original. Byte
        // 0x01 is coded as digits 0 and 27; padding with 84 gives 17195499, whose top byte is 1,
        // while padding with 0 would give 16581375 and a top byte of 0.
        for (unsigned k = digits; k < 5; ++k) group = group * 85 + 84;
        if (group > 0xFFFFFFFFu) return fail(out.take(), FilterError::corrupt(kName, "final group exceeds 2^32"));
        if (!put_group(out, static_cast<std::uint32_t>(group), digits - 1)) return fail_limit(limit);
    }
    return out.take();
}

ByteVec encode(ByteView data) {
    ByteVec out;
    out.reserve(5 * data.size() / 4 + data.size() / 60 + 8);
    std::size_t column = 0;
    auto put = [&](std::uint8_t c) {
        if (column == 75) {
            out.push_back('\n');
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? data[i + k] : 0);
        // Only a full group may be shortened, since 'z' decodes to four bytes; a lone zero byte
        // becomes "!!".
        if (n == 4 && v == 0) {
            put('z');
            continue;
        }
        std::uint8_t digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<std::uint8_t>(v % 85 + 33);
            v /= 85;
        }
        for (std::size_t k = 0; k < n + 1; ++k) put(digits[k]);
    }
    // Bypasses put so that no line break can split the two-character end mark.
    out.push_back('~');
    out.push_back('>');
    return out;
}

}  // namespace ascii85
}  // namespace dovel_filters
