/*
 * Finds phone numbers, e-mail addresses, card numbers, Social Security numbers, dates and IBANs in
 * text held as code points, and splits a list of words into lines. The scan in find picks a
 * matcher by the pattern's value and tries it at each position; a matcher returns the length of
 * the match starting there, or nothing. Matchers also look at characters before the start, to
 * refuse a start inside a longer word or number, so they need the whole text and a start below its
 * size. The phone matcher leans on the date and Social Security shapes to leave those alone. The
 * tables are constants and no state is kept between calls.
 */
#include "redact/patterns.h"

#include <unicode/uchar.h>

#include "cos/utf8.h"

#include <algorithm>
#include <span>
#include <array>
#include <unordered_set>

namespace dovel_redact::patterns {
namespace {

// ASCII digits only. The card checksum subtracts U'0' from what passes here, so accepting digits
// of other scripts would break its arithmetic.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Covers the three numeric general categories, so a superscript two or a Roman numeral character
// counts as well as a decimal digit.
bool numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// ---- e-mail ----

// Blocks of scripts written without spaces, whose characters never belong
// to an address (a name written right after an ideograph starts after it).
bool unspaced_script(char32_t c) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 10> kBlocks{{
        {0x0E00, 0x0EFF}, {0x1000, 0x109F}, {0x1100, 0x11FF}, {0x1780, 0x17FF}, {0x2E80, 0x9FFF},
        {0xA960, 0xA97F}, {0xAC00, 0xD7FF}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
    }};
    for (auto [lo, hi] : kBlocks)
        if (c >= lo && c <= hi) return true;
    return false;
}

// ASCII is settled first, without a Unicode lookup. Other letters, such as an accented one, count
// unless their script is written without spaces.
bool address_char(char32_t c) {
    if (ascii_letter(c) || is_digit(c)) return true;
    return alphanumeric(c) && !unspaced_script(c);
}

bool local_char(char32_t c) { return address_char(c) || one_of(c, U"._%+-"); }

// ---- cards ----

bool luhn_digits(Text text, std::size_t from, std::size_t to) {
    // k counts digits from the right and separators don't advance it, so the spacing can't change
    // which digits are doubled. For "5 9" the 9 is added as it is, the 5 doubles to 10 and becomes
    // 1, and the sum of 10 passes.
    unsigned sum = 0, k = 0;
    for (std::size_t i = to; i > from; --i) {
        const char32_t c = text[i - 1];
        if (!is_digit(c)) continue;
        unsigned d = static_cast<unsigned>(c - U'0');
        if (k % 2 == 1) {
            d *= 2;
            // Taking 9 off a two-digit product equals adding its two digits: 16 gives 7, which is
            // 1 + 6.
            if (d > 9) d -= 9;
        }
        sum += d;
        ++k;
    }
    // Text without any digit sums to 0 and passes, so the caller has to check the number of digits
    // first, as credit_card does.
    return sum % 10 == 0;
}

// The spans count characters, separators included, and become the window that digit_run may look
// at.
constexpr std::size_t kCardSpan = 29;
// At most 19 digits qualify and at most 4 may be dropped from the end, so a run of 24 digits or
// more can't match.
constexpr std::size_t kCardMinDigits = 13, kCardMaxDigits = 19, kCardMaxDropped = 4;
constexpr std::size_t kPhoneSpan = 28;

// ---- IBAN lengths ----

struct Country {
    char code[3];
    std::uint8_t length;
};
// The length counts the whole IBAN, with country letters and check digits but without spaces.
// Codes are in upper case, which is why iban converts the text's letters before looking them up.
constexpr Country kIbanLengths[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
    {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28},
    {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22},
    {"MK", 19}, {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23},
    {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};
// Adding or losing a row stops the build until this count is changed too. The same holds for the
// word tables below.
static_assert(std::size(kIbanLengths) == 89);

// The cast to char keeps the value just for ASCII. iban calls this after checking that the
// character is an ASCII letter or digit.
char upper(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c); }

// ---- dates and phones ----

// An ASCII letter, or a character from U+00AA up with the Alphabetic property.
bool letter(char32_t c) { return ascii_letter(c) || (c >= 0xAA && alphabetic(c)); }

// Plain, dotted and dotless i all become one letter, so Turkish capitals match without knowing the
// language: "KASIM" and the table's entry with a dotless i fold to the same text. word_at folds
// both sides, which this depends on.
char32_t fold(char32_t c) {
    if (c == U'I' || c == 0x130 || c == 0x131) return U'i';
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    if (c >= 0xC0) return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return c;
}

// A spelling shared by two languages, such as "april", may stand here twice, since repeats don't
// change which length month returns.
constexpr std::u32string_view kMonths[] = {
    // English
    U"january", U"february", U"march", U"april", U"may", U"june", U"july", U"august", U"september", U"october",
    U"november", U"december",
    // Turkish
    U"ocak", U"şubat", U"mart", U"nisan", U"mayıs", U"haziran", U"temmuz", U"ağustos", U"eylül", U"ekim", U"kasım",
    U"aralık",
    // German
    U"januar", U"februar", U"märz", U"april", U"mai", U"juni", U"juli", U"august", U"september", U"oktober",
    U"november", U"dezember",
    // French
    U"janvier", U"février", U"mars", U"avril", U"mai", U"juin", U"juillet", U"août", U"septembre", U"octobre",
    U"novembre", U"décembre",
    // Italian
    U"gennaio", U"febbraio", U"marzo", U"aprile", U"maggio", U"giugno", U"luglio", U"agosto", U"settembre",
    U"ottobre", U"novembre", U"dicembre",
};
static_assert(std::size(kMonths) == 60);

constexpr std::u32string_view kMonthAbbreviations[] = {
    U"jan", U"feb", U"mar", U"apr", U"may", U"jun", U"jul", U"aug", U"sep", U"oct", U"nov", U"dec",
    U"oca", U"şub", U"mar", U"nis", U"may", U"haz", U"tem", U"ağu", U"eyl", U"eki", U"kas", U"ara", U"sept",
};
static_assert(std::size(kMonthAbbreviations) == 25);

// English ordinal endings of a day ("3rd", "21st").
constexpr std::u32string_view kOrdinals[] = {U"st", U"nd", U"rd", U"th"};

// Words after which a dotted number is a version, not a date.
constexpr std::u32string_view kVersionWords[] = {U"version", U"ver", U"v"};
// Counts spaces and colons together.
constexpr std::size_t kMaxVersionSeparators = 3;

// Compared exactly with a word that has gone through lower, so entries must be in lower case and
// keep their accents. An entry longer than kMaxLabelLetters would never match, because labelled
// gives up on such words.
constexpr std::u32string_view kPhoneLabels[] = {
    U"ph",    U"tel",    U"cel",     U"mob",      U"fax",      U"tlf",       U"gsm",       U"tél",
    U"tele",  U"cell",   U"telf",    U"phone",    U"mobil",    U"movil",     U"handy",     U"mobile",
    U"móvil", U"telefon", U"telefono", U"teléfono", U"telephone", U"cellulare", U"cellphone", U"téléphone",
};
static_assert(std::size(kPhoneLabels) == 24);

constexpr std::u32string_view kPhoneSeparators = U" -.()/";
constexpr std::u32string_view kLabelSeparators = U" .:\u00A0";
constexpr std::size_t kMaxLabelSeparators = 4, kMaxLabelLetters = 12;

// The Unicode lower-case mapping of a word, character by character.
std::u32string lower(Text word) {
    std::u32string out;
    out.reserve(word.size());
    for (char32_t c : word) {
        if (c == 0x130) {  // capital I with dot above: "i" and a combining dot
            out += U'i';
            out += char32_t{0x307};
        } else {
            out += static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        }
    }
    return out;
}

bool starts_word(Text text, std::size_t start) { return start == 0 || !alphanumeric(text[start - 1]); }

// A position at or past the end gives 0, so callers may step forward without checking the range
// first.
std::size_t digits_from(Text text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && is_digit(text[i + n])) ++n;
    return n;
}

