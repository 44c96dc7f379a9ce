// The forgiving scan of XML text values and the decoding of XML references.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redact/metadata.h"
#include "redact/metadata_utf.h"
#include "redact/text.h"

namespace dovel_redact::metadata {

namespace {

// Drops a value that is empty or holds only White_Space characters, so the gaps between tags never
// reach the result.
void add(std::vector<std::string>& out, std::string value) {
    if (!utf::blank(value)) out.push_back(std::move(value));
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Defined by exclusion: anything that isn't a space or a tag delimiter counts, so even "<" or "&"
// inside a tag reads as part of a name and the scan never stops on an odd character.
bool name_char(char c) { return !xml_space(c) && c != '=' && c != '"' && c != '\'' && c != '/' && c != '>'; }

bool namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The first whitespace-separated word of an instruction's content.
std::string_view first_word(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && xml_space(s[b])) ++b;
    std::size_t e = b;
    while (e < s.size() && !xml_space(s[e])) ++e;
    return s.substr(b, e - b);
}

// Reads the tag that starts at `pos` (just after "<") up to its closing ">"
// outside quotes; returns the position after it.
std::size_t scan_tag(std::string_view xml, std::size_t pos, std::vector<std::string>& out) {
    std::string_view current;  // the name in progress
    std::string_view last;     // the last completed name
    std::size_t name_begin = 0;
    bool in_name = false;
    auto finish_name = [&](std::size_t at) {
        // A call with no name in progress leaves `last` alone, which lets it survive the "=" and
        // spaces of `xmlns:x = "uri"` until the quote is reached.
        if (in_name) last = current = xml.substr(name_begin, at - name_begin);
        in_name = false;
    };
    while (pos < xml.size()) {
        const char c = xml[pos];
        if (name_char(c)) {
            if (!in_name) name_begin = pos;
            in_name = true;
            ++pos;
            continue;
        }
        finish_name(pos);
        if (c == '>') return pos + 1;
        // The slash forgets the last name, so a quoted value after it isn't taken for the value of
        // an earlier xmlns.
        if (c == '/') {
            current = last = {};
        } else if (c == '"' || c == '\'') {
            const std::size_t close = xml.find(c, pos + 1);
            // An unclosed quote runs to the end of the text: its value is still collected and the
            // scan ends there.
            const std::size_t end = close == std::string_view::npos ? xml.size() : close;
            // Namespace URIs are skipped; other quoted values are unescaped and added, even one
            // without an attribute name before it.
            if (!namespace_declaration(last)) add(out, unescape(xml.substr(pos + 1, end - pos - 1)));
            pos = close == std::string_view::npos ? xml.size() : close + 1;
            continue;
        }
        ++pos;
    }
    return pos;
}

// Parses the digits of a character reference; none when it isn't one.
std::optional<char32_t> char_reference(std::string_view digits, bool hex) {
    if (digits.empty()) return std::nullopt;
    // Held in 64 bits: the check after each digit keeps the code at 32 bits, so the next
    // multiplication by 16 can't overflow, however many digits follow.
    std::uint64_t code = 0;
    for (const char c : digits) {
        unsigned d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        code = code * (hex ? 16 : 10) + d;
        if (code > 0xFFFFFFFFu) return std::nullopt;
    }
    // Zero, surrogates and anything past U+10FFFF aren't characters that can be written as UTF-8
    // text here; the caller then leaves the reference as it was written.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(code);
}

}  // namespace

// Alternates between the text before a "<" and the markup it opens, moving `pos` past both. Text
// and attribute values are unescaped, while CDATA, comments and instructions are taken literally.
// Nothing is rejected: an unclosed construct extends to the end of the input.
std::vector<std::string> xml_values(std::string_view xml) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < xml.size()) {
        const std::size_t lt = xml.find('<', pos);
        if (lt == std::string_view::npos) break;
        add(out, unescape(xml.substr(pos, lt - pos)));
        const std::string_view rest = xml.substr(lt);
        // Returns what lies between opener and closer and moves `pos` past the closer. The search
        // starts after the opener, so its own characters can't serve as the closer. For "<!--a-->"
        // at 0, `open` is 4, the closer is found at 5, the result is "a" and `pos` becomes 8.
        auto enclosed = [&](std::size_t open, std::string_view close) {
            const std::size_t end = xml.find(close, lt + open);
            const std::size_t stop = end == std::string_view::npos ? xml.size() : end;
            pos = end == std::string_view::npos ? xml.size() : end + close.size();
            return xml.substr(lt + open, stop - lt - open);
        };
        if (rest.starts_with("<![CDATA[")) {
            add(out, std::string(enclosed(9, "]]>")));
        } else if (rest.starts_with("<!--")) {
            add(out, std::string(enclosed(4, "-->")));
        } else if (rest.starts_with("<?")) {
            const std::string_view content = enclosed(2, "?>");
            // The xpacket wrapper is left out by its exact first word; the content of another
            // instruction is kept whole, target name included.
            if (first_word(content) != "xpacket") add(out, std::string(content));
        } else {
            // Start tags, end tags and declarations such as DOCTYPE all come here.
            pos = scan_tag(xml, lt + 1, out);
        }
    }
    // The loop breaks without moving `pos` when no "<" is left, so the trailing text is collected
    // here.
    if (pos < xml.size()) add(out, unescape(xml.substr(pos)));
    return out;
}

std::string joined(std::span<const std::string> values) {
    std::string out;
    for (const std::string& v : values) {
        if (!out.empty()) out.push_back(' ');
        out += v;
    }
    return out;
}

// Works in a single pass and never reads its own output again, so "&amp;lt;" gives "&lt;" and not
// "<". A reference it can't decode stays in the text as written.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        const std::string_view rest = text.substr(amp + 1);
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
        bool done = false;
        for (const auto& [name, c] : kEntities) {
            if (rest.starts_with(name)) {
                out.push_back(c);
                pos = amp + 1 + name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (rest.starts_with('#')) {
            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            const std::size_t digits_begin = hex ? 2 : 1;
            std::size_t semi = digits_begin;
            while (semi < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[semi]))) ++semi;
            if (semi < rest.size() && rest[semi] == ';') {
                if (const auto c = char_reference(rest.substr(digits_begin, semi - digits_begin), hex)) {
                    utf::append_utf8(out, *c);
                    // `semi` counts from just after the "&". In "&#65;" at 0 it is 3, so `pos`
                    // becomes 5, just past the semicolon.
                    pos = amp + 1 + semi + 1;
                    continue;
                }
            }
        }
        // Only the "&" is copied; scanning resumes right behind it, so a valid reference that
        // follows is still decoded.
        out.push_back('&');
        pos = amp + 1;
    }
    return out;
}

}  // namespace dovel_redact::metadata
