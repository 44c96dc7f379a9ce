// Finding a query in page text and in plain text: one normalisation (Latin
// ligatures spelled out, case folded), one Knuth-Morris-Pratt matcher, the
// whole-word rule, and the line joins a match may run across.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/text.h"

namespace dovel_render::text {

// Case folding for matching: I, i, U+0130 and U+0131 fold to i, the sigma
// forms to U+03C3, A-Z to a-z; other characters below U+00C0 stay; from
// U+00C0 the full lower-case mapping.
std::string fold_case(std::string_view text);

// Byte ranges [start, end) of `text` where `query` matches, at most `limit`.
std::vector<TextRange> find_in_text(std::string_view text, std::string_view query, bool match_case,
                                    bool whole_word, std::uint64_t limit);

namespace search {

inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// One haystack character and where it came from (glyph index, or the
// byte offset of a plain-text character), packed into 8 bytes: a haystack
// holds one item per character searched.
struct Item {
    std::uint64_t c : 21;
    std::uint64_t pos : 43;
};

// A match of pass `pass`: source positions [start, end).
struct Match {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t pass;
};

bool is_ignorable(char32_t c);
bool is_variation_selector(char32_t c);
bool is_white_space(char32_t c);
bool is_letter(char32_t c);
bool is_word_char(char32_t c);
bool is_close_set(char32_t c);

// The characters `text` is compared as.
std::u32string match_form(std::string_view text, bool match_case);
// The query as matched: normalised, ignorables dropped, white-space runs as
// one space, trimmed. Empty finds nothing.
std::u32string needle(std::string_view query, bool match_case);
// The Knuth-Morris-Pratt failure function of `needle`.
std::vector<std::size_t> prefix_table(const std::u32string& needle);

// Non-overlapping matches of `needle` in `items`, at most `limit`; with
// `whole_word` both ends must be word boundaries (`boundary[i]` set: a
// zero-width space stood before item i).
std::vector<TextRange> search(const std::vector<Item>& items, const std::vector<std::uint8_t>& boundary,
                              const std::u32string& needle, const std::vector<std::size_t>& prefix,
                              bool whole_word, std::uint64_t limit);

// The last glyph with visible text on the line of glyph `p`, scanning back
// from `p`.
std::optional<std::size_t> last_visible_on_line(const PageText& page, std::size_t p);
// Whether the line break after glyph `p` joins the lines without a space:
// `last` is the last character appended before the break (variation
// selectors aside), `forms` the glyphs' match forms.
bool wraps(const PageText& page, const std::vector<std::u32string>& forms, std::size_t p, char32_t last);

// Start ascending, then end descending; the pass is not compared.
std::weak_ordering match_order(const Match& a, const Match& b);

// A query made ready once for searching many pages: its needle and prefix
// table.
struct Prepared {
    std::u32string needle;
    std::vector<std::size_t> prefix;
    bool match_case = false;
};
Prepared prepare(std::string_view query, bool match_case);

// The matches of `query` in the page, at most `limit`, in page-text order.
std::vector<TextRange> find(const PageText& page, std::string_view query, bool match_case, bool whole_word,
                            std::uint64_t limit);
std::vector<TextRange> find(const PageText& page, const Prepared& query, bool whole_word, std::uint64_t limit);

}  // namespace search

}  // namespace dovel_render::text
