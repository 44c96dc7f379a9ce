// Web and e-mail addresses in a sequence of characters.
#include <unicode/uchar.h>

#include "annot/links.h"
#include "annot/text_scan.h"
#include "cos/utf8.h"

namespace dovel_annot::links {

namespace {

// Wider than ASCII on purpose of the boundary test in find_urls: a letter or number of any script
// just before a position stops an address from starting there.
bool alnum(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto t = u_charType(cp);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Folds ASCII capitals only; other characters pass through unchanged.
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The prefix must be given in lower case, since only the text is folded. j must not exceed
// text.size(), or the subtraction wraps.
bool starts_with(std::u32string_view text, std::size_t j, std::string_view prefix) {
    if (text.size() - j < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[j + i]) != static_cast<char32_t>(prefix[i])) return false;
    }
    return true;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) dovel_cos::utf8::append(c, out);
    return out;
}

// What a web-address attempt at j found.
struct WebTry {
    // Found and TooLong both move the scan to end; None leaves end unused and lets the e-mail
    // attempt run at the same position.
    enum Outcome : std::uint8_t { Found, None, TooLong } outcome = None;
    std::size_t end = 0;
    std::string target;
};

WebTry web_at(std::u32string_view text, std::size_t j) {
    const bool www_allowed = j == 0 || !one_of(text[j - 1], U"/\\:@.-_~%+=&#");
    if (!starts_with(text, j, "http://") && !starts_with(text, j, "https://") &&
        !(www_allowed && starts_with(text, j, "www.")))
        return {};
    std::size_t depth = 0;
    std::optional<std::size_t> last_open;
    std::size_t k = j;
    while (true) {
        // A candidate that reaches the limit outside parentheses is given up whole and skipped.
        // Inside an open parenthesis it may still be cut back to before that parenthesis.
        if (k - j >= kMaxCandidate) {
            if (depth == 0) return {WebTry::TooLong, j + kMaxCandidate, {}};
            break;
        }
        if (k == text.size()) break;
        const char32_t c = text[k];
        if (text_scan::is_white(c) || one_of(c, U"<>\"'[]{}")) break;
        if (c == '(') {
            if (depth == 0) last_open = k;
            if (depth < SIZE_MAX) ++depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        }
        ++k;
    }
    std::size_t end = k;
    if (depth > 0 && last_open) end = *last_open;
    while (end > j && one_of(text[end - 1], U".,;:!?")) --end;
    const std::u32string_view candidate = text.substr(j, end - j);
    const std::string bytes = utf8(candidate);
    if (bytes.size() <= 6 || bytes.find('.') == std::string::npos) return {};
    std::string target = starts_with(text, j, "www.") && end - j >= 4 ? "http://" + bytes : bytes;
    return {WebTry::Found, end, std::move(target)};
}

bool local_char(char32_t c) { return ascii_alnum(c) || one_of(c, U"._+%-"); }
bool domain_char(char32_t c) { return ascii_alnum(c) || c == '-' || c == '.'; }

// The end of an e-mail address at j, or none.
std::optional<std::size_t> email_at(std::u32string_view text, std::size_t j) {
    // Refuses to start inside a longer run, so a local part that is too long is not accepted from
    // its second character on.
    if (j > 0) {
        const char32_t b = text[j - 1];
        if (b == '/' || b == '\\' || ascii_alnum(b) || one_of(b, U"._+%-@")) return std::nullopt;
    }
    std::size_t k = j;
    while (k < text.size() && local_char(text[k]) && k - j <= kMaxLocalPart) ++k;
    const std::size_t local = k - j;
    // The loop above may take one character more than kMaxLocalPart, which is how an overlong part
    // is told from one that just fits.
    if (local == 0 || local > kMaxLocalPart) return std::nullopt;
    const std::u32string_view part = text.substr(j, local);
    if (part.front() == '.' || part.back() == '.' || part.find(U"..") != std::u32string_view::npos)
        return std::nullopt;
    if (k >= text.size() || text[k] != '@') return std::nullopt;
    const std::size_t d0 = k + 1;
    std::size_t d1 = d0;
    while (d1 < text.size() && domain_char(text[d1]) && d1 - d0 <= kMaxDomain) ++d1;
    if (d1 - d0 > kMaxDomain) return std::nullopt;
    while (d1 > d0 && text[d1 - 1] == '.') --d1;
    if (d1 == d0) return std::nullopt;
    if (d1 < text.size() && (ascii_alnum(text[d1]) || text[d1] == '@' || text[d1] == '_')) return std::nullopt;
    const std::u32string_view domain = text.substr(d0, d1 - d0);
    std::size_t labels = 0, start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        const std::u32string_view label = domain.substr(start, dot == domain.npos ? domain.npos : dot - start);
        // An empty label means two dots in a row or a leading dot; a hyphen may stand only inside
        // a label.
        if (label.empty() || label.size() > 63 || !ascii_alnum(label.front()) || !ascii_alnum(label.back()))
            return std::nullopt;
        ++labels;
        if (dot == domain.npos) {
            if (label.size() < 2) return std::nullopt;
            break;
        }
        start = dot + 1;
    }
    if (labels < 2) return std::nullopt;
    return d1;
}

}  // namespace

// Scans left to right and yields addresses in order without overlap, since each match resumes the
// scan at its end. Positions count characters of text, whereas targets are UTF-8 bytes. The web
// attempt goes first, and e-mail is tried only when it returns None.
std::vector<FoundUrl> find_urls(std::u32string_view text) {
    std::vector<FoundUrl> out;
    std::size_t j = 0;
    while (j < text.size()) {
        if (j > 0 && alnum(text[j - 1])) {
            ++j;
            continue;
        }
        const WebTry web = web_at(text, j);
        if (web.outcome == WebTry::Found) {
            out.push_back({j, web.end, web.target});
            j = web.end;
            continue;
        }
        if (web.outcome == WebTry::TooLong) {
            j = web.end;
            continue;
        }
        if (auto end = email_at(text, j)) {
            out.push_back({j, *end, "mailto:" + utf8(text.substr(j, *end - j))});
            j = *end;
            continue;
        }
        ++j;
    }
    return out;
}

}  // namespace dovel_annot::links
