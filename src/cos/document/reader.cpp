#include "cos/document/reader.h"

#include <cstring>
#include <limits>

namespace dovel_cos::document::reader {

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

// Whether one of the eight bytes at `p` may be a digit: the bytes are made
// 0-9 for a digit by the XOR, and a byte below 10 sets its top bit in the
// subtraction (a digit never goes unseen; a byte after one may be taken for
// one, which only ends the fast pass early).
bool digit_in_eight(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    return ((x - 0x0A0A0A0A0A0A0A0AULL) & ~x & 0x8080808080808080ULL) != 0;
}

bool all_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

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
    std::size_t i = 0;
    const std::size_t n = file.size();
    while (i < n) {
        // Only a digit can start a header: the bytes before the next one are
        // passed over without the rest of the checks.
        while (i < n && !is_digit(file[i])) {
            ++i;
            while (n - i >= 8 && !digit_in_eight(file.data() + i)) i += 8;
        }
        if (i >= n) break;
        bool candidate = i == 0 || is_whitespace(file[i - 1]) || file[i - 1] == '>';
        if (!candidate) {
            ++i;
            continue;
        }
        Cursor c(file, i);
        std::string_view num = c.token();
        if (!all_digits(num)) {
            ++i;
            continue;
        }
        c.skip_ws();
        std::string_view gen = c.token();
        if (!all_digits(gen) || !c.eat_keyword("obj")) {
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
