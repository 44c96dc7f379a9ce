/*
 * Turns a font dictionary's encoding and width entries into plain tables, then uses them to choose
 * glyphs in an embedded program. EmbeddedKind::map_code answers from its per-code cache or hands
 * over to map_uncached, which takes one of three routes. A CFF program is searched by glyph name;
 * a nonsymbolic TrueType font goes from code to name and then through the cmap subtables, the
 * program's glyph names and finally a number in the name; other fonts look the code up directly.
 * Glyph 0 means that a route found nothing.
 */
#include "lurra/interpret/font/true_type.h"

#include <cmath>
#include <limits>

#include "lurra/interpret/font/glyph_names.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::true_type {

using lurra_syntax::object::Array;
using lurra_syntax::object::Name;
using lurra_syntax::object::Number;
using lurra_syntax::object::Object;

namespace {

// Each element of an array, references followed (a broken one reads as null).
template <class F>
void for_each_element(const Array& a, F f) {
    lurra_syntax::object::array::ArrayIter it = a.raw_iter();
    while (auto e = it.next()) {
        if (e->is_ref) {
            auto v = lurra_syntax::reader::resolve<Object>(e->ref.id(), a.context);
            f(v ? *v : Object());
        } else {
            f(*e->value);
        }
    }
}

// Reals are cut toward zero, so 65.9 gives 65 and -0.5 gives 0. NaN and values beyond 64 bits are
// handled first because casting them to an integer is undefined behaviour.
std::int64_t code_of(const Number& n) {
    if (n.is_integer) return n.integer;
    const double v = n.real;
    if (std::isnan(v)) return 0;
    // The literal is 2^63, one more than the largest int64, so equality must saturate too.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

namespace read_encoding_ns {
Encoding get_encoding_base(const Dict& dict, std::string_view key) {
    auto n = dict.get<Name>(key);
    if (!n) return Encoding::BuiltIn;
    const std::string_view v = n->view();
    if (v == "StandardEncoding") return Encoding::Standard;
    if (v == "MacRomanEncoding") return Encoding::MacRoman;
    if (v == "WinAnsiEncoding") return Encoding::WinAnsi;
    if (v == "MacExpertEncoding") return Encoding::MacExpert;
    return Encoding::BuiltIn;
}
}  // namespace read_encoding_ns

EncodingInfo read_encoding(const Dict& font_dict) {
    EncodingInfo out;
    auto enc = font_dict.get<Dict>("Encoding");
    if (!enc) {
        // The entry may be a plain name instead of a dictionary, so the same key is read again as
        // the base encoding.
        out.base = get_encoding_base(font_dict, "Encoding");
        return out;
    }
    if (auto diffs = enc->get<Array>("Differences")) {
        std::int64_t code = 0;
        // A number sets the current code and each name takes that code and moves it on by one: [39
        // /quotesingle 96 /grave /a] fills 39, 96 and 97. Names ahead of the first number count
        // from 0.
        for_each_element(*diffs, [&](const Object& o) {
            if (const Number* n = o.as<Number>()) {
                code = code_of(*n);
            } else if (const Name* name = o.as<Name>()) {
                // Codes outside a byte are counted but not stored. [254 /a /b /c] keeps 254 and
                // 255 and drops /c, while [-1 /a /b] drops /a and puts /b at 0. Without the range
                // test the cast would wrap onto another code.
                if (code >= 0 && code <= 255) out.differences[static_cast<std::uint8_t>(code)] = std::string(name->as_str());
                // Stops at the maximum, which code_of can return, since signed overflow is
                // undefined.
                if (code < std::numeric_limits<std::int64_t>::max()) ++code;
            }
        });
    }
    out.base = get_encoding_base(*enc, "BaseEncoding");
    return out;
}

Widths read_widths(const Dict& font_dict, const Dict* descriptor) {
    Widths out;
    if (descriptor) {
        if (auto mw = descriptor->get<Number>("MissingWidth")) out.missing_width = static_cast<float>(mw->as_f64());
    }
    auto first = font_dict.get<std::uint32_t>("FirstChar");
    auto last = font_dict.get<std::uint32_t>("LastChar");
    auto widths = font_dict.get<Array>("Widths");
    // The missing width is already set here, so callers get it even without a table.
    if (!first || !last || !widths) return out;
    out.slots.emplace();
    // The cap keeps c inside the 256 slots. FirstChar needs no cap of its own: 300 fails the loop
    // test at once and leaves every slot empty.
    const std::uint64_t end = std::min<std::uint64_t>(*last, 255);
    std::uint64_t c = *first;
    lurra_syntax::object::array::ArrayIter it = widths->raw_iter();
    while (c <= end) {
        auto e = it.next();
        // An array shorter than the code range leaves the remaining slots missing.
        if (!e) break;
        std::optional<Object> v;
        if (e->is_ref)
            v = lurra_syntax::reader::resolve<Object>(e->ref.id(), widths->context);
        else
            v = std::move(e->value);
        if (v) {
            if (const Number* n = v->as<Number>()) (*out.slots)[c] = static_cast<float>(n->as_f64());
        }
        // An element that is not a number still uses up its code. With FirstChar 32, [250 /x 300]
        // sets 32 and 34 and leaves 33 missing.
        ++c;
    }
    return out;
}

// "g12" and "g+12" both give 12; "g", "g+" and "g1a" give nothing.
std::optional<std::uint32_t> glyph_num_string(std::string_view name) {
    if (name.size() < 2 || name[0] != 'g') return std::nullopt;
    std::string_view rest = name.substr(1);
    if (rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow. "g4294967295" passes and "g4294967296" does not.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

EmbeddedKind::EmbeddedKind(EncodingInfo encoding, std::optional<std::uint32_t> flags, OpenTypeFontBlob program)
    : encoding_(std::move(encoding)), flags_(flags), program_(std::move(program)) {}

// Differences win over the base encoding, and a code the base leaves unnamed still gets its
// StandardEncoding name.
std::optional<std::string> EmbeddedKind::code_to_name(std::uint8_t code) const {
    if (!encoding_.differences.empty()) {
        auto it = encoding_.differences.find(code);
        if (it != encoding_.differences.end()) return it->second;
    }
    if (auto n = encoding_.base.map_code(code)) return std::string(*n);
    if (auto n = generated::standard::STANDARD(code)) return std::string(*n);
    return std::nullopt;
}

std::uint32_t EmbeddedKind::map_code(std::uint8_t code) const {
    // cached_ is needed beside cache_ because 0 is both the initial slot value and a valid answer.
    if (cached_[code]) return cache_[code];
    bool cacheable = true;
    const std::uint32_t g = map_uncached(code, cacheable);
    if (cacheable) {
        cache_[code] = g;
        cached_[code] = true;
    }
    return g;
}

std::uint32_t EmbeddedKind::map_uncached(std::uint8_t code, bool& cacheable) const {
    if (const auto& cff = program_.cff()) {
        cacheable = false;
        auto name = code_to_name(code);
        if (!name) return 0;
        return cff->glyph_index_by_name(*name).value_or(0);
    }
    const auto& records = program_.cmap_records();
    const bool has_cmap = program_.cmap().size() >= 4;
    // Absent flags count as symbolic and take the lookup by code below.
    if (flags_ && (*flags_ & FLAG_NONSYMBOLIC)) {
        auto name = code_to_name(code);
        if (!name) {
            cacheable = false;
            return 0;
        }
        if (has_cmap) {
            std::optional<char32_t> u;
            // Only the first character of a listed name is used; an unlisted or empty entry falls
            // back to unicode_from_name.
            if (auto t = generated::glyph_names::get(*name); t && !t->empty())
                u = (*t)[0];
            else
                u = unicode_from_name(*name);
            if (u) {
                for (const auto& r : records) {
                    if (r.platform != 3 || r.encoding != 1 || r.subtable.empty()) continue;
                    // A result of 0 does not end the search, so a later matching subtable can
                    // still supply the glyph.
                    if (std::uint32_t g = sfnt::cmap_lookup(r.subtable, *u)) return g;
                }
            }
            std::optional<std::uint8_t> mac = generated::mac_os_roman::MAC_OS_ROMAN_INVERSE(*name);
            if (!mac) mac = generated::mac_roman::MAC_ROMAN_INVERSE(*name);
            if (mac) {
                // Platform 1, encoding 0 is keyed by Macintosh Roman codes, so the name is first
                // turned back into such a code.
                for (const auto& r : records) {
                    if (r.platform != 1 || r.encoding != 0 || r.subtable.empty()) continue;
                    if (std::uint32_t g = sfnt::cmap_lookup(r.subtable, *mac)) return g;
                }
            }
        }
        const auto& post = program_.glyph_names();
        if (auto it = post.find(*name); it != post.end()) return it->second;
        return glyph_num_string(*name).value_or(0);
    }
    if (!has_cmap) return 0;
    for (const auto& r : records) {
        if (r.platform != 3 || (r.encoding != 0 && r.encoding != 1) || r.subtable.empty()) continue;
        // Symbol fonts often place their glyphs in the private use area. Code 0x41 is tried as
        // 0x41, 0xF041, 0xF141 and 0xF241 in one subtable before the next subtable is examined.
        for (std::uint32_t c : {std::uint32_t(code), code + 0xF000u, code + 0xF100u, code + 0xF200u})
            if (std::uint32_t g = sfnt::cmap_lookup(r.subtable, c)) return g;
    }
    for (const auto& r : records) {
        if ((r.platform != 0 && r.platform != 1) || r.encoding != 0 || r.subtable.empty()) continue;
        if (std::uint32_t g = sfnt::cmap_lookup(r.subtable, code)) return g;
    }
    return 0;
}

}  // namespace lurra_interpret::font::true_type