std::size_t spaces_from(Text text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && text[i + n] == U' ') ++n;
    return n;
}

// Exactly four digits at `i`, not followed by a digit: the end of the year.
std::optional<std::size_t> year_at(Text text, std::size_t i) {
    // The count takes in all the digits there, so "20245" gives 5 and is refused instead of being
    // cut to its first four.
    if (digits_from(text, i) != 4) return std::nullopt;
    return i + 4;
}

// The length of an ordinal ending at `i` ("st", "nd", "rd", "th", any case,
// not followed by a letter), or 0.
std::size_t ordinal_at(Text text, std::size_t i) {
    for (std::u32string_view ending : kOrdinals)
        if (const Match n = word_at(text, i, ending)) return *n;
    return 0;
}

// Whether "version", "ver" or "v" (any case, with an optional ".") stands
// before `start`, past a colon and at most three spaces.
bool after_version_word(Text text, std::size_t start) {
    // Walks backwards from the number. For "Ver. 1.2.2024" it steps over the space, then the full
    // stop, collects the three letters and folds them to "ver", which is in the list.
    std::size_t j = start, separators = 0;
    while (j > 0 && (text[j - 1] == U' ' || text[j - 1] == U':')) {
        --j;
        if (++separators > kMaxVersionSeparators) return false;
    }
    // A word directly before the number needs no answer here, since date has already refused a
    // start that follows a letter.
    if (separators == 0) return false;
    if (j > 0 && text[j - 1] == U'.') --j;
    // The loop may take one letter more than the longest word. "aversion" thus arrives with 8
    // letters and equals nothing, where a stop at 7 would have left "version".
    std::size_t k = j;
    while (k > 0 && ascii_letter(text[k - 1]) && j - k <= kVersionWords[0].size()) --k;
    if (k == j || (k > 0 && alphanumeric(text[k - 1]))) return false;
    const Text word = text.substr(k, j - k);
    for (std::u32string_view v : kVersionWords) {
        if (word.size() != v.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < v.size() && same; ++i) same = fold(word[i]) == v[i];
        if (same) return true;
    }
    return false;
}

