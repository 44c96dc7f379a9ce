// The text matcher over arbitrary bytes: a query and a haystack, both read
// as UTF-8, searched as plain text (`find_in_text`) and as a page whose
// glyphs are the haystack's characters (a line feed starts a new line, a
// tab gives the next glyph its space flag; glyphs sit on a grid, so lines of
// close-set characters join), with match case and whole word from the first
// byte and a limit from the second. Invariants: ranges ascending and
// disjoint, non-empty and inside the text or the glyphs; plain-text ranges
// on character boundaries, each holding the query (its match form is a
// piece of the matched text's); a limited search returns at most its limit,
// the plain-text one a prefix of the unlimited one; the page's column text
// of every glyph and of each match is built without a fault.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/utf8.h"
#include "render/text.h"
#include "render/text/search.h"

namespace {

namespace text = dovel_render::text;

// Where the characters of `s` begin as the matcher decodes them (a byte of
// a malformed sequence stands alone), and its end.
std::vector<std::uint8_t> char_starts(std::string_view s) {
    std::vector<std::uint8_t> starts(s.size() + 1, 0);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    std::size_t at = 0;
    while (!bytes.empty()) {
        starts[at] = 1;
        const auto step = dovel_cos::utf8::step(bytes);
        const std::size_t used = std::min(std::max<std::size_t>(step.used, 1), bytes.size());
        bytes = bytes.subspan(used);
        at += used;
    }
    starts[s.size()] = 1;
    return starts;
}

void check_ranges(const std::vector<text::TextRange>& ranges, std::size_t size) {
    std::size_t last_end = 0;
    for (const auto& r : ranges) {
        dovel_fuzz::check(r.start < r.end, "a range holds something");
        dovel_fuzz::check(r.end <= size, "a range inside the text");
        dovel_fuzz::check(r.start >= last_end, "ranges ascending and disjoint");
        last_end = r.end;
    }
}

// Glyphs of one character each on a 6 x 12 point grid.
text::PageText page_of(std::string_view hay) {
    text::PageText page;
    std::uint32_t line = 0;
    float x = 0;
    bool space = false;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(hay.data()), hay.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        const std::size_t used = std::min(std::max<std::size_t>(s.used, 1), bytes.size());
        const auto c = static_cast<char32_t>(s.c);
        bytes = bytes.subspan(used);
        if (c == U'\n') {
            ++line;
            x = 0;
            space = false;
            continue;
        }
        if (c == U'\t') {
            space = true;
            continue;
        }
        text::TextGlyph g;
        dovel_cos::utf8::append(c, g.text);
        const float top = 12.0f * static_cast<float>(line);
        g.quad = {x, top + 10, x + 5, top + 10, x + 5, top, x, top};
        g.bbox = {x, top, x + 5, top + 10};
        page.glyphs.push_back(std::move(g));
        page.lines.push_back(line);
        page.space_before.push_back(space ? 1 : 0);
        space = false;
        x += 6;
    }
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const bool match_case = (mode & 1) != 0;
    const bool whole_word = (mode & 2) != 0;
    const std::uint64_t limit = in.byte() % 8;
    const std::size_t query_size = in.byte();
    const auto rest = in.rest();
    const std::size_t q = std::min(query_size, rest.size());
    const std::string query(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(q));
    const std::string hay(rest.begin() + static_cast<std::ptrdiff_t>(q), rest.end());

    const auto all = text::find_in_text(hay, query, match_case, whole_word, text::search::kNoLimit);
    check_ranges(all, hay.size());
    const std::u32string wanted = text::search::needle(query, match_case);
    const auto starts = char_starts(hay);
    for (const auto& r : all) {
        dovel_fuzz::check(starts[r.start] != 0 && starts[r.end] != 0, "ranges on characters");
        const std::string_view piece(hay.data() + r.start, r.end - r.start);
        dovel_fuzz::check(text::search::needle(piece, match_case).find(wanted) != std::u32string::npos,
                          "the match holds the query");
    }
    const auto some = text::find_in_text(hay, query, match_case, whole_word, limit);
    dovel_fuzz::check(some.size() <= limit, "at most the limit");
    dovel_fuzz::check(some.size() == std::min<std::size_t>(all.size(), limit) &&
                          std::equal(some.begin(), some.end(), all.begin()),
                      "a limited plain-text search is a prefix of the unlimited one");

    const text::PageText page = page_of(hay);
    const auto found = page.find_opts(query, match_case, whole_word);
    check_ranges(found, page.glyphs.size());
    const auto first = page.find_opts_limited(query, match_case, whole_word, limit);
    check_ranges(first, page.glyphs.size());
    dovel_fuzz::check(first.size() <= limit, "at most the limit on a page");
    if (!first.empty()) dovel_fuzz::check(first.front() == found.front(), "the first match does not depend on the limit");
    for (const auto& r : found) {
        dovel_fuzz::check(!page.line_rects(r.start, r.end).empty(), "a match has a rectangle");
        (void)page.text_of(r.start, r.end);
    }
    std::vector<std::size_t> every(page.glyphs.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    (void)page.column_text(every);
    (void)text::fold_case(hay);
    return 0;
}
