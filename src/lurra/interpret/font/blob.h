// Holders of embedded and substitute font programs: bare CFF, Type 1, and
// TrueType/OpenType (collections by face index). A holder decides whether a
// program is usable, draws one glyph's outline at 1000 units per em and
// finds glyphs by name. Holders are cheap to copy (shared) and may be used
// from several threads.
//
// FreeType parses and scales: one FT_Library for the process, faces created
// and freed under its lock, each holder's face used under the holder's own
// lock; outlines at FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72) loaded with
// FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP and decomposed in 26.6 units / 64.
// Done here on the bytes: the 'loca' format repair, the 'post' version check
// and names, the copy of an OpenType program's 'CFF ' table, and 'cmap'.
//
// Where FreeType decides differently from a charstring-level reader (taken
// as FreeType gives it):
// - a charstring that fails part-way gives an empty path, not the partial one;
// - a CID-keyed CFF program with one unreadable Font DICT is refused whole;
// - "tricky" TrueType fonts are hinted by FreeType itself (their outlines
//   need the instruction interpreter), other fonts are never hinted;
// - the built-in encoding of a Type 1 or CFF program is read through
//   FreeType's Adobe charmap, so a code naming a glyph the program lacks reads
//   as no glyph.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lurra/interpret/font/outline.h"
#include "lurra/interpret/font/query.h"
#include "lurra/interpret/font/sfnt.h"

namespace lurra_interpret::font::blob {

// A program's bytes: owned, or a mapped font file (see query.h).
using SharedBytes = ProgramData;

namespace detail {
struct Face;
}

class CffFontBlob {
public:
    // CffFontBlob::new: nothing when the program is unusable.
    static std::optional<CffFontBlob> make(SharedBytes bytes);
    // The program of an OpenType file whose outlines are a 'CFF ' table,
    // opened whole: the same glyphs, names and outlines as the bare table,
    // advances from the file's metrics, the character maps the file's own (FreeType makes a bare program's
    // Unicode map from every glyph name as it opens it, most of the cost of
    // opening a standard face). Nothing when the file is not such a program
    // or names no glyphs.
    static std::optional<CffFontBlob> make_in_open_type(SharedBytes bytes);

    // Empty when the glyph cannot be drawn.
    OutlinePath outline_glyph(std::uint32_t glyph) const;
    // The program's advance at 1000 units per em, when positive and finite.
    std::optional<float> advance(std::uint32_t glyph) const;
    // `outline_glyph` and, in `advance`, `advance` of the glyph, from one
    // load of it.
    OutlinePath outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const;
    // The charset's glyph of a name; of two glyphs named alike the lower.
    // The first lookup of a program builds its index of every name.
    std::optional<std::uint32_t> glyph_index_by_name(std::string_view name) const;
    // Name indexes built so far in this process.
    static std::uint64_t name_indexes_built();
    // (glyph id, name) in glyph order, names valid UTF-8.
    std::vector<std::pair<std::uint32_t, std::string>> glyph_names() const;
    // The program's own encoding: the glyph of a code, or nothing.
    std::optional<std::uint32_t> builtin_glyph(std::uint8_t code) const;
    // The glyphs of the charset (a CID-keyed program's, not its highest CID
    // plus one).
    std::uint32_t glyph_count() const;
    bool is_cid_keyed() const;
    // A CID-keyed program's glyph whose charset entry is `cid`. Glyph ids of
    // a CID-keyed program are its glyph indices; FreeType loads such a
    // program's glyphs by CID, so outlines and advances go through the
    // charset here.
    std::optional<std::uint32_t> glyph_of_cid(std::uint32_t cid) const;

private:
    struct Names;
    struct Cids;
    // The index FreeType loads a glyph by.
    std::uint32_t load_index(std::uint32_t glyph) const;
    const Cids& cids() const;
    std::shared_ptr<detail::Face> face_;
    std::shared_ptr<Names> names_;
    std::shared_ptr<Cids> cids_;
};

class Type1FontBlob {
public:
    static std::optional<Type1FontBlob> make(SharedBytes bytes);
    OutlinePath outline_glyph(std::uint32_t glyph) const;
    std::optional<float> advance(std::uint32_t glyph) const;
    std::optional<std::uint32_t> glyph_index_by_name(std::string_view name) const;
    std::optional<std::string> glyph_name(std::uint32_t glyph) const;
    // The program's own encoding at a code: the glyph name, or nothing.
    std::optional<std::string> encoding_name(std::uint8_t code) const;
    std::uint32_t glyph_count() const;

private:
    std::shared_ptr<detail::Face> face_;
};

class OpenTypeFontBlob {
public:
    static std::optional<OpenTypeFontBlob> make(SharedBytes bytes, std::uint32_t face_index);

    OutlinePath outline_glyph(std::uint32_t glyph) const;
    // The horizontal advance at 1000 units per em, when the metrics give one.
    std::optional<float> advance(std::uint32_t glyph) const;
    // `outline_glyph` and, in `advance`, `advance` of the glyph; one load
    // of it where the outlines are the file's own.
    OutlinePath outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const;
    // Glyph name to glyph id from 'post' (a later glyph wins).
    const std::unordered_map<std::string, std::uint32_t>& glyph_names() const;
    // The program's CFF outlines, when its 'CFF ' table opened.
    const std::optional<CffFontBlob>& cff() const;
    // The 'cmap' table (empty when absent) and its records.
    sfnt::Bytes cmap() const;
    const std::vector<sfnt::CmapRecord>& cmap_records() const;
    std::uint32_t glyph_count() const;
    // The bytes in use (the repaired copy when the 'loca' format was fixed).
    const SharedBytes& bytes() const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

// Glyphs this thread has had FreeType load, for outlines or advances.
std::uint64_t glyph_loads();

}  // namespace lurra_interpret::font::blob

namespace lurra_interpret::font {
using blob::CffFontBlob;
using blob::OpenTypeFontBlob;
using blob::Type1FontBlob;
}  // namespace lurra_interpret::font
