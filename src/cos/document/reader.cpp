#include "cos/document/reader.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovel_cos::document::reader {

thread_local std::uint64_t LAST_HEADER_SCAN_SINGLE_PLACES = 0;

void Cursor::skip_ws() {
    while (pos < data.size()) {
        std::uint8_t b = data[pos];
        if (is_whitespace(b)) {
            ++pos;
        } else if (b == '%') {
            while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
}

std::string_view Cursor::token() {
    std::size_t s = pos;
    while (pos < data.size() && is_regular(data[pos])) ++pos;
    return {reinterpret_cast<const char*>(data.data()) + s, pos - s};
}

bool Cursor::eat_keyword(std::string_view kw) {
    skip_ws();
    if (data.size() - pos < kw.size()) return false;
    if (std::memcmp(data.data() + pos, kw.data(), kw.size()) != 0) return false;
    std::size_t after = pos + kw.size();
    if (after < data.size() && is_regular(data[after])) return false;
    pos = after;
    return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view t, std::uint64_t max) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

namespace {

// Whether a header may begin at `i`: a digit at the start of the file or
// after white space or '>'.
bool may_start(const std::uint8_t* d, std::size_t i) {
    return is_digit(d[i]) && (i == 0 || is_whitespace(d[i - 1]) || d[i - 1] == '>');
}

// The places where a header may begin, in file order. They are tried
// sixteen at a time, each with the byte before it: in compressed data, where
// digits are common but seldom follow white space, a place is looked at
// alone only where a header may begin. The last sixteen tried are kept, so
// that the places after a failed one come from the same look.
class HeaderStarts {
public:
    HeaderStarts(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}

    // The first place from `i` on, else the file's length.
    std::size_t next(std::size_t i) {
        if (i >= base_ && i - base_ < 16) {
            const unsigned left = mask_ & (~0u << (i - base_));
            if (left != 0) return found(base_ + static_cast<std::size_t>(__builtin_ctz(left)));
            i = base_ + 16;
        }
        if (i == 0 && n_ > 0) {
            if (may_start(d_, 0)) return found(0);
            ++LAST_HEADER_SCAN_SINGLE_PLACES;
            i = 1;
        }
#if defined(__SSE2__)
        const __m128i zero_digit = _mm_set1_epi8('0');
        const __m128i nine = _mm_set1_epi8(9);
        while (n_ - i >= 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_ + i));
            const __m128i x = _mm_sub_epi8(here, zero_digit);
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
            if (_mm_movemask_epi8(digit) != 0) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_ + i - 1));
                auto is = [&](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
                const __m128i before = _mm_or_si128(
                    _mm_or_si128(_mm_or_si128(is(0), is(9)), _mm_or_si128(is(10), is(12))),
                    _mm_or_si128(_mm_or_si128(is(13), is(32)), is('>')));
                const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(digit, before)));
                if (mask != 0) {
                    base_ = i;
                    mask_ = mask;
                    return found(i + static_cast<std::size_t>(__builtin_ctz(mask)));
                }
            }
            i += 16;
        }
#endif
        for (; i < n_; ++i) {
            if (may_start(d_, i)) return found(i);
            ++LAST_HEADER_SCAN_SINGLE_PLACES;
        }
        return n_;
    }

private:
    static std::size_t found(std::size_t at) {
        ++LAST_HEADER_SCAN_SINGLE_PLACES;
        return at;
    }

    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t base_ = SIZE_MAX;  // where the kept sixteen begin
    unsigned mask_ = 0;            // which of them may begin a header
};

// How common a byte is in PDF text, higher is rarer; bytes outside the
// ranking are rarer than every ranked one.
int rarity(std::uint8_t b) {
    static constexpr std::string_view kCommonFirst = " etaoinsrhldcumfpgwybvkxjqz";
    std::size_t i = kCommonFirst.find(static_cast<char>(b));
    return i == std::string_view::npos ? static_cast<int>(kCommonFirst.size())
                                       : static_cast<int>(i);
}

}  // namespace

std::optional<std::uint64_t> find(ByteSpan file, std::string_view needle, std::uint64_t start,
                                  std::uint64_t end) {
    std::uint64_t limit = end < file.size() ? end : file.size();
    if (needle.empty() || start >= limit || needle.size() > limit - start) return std::nullopt;
    std::size_t probe = 0;
    int best = -1;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        int r = rarity(static_cast<std::uint8_t>(needle[i]));
        if (r >= best) best = r, probe = i;
    }
    const std::uint8_t* base = file.data();
    const char pb = needle[probe];
    // The probe byte may stand from start + probe up to limit - len + probe.
    std::size_t from = static_cast<std::size_t>(start) + probe;
    std::size_t last = static_cast<std::size_t>(limit) - needle.size() + probe;
    while (from <= last) {
        const void* hit = std::memchr(base + from, pb, last - from + 1);
        if (!hit) return std::nullopt;
        std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        std::size_t cand = at - probe;
        if (std::memcmp(base + cand, needle.data(), needle.size()) == 0) return cand;
        from = at + 1;
    }
    return std::nullopt;
}

std::vector<ObjectHeader> object_headers(ByteSpan file) {
    std::vector<ObjectHeader> out;
    LAST_HEADER_SCAN_SINGLE_PLACES = 0;
    std::size_t i = 0;
    const std::size_t n = file.size();
    HeaderStarts starts(file.data(), n);
    while (i < n) {
        i = starts.next(i);
        if (i >= n) break;
        // Each of the two numbers is a run of digits that ends the word it
        // begins: the digits are stepped over, then the byte after them
        // must not go on the word.
        const std::uint8_t* d = file.data();
        std::size_t p = i + 1;
        while (p < n && is_digit(d[p])) ++p;
        if (p < n && is_regular(d[p])) {
            ++i;
            continue;
        }
        const std::string_view num(reinterpret_cast<const char*>(d) + i, p - i);
        Cursor c(file, p);
        c.skip_ws();
        const std::size_t g = c.pos;
        while (c.pos < n && is_digit(d[c.pos])) ++c.pos;
        const std::string_view gen(reinterpret_cast<const char*>(d) + g, c.pos - g);
        if (gen.empty() || (c.pos < n && is_regular(d[c.pos])) || !c.eat_keyword("obj")) {
            ++i;
            continue;
        }
        auto number = parse_decimal(num, std::numeric_limits<std::uint32_t>::max());
        if (number) {
            auto g = parse_decimal(gen, std::numeric_limits<std::uint16_t>::max());
            out.push_back({i, static_cast<std::uint32_t>(*number),
                           static_cast<std::uint16_t>(g.value_or(0)), c.pos});
        }
        i = c.pos;
    }
    return out;
}

std::optional<std::pair<std::uint32_t, std::uint16_t>> indexed_header_reference(
    ByteSpan file, std::uint32_t expected, std::uint64_t offset) {
    if (offset > file.size()) return std::nullopt;
    std::size_t avail = file.size() - static_cast<std::size_t>(offset);
    ByteSpan window = file.subspan(static_cast<std::size_t>(offset),
                                   avail < kHeaderProbeWindow ? avail : kHeaderProbeWindow);
    Cursor c(window, 0);
    c.skip_ws();
    auto num = parse_decimal(c.token(), std::numeric_limits<std::uint32_t>::max());
    if (!num) return std::nullopt;
    c.skip_ws();
    auto gen = parse_decimal(c.token(), std::numeric_limits<std::uint16_t>::max());
    if (!gen) return std::nullopt;
    if (*num != expected || !c.eat_keyword("obj")) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
}

}  // namespace dovel_cos::document::reader
