/*
 * Reads names from the byte stream and decodes their "#" escapes. Name::read takes "/" and the
 * regular bytes after it, and borrows that run from the reader's data unless it holds a "#", when
 * new_escaped builds an owned copy. A borrowed name is therefore only valid while the data read
 * stays alive. as_str checks the bytes as UTF-8 on each call.
 */
#include "lurra/syntax/object/name.h"

#include <algorithm>
#include <cstring>

namespace lurra_syntax::object {

using byte_reader::is_regular;

namespace {

int hex_value(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

bool valid_utf8(Bytes b) {
    std::size_t k = 0;
    while (k < b.size()) {
        const std::uint8_t c = b[k];
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++k;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t j = 1; j <= n; ++j) {
            if (k + j >= b.size() || (b[k + j] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[k + j] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. The bytes C0 80,
        // for example, decode to 0, which is below 0x80 and so has no right to two bytes.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        k += n + 1;
    }
    return true;
}

}  // namespace

// Compares contents only, so a borrowed text equals an owned one with the same bytes.
bool operator==(const ByteText& a, const ByteText& b) {
    Bytes x = a.bytes(), y = b.bytes();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

namespace name {

std::optional<Name> Name::new_escaped(Bytes raw) {
    std::vector<std::uint8_t> out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        // A "#" not followed by two hex digits stands for itself, as the
        // object reader of the file takes it.
        const int hi = raw[k] == '#' && k + 2 < raw.size() ? hex_value(raw[k + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(raw[k + 2]) : -1;
        if (lo < 0) {
            out.push_back(raw[k]);
            continue;
        }
        // For "A#42", hi is 4 and lo is 2, giving byte 66, so the name becomes "AB".
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        k += 2;
    }
    return Name{ByteText::owned(std::move(out))};
}

std::optional<Name> Name::read(Reader& r) {
    if (r.peek() != '/') return std::nullopt;
    const std::size_t start = ++r.pos;
    r.skip_while(is_regular);
    Bytes run = r.data.subspan(start, r.pos - start);
    // The empty test comes first so that memchr is not handed an empty run; "/" alone is a valid,
    // empty name.
    if (run.empty() || std::memchr(run.data(), '#', run.size()) == nullptr)
        return Name{ByteText::borrowed(run)};
    return new_escaped(run);
}

std::string_view Name::as_str() const {
    if (valid_utf8(bytes())) return view();
    return "{non-ascii key}";
}

}  // namespace name
}  // namespace lurra_syntax::object
