// Reading TrueType/OpenType programs: raw sfnt tables and cmap subtables
// read here (bounds-checked, for the exact record walks the PDF font rules
// ask for), and a FreeType face for units per em, advances and the
// preferred character map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dovel_fonts::pdf {

using ByteView = std::span<const std::uint8_t>;

constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

inline std::uint16_t be16(ByteView b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t be32(ByteView b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           b[at + 3];
}

// The bytes of a table of the program (face 0 of a collection); none when the
// program has no such table or the table does not lie inside it.
std::optional<ByteView> sfnt_table(ByteView program, std::uint32_t table_tag);
// True when the program starts with an sfnt version 0x00010000, "true" or "OTTO".
bool sfnt_header_ok(ByteView program);

// The first face of a font collection ("ttcf") as a program of its own: its
// table directory and tables, copied in directory order, each at a 4-byte
// boundary. None when the collection has no face, a face whose header is not
// an sfnt's, more than 4096 tables, or a table outside the file.
std::optional<std::vector<std::uint8_t>> collection_face0(ByteView collection);

struct CmapRecord {
    std::uint16_t platform = 0;
    std::uint16_t encoding = 0;
    std::uint32_t offset = 0;
};
// The encoding records of a cmap table; empty unless the table has at least
// 4 bytes and all its records fit.
std::vector<CmapRecord> cmap_records(ByteView cmap);
// The glyph a subtable gives a code: none when the subtable has no entry for
// it or can't be read (offset 0, outside the table, unknown format), else the
// glyph id (which may be 0).
std::optional<std::uint32_t> cmap_lookup(ByteView cmap, std::uint32_t offset, std::uint32_t code);

// The 'loca' offsets of a program with a 'head' of at least 54 bytes and a
// 'loca' whose length fits its format; none otherwise.
std::optional<std::vector<std::uint32_t>> loca_offsets(ByteView program);

struct FtFaceHandle;

// Starts this thread's FreeType library now. A thread-local holder of faces
// calls it before it is made itself, so that it is destroyed before the
// library at the thread's end.
bool start_font_library();

// Which character maps a face prefers from: all FreeType offers, or only
// the program's own subtables (not the Unicode map FreeType makes up from
// glyph names when the program has none).
enum class Maps : std::uint8_t { Any, ProgramOwn };

// A FreeType face of face 0 over bytes it keeps alive (or, opened borrowed,
// over bytes the caller keeps alive for the face's lifetime).
class FtFace {
  public:
    static std::optional<FtFace> open(std::shared_ptr<const std::vector<std::uint8_t>> bytes, Maps maps = Maps::Any);
    static std::optional<FtFace> open(ByteView bytes);
    static std::optional<FtFace> open_borrowed(ByteView bytes, Maps maps = Maps::Any);
    // FreeType's description of why the bytes don't open as a font.
    static std::string open_error(ByteView bytes);
    FtFace(FtFace&&) noexcept;
    FtFace& operator=(FtFace&&) noexcept;
    ~FtFace();

    std::uint16_t units_per_em() const;
    std::uint32_t num_glyphs() const;
    // Unscaled horizontal advance; none when the face has none for the glyph.
    std::optional<std::int64_t> advance(std::uint32_t glyph) const;
    // The preferred character map: a Unicode map, else a Windows symbol map.
    bool has_preferred() const { return preferred_ >= 0; }
    bool preferred_is_symbol() const { return symbol_; }
    std::uint32_t map_char(char32_t c) const;
    // The preferred map maps at least one character to a glyph other than 0.
    bool usable_cmap() const;
    // Calls f(char, glyph) for the preferred map's mappings in order, at most `limit`.
    template <class F>
    void each_mapping(std::size_t limit, F&& f) const;
    // The program has a 'CFF ' table and FreeType reads the face as CFF.
    bool cff_parses() const;
    // The number of faces the bytes hold (1 for a single program).
    long face_count() const;
    // FreeType's face, for the outline and CID readers.
    FtFaceHandle* handle() const;

  private:
    FtFace() = default;
    static std::optional<FtFace> open_over(std::shared_ptr<const std::vector<std::uint8_t>> owner, ByteView view,
                                           Maps maps);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int preferred_ = -1;
    bool symbol_ = false;
    std::pair<char32_t, std::uint32_t> first_mapping() const;
    std::pair<char32_t, std::uint32_t> next_mapping(char32_t after) const;
};

template <class F>
void FtFace::each_mapping(std::size_t limit, F&& f) const {
    if (!has_preferred()) return;
    auto [c, g] = first_mapping();
    std::size_t n = 0;
    while (g != 0 && n < limit) {
        f(c, g);
        ++n;
        std::tie(c, g) = next_mapping(c);
    }
}

}  // namespace dovel_fonts::pdf
