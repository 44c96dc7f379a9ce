/*
 * Carries annotation appearances between PDF objects and XML text. Writer walks an object with
 * value and dict, which call each other and append elements to `out`, following references through
 * the document. decode goes the other way: it drops white space, undoes the Base64, checks the
 * text and its nesting, parses the XML and has read build a tree of Node. That tree needs no
 * document, so a refused appearance adds nothing to one; materialize turns an accepted tree into
 * objects afterwards. Both directions recurse, and both are held by a depth limit and a budget
 * that each value draws on.
 */
#include "xfdf/appearance.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "forms/field.h"
#include "xfdf/common.h"
#include "xfdf/error.h"

namespace dovel_xfdf::appearance {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

// The next code point of valid UTF-8 at `at`, with its length; none for an
// invalid sequence.
std::optional<std::pair<char32_t, std::size_t>> ap_next_utf8(std::string_view s, std::size_t at) {
    // The caller must give an `at` below the size, since this byte is read without a test; the
    // loops over a text keep to that.
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused here, which keeps the reads of the loop
    // below inside it.
    if (at + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // The least code point that needs each length, indexed by the length. C0 80 decodes to 0,
    // which is below 0x80, and so is refused as an overlong form; surrogates and values past
    // U+10FFFF are refused with it.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair<char32_t, std::size_t>{cp, len};
}

bool ap_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = ap_next_utf8(s, i);
        if (!c) return false;
        i += c->second;
    }
    return true;
}

// Written plainly: valid UTF-8 of TAB, LF, CR and characters from U+0020
// other than U+FFFE and U+FFFF.
bool ap_plain_string(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = ap_next_utf8(s, i);
        if (!c) return false;
        const char32_t cp = c->first;
        // XML 1.0 cannot hold these control characters even when escaped, so a string with one of
        // them has to go out as hexadecimal.
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        i += c->second;
    }
    return true;
}

// Gives the shortest digits that read back as the same double, without an exponent: 1e-7 becomes
// 0.0000001. The buffer has room for the longest such form, which runs to over 300 characters.
// Infinities and NaN have no such form and become 0.
std::string ap_real(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Changes ASCII letters only, whatever the locale, so the bytes of longer UTF-8 characters pass
// unchanged.
std::string ap_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ap_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result points into the text given, which must outlive it.
std::string_view ap_trim(std::string_view s) {
    while (!s.empty() && common::is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && common::is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The bytes become text before the escaping; read goes back through name_bytes after the parser
// has undone the escapes.
std::string ap_name(std::string_view bytes) { return common::esc(dovel_forms::name_text(bytes)); }

// Standard Base64 with optional padding; a last character with unused
// bits set is refused.
std::expected<std::string, std::string> ap_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t end = text.size();
    // At most two padding signs are taken off. A third stays in the text and fails below as a
    // character outside the alphabet.
    std::size_t pads = 0;
    while (end > 0 && text[end - 1] == '=' && pads < 2) --end, ++pads;
    // Padding may be left out, but if present it must fill the last group of four: "QQ" and "QQ=="
    // pass, "QQ=" does not.
    if (pads && (end + pads) % 4 != 0) return std::unexpected(std::string("padding in the wrong place"));
    // One character left over carries six bits, too few for a byte.
    if (end % 4 == 1) return std::unexpected(std::string("a lone last character"));
    std::string out;
    out.reserve(end / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = value(text[i]);
        if (v < 0) return std::unexpected(fmt::format("the character at {} is not base 64", i));
        // Only the low `bits` bits of the accumulator still matter; older ones shift out of the
        // top harmlessly because it is unsigned. For "QUI=" the values 16 and 20 give 1044 with 12
        // bits, and 1044 >> 4 is 65, 'A'. The 4 bits kept and the value 8 then give 'B', with two
        // zero bits over.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // "QR==" ends with four bits over whose value is 1, so it is refused, while "QQ==" leaves
    // zeros and passes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected(std::string("unused bits are set"));
    return out;
}

}  // namespace

// With `wrap`, a line feed goes between groups of 40 bytes (80 digits), with none at the start or
// the end. bytes_of_hex skips these line feeds on the way back.
std::string hex_of(std::span<const std::uint8_t> bytes, bool wrap) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2 + bytes.size() / 40);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (wrap && i > 0 && i % 40 == 0) out.push_back('\n');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

std::string esc_data(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out.push_back(c);
    }
    return out;
}

