// Embedding, for conversion, the programs of the fonts a document names
// without embedding them: simple fonts (Type 1, TrueType and multiple
// master instances) and Type 0 fonts. A font named for one
// of the 14 standard faces (or for Arial, Times New Roman or Courier New,
// whose metrics those share) gets the URW base-35 face of fonts-urw-base35
// as a bare CFF program; any other font the installed TrueType or OpenType
// face whose file name and PostScript name are the font's name (subset tag
// and punctuation aside, case ignored), else, for the Liberation families
// drawn to share the standard faces' metrics, that standard face. A font
// flagged symbolic over WinAnsi or MacRoman, whose codes were drawn through
// their glyph names, becomes non-symbolic. The whole program goes in. Widths a
// font writes are kept, so no text moves; a font without them gets the
// program's advances for the codes its encoding names, which are the
// standard faces' widths a viewer used before. A missing font descriptor
// is made from the program.
//
// A composite font whose codes are CIDs (an Identity CMap) gets an
// installed TrueType face of its descendant's name: each CID it shows is
// drawn by the face's glyph of the character its ToUnicode map gives, through
// a /CIDToGIDMap; /W is kept (made from the program when missing), and the
// descendant becomes a Type 2 CIDFont. A font whose codes aren't CIDs, or a
// code with no single character or one the face lacks, or a CFF face
// (which selects glyphs by CID itself), leaves the font as it is.
//
// A font for which no face is found, or whose encoding the face cannot
// serve, is left as it is. A font dictionary written directly inside a
// font map whose face is installed is first made an object of its own the
// map refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cos/error.h"
#include "preflight/held.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight::font_embed {

// Largest face file read.
inline constexpr std::uint64_t kMaxFaceBytes = 16u << 20;
// Entries of the installed font folders looked at, and how deep.
inline constexpr std::size_t kMaxFolderEntries = 16384;
inline constexpr int kMaxFolderDepth = 4;
// Distinct face files embedded into one document.
inline constexpr std::size_t kMaxFacesEmbedded = 64;
// Largest ToUnicode map read for a composite font.
inline constexpr std::uint64_t kMaxToUnicodeBytes = 4u << 20;

// Where fonts-urw-base35 installs its OpenType files.
inline constexpr std::string_view kUrwDir = "/usr/share/fonts/opentype/urw-base35/";

// The installed font folders searched, in order.
std::vector<std::filesystem::path> installed_folders();

// Embeds what it can into the fonts of the object list the document's
// font maps refer to; how many fonts it embedded. A CosError when a store
// fails.
std::expected<std::uint64_t, dovel_cos::CosError> embed_fonts(dovel_cos::document::Document& doc,
                                                              const ObjectList& list);

}  // namespace dovel_preflight::font_embed
