// The search of page text with the redaction finders, from the same inputs
// as `redact_patterns`: the first byte picks the use (even: every built-in
// pattern; odd: the rest split at the first NUL into an expression, compiled
// with the validator bits 1-3 pick, and a text). The text becomes a page:
// one glyph per UTF-8 character, a line feed starts a line, a tab sets the
// next glyph's space flag; bits 4-5 cut the line list to half or nothing
// and bit 6 drops the space flags, so glyphs past either list are read too.
//
// Invariants: the search text has one glyph entry per character, glyph
// indices never go back, no separator stands first or after a space; every
// found range is non-empty, inside the glyphs, its first glyph never before
// the previous range's; a regular expression refuses a page only for too
// many matches.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common.h"
#include "cos/utf8.h"
#include "redact/patterns.h"
#include "redact/user_regex.h"
#include "render/text.h"

namespace {

using namespace dovel_redact;
using dovel_render::text::PageText;
using dovel_render::text::SearchText;
using dovel_render::text::TextRange;

PageText page_of(std::string_view text, std::uint8_t mode) {
    PageText p;
    std::uint32_t line = 0;
    bool spaced = false;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    float x = 0;
    while (!bytes.empty()) {
        const auto st = dovel_cos::utf8::step(bytes);
        const std::size_t used = std::min(std::max<std::size_t>(st.used, 1), bytes.size());
        const std::string piece(reinterpret_cast<const char*>(bytes.data()), used);
        bytes = bytes.subspan(used);
        if (piece == "\n") {
            ++line;
            x = 0;
            continue;
        }
        if (piece == "\t") {
            spaced = true;
            continue;
        }
        dovel_render::text::TextGlyph g;
        g.text = piece;
        g.bbox = {x, 12.0f * static_cast<float>(line), x + 5, 12.0f * static_cast<float>(line) + 10};
        x += 6;
        p.glyphs.push_back(std::move(g));
        p.lines.push_back(line);
        p.space_before.push_back(spaced ? 1 : 0);
        spaced = false;
    }
    switch ((mode >> 4) & 3) {
        case 1: p.lines.resize(p.lines.size() / 2); break;
        case 2: p.lines.clear(); break;
        default: break;
    }
    if (mode & 64) p.space_before.clear();
    return p;
}

void check_search_text(const PageText& p) {
    const SearchText t = p.search_text();
    dovel_fuzz::check(t.chars.size() == t.glyph.size(), "one glyph entry per character");
    std::size_t last = 0;
    for (std::size_t i = 0; i < t.chars.size(); ++i) {
        if (t.glyph[i] == SearchText::kSeparator) {
            dovel_fuzz::check(t.chars[i] == U' ', "a separator is a space");
            dovel_fuzz::check(i > 0 && t.chars[i - 1] != U' ', "no separator first or after a space");
            continue;
        }
        dovel_fuzz::check(t.glyph[i] < p.glyphs.size(), "a character's glyph exists");
        dovel_fuzz::check(t.glyph[i] >= last, "glyph indices never go back");
        last = t.glyph[i];
    }
}

void check_ranges(const std::vector<TextRange>& ranges, std::size_t glyphs) {
    std::size_t last = 0;
    for (const auto& r : ranges) {
        dovel_fuzz::check(r.start < r.end, "a found range is not empty");
        dovel_fuzz::check(r.end <= glyphs, "a found range lies in the glyphs");
        dovel_fuzz::check(r.start >= last, "found ranges in order");
        last = r.start;
    }
}

std::vector<TextRange> as_text_ranges(const std::vector<patterns::Range>& found) {
    std::vector<TextRange> out;
    for (const auto& f : found) out.push_back({f.start, f.end});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const PageText page = page_of(rest, data[0]);
        check_search_text(page);
        for (patterns::Pattern::Value v : patterns::kPatterns) {
            check_ranges(page.find_with([&](std::u32string_view t) { return as_text_ranges(patterns::find(v, t)); }),
                         page.glyphs.size());
        }
        return 0;
    }
    const std::size_t nul = rest.find('\0');
    const std::string_view expression = rest.substr(0, nul);
    const PageText page = page_of(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1), data[0]);
    check_search_text(page);
    std::optional<user_regex::Validator> validator;
    if (data[0] & 2) validator = user_regex::Validator(static_cast<user_regex::Validator::Value>((data[0] >> 2) % 3));
    auto re = user_regex::UserRegex::compile(expression, validator);
    if (!re) return 0;
    bool refused = false;
    const auto found = page.find_with([&](std::u32string_view t) {
        auto matched = re->find(t);
        if (!matched) {
            dovel_fuzz::check(std::holds_alternative<user_regex::RegexError::TooManyMatches>(matched.error().value()),
                              "a page is refused only for too many matches");
            refused = true;
            return std::vector<TextRange>{};
        }
        return as_text_ranges(*matched);
    });
    dovel_fuzz::check(!refused || found.empty(), "a refused page gives nothing");
    dovel_fuzz::check(found.size() <= user_regex::kMaxMatchesPerPage, "at most 10,000 matches");
    check_ranges(found, page.glyphs.size());
    return 0;
}