// Checks the number of digits in each part and the separators, not whether the values form a real
// day or month. "2024-3-05" has parts of 4, 1 and 2 digits and gives length 9.
Match numeric_date(Text text, std::size_t start, std::size_t first) {
    std::size_t i = start + first;
    if (i >= text.size() || !one_of(text[i], U"-./")) return std::nullopt;
    const char32_t separator = text[i++];
    const std::size_t second = digits_from(text, i);
    if (second < 1 || second > 2) return std::nullopt;
    i += second;
    // The second separator has to equal the first, so "1/2-2024" is no date.
    if (i >= text.size() || text[i] != separator) return std::nullopt;
    ++i;
    const std::size_t third = digits_from(text, i);
    const bool year_first = first == 4;
    // With the year first, the last part is a day or month of one or two digits. Otherwise it is
    // the year, with two to four digits. A longer last part fails because all its digits were
    // counted.
    if (year_first ? (third < 1 || third > 2) : (third < 2 || third > 4)) return std::nullopt;
    return i + third - start;
}

Match day_month_year(Text text, std::size_t start, std::size_t first) {
    // For "3. März 2024" the steps are the digit, the full stop, one space, four letters, one
    // space and the year: length 12. A space before the month is required, but the year may follow
    // the month directly.
    std::size_t i = start + first;
    i += ordinal_at(text, i);
    if (i < text.size() && text[i] == U'.') ++i;
    const std::size_t spaces = spaces_from(text, i);
    if (spaces == 0) return std::nullopt;
    i += spaces;
    const Match name = month(text, i);
    if (!name) return std::nullopt;
    i += *name;
    i += spaces_from(text, i);
    const auto end = year_at(text, i);
    if (!end) return std::nullopt;
    return *end - start;
}