// The result starts with a blank so that it can follow the element name directly. No key gives no
// attribute, as for array items, while an empty key still gives an attribute.
std::string Writer::key_attr(std::optional<std::string_view> key) const {
    if (!key) return {};
    return fmt::format(" KEY=\"{}\"", ap_name(*key));
}

// False means that a limit was met somewhere below. `out` then ends in the middle of an element,
// so the caller must not use it as finished text.
bool Writer::dict(std::optional<std::string_view> key, const Dict& d, std::size_t depth) {
    if (out.size() > max_len || budget == 0) return false;
    --budget;
    out += fmt::format("<DICT{}>\n", key_attr(key));
    for (const auto& [k, v] : d)
        if (!value(k, v, depth + 1)) return false;
    out += "</DICT>\n";
    return true;
}

// Appends one value and all it leads to; false has the same meaning as in dict. The length is
// tested before an element is written, so `out` can end somewhat past max_len even on success.
bool Writer::value(std::optional<std::string_view> key, const Object& object, std::size_t depth) {
    if (depth > kMaxValueDepth || out.size() > max_len || budget == 0) return false;
    --budget;
    const std::string k = key_attr(key);
    switch (object.kind()) {
        case Object::Kind::Null: out += fmt::format("<NULL{}/>\n", k); break;
        case Object::Kind::Boolean: out += fmt::format("<BOOL{} VAL=\"{}\"/>\n", k, *object.as_bool() ? "true" : "false"); break;
        case Object::Kind::Integer: out += fmt::format("<INT{} VAL=\"{}\"/>\n", k, *object.as_int()); break;
        case Object::Kind::Real: out += fmt::format("<FIXED{} VAL=\"{}\"/>\n", k, ap_real(*object.as_f64())); break;
        case Object::Kind::String: {
            const auto& bytes = object.as_string()->bytes;
            const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // A string in UTF-16 with its FE FF mark, for example, is not valid UTF-8 and goes out
            // as hexadecimal, so its bytes survive exactly.
            if (ap_plain_string(s)) out += fmt::format("<STRING{} VAL=\"{}\"/>\n", k, common::esc(s));
            else out += fmt::format("<STRING{} ENCODING=\"HEX\" VAL=\"{}\"/>\n", k, hex_of(bytes, false));
            break;
        }
        case Object::Kind::Name: out += fmt::format("<NAME{} VAL=\"{}\"/>\n", k, ap_name(*object.as_name())); break;
        case Object::Kind::Array:
            out += fmt::format("<ARRAY{}>\n", k);
            for (const auto& item : *object.as_array())
                if (!value(std::nullopt, item, depth + 1)) return false;
            out += "</ARRAY>\n";
            break;
        case Object::Kind::Dictionary: {
            const Dict& d = *object.as_dict();
            // A page or page tree node is written as NULL. Otherwise an entry that leads back to
            // the page would pull the page, and through its parent the other pages, into the
            // appearance. Type may itself be a reference, hence the resolve.
            if (const Object* type = d.get("Type")) {
                auto t = doc.resolve(*type);
                if (t->is_name("Page") || t->is_name("Pages")) {
                    out += fmt::format("<NULL{}/>\n", k);
                    break;
                }
            }
            // The element was taken above; the dictionary takes its own.
            return dict(key, d, depth);
        }
        case Object::Kind::Stream: {
            const auto& s = *object.as_stream();
            const auto data = s.data.view();
            // Data goes out as characters only if it is short, has no Filter and consists of
            // visible ASCII and line feeds. One space or carriage return is enough for
            // hexadecimal; an XML parser would turn a bare carriage return into a line feed.
            bool ascii = data.size() <= kMaxAsciiData && !s.dict.contains("Filter");
            for (std::size_t i = 0; ascii && i < data.size(); ++i)
                ascii = (data[i] >= 0x21 && data[i] <= 0x7E) || data[i] == 0x0A;
            // The size the data will take at the least, two digits a byte in hexadecimal, tested
            // before anything is built. The doubling is capped against overflow, and `size >
            // max_len` comes first so that the subtraction cannot wrap.
            const std::uint64_t size = ascii ? data.size() : (data.size() > UINT64_MAX / 2 ? UINT64_MAX : data.size() * 2);
            if (size > max_len || out.size() > max_len - size) return false;
            out += fmt::format("<STREAM{}>\n", k);
            for (const auto& [dk, dv] : s.dict) {
                // The length follows from the data, and read drops such an entry too.
                if (dk == "Length") continue;
                if (!value(dk, dv, depth + 1)) return false;
            }
            if (ascii) {
                const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
                out += fmt::format("<DATA MODE=\"FILTERED\" ENCODING=\"ASCII\">{}</DATA>\n", esc_data(text));
            } else {
                out += fmt::format("<DATA MODE=\"RAW\" ENCODING=\"HEX\">{}</DATA>\n", hex_of(data, true));
            }
            out += "</STREAM>\n";
            break;
        }
        case Object::Kind::Reference: {
            const ObjRef r = *object.as_ref();
            // `visiting` holds the references open on the path down to this one, not all those
            // seen. An object that leads back to itself gets NULL at that point, while one shared
            // by two branches is written out in both.
            if (std::find(visiting.begin(), visiting.end(), r) != visiting.end()) {
                out += fmt::format("<NULL{}/>\n", k);
                break;
            }
            visiting.push_back(r);
            // An object that cannot be loaded is written as null. The reference is taken off again
            // before the result is returned, so the list stays balanced on failure too.
            auto loaded = doc.get(r.num, r.generation);
            const bool ok = value(key, loaded ? *loaded : Object(), depth + 1);
            visiting.pop_back();
            return ok;
        }
    }
    return true;
}

