#include "forms/af/script.h"

#include "forms/af/settings.h"
#include "forms/utf8.h"

namespace dovel_forms::af {

const char* code(CalcOp op) {
    switch (op) {
        case CalcOp::Sum: return "SUM";
        case CalcOp::Product: return "PRD";
        case CalcOp::Average: return "AVG";
        case CalcOp::Minimum: return "MIN";
        case CalcOp::Maximum: return "MAX";
    }
    return "SUM";
}

namespace script {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

void escape_unit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(unit >> shift) & 0xF];
}

}  // namespace

std::string js_str(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i).value_or(U'\uFFFD');
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c <= 0x7E) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    escape_unit(out, c);
                } else {
                    const std::uint32_t v = c - 0x10000;
                    escape_unit(out, 0xD800 + (v >> 10));
                    escape_unit(out, 0xDC00 + (v & 0x3FF));
                }
        }
    }
    out += '"';
    return out;
}

std::optional<std::uint16_t> hex4(std::string_view digits) {
    if (digits.size() != 4) return std::nullopt;
    std::uint16_t v = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = static_cast<std::uint16_t>(v * 16 + d);
    }
    return v;
}

}  // namespace script

}  // namespace dovel_forms::af
