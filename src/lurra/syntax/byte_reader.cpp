#include "lurra/syntax/byte_reader.h"

#include <array>
#include <cstring>

namespace lurra_syntax::byte_reader {
namespace {

constexpr std::array<bool, 256> make_table(bool white) {
    std::array<bool, 256> t{};
    const char* ws = "\x00\x09\x0a\x0c\x0d\x20";
    const char* delims = "%()/<>[]{}";
    for (int b = 0; b < 256; ++b) t[b] = !white;
    for (int k = 0; k < 6; ++k) t[static_cast<unsigned char>(ws[k])] = white;
    if (!white)
        for (const char* d = delims; *d; ++d) t[static_cast<unsigned char>(*d)] = false;
    return t;
}

constexpr auto kWhite = make_table(true);
constexpr auto kRegular = make_table(false);

}  // namespace

bool is_white_space(std::uint8_t b) { return kWhite[b]; }
bool is_regular(std::uint8_t b) { return kRegular[b]; }
bool is_delimiter(std::uint8_t b) { return !kWhite[b] && !kRegular[b]; }

int Reader::peek() {
    if (pos >= data.size()) {
        end_reached = true;
        return -1;
    }
    return data[pos];
}

int Reader::peek_at(std::size_t k) const {
    return pos + k < data.size() ? data[pos + k] : -1;
}

bool Reader::eat(Bytes literal) {
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (pos + k >= data.size()) {
            end_reached = true;
            return false;
        }
        if (data[pos + k] != literal[k]) return false;
    }
    pos += literal.size();
    return true;
}

bool Reader::eat(const char* literal) {
    return eat(Bytes(reinterpret_cast<const std::uint8_t*>(literal), std::strlen(literal)));
}

void Reader::skip_white_spaces_and_comments() {
    while (pos < data.size()) {
        std::uint8_t b = data[pos];
        if (kWhite[b]) {
            ++pos;
        } else if (b == '%') {
            skip_comment();
        } else {
            return;
        }
    }
    end_reached = true;
}

bool Reader::read_white_space() {
    int b = peek();
    if (b < 0 || !kWhite[b]) return false;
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
