/*
 * Turns filter names into kinds and back, and builds and words the errors that decoders and
 * encoders report. Parsing drops one slash, searches the name table, and otherwise keeps the
 * cleaned-up text in an Other filter. The same table serves the reverse lookup by position, so its
 * order is tied to the Kind enumerators. Each error factory fills just the fields that message()
 * reads for its kind.
 */
#include "filters/filter.h"

#include <fmt/format.h>

#include <array>

namespace dovel_filters {
namespace {

struct NameEntry {
    std::string_view name;
    Filter::Kind kind;
};

// Full names first, then the inline-image abbreviations.
constexpr std::array<NameEntry, 17> kNames{{
    {"FlateDecode", Filter::Flate},
    {"LZWDecode", Filter::Lzw},
    {"ASCIIHexDecode", Filter::AsciiHex},
    {"ASCII85Decode", Filter::Ascii85},
    {"RunLengthDecode", Filter::RunLength},
    {"DCTDecode", Filter::Dct},
    {"JPXDecode", Filter::Jpx},
    {"JBIG2Decode", Filter::Jbig2},
    {"CCITTFaxDecode", Filter::CcittFax},
    {"Crypt", Filter::Crypt},
    {"Fl", Filter::Flate},
    {"LZW", Filter::Lzw},
    {"AHx", Filter::AsciiHex},
    {"A85", Filter::Ascii85},
    {"RL", Filter::RunLength},
    {"DCT", Filter::Dct},
    {"CCF", Filter::CcittFax},
}};

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start one,
        // such as a stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok) {
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0,
            // below the two-byte minimum 0x80.
            ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so the bytes after it are examined afresh: E2 82 41 gives
            // two U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

}  // namespace

Filter Filter::other(std::string name) {
    Filter f(Kind::Other);
    f.text_ = std::move(name);
    return f;
}

Filter Filter::from_name(std::string_view name) {
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    for (const auto& e : kNames) {
        if (e.name == name) return Filter(e.kind);
    }
    return other(valid_utf8(name));
}

Filter Filter::from_name(ByteView name) {
    return from_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::string_view Filter::name() const {
    // This view points into the filter's own string, so it must not outlive the filter; the table
    // names are literals.
    if (kind_ == Kind::Other) return text_;
    // Indexing works because the first ten entries follow the order of the Kind enumerators:
    // CcittFax is 8, and entry 8 is "CCITTFaxDecode". A new kind needs its full name at the
    // matching position, ahead of the abbreviations.
    return kNames[static_cast<std::size_t>(kind_)].name;
}

FilterError FilterError::corrupt(std::string_view filter_name, std::string detail) {
    FilterError e(Kind::Corrupt);
    e.name_ = std::string(filter_name);
    e.detail_ = std::move(detail);
    return e;
}

FilterError FilterError::limit(std::uint64_t bytes) {
    FilterError e(Kind::Limit);
    e.limit_ = bytes;
    return e;
}

FilterError FilterError::unsupported(std::string text) {
    FilterError e(Kind::Unsupported);
    e.name_ = std::move(text);
    return e;
}

FilterError FilterError::image_work() { return FilterError(Kind::ImageWork); }

std::string FilterError::message() const {
    switch (kind_) {
        case Kind::Corrupt:
            return fmt::format("{}: corrupt data: {}", name_, detail_);
        case Kind::Limit:
            return fmt::format("decoded output exceeds the limit of {} bytes", limit_);
        case Kind::Unsupported:
            return fmt::format("unsupported filter: {}", name_);
        case Kind::ImageWork:
            break;
    }
    return "more image decoding than one operation may do";
}

}  // namespace dovel_filters