Match month_day_year(Text text, std::size_t start) {
    const Match name = month(text, start);
    if (!name) return std::nullopt;
    std::size_t i = start + *name;
    i += spaces_from(text, i);
    const std::size_t day = digits_from(text, i);
    // This keeps "March 2024" from being read as a day: the digit group there has 4 digits, so the
    // match fails here.
    if (day < 1 || day > 2) return std::nullopt;
    i += day;
    i += ordinal_at(text, i);
    if (i < text.size() && text[i] == U',') ++i;
    i += spaces_from(text, i);
    const auto end = year_at(text, i);
    if (!end) return std::nullopt;
    return *end - start;
}

// A slash number's part from its national trunk prefix: at least two
// characters, "0" and a digit first, only digits up to the "/".
bool slash_part(Text part) {
    // For "030/1234567" this sees the 0 and the 3, and the loop then meets the slash and accepts.
    if (part.size() < 2 || part[0] != U'0' || !is_digit(part[1])) return false;
    for (char32_t c : part) {
        if (c == U'/') return true;
        if (!is_digit(c)) return false;
    }
    return true;
}

using Matcher = Match (*)(Text, std::size_t);
// Indexed by the pattern's value in find, so the order here must follow the values of the
// enumeration. A mismatch would compile and search for the wrong thing.
constexpr Matcher kMatchers[] = {phone, email, credit_card, ssn, date, iban};

}  // namespace

std::optional<Pattern> Pattern::from_id(std::string_view id) {
    // Compares with the text that id returns, so the two can't drift apart. The comparison is
    // exact and an unknown id gives nothing.
    for (Pattern::Value v : kPatterns)
        if (Pattern(v).id() == id) return Pattern(v);
    return std::nullopt;
}

std::string_view Pattern::id() const {
    switch (value) {
        case Phone: return "phone";
        case Email: return "email";
        case CreditCard: return "credit-card";
        case Ssn: return "ssn";
        case Date: return "date";
        case Iban: return "iban";
    }
    return "";
}

std::u32string chars(std::string_view utf8) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    std::u32string out;
    // The number of bytes is enough room, since each decoded character takes at least one of them.
    out.reserve(utf8.size());
    while (!in.empty()) {
        // The loop advances by what step reports as used, so a result of zero for non-empty input
        // would keep it running forever.
        const auto st = dovel_cos::utf8::step(in);
        out.push_back(st.c);
        in = in.subspan(st.used);
    }
    return out;
}

std::vector<Range> find(Pattern pattern, Text text) {
    std::vector<Range> out;
    const Matcher matcher = kMatchers[pattern.value];
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Match n = matcher(text, pos);
        // A match of length zero is treated as none. Otherwise pos would stay where it is and the
        // loop would not end.
        if (n && *n > 0) {
            out.push_back({pos, pos + *n});
            // Going on after the match keeps the ranges in ascending order and free of overlaps.
            // The matcher still sees the matched characters behind the new position, so it can
            // refuse a start that touches them.
            pos += *n;
        } else {
            ++pos;
        }
    }
    return out;
}

bool alphanumeric(char32_t c) {
    if (ascii_letter(c) || is_digit(c)) return true;
    // The category lookup is skipped below U+00B2, the first numeric character outside ASCII.
    return alphabetic(c) || (c >= 0xB2 && numeric(c));
}

// Reads digits and separators from start, within span characters. In "030 1234 x" the last space
// isn't followed by a digit, so the run stops there with 7 digits and end at 8, just past the 4.
// Without any digit, end equals start.
DigitRun digit_run(Text text, std::size_t start, std::u32string_view separators, std::size_t span) {
    DigitRun run;
    const std::size_t limit = std::min(start + span, text.size());
    std::size_t i = start;
    // Tells a run ended by a character from one that used up its window. Only the second can have
    // its cut flag set.
    bool stopped = false;
    while (i < limit) {
        const char32_t c = text[i];
        if (is_digit(c)) {
            ++run.digits;
            ++i;
            continue;
        }
        if (!one_of(c, separators)) {
            stopped = true;
            break;
        }
        // Brackets pass without a look at what follows, so "(030) 123" stays one run: the space
        // after the bracket is then judged by the digit behind it.
        if (c == U'(' || c == U')') {
            ++i;
            continue;
        }
        // Any other separator needs a digit or an opening bracket right after it, so two spaces in
        // a row end the run. The look ahead goes by the text's end and not the window's.
        const bool next_ok = i + 1 < text.size() && (is_digit(text[i + 1]) || text[i + 1] == U'(');
        if (c == U'/') {
            // A slash is stricter and needs a digit on both sides, so one after a closing bracket
            // ends the run.
            if (next_ok && i != 0 && is_digit(text[i - 1]) && is_digit(text[i + 1])) {
                ++i;
                continue;
            }
            stopped = true;
            break;
        }
        if (!next_ok) {
            stopped = true;
            break;
        }
        ++i;
    }
    std::size_t end = i;
    if (!stopped) {
        // The flag says that text remains beyond the window, so the digits may go on there and the
        // caller has to check.
        run.cut = limit < text.size();
        end = std::min(std::max(limit, start + 1), text.size());
    }
    while (end > start && !is_digit(text[end - 1])) --end;
    run.end = end;
    return run;
}

