// The face of a document made from plain text: the standard Helvetica with
// WinAnsiEncoding, measured with the standard width table, or the built-in
// Inter Regular face embedded whole as a Type 0 font and measured through
// its font metrics. One face serves every page of a document.
//
// Also which characters Inter can draw, and the escaped form in which the
// refusals show a character or a line.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "create/error.h"

namespace dovel_fonts::pdf {
struct Metrics;
}

namespace dovel_create::text_font {

class TextFont {
public:
    // Adds /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding
    // /WinAnsiEncoding to the document.
    static TextFont helvetica(dovel_cos::document::Document& doc);
    // Embeds the built-in Inter Regular face and reads its metrics back.
    static std::expected<TextFont, CreateError> inter(dovel_cos::document::Document& doc);

    dovel_cos::object::ObjRef reference() const { return ref_; }
    bool is_inter() const { return metrics_ != nullptr; }

    // The width of the text at `size` points (0 when Inter can't encode it).
    double width(std::string_view text, double size) const;
    // The string operand that shows the line: a literal of its WinAnsi
    // bytes, or the hexadecimal string of its Inter codes. Inter refuses a
    // line it can't encode with "the bundled Inter face can't draw "{}"".
    std::expected<std::string, CreateError> shown(std::string_view line) const;

private:
    TextFont(dovel_cos::object::ObjRef ref, std::shared_ptr<const dovel_fonts::pdf::Metrics> metrics)
        : ref_(ref), metrics_(std::move(metrics)) {}

    dovel_cos::object::ObjRef ref_;
    std::shared_ptr<const dovel_fonts::pdf::Metrics> metrics_;  // null: Helvetica
};

// A character Inter can't draw and its 1-based line (lines end at line feeds).
struct Missing {
    char32_t c = 0;
    std::uint64_t line = 0;
    friend bool operator==(const Missing&, const Missing&) = default;
};

// The first character of the text the built-in Inter face can't draw: a
// character below U+0020 or in U+007F..U+009F, or one its character map
// lacks; tab, line and page breaks don't count, a soft hyphen counts as a
// hyphen-minus.
std::optional<Missing> first_missing(std::string_view text);

// The character drawn for a character: a soft hyphen as a hyphen-minus.
constexpr char32_t drawn_as(char32_t c) { return c == 0xAD ? U'-' : c; }

// The text as refusals show it: \0 \t \n \r, a backslash before " ' and \,
// and \u{hex} for control, private-use, format, unassigned, default-ignorable
// and grapheme-extending characters and white space other than U+0020.
std::string escaped(std::string_view text);
std::string escaped(char32_t c);


}  // namespace dovel_create::text_font
