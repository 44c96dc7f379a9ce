#include "organize/info.h"

namespace dovel_organize {

namespace {

bool is_space_or_nul(char32_t c) {
    switch (c) {
        case 0: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85:
        case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Whether the UTF-8 text holds a character other than NUL or white space.
bool has_content(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = b < 0x80 ? b : b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (!is_space_or_nul(c)) return true;
        i += len;
    }
    return false;
}

}  // namespace

std::optional<std::string> info(const dovel_cos::document::Document& doc, std::string_view key) {
    const auto* entry = doc.trailer.get("Info");
    if (!entry) return std::nullopt;
    auto resolved = doc.resolve(*entry);
    if (!resolved) return std::nullopt;
    const dovel_cos::object::Dict* d = resolved->as_dict();
    if (!d && resolved->as_stream()) d = &resolved->as_stream()->dict;
    const auto* v = d ? d->get(key) : nullptr;
    if (!v) return std::nullopt;
    auto value = doc.resolve(*v);
    const auto* s = value ? value->as_string() : nullptr;
    if (!s) return std::nullopt;
    std::string text = s->to_text();
    if (!has_content(text)) return std::nullopt;
    return text;
}

}  // namespace dovel_organize
