/*
 * Compares two texts by their words and scans pdftotext's tagged output for words, blocks and
 * columns. The comparisons start in word_list, which normalises and splits a text; shared_words
 * and lcs_length then work on two such lists, and word_f1 and order_figure turn their counts into
 * ratios. The tagged output is read by plain substring searches rather than an XML parser, with
 * attribute and unescaped decoding what the searches cut out, and multi_column_pages builds on
 * layout_pages. The functions share no state, so they can be called in any order.
 */
#include "testing/word_order.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

namespace dovel_testing {

namespace {

// Malformed UTF-8 decodes to U+FFFD instead of failing. If ICU can't supply the normalizer, the
// decoded text comes back unnormalised and no error is reported.
icu::UnicodeString nfkc_u(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (U_SUCCESS(status)) u = normalizer->normalize(u, status);
    return u;
}


// A missing attribute reads as 0, the same as one written as 0. The value is copied into a string
// because atof needs a terminating null, which a view lacks; atof stops at the closing quote, and
// 32 characters bound the copy.
double attribute(std::string_view tag, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    const auto at = tag.find(key);
    return at == std::string_view::npos ? 0 : std::atof(std::string(tag.substr(at + key.size(), 32)).c_str());
}

// The text of an element with the five XML entities undone.
std::string unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
    // One pass from left to right, and decoded characters are not scanned again: "&amp;lt;" gives
    // "&lt;", not "<". An ampersand that starts none of the listed entities is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        for (const auto& [name, c] : kEntities)
            if (text.substr(i).starts_with(name)) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        if (!done) out += text[i++];
    }
    return out;
}

}  // namespace

std::optional<BoxPage> bbox_page(const std::string& xhtml) {
    const auto start = xhtml.find("<page ");
    if (start == std::string::npos) return std::nullopt;
    const auto tag_end = xhtml.find('>', start);
    if (tag_end == std::string::npos) return std::nullopt;
    const std::string_view tag(xhtml.data() + start, tag_end - start);
    BoxPage page{attribute(tag, "width"), attribute(tag, "height"), {}};
    // Without a closing tag find gives npos, and the page then runs to the end of the text.
    const auto end = std::min(xhtml.find("</page>", start), xhtml.size());
    // A failed search gives npos, which is never below end, so this one condition stops the loop
    // both at the page's end and when no words remain.
    for (auto w = xhtml.find("<word ", start); w < end; w = xhtml.find("<word ", w + 1)) {
        const auto open_end = xhtml.find('>', w);
        const auto word_end = xhtml.find("</word>", open_end);
        // A word cut off in mid-element ends the scan; the words read before it are kept.
        if (open_end == std::string::npos || word_end == std::string::npos) break;
        const std::string_view word_tag(xhtml.data() + w, open_end - w);
        page.words.push_back({unescaped(std::string_view(xhtml).substr(open_end + 1, word_end - open_end - 1)),
                              attribute(word_tag, "xMin"), attribute(word_tag, "yMin"), attribute(word_tag, "xMax"),
                              attribute(word_tag, "yMax")});
    }
    return page;
}

std::vector<std::vector<LayoutBlock>> layout_pages(const std::string& layout) {
    std::vector<std::vector<LayoutBlock>> pages;
    std::size_t at = 0;
    for (;;) {
        const auto start = layout.find("<page ", at);
        if (start == std::string::npos) break;
        auto end = layout.find("</page>", start);
        if (end == std::string::npos) end = layout.size();
        // The entry is added before any block is looked for, so a page without blocks still has
        // its place and index p stays page p + 1 in multi_column_pages.
        auto& blocks = pages.emplace_back();
        for (auto b = layout.find("<block ", start); b < end; b = layout.find("<block ", b + 1)) {
            const auto tag_end = layout.find('>', b);
            const auto close = std::min(layout.find("</block>", b), end);
            const std::string_view tag(layout.data() + b, tag_end - b);
            LayoutBlock block{attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"),
                              attribute(tag, "yMax"), 0, {}};
            // Lines are only counted. The word scan below starts again from the block's opening
            // tag, so words of all its lines land in one flat list.
            for (auto l = layout.find("<line ", b); l < close; l = layout.find("<line ", l + 1)) ++block.lines;
            for (auto w = layout.find("<word ", b); w < close; w = layout.find("<word ", w + 1)) {
                const auto open_end = layout.find('>', w);
                const auto word_end = layout.find("</word>", open_end);
                if (open_end == std::string::npos || word_end == std::string::npos) break;
                block.words.push_back(unescaped(std::string_view(layout).substr(open_end + 1, word_end - open_end - 1)));
            }
            blocks.push_back(std::move(block));
        }
        // The next search resumes at the closing tag, which "<page " cannot match; after an
        // unclosed page it starts at the end of the text and finds nothing.
        at = end;
    }
    return pages;
}

