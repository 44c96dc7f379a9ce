/*
 * Moves the cursor over literals, single white-space bytes and comments; an attempt that fails
 * leaves the position where it was.
 */
#include "lurra/syntax/byte_reader.h"

#include <array>
#include <cstring>

namespace lurra_syntax::byte_reader {
bool Reader::eat(Bytes literal) {
    for (std::size_t k = 0; k < literal.size(); ++k) {
        // "tr" against "true" runs out and sets the mark; "tx" fails at its second byte without
        // it.
        if (pos + k >= data.size()) {
            end_reached = true;
            return false;
        }
        if (data[pos + k] != literal[k]) return false;
    }
    pos += literal.size();
    return true;
}

bool Reader::read_white_space() {
    int b = peek();
    if (b < 0 || !is_white_space(static_cast<std::uint8_t>(b))) return false;
    ++pos;
    if (b == '\r' && pos < data.size() && data[pos] == '\n') ++pos;
    return true;
}

bool Reader::skip_comment() {
    if (peek() != '%') return false;
    ++pos;
    while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
    if (pos >= data.size()) end_reached = true;
    return true;
}

}  // namespace lurra_syntax::byte_reader