// Finds the first attribute whose name matches without regard to ASCII case. An attribute that is
// there but empty gives an empty string, not nullopt.
std::optional<std::string> attr(pugi::xml_node element, std::string_view name) {
    const std::string want = ap_upper(name);
    for (auto a : element.attributes())
        if (ap_upper(a.name()) == want) return std::string(a.value());
    return std::nullopt;
}

// `high` keeps the first digit of a pair, or -1 between pairs. White space may stand anywhere,
// even inside a pair: "4 1" is the byte 0x41. An odd number of digits is refused, and empty text
// gives no bytes rather than a failure.
std::optional<std::vector<std::uint8_t>> bytes_of_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) high = v;
        else out.push_back(static_cast<std::uint8_t>(high * 16 + v)), high = -1;
    }
    if (high >= 0) return std::nullopt;
    return out;
}

// Builds the Node of an element and its children. `budget` is one count for the whole tree, passed
// by reference, so wide trees are bounded as well as deep ones. Strings are copied out of the XML,
// so the result outlives the parsed document.
std::expected<Node, std::string> read(pugi::xml_node element, std::size_t depth, std::uint64_t& budget) {
    if (depth > kMaxValueDepth) return std::unexpected(fmt::format("the appearance nests objects more than {} deep", kMaxValueDepth));
    if (budget == 0) return std::unexpected(fmt::format("the appearance holds more than {} values", kElementBudget));
    --budget;
    const std::string name = ap_upper(element.name());
    auto val = [&]() -> std::expected<std::string, std::string> {
        auto v = attr(element, "VAL");
        if (!v) return std::unexpected(fmt::format("{} has no VAL", name));
        return *v;
    };
    Node node;
    auto entries = [&](std::vector<NodeEntry>& into) -> std::expected<void, std::string> {
        for (auto child = element.first_child(); child; child = child.next_sibling()) {
            // DATA is the content of a stream and not an entry, so it is passed over before a KEY
            // is asked for. Text and comments between the elements are passed over too.
            if (child.type() != pugi::node_element || ap_upper(child.name()) == "DATA") continue;
            auto key = attr(child, "KEY");
            if (!key) return std::unexpected(fmt::format("an entry of {} has no KEY", name));
            auto value = read(child, depth + 1, budget);
            if (!value) return std::unexpected(value.error());
            into.push_back(NodeEntry{dovel_forms::name_bytes(*key), std::move(*value)});
        }
        return {};
    };
    if (name == "DICT") {
        node.kind = Node::Kind::Dict;
        if (auto e = entries(node.entries); !e) return std::unexpected(e.error());
    } else if (name == "ARRAY") {
        node.kind = Node::Kind::Array;
        for (auto child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            auto value = read(child, depth + 1, budget);
            if (!value) return std::unexpected(value.error());
            node.items.push_back(std::move(*value));
        }
    } else if (name == "STREAM") {
        node.kind = Node::Kind::Stream;
        if (auto e = entries(node.entries); !e) return std::unexpected(e.error());
        pugi::xml_node data;
        for (auto child = element.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element && ap_upper(child.name()) == "DATA") {
                data = child;
                break;
            }
        if (!data) return std::unexpected(std::string("a stream has no DATA"));
        std::string text;
        // Comments and CDATA sections split the content into several nodes, so the pieces are
        // joined before decoding.
        for (auto t = data.first_child(); t; t = t.next_sibling())
            if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
        const auto encoding = attr(data, "ENCODING");
        // Without ENCODING the characters themselves are the data, as UTF-8 bytes.
        const std::string enc = encoding ? ap_lower(*encoding) : "ascii";
        if (enc == "ascii") {
            node.data.assign(text.begin(), text.end());
        } else if (enc == "hex") {
            auto bytes = bytes_of_hex(text);
            if (!bytes) return std::unexpected(std::string("stream data is not hexadecimal"));
            node.data = std::move(*bytes);
        } else {
            return std::unexpected(fmt::format("unknown stream encoding {}", enc));
        }
        const auto mode = attr(data, "MODE");
        const bool filtered = mode && ap_lower(*mode) == "filtered";
        // Length may no longer fit the data read. Filtered data is taken as already decoded, so
        // entries naming filters would make a reader decode it a second time. Without a MODE the
        // data counts as raw and keeps its filters.
        std::erase_if(node.entries, [&](const auto& e) {
            if (e.key == "Length") return true;
            return filtered && (e.key == "Filter" || e.key == "DecodeParms" || e.key == "FFilter" ||
                                e.key == "FDecodeParms");
        });
    } else if (name == "NAME") {
        auto v = val();
        if (!v) return std::unexpected(v.error());
        node.scalar = Object::name(dovel_forms::name_bytes(*v));
    } else if (name == "STRING") {
        auto v = val();
        if (!v) return std::unexpected(v.error());
        const auto encoding = attr(element, "ENCODING");
        if (encoding && ap_lower(*encoding) == "hex") {
            auto bytes = bytes_of_hex(*v);
            if (!bytes) return std::unexpected(std::string("STRING is not hexadecimal"));
            node.scalar = Object(dovel_cos::object::PdfString(std::move(*bytes)));
        } else {
            node.scalar = Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(v->begin(), v->end())));
        }
    } else if (name == "INT") {
        auto v = val();
        if (!v) return std::unexpected(v.error());
        std::string_view t = ap_trim(*v);
        // std::from_chars does not accept a plus sign.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        std::int64_t n = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), n);
        // The whole text must be used up, so "12x" is refused, as is a number outside 64 bits,
        // which from_chars reports as an error.
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
            return std::unexpected(std::string("INT is not an integer"));
        }
        node.scalar = Object::integer(n);
    } else if (name == "FIXED") {
        auto v = val();
        if (!v) return std::unexpected(v.error());
        auto x = common::parse_number(ap_trim(*v));
        if (!x || !std::isfinite(*x)) return std::unexpected(std::string("FIXED is not a number"));
        node.scalar = Object::real(*x);
    } else if (name == "BOOL") {
        auto v = val();
        if (!v) return std::unexpected(v.error());
        const std::string_view t = ap_trim(*v);
        if (t != "true" && t != "false") return std::unexpected(std::string("BOOL is neither true nor false"));
        node.scalar = Object::boolean(t == "true");
    } else if (name == "NULL") {
        node.scalar = Object();
    } else {
        return std::unexpected(fmt::format("unknown appearance element {}", name));
    }
    return node;
}

