// Text decoding and encoding of PdfString.
#include <algorithm>
#include <array>

#include "cos/object.h"
#include "cos/utf8.h"

namespace dovel_cos::object {

namespace {

using utf8::kReplacement;

// PDFDocEncoding bytes 0x18-0x1F and 0x80-0xA0; every other byte maps to the
// code point of the same value.
constexpr std::array<char32_t, 8> kDoc18 = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                            0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 33> kDoc80 = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};

// The two tables are indexed by the distance from the start of their range, so 0x80 reads slot 0
// (U+2022) and 0xA0 reads slot 32 (U+20AC). 0x9F lands on the table's U+FFFD entry.
char32_t pdfdoc(std::uint8_t b) {
    if (b >= 0x18 && b <= 0x1F) return kDoc18[b - 0x18];
    if (b >= 0x80 && b <= 0xA0) return kDoc80[b - 0x80];
    return b;
}

// Pure ASCII is valid UTF-8 too, yet gives false here, so that text_chars reads it as
// PDFDocEncoding, where a byte such as 0x18 has a meaning of its own (U+02D8).
bool valid_utf8_with_high_byte(std::span<const std::uint8_t> in) {
    bool high = false;
    while (!in.empty()) {
        if (in[0] < 0x80) {
            in = in.subspan(1);
            continue;
        }
        high = true;
        utf8::Step s = utf8::step(in);
        if (!s.ok) return false;
        in = in.subspan(s.used);
    }
    return high;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The consumer side of text_chars: drops leading U+FEFF when asked.
class TextReader {
public:
    explicit TextReader(TextChars tc) : chars_(tc.chars), dropping_(tc.drop_leading_bom) {}
    std::optional<char32_t> next() {
        auto c = chars_.next();
        while (dropping_ && c && *c == 0xFEFF) c = chars_.next();
        // Cleared after the first character, so a U+FEFF further on in the text is kept as
        // content.
        dropping_ = false;
        return c;
    }

private:
    Decode chars_;
    bool dropping_;
};

}  // namespace

std::optional<char32_t> Decode::next() {
    switch (mode_) {
        case Mode::Utf16: {
            // Takes the unit put back by an earlier call first, otherwise the next two bytes, high
            // byte first.
            auto unit = [this]() -> std::optional<std::uint16_t> {
                if (buffered_) {
                    auto u = *buffered_;
                    buffered_.reset();
                    return u;
                }
                // A single byte left over at the end counts as the end: FE FF 00 41 00 reads as
                // "A".
                if (rest_.size() < 2) return std::nullopt;
                std::uint16_t u = static_cast<std::uint16_t>((rest_[0] << 8) | rest_[1]);
                rest_ = rest_.subspan(2);
                return u;
            };
            auto u = unit();
            if (!u) return std::nullopt;
            if (*u < 0xD800 || *u > 0xDFFF) return *u;
            // A low surrogate with no high one before it stands for no character.
            if (*u >= 0xDC00) return kReplacement;
            auto low = unit();
            if (!low) return kReplacement;
            if (*low >= 0xDC00 && *low <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                return 0x10000 + ((char32_t{*u} - 0xD800) << 10) + (*low - 0xDC00);
            }
            // The unit after an unpaired high surrogate is not consumed with it: D83D 0041 gives
            // U+FFFD now and "A" on the next call.
            buffered_ = *low;
            return kReplacement;
        }
        case Mode::Utf8Lossy:
        case Mode::Utf8: {
            if (rest_.empty()) return std::nullopt;
            utf8::Step s = utf8::step(rest_);
            // A step uses at least one byte even for ill-formed input, so repeated calls reach the
            // end.
            rest_ = rest_.subspan(s.used);
            return s.c;
        }
        case Mode::PdfDoc: {
            if (rest_.empty()) return std::nullopt;
            std::uint8_t b = rest_[0];
            rest_ = rest_.subspan(1);
            return pdfdoc(b);
        }
    }
    return std::nullopt;
}

// The byte-order marks are tested before the UTF-8 check, because EF BB BF is itself valid UTF-8
// and would otherwise be taken for unmarked text.
TextChars PdfString::text_chars() const {
    std::span<const std::uint8_t> b = bytes;
    Decode::Mode mode;
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        b = b.subspan(2);
        mode = Decode::Mode::Utf16;
    } else if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        b = b.subspan(3);
        mode = Decode::Mode::Utf8Lossy;
    } else if (valid_utf8_with_high_byte(b)) {
        mode = Decode::Mode::Utf8;
    } else {
        mode = Decode::Mode::PdfDoc;
    }
    return TextChars{Decode(b, mode), true};
}

std::string PdfString::to_text() const {
    // Printable ASCII, tabs and line ends read as themselves in every
    // encoding a text string may have (no byte-order mark, no UTF-8, no
    // PDFDocEncoding byte of its own): copied as they are. A field's long
    // plain value is read this way each time the form is listed.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D;
    });
    if (plain) return std::string(bytes.begin(), bytes.end());
    std::string out;
    // A starting size, not a bound: one PDFDocEncoding byte can become three bytes of UTF-8.
    out.reserve(bytes.size());
    TextReader r(text_chars());
    while (auto c = r.next()) utf8::append(*c, out);
    return out;
}

// Compares code points one by one without building either text. Ill-formed bytes in the argument
// count as U+FFFD.
bool PdfString::text_eq(std::string_view utf8) const {
    TextReader r(text_chars());
    Decode other(as_bytes(utf8), Decode::Mode::Utf8Lossy);
    for (;;) {
        auto a = r.next();
        auto b = other.next();
        // Equal only when both sides end together; if one ends first, it is a mere prefix of the
        // other.
        if (!a || !b) return !a && !b;
        if (*a != *b) return false;
    }
}

// Text made up of bytes that to_text copies unchanged is stored as it is; anything else becomes
// big-endian UTF-16 behind a FE FF mark, which text_chars recognises.
PdfString PdfString::text(std::string_view utf8) {
    bool plain = true;
    for (unsigned char c : utf8) {
        if (!((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D)) {
            plain = false;
            break;
        }
    }
    if (plain) return PdfString::from_bytes(utf8);
    std::vector<std::uint8_t> out{0xFE, 0xFF};
    // Enough for any input: a UTF-8 byte leads to at most one two-byte unit, and a four-byte
    // character to two units.
    out.reserve(2 + utf8.size() * 2);
    Decode d(as_bytes(utf8), Decode::Mode::Utf8Lossy);
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    };
    while (auto c = d.next()) {
        if (*c >= 0x10000) {
            // U+1F600 leaves v = 0xF600, whose upper bits give D83D and lower ten bits DE00.
            char32_t v = *c - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(*c);
        }
    }
    return PdfString(std::move(out));
}

}  // namespace dovel_cos::object
