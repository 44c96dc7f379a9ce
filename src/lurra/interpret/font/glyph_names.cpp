/*
 * Reads characters out of glyph names with several readers of differing strictness, and fetches
 * the bytes behind a font's ToUnicode entry. The strict reader and the text reader ask the glyph
 * list first and then parse the uni and u forms, while the lenient reader parses digits alone.
 * Numbered names go through one shared digit reader that tries prefixes of one to three letters.
 * The check over a whole font passes over names the other readers already understand. The
 * functions keep no state between calls.
 */
#include "lurra/interpret/font/glyph_names.h"

#include "fonts/tables/tables.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/object/stream.h"

namespace lurra_interpret::font {

namespace generated::glyph_names {
std::optional<std::u32string_view> get(std::string_view name) { return dovel_fonts::tables::glyph_list_text(name); }
std::optional<std::string_view> get_reverse(std::uint32_t cp) {
    return dovel_fonts::tables::glyph_list_reverse(static_cast<char32_t>(cp));
}
}  // namespace generated::glyph_names

namespace {

// Takes 64 bits so that the lenient reader can pass its wide accumulator without narrowing. 0xD7FF
// and 0xE000 pass, while the surrogates between them do not.
bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// Lower-case digits give -1, which is why the strict readers refuse "uni20ac".
int upper_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int any_hex(char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return upper_hex(c);
}

// Upper-case hex digits of `s` (all of them), or nothing.
std::optional<std::uint32_t> upper_hex_value(std::string_view s) {
    // There is no overflow check: the callers pass four to six digits, so the value stays within
    // 0xFFFFFF.
    std::uint32_t v = 0;
    for (char c : s) {
        int d = upper_hex(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name that starts with the dot, such as ".notdef", leaves an empty base and so gives no text.
std::string_view before_dot(std::string_view n) {
    auto dot = n.find('.');
    return dot == std::string_view::npos ? n : n.substr(0, dot);
}

// The text one "_" component contributes.
void component_text(std::string_view c, std::u32string& out) {
    // The list comes first, so a listed name that happens to begin with "u" is not read as digits.
    if (auto t = generated::glyph_names::get(c)) {
        out.append(*t);
        return;
    }
    if (c.size() > 3 && c.starts_with("uni") && (c.size() - 3) % 4 == 0) {
        // Collected apart from `out` so that a surrogate in a later group drops the whole
        // component: "uni0041D800" adds nothing, not "A".
        std::u32string part;
        for (std::size_t i = 3; i < c.size(); i += 4) {
            auto v = upper_hex_value(c.substr(i, 4));
            if (!v) goto u_form;
            if (*v >= 0xD800 && *v <= 0xDFFF) return;
            part.push_back(static_cast<char32_t>(*v));
        }
        out.append(part);
        return;
    }
u_form:
    if (c.size() >= 5 && c.size() <= 7 && c[0] == 'u') {
        auto v = upper_hex_value(c.substr(1));
        if (v && is_scalar(*v)) out.push_back(static_cast<char32_t>(*v));
    }
}

}  // namespace

// The name is taken whole: no suffix is cut and no "_" is split, so "uni20AC.alt" gives nothing.
std::optional<char32_t> glyph_name_to_unicode(std::string_view n) {
    if (auto t = generated::glyph_names::get(n)) {
        if (t->empty()) return std::nullopt;
        // A listed name may stand for several characters; the first one is returned.
        return (*t)[0];
    }
    if (n.size() == 7 && n.starts_with("uni")) {
        auto v = upper_hex_value(n.substr(3));
        if (!v || !is_scalar(*v)) return std::nullopt;
        return static_cast<char32_t>(*v);
    }
    if (n.size() >= 5 && n.size() <= 7 && n[0] == 'u') {
        auto v = upper_hex_value(n.substr(1));
        if (!v || !is_scalar(*v)) return std::nullopt;
        return static_cast<char32_t>(*v);
    }
    return std::nullopt;
}

std::optional<std::u32string> glyph_name_to_text(std::string_view n) {
    // Measured before the suffix is cut, so a long suffix counts too.
    if (n.size() > GLYPH_NAME_TEXT_LIMIT) return std::nullopt;
    std::string_view base = before_dot(n);
    std::u32string out;
    while (!base.empty()) {
        auto us = base.find('_');
        std::string_view c = base.substr(0, us);
        if (!c.empty()) component_text(c, out);
        // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed
        // and the loop would not end.
        if (us == std::string_view::npos) break;
        base.remove_prefix(us + 1);
    }
    // Unknown components add nothing and do not spoil the known ones; the name fails when no
    // component gave text.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<char32_t> unicode_from_name(std::string_view n) {
    // Past PDF's name limit no name is read (the digits of a hostile name
    // would be scanned for every glyph shown with it).
    if (n.size() > GLYPH_NAME_TEXT_LIMIT) return std::nullopt;
    std::string_view rest;
    if (n.size() >= 3 && n.starts_with("uni")) {
        rest = n.substr(3);
    } else if (n.size() >= 2 && n[0] == 'u') {
        rest = n.substr(1);
    } else {
        return std::nullopt;
    }
    if (rest.empty() || rest == "+" || rest == "-") return std::nullopt;
    if (rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : rest) {
        int d = any_hex(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint64_t>(d);
        // Checked after each digit, so `v` is below 2^32 before the next multiplication and cannot
        // wrap, however many digits follow.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    if (!is_scalar(v)) return std::nullopt;
    return static_cast<char32_t>(v);
}

namespace {

// The decimal and hexadecimal readings of the digits after a k-letter
// prefix, or nothing when the name does not split so.
bool numbers_at(std::string_view base, std::size_t k, std::vector<std::uint32_t>& out) {
    // Six digits at most keep both readings well inside 32 bits.
    if (base.size() <= k || base.size() - k > 6) return false;
    for (std::size_t i = 0; i < k; ++i)
        if (!is_letter(base[i])) return false;
    std::string_view rest = base.substr(k);
    std::uint32_t dec = 0, hex = 0;
    bool decimal = true;
    for (char c : rest) {
        int d = any_hex(c);
        if (d < 0) return false;
        // `dec` goes on adding up after a letter, but this flag keeps it out of the result.
        if (d > 9 || c > '9') decimal = false;
        hex = hex * 16 + static_cast<std::uint32_t>(d);
        dec = dec * 10 + static_cast<std::uint32_t>(d);
    }
    if (decimal) out.push_back(dec);
    out.push_back(hex);
    return true;
}

}  // namespace

std::vector<std::uint32_t> glyph_name_numbers(std::string_view name) {
    std::string_view base = before_dot(name);
    std::vector<std::uint32_t> out;
    // Prefix letters may be hex digits themselves, so one name can split in several ways: "cid1A"
    // gives 0xD1A = 3354 after "ci" and 0x1A = 26 after "cid".
    for (std::size_t k = 1; k <= 3; ++k) numbers_at(base, k, out);
    return out;
}

std::optional<char32_t> numbered_glyph_name_at_its_code(std::string_view name, std::uint8_t code) {
    // Control codes give nothing even when the number matches. The codes left have the same value
    // in Unicode, so the code itself can be returned.
    if (code < 32 || (code >= 127 && code <= 159)) return std::nullopt;
    std::string_view base = before_dot(name);
    for (std::size_t k = 1; k <= 3; ++k) {
        std::vector<std::uint32_t> nums;
        if (!numbers_at(base, k, nums)) continue;
        for (std::uint32_t v : nums)
            if (v == code) return static_cast<char32_t>(code);
    }
    return std::nullopt;
}

bool numbered_names_name_their_codes(const std::function<std::optional<std::string>(std::uint8_t)>& names) {
    for (int c = 0; c < 256; ++c) {
        auto name = names(static_cast<std::uint8_t>(c));
        if (!name) continue;
        // Names that already have a meaning say nothing about the numbering.
        if (generated::glyph_names::get(*name) || unicode_from_name(*name) || glyph_name_to_text(*name)) continue;
        auto nums = glyph_name_numbers(*name);
        if (nums.empty()) continue;
        if (c < 32) return false;
        bool any = false;
        // One matching reading is enough: "G41" fits code 65 as 0x41.
        for (std::uint32_t v : nums) any |= v == static_cast<std::uint32_t>(c);
        if (!any) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> read_to_unicode_data(const lurra_syntax::object::Dict& font_dict,
                                                              const CMapLoader& loader) {
    using lurra_syntax::object::Name;
    using lurra_syntax::object::Stream;
    if (auto s = font_dict.get<Stream>("ToUnicode")) {
        // A stream that fails to decode ends the search here; the loader is not asked.
        auto data = s->decoded_within(TO_UNICODE_DECODE_LIMIT);
        if (!data) return std::nullopt;
        auto bytes = data->bytes();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    if (auto n = font_dict.get<Name>("ToUnicode")) {
        // Calling an empty std::function would throw.
        if (!loader) return std::nullopt;
        return loader(n->view());
    }
    return std::nullopt;
}

}  // namespace lurra_interpret::font
