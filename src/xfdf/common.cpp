/*
 * Stateless helpers for numbers, text, COS values and XML. The number and colour parsers work on
 * plain text, the COS readers resolve references and give an empty result for missing or mistyped
 * values, and the XML functions match names without their namespace prefix. xml_nesting_depth
 * needs only the raw text, so it can be asked before parse_xml builds a tree; walk_xfdf then
 * flattens the field elements of such a tree into entries with dotted names.
 */
#include "xfdf/common.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "forms/field.h"

namespace dovel_xfdf::common {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepts; any other would give a meaningless number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// One UTF-8 sequence at `i`: (code point, length), or none when invalid.
std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::span<const std::uint8_t> b, std::size_t i) {
    // The caller guarantees i < b.size(). The checks below cover only the bytes after the first.
    const std::uint8_t c = b[i];
    if (c < 0x80) return std::pair{char32_t(c), std::size_t(1)};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The high bits of the first byte give the length, and min is the smallest code point that
    // needs that length. E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return std::nullopt;
    if (i + len > b.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80, for example,
    // decodes to 0, which is below min 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair{cp, len};
}

// Continues after the next `end` from `from`; npos when there is none.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    const auto at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

}  // namespace

// Four decimals at most, without trailing zeros: 12.5 gives "12.5" and 100 gives "100", because
// the zeros are stripped only as far as the point. A tiny negative such as -0.00001 rounds to
// "-0.0000", shrinks to "-0" and is returned as "0".
std::string n(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{:.4f}", value);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") return "0";
    return s;
}

// Tab, LF and CR become character references because an XML parser turns them into spaces when
// they stand raw in an attribute value.
std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\t': out += "&#9;"; continue;
            case '\n': out += "&#10;"; continue;
            case '\r': out += "&#13;"; continue;
            case '"': out += "&quot;"; continue;
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            default: break;
        }
        // XML 1.0 does not allow the remaining control characters, not even as references, so they
        // are dropped.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            // Together with the loop's own increment this passes over all three bytes.
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// The whole text must be a number: "12px" gives none. The result can still be infinite or NaN, so
// callers that need a finite value have to check.
std::optional<double> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is taken off by hand; a second sign,
    // as in "+-3", is refused.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::general);
    // Checked ahead of the range error, since from_chars reports the end of the matched number in
    // that case too.
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Out of range: a huge magnitude is infinite, a tiny one zero.
        const bool tiny = digits.find_first_of("eE") != std::string_view::npos &&
                          digits.find('-', digits.find_first_of("eE")) != std::string_view::npos;
        // from_chars does not set value on a range error, so the exponent's sign decides: "1e-999"
        // becomes 0 and "1e999" infinite.
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Unlike std::isspace, this does not depend on the locale and accepts a negative char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at commas, semicolons and spaces and skips pieces that are no number: "1, 2;x 3" gives 1,
// 2, 3. Positions may therefore shift. A single infinite or NaN piece empties the whole list.
std::vector<double> csv(std::string_view text) {
    std::vector<double> out;
    std::size_t i = 0;
    // i may equal the size, which makes one last empty piece; i then becomes size + 1 and ends the
    // loop.
    while (i <= text.size()) {
        std::size_t j = text.find_first_of(",; ", i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view piece = text.substr(i, j - i);
        while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) {
            if (auto v = parse_number(piece)) {
                if (!std::isfinite(*v)) return {};
                out.push_back(*v);
            }
        }
        i = j + 1;
    }
    return out;
}

// Accepts exactly six digits after any number of '#'; the three-digit short form is refused.
// "#FF8000" gives 1, 128/255 (about 0.502) and 0.
std::optional<std::array<double, 3>> parse_hex(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    for (char c : text)
        if (!is_hex(c)) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        out[k] = (hex_value(text[2 * k]) * 16 + hex_value(text[2 * k + 1])) / 255.0;
    }
    return out;
}

// Elements that are not numbers are left out, so the result can be shorter than the array and its
// indexes need not match.
std::vector<double> nums_of(const Document& doc, const Object* object) {
    std::vector<double> out;
    if (!object) return out;
    auto resolved = doc.resolve(*object);
    const auto* array = resolved->as_array();
    if (!array) return out;
    for (const auto& e : *array) {
        auto v = doc.resolve(e);
        if (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real) {
            if (auto x = v->as_f64()) out.push_back(*x);
        }
    }
    return out;
}

// Gives no value both for an absent key and for a value that is neither string nor name; the
// caller cannot tell the two apart.
std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* value = dict.get(key);
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    if (const auto* s = resolved->as_string()) return s->to_text();
    if (auto name = resolved->as_name()) return dovel_forms::name_text(*name);
    return std::nullopt;
}

// All or nothing, unlike nums_of: exactly four finite numbers or no value. The corners keep the
// order they are stored in, so the first x may be larger than the second.
std::optional<std::array<double, 4>> rect_strict(const Document& doc, const Object* object) {
    if (!object) return std::nullopt;
    auto resolved = doc.resolve(*object);
    const auto* array = resolved->as_array();
    if (!array || array->size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = doc.resolve((*array)[i]);
        if (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real) return std::nullopt;
        auto x = v->as_f64();
        if (!x || !std::isfinite(*x)) return std::nullopt;
        out[i] = *x;
    }
    return out;
}