Match credit_card(Text text, std::size_t start) {
    // A digit before the start means that this is the middle of a number, which was already tried
    // from its beginning.
    if (!is_digit(text[start]) || (start > 0 && is_digit(text[start - 1]))) return std::nullopt;
    const DigitRun run = digit_run(text, start, U" -", kCardSpan);
    if (run.end == start) return std::nullopt;
    // Looks past any number of spaces and hyphens after the run. If digits follow, the run is a
    // piece of something longer, cut by the window or by a double separator, and it is refused.
    if (run.end < text.size()) {
        std::size_t j = run.end;
        while (j < text.size() && (text[j] == U' ' || text[j] == U'-')) ++j;
        if (j < text.size() && is_digit(text[j])) return std::nullopt;
    }
    std::size_t end = run.end, count = run.digits;
    // Tries the whole run first, then drops one digit at a time from the end. For "4111 1111 1111
    // 1111 12" all 18 digits fail the checksum, 17 would split the last group, and 16 end at a
    // space and pass, so the match is 19 characters long.
    for (bool whole = true;; whole = false) {
        if (run.digits - count > kCardMaxDropped) return std::nullopt;
        while (end > start && !is_digit(text[end - 1])) --end;
        if (end == start) return std::nullopt;
        bool qualifies = count >= kCardMinDigits && count <= kCardMaxDigits;
        if (qualifies) {
            // The whole run may not touch another digit. A shortened one has to end right before a
            // separator, so a group of digits isn't cut in two.
            if (whole)
                qualifies = end == text.size() || !is_digit(text[end]);
            else
                qualifies = end < run.end && (text[end] == U' ' || text[end] == U'-');
        }
        if (qualifies && luhn_digits(text, start, end)) return end - start;
        --end;
        // Only digits are dropped at this point, because the trimming above has left one at the
        // end, so count stays equal to the digits between start and end.
        if (count > 0) --count;
        if (end == start) return std::nullopt;
    }
}

// Checks the shape alone and lets the two separators differ. phone uses it as well, so numbers
// that ssn refuses for their first group don't come back as phone numbers.
bool ssn_shaped(Text text) {
    if (text.size() != kSsnLength) return false;
    for (std::size_t k = 0; k < kSsnLength; ++k) {
        const char32_t c = text[k];
        const bool ok = (k == 3 || k == 6) ? (c == U'-' || c == U' ') : is_digit(c);
        if (!ok) return false;
    }
    return true;
}

Match ssn(Text text, std::size_t start) {
    if (start > 0 && is_digit(text[start - 1])) return std::nullopt;
    constexpr std::size_t kLength = kSsnLength;
    // The subtraction is unsigned and relies on start not being past the end of the text.
    if (text.size() - start < kLength) return std::nullopt;
    if (!ssn_shaped(text.substr(start, kLength))) return std::nullopt;
    if (start + kLength < text.size() && is_digit(text[start + kLength])) return std::nullopt;
    const Text area = text.substr(start, 3);
    // First groups 000, 666 and those from 900 up are refused.
    if (area == U"000" || area == U"666" || area[0] == U'9') return std::nullopt;
    return kLength;
}