// Reads a whole appearance from its Base64 text. `fitted` is 0 until the decoded size is known to
// be within the allowance. It then holds that size even if a later step refuses the content, so a
// caller can tell these failures apart.
std::expected<Node, std::string> decode(std::string_view text, std::uint64_t allowance, std::uint64_t* fitted) {
    if (fitted) *fitted = 0;
    const std::string too_large = fmt::format("the appearance is larger than {} MiB", allowance / 1'048'576);
    std::string collected;
    for (std::size_t i = 0; i < text.size();) {
        auto c = ap_next_utf8(text, i);
        const std::size_t len = c ? c->second : 1;
        // White space of any script is dropped, wherever it stands. A byte that is not valid UTF-8
        // is kept as a single character for ap_base64 to refuse.
        if (c && u_isUWhiteSpace(static_cast<UChar32>(c->first))) {
            i += len;
            continue;
        }
        // Four characters decode to three bytes, so this stops the copying early on text far too
        // long. It is a rough test in whole groups: with an allowance of 3 it first refuses at the
        // ninth character. The exact test follows the decoding.
        if (allowance < collected.size() / 4 * 3) return std::unexpected(too_large);
        collected.append(text.substr(i, len));
        i += len;
    }
    auto decoded = ap_base64(collected);
    if (!decoded) return std::unexpected(fmt::format("the appearance is not base 64: {}", decoded.error()));
    if (decoded->size() > allowance) return std::unexpected(too_large);
    if (fitted) *fitted = decoded->size();
    if (!ap_valid_utf8(*decoded)) return std::unexpected(std::string("the appearance is not UTF-8 text"));
    // `body` is a view into `decoded`, which has to stay alive and unchanged until the parsing is
    // done.
    std::string_view body = common::skip_boms(*decoded);
    // The nesting is measured on the plain text, so text that nests too deeply is refused before a
    // tree is built from it.
    const std::size_t nesting = common::xml_nesting_depth(body);
    if (nesting > kMaxAppearanceNesting) {
        return std::unexpected(DataError::unreadable(fmt::format("the file nests XML elements {} deep, past the {} the reader accepts",
                                                                 nesting, kMaxAppearanceNesting))
                                   .message());
    }
    pugi::xml_document xml;
    if (auto parsed = common::parse_xml(body, xml); !parsed) {
        return std::unexpected(fmt::format("the appearance is not XML: {}", parsed.error()));
    }
    const auto root = xml.document_element();
    if (!root || ap_upper(root.name()) != "DICT") return std::unexpected(std::string("the appearance is not a dictionary"));
    std::uint64_t budget = kElementBudget;
    auto node = read(root, 0, budget);
    if (!node) return node;
    // N must be a stream itself; a dictionary of states under N, which has_appearance accepts, is
    // refused here.
    const bool has_normal = std::any_of(node->entries.begin(), node->entries.end(),
                                        [](const auto& e) { return e.key == "N" && e.node.kind == Node::Kind::Stream; });
    if (node->kind != Node::Kind::Dict || !has_normal) {
        return std::unexpected(std::string("the appearance has no normal appearance stream"));
    }
    return node;
}

