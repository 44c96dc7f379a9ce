#include "render/text/search.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <unicode/uchar.h>

#include "cos/utf8.h"

namespace dovel_render::text {

namespace {

template <class F>
void for_each_char(std::string_view text, F&& f) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        const std::size_t used = std::min(std::max<std::size_t>(s.used, 1), bytes.size());
        f(static_cast<char32_t>(s.c), used);
        bytes = bytes.subspan(used);
    }
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

void fold_into(char32_t c, std::u32string& out) {
    if (c == 'I' || c == 'i' || c == 0x130 || c == 0x131) {
        out.push_back(U'i');
    } else if (c == 0x3A3 || c == 0x3C2 || c == 0x3C3) {
        out.push_back(char32_t{0x3C3});
    } else if (c >= 'A' && c <= 'Z') {
        out.push_back(c + 32);
    } else if (c < 0xC0) {
        out.push_back(c);
    } else {
        // The unconditional full lower-case mappings are the simple ones,
        // but for U+0130, handled above.
        out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
}

// Appends the match form of one character.
void normalise_into(char32_t c, bool match_case, std::u32string& out) {
    if (c >= 0xFB00 && c <= 0xFB06) {
        static constexpr std::u32string_view kLetters[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl", U"st", U"st"};
        for (const char32_t l : kLetters[c - 0xFB00]) normalise_into(l, match_case, out);
    } else if (match_case) {
        out.push_back(c);
    } else {
        fold_into(c, out);
    }
}

// Walks `text`'s characters as their match forms are made: `ascii` gets an
// ASCII byte's form, `other` any other character (decoded, to normalise);
// either stops the walk by answering false. False when stopped.
template <class Ascii, class Other>
bool walk_forms(std::string_view text, bool match_case, Ascii&& ascii, Other&& other) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            if (!ascii(match_case || b < 'A' || b > 'Z' ? char32_t{b} : char32_t{b} + 32)) return false;
            ++i;
            continue;
        }
        const auto step = dovel_cos::utf8::step(std::span(bytes + i, n - i));
        if (!other(step.c)) return false;
        i += std::min(std::max<std::size_t>(step.used, 1), n - i);
    }
    return true;
}

// Appends the match form of `text`: ASCII bytes folded in place, other
// characters decoded and normalised one by one.
void append_form(std::string_view text, bool match_case, std::u32string& out) {
    walk_forms(
        text, match_case,
        [&](char32_t c) {
            out.push_back(c);
            return true;
        },
        [&](char32_t c) {
            normalise_into(c, match_case, out);
            return true;
        });
}

bool is_numeric(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool unspaced_script(char32_t c) {
    static constexpr char32_t kRanges[][2] = {
        {0x0E00, 0x0FFF}, {0x1000, 0x109F}, {0x1780, 0x17FF}, {0x2E80, 0x2FDF}, {0x3005, 0x3007},
        {0x3031, 0x3035}, {0x303B, 0x303C}, {0x3040, 0x30FF}, {0x3100, 0x312F}, {0x31A0, 0x31BF},
        {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA9E0, 0xA9FF}, {0xAA60, 0xAA7F},
        {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}, {0x1AFF0, 0x1B16F}, {0x20000, 0x3FFFF}};
    for (const auto& r : kRanges)
        if (in(c, r[0], r[1])) return true;
    return false;
}

// Appends the characters of one normalised piece, as page and plain text
// searches do: ignorables dropped (a zero-width space marks the next item
// as a boundary), white space as one space, never a leading or doubled one.
struct Haystack {
    std::vector<search::Item> items;
    std::vector<std::uint8_t> boundary;
    bool pending = false;
    bool leading_space = false;  // plain text may start with a space
    char32_t last = 0;           // the last appended character, variation selectors aside

    void reserve(std::size_t n) {
        items.reserve(n);
        boundary.reserve(n);
    }
    void clear() {
        items.clear();
        boundary.clear();
        pending = false;
        last = 0;
    }
    void space(std::uint64_t pos) {
        if (items.empty() ? !leading_space : items.back().c == U' ') return;
        items.push_back({U' ', pos});
        boundary.push_back(0);
        last = U' ';
    }
    void add(char32_t c, std::uint64_t pos) {
        if (c < 0x80) {  // never ignorable nor a variation selector
            if (c == U' ' || (c >= 0x09 && c <= 0x0D)) return space(pos);
            items.push_back({c, pos});
            boundary.push_back(pending ? 1 : 0);
            pending = false;
            last = c;
            return;
        }
        if (search::is_ignorable(c)) {
            if (c == 0x200B) pending = true;
            return;
        }
        if (search::is_white_space(c)) return space(pos);
        items.push_back({c, pos});
        boundary.push_back(pending ? 1 : 0);
        pending = false;
        if (!search::is_variation_selector(c)) last = c;
    }
};

}  // namespace

