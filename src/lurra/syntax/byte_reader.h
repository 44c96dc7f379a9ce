// The renderer reader's byte cursor: PDF character classes, white space,
// comments. Everything here is silent: operations succeed or fail, and set
// the end-reached mark instead of reading past the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lurra_syntax::byte_reader {

using Bytes = std::span<const std::uint8_t>;

// Arrays and dictionaries open inside each other on one reader; the 129th fails.
inline constexpr std::size_t NESTING_LIMIT = 128;

bool is_white_space(std::uint8_t b);
bool is_delimiter(std::uint8_t b);
// Neither white space nor a delimiter (bytes 0x80-0xFF included).
bool is_regular(std::uint8_t b);

// A cheap, copyable cursor over borrowed bytes.
struct Reader {
    Bytes data;
    std::size_t pos = 0;
    std::size_t nesting = 0;
    bool end_reached = false;

    Reader() = default;
    explicit Reader(Bytes d) : data(d) {}

    bool at_end() const { return pos >= data.size(); }
    std::size_t remaining() const { return pos >= data.size() ? 0 : data.size() - pos; }
    // The byte at the position; at the end sets the mark and gives -1.
    int peek();
    // The byte at position + k, or -1 (no mark).
    int peek_at(std::size_t k) const;
    // Consumes `literal` when the data continues with it. Running out sets
    // the mark.
    bool eat(Bytes literal);
    bool eat(const char* literal);
    // Steps over the bytes while `pred` holds.
    template <class Pred>
    void skip_while(Pred pred) {
        while (pos < data.size() && pred(data[pos])) ++pos;
        if (pos >= data.size()) end_reached = true;
    }

    // Any mix of white space and comments.
    void skip_white_spaces_and_comments();
    // Exactly one white-space byte (CR LF counts as one).
    bool read_white_space();
    // A "%" and everything up to the next CR or LF.
    bool skip_comment();
};

}  // namespace lurra_syntax::byte_reader