std::vector<int> multi_column_pages(const std::string& layout) {
    std::vector<int> out;
    const auto pages = layout_pages(layout);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        bool flagged = false;
        // Both orders of a pair are tried, so the blocks may be listed in any order. A block
        // paired with itself fails the gap test, since its right edge is not left of its left
        // edge.
        for (const auto& l : pages[p])
            for (const auto& r : pages[p]) {
                if (l.lines < 3 || r.lines < 3 || l.x1 + 10 > r.x0) continue;
                const double overlap = std::min(l.y1, r.y1) - std::max(l.y0, r.y0);
                // Blocks that are vertically apart give a negative overlap and don't count. With y
                // ranges 100-300 and 200-260 the overlap is 60, and the shorter height of 60 asks
                // for only 30, so the page is flagged.
                flagged |= overlap >= 0.5 * std::min(l.y1 - l.y0, r.y1 - r.y0);
            }
        if (flagged) out.push_back(static_cast<int>(p + 1));
    }
    return out;
}

// A fixed list, not derived from multi_column_pages: a change to one does not reach the other.
std::set<std::string> text_column_files() {
    return {
        "basic/opf_ibooks-lorem-ipsum.pdf",        "basic/pdfcpu_T6.pdf",
        "basic/pdfjs_tracemonkey.pdf",             "basic/pdflib_us_constitution.pdf",
        "fonts/opf_test_fontArialNotEmbedded.pdf", "incremental/pdfjs_comments.pdf",
        "large/pdfjs_freeculture.pdf",             "text/pysample_multicolumn.pdf",
        "text/pdfminer_pr-00530-ml-lines.pdf",
    };
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it averages the
// middle two: 1, 2, 3, 10 gives 2.5.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Works on UTF-8 bytes. 0xE2 only ever leads a three-byte sequence in valid UTF-8, so a match
// can't begin inside another character. The unsigned casts matter where char is signed, as a
// negative value would never equal 0xE2.
std::string without_direction_marks(const std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        // E2 80 8E/8F, E2 80 AA-AE, E2 81 A6-A9
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
                (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                i += 3;
                continue;
            }
        }
        kept += text[i++];
    }
    return kept;
}

std::string nfkc(const std::string& text) {
    std::string out;
    nfkc_u(text).toUTF8String(out);
    return out;
}

// Full case folding can change the length, as when "ß" becomes "ss", so positions in the result
// don't map back to the input.
std::string folded(const std::string& text) {
    std::string out;
    nfkc_u(text).foldCase().toUTF8String(out);
    return out;
}

// Matches substrings, not whole words: "art" is found in "party". Each search resumes after the
// last match, so "aa" occurs twice in "aaaa". The empty-word test prevents an endless loop, as an
// empty match would never advance.
std::size_t occurrences(const std::string& text, const std::string& word) {
    const std::string t = folded(text), w = folded(word);
    std::size_t n = 0;
    for (auto at = t.find(w); !w.empty() && at != std::string::npos; at = t.find(w, at + w.size())) ++n;
    return n;
}