// Scans the tags without recursion or a parse and does not match end tags to start tags by name.
// "<a><b/><c></c></a>" gives 2.
std::size_t xml_nesting_depth(std::string_view text) {
    std::size_t open = 0;
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        // Comments and CDATA are tested before the general "<!" case, since a '>' inside them
        // would otherwise end the skip too early and expose their content as tags.
        if (rest.starts_with("<!--")) {
            i = after(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = after(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = after(text, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = after(text, i + 2, ">");
        } else if (rest.starts_with("</")) {
            i = after(text, i + 2, ">");
            // The test on open keeps a stray end tag from wrapping the unsigned counter.
            if (i != std::string_view::npos && open > 0) --open;
        } else {
            // Counted before the tag is known to close itself, so an empty element adds its own
            // level too.
            depth = std::max(depth, open + 1);
            // Quotes are tracked so that neither the '>' in <a b="x>y"> ends the tag nor the '/'
            // in <a b="x/"> marks it as self-closing. Spaces are ignored, so "/ >" still counts as
            // self-closing.
            char quote = 0;
            char last = 0;  // last significant character outside quotes
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                    continue;
                }
                if (c == '>') break;
                if (!is_space(c)) last = c;
            }
            if (j >= text.size()) return depth;
            if (last != '/') ++open;
            i = j + 1;
        }
        if (i == std::string_view::npos) break;
    }
    return depth;
}

// Cuts at the last colon, so "x:field" and "field" match alike whatever prefix a file uses.
std::string_view local_name(const char* name) {
    std::string_view s = name ? name : "";
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child_named(pugi::xml_node node, std::string_view local) {
    for (auto c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
    }
    return {};
}

// An attribute that is present but empty gives an empty string, which differs from no value.
std::optional<std::string> attribute_named(pugi::xml_node node, std::string_view local) {
    for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
        if (local_name(a.name()) == local) return std::string(a.value());
    }
    return std::nullopt;
}

// Joins the text and CDATA of all levels in document order: "ab<i>c</i>d" below node gives "abcd".
std::string text_beneath(pugi::xml_node node) {
    std::string out;
    // Iterative document-order walk below `node`.
    pugi::xml_node at = node.first_child();
    while (at) {
        if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata) out += at.value();
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at && at != node && !at.next_sibling()) at = at.parent();
        // The climb stops at node itself, so text from its following siblings never gets in.
        if (!at || at == node) break;
        at = at.next_sibling();
    }
    return out;
}

// Appends to out as it goes, so entries found before a failure stay there. Parents come before
// their children.
std::expected<void, DataError> walk_xfdf(pugi::xml_node element, const std::string& prefix,
                                         std::vector<FieldEntry>& out, std::size_t depth) {
    if (depth > kMaxFieldNesting) {
        return std::unexpected(DataError::unreadable(fmt::format("XFDF fields nest more than {} deep", kMaxFieldNesting)));
    }
    for (auto c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c.name()) != "field") continue;
        auto name = attribute_named(c, "name");
        // A field without a name is passed over together with all fields inside it.
        if (!name) continue;
        const std::string full = prefix.empty() ? *name : prefix + "." + *name;
        std::vector<std::string> values;
        bool parent_like = false;
        for (auto v = c.first_child(); v; v = v.next_sibling()) {
            if (v.type() != pugi::node_element) continue;
            const auto local = local_name(v.name());
            if (local == "value") values.push_back(text_beneath(v));
            else if (local == "field" || local == "value-richtext") parent_like = true;
        }
        // A field that only groups others, or has only rich text, makes no entry; with neither
        // values nor such children it makes one with an empty value list. So "a" holding "b" with
        // a value yields just "a.b".
        if (!(values.empty() && parent_like)) out.push_back(FieldEntry{full, std::move(values)});
        if (auto r = walk_xfdf(c, full, out, depth + 1); !r) return r;
    }
    return {};
}

std::expected<void, std::string> parse_xml(std::string_view text, pugi::xml_document& into) {
    // Element start tags bound the nodes a parse makes; refusing before the
    // parse keeps a hostile file from building a huge tree first.
    std::size_t starts = 0;
    // Also counts a '<' inside comments and CDATA, so the number may exceed the real elements but
    // does not fall short of them.
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != '!' && text[i + 1] != '?') ++starts;
    }
    const std::string too_many = fmt::format("the XML holds more than {} nodes", kMaxXmlNodes);
    if (starts > kMaxXmlNodes) return std::unexpected(too_many);
    // parse_doctype keeps the declaration as a node, without which the walk below could not see
    // and refuse it. parse_ws_pcdata keeps text made only of spaces, so such a field value
    // survives.
    const unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
    auto result = into.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
    if (!result) return std::unexpected(fmt::format("{} at offset {}", result.description(), result.offset));
    // Text nodes count here as well, whitespace between tags included, so a file that passed the
    // first count can still be refused.
    std::size_t count = 0;
    pugi::xml_node at = into.first_child();
    while (at) {
        if (at.type() == pugi::node_doctype) {
            return std::unexpected(std::string("the XML has a document type declaration, which is not accepted"));
        }
        if (++count > kMaxXmlNodes) return std::unexpected(too_many);
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at && !at.next_sibling()) at = at.parent();
        if (!at) break;
        at = at.next_sibling();
    }
    return {};
}

// Each undecodable byte becomes one U+FFFD and only that byte is passed over, so decoding picks up
// again at the next valid one: 41 E2 82 42 gives A, two replacements, B.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        if (auto seq = utf8_at(bytes, i)) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), seq->second);
            i += seq->second;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string_view skip_boms(std::string_view text) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

// Byte order marks go first because is_space does not match their bytes; one that follows
// whitespace stays. The result is a view into the caller's text, which must outlive it.
std::string_view body_of(std::string_view text) {
    text = skip_boms(text);
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace dovel_xfdf::common