namespace {

Dict ap_dict_of(const std::vector<NodeEntry>& entries, dovel_cos::document::Document& doc) {
    Dict d;
    for (const auto& e : entries) {
        Object o = materialize(e.node, doc);
        // In PDF a null entry means the same as a missing one, so it is left out. Arrays keep
        // their nulls, since dropping one would move the items after it.
        if (o.is_null()) continue;
        d.set(e.key, std::move(o));
    }
    return d;
}

}  // namespace

// Turns a tree into objects, the innermost first. The document is changed only where the tree
// holds streams, and each call adds them anew, so a second call on the same node makes second
// copies.
Object materialize(const Node& node, dovel_cos::document::Document& doc) {
    switch (node.kind) {
        case Node::Kind::Scalar: return node.scalar;
        case Node::Kind::Array: {
            Array out;
            out.reserve(node.items.size());
            for (const auto& item : node.items) out.push_back(materialize(item, doc));
            return Object(std::move(out));
        }
        case Node::Kind::Dict: return Object(ap_dict_of(node.entries, doc));
        case Node::Kind::Stream: {
            dovel_cos::object::Stream s;
            s.dict = ap_dict_of(node.entries, doc);
            s.data = dovel_cos::bytes::Bytes(node.data);
            // PDF requires streams to be indirect objects, so the stream is added to the document
            // and its parent gets a reference.
            return Object::reference(doc.add(Object(std::move(s))), 0);
        }
    }
    return Object();
}

// Tells whether the normal appearance can be drawn from streams: N is a stream, or a dictionary
// with at least one state in which each state is a stream. With "On" a stream and "Off" null the
// answer is false.
bool has_appearance(const dovel_cos::document::Document& doc, const Dict& annot) {
    const Object* ap = annot.get("AP");
    if (!ap) return false;
    auto resolved = doc.resolve(*ap);
    const Dict* d = resolved->as_dict();
    // An AP that resolves to a stream is looked up through the stream's dictionary. `d` points
    // into `resolved`, which must therefore stay in scope.
    if (!d && resolved->as_stream()) d = &resolved->as_stream()->dict;
    if (!d) return false;
    const Object* n = d->get("N");
    if (!n) return false;
    auto normal = doc.resolve(*n);
    if (normal->as_stream()) return true;
    const Dict* states = normal->as_dict();
    if (!states || states->empty()) return false;
    for (const auto& [key, value] : *states) {
        if (!doc.resolve(value)->as_stream()) return false;
    }
    return true;
}

}  // namespace dovel_xfdf::appearance
