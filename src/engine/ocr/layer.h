// The edit that writes a page's recognised words as its invisible,
// searchable text layer: one content stream on top of the page, tagged
// /DVMark /OCR. Words whose characters Helvetica shows are drawn in it
// (DVHelv); a page with any other character gets Type 3 fonts of its own
// for all its words (DVOcr0, DVOcr1, ...), whose glyphs are empty boxes
// and whose ToUnicode maps carry the text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "edit/error.h"
#include "ocr/ocr.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_engine::ocr::layer {

inline constexpr const char* kNoOcrPage = "OCR page does not exist";
// Characters one Type 3 font of the layer holds (codes 01 to FF).
inline constexpr std::size_t kGroupChars = 255;
// Entries of one bfchar block of the ToUnicode map.
inline constexpr std::size_t kCMapBlock = 100;
// The one glyph procedure every code of the layer's Type 3 fonts shares.
inline constexpr std::string_view kEmptyGlyph = "1000 0 0 -200 1000 800 d1\n";

// Invisible text over an image covering at least this share of the crop
// box is another program's recognised-text layer.
inline constexpr double kPagePictureShare = 0.9;
// Saved text render modes remembered while that layer is taken out.
inline constexpr std::size_t kMaxModeSaves = 4096;

// Writes the words (checked first against the layer's limits) over the
// 0-based page of the working document. An empty list still stamps an
// empty layer. With `replace` the page's earlier text layers (its content
// streams tagged /DVMark /OCR) are taken off first, and so is text any
// other program drew invisibly (render mode 3) over a picture covering the
// page (its recognised-text layer, in the page's own content streams), so
// the page holds this reading alone; visible text stays.
std::expected<void, dovel_edit::EditError> add_text(dovel_cos::document::Document& doc, std::uint64_t page,
                                                    std::span<const dovel_ocr::PlacedWord> words,
                                                    bool replace = false);

// The ToUnicode map of one Type 3 font of the layer: code k + 1 for the
// k-th character.
std::string cmap_text(std::span<const char32_t> chars);

}  // namespace dovel_engine::ocr::layer
