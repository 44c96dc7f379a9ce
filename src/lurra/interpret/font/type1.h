// Simple Type 1 fonts with an embedded program: Type 1 (`Type1Kind`) or
// bare CFF (`CffKind`). The glyph name of a code, the CFF mapping by name
// with its second chance, and the advance from /Widths or the metrics of the
// standard face the font's name selects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/query.h"
#include "lurra/interpret/font/true_type.h"

namespace lurra_interpret::font::type1 {

// The fields the font constructor fills.
struct KindFields {
    true_type::EncodingInfo encoding;
    true_type::Widths widths;
    // The standard face the font's /BaseFont selects, when it selects one.
    std::optional<StandardFont> standard;
};

class Type1Kind {
public:
    Type1Kind(KindFields fields, Type1FontBlob program) : f_(std::move(fields)), program_(std::move(program)) {}
    std::optional<std::string> code_to_ps_name(std::uint8_t code) const;
    std::optional<float> glyph_width(std::uint8_t code) const;
    // The glyph of the code's name (Differences, base encoding, or the
    // program's own encoding), 0 when the program lacks it.
    std::uint32_t map_code(std::uint8_t code) const;
    const Type1FontBlob& program() const { return program_; }
    const KindFields& fields() const { return f_; }

private:
    KindFields f_;
    Type1FontBlob program_;
};

class CffKind {
public:
    // The names by glyph id come from the program's charset.
    CffKind(KindFields fields, CffFontBlob program);
    std::optional<std::string> code_to_ps_name(std::uint8_t code) const;
    // By glyph name; "nbspace" and "sfthyphen" get a second look as "space"
    // and "hyphen". 0 when nothing is found.
    std::uint32_t map_code(std::uint8_t code) const;
    std::optional<float> glyph_width(std::uint8_t code) const;
    const CffFontBlob& program() const { return program_; }
    const KindFields& fields() const { return f_; }

private:
    KindFields f_;
    CffFontBlob program_;
    std::vector<std::optional<std::string>> names_;  // by glyph id
};

}  // namespace lurra_interpret::font::type1
