// The search for redacted words: normalisation, terms, the two matching
// tests and the readers of XMP, XML values and text strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "redact/metadata.h"
#include "redact/metadata_utf.h"
#include "redact/text.h"

namespace dovel_redact::metadata {

namespace {

using utf::append_utf8;
using utf::next_char;

// Clamps to UINT64_MAX instead of wrapping, so that an overflowing product can't turn into a small
// cost that the allowance would pay. The test for 0 keeps the division defined.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Charges `cost` to the allowance; false (the allowance emptied) when it
// can't be paid.
bool charge(std::uint64_t& allowance, std::uint64_t cost) {
    if (allowance < cost) {
        // Emptying it makes each later call with a nonzero cost fail as well, so once the
        // allowance is spent the callers keep answering yes. A cost of 0 still passes.
        allowance = 0;
        return false;
    }
    allowance -= cost;
    return true;
}

// The instance belongs to ICU and is shared, so callers must not delete it. Null means that ICU
// reported an error, which normalize turns into no result.
const icu::Normalizer2* nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

// The lower-case mapping of each code point on its own, so that no context
// rule applies.
icu::UnicodeString lower_each(const icu::UnicodeString& s) {
    icu::UnicodeString out;
    // Asks for capacity for the whole input and hands the buffer back with length 0, which cuts
    // reallocations in the loop.
    out.getBuffer(s.length());
    out.releaseBuffer(0);
    for (std::int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const std::int32_t width = U16_LENGTH(c);
        if (c < 0x80) {
            out.append(static_cast<UChar>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else {
            UChar one[2];
            std::int32_t n = 0;
            U16_APPEND_UNSAFE(one, n, c);
            UChar mapped[8];
            UErrorCode status = U_ZERO_ERROR;
            // Each call sees one code point, so a capital sigma that ends a word has no letter
            // before it and gives the ordinary small sigma. A code point may map to several units,
            // hence the larger buffer.
            const std::int32_t len = u_strToLower(mapped, 8, one, n, "", &status);
            // A mapping that fails or doesn't fit leaves the code point as it was, so no character
            // is dropped.
            if (U_SUCCESS(status) && len <= 8)
                out.append(mapped, len);
            else
                out.append(c);
        }
        i += width;
    }
    return out;
}

// The byte offset where the code point ending at `end` begins.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end > 0, or the subtraction wraps. The loop steps back over continuation bytes, whose
    // top two bits are 10: for a two-byte character ending at offset 5 the result is 3.
    std::size_t p = end - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return p;
}

char32_t char_at(std::string_view s, std::size_t pos) {
    std::size_t p = pos;
    return next_char(s, p);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < s.size();) {
        next_char(s, p);
        ++n;
    }
    return n;
}

}  // namespace

// ASCII is decided without ICU. Beyond it a character counts if it is Alphabetic or in one of the
// number categories, which include letter-like and other numbers besides decimal digits.
bool alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool whitespace(char32_t c) { return is_white_space(c); }

std::optional<std::string> normalize(std::string_view text) {
    // The most bytes the result may have: 4 * 6 + 64 = 88 for a 6-byte input. The constant leaves
    // room for short inputs that expand a lot.
    const std::uint64_t limit = saturating_add(saturating_mul(4, text.size()), 64);
    // ASCII is its own NFKC form: only case and whitespace change.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out;
        out.reserve(text.size());
        bool pending_space = false;
        for (const char c : text) {
            if (is_white_space(static_cast<unsigned char>(c))) {
                // A run of whitespace is only noted here and written as one space before the next
                // other character. Leading whitespace leaves no note because out is still empty,
                // and trailing whitespace is never written.
                pending_space = !out.empty();
                continue;
            }
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
        return out;
    }
    // Collapsing whitespace can shorten a stage's result only by its
    // whitespace, of which no stage makes more than the input's characters
    // plus one per other character: a longer stage can't end within limit.
    const std::uint64_t stage_limit = saturating_add(saturating_mul(2, limit), text.size());
    const icu::Normalizer2* n = nfkc();
    if (n == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU puts U+FFFD in place of ill-formed UTF-8, so bad bytes don't make the conversion fail.
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString first = n->normalize(input, status);
    if (U_FAILURE(status) || static_cast<std::uint64_t>(first.length()) > stage_limit) return std::nullopt;
    const icu::UnicodeString lowered = lower_each(first);
    if (static_cast<std::uint64_t>(lowered.length()) > stage_limit) return std::nullopt;
    // Lower-casing can yield sequences that are no longer in NFKC, so the form is restored before
    // the text is compared with anything.
    const icu::UnicodeString second = n->normalize(lowered, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    bool pending_space = false;
    for (std::int32_t i = 0; i < second.length();) {
        const UChar32 c = second.char32At(i);
        i += U16_LENGTH(c);
        if (is_white_space(static_cast<char32_t>(c))) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        append_utf8(out, static_cast<char32_t>(c));
        // Tested after each character, so out can pass the limit by one character at most before
        // the text is given up.
        if (out.size() > limit) return std::nullopt;
    }
    return out;
}

// Counts alphanumeric characters, not bytes, and stops as soon as the minimum is reached. A
// minimum of 0 holds even for empty text.
bool significant(std::string_view text, std::size_t minimum) {
    if (minimum == 0) return true;
    std::size_t n = 0;
    for (std::size_t p = 0; p < text.size();)
        if (alphanumeric(next_char(text, p)) && ++n >= minimum) return true;
    return false;
}

// Keeps just the alphanumeric characters, so that "j. smith" and "jsmith" compare equal. Case is
// left alone: callers pass normalised text. The result never outgrows the input, so the buffer is
// sized once and cut at the end.
std::string squeeze(std::string_view text) {
    std::string out;
    out.resize(text.size());
    std::size_t n = 0;
    for (std::size_t p = 0; p < text.size();) {
        const auto b = static_cast<unsigned char>(text[p]);
        if (b < 0x80) {
            if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z')) out[n++] = static_cast<char>(b);
            ++p;
            continue;
        }
        const std::size_t start = p;
        if (alphanumeric(next_char(text, p))) {
            text.copy(out.data() + n, p - start, start);
            n += p - start;
        }
    }
    out.resize(n);
    return out;
}

Run::Run(std::string_view t) : text(t) {
    bool word_start = true;
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t start = p;
        const char32_t c = next_char(text, p);
        if (!alphanumeric(c)) {
            word_start = true;
            continue;
        }
        // Catches up on the continuation bytes of the character before, so that starts has one
        // flag for each byte of squeezed and a multi-byte character is flagged on its first byte
        // alone.
        starts.resize(squeezed.size(), false);
        starts.push_back(word_start);
        squeezed.append(text, start, p - start);
        word_start = false;
    }
    // The extra true entry stands for the end of the text. With it starts has squeezed.size() + 1
    // entries, so the offset just past a match is a valid index even when the match ends the run.
    starts.resize(squeezed.size(), false);
    starts.push_back(true);
}

std::vector<std::string> terms(std::string_view normalized) {
    const auto views = term_views(normalized);
    return {views.begin(), views.end()};
}

// Gives the whole text if it has two alphanumeric characters, then each word of three or more:
// "jane doe" gives "jane doe", "jane" and "doe". A text of one word comes out twice, and callers
// drop duplicates. The views point into `normalized`, which must outlive them.
std::vector<std::string_view> term_views(std::string_view normalized) {
    std::vector<std::string_view> out;
    if (significant(normalized, 2)) out.emplace_back(normalized);
    std::size_t word_begin = 0;
    std::size_t chars = 0;
    // Runs one step past the last byte, so that a word ending the text is closed by the same
    // branch as one followed by a space.
    for (std::size_t p = 0; p <= normalized.size();) {
        const std::size_t start = p;
        const bool at_end = p == normalized.size();
        const bool alnum = !at_end && alphanumeric(next_char(normalized, p));
        if (alnum) {
            if (chars == 0) word_begin = start;
            ++chars;
            continue;
        }
        if (chars >= 3) out.emplace_back(normalized.substr(word_begin, start - word_begin));
        chars = 0;
        if (at_end) break;
    }
    return out;
}

std::vector<std::string> squeezed_terms(std::span<const std::string> list) {
    std::vector<std::string> out;
    // Room for every term, so that the strings never move and the set can
    // hold views of them.
    out.reserve(list.size());
    std::unordered_set<std::string_view> seen;
    for (const std::string& t : list) {
        // Three characters are required, against two for a whole text as a term: without
        // separators a shorter string would turn up inside unrelated words.
        if (!significant(t, 3)) continue;
        out.push_back(squeeze(t));
        // Different terms can squeeze to the same string, as "jane doe" and "jane-doe" do. The
        // insertion failed, so the set holds no view of the string removed.
        if (!seen.insert(out.back()).second) out.pop_back();
    }
    // May move the strings and leave the views in `seen` dangling, so nothing may be looked up in
    // the set after this.
    out.shrink_to_fit();
    return out;
}

// Tells whether the value contains a term, as plain text or with separators removed. Word
// boundaries don't matter: the term "ann" is found in "planning". A value that can't be normalised
// or paid for counts as a match.
bool mentions(std::string_view value, std::span<const std::string> list, std::span<const std::string> squeezed,
              std::uint64_t& allowance) {
    const auto normalized = normalize(value);
    if (!normalized) return true;
    const std::string value_squeezed = squeeze(*normalized);
    const std::uint64_t cost = saturating_mul(normalized->size(), saturating_add(list.size(), squeezed.size()));
    if (!charge(allowance, cost)) return true;
    const std::string_view v = *normalized;
    for (const std::string& t : list)
        if (v.find(t) != std::string_view::npos) return true;
    const std::string_view sv = value_squeezed;
    for (const std::string& t : squeezed)
        if (sv.find(t) != std::string_view::npos) return true;
    return false;
}

// The reverse of mentions: tells whether the value is itself a piece of a redacted text, cut at
// word boundaries. Doubt again counts as a match.
bool within(std::string_view value, std::span<const Run> runs, std::uint64_t& allowance) {
    const auto normalized = normalize(value);
    if (!normalized) return true;
    // Comes before the charge, so short values cost nothing. It also guarantees that v isn't
    // empty, which char_at and previous_start below rely on.
    if (!significant(*normalized, 3)) return false;
    const std::string sq = squeeze(*normalized);
    std::uint64_t total = 0;
    for (const Run& r : runs) total = saturating_add(total, saturating_add(r.text.size(), r.squeezed.size()));
    if (!charge(allowance, saturating_mul(normalized->size(), total))) return true;
    const std::string_view v = *normalized;
    const bool first_alnum = alphanumeric(char_at(v, 0));
    const bool last_alnum = alphanumeric(char_at(v, previous_start(v, v.size())));
    for (const Run& r : runs) {
        if (!sq.empty()) {
            for (std::size_t pos = 0;;) {
                const std::size_t at = r.squeezed.find(sq, pos);
                if (at == std::string::npos) break;
                // Both ends must fall on word starts. "Jane-Doe" squeezes to "janedoe", found at 2
                // in "mrjanedoe", where entries 2 and 9 are set. "ane do" gives "anedo", found at
                // 1 in "janedoe", which is no word start.
                if (r.starts[at] && r.starts[at + sq.size()]) return true;
                pos = at + sq.size();
            }
        }
        const std::string_view t = r.text;
        for (std::size_t pos = 0;;) {
            const std::size_t at = t.find(v, pos);
            if (at == std::string_view::npos) break;
            const std::size_t end = at + v.size();
            const bool before = at > 0 && alphanumeric(char_at(t, previous_start(t, at)));
            const bool after = end < t.size() && alphanumeric(char_at(t, end));
            // An end cuts a word only if the characters on both sides of it are alphanumeric.
            // "ann" in "planning" has l before and i after, so it is refused.
            if (!(before && first_alnum) && !(after && last_alnum)) return true;
            pos = end;
        }
    }
    return false;
}

// Settles on one of three states: Empty matches nothing, Everything matches any value, and Terms
// is searched. Each limit or failure leads to Everything, so a search that can't be done in full
// never passes for one without matches.
Search::Search(std::span<const std::string> texts, bool complete) {
    if (texts.empty()) {
        if (complete)
            state_ = Empty{};
        else
            state_ = Everything{};
        return;
    }
    std::vector<std::string> normalized;
    normalized.reserve(texts.size());
    for (const std::string& t : texts) {
        auto n = normalize(t);
        if (!n) {
            state_ = Everything{};
            return;
        }
        normalized.push_back(std::move(*n));
    }
    Terms out;
    // Candidates are pieces of the normalised texts, which stay where they
    // are: the set holds views of them.
    std::unordered_set<std::string_view> seen;
    for (const std::string& n : normalized) {
        if (char_count(n) > kMaxTextChars) {
            state_ = Everything{};
            return;
        }
        for (const std::string_view candidate : term_views(n)) {
            // Duplicates are skipped before the count is tested, so repeated terms can't push the
            // search past kMaxTerms.
            if (seen.contains(candidate)) continue;
            if (out.terms.size() >= kMaxTerms) {
                state_ = Everything{};
                return;
            }
            seen.insert(candidate);
            out.terms.emplace_back(candidate);
        }
    }
    // With texts missing, a value without a match would prove nothing. This must precede the test
    // for no terms, which would otherwise give Empty.
    if (!complete) {
        state_ = Everything{};
        return;
    }
    if (out.terms.empty()) {
        state_ = Empty{};
        return;
    }
    std::unordered_set<std::string_view> seen_runs;
    for (const std::string& n : normalized)
        if (seen_runs.insert(n).second) out.runs.emplace_back(n);
    out.squeezed_terms = metadata::squeezed_terms(out.terms);
    out.allowance = kAllowance;
    state_ = std::move(out);
}

// Everything has no Terms, so a null pointer here means yes. The allowance is shared by all calls
// on this Search, within included, and each call spends from it.
bool Search::mentions(std::string_view value) {
    if (is_empty()) return false;
    Terms* t = terms_mut();
    if (t == nullptr) return true;
    return metadata::mentions(value, t->terms, t->squeezed_terms, t->allowance);
}

bool Search::within(std::string_view value) {
    if (is_empty()) return false;
    Terms* t = terms_mut();
    if (t == nullptr) return true;
    return metadata::within(value, t->runs, t->allowance);
}

// within runs, and spends allowance, only if mentions found nothing.
bool Search::holds(std::string_view value) { return mentions(value) || within(value); }

// The state is tested before the stream is read, so an Empty search says no even for metadata that
// can't be read; otherwise unreadable metadata counts as a match.
bool Search::xmp(const Document& doc, const Object& metadata) {
    if (is_empty()) return false;
    if (is_everything()) return true;
    const auto text = xmp_text(doc, metadata);
    if (!text) return true;
    const std::vector<std::string> values = xml_values(*text);
    if (mentions(joined(values))) return true;
    // Each value is tried by itself, since within looks for the value in a run: joined text would
    // match only if one run held all of it.
    return std::ranges::any_of(values, [&](const std::string& v) { return within(v); });
}

std::optional<std::string> xmp_text(const Document& doc, const Object& metadata) {
    const auto resolved = doc.resolve(metadata);
    const auto* stream = resolved ? resolved->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    // Only the first filter is decoded below, so with a second one the bytes would still be
    // encoded.
    if (stream->filters().size() > 1) return std::nullopt;
    const auto decoded = doc.with_direct_parms(*stream).decoded_first_filter_strict(kMaxXmpBytes);
    if (!decoded) return std::nullopt;
    return xmp_text_of(*decoded);
}

std::optional<std::string> xmp_text_of(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return utf::from_utf8(b.subspan(3));
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf::from_utf16(b.subspan(2), true, true);
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf::from_utf16(b.subspan(2), false, true);
    // Without a byte order mark, one zero among the first two bytes points to UTF-16 starting with
    // an ASCII character: 00 6F is big-endian, 6F 00 little-endian. Two zero bytes fall through to
    // UTF-8.
    if (b.size() >= 2 && ((b[0] == 0) != (b[1] == 0))) return utf::from_utf16(b, b[0] == 0, true);
    return utf::from_utf8(b);
}

std::string text_string(const PdfString& s) {
    const auto& b = s.bytes;
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        // Drops the mark and an odd last byte: 9 bytes leave 7, of which 6 are read. Unlike the
        // XMP reader this conversion is lenient, and its result is used without a test, so it must
        // give one for any even length.
        const std::span<const std::uint8_t> rest(b.data() + 2, (b.size() - 2) & ~std::size_t{1});
        return *utf::from_utf16(rest, false, false);
    }
    return s.to_text();
}

}  // namespace dovel_redact::metadata