std::optional<std::size_t> iban_length(std::string_view country) {
    for (const Country& c : kIbanLengths)
        if (country == std::string_view(c.code, 2)) return c.length;
    return std::nullopt;
}

bool iban_check(std::string_view collected) {
    if (collected.size() < 4) return false;
    // The remainder is taken at every step, so r stays below 97 and nothing overflows however long
    // the input is. A letter counts as a two-digit number from A = 10 to Z = 35, hence the factor
    // 100: with r = 5, a B gives 511 and leaves 26.
    unsigned r = 0;
    auto fold_in = [&](char c) {
        if (c >= '0' && c <= '9')
            r = (10 * r + static_cast<unsigned>(c - '0')) % 97;
        else
            r = (100 * r + static_cast<unsigned>(c - 'A' + 10)) % 97;
    };
    // The first four characters are folded in last, as the IBAN check requires. Swapping the two
    // loops would reject valid numbers.
    for (char c : collected.substr(4)) fold_in(c);
    for (char c : collected.substr(0, 4)) fold_in(c);
    return r == 1;
}

Match iban(Text text, std::size_t start) {
    if (text.size() - start < 4) return std::nullopt;
    if (!ascii_letter(text[start]) || !ascii_letter(text[start + 1]) || !is_digit(text[start + 2]) ||
        !is_digit(text[start + 3]))
        return std::nullopt;
    // Keeps a match from starting inside a longer word or number.
    if (start > 0 && alphanumeric(text[start - 1])) return std::nullopt;
    const char country[2] = {upper(text[start]), upper(text[start + 1])};
    const auto length = iban_length(std::string_view(country, 2));
    if (!length) return std::nullopt;
    std::string collected;
    collected.reserve(*length);
    std::size_t i = start;
    bool after_space = false;
    // Collects exactly the country's length in letters and digits. A single space is allowed after
    // each full group of four, so "DE89 3704" goes on, while a space after five characters or two
    // in a row ends the attempt. So does text that runs out early.
    while (collected.size() < *length) {
        if (i >= text.size()) return std::nullopt;
        const char32_t c = text[i++];
        if (ascii_letter(c) || is_digit(c)) {
            collected += upper(c);
            after_space = false;
        } else if (c == U' ' && collected.size() % 4 == 0 && !after_space) {
            after_space = true;
        } else {
            return std::nullopt;
        }
    }
    // One more letter or digit directly after the last one means that the number is too long for
    // its country.
    if (i < text.size() && alphanumeric(text[i])) return std::nullopt;
    if (!iban_check(collected)) return std::nullopt;
    // The length spans the text as written, spaces included, and so differs from the number of
    // collected characters.
    return i - start;
}

Match email(Text text, std::size_t start) {
    // The start has to be the first character of the local part. Later positions inside the same
    // run are refused, so a failed address isn't found again in a shorter form.
    if (!local_char(text[start]) || (start > 0 && local_char(text[start - 1]))) return std::nullopt;
    std::size_t i = start;
    bool has_address_char = false;
    while (i < text.size() && local_char(text[i])) has_address_char |= address_char(text[i++]);
    // At least one letter or digit is required, so punctuation alone before the @ is no address.
    if (i == text.size() || text[i] != U'@' || !has_address_char) return std::nullopt;
    const std::size_t domain = i + 1;
    std::size_t j = domain, last_dot = std::u32string_view::npos;
    while (j < text.size()) {
        const char32_t c = text[j];
        if (address_char(c) || c == U'-') {
            ++j;
        } else if (c == U'.' && j + 1 < text.size() && address_char(text[j + 1])) {
            last_dot = j++;
        } else {
            break;
        }
    }
    if (last_dot == std::u32string_view::npos) return std::nullopt;
    const Text label = text.substr(last_dot + 1, j - last_dot - 1);
    // The part after the last full stop needs two or more letters and nothing else, so a trailing
    // hyphen or a digit in it refuses the whole address.
    if (label.size() < 2 || !std::all_of(label.begin(), label.end(), alphabetic)) return std::nullopt;
    return j - start;
}

