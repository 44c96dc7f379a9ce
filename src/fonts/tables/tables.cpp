/*
 * Answers queries by name, index, code or code point from the generated constant arrays, building
 * no table at run time. Name queries go through NameTable::find, and the index it returns selects
 * the element of a parallel array; the reverse glyph list is binary-searched instead. A miss comes
 * back as nullopt, an empty view or 0.
 */
#include "fonts/tables/tables.h"

#include <algorithm>

#include "fonts/tables/generated.h"

namespace dovel_fonts::tables {

std::optional<std::u32string_view> glyph_list_text(std::string_view name) noexcept {
  int i = gen::kGlyphList.find(name);
  if (i < 0) return std::nullopt;
  return glyph_list_text_at(static_cast<std::size_t>(i));
}

std::string_view glyph_list_name_at(std::size_t i) noexcept {
  return i < gen::kGlyphList.count ? gen::kGlyphList.names[i] : std::string_view{};
}

std::u32string_view glyph_list_text_at(std::size_t i) noexcept {
  if (i >= gen::kGlyphList.count) return {};
  // The low three bits are the length and the rest the pool offset: 82 is 10 << 3 | 2, two code
  // points from offset 10.
  std::uint32_t v = gen::kGlyphListText[i];
  return {gen::kGlyphTextPool + (v >> 3), v & 7u};
}

std::optional<std::string_view> glyph_list_reverse(char32_t cp) noexcept {
  const std::uint32_t* end = gen::kReverseCodePoints + gen::kReverseCount;
  // Needs the code points in ascending order. The search stops at the first one not below cp, so a
  // larger neighbour is a miss just as the end is.
  const std::uint32_t* it = std::lower_bound(gen::kReverseCodePoints, end, std::uint32_t(cp));
  if (it == end || *it != cp) return std::nullopt;
  return gen::kGlyphList.names[gen::kReverseNames[it - gen::kReverseCodePoints]];
}

std::size_t glyph_list_reverse_size() noexcept { return gen::kReverseCount; }

std::optional<std::string_view> encoding_name(Table t, std::uint8_t code) noexcept {
  std::string_view n = gen::kEncodingNames[static_cast<int>(t)][code];
  if (n.empty()) return std::nullopt;
  return n;
}

std::optional<std::uint8_t> encoding_code(Table t, std::string_view name) noexcept {
  int k = static_cast<int>(t);
  int i = gen::kEncodingInverse[k].find(name);
  if (i < 0) return std::nullopt;
  return gen::kEncodingInverseCodes[k][i];
}

std::size_t encoding_size(Table t) noexcept {
  std::size_t n = 0;
  const NamePool& names = gen::kEncodingNames[static_cast<int>(t)];
  for (std::uint32_t code = 0; code < 256; ++code) n += !names[code].empty();
  return n;
}

std::optional<std::uint16_t> face_width(std::size_t face, std::string_view name) noexcept {
  // Must come before the table is indexed, since `face` is a plain number from the caller.
  if (face >= kStandardFaces) return std::nullopt;
  int i = gen::kFaceWidthNames[face].find(name);
  if (i < 0) return std::nullopt;
  return gen::kFaceWidths[face][i];
}

std::size_t face_glyph_count(std::size_t face) noexcept {
  return face < kStandardFaces ? gen::kFaceWidthNames[face].count : 0;
}

std::span<const std::string_view, 258> mac_glyph_names() noexcept {
  return std::span<const std::string_view, 258>(gen::kMacGlyphNames, 258);
}

}  // namespace dovel_fonts::tables
