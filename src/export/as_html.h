// The HTML writer of office export: one self-contained file with headings,
// paragraphs (bold, italic and, in rich mode, colours), tables and pictures
// as data URIs, a rule between pages; and the helpers the other writers
// share: text escaping, colour bytes, language tags and Base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/html.h"
#include "export/layout.h"

namespace dovel_export::as_html {

// The one text escaper of the writers (rich copy's too).
using dovel_export::esc;

// Pictures one document may embed, and their bytes: later pictures are left
// out (the same picture drawn on 5,000 pages would otherwise be written 5,000
// times).
inline constexpr std::size_t kMaxPictures = 1000;
inline constexpr std::uint64_t kMaxPictureBytes = 536870912;
// Web addresses one Word document's links open at most; text under later
// ones is written without its link.
inline constexpr std::size_t kMaxLinks = 10000;

// The `Lang` value as a language tag, trimmed; none when it is not one.
std::optional<std::string> language_tag(std::optional<std::string_view> language);

// A colour as three bytes: components not finite count as 0, the rest are
// clamped to 0..1, scaled to 255 and rounded half away from zero.
std::array<std::uint8_t, 3> colour_bytes(const layout::Rgb& c);
// The colour bytes as six upper-case hexadecimal digits, red first.
std::string colour_hex(const layout::Rgb& c);

// RFC 4648 Base64 with padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// What a writer wrote, and the 0-based pages whose pictures it left out
// past the picture limits.
struct Written {
    std::string text;
    std::vector<std::size_t> pages_left_out;
    std::size_t pictures = 0;  // pictures written
};

Written html_written(std::span<const layout::Page> pages, std::string_view title, bool simple,
                     std::string_view language);
std::string html_with_mode(std::span<const layout::Page> pages, std::string_view title, bool simple,
                           std::string_view language);
std::string html_with_language(std::span<const layout::Page> pages, std::string_view title, std::string_view language);
std::string html_simple_with_language(std::span<const layout::Page> pages, std::string_view title,
                                      std::string_view language);

}  // namespace dovel_export::as_html
