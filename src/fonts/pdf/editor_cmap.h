// Appending a Windows Unicode (format 12) cmap table to an sfnt program, so
// that code working from characters can reach the glyphs a PDF font uses.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace dovel_fonts::pdf {

inline constexpr std::size_t kMaxEditorCmapEntries = 65536;
inline constexpr std::uint32_t kMaxSfntTables = 256;
inline constexpr std::uint32_t kChecksumMagic = 0xB1B0AFBA;

// Writes the map as a new cmap table (one group per character) and points
// the program's cmap record at it; directory, checksum and checksum
// adjustment are brought up to date. False when the program can't be
// extended; the buffer is then unspecified and must be discarded.
bool append_editor_cmap(std::vector<std::uint8_t>& program, const std::map<std::uint32_t, std::uint32_t>& map);

}  // namespace dovel_fonts::pdf
