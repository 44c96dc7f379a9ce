/*
 * Turns parts of the form model into text: field names into an escaped form and back, field kinds
 * and values into debug strings, and form errors into messages. name_text and name_bytes are a
 * pair: the first escapes each '#', so that the second can restore the original bytes. Text shown
 * in debug strings, and field names inside error messages, pass through quote, which keeps the
 * result on one line even when the text holds line breaks or broken UTF-8.
 */
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "forms/error.h"
#include "forms/field.h"
#include "forms/utf8.h"
#include "forms/value.h"

namespace dovel_forms {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Both letter cases count, though name_text writes upper case only. The -1 lets name_bytes tell a
// stray '#' from an escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Printable beyond ASCII: graphic characters and blanks, but no format,
// control, separator-line or unassigned code points.
bool printable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    const auto cat = u_charType(static_cast<UChar32>(c));
    switch (cat) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_UNASSIGNED:
        // Private-use characters have no agreed glyph, so they are escaped as well.
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
            return false;
        default:
            return true;
    }
}

// The separator goes before each item but the first, so an empty list gives "[]" without a special
// case.
template <class T, class F>
std::string list_text(const std::vector<T>& items, F&& one) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += one(items[i]);
    }
    out += ']';
    return out;
}

}  // namespace

// One form is chosen for the whole name, so a single bad byte also turns the valid characters
// around it into hex: the bytes C3 A9 20 23 FF become "#C3#A9#20#23#FF", while C3 A9 alone stays
// as it is.
std::string name_text(std::string_view bytes) {
    std::string out;
    if (utf8::valid(bytes)) {
        out.reserve(bytes.size());
        for (char c : bytes) {
            if (c == '#')
                out += "#23";
            else
                out += c;
        }
        return out;
    }
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and index
        // outside the digit table.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x21 && b <= 0x7E && b != '#') {
            out += ch;
        } else {
            out += '#';
            out += kHexUpper[b >> 4];
            out += kHexUpper[b & 0xF];
        }
    }
    return out;
}

// No input fails: a '#' without two hex digits after it is kept literally. "#4g" comes back
// unchanged, and "##41" keeps its first '#' and decodes the rest, giving "#A".
std::string name_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '#' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            // For "#4a" this is 4 * 16 + 10 = 74, the letter J.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // The loop has no step of its own, so next must move i forward even when it finds no valid
        // character; otherwise the loop would not end.
        auto c = utf8::next(text, i);
        if (!c) {
            out += "\\u{fffd}";
            continue;
        }
        switch (*c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (printable(*c))
                    out.append(text.substr(start, i - start));
                else
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        }
    }
    out += '"';
    return out;
}

std::string_view debug_text(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return "Text";
        case FieldKind::CheckBox: return "CheckBox";
        case FieldKind::Radio: return "Radio";
        case FieldKind::PushButton: return "PushButton";
        case FieldKind::Combo: return "Combo";
        case FieldKind::List: return "List";
        case FieldKind::Signature: return "Signature";
    }
    // Reached only by a value outside the enumerators.
    return "Text";
}

std::string debug_text(const FieldValue& value) {
    struct Show {
        std::string operator()(const FieldValue::Text& t) const {
            return "Text(" + quote(t.text) + ")";
        }
        std::string operator()(const FieldValue::Check& c) const {
            return c.on ? "Check(true)" : "Check(false)";
        }
        std::string operator()(const FieldValue::Radio& r) const {
            return r.state ? "Radio(Some(" + quote(*r.state) + "))" : "Radio(None)";
        }
        std::string operator()(const FieldValue::Widget& w) const {
            return fmt::format("Widget({})", w.index);
        }
        std::string operator()(const FieldValue::Choice& c) const {
            return "Choice(" + list_text(c.choices, [](const std::string& s) { return quote(s); }) + ")";
        }
        std::string operator()(const FieldValue::ChoiceIndices& c) const {
            return "ChoiceIndices(" +
                   list_text(c.indices, [](std::uint64_t n) { return fmt::format("{}", n); }) + ")";
        }
    };
    // Show needs an overload for each alternative of the variant; a new alternative that none
    // accepts does not compile.
    return std::visit(Show{}, value.v);
}

std::string FormError::message() const {
    struct Show {
        std::string operator()(const NoFields&) const { return "the document has no form fields"; }
        std::string operator()(const NoSuchField& e) const {
            return "there is no field named " + quote(e.name);
        }
        std::string operator()(const ReadOnly& e) const { return quote(e.name) + " is read-only"; }
        std::string operator()(const Invalid& e) const { return e.message; }
        std::string operator()(const Keystroke& e) const { return e.message; }
        std::string operator()(const dovel_cos::CosError& e) const { return e.message(); }
    };
    return std::visit(Show{}, v_);
}

}  // namespace dovel_forms
