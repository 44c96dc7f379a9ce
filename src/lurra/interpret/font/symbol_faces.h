// The symbol faces of office documents (Wingdings, Wingdings 2 and 3,
// Webdings, Symbol): what their glyphs draw, as Unicode characters.
// Their fonts map their codes to private-use characters (U+F020 to U+F0FF,
// the code plus 0xF000) or to nothing one can read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lurra_interpret::font::symbol_faces {

enum class Face : std::uint8_t { None, Wingdings, Wingdings2, Wingdings3, Webdings, Symbol };

// The face a font's /BaseFont names (a subset prefix, case, spaces,
// hyphens and a style suffix ignored): "Wingdings-Regular",
// "ABCDEF+Wingdings2", "Webdings", "Symbol", "SymbolMT"; None for others.
Face face_of(std::string_view base_font);

// The character the face draws at a code, for the codes that have a
// standard Unicode character (check marks and boxes, arrows, bullets,
// hands, stars, circled digits; the Symbol face's Greek letters and
// mathematical signs); none for the others.
std::optional<char32_t> character(Face face, std::uint8_t code);

// A glyph's text read for a face: a private-use character U+F020..U+F0FF
// is the character the face draws at its low byte; without a text of its
// own (`text` empty, or one guessed from the code, `guessed`) the
// character at `code`. Else, or where the face has no character, `text`.
std::optional<std::u32string> text_of(Face face, std::uint32_t code, std::optional<std::u32string> text,
                                      bool guessed);

}  // namespace lurra_interpret::font::symbol_faces
