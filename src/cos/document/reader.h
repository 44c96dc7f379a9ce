// Readers over raw file bytes that work without the cross-reference data:
// the object-header scan, the forward byte search and the header probe, plus
// the small byte-class and token helpers the cross-reference readers share.
//
// All functions here are pure reads of an immutable buffer; any number of
// threads may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_cos::document::reader {

using ByteSpan = std::span<const std::uint8_t>;

// At most this many bytes are examined by `indexed_header_reference`.
inline constexpr std::size_t kHeaderProbeWindow = 128;

// One object header found by the scan, in file order.
struct ObjectHeader {
    std::uint64_t start = 0;       // offset of the first digit of the number
    std::uint32_t number = 0;      // object number
    std::uint16_t generation = 0;  // 0 when its digits exceed 65535
    std::uint64_t end = 0;         // offset just after the keyword obj
    bool operator==(const ObjectHeader&) const = default;
};

// Every object header of the file, in file order.
std::vector<ObjectHeader> object_headers(ByteSpan file);

// The places the calling thread's last `object_headers` looked at one by one
// (the others it passes sixteen at a time, a place with its byte before).
extern thread_local std::uint64_t LAST_HEADER_SCAN_SINGLE_PLACES;

// Offset of the first occurrence of `needle` lying completely inside
// [start, min(end, file length)), or none. An empty needle finds nothing.
std::optional<std::uint64_t> find(ByteSpan file, std::string_view needle, std::uint64_t start,
                                  std::uint64_t end);

// (number, generation) when an object header naming `expected` begins at
// `offset` (whitespace and comments may precede it), looking at no more than
// 128 bytes; else none.
std::optional<std::pair<std::uint32_t, std::uint16_t>> indexed_header_reference(
    ByteSpan file, std::uint32_t expected, std::uint64_t offset);

// ---- byte classes and tokens shared by the readers of this module ----

inline bool is_whitespace(std::uint8_t b) {
    return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}
inline bool is_delimiter(std::uint8_t b) {
    return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' ||
           b == '}' || b == '/' || b == '%';
}
inline bool is_regular(std::uint8_t b) { return !is_whitespace(b) && !is_delimiter(b); }
inline bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// A cursor over a byte span with the lexer's whitespace, comment, token and
// keyword rules. `pos` never exceeds the span's length.
struct Cursor {
    ByteSpan data;
    std::size_t pos = 0;

    Cursor(ByteSpan d, std::uint64_t start)
        : data(d), pos(start > d.size() ? d.size() : static_cast<std::size_t>(start)) {}

    bool at_end() const { return pos >= data.size(); }
    // Steps over whitespace and comments (a comment's end-of-line byte is
    // stepped over as whitespace).
    void skip_ws();
    // The maximal run of regular bytes at the position; nothing is skipped first.
    std::string_view token();
    // Skips whitespace and comments, then consumes `kw` when it stands there
    // followed by the end, whitespace or a delimiter.
    bool eat_keyword(std::string_view kw);
};

// An unsigned decimal with an optional leading plus that fits `max`; none for
// anything else (empty, a lone sign, other characters, overflow).
std::optional<std::uint64_t> parse_decimal(std::string_view token, std::uint64_t max);

}  // namespace dovel_cos::document::reader