// Word lists for the order figure: NFKC, soft hyphens and zero-width
// characters dropped, white-space tokens, in text order.
std::vector<std::string> word_list(const std::string& text) {
    std::string norm;
    const icu::UnicodeString u = nfkc_u(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        // Dropping these joins what stood on either side, so a word with a soft hyphen inside
        // compares equal to the plain one.
        if (c == 0xAD || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) continue;
        kept.append(c);
    }
    kept.toUTF8String(norm);
    std::vector<std::string> out;
    std::string w;
    for (char c : norm) {
        // ASCII white space goes a long way here, because NFKC has already turned U+00A0 and
        // U+3000 into plain spaces. Testing single bytes can't split a character, since UTF-8 uses
        // only bytes from 0x80 up in multi-byte sequences.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!w.empty()) out.push_back(std::move(w));
            // A moved-from string has an unspecified value, so it must be cleared before reuse.
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(std::move(w));
    return out;
}

// Words the two lists share, counted as multisets.
std::size_t shared_words(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The keys are views into b's strings, so b must not change while the map is in use.
    std::map<std::string_view, std::ptrdiff_t> count;
    for (const auto& w : b) ++count[w];
    std::size_t both = 0;
    for (const auto& w : a)
        if (auto it = count.find(w); it != count.end() && it->second > 0) --it->second, ++both;
    return both;
}

// Length of the longest common subsequence, bit-parallel over b.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Bit i of v stands for b[i]. After each word of a, the zeros among the lowest n bits count
    // the LCS of the words so far with the first n words of b. For b = {p, q, r} and a = {p, r}, v
    // goes 111, 110, 010: two zeros, so the length is 2.
    std::map<std::string_view, std::vector<std::size_t>> at;
    for (std::size_t i = 0; i < b.size(); ++i) at[b[i]].push_back(i);
    const std::size_t blocks = (b.size() + 63) / 64;
    std::vector<std::uint64_t> v(blocks, ~0ull), mask(blocks, 0);
    // Covers the bits in use in the final block: 70 words need two blocks, and the second keeps 6
    // bits. A multiple of 64 is handled apart because shifting by 64 is undefined.
    const std::uint64_t last = b.size() % 64 ? (1ull << (b.size() % 64)) - 1 : ~0ull;
    if (blocks) v.back() = last;
    for (const auto& w : a) {
        const auto it = at.find(w);
        // A word absent from b leaves v as it is. With b empty every word leaves here, so v.back()
        // below is never reached on an empty vector.
        if (it == at.end()) continue;
        for (auto i : it->second) mask[i / 64] |= 1ull << (i % 64);
        unsigned __int128 carry = 0;
        std::uint64_t borrow = 0;
        for (std::size_t k = 0; k < blocks; ++k) {
            const std::uint64_t u = v[k] & mask[k];
            // The addition runs across the whole bit row, so the overflow of one block must enter
            // the next; 128 bits hold it.
            const unsigned __int128 sum = static_cast<unsigned __int128>(v[k]) + u + carry;
            carry = sum >> 64;
            const std::uint64_t d1 = v[k] - u, d = d1 - borrow;
            borrow = (v[k] < u || d1 < borrow) ? 1 : 0;
            v[k] = static_cast<std::uint64_t>(sum) | d;
        }
        // Carries past the last word would otherwise be counted as ones and spoil the final
        // subtraction.
        v.back() &= last;
        // Only the blocks this word touched are reset, ready for the next word's positions.
        for (auto i : it->second) mask[i / 64] = 0;
    }
    std::size_t ones = 0;
    for (auto x : v) ones += static_cast<std::size_t>(std::popcount(x));
    return b.size() - ones;
}

// The order figure: LCS over the shared words (1 when none are shared).
double order_figure(const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
    // A common subsequence never exceeds the shared count, so the ratio stays within 0 to 1. {p,
    // q, r} against {r, p, q} shares 3 with an LCS of 2, giving 0.67. Missing words don't lower
    // it; word_f1 shows those.
    const std::size_t shared = shared_words(ours, ref);
    return shared == 0 ? 1.0 : static_cast<double>(lcs_length(ours, ref)) / static_cast<double>(shared);
}

// With 4 and 6 words and 3 shared this is 6 / 10 = 0.6; if just one list is empty it is 0. The
// early return avoids 0 / 0.
double word_f1(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() && b.empty()) return 1;
    return 2.0 * shared_words(a, b) / double(a.size() + b.size());
}

// Text after the last form feed is left out, so "a\fb\fc" gives "a" and "b", and a text without
// one gives no pages. Adjacent form feeds give an empty page, which keeps the numbering.
std::vector<std::string> form_feed_pages(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t at = 0;
    for (;;) {
        const auto ff = text.find('\f', at);
        if (ff == std::string::npos) break;
        pages.push_back(text.substr(at, ff - at));
        at = ff + 1;
    }
    return pages;
}

}  // namespace dovel_testing
