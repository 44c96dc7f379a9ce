/*
 * Turns a barcode type name and a value into a row of modules, true for a bar and false for a
 * space, and gives the text that goes with the symbol. The type name is matched without regard to
 * case and picks an encoder, which validates the value and appends the pattern of each character
 * to one growing vector. An unknown type or a value that cannot be encoded gives no modules, while
 * the text falls back to the value as passed in. The EAN and UPC paths of both functions share one
 * check digit routine, so bars and text agree on the digits. No quiet zone is added around the
 * symbol.
 */
#include "xfa/layout/barcode.h"

#include <array>
#include <cstdint>
#include <string>

namespace dovel_xfa::layout::barcode {

namespace {

// Code 39: nine elements (bar, space, ... bar) of which three are wide,
// as bits from the first element; the characters in table order.
constexpr std::string_view kCode39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
constexpr std::array<std::uint16_t, 44> kCode39 = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109, 0x049, 0x148, 0x019, 0x118,
    0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094};

// Code 128: the widths of the six elements of each value (bar first); 103
// to 105 start sets A, B and C, and the stop has a seventh bar.
constexpr std::array<std::string_view, 107> kCode128 = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// EAN digit codes of the left half with odd parity (L); even parity (G) is
// the right code (R, the complement of L) read backwards.
constexpr std::array<std::string_view, 10> kEanL = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                                   "0110001", "0101111", "0111011", "0110111", "0001011"};
// The parities of EAN-13's left six digits by its first digit (1: G).
constexpr std::array<std::string_view, 10> kEanParity = {"000000", "001011", "001101", "001110", "010011",
                                                        "011001", "011100", "010101", "010110", "011010"};

// Folds only ASCII A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Appends alternating runs, starting with a bar: "212222" gives 2 bar modules, 1 space, 2 bar and
// so on, 11 in all. A pattern with an even number of elements ends on a space, so the next one can
// follow directly with its bar. Characters must be decimal digits.
void widths(std::vector<bool>& out, std::string_view pattern) {
    bool bar = true;
    for (char w : pattern) {
        out.insert(out.end(), static_cast<std::size_t>(w - '0'), bar);
        bar = !bar;
    }
}

void bits(std::vector<bool>& out, std::string_view pattern) {
    for (char c : pattern) out.push_back(c == '1');
}

// Each character takes 15 modules (six narrow at 1, three wide at 3) and characters are joined by
// a one-module space, so n characters give 16n + 31 modules. Lowercase letters are not in the
// table and make the result empty.
std::optional<std::vector<bool>> code39(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::vector<bool> out;
    // Does no check of its own: `c` must be in kCode39Chars, or the lookup would index past
    // kCode39. The loop below tests each character first.
    const auto put = [&](char c) {
        const std::size_t at = kCode39Chars.find(c);
        const std::uint16_t code = kCode39[at];
        for (int e = 0; e < 9; ++e) {
            // The first element is the highest of the nine bits. '*' is 0x094, 010010100, so
            // elements 1, 4 and 6 are wide: one space and two bars.
            const bool wide = (code >> (8 - e)) & 1;
            out.insert(out.end(), wide ? 3 : 1, e % 2 == 0);
        }
    };
    put('*');
    for (char c : value) {
        // '*' is in the table but marks start and stop, so inside the value it would end the
        // symbol early for a reader.
        if (c == '*' || kCode39Chars.find(c) == std::string_view::npos) return std::nullopt;
        out.push_back(false);
        put(c);
    }
    out.push_back(false);
    put('*');
    return out;
}

std::optional<std::vector<bool>> code128(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::vector<int> codes;
    // An even count of digits uses set C, which packs two digits into one symbol; everything else,
    // including an odd count of digits, uses set B.
    const bool digits = value.size() % 2 == 0 && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        codes.push_back(105);
        for (std::size_t i = 0; i < value.size(); i += 2) codes.push_back((value[i] - '0') * 10 + (value[i + 1] - '0'));
    } else {
        codes.push_back(104);
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            // Set B covers codes 32 to 127 as values 0 to 95, so 'A' (65) becomes 33. The unsigned
            // cast makes bytes above 127 fail here even where char is signed.
            if (u < 32 || u > 127) return std::nullopt;
            codes.push_back(u - 32);
        }
    }
    // The start code counts once and each later code is weighted by its position from 1. For "12"
    // the codes are 105 and 12, the sum is 117 and the check value is 117 % 103 = 14.
    int sum = codes[0];
    for (std::size_t i = 1; i < codes.size(); ++i) sum += static_cast<int>(i) * codes[i];
    codes.push_back(sum % 103);
    codes.push_back(106);
    std::vector<bool> out;
    for (int c : codes) widths(out, kCode128[static_cast<std::size_t>(c)]);
    return out;
}