std::string fold_case(std::string_view text) {
    std::u32string folded;
    for_each_char(text, [&](char32_t c, std::size_t) { fold_into(c, folded); });
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : folded) dovel_cos::utf8::append(c, out);
    return out;
}

namespace search {

bool is_ignorable(char32_t c) { return c == 0xAD || in(c, 0x200B, 0x200D) || c == 0x2060 || c == 0xFEFF; }
bool is_variation_selector(char32_t c) { return in(c, 0xFE00, 0xFE0F) || in(c, 0xE0100, 0xE01EF); }
bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c >= 0xAA && is_alphabetic(c);
}
bool is_word_char(char32_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c < 0xAA) return false;
    if (is_numeric(c)) return true;
    return is_alphabetic(c) && !unspaced_script(c);
}
bool is_close_set(char32_t c) {
    if (in(c, 0x3200, 0x321E) || in(c, 0x3260, 0x327E)) return false;
    static constexpr char32_t kRanges[][2] = {
        {0x2E80, 0x2FFF},   {0x3001, 0x303E},   {0x3041, 0x30FF},  {0x3105, 0x312F}, {0x3190, 0x31FF},
        {0x3200, 0x4DBF},   {0x4E00, 0x9FFF},   {0xF900, 0xFAFF},  {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
        {0xFF01, 0xFF0F},   {0xFF1A, 0xFF20},   {0xFF3B, 0xFF40},  {0xFF5B, 0xFF60}, {0xFF61, 0xFF9F},
        {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FFF}, {0x1AFF0, 0x1B2FF}, {0x20000, 0x3FFFD}};
    for (const auto& r : kRanges)
        if (in(c, r[0], r[1])) return true;
    return false;
}

std::u32string match_form(std::string_view text, bool match_case) {
    std::u32string out;
    out.reserve(text.size());
    append_form(text, match_case, out);
    return out;
}

std::u32string needle(std::string_view query, bool match_case) {
    std::u32string out;
    bool gap = false;
    for (const char32_t c : match_form(query, match_case)) {
        if (is_ignorable(c)) continue;
        if (is_white_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back(U' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::size_t> prefix_table(const std::u32string& needle) {
    std::vector<std::size_t> table(needle.size(), 0);
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = table[k - 1];
        if (needle[i] == needle[k]) ++k;
        table[i] = k;
    }
    return table;
}

std::vector<TextRange> search(const std::vector<Item>& items, const std::vector<std::uint8_t>& boundary,
                              const std::u32string& needle, const std::vector<std::size_t>& prefix,
                              bool whole_word, std::uint64_t limit) {
    std::vector<TextRange> out;
    const std::size_t n = items.size(), m = needle.size();
    if (m == 0 || n < m || limit == 0 || prefix.size() != m) return out;
    auto flag = [&](std::size_t i) { return i < boundary.size() && boundary[i] != 0; };
    std::size_t q = 0;
    // Several items come from one source position where a character
    // expands (a ligature's letters): a candidate starting inside the last
    // match's source range would cover the same characters again.
    std::uint64_t taken_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (q > 0 && items[i].c != needle[q]) q = prefix[q - 1];
        if (items[i].c == needle[q]) ++q;
        if (q < m) continue;
        const std::size_t s = i + 1 - m;
        bool accept = out.empty() || items[s].pos >= taken_end;
        if (accept && whole_word) {
            const bool start = s == 0 || flag(s) || !is_word_char(items[s - 1].c);
            const bool end = i + 1 == n || flag(i + 1) || !is_word_char(items[i + 1].c);
            accept = start && end;
        }
        if (!accept) {
            q = prefix[m - 1];
            continue;
        }
        out.push_back({static_cast<std::size_t>(items[s].pos), static_cast<std::size_t>(items[i].pos + 1)});
        taken_end = items[i].pos + 1;
        if (out.size() >= limit) break;
        q = 0;
    }
    return out;
}

std::optional<std::size_t> last_visible_on_line(const PageText& page, std::size_t p) {
    if (p >= page.lines.size()) return std::nullopt;
    for (std::size_t i = p + 1; i-- > 0;) {
        if (page.lines[i] != page.lines[p]) return std::nullopt;
        if (i >= page.glyphs.size()) continue;
        bool visible = false;
        for_each_char(page.glyphs[i].text, [&](char32_t c, std::size_t) {
            if (!is_ignorable(c) && !is_variation_selector(c)) visible = true;
        });
        if (visible) return i;
    }
    return std::nullopt;
}

namespace {

// The match forms of a page's glyphs in one buffer: glyph g's characters
// are chars[start[g], start[g + 1]).
struct PageForms {
    std::u32string chars;
    std::vector<std::size_t> start{0};
    std::size_t size() const { return start.size() - 1; }
    std::u32string_view operator[](std::size_t g) const {
        return {chars.data() + start[g], start[g + 1] - start[g]};
    }
};

bool visible_form(std::u32string_view form) {
    return std::any_of(form.begin(), form.end(),
                       [](char32_t c) { return !is_ignorable(c) && !is_variation_selector(c); });
}

// The first visible glyph of the line starting at `g`, or `g`.
template <class Forms>
std::size_t first_visible_on_line(const PageText& page, const Forms& forms, std::size_t g) {
    for (std::size_t i = g; i < forms.size() && i < page.lines.size() && page.lines[i] == page.lines[g]; ++i)
        if (visible_form(forms[i])) return i;
    return g;
}

// The first character of the line starting at `g` that is neither
// ignorable nor a variation selector, or 0.
template <class Forms>
char32_t first_char_of_line(const PageText& page, const Forms& forms, std::size_t g) {
    for (std::size_t i = g; i < forms.size() && i < page.lines.size() && page.lines[i] == page.lines[g]; ++i)
        for (const char32_t c : std::u32string_view(forms[i]))
            if (!is_ignorable(c) && !is_variation_selector(c)) return c;
    return 0;
}

std::array<float, 2> centre(const TextGlyph& g) {
    const auto& q = g.quad;
    return {(q[0] + q[2] + q[4] + q[6]) / 4, (q[1] + q[3] + q[5] + q[7]) / 4};
}

template <class Forms>
bool wraps_in(const PageText& page, const Forms& forms, std::size_t p, char32_t last) {
    const std::size_t g = p + 1;
    if (g >= forms.size() || g >= page.lines.size() || p >= page.glyphs.size()) return false;
    // The last non-ignorable character of the previous line; a soft hyphen
    // counts here.
    char32_t end = 0;
    for (std::size_t i = p + 1; i-- > 0 && page.lines[i] == page.lines[p] && end == 0;) {
        const std::u32string_view form = forms[i];
        for (auto it = form.rbegin(); it != form.rend(); ++it)
            if (*it == 0xAD || !is_ignorable(*it)) {
                end = *it;
                break;
            }
    }
    if (end == 0xAD) return true;
    const char32_t next = first_char_of_line(page, forms, g);
    if (!is_close_set(last) || !is_close_set(next)) return false;
    const TextGlyph& a = page.glyphs[last_visible_on_line(page, p).value_or(p)];
    const TextGlyph& b = page.glyphs[first_visible_on_line(page, forms, g)];
    if (a.dir[0] * b.dir[0] + a.dir[1] * b.dir[1] <= 0.99f) return false;
    const float h = std::hypot(a.quad[6] - a.quad[0], a.quad[7] - a.quad[1]);
    const auto ca = centre(a), cb = centre(b);
    const float dx = cb[0] - ca[0], dy = cb[1] - ca[1];
    const float along = dx * a.dir[0] + dy * a.dir[1];
    const float across = dy * a.dir[0] - dx * a.dir[1];
    return along < h / 2 && h / 2 < across && across <= 3 * h;
}

}  // namespace

bool wraps(const PageText& page, const std::vector<std::u32string>& forms, std::size_t p, char32_t last) {
    return wraps_in(page, forms, p, last);
}

std::weak_ordering match_order(const Match& a, const Match& b) {
    if (a.start != b.start) return a.start <=> b.start;
    return b.end <=> a.end;
}

namespace {

// Whether a glyph's form holds nothing but white space (and ignorable
// characters) and something of it.
bool blank_form(std::u32string_view f) {
    bool any = false;
    for (const char32_t c : f) {
        if (is_ignorable(c)) continue;
        if (!is_white_space(c)) return false;
        any = true;
    }
    return any;
}

// The glyph after `g` and after the blank glyphs that end g's line with it
// (an OCR layer's space after a line-end hyphen).
std::size_t past_line_end_blanks(const PageText& page, const PageForms& forms, std::size_t g) {
    std::size_t h = g + 1;
    while (h < forms.size() && h < page.lines.size() && page.lines[h] == page.lines[g] && blank_form(forms[h])) ++h;
    return h < forms.size() && h < page.lines.size() && page.lines[h] == page.lines[g] ? g + 1 : h;
}

// Whether glyph `g` ends a line with a hyphen between two letters (blank
// glyphs may follow it on its line).
bool wrap_point(const PageText& page, const PageForms& forms, std::size_t g) {
    const std::u32string_view f = forms[g];
    std::size_t k = f.size();
    while (k > 0 && is_ignorable(f[k - 1])) --k;
    if (k == 0 || (f[k - 1] != U'-' && f[k - 1] != 0x2010)) return false;
    std::size_t j = k - 1;
    while (j > 0 && is_ignorable(f[j - 1])) --j;
    char32_t before = 0;
    if (j > 0) {
        before = f[j - 1];
    } else if (g > 0 && g < page.space_before.size() && page.space_before[g] == 0 &&
               page.lines[g] == page.lines[g - 1]) {
        const std::u32string_view e = forms[g - 1];
        for (auto it = e.rbegin(); it != e.rend(); ++it)
            if (!is_ignorable(*it)) {
                before = *it;
                break;
            }
    }
    if (!is_letter(before)) return false;
    const std::size_t next = past_line_end_blanks(page, forms, g);
    if (next >= forms.size() || page.lines[next] == page.lines[g]) return false;
    for (const char32_t c : forms[next])
        if (!is_ignorable(c)) return is_letter(c);
    return false;
}

// Whether the needle's characters other than spaces and hyphens occur
// together among the page's characters other than white space, ignorables
// and hyphens. Every match of every pass holds them so: the passes differ
// only in spaces and line-end hyphens, and white space only ever becomes a
// space. A page where they do not occur has no match. The page's match
// forms are read as they are made, glyph by glyph, and not kept.
bool may_hold(const PageText& page, std::size_t glyphs, bool match_case, const std::u32string& wanted) {
    std::u32string core;
    for (const char32_t c : wanted)
        if (c != U' ' && c != U'-' && c != 0x2010) core.push_back(c);
    if (core.empty()) return true;
    const std::vector<std::size_t> table = prefix_table(core);
    std::size_t q = 0;
    const auto seen = [&](char32_t c) {
        if (c < 0x80) {
            if (c == U' ' || c == U'-' || (c >= 0x09 && c <= 0x0D)) return false;
        } else if (c == 0x2010 || is_ignorable(c) || is_white_space(c)) {
            return false;
        }
        while (q > 0 && c != core[q]) q = table[q - 1];
        if (c == core[q]) ++q;
        return q == core.size();
    };
    std::u32string form;  // one non-ASCII character's match form
    const auto other = [&](char32_t c) {
        form.clear();
        normalise_into(c, match_case, form);
        for (const char32_t f : form)
            if (seen(f)) return false;
        return true;
    };
    for (std::size_t g = 0; g < glyphs; ++g)
        if (!walk_forms(page.glyphs[g].text, match_case, [&](char32_t c) { return !seen(c); }, other)) return true;
    return false;
}

}  // namespace

Prepared prepare(std::string_view query, bool match_case) {
    Prepared p;
    p.needle = needle(query, match_case);
    p.prefix = prefix_table(p.needle);
    p.match_case = match_case;
    return p;
}

std::vector<TextRange> find(const PageText& page, std::string_view query, bool match_case, bool whole_word,
                            std::uint64_t limit) {
    if (limit == 0) return {};
    return find(page, prepare(query, match_case), whole_word, limit);
}

std::vector<TextRange> find(const PageText& page, const Prepared& query, bool whole_word, std::uint64_t limit) {
    const std::u32string& wanted = query.needle;
    const bool match_case = query.match_case;
    if (limit == 0 || wanted.empty() || query.prefix.size() != wanted.size()) return {};
    const std::size_t n = std::min(page.glyphs.size(), page.lines.size());
    // A character gives at most one item per byte of its UTF-8 form (a
    // ligature's letters), and each glyph at most one space before it: a
    // longer needle cannot match, and the page is not normalised for it.
    std::uint64_t most_items = 0;
    for (std::size_t g = 0; g < n; ++g) most_items += page.glyphs[g].text.size() + 1;
    if (wanted.size() > most_items) return {};
    if (!may_hold(page, n, match_case, wanted)) return {};
    // A character's form has at most one character per byte of it.
    PageForms forms;
    forms.chars.reserve(static_cast<std::size_t>(most_items));
    forms.start.reserve(n + 1);
    for (std::size_t g = 0; g < n; ++g) {
        append_form(page.glyphs[g].text, match_case, forms.chars);
        forms.start.push_back(forms.chars.size());
    }
    std::vector<std::uint8_t> wrap(n, 0);
    // The blank glyphs between a wrap point's hyphen and its line's end:
    // their space goes with the line break's.
    std::vector<std::uint8_t> tail(n, 0);
    bool any_wrap = false;
    for (std::size_t g = 0; g < n; ++g) {
        wrap[g] = wrap_point(page, forms, g) ? 1 : 0;
        any_wrap = any_wrap || wrap[g] != 0;
        if (wrap[g] != 0)
            for (std::size_t h = g + 1, end = past_line_end_blanks(page, forms, g); h < end && h < n; ++h) tail[h] = 1;
    }
    const std::vector<std::size_t>& prefix = query.prefix;
    // Line joins do not depend on the pass.
    std::vector<std::uint8_t> joined(n, 0);
    std::vector<Match> all;
    const int passes = any_wrap ? 3 : 1;
    // Pass 0 is built glyph by glyph. Passes 1 and 2 differ from it only at
    // the wrap points: pass 2 lacks the space a line break put after a wrap
    // point's hyphen, pass 1 lacks that space and the hyphen too. Every
    // other item, and so every other decision of the build, is the same, so
    // they are pass 0's items with those left out (a left-out item's
    // boundary flag passing on to the next character, as a dropped
    // zero-width space's does).
    Haystack hay;
    hay.reserve(static_cast<std::size_t>(most_items));
    struct Left {
        std::size_t item;
        bool hyphen;  // else the break's space
    };
    std::vector<Left> left_out;
    for (std::size_t g = 0; g < n; ++g) {
        const bool at_break = g > 0 && page.lines[g] != page.lines[g - 1];
        if (at_break) joined[g] = wraps_in(page, forms, g - 1, hay.last) ? 1 : 0;
        const bool flagged = g < page.space_before.size() && page.space_before[g] != 0;
        if (g > 0 && flagged) {
            const std::size_t before = hay.items.size();
            hay.space(g);
            if (tail[g] != 0 && hay.items.size() > before) left_out.push_back({before, false});
        } else if (at_break && joined[g] == 0) {
            const std::size_t before = hay.items.size();
            hay.space(g);
            if ((wrap[g - 1] != 0 || tail[g - 1] != 0) && hay.items.size() > before)
                left_out.push_back({before, false});
        }
        const std::u32string_view f = forms[g];
        std::size_t hyphen = f.size();
        if (wrap[g] != 0) {
            while (hyphen > 0 && is_ignorable(f[hyphen - 1])) --hyphen;
            --hyphen;
        }
        for (std::size_t k = 0; k < f.size(); ++k) {
            if (k == hyphen || tail[g] != 0) {
                const std::size_t before = hay.items.size();
                hay.add(f[k], g);
                if (hay.items.size() > before) left_out.push_back({before, k == hyphen});
                continue;
            }
            hay.add(f[k], g);
        }
    }
    for (const auto& r : search::search(hay.items, hay.boundary, wanted, prefix, whole_word, limit))
        all.push_back({r.start, r.end, 0});
    if (passes > 1) {
        std::vector<Item> items;
        std::vector<std::uint8_t> boundary;
        items.reserve(hay.items.size());
        boundary.reserve(hay.items.size());
        for (const std::uint64_t pass : {std::uint64_t{1}, std::uint64_t{2}}) {
            items.clear();
            boundary.clear();
            std::size_t from = 0;
            std::uint8_t carried = 0;
            auto keep_to = [&](std::size_t to) {
                for (std::size_t i = from; i < to; ++i) {
                    items.push_back(hay.items[i]);
                    std::uint8_t b = hay.boundary[i];
                    if (carried != 0 && hay.items[i].c != U' ') {
                        b = 1;
                        carried = 0;
                    }
                    boundary.push_back(b);
                }
            };
            for (const Left& l : left_out) {
                if (pass == 2 && l.hyphen) continue;
                keep_to(l.item);
                carried = carried | hay.boundary[l.item];
                from = l.item + 1;
            }
            keep_to(hay.items.size());
            for (const auto& r : search::search(items, boundary, wanted, prefix, whole_word, limit))
                all.push_back({r.start, r.end, pass});
        }
    }
    std::vector<TextRange> out;
    if (passes == 1) {
        for (const auto& m : all) out.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end)});
        return out;
    }
    std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) { return match_order(a, b) < 0; });
    std::uint64_t kept_end[3] = {0, 0, 0};
    for (const auto& m : all) {
        bool keep = true;
        for (std::uint64_t p = 0; p < 3; ++p)
            if (p != m.pass && m.start < kept_end[p]) keep = false;
        if (!keep) continue;
        kept_end[m.pass] = std::max(kept_end[m.pass], m.end);
        out.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end)});
        if (out.size() >= limit) break;
    }
    return out;
}

}  // namespace search