Match word_at(Text text, std::size_t start, std::u32string_view word) {
    // The first test guards the unsigned subtraction in the second, which would wrap around for a
    // start past the end.
    if (start > text.size() || text.size() - start < word.size()) return std::nullopt;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (fold(text[start + k]) != fold(word[k])) return std::nullopt;
    const std::size_t after = start + word.size();
    // A letter after the word refuses it, so "mar" isn't found in "market". A digit may follow,
    // which allows "Mar2024".
    if (after < text.size() && letter(text[after])) return std::nullopt;
    return word.size();
}

Match month(Text text, std::size_t start) {
    if (start >= text.size() || !starts_word(text, start)) return std::nullopt;
    // Every name and abbreviation begins with a letter: only those whose
    // first letter folds as the text's are compared.
    const char32_t first = fold(text[start]);
    Match best;
    for (std::u32string_view name : kMonths) {
        if (fold(name[0]) != first) continue;
        if (const Match n = word_at(text, start, name); n && (!best || *n > *best)) best = n;
    }
    if (best) return best;
    for (std::u32string_view abbreviation : kMonthAbbreviations) {
        if (fold(abbreviation[0]) != first) continue;
        if (const Match n = word_at(text, start, abbreviation)) {
            const std::size_t after = start + *n;
            // The full stop after an abbreviation belongs to its length: "Feb." gives 4. Full
            // names are returned above without one.
            return *n + (after < text.size() && text[after] == U'.' ? 1 : 0);
        }
    }
    return std::nullopt;
}

Match date(Text text, std::size_t start) {
    if (!starts_word(text, start)) return std::nullopt;
    if (!is_digit(text[start])) return month_day_year(text, start);
    const std::size_t first = digits_from(text, start);
    // A first group of three digits, or of five and more, can begin no form of date.
    if (first >= 5 || first == 3) return std::nullopt;
    // After a version word the answer is final: the text isn't tried again as a day with a month
    // name.
    if (const Match m = numeric_date(text, start, first)) return after_version_word(text, start) ? std::nullopt : m;
    if (first > 2) return std::nullopt;
    return day_month_year(text, start, first);
}

bool labelled(Text text, std::size_t start) {
    // Works backwards like the version check. In "Tel.: 5551234" it steps over the space, the
    // colon and the full stop, collects "Tel" and finds it in lower case in the list. All letters
    // are collected, so "hotel" isn't taken for "tel".
    std::size_t j = start, separators = 0;
    while (j > 0 && one_of(text[j - 1], kLabelSeparators)) {
        --j;
        if (++separators > kMaxLabelSeparators) return false;
    }
    if (separators == 0) return false;
    std::size_t k = j;
    while (k > 0 && letter(text[k - 1])) {
        --k;
        if (j - k > kMaxLabelLetters) return false;
    }
    if (k == j || (k > 0 && alphanumeric(text[k - 1]))) return false;
    const std::u32string word = lower(text.substr(k, j - k));
    return std::find(std::begin(kPhoneLabels), std::end(kPhoneLabels), word) != std::end(kPhoneLabels);
}

bool run_continues(Text text, std::size_t last_digit) {
    // Skips any number of separators, unlike digit_run. In "555 123  4567" the run ends at the
    // double space, and the 4 found here shows that the number goes on.
    for (std::size_t i = last_digit + 1; i < text.size(); ++i) {
        if (is_digit(text[i])) return true;
        if (!one_of(text[i], U" -.()")) return false;
    }
    return false;
}

