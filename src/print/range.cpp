/*
 * Turns page range text such as "2-5, 9-" into a list of page indexes counted from 0. select_pages
 * splits the text at commas and semicolons, add_piece resolves each piece through page_of, and a
 * Selection collects the pages in the order asked for, repeats included. Page labels are tried
 * before page numbers throughout. The odd or even filter and the reversal come after that, and an
 * empty result is an error.
 */
#include "print/range.h"

#include <algorithm>
#include <limits>

namespace dovel_print::range {

namespace {

// The largest code point here, 0x3000, takes three bytes in UTF-8, so the two functions below need
// not handle longer sequences.
bool is_space_cp(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Length of the white-space code point at the start of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return is_space_cp(c) ? 1 : 0;
    // For example, the bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, a space of length 2. Cut-off or
    // malformed sequences return 0 and so count as text.
    if ((c & 0xe0) == 0xc0 && s.size() >= 2 && (b(1) & 0xc0) == 0x80) {
        std::uint32_t cp = ((c & 0x1fu) << 6) | (b(1) & 0x3fu);
        return is_space_cp(cp) ? 2 : 0;
    }
    if ((c & 0xf0) == 0xe0 && s.size() >= 3 && (b(1) & 0xc0) == 0x80 && (b(2) & 0xc0) == 0x80) {
        std::uint32_t cp = ((c & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
        return is_space_cp(cp) ? 3 : 0;
    }
    return 0;
}

// Length of the white-space code point at the end of `s`, or 0.
std::size_t space_at_back(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        unsigned char first = static_cast<unsigned char>(tail[0]);
        if ((first & 0xc0) == 0x80) continue;  // still inside the sequence
        // The lengths must agree, or stray bytes would be cut off too: in C2 A0 A0 the space
        // covers two of three bytes, so nothing is trimmed.
        return space_at_front(tail) == len ? len : 0;
    }
    return 0;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, as all_digits checks. Returns nullopt if the value would not fit in 64
// bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Collects pages and limits their total over all pieces. The cap is never below the page count, so
// the whole document can always be selected once.
class Selection {
public:
    Selection(std::size_t page_count)
        : page_count_(page_count), cap_(std::max<std::uint64_t>(kMinPageCap, page_count)) {}

    // Both ends are included, and a > b runs backwards: 4 to 2 adds 4, 3, 2. The pages are counted
    // first, so a range over the cap is refused before any memory is used for it.
    std::expected<void, PrintError> add_range(std::size_t a, std::size_t b) {
        std::uint64_t n = (a <= b ? b - a : a - b);
        if (!count(n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1))
            return std::unexpected(PrintError::TooManyPages{cap_});
        // The loops stop on equality after the push. A test such as i >= b would not end for b =
        // 0, because an unsigned index wraps around.
        if (a <= b)
            for (std::size_t i = a;; ++i) { pages_.push_back(i); if (i == b) break; }
        else
            for (std::size_t i = a;; --i) { pages_.push_back(i); if (i == b) break; }
        return {};
    }
    std::vector<std::size_t>& pages() { return pages_; }
    std::size_t page_count() const { return page_count_; }

private:
    bool count(std::uint64_t n) {
        // Stops at the largest value instead of wrapping, which could bring the total back under
        // the cap.
        count_ = (count_ > std::numeric_limits<std::uint64_t>::max() - n)
                     ? std::numeric_limits<std::uint64_t>::max()
                     : count_ + n;
        return count_ <= cap_;
    }
    std::size_t page_count_;
    std::uint64_t cap_;
    std::uint64_t count_ = 0;
    std::vector<std::size_t> pages_;
};

bool dashed_label(std::string_view part, const Labels& labels) {
    return part.find('-') != std::string_view::npos && labels.get(part).has_value();
}

// Resolves one side of a dashed-label range; an empty side is the first or
// last page.
std::optional<std::size_t> side(std::string_view part, bool left, std::size_t page_count,
                                const Labels& labels) {
    if (part.empty()) {
        if (left) return 0;
        if (page_count == 0) return std::nullopt;
        return page_count - 1;
    }
    auto r = page_of(part, page_count, labels);
    if (!r) return std::nullopt;
    return *r;
}

std::expected<void, PrintError> add_piece(std::string_view piece, const Labels& labels,
                                          Selection& sel) {
    const std::size_t n = sel.page_count();
    // The whole piece comes first, so a page labelled "A-1" is not read as a range.
    if (auto p = labels.get(piece)) return sel.add_range(*p, *p);
    // Tries each dash as the separator. With labels "A-1" and "A-3", the piece "A-1-A-3" fails at
    // the first dash and splits at the second. A split counts only if one side is a label with a
    // dash; failures here go unreported, because the plain split below gives the error.
    for (std::size_t i = piece.find('-'); i != std::string_view::npos; i = piece.find('-', i + 1)) {
        std::string_view left = trim(piece.substr(0, i));
        std::string_view right = trim(piece.substr(i + 1));
        if (!dashed_label(left, labels) && !dashed_label(right, labels)) continue;
        auto a = side(left, true, n, labels);
        if (!a) continue;
        auto b = side(right, false, n, labels);
        if (!b) continue;
        return sel.add_range(*a, *b);
    }
    std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
        auto p = page_of(piece, n, labels);
        if (!p) return std::unexpected(std::move(p.error()));
        return sel.add_range(*p, *p);
    }
    // An empty side means the first or last page, so "-4" starts at page 1 and "9-" runs to the
    // end.
    std::string_view left = trim(piece.substr(0, dash));
    std::string_view right = trim(piece.substr(dash + 1));
    std::size_t a = 0;
    if (!left.empty()) {
        auto p = page_of(left, n, labels);
        if (!p) return std::unexpected(std::move(p.error()));
        a = *p;
    }
    std::size_t b = 0;
    if (right.empty()) {
        if (n == 0) return std::unexpected(PrintError::NoPages{});
        b = n - 1;
    } else {
        auto p = page_of(right, n, labels);
        if (!p) return std::unexpected(std::move(p.error()));
        b = *p;
    }
    return sel.add_range(a, b);
}

}  // namespace

Labels::Labels(const std::vector<std::string>& labels) {
    map_.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        map_.emplace(std::string_view(labels[i]), i);  // keeps the first page
        // Lets get turn away longer text without a lookup.
        longest_ = std::max(longest_, labels[i].size());
    }
}

std::optional<std::size_t> Labels::get(std::string_view text) const {
    if (map_.empty() || text.size() > longest_) return std::nullopt;
    auto it = map_.find(text);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

// Returns a view into the same characters, so the caller's text must outlive it.
std::string_view trim(std::string_view text) {
    while (std::size_t k = space_at_front(text)) text.remove_prefix(k);
    while (std::size_t k = space_at_back(text)) text.remove_suffix(k);
    return text;
}

std::expected<std::size_t, PrintError> page_of(std::string_view token, std::size_t page_count,
                                               const Labels& labels) {
    std::string_view t = trim(token);
    if (auto p = labels.get(t)) return *p;
    std::string_view candidate = t;
    // "(5)" means page 5, index 4, unless a label matches it with its parentheses. Labels are not
    // tried again on the inner text.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') candidate = trim(t.substr(1, t.size() - 2));
    if (all_digits(candidate)) {
        // A number too large for 64 bits falls through to NotAPage, while 0 or one past the end
        // gives PageOutOfRange.
        if (auto v = parse_u64(candidate)) {
            if (*v >= 1 && *v <= page_count) return static_cast<std::size_t>(*v - 1);
            return std::unexpected(PrintError::PageOutOfRange{*v, page_count});
        }
    }
    return std::unexpected(PrintError::NotAPage{std::string(t)});
}

std::expected<std::vector<std::size_t>, PrintError> select_pages(
    std::size_t page_count, std::optional<std::string_view> text,
    const std::vector<std::string>& labels, Subset subset, bool reverse) {
    try {
        Selection sel(page_count);
        std::string_view body = text ? trim(*text) : std::string_view{};
        // Missing or blank text selects all pages, but text of separators alone, such as ",",
        // selects none and ends in NoPages.
        if (body.empty()) {
            for (std::size_t i = 0; i < page_count; ++i) sel.pages().push_back(i);
        } else {
            Labels table(labels);
            std::size_t start = 0;
            // Ends because start becomes size + 1 after the last piece. Empty pieces, as in
            // "1,,3", are skipped.
            while (start <= body.size()) {
                std::size_t end = body.find_first_of(",;", start);
                if (end == std::string_view::npos) end = body.size();
                std::string_view piece = trim(body.substr(start, end - start));
                if (!piece.empty())
                    if (auto r = add_piece(piece, table, sel); !r) return std::unexpected(std::move(r.error()));
                start = end + 1;
            }
        }
        auto& pages = sel.pages();
        if (subset != Subset::All) {
            // Odd and even refer to page numbers, not to places in the selection: index 0 is page
            // 1, so odd pages have even indexes.
            const std::size_t keep = subset == Subset::Odd ? 0 : 1;
            std::erase_if(pages, [&](std::size_t i) { return i % 2 != keep; });
        }
        if (reverse && pages.size() >= 2) std::reverse(pages.begin(), pages.end());
        if (pages.empty()) return std::unexpected(PrintError::NoPages{});
        return std::move(pages);
    } catch (const std::bad_alloc&) {
        return std::unexpected(PrintError::Message{"out of memory while selecting pages"});
    }
}

}  // namespace dovel_print::range
