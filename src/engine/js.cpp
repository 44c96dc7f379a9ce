#include "engine/js.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "render/inspect/model.h"
#include "render/text.h"

namespace dovel_engine::js {

namespace {

template <class T>
void extend(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The code point starting at `at` (advancing it); a malformed byte is taken
// as itself.
char32_t page_word_code_point(std::string_view s, std::size_t& at) {
    const auto b = static_cast<unsigned char>(s[at]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || at + len > s.size()) {
        ++at;
        return b;
    }
    char32_t cp = b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    at += len;
    return cp;
}

bool page_word_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// What a glyph adds to a word.
enum class GlyphClass : std::uint8_t { Nothing, Space, Underscore, Text };

// The glyph's class and its text without white space.
GlyphClass classify_page_glyph(std::string_view text, std::string& kept) {
    kept.clear();
    if (text.empty()) return GlyphClass::Nothing;
    bool underscores = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = page_word_code_point(text, at);
        if (page_word_space(c)) continue;
        kept.append(text.substr(start, at - start));
        if (c != U'_') underscores = false;
    }
    if (kept.empty()) return GlyphClass::Space;
    return underscores ? GlyphClass::Underscore : GlyphClass::Text;
}

}  // namespace

std::vector<PageWord> page_words(const dovel_render::text::PageText& text,
                                 const dovel_render::inspect::model::PageInfo& page) {
    std::vector<PageWord> words;
    std::string word;
    dovel_render::text::Rect box{};
    bool open = false;
    GlyphClass open_class = GlyphClass::Nothing;
    std::uint32_t open_line = 0;
    const auto close = [&] {
        if (open && !word.empty()) {
            const auto user = page.view_rect_to_user(box);
            words.push_back({word, {user[0], user[1], user[2], user[3]}});
        }
        word.clear();
        open = false;
    };
    const auto lower = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    const auto upper = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    std::string kept;
    for (std::size_t i = 0; i < text.glyphs.size(); ++i) {
        const auto& glyph = text.glyphs[i];
        const GlyphClass cls = classify_page_glyph(glyph.text, kept);
        const std::uint32_t line = i < text.lines.size() ? text.lines[i] : 0;
        const bool spaced = i < text.space_before.size() && text.space_before[i] != 0;
        if (cls == GlyphClass::Nothing) continue;
        if (cls == GlyphClass::Space) {
            close();
            continue;
        }
        if (open && (line != open_line || spaced || cls != open_class)) close();
        if (!open) {
            open = true;
            open_class = cls;
            open_line = line;
            box = glyph.bbox;
        } else {
            box = {lower(box[0], glyph.bbox[0]), lower(box[1], glyph.bbox[1]), upper(box[2], glyph.bbox[2]),
                   upper(box[3], glyph.bbox[3])};
        }
        word += kept;
    }
    close();
    return words;
}

void JsOutput::append(const JsOutput& other) {
    extend(alerts, other.alerts);
    extend(console, other.console);
    extend(requests, other.requests);
    extend(errors, other.errors);
}

}  // namespace dovel_engine::js
