// Finders of sensitive data in a page's text, so that callers can place
// redaction marks on it: six built-in patterns chosen by a short id (phone
// numbers, e-mail addresses, payment-card numbers, U.S. Social Security
// numbers, dates and IBANs) and the clean-up of a user's word list. Nothing
// here touches a document.
//
// Text is a sequence of Unicode scalar values; every position, length and
// range counts characters. Every pattern is a hand-written matcher that says
// whether a match begins exactly at a position and how long it is; each looks
// ahead a bounded distance (29 characters for card numbers, 28 for phone
// numbers, the country's length for IBANs) except the e-mail matcher, which
// is only started at the first character of a run of address characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_redact::patterns {

using Text = std::u32string_view;

// A match from `start` up to `end` (exclusive), in characters.
struct Range {
    std::size_t start = 0, end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

struct Pattern {
    enum Value : std::uint8_t { Phone, Email, CreditCard, Ssn, Date, Iban };
    Value value = Phone;

    constexpr Pattern() = default;
    constexpr Pattern(Value v) : value(v) {}
    // "phone", "email", "credit-card", "ssn", "date", "iban", compared exactly.
    static std::optional<Pattern> from_id(std::string_view id);
    std::string_view id() const;
    friend bool operator==(const Pattern&, const Pattern&) = default;
};

inline constexpr Pattern::Value kPatterns[] = {Pattern::Phone, Pattern::Email, Pattern::CreditCard,
                                               Pattern::Ssn,   Pattern::Date,  Pattern::Iban};

// The characters of UTF-8 text, each ill-formed sequence read as U+FFFD.
std::u32string chars(std::string_view utf8);

// Every match of the pattern, in increasing order and never overlapping: the
// leftmost match wins and the search goes on after it.
std::vector<Range> find(Pattern pattern, Text text);

// A user's words or phrases, one a line (LF or CR LF), trimmed of white
// space, cut to 256 characters, without empty lines or exact duplicates; at
// most 1,000 entries (later lines are ignored).
inline constexpr std::size_t kMaxWordLength = 256;
inline constexpr std::size_t kMaxWords = 1000;
std::vector<std::u32string> word_list(Text text);

// ---- the matchers and their helpers, shared inside the module ----

// One matcher: the length of a match starting at `start`, or none.
using Match = std::optional<std::size_t>;

Match phone(Text text, std::size_t start);
Match email(Text text, std::size_t start);
Match credit_card(Text text, std::size_t start);
Match ssn(Text text, std::size_t start);
Match date(Text text, std::size_t start);
Match iban(Text text, std::size_t start);

struct DigitRun {
    std::size_t end = 0;     // just after the run's last digit (start when none)
    std::size_t digits = 0;  // digits counted
    bool cut = false;        // the scan ran out of span before the text ended
};
// Digits from `start`, passing the separators listed (a separator only before
// a digit or "(", "/" only between digits, parentheses whenever listed), over
// at most `span` characters.
DigitRun digit_run(Text text, std::size_t start, std::u32string_view separators, std::size_t span);

// An ASCII letter or digit, a character with the Alphabetic property, or one
// from U+00B2 up with the Numeric property.
bool alphanumeric(char32_t c);

// Three digits, two and four, parted by a space or a hyphen each: the form of
// a Social Security number (11 characters, nothing else).
inline constexpr std::size_t kSsnLength = 11;
bool ssn_shaped(Text text);

// The length of a month name or abbreviation at `start` (five languages).
Match month(Text text, std::size_t start);
// Whether `word` stands at `start` (compared after folding, not followed by
// a letter), and its length.
Match word_at(Text text, std::size_t start, std::u32string_view word);
// Whether a telephone label stands before `start`.
bool labelled(Text text, std::size_t start);
// Whether more digits follow the digit at `last_digit`, past spaces, "-",
// ".", "(" and ")".
bool run_continues(Text text, std::size_t last_digit);

// The length of a country's IBAN, by its two upper-case letters.
std::optional<std::size_t> iban_length(std::string_view country);
// The MOD 97-10 check of an IBAN's collected letters (upper case) and digits.
bool iban_check(std::string_view collected);

}  // namespace dovel_redact::patterns