std::vector<TextRange> find_in_text(std::string_view text, std::string_view query, bool match_case,
                                    bool whole_word, std::uint64_t limit) {
    const std::u32string wanted = search::needle(query, match_case);
    // At most one item per byte of the text (see the page search).
    if (limit == 0 || wanted.empty() || wanted.size() > text.size()) return {};
    // Items carry the byte offset of their character; a range's end, one
    // past the offset of its last character, becomes the offset after it.
    Haystack hay;
    hay.leading_space = true;
    hay.reserve(text.size());
    std::size_t at = 0;
    std::u32string one;
    for_each_char(text, [&](char32_t c, std::size_t used) {
        if (c < 0x80) {
            hay.add(match_case || c < 'A' || c > 'Z' ? c : c + 32, at);
        } else {
            one.clear();
            normalise_into(c, match_case, one);
            for (const char32_t d : one) hay.add(d, at);
        }
        at += used;
    });
    std::vector<TextRange> out;
    for (const auto& r :
         search::search(hay.items, hay.boundary, wanted, search::prefix_table(wanted), whole_word, limit)) {
        const std::size_t last = r.end - 1;
        auto rest = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + last, text.size() - last);
        const std::size_t used = std::min(std::max<std::size_t>(dovel_cos::utf8::step(rest).used, 1), rest.size());
        out.push_back({r.start, last + used});
    }
    return out;
}

std::vector<TextRange> PageText::find(std::string_view query) const {
    return search::find(*this, query, false, false, search::kNoLimit);
}
std::vector<TextRange> PageText::find_opts(std::string_view query, bool match_case, bool whole_word) const {
    return search::find(*this, query, match_case, whole_word, search::kNoLimit);
}
std::vector<TextRange> PageText::find_opts_limited(std::string_view query, bool match_case, bool whole_word,
                                                   std::uint64_t limit) const {
    return search::find(*this, query, match_case, whole_word, limit);
}

}  // namespace dovel_render::text
