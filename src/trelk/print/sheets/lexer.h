// The print reader's lexer: a cursor over borrowed bytes (the whole file or a
// decoded object stream) with limits of its own on the objects it starts and
// the source bytes it is charged for. Skipped white space and comments and
// the text of every number, name and string token are charged; reaching a
// limit sets `exceeded`, which is never cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trelk/print/sheets/obj.h"

namespace trelk_print::sheets {

struct Budget;

class Lexer {
public:
    // The fixed limits of short auxiliary lexers, and the most any one
    // object may use.
    static constexpr std::uint64_t kMaxObjects = 32'000;
    static constexpr std::uint64_t kMaxBytes = 1'048'576;
    // Arrays and dictionaries nest at most this many levels below the top.
    static constexpr int kMaxDepth = 64;

    // A lexer with the fixed limits.
    Lexer(std::span<const std::uint8_t> data, std::uint64_t pos);
    Lexer(std::span<const std::uint8_t> data, std::uint64_t pos, std::uint64_t max_objects, std::uint64_t max_bytes);
    // A lexer with the limits the budget leaves for one object.
    static Lexer within(std::span<const std::uint8_t> data, std::uint64_t pos, const Budget& budget);

    std::span<const std::uint8_t> data;
    std::uint64_t pos = 0;
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
    std::uint64_t max_objects = kMaxObjects;
    std::uint64_t max_bytes = kMaxBytes;
    bool exceeded = false;

    // One object at the cursor; the top-level call passes depth 0.
    std::optional<Obj> object(int depth);
    // Skips white space and comments, then consumes `word` when it stands
    // there followed by a delimiter, white space or the end.
    bool keyword(std::string_view word);
    // Skips white space and comments, then reads a word of decimal digits;
    // on failure the cursor stays just after the white space.
    std::optional<std::uint64_t> unsigned_();
    // The run of regular bytes at the cursor (empty at a delimiter).
    std::string_view word();
    // Skips white space and comments (charged, within what is left of
    // `max_bytes`).
    void skip();

    // Token readers of `object`; each starts at its opening byte.
    std::optional<std::string> name();
    std::optional<std::string> literal();
    std::optional<std::string> hex();
    std::optional<Dict> dict_body(int depth);

    bool at_end() const { return pos >= data.size(); }

private:
    // Charges `n` token bytes; false (exceeded) when that would pass the limit.
    bool charge(std::uint64_t n);
    std::optional<Obj> number_or_ref();
};

// NUL, HT, LF, FF, CR, SP.
inline bool is_white(std::uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
inline bool is_delimiter(std::uint8_t c) {
    return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}

}  // namespace trelk_print::sheets
