#include "fonts/line_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace dovel_fonts::line_breaks {

namespace {

icu::BreakIterator* breaker() {
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> made;
    std::call_once(once, [] {
        UErrorCode err = U_ZERO_ERROR;
        made.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
        if (U_FAILURE(err)) made.reset();
    });
    return made.get();
}

// Scripts written without spaces between words (Thai, Lao, Burmese, Khmer,
// Tai Tham, Myanmar Extended-B) and the CJK scripts, where lines break
// between words or characters; elsewhere lines break at spaces only (a
// hyphen or slash of a Latin word is no place to break).
bool breaks_inside_words(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x19E0 && c <= 0x19FF) || (c >= 0x1A20 && c <= 0x1AAF) || (c >= 0xA9E0 && c <= 0xA9FF) ||
           (c >= 0xAA60 && c <= 0xAA7F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FDF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0x3190 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character whose bytes start at byte `i` (a malformed sequence gives
// some value all the same).
char32_t decode_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

// The character that starts at byte `at` and the one that ends there.
std::pair<char32_t, char32_t> around(std::string_view text, std::size_t at) {
    std::size_t before = at - 1;
    while (before > 0 && continuation(static_cast<unsigned char>(text[before]))) --before;
    return {decode_at(text, before), decode_at(text, at)};
}

// Whether a character that `around` can name breaks inside words: those
// characters start at the first byte or at a byte that continues nothing.
// A text without one has no opportunity whatever ICU finds in it.
bool may_break_inside_words(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((i == 0 || !continuation(static_cast<unsigned char>(text[i]))) && breaks_inside_words(decode_at(text, i)))
            return true;
    return false;
}

std::atomic<std::size_t> texts_broken{0};

}  // namespace

std::vector<std::size_t> icu_boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    if (text.size() < 2) return out;
    icu::BreakIterator* shared = breaker();
    if (!shared) return out;
    texts_broken.fetch_add(1, std::memory_order_relaxed);
    // Each call iterates a copy of its own: the shared breaker stays read-only.
    std::unique_ptr<icu::BreakIterator> it(shared->clone());
    if (!it) return out;
    UErrorCode err = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err);
    if (U_FAILURE(err)) return out;
    it->setText(ut, err);
    if (U_SUCCESS(err)) {
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
            const auto at = static_cast<std::size_t>(p);
            // On a character boundary: never before a continuation byte.
            if (at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            out.push_back(at);
        }
    }
    utext_close(ut);
    return out;
}

std::vector<std::size_t> opportunities(std::string_view text) {
    std::vector<std::size_t> out;
    if (text.size() < 2 || text.size() > kMaxBrokenText) return out;
    // Letters and digits of ASCII alone never break (the common case, kept
    // off ICU).
    if (std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        return out;
    // Nor does a text of spaced scripts alone (Arabic, Latin with its
    // punctuation): ICU's line breaker, its rules and data, is never set up
    // for such text.
    if (!may_break_inside_words(text)) return out;
    for (const std::size_t at : icu_boundaries(text)) {
        const auto [before, after] = around(text, at);
        if (breaks_inside_words(before) || breaks_inside_words(after)) out.push_back(at);
    }
    return out;
}

std::size_t texts_given_to_icu() { return texts_broken.load(std::memory_order_relaxed); }

std::vector<std::string_view> segments(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (const std::size_t at : opportunities(text)) {
        out.push_back(text.substr(from, at - from));
        from = at;
    }
    out.push_back(text.substr(from));
    return out;
}

}  // namespace dovel_fonts::line_breaks
