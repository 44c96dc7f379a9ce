// Web and e-mail addresses written as plain text on a page: for each, the
// address a link would open and the rectangles of the text lines it covers.
// The address rules are those of dovel_annot::links::find_urls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/text.h"

namespace dovel_engine::text_links {

// A page with more glyphs yields no addresses.
inline constexpr std::size_t kMaxGlyphs = 200'000;
// Addresses kept per page, the first ones found.
inline constexpr std::size_t kMaxAddresses = 512;

// One address found in a page's text.
struct TextLink {
    std::vector<dovel_render::text::Rect> rects;  // one per line covered, as line_rects gives them
    std::string url;                              // "www." addresses open with https://
    friend bool operator==(const TextLink&, const TextLink&) = default;
};

// The addresses of a scan over several pages.
struct TextLinkScan {
    std::optional<std::uint64_t> next_page;  // 0-based; none when the last page was reached
    std::vector<std::pair<std::uint64_t, TextLink>> links;  // 0-based page, link
};

// The addresses of one page's text, in text order. Never fails.
std::vector<TextLink> find_text_links(const dovel_render::text::PageText& page);

}  // namespace dovel_engine::text_links
