/*
 * Turns the bytes of an imported data file into UTF-8 text and words the notes on what an import
 * left out. data_file_text leads the first part: decode picks UTF-16 or UTF-8 from the opening
 * bytes, declared_encoding reads the name in the XML declaration, and the two are weighed against
 * each other, with Latin-1 used where it is declared. skipped_note and not_set_note build the
 * second part, listing at most kShownNames entries and counting the rest.
 */
#include "engine/data_files.h"

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <unicode/utf16.h>

#include <array>

namespace dovel_engine::data_files {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNotText = "the data file is not UTF-8, UTF-16 or ISO-8859-1 text";

// Names are in lower case because declared_encoding lowers what it reads and listed compares
// exactly. ASCII belongs here since ASCII bytes are already valid UTF-8.
constexpr std::array<std::string_view, 7> kUnicodeNames = {"utf8",     "utf-8",    "ascii",   "utf-16",
                                                           "utf-16le", "utf-16be", "us-ascii"};
constexpr std::array<std::string_view, 5> kLatinNames = {"latin1", "latin-1", "cp1252", "iso-8859-1",
                                                         "windows-1252"};

template <class A>
bool listed(const A& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Writes one code point as UTF-8, four bytes at most. One that has no UTF-8 form, such as a lone
// surrogate, sets `error` and adds nothing.
void append(std::string& out, UChar32 c) {
    std::uint8_t buf[4];
    std::int32_t at = 0;
    UBool error = false;
    U8_APPEND(buf, at, 4, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(at));
}

// Strict: an odd byte count or an unpaired surrogate refuses the whole input instead of replacing
// the bad part. `big` says that the high byte comes first, so 00 41 is "A" when it is set and 41
// 00 when it is not.
std::optional<std::string> utf16(std::span<const std::uint8_t> b, bool big) {
    if (b.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
        auto unit = [&](std::size_t k) -> char16_t {
            return big ? static_cast<char16_t>(b[k] << 8 | b[k + 1]) : static_cast<char16_t>(b[k + 1] << 8 | b[k]);
        };
        const char16_t u = unit(i);
        if (U16_IS_LEAD(u)) {
            // A pair takes four bytes, so the last one must still be in range before the trail
            // unit is read. D8 3D DE 00 in big-endian order gives U+1F600.
            if (i + 3 >= b.size()) return std::nullopt;
            const char16_t t = unit(i + 2);
            if (!U16_IS_TRAIL(t)) return std::nullopt;
            append(out, U16_GET_SUPPLEMENTARY(u, t));
            // Steps over the trail unit, on top of the loop's own step.
            i += 2;
        } else if (U16_IS_TRAIL(u)) {
            return std::nullopt;
        } else {
            append(out, u);
        }
    }
    return out;
}

bool valid_utf8(std::span<const std::uint8_t> b) {
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(b.size());
    while (i < len) {
        UChar32 c = 0;
        // U8_NEXT moves `i` past the sequence and sets `c` below 0 when it is ill-formed, for
        // example cut short or overlong. Empty input passes as valid.
        U8_NEXT(b.data(), i, len, c);
        if (c < 0) return false;
    }
    return true;
}

// Each byte is its own code point, so this can't fail: E9 becomes U+00E9, written C3 A9.
std::string latin1(std::span<const std::uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    for (std::uint8_t c : b) append(out, c);
    return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string escaped_name(std::string_view name) {
    std::string out;
    std::size_t count = 0;
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto len = static_cast<std::int32_t>(name.size());
    while (i < len) {
        // The limit counts code points, not bytes, and is tested only while input remains, so a
        // name of exactly that length gets no ellipsis. An escape such as \n counts as one.
        if (count == kShownNameLength) {
            out += "\xE2\x80\xA6";
            break;
        }
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        // Ill-formed bytes show as the replacement character, so the note stays valid UTF-8.
        if (c < 0) c = 0xFFFD;
        ++count;
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) out += fmt::format("\\u{{{:x}}}", c);
        else append(out, c);
    }
    return out;
}

}  // namespace

namespace {

// Whether `decode` reads the bytes as UTF-16.
bool utf16_marked(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return false;
    // These pairs must stay the same as the ones decode tests. If decode knew one more,
    // data_file_text would report converted UTF-16 as bytes to be used unchanged.
    return (bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE) ||
           (bytes[0] == 0 && bytes[1] == '<') || (bytes[0] == '<' && bytes[1] == 0);
}

}  // namespace

// Byte-order marks are tested first and dropped from the result. Without one, a zero byte next to
// "<" shows UTF-16 and its byte order, and nothing is dropped. What remains must be valid UTF-8;
// malformed UTF-16 gives none and isn't tried as UTF-8.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), false);
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == '<') return utf16(bytes, true);
    if (bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == 0) return utf16(bytes, false);
    auto body = bytes;
    if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) body = body.subspan(3);
    if (!valid_utf8(body)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// Gives the declared name in lower case without quotes: `<?xml version="1.0" encoding = 'UTF-8'?>`
// gives utf-8. Text that doesn't open with a declaration, or a declaration that names no encoding,
// gives none.
std::optional<std::string> declared_encoding(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    std::size_t at = 0;
    while (at < text.size() && space(text[at])) ++at;
    std::string_view window = text.substr(at, kDeclarationWindow);
    if (!window.starts_with("<?xml")) return std::nullopt;
    const auto end = window.find("?>");
    // Without a closing "?>", `end` is npos and the declaration runs to the end of the window.
    const std::string_view decl = window.substr(0, end);
    const auto key = decl.find("encoding");
    if (key == std::string_view::npos) return std::nullopt;
    // 8 is the length of "encoding".
    std::size_t i = key + 8;
    while (i < decl.size() && space(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return std::nullopt;
    ++i;
    while (i < decl.size() && space(decl[i])) ++i;
    if (i >= decl.size()) return std::nullopt;
    std::string_view value;
    if (decl[i] == '"' || decl[i] == '\'') {
        // The closing quote must be the same character as the opening one, so the other kind may
        // stand inside the value.
        const auto close = decl.find(decl[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = decl.substr(i + 1, close - i - 1);
    } else {
        auto stop = i;
        while (stop < decl.size() && !space(decl[stop])) ++stop;
        value = decl.substr(i, stop - i);
    }
    std::string out(value);
    while (!out.empty() && space(out.back())) out.pop_back();
    while (!out.empty() && space(out.front())) out.erase(out.begin());
    // Lowers ASCII letters only, so the result doesn't depend on the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Success has two forms: an empty inner optional tells the caller to use its own bytes unchanged,
// and a string is the converted text. The error is a message that can be shown.
std::expected<std::optional<std::string>, std::string> data_file_text(std::span<const std::uint8_t> bytes) {
    const bool bom8 = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    if (auto text = decode(bytes)) {
        const auto declared = declared_encoding(*text);
        if (!declared || listed(kUnicodeNames, *declared)) {
            // Valid UTF-8 is handed on as it is, byte-order marks included.
            if (!utf16_marked(bytes)) return std::optional<std::string>();
            return std::optional<std::string>(std::move(*text));
        }
        // The declaration wins over bytes that also happen to be valid UTF-8: C3 A9 is then read
        // as two characters, not as é. A UTF-8 mark contradicts a Latin name, and such a file is
        // refused below.
        if (listed(kLatinNames, *declared) && !bom8) return std::optional<std::string>(latin1(bytes));
        return std::unexpected(fmt::format(
            "the data file's encoding \"{}\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)", *declared));
    }
    // Decoding failed, but Latin-1 accepts any bytes and leaves ASCII as it is, so the declaration
    // can still be read. The text is kept only if it names a Latin encoding; a file without a
    // declaration is refused.
    std::string text = latin1(bytes);
    const auto declared = declared_encoding(text);
    if (declared && listed(kLatinNames, *declared)) return std::optional<std::string>(std::move(text));
    return std::unexpected(std::string(kNotText));
}

std::optional<std::string> skipped_note(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::string shown;
    for (std::size_t i = 0; i < std::min(names.size(), kShownNames); ++i) {
        if (i) shown += "; ";
        shown += escaped_name(names[i]);
    }
    // With two names more than kShownNames, the list ends in "; and 2 more".
    const std::string more = names.size() > kShownNames ? fmt::format("; and {} more", names.size() - kShownNames) : "";
    const bool one = names.size() == 1;
    return fmt::format(
        "imported {} comment{} without the appearance the file gave {} (Dovel draws it where it can; it may look "
        "different or not show): {}{}",
        names.size(), one ? "" : "s", one ? "it" : "them", shown, more);
}

void note_skipped(dovel_cos::document::Document& doc, const std::vector<std::string>& names) {
    // An empty list gives no note, so an import that skipped nothing leaves no entry in the
    // document.
    if (auto note = skipped_note(names)) doc.note_repair(std::move(*note));
}

std::optional<std::string> not_set_note(const std::vector<std::string>& reasons) {
    if (reasons.empty()) return std::nullopt;
    std::string shown;
    for (std::size_t i = 0; i < std::min(reasons.size(), kShownNames); ++i) {
        if (i) shown += "; ";
        // Reasons go in whole, without the shortening and escaping that skipped_note gives to
        // names.
        shown += reasons[i];
    }
    const std::string more =
        reasons.size() > kShownNames ? fmt::format("; and {} more", reasons.size() - kShownNames) : "";
    const bool one = reasons.size() == 1;
    // Number and verb agree with the count: one reason reads "1 imported field value was not set
    // (the field stays as it was)", and two read "2 imported field values were not set".
    return fmt::format("{} imported field value{} not set ({}): {}{}", reasons.size(), one ? " was" : "s were",
                       one ? "the field stays as it was" : "those fields stay as they were", shown, more);
}

}  // namespace dovel_engine::data_files
