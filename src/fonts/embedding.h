// Putting font programs into documents: the face key that matches font names
// to the built-in faces, validation of TrueType and OpenType programs for
// embedding and shaping, coverage, the names a program gives itself, the
// licence check of fonts offered for documents, and embedding as a Type 0
// font, whole (codes are CIDs) or through a glyph mapping (code n + 1 shows
// the n-th mapped glyph).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/error.h"
#include "fonts/trelk.h"

namespace dovel_fonts::embedding {

using trelk::Program;
using trelk::TrelkFont;

// Largest program accepted; checked before the program is parsed.
inline constexpr std::size_t kMaxProgramBytes = 16u << 20;
// Most mappings one glyph-mapped font carries (two-byte codes from 1).
inline constexpr std::size_t kMaxMappings = 65'535;
// Most fonts compared when looking for the same program in the document.
inline constexpr std::size_t kMaxReuseCandidates = 4096;

inline constexpr const char* kLicenceRefusal =
    "select an openly licensed font whose name table declares its licence (OFL, Apache, Ubuntu, Bitstream "
    "Vera or MIT)";
inline constexpr const char* kNoFamily = "the font has no family name";

// The part of `name` after its last "+", ASCII letters and digits only,
// lower-cased.
std::string face_key(std::string_view name);

// The faces of `table` whose family, or family and style joined by a space,
// has the face key of `name`; in table order.
std::vector<TrelkFont> matching_faces_in(std::span<const TrelkFont> table, std::string_view name);

// The built-in full faces (Inter Regular and SemiBold) matching `name`.
std::vector<TrelkFont> matching_faces(std::string_view name);

// Accepts a program that may be embedded and shaped: at most 16 MiB, one
// static TrueType or OpenType face with a sound table directory, a usable
// character map, and embedding permitted by its fsType.
std::expected<void, FontError> validate(std::span<const std::uint8_t> program);

// True when the program (its sfnt header and directory sound) maps every
// character of the text to a glyph.
bool covers(std::span<const std::uint8_t> program, std::string_view text);

// Accepts a font file offered for use in documents: `validate`, a family
// name, and a licence declared in the name table (OFL, Apache, Ubuntu,
// Bitstream Vera or MIT).
std::expected<void, FontError> validate_document_input(std::span<const std::uint8_t> file);

struct FontNames {
    std::string family;      // name ID 1
    std::string postscript;  // name ID 6, else the family without blanks
    friend bool operator==(const FontNames&, const FontNames&) = default;
};
std::expected<FontNames, FontError> names(std::span<const std::uint8_t> file);

// Embeds the whole program as a Type 0 font (Identity-H; each glyph's code is
// its CID) under a new resource name "DVFull<n>" of `fonts`; gives the name.
std::expected<std::string, FontError> embed(dovel_cos::document::Document& doc, dovel_cos::object::Dict& fonts,
                                            const Program& program, std::string_view face_name);
std::expected<std::string, FontError> embed(dovel_cos::document::Document& doc, dovel_cos::object::Dict& fonts,
                                            std::span<const std::uint8_t> program, std::string_view face_name);

// One shaped glyph to show: its cluster text ("" for a cluster's later
// glyphs) and glyph id.
struct GlyphMapping {
    std::string text;
    std::uint32_t glyph = 0;
};

// Embeds the program as a Type 0 font (Identity-H) whose code n + 1 shows
// the n-th mapping's glyph and maps to its text, under a new resource name
// "DVMap<n>"; gives the name. A TrueType program is embedded whole, through
// a CIDToGIDMap; CFF outlines go in as a CFF program of the mapped glyphs in
// code order. The same program bytes already in the document are shared.
std::expected<std::string, FontError> embed_mapping(dovel_cos::document::Document& doc,
                                                    dovel_cos::object::Dict& fonts, const Program& program,
                                                    std::string_view base_font,
                                                    std::span<const GlyphMapping> mappings);
std::expected<std::string, FontError> embed_mapping(dovel_cos::document::Document& doc,
                                                    dovel_cos::object::Dict& fonts,
                                                    std::span<const std::uint8_t> program,
                                                    std::string_view base_font,
                                                    std::span<const GlyphMapping> mappings);

}  // namespace dovel_fonts::embedding
