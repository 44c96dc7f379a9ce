// The renderer reader's byte cursor: PDF character classes, white space,
// comments. Everything here is silent: operations succeed or fail, and set
// the end-reached mark instead of reading past the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <array>
#include <span>
#include <string_view>

#include "platform/byte_runs.h"

namespace lurra_syntax::byte_reader {

using Bytes = std::span<const std::uint8_t>;

// Arrays and dictionaries open inside each other on one reader; the 129th fails.
inline constexpr std::size_t NESTING_LIMIT = 128;

namespace detail {
// 0 white space, 1 delimiter, 2 regular.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (auto& c : t) c = 2;
    for (unsigned char w : {0, 9, 10, 12, 13, 32}) t[w] = 0;
    for (unsigned char d : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[d] = 1;
    return t;
}
inline constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();
}  // namespace detail

inline bool is_white_space(std::uint8_t b) { return detail::CLASSES[b] == 0; }
inline bool is_delimiter(std::uint8_t b) { return detail::CLASSES[b] == 1; }
// Neither white space nor a delimiter (bytes 0x80-0xFF included).
inline bool is_regular(std::uint8_t b) { return detail::CLASSES[b] == 2; }

// A cheap, copyable cursor over borrowed bytes.
struct Reader {
    Bytes data;
    std::size_t pos = 0;
    std::size_t nesting = 0;
    bool end_reached = false;
    // A skip stopped at an array or dictionary nested past NESTING_LIMIT;
    // `pos` is then just inside that value's opening bracket.
    bool too_deep = false;

    Reader() = default;
    explicit Reader(Bytes d) : data(d) {}

    bool at_end() const { return pos >= data.size(); }
    std::size_t remaining() const { return pos >= data.size() ? 0 : data.size() - pos; }
    // The byte at the position; at the end sets the mark and gives -1.
    int peek() {
        if (pos >= data.size()) {
            end_reached = true;
            return -1;
        }
        return data[pos];
    }
    // The byte at position + k, or -1 (no mark).
    int peek_at(std::size_t k) const { return pos + k < data.size() ? data[pos + k] : -1; }
    // Consumes `literal` when the data continues with it. Running out sets
    // the mark.
    bool eat(Bytes literal);
    bool eat(std::string_view literal) {
        return eat(Bytes(reinterpret_cast<const std::uint8_t*>(literal.data()), literal.size()));
    }
    // Steps over the bytes while `pred` holds.
    template <class Pred>
    void skip_while(Pred pred) {
        // Locals: stores through the byte pointer would otherwise make the
        // compiler reload the position and the data on every byte.
        const std::uint8_t* d = data.data();
        const std::size_t n = data.size();
        std::size_t p = pos;
        while (p < n && pred(d[p])) ++p;
        pos = p;
        if (p >= n) end_reached = true;
    }

    // Steps over white space, as `skip_while(is_white_space)` does; a long
    // run of one white-space byte (padding) is passed eight bytes at a time.
    void skip_white_spaces() { skip_spaces<past_run>(); }
    // Past the white-space byte at `p` and the bytes equal to it that follow
    // it, taken eight at a time (the rest are left to the caller's loop).
    static std::size_t past_run(const std::uint8_t* d, std::size_t n, std::size_t p) {
        const std::uint8_t b = d[p++];
        if (p < n && d[p] == b) {
            const std::uint64_t run = b * 0x0101010101010101ULL;
            std::uint64_t word;
            while (n - p >= 8 && (std::memcpy(&word, d + p, 8), word == run)) p += 8;
        }
        return p;
    }
    // Any mix of white space and comments.
    void skip_white_spaces_and_comments() { skip_spaces_and_comments<past_run>(); }
    // As `skip_white_spaces_and_comments`, where padding may stand (after a
    // stream's data or an object): a run of one byte of any length is passed
    // whole, by comparing it with itself.
    void skip_padding_and_comments() { skip_spaces_and_comments<past_padding>(); }
    // As `skip_white_spaces`, where padding may stand.
    void skip_padding() { skip_spaces<past_padding>(); }
    // Past the white-space byte at `p` and every byte equal to it after it.
    static std::size_t past_padding(const std::uint8_t* d, std::size_t n, std::size_t p) {
        if (p + 1 < n && d[p + 1] == d[p]) return dovel_platform::byte_runs::past_repeats(d, n, p);
        return p + 1;
    }
    // Exactly one white-space byte (CR LF counts as one).
    bool read_white_space();
    // A "%" and everything up to the next CR or LF.
    bool skip_comment();

private:
    template <std::size_t (*Past)(const std::uint8_t*, std::size_t, std::size_t)>
    void skip_spaces() {
        const std::uint8_t* d = data.data();
        const std::size_t n = data.size();
        std::size_t p = pos;
        while (p < n && detail::CLASSES[d[p]] == 0) p = Past(d, n, p);
        pos = p;
        if (p >= n) end_reached = true;
    }
    template <std::size_t (*Past)(const std::uint8_t*, std::size_t, std::size_t)>
    void skip_spaces_and_comments() {
        const std::uint8_t* d = data.data();
        const std::size_t n = data.size();
        std::size_t p = pos;
        while (p < n) {
            const std::uint8_t b = d[p];
            if (detail::CLASSES[b] == 0) {
                p = Past(d, n, p);
            } else if (b == '%') {
                pos = p;
                skip_comment();
                p = pos;
            } else {
                pos = p;
                return;
            }
        }
        pos = p;
        end_reached = true;
    }
};

}  // namespace lurra_syntax::byte_reader
