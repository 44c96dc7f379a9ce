/*
 * Names the codes of simple Type 1 and bare CFF fonts and derives glyphs and advances from those
 * names. Both kinds ask the dictionary's encoding first and the program's own encoding only when
 * the dictionary leaves the matter open. They share one width routine, which receives the kind's
 * naming method as a callable.
 */
#include "lurra/interpret/font/type1.h"

#include "lurra/interpret/font/standard_font.h"

namespace lurra_interpret::font::type1 {

namespace {

// Steps 1 and 2 of naming a code: the Differences, then a standard base
// encoding (whose missing names are final).
std::optional<std::optional<std::string>> named_by_dictionary(const true_type::EncodingInfo& e, std::uint8_t code) {
    if (!e.differences.empty()) {
        if (auto it = e.differences.find(code); it != e.differences.end()) return it->second;
    }
    if (e.base != Encoding::BuiltIn) {
        auto n = e.base.map_code(code);
        // An outer value holding an empty inner one means "decided: no name", which stops callers
        // from trying the program's encoding. The nullopt at the end means "undecided".
        if (!n) return std::optional<std::string>();
        return std::optional<std::string>(std::string(*n));
    }
    return std::nullopt;
}

}  // namespace

// A width table settles the answer, with the missing width for empty slots. Standard metrics are
// consulted only when there is no table.
template <class NameOf>
std::optional<float> glyph_width(const KindFields& f, std::uint8_t code, NameOf name_of) {
    if (f.widths.slots) {
        if (auto w = (*f.widths.slots)[code]) return *w;
        return f.widths.missing_width;
    }
    if (!f.standard) return std::nullopt;
    auto name = name_of(code);
    if (!name) return std::nullopt;
    return standard_font::get_width(*f.standard, *name);
}

std::optional<std::string> Type1Kind::code_to_ps_name(std::uint8_t code) const {
    if (auto n = named_by_dictionary(f_.encoding, code)) return *n;
    return program_.encoding_name(code);
}

std::uint32_t Type1Kind::map_code(std::uint8_t code) const {
    auto name = code_to_ps_name(code);
    if (!name) return 0;
    return program_.glyph_index_by_name(*name).value_or(0);
}

std::optional<float> Type1Kind::glyph_width(std::uint8_t code) const {
    return type1::glyph_width(f_, code, [this](std::uint8_t c) { return code_to_ps_name(c); });
}

// Reads from program_, as the parameter has already been moved from. Ids at or beyond the glyph
// count are dropped to stay inside names_.
CffKind::CffKind(KindFields fields, CffFontBlob program) : f_(std::move(fields)), program_(std::move(program)) {
    names_.resize(program_.glyph_count());
    for (auto& [g, n] : program_.glyph_names())
        if (g < names_.size()) names_[g] = std::move(n);
}

std::optional<std::string> CffKind::code_to_ps_name(std::uint8_t code) const {
    if (auto n = named_by_dictionary(f_.encoding, code)) return *n;
    auto g = program_.builtin_glyph(code);
    if (!g || *g >= names_.size()) return std::nullopt;
    return names_[*g];
}

std::uint32_t CffKind::map_code(std::uint8_t code) const {
    auto name = code_to_ps_name(code);
    if (!name) return 0;
    if (auto g = program_.glyph_index_by_name(*name)) return *g;
    // Reached only when the program has no glyph under the exact name, so a real "nbspace" glyph
    // wins.
    if (*name == "nbspace") return program_.glyph_index_by_name("space").value_or(0);
    if (*name == "sfthyphen") return program_.glyph_index_by_name("hyphen").value_or(0);
    return 0;
}

std::optional<float> CffKind::glyph_width(std::uint8_t code) const {
    return type1::glyph_width(f_, code, [this](std::uint8_t c) { return code_to_ps_name(c); });
}

}  // namespace lurra_interpret::font::type1
