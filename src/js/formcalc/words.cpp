/*
 * Spells numbers in English words and decodes character references and percent escapes in text.
 * word_num cuts a number into groups of three digits and hands each to words_below_1000, which
 * looks its words up in two small tables. decode_entities copies text up to each ampersand and
 * asks reference_at whether a whole reference starts there; that function reads the digits itself
 * or looks the name up through xml_entity and, in HTML mode, html_entity. Both decoders go over
 * their input once and do not look for escapes in their own output.
 */
#include "js/formcalc/words.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "js/unicode.h"

namespace dovel_js::formcalc::words {

namespace words_detail {

constexpr std::array<std::string_view, 20> kOnes = {
    "Zero",    "One",     "Two",       "Three",    "Four",     "Five",    "Six",
    "Seven",   "Eight",   "Nine",      "Ten",      "Eleven",   "Twelve",  "Thirteen",
    "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
// Indexed by the tens digit. Slots 0 and 1 only keep the index aligned: words_below_1000 reads
// this table for remainders of 20 and up.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "Twenty",  "Thirty", "Forty",
                                                    "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

struct Entity {
    std::string_view name;
    char32_t c;
};

// The names of U+00A0..U+00FF in order.
constexpr std::array<std::string_view, 96> kLatin1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The symbol and special sets (without quot, amp, lt and gt).
constexpr Entity kSymbols[] = {
    {"OElig", 0x152},    {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},  {"Yuml", 0x178},
    {"fnof", 0x192},     {"circ", 0x2C6},     {"tilde", 0x2DC},    {"Alpha", 0x391},   {"Beta", 0x392},
    {"Gamma", 0x393},    {"Delta", 0x394},    {"Epsilon", 0x395},  {"Zeta", 0x396},    {"Eta", 0x397},
    {"Theta", 0x398},    {"Iota", 0x399},     {"Kappa", 0x39A},    {"Lambda", 0x39B},  {"Mu", 0x39C},
    {"Nu", 0x39D},       {"Xi", 0x39E},       {"Omicron", 0x39F},  {"Pi", 0x3A0},      {"Rho", 0x3A1},
    {"Sigma", 0x3A3},    {"Tau", 0x3A4},      {"Upsilon", 0x3A5},  {"Phi", 0x3A6},     {"Chi", 0x3A7},
    {"Psi", 0x3A8},      {"Omega", 0x3A9},    {"alpha", 0x3B1},    {"beta", 0x3B2},    {"gamma", 0x3B3},
    {"delta", 0x3B4},    {"epsilon", 0x3B5},  {"zeta", 0x3B6},     {"eta", 0x3B7},     {"theta", 0x3B8},
    {"iota", 0x3B9},     {"kappa", 0x3BA},    {"lambda", 0x3BB},   {"mu", 0x3BC},      {"nu", 0x3BD},
    {"xi", 0x3BE},       {"omicron", 0x3BF},  {"pi", 0x3C0},       {"rho", 0x3C1},     {"sigmaf", 0x3C2},
    {"sigma", 0x3C3},    {"tau", 0x3C4},      {"upsilon", 0x3C5},  {"phi", 0x3C6},     {"chi", 0x3C7},
    {"psi", 0x3C8},      {"omega", 0x3C9},    {"thetasym", 0x3D1}, {"upsih", 0x3D2},   {"piv", 0x3D6},
    {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"zwnj", 0x200C},   {"zwj", 0x200D},
    {"lrm", 0x200E},     {"rlm", 0x200F},     {"ndash", 0x2013},   {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"ldquo", 0x201C},   {"rdquo", 0x201D},  {"bdquo", 0x201E},
    {"dagger", 0x2020},  {"Dagger", 0x2021},  {"bull", 0x2022},    {"hellip", 0x2026}, {"permil", 0x2030},
    {"prime", 0x2032},   {"Prime", 0x2033},   {"lsaquo", 0x2039},  {"rsaquo", 0x203A}, {"oline", 0x203E},
    {"frasl", 0x2044},   {"euro", 0x20AC},    {"image", 0x2111},   {"weierp", 0x2118}, {"real", 0x211C},
    {"trade", 0x2122},   {"alefsym", 0x2135}, {"larr", 0x2190},    {"uarr", 0x2191},   {"rarr", 0x2192},
    {"darr", 0x2193},    {"harr", 0x2194},    {"crarr", 0x21B5},   {"lArr", 0x21D0},   {"uArr", 0x21D1},
    {"rArr", 0x21D2},    {"dArr", 0x21D3},    {"hArr", 0x21D4},    {"forall", 0x2200}, {"part", 0x2202},
    {"exist", 0x2203},   {"empty", 0x2205},   {"nabla", 0x2207},   {"isin", 0x2208},   {"notin", 0x2209},
    {"ni", 0x220B},      {"prod", 0x220F},    {"sum", 0x2211},     {"minus", 0x2212},  {"lowast", 0x2217},
    {"radic", 0x221A},   {"prop", 0x221D},    {"infin", 0x221E},   {"ang", 0x2220},    {"and", 0x2227},
    {"or", 0x2228},      {"cap", 0x2229},     {"cup", 0x222A},     {"int", 0x222B},    {"there4", 0x2234},
    {"sim", 0x223C},     {"cong", 0x2245},    {"asymp", 0x2248},   {"ne", 0x2260},     {"equiv", 0x2261},
    {"le", 0x2264},      {"ge", 0x2265},      {"sub", 0x2282},     {"sup", 0x2283},    {"nsub", 0x2284},
    {"sube", 0x2286},    {"supe", 0x2287},    {"oplus", 0x2295},   {"otimes", 0x2297}, {"perp", 0x22A5},
    {"sdot", 0x22C5},    {"lceil", 0x2308},   {"rceil", 0x2309},   {"lfloor", 0x230A}, {"rfloor", 0x230B},
    {"lang", 0x2329},    {"rang", 0x232A},    {"loz", 0x25CA},     {"spades", 0x2660}, {"clubs", 0x2663},
    {"hearts", 0x2665},  {"diams", 0x2666}};
// The array takes its size from its rows, so a row lost or added in an edit would go unnoticed
// without this count.
static_assert(std::size(kSymbols) == 152);

// The match is exact and case matters, so "LT" gives none. These names work in both modes;
// html_entity starts with them too, which is why kSymbols can leave them out.
std::optional<char32_t> xml_entity(std::string_view name) {
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    if (name == "amp") return U'&';
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    return std::nullopt;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character of the reference starting at s[i] == '&' and the bytes it
// spans, or none.
std::optional<std::pair<char32_t, std::size_t>> reference_at(std::string_view s, std::size_t i, bool html) {
    if (i + 1 < s.size() && s[i + 1] == '#') {
        std::size_t j = i + 2;
        int base = 10;
        if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
            base = 16;
            ++j;
        }
        std::uint32_t v = 0;
        std::size_t digits = 0;
        for (; j < s.size(); ++j) {
            const int d = base == 16 ? hex_digit(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
            if (d < 0) break;
            v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
            // Checking after every digit keeps v at or below 0x10FFFF before the next
            // multiplication, so the 32-bit value cannot wrap however many digits follow.
            if (v > 0x10FFFF) return std::nullopt;
            ++digits;
        }
        // At least one digit and a closing semicolon are required, so "&#;" and "&#65" stay text.
        if (digits == 0 || j >= s.size() || s[j] != ';') return std::nullopt;
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        // j stands on the semicolon, so the span counts it: "&#65;" at i = 0 has j = 4 and spans 5
        // bytes.
        return std::pair{static_cast<char32_t>(v), j + 1 - i};
    }
    // Nine bytes hold the longest name, thetasym with 8 letters, and its semicolon. The bound also
    // keeps a text full of ampersands without semicolons from being searched to its end each time.
    const std::size_t semi = s.substr(i + 1, 9).find(';');
    if (semi == std::string_view::npos || semi == 0 || semi > 8) return std::nullopt;
    const std::string_view name = s.substr(i + 1, semi);
    for (char c : name)
        if (!alnum(c)) return std::nullopt;
    auto c = xml_entity(name);
    if (!c && html) c = html_entity(name);
    if (!c) return std::nullopt;
    // semi is the length of the name; the ampersand and the semicolon add 2, so "&amp;" has semi =
    // 3 and spans 5.
    return std::pair{*c, semi + 2};
}

}  // namespace words_detail

std::optional<char32_t> html_entity(std::string_view name) {
    using namespace words_detail;
    if (auto c = xml_entity(name)) return c;
    // The position gives the code: eacute is entry 73, and 0xA0 + 73 is 0xE9. Inserting or
    // dropping an entry would shift every name after it.
    for (std::size_t i = 0; i < kLatin1.size(); ++i)
        if (kLatin1[i] == name) return static_cast<char32_t>(0xA0 + i);
    for (const Entity& e : kSymbols)
        if (e.name == name) return e.c;
    return std::nullopt;
}

// Callers must keep n below 1000, as word_num does: the hundreds digit is taken modulo 10, so
// thousands would vanish without a sign.
std::string words_below_1000(std::uint64_t n) {
    using namespace words_detail;
    std::string out;
    if (n >= 100) out = fmt::format("{} Hundred", kOnes[(n / 100) % 10]);
    const std::uint64_t r = n % 100;
    std::string part;
    if (r >= 20) {
        part = kTens[r / 10];
        if (r % 10 != 0) {
            part += '-';
            part += kOnes[r % 10];
        }
    } else if (r != 0 || n == 0) {
        // Zero is spelled only when n itself is 0; 300 leaves part empty and gives "Three
        // Hundred".
        part = kOnes[r];
    }
    if (!part.empty()) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string word_num(double x, bool currency) {
    if (!std::isfinite(x) || x < 0 || !(x < kWordLimit)) return {};
    // Hundredths are rounded once and both dollars and cents are taken from them, so a carry
    // reaches the dollars: 1.999 gives h = 200, hence "Two Dollars And 00 Cents". Without currency
    // the fraction is cut off, and 1.999 is "One".
    const double hd = std::round(x * 100);
    const std::uint64_t h = hd >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(hd);
    std::uint64_t w = currency ? h / 100 : static_cast<std::uint64_t>(std::trunc(x));
    const std::uint64_t cents = h % 100;
    // Rounding can lift an amount that passed the first check up to the limit: 999999999999.999
    // gives h = 10^14 and w = 10^12, which the scales cannot spell.
    if (currency && w >= 1000000000000ULL) return {};
    // The loop below reduces w, but the choice between Dollar and Dollars needs the full amount.
    const std::uint64_t whole = w;
    std::string out;
    auto part = [&](std::string p) {
        if (!out.empty()) out += ' ';
        out += p;
    };
    static constexpr std::pair<std::uint64_t, std::string_view> kScales[] = {
        {1000000000ULL, "Billion"}, {1000000ULL, "Million"}, {1000ULL, "Thousand"}};
    // Scales run from large to small and each leaves its remainder: 2000015 gives "Two Million", w
    // becomes 15, Thousand is skipped, and the last group adds "Fifteen". As w is below 10^12,
    // each quotient stays below 1000.
    for (const auto& [scale, word] : kScales) {
        if (w >= scale) {
            part(fmt::format("{} {}", words_below_1000(w / scale), word));
            w %= scale;
        }
    }
    if (w != 0 || out.empty()) part(words_below_1000(w));
    if (currency)
        out += fmt::format(" {} And {:02} {}", whole == 1 ? "Dollar" : "Dollars", cents, cents == 1 ? "Cent" : "Cents");
    return out;
}

std::string decode_percent(std::string_view s) {
    using words_detail::hex_digit;
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end, like "%zz", is copied as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            // The loop's own step passes the third byte. A decoded percent sign is not looked at
            // again: "%2541" gives "%41".
            i += 2;
        } else {
            bytes += s[i];
        }
    }
    // Decoding waits until all bytes are gathered because one character can span several escapes:
    // "%C3%A9" is the single character U+00E9.
    return unicode::encode(unicode::decode(bytes));
}

std::string decode_entities(std::string_view s, bool html) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        if (const auto r = words_detail::reference_at(s, amp, html)) {
            unicode::encode(r->first, out);
            // The scan goes on behind the reference, so "&amp;lt;" gives "&lt;" and not "<".
            i = amp + r->second;
        } else {
            // Only the ampersand is passed over, so a reference right behind it still counts:
            // "&&lt;" gives "&<".
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

}  // namespace dovel_js::formcalc::words