Match phone(Text text, std::size_t start) {
    const char32_t c = text[start];
    // A plus or an opening bracket starts a number only when a digit follows at once.
    const bool opens = (c == U'+' || c == U'(') && start + 1 < text.size() && is_digit(text[start + 1]);
    if (!is_digit(c) && !opens) return std::nullopt;
    if (start > 0) {
        const char32_t before = text[start - 1];
        if (alphanumeric(before) || before == U'+') return std::nullopt;
        // A digit reached over separators alone means that the start lies within a longer row of
        // digits, even where a gap had ended an earlier run.
        std::size_t j = start;
        while (j > 0 && one_of(text[j - 1], U" ()-.")) --j;
        if (j > 0 && is_digit(text[j - 1])) return std::nullopt;
    }
    const bool plus = c == U'+';
    // The plus is left out of the run because it is neither digit nor separator and would stop
    // digit_run at once. The returned length is still measured from start and includes it.
    const std::size_t from = plus ? start + 1 : start;
    const DigitRun run = digit_run(text, from, kPhoneSeparators, kPhoneSpan);
    if (run.digits == 0) return std::nullopt;
    const Text digits_and_separators = text.substr(from, run.end - from);
    // A number written as a Social Security number is one, or nothing.
    if (!plus && ssn_shaped(digits_and_separators)) return std::nullopt;
    const bool only_digits = std::all_of(digits_and_separators.begin(), digits_and_separators.end(), is_digit);
    // Digits without any separator could be any number, so a label such as "Tel:" has to stand
    // before them. The plus isn't part of the tested text, so it doesn't count as a separator.
    if (only_digits && !labelled(text, start)) return std::nullopt;
    // The window ended in the middle of a group of digits, so the real number is longer than the
    // span allows.
    if (run.cut && run.end < text.size() && is_digit(text[run.end])) return std::nullopt;
    if (run_continues(text, run.end - 1)) return std::nullopt;

    const std::size_t D = run.digits;
    const auto slashes = std::count(digits_and_separators.begin(), digits_and_separators.end(), U'/');
    if (slashes > 1) return std::nullopt;
    if (slashes == 1) {
        Text part = digits_and_separators;
        if (plus) {
            // With a plus, a slash is accepted only after a label, with 8 to 13 digits beginning
            // with 39. In "Tel: +39 02/1234567" the 39 and the space are removed, and "02/1234567"
            // goes on to slash_part.
            if (!labelled(text, start) || D < 8 || D > 13 || !part.starts_with(U"39")) return std::nullopt;
            part.remove_prefix(2);
            if (!part.empty() && part[0] == U' ') part.remove_prefix(1);
        }
        if (!slash_part(part)) return std::nullopt;
    }
    bool accepted = false;
    if (plus) {
        accepted = D >= 8 && D <= 15;
    } else if (slashes == 0 && (D == 10 || D == 11)) {
        accepted = true;
    } else {
        // Reached with one slash or with a digit count other than 10 or 11. The number must then
        // begin with 0, and "01.02.2024" shows why date is asked: its 8 digits and first group of
        // 2 would pass, but it is a date. The search finds a digit because a run without any was
        // refused above.
        const auto first_digit = std::find_if(digits_and_separators.begin(), digits_and_separators.end(), is_digit);
        const std::size_t first_group =
            digits_from(text, from + static_cast<std::size_t>(first_digit - digits_and_separators.begin()));
        accepted = *first_digit == U'0' && D >= 7 && D <= 15 && first_group >= 2 && !date(text, start);
    }
    if (!accepted) return std::nullopt;
    return run.end - start;
}

std::vector<std::u32string> word_list(Text text) {
    std::vector<std::u32string> out;
    std::unordered_set<std::u32string> seen;
    auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
    std::size_t pos = 0;
    // Ends at the limit on entries as well as at the end of the text, and further lines are left
    // out without a sign to the caller.
    while (pos < text.size() && out.size() < kMaxWords) {
        std::size_t end = text.find(U'\n', pos);
        const std::size_t next = end == Text::npos ? text.size() : end + 1;
        if (end == Text::npos) end = text.size();
        if (end > pos && text[end - 1] == U'\r' && end < text.size()) --end;
        Text line = text.substr(pos, end - pos);
        while (!line.empty() && white(line.front())) line.remove_prefix(1);
        while (!line.empty() && white(line.back())) line.remove_suffix(1);
        // The cut comes before the check for duplicates, so two long lines that agree in their
        // first kMaxWordLength characters give one entry.
        if (line.size() > kMaxWordLength) line = line.substr(0, kMaxWordLength);
        // Entries keep the order of their first appearance. The comparison is exact, so words that
        // differ in case are both kept.
        if (!line.empty() && seen.emplace(line).second) out.emplace_back(line);
        pos = next;
    }
    return out;
}

}  // namespace dovel_redact::patterns
