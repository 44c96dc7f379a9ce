// Data files given to the form-data import: their text (by byte order mark,
// else UTF-8, or ISO-8859-1 when the XML declaration names it), whether their
// root element makes them XFA data, and the MIME type of a picture.
#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/xfa_form.h"
#include "forms/af/chars.h"
#include "forms/field.h"
#include "forms/utf8.h"
#include "xfa/image.h"
#include "xfa/packets.h"

namespace dovel_engine::xfa_form {

namespace {

// UTF-8's byte order mark; it stands before the declaration or root element and has to go before
// either can be matched.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Expects the lower-cased name from declared_encoding. The UTF-16 names pass too, because a UTF-16
// file keeps its declaration after it has been decoded.
bool is_utf8_name(std::string_view n) {
    for (std::string_view k : {"utf8", "utf-8", "ascii", "us-ascii", "utf-16", "utf-16le", "utf-16be"})
        if (n == k) return true;
    return false;
}

bool is_latin1_name(std::string_view n) {
    for (std::string_view k : {"latin1", "latin-1", "iso-8859-1", "cp1252", "windows-1252"})
        if (n == k) return true;
    return false;
}

// Bytes of the form 10xxxxxx stand inside a UTF-8 character, so a text must not be cut in front of
// one.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The encoding the text's XML declaration names, trimmed and lower-cased.
std::optional<std::string> declared_encoding(std::string_view text) {
    if (text.size() > kPrologBytes) {
        // Byte 256 would be the first one cut off; when it continues a character, no declaration
        // is reported instead of splitting that character.
        if (continuation(static_cast<unsigned char>(text[kPrologBytes]))) return std::nullopt;
        text = text.substr(0, kPrologBytes);
    }
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    if (!text.starts_with("<?xml")) return std::nullopt;
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view decl = text.substr(0, end);
    const std::size_t at = decl.find("encoding=");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the nine characters of encoding= and takes the next one as the quote, so
    // encoding="UTF-8" gives utf-8 in the end. Without a closing quote the name runs to the end of
    // the declaration.
    std::string_view rest = decl.substr(at + 9);
    if (rest.empty()) return std::nullopt;
    const char quote = rest.front();
    rest.remove_prefix(1);
    std::string_view name = rest.substr(0, rest.find(quote));
    while (!name.empty() && ascii_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && ascii_space(name.back())) name.remove_suffix(1);
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Each byte is its own code point in ISO-8859-1: 0xE9 becomes U+00E9, two bytes in UTF-8, so the
// result can outgrow the reserved size.
std::string latin1(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) dovel_forms::utf8::append(out, b);
    return out;
}

std::string not_supported(std::string_view name) {
    return fmt::format(fmt::runtime(kEncodingNotSupported), dovel_forms::quote(name));
}

// The length of the white space character at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    // next moves j past one character, so j - i is its length in bytes; a character that can't be
    // decoded gives 0, like one that is no space.
    std::size_t j = i;
    const auto c = dovel_forms::utf8::next(s, j);
    return c && dovel_forms::af::format::chars::white_space(*c) ? j - i : 0;
}

}  // namespace

std::expected<DataFile, std::string> decode_data_file(std::span<const std::uint8_t> bytes) {
    // 1.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), 4));
    // A file shorter than four bytes gives a shorter head, which cannot match.
    if (head == "%FDF") return DataFile{FdfFile{}};
    // 2.
    if (auto decoded = dovel_xfa::packets::decode(bytes)) {
        const auto name = declared_encoding(decoded->first);
        if (!name || is_utf8_name(*name)) return DataFile{std::move(decoded->first)};
        if (is_latin1_name(*name)) {
            // The mark says UTF-8 while the declaration says ISO-8859-1; a file that contradicts
            // itself is refused.
            if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
                return std::unexpected(not_supported(*name));
            // Starts again from the raw bytes: C3 A9 also decodes as UTF-8, to one character, but
            // under this declaration it stands for two.
            return DataFile{latin1(bytes)};
        }
        return std::unexpected(not_supported(*name));
    }
    // 3.
    std::string text = latin1(bytes);
    // Any bytes can be read as ISO-8859-1, so that reading is accepted only if the declaration
    // names it.
    const auto name = declared_encoding(text);
    if (name && is_latin1_name(*name)) return DataFile{std::move(text)};
    return std::unexpected(std::string(kNotText));
}

bool is_xfa_data_file(std::string_view text) {
    // 1.
    if (text.size() > kRootSniffBytes && !continuation(static_cast<unsigned char>(text[kRootSniffBytes])))
        text = text.substr(0, kRootSniffBytes);
    // 2.
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    const auto skip_space = [&] {
        while (!text.empty()) {
            const std::size_t n = space_at(text, 0);
            if (n == 0) break;
            text.remove_prefix(n);
        }
    };
    skip_space();
    // 3.
    for (std::size_t i = 0; i < kMaxPrologItems; ++i) {
        std::string_view end;
        if (text.starts_with("<?")) {
            end = "?>";
        } else if (text.starts_with("<!--")) {
            end = "-->";
        } else if (text.starts_with("<!")) {
            end = ">";
        } else {
            break;
        }
        // Searches behind the two opening characters. An item without its end, which can also come
        // from the cut at 65536 bytes, means no XFA data.
        const std::size_t at = text.find(end, 2);
        if (at == std::string_view::npos) return false;
        text.remove_prefix(at + end.size());
        skip_space();
    }
    if (text.empty()) return false;
    // 4.
    if (text.front() != '<') return false;
    text.remove_prefix(1);
    std::size_t stop = 0;
    // The name ends at a slash, a closing bracket or white space; its prefix is dropped
    // afterwards, so xfa:data is judged as data.
    while (stop < text.size() && text[stop] != '/' && text[stop] != '>' && space_at(text, stop) == 0)
        ++stop;
    std::string_view name = text.substr(0, stop);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    // 5.
    if (name.empty()) return false;
    // Works by exclusion: any other root name, such as form1, counts as form data.
    return name != "xfdf" && name != "html" && name != "body" && name != "fields";
}

std::optional<std::string> image_content_type(std::span<const std::uint8_t> bytes) {
    const auto kind = dovel_xfa::image::kind(bytes);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case dovel_xfa::image::ImageKind::Jpeg: return "image/jpeg";
        case dovel_xfa::image::ImageKind::Png: return "image/png";
        case dovel_xfa::image::ImageKind::Gif: return "image/gif";
        case dovel_xfa::image::ImageKind::Bmp: return "image/bmp";
        case dovel_xfa::image::ImageKind::Tiff: return "image/tiff";
    }
    // Each listed kind has returned above; this covers a value outside the list.
    return std::nullopt;
}

}  // namespace dovel_engine::xfa_form
