/*
 * Turns a page's glyphs into one line of characters, has find_urls search it, and maps each hit
 * back to a glyph range whose line rectangles become the link's area. The character-to-glyph map
 * built during the scan ties the two halves together. Hits are first gathered as entries; a second
 * pass keeps those whose glyphs spell exactly the address and have rectangles.
 */
#include "engine/text_links.h"

#include <limits>

#include "annot/links.h"
#include "cos/utf8.h"
#include "render/inspect/core.h"

namespace dovel_engine::text_links {

namespace {

using dovel_render::text::PageText;

// Also stands for "no glyph seen yet" in find_text_links; kMaxGlyphs keeps real indices far below
// it.
constexpr std::size_t kNoGlyph = std::numeric_limits<std::size_t>::max();

// The page's text as one line of characters, each with the glyph it came
// from (kNoGlyph for an inserted space).
struct ScanText {
    // chars and glyph grow together, one entry each per character, so an offset into one holds for
    // the other.
    std::u32string chars;
    std::vector<std::size_t> glyph;
};

// Two glyphs past the end of lines compare equal, so just the first of them counts as a line
// change.
std::optional<std::uint32_t> line_of(const PageText& page, std::size_t k) {
    if (k < page.lines.size()) return page.lines[k];
    return std::nullopt;
}

ScanText scan_text(const PageText& page) {
    ScanText out;
    out.chars.reserve(page.glyphs.size() + page.glyphs.size() / 4);
    out.glyph.reserve(out.chars.capacity());
    for (std::size_t k = 0; k < page.glyphs.size(); ++k) {
        // No space goes before the first character or after another space. Glyphs "a" and "b" on
        // two lines give "a b" with indices 0, kNoGlyph, 1.
        if (k > 0 && !out.chars.empty() && out.chars.back() != U' ') {
            const bool space = k < page.space_before.size() && page.space_before[k] != 0;
            if (space || line_of(page, k) != line_of(page, k - 1)) {
                out.chars.push_back(U' ');
                out.glyph.push_back(kNoGlyph);
            }
        }
        const std::string& text = page.glyphs[k].text;
        auto rest = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        while (!rest.empty()) {
            const auto st = dovel_cos::utf8::step(rest);
            const char32_t c = st.ok ? st.c : dovel_cos::utf8::kReplacement;
            out.chars.push_back(dovel_render::inspect::core::is_white(c) ? U' ' : c);
            // A glyph holding "ffi" adds three characters with the same index.
            out.glyph.push_back(k);
            rest = rest.subspan(st.used);
        }
    }
    return out;
}

bool reads_www(std::u32string_view chars, std::size_t at) {
    // Needs at <= chars.size(), or the unsigned subtraction wraps; the caller tests for this.
    if (chars.size() - at < 4) return false;
    static constexpr char32_t kWww[] = U"www.";
    for (std::size_t i = 0; i < 4; ++i) {
        char32_t c = chars[at + i];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c != kWww[i]) return false;
    }
    return true;
}

std::string scan_utf8(std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars) dovel_cos::utf8::append(c, out);
    return out;
}

struct FoundEntry {
    std::optional<std::string> text;
    std::string url;
    std::size_t first = 0, last = 0;  // glyph range [first, last)
};

}  // namespace

std::vector<TextLink> find_text_links(const PageText& page) {
    if (page.glyphs.size() > kMaxGlyphs) return {};
    const ScanText scan = scan_text(page);
    auto found = dovel_annot::links::find_urls(scan.chars);
    if (found.size() > kMaxAddresses) found.resize(kMaxAddresses);
    std::vector<FoundEntry> entries;
    entries.reserve(found.size());
    for (auto& f : found) {
        FoundEntry e;
        const bool inside = f.start <= f.end && f.end <= scan.chars.size();
        if (inside) e.text = scan_utf8(std::u32string_view(scan.chars).substr(f.start, f.end - f.start));
        e.url = std::move(f.target);
        if (e.url.starts_with("http://") && f.start < scan.chars.size() && reads_www(scan.chars, f.start)) {
            e.url.replace(0, 7, "https://");
        }
        if (!inside || f.start >= f.end) return {};
        std::size_t first = kNoGlyph, last = kNoGlyph;
        for (std::size_t i = f.start; i < f.end; ++i) {
            if (scan.glyph[i] == kNoGlyph) continue;
            if (first == kNoGlyph) first = scan.glyph[i];
            last = scan.glyph[i];
        }
        if (first == kNoGlyph) return {};
        e.first = first;
        e.last = last + 1;
        entries.push_back(std::move(e));
    }
    std::vector<TextLink> out;
    for (auto& e : entries) {
        if (!e.text || *e.text != page.text_of(e.first, e.last)) continue;
        auto rects = page.line_rects(e.first, e.last);
        if (rects.empty()) continue;
        out.push_back(TextLink{std::move(rects), std::move(e.url)});
    }
    return out;
}

}  // namespace dovel_engine::text_links