// The digits with their check digit: `length` digits, or one fewer (the
// check digit computed); none when a given check digit is wrong.
std::optional<std::string> with_check(std::string_view value, std::size_t length) {
    if (value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // After this test the value has at least length - 1 digits, so the loop below stays in range;
    // an empty value is turned away here too.
    if (value.size() != length && value.size() + 1 != length) return std::nullopt;
    int sum = 0;
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const int d = value[i] - '0';
        // Weights 3 and 1 from the digit before the check digit leftwards.
        sum += ((length - 2 - i) % 2 == 0) ? 3 * d : d;
    }
    // The outer % 10 turns 10 into 0. "1234567" with length 8 sums to 3+2+9+4+15+6+21 = 60, so the
    // check digit is 0 and the result "12345670".
    const char check = static_cast<char>('0' + (10 - sum % 10) % 10);
    if (value.size() == length && value.back() != check) return std::nullopt;
    std::string out(value.substr(0, length - 1));
    out += check;
    return out;
}

// Right-half code, the complement of L: '0' is 0001101 on the left and 1110010 here.
void ean_right(std::vector<bool>& out, char digit) {
    for (char c : kEanL[static_cast<std::size_t>(digit - '0')]) out.push_back(c == '0');
}

// Gives 95 modules: guards of 3, 5 and 3 around two halves of 42.
std::optional<std::vector<bool>> ean13(std::string_view value) {
    const auto d = with_check(value, 13);
    if (!d) return std::nullopt;
    std::vector<bool> out;
    bits(out, "101");
    // The first digit gets no bars of its own; it is carried by the choice of L or G in the left
    // half. A leading 4 selects "010011", so the second, fifth and sixth of those digits use G.
    const std::string_view parity = kEanParity[static_cast<std::size_t>((*d)[0] - '0')];
    for (std::size_t i = 1; i <= 6; ++i) {
        const std::string_view l = kEanL[static_cast<std::size_t>((*d)[i] - '0')];
        if (parity[i - 1] == '0') {
            bits(out, l);
        } else {
            // G: the complement of L, backwards.
            for (auto it = l.rbegin(); it != l.rend(); ++it) out.push_back(*it == '0');
        }
    }
    bits(out, "01010");
    for (std::size_t i = 7; i <= 12; ++i) ean_right(out, (*d)[i]);
    bits(out, "101");
    return out;
}

// Four digits a side, all L on the left as there is no hidden digit to carry: 67 modules.
std::optional<std::vector<bool>> ean8(std::string_view value) {
    const auto d = with_check(value, 8);
    if (!d) return std::nullopt;
    std::vector<bool> out;
    bits(out, "101");
    for (std::size_t i = 0; i < 4; ++i) bits(out, kEanL[static_cast<std::size_t>((*d)[i] - '0')]);
    bits(out, "01010");
    for (std::size_t i = 4; i < 8; ++i) ean_right(out, (*d)[i]);
    bits(out, "101");
    return out;
}

}  // namespace

std::optional<std::vector<bool>> modules(std::string_view type, std::string_view value) {
    if (equal_fold(type, "code3Of9")) return code39(value);
    // All three names reach the same encoder, which chooses the code set from the value alone.
    if (equal_fold(type, "code128") || equal_fold(type, "code128B") || equal_fold(type, "code128C"))
        return code128(value);
    if (equal_fold(type, "ean13")) return ean13(value);
    if (equal_fold(type, "ean8")) return ean8(value);
    if (equal_fold(type, "upcA")) {
        if (value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        // UPC-A is EAN-13 with a leading 0, whose parity is all L. Weights are counted from the
        // right and the 0 adds nothing, so the check digit is the same as for the 12 digits.
        return ean13("0" + std::string(value));
    }
    return std::nullopt;
}

std::string shown_text(std::string_view type, std::string_view value) {
    if (equal_fold(type, "ean13"))
        if (auto d = with_check(value, 13)) return *d;
    if (equal_fold(type, "ean8"))
        if (auto d = with_check(value, 8)) return *d;
    // Uses length 12 rather than 13, so the 0 put in front for encoding does not show up in the
    // text.
    if (equal_fold(type, "upcA"))
        if (auto d = with_check(value, 12)) return *d;
    return std::string(value);
}

}  // namespace dovel_xfa::layout::barcode
