/*
 * Reads font programs in two ways: directly from the big-endian table bytes, and through a
 * FreeType face. The direct readers build on sfnt_table, which finds a table in the directory of
 * the first face, while cmap_records and cmap_lookup take the bytes of a cmap table. FtFace wraps
 * a face made by a library object that belongs to the current thread, picks one character map when
 * it opens, and answers later mapping queries from that map. Font data is untrusted input here, so
 * offsets and lengths are compared with the data size before bytes are read, and failures come
 * back as empty results.
 */
#include "fonts/pdf/sfnt.h"

#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_IDS_H

namespace dovel_fonts::pdf {

namespace {

// Most tables a table directory is read with.
constexpr std::uint32_t kMaxDirectoryTables = 4096;

// Gives the position of the first face's table directory: 0 for a plain program, or the first
// entry of the offset list in a collection. The offset is returned unchecked, so the caller must
// compare it with the data size.
std::optional<std::size_t> face0_offset(ByteView p) {
    if (p.size() >= 16 && be32(p, 0) == tag("ttcf")) {
        if (be32(p, 8) == 0) return std::nullopt;
        return be32(p, 12);
    }
    return 0;
}

}  // namespace

bool sfnt_header_ok(ByteView p) {
    if (p.size() < 12) return false;
    std::uint32_t v = be32(p, 0);
    return v == 0x00010000 || v == tag("true") || v == tag("OTTO");
}

// Works in two passes. The first checks every table and adds up the padded sizes; the second
// copies without further checks and relies on the first having passed.
std::optional<std::vector<std::uint8_t>> collection_face0(ByteView p) {
    if (p.size() < 16 || be32(p, 0) != tag("ttcf") || be32(p, 8) == 0) return std::nullopt;
    const std::size_t base = be32(p, 12);
    // The subtraction is only valid after base has been found to be no larger than the size, so
    // the order of these conditions matters.
    if (base > p.size() || p.size() - base < 12 || !sfnt_header_ok(p.subspan(base))) return std::nullopt;
    const std::uint32_t n = be16(p, base + 4);
    if (n > kMaxDirectoryTables || base + 12 + 16 * std::size_t{n} > p.size()) return std::nullopt;
    std::uint64_t total = 12 + 16 * std::uint64_t{n};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t rec = base + 12 + 16 * std::size_t{i};
        const std::uint64_t off = be32(p, rec + 8), len = be32(p, rec + 12);
        if (off + len > p.size()) return std::nullopt;
        // Rounds up to a multiple of four, so a 5-byte table counts as 8.
        total += (len + 3) & ~std::uint64_t{3};
    }
    // The header and directory are copied as they are. Tags, checksums and lengths stay valid, and
    // only the offsets have to change.
    std::vector<std::uint8_t> out(p.begin() + static_cast<std::ptrdiff_t>(base),
                                  p.begin() + static_cast<std::ptrdiff_t>(base + 12 + 16 * std::size_t{n}));
    out.reserve(static_cast<std::size_t>(total));
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t rec = 12 + 16 * std::size_t{i};
        // The offset is read from the copied record before it is overwritten below; at this point
        // it still refers to the collection.
        const std::size_t off = be32(out, rec + 8), len = be32(out, rec + 12);
        const std::size_t at = out.size();
        // Writes the new position as four bytes, high byte first. With a single table the
        // directory takes 12 + 16 = 28 bytes, so the table starts at 28 and the bytes are 0, 0, 0,
        // 28.
        for (int k = 0; k < 4; ++k) out[rec + 8 + k] = static_cast<std::uint8_t>(at >> (24 - 8 * k));
        out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(off),
                   p.begin() + static_cast<std::ptrdiff_t>(off + len));
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    }
    return out;
}

// Scans the directory and takes the first record with the tag. If that record points outside the
// data the answer is none, and later duplicates aren't tried.
std::optional<ByteView> sfnt_table(ByteView p, std::uint32_t table_tag) {
    auto base = face0_offset(p);
    if (!base || *base > p.size() || p.size() - *base < 12) return std::nullopt;
    std::uint32_t n = std::min<std::uint32_t>(be16(p, *base + 4), kMaxDirectoryTables);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t rec = *base + 12 + 16 * std::size_t{i};
        if (rec + 16 > p.size()) return std::nullopt;
        if (be32(p, rec) != table_tag) continue;
        // The sum is made in 64 bits because two 32-bit values can exceed 32 bits and wrap to a
        // small number that would pass the check.
        std::uint64_t off = be32(p, rec + 8), len = be32(p, rec + 12);
        if (off + len > p.size()) return std::nullopt;
        // Table offsets count from the start of the file, also in a collection, so base is not
        // added.
        return p.subspan(off, len);
    }
    return std::nullopt;
}

std::vector<CmapRecord> cmap_records(ByteView cmap) {
    std::vector<CmapRecord> out;
    if (cmap.size() < 4) return out;
    std::size_t n = be16(cmap, 2);
    // The table is taken whole or not at all: if the stated count doesn't fit, no record is
    // returned. Subtable offsets aren't checked here; cmap_lookup does that.
    if (4 + 8 * n > cmap.size()) return out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 4 + 8 * i;
        out.push_back({be16(cmap, r), be16(cmap, r + 2), be32(cmap, r + 4)});
    }
    return out;
}

std::optional<std::uint32_t> cmap_lookup(ByteView cmap, std::uint32_t offset, std::uint32_t code) {
    if (offset == 0 || offset >= cmap.size() || cmap.size() - offset < 4) return std::nullopt;
    ByteView t = cmap.subspan(offset);
    std::uint16_t format = be16(t, 0);
    switch (format) {
        case 0: {
            // 262 is the 6-byte header plus one glyph byte for each of the 256 codes.
            if (t.size() < 262 || code > 255) return std::nullopt;
            return t[6 + code];
        }
        case 4: {
            if (t.size() < 14 || code > 0xFFFF) return std::nullopt;
            // The field stores twice the segment count, which is also the byte length of each of
            // the four parallel arrays. Two padding bytes follow the end codes, hence 16 + seg2
            // for the start codes.
            std::size_t seg2 = be16(t, 6);
            std::size_t seg = seg2 / 2;
            if (seg == 0 || 16 + 4 * seg2 > t.size()) return std::nullopt;
            std::size_t ends = 14, starts = 16 + seg2, deltas = starts + seg2, ranges = deltas + seg2;
            for (std::size_t i = 0; i < seg; ++i) {
                std::uint16_t end = be16(t, ends + 2 * i);
                // Segments are sorted by end code, so the first one ending at or after the code is
                // the only candidate. If it starts later, the code lies in a gap.
                if (end < code) continue;
                std::uint16_t start = be16(t, starts + 2 * i);
                if (start > code) return std::nullopt;
                std::uint16_t delta = be16(t, deltas + 2 * i);
                std::uint16_t ro = be16(t, ranges + 2 * i);
                // The sum is meant to wrap at 16 bits, which is how negative deltas work: 0x41 +
                // 0xFFE3 gives glyph 0x24.
                if (ro == 0) return static_cast<std::uint16_t>(code + delta);
                // The range offset counts from the position of its own entry in the array, not
                // from the start of the subtable.
                std::size_t at = ranges + 2 * i + ro + 2 * (code - start);
                if (at + 2 > t.size()) return std::nullopt;
                std::uint16_t g = be16(t, at);
                // Glyph 0 means missing and must stay 0; adding the delta would turn it into some
                // other glyph.
                return g == 0 ? 0 : static_cast<std::uint16_t>(g + delta);
            }
            return std::nullopt;
        }
        case 6: {
            if (t.size() < 10) return std::nullopt;
            std::uint32_t first = be16(t, 6), count = be16(t, 8);
            // The first comparison keeps the unsigned subtraction from wrapping when the code is
            // below the range.
            if (code < first || code - first >= count) return std::nullopt;
            std::size_t at = 10 + 2 * std::size_t{code - first};
            if (at + 2 > t.size()) return std::nullopt;
            return be16(t, at);
        }
        case 12:
        case 13: {
            if (t.size() < 16) return std::nullopt;
            std::uint64_t groups = be32(t, 12);
            if (16 + 12 * groups > t.size()) return std::nullopt;
            for (std::uint64_t i = 0; i < groups; ++i) {
                std::size_t g = 16 + 12 * i;
                std::uint32_t s = be32(t, g), e = be32(t, g + 4), gid = be32(t, g + 8);
                if (code < s || code > e) continue;
                // Format 12 numbers glyphs consecutively through a group, while format 13 gives
                // the whole group one glyph. For a format 12 group from 0x20 with glyph 3, code
                // 0x41 gives 3 + 33 = 36.
                return format == 12 ? gid + (code - s) : gid;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<std::uint32_t>> loca_offsets(ByteView program) {
    auto head = sfnt_table(program, tag("head"));
    auto loca = sfnt_table(program, tag("loca"));
    if (!head || head->size() < 54 || !loca) return std::nullopt;
    bool long_form = be16(*head, 50) == 1;
    std::size_t entry = long_form ? 4 : 2;
    if (loca->size() % entry != 0) return std::nullopt;
    std::vector<std::uint32_t> out(loca->size() / entry);
    // The short form stores half the real offset, so 0x0100 stands for byte 512.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = long_form ? be32(*loca, 4 * i) : std::uint32_t{be16(*loca, 2 * i)} * 2;
    return out;
}

namespace {

struct Library {
    FT_Library lib = nullptr;
    Library() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
};

// Each thread gets its own library on first use, so threads don't share FreeType state. The result
// is null if FreeType failed to start, and callers have to check for that.
FT_Library library() {
    thread_local Library l;
    return l.lib;
}

}  // namespace

bool start_font_library() { return library() != nullptr; }

// FreeType reads from the given memory for as long as the face is open. The destructor body closes
// the face before the members are destroyed, so owned bytes outlive it. For a borrowed face, bytes
// is null and only view is set.
struct FtFace::Impl {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    ByteView view;
    FT_Face face = nullptr;
    ~Impl() {
        if (face) FT_Done_Face(face);
    }
};

// These are defaulted here because Impl is incomplete in the header, and destroying the unique_ptr
// needs the full type.
FtFace::FtFace(FtFace&&) noexcept = default;
FtFace& FtFace::operator=(FtFace&&) noexcept = default;
FtFace::~FtFace() = default;

// Copies the bytes, so the caller may release its own afterwards.
std::optional<FtFace> FtFace::open(ByteView bytes) {
    return open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), Maps::Any);
}

std::optional<FtFace> FtFace::open(std::shared_ptr<const std::vector<std::uint8_t>> bytes, Maps maps) {
    if (!bytes || bytes->empty()) return std::nullopt;
    // The view is taken before the pointer is moved. It stays valid because moving a shared_ptr
    // doesn't move the vector it points to.
    ByteView view(*bytes);
    return open_over(std::move(bytes), view, maps);
}

std::optional<FtFace> FtFace::open_borrowed(ByteView bytes, Maps maps) { return open_over(nullptr, bytes, maps); }

std::optional<FtFace> FtFace::open_over(std::shared_ptr<const std::vector<std::uint8_t>> owner, ByteView view,
                                        Maps maps) {
    FT_Library lib = library();
    if (!lib || view.empty()) return std::nullopt;
    FtFace f;
    f.impl_ = std::make_unique<Impl>();
    f.impl_->bytes = std::move(owner);
    f.impl_->view = view;
    if (FT_New_Memory_Face(lib, view.data(), static_cast<FT_Long>(view.size()), 0, &f.impl_->face) != 0) {
        f.impl_->face = nullptr;
        return std::nullopt;
    }
    FT_Face face = f.impl_->face;
    // A made-up map has no subtable format.
    auto usable = [&](FT_CharMap m) { return maps == Maps::Any || FT_Get_CMap_Format(m) >= 0; };
    // FreeType normally selects a Unicode map while opening, and that choice is kept if it is
    // usable. Otherwise the first usable Unicode map is taken, and a Windows symbol map only when
    // there is none.
    if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE && usable(face->charmap)) {
        f.preferred_ = FT_Get_Charmap_Index(face->charmap);
    } else {
        for (int i = 0; i < face->num_charmaps; ++i) {
            if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE && usable(face->charmaps[i])) {
                f.preferred_ = i;
                break;
            }
        }
        if (f.preferred_ < 0) {
            for (int i = 0; i < face->num_charmaps; ++i) {
                if (face->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL) {
                    f.preferred_ = i;
                    f.symbol_ = true;
                    break;
                }
            }
        }
    }
    // The lookups below use the face's active map, so the preferred one has to be activated. With
    // no preferred map FreeType's own choice may remain active, which is why map_char checks
    // has_preferred first.
    if (f.preferred_ >= 0) FT_Set_Charmap(face, face->charmaps[f.preferred_]);
    return f;
}

std::uint16_t FtFace::units_per_em() const { return impl_->face->units_per_EM; }
std::uint32_t FtFace::num_glyphs() const {
    return static_cast<std::uint32_t>(std::max<FT_Long>(0, impl_->face->num_glyphs));
}

std::optional<std::int64_t> FtFace::advance(std::uint32_t glyph) const {
    if (glyph >= num_glyphs()) return std::nullopt;
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units, so no size has to be set on the face.
    if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return std::nullopt;
    return adv;
}

std::uint32_t FtFace::map_char(char32_t c) const {
    if (!has_preferred()) return 0;
    return FT_Get_Char_Index(impl_->face, c);
}

// A glyph of 0 signals that the map has no mapping left; each_mapping uses this to end its loop.
std::pair<char32_t, std::uint32_t> FtFace::first_mapping() const {
    FT_UInt g = 0;
    FT_ULong c = FT_Get_First_Char(impl_->face, &g);
    return {static_cast<char32_t>(c), g};
}

std::pair<char32_t, std::uint32_t> FtFace::next_mapping(char32_t after) const {
    FT_UInt g = 0;
    FT_ULong c = FT_Get_Next_Char(impl_->face, after, &g);
    return {static_cast<char32_t>(c), g};
}

// Opens the bytes again just to obtain the error code. A face that does open is closed at once,
// and the message then says that it isn't usable.
std::string FtFace::open_error(ByteView bytes) {
    FT_Library lib = library();
    if (!lib) return "the font parser could not start";
    FT_Face face = nullptr;
    FT_Error err = bytes.empty() ? FT_Err_Invalid_Argument
                                 : FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    if (face) FT_Done_Face(face);
    if (err == 0) return "the font program has no usable face";
    const char* text = FT_Error_String(err);
    // FreeType can be built without its error texts and then returns null, so the number is
    // reported instead.
    if (text) return std::string("the font program can't be read: ") + text;
    return "the font program can't be read (FreeType error " + std::to_string(err) + ")";
}

bool FtFace::usable_cmap() const {
    if (!has_preferred()) return false;
    // FreeType skips codes that map to glyph 0 when it looks for the first character, so a 0 here
    // means that the map is empty.
    return first_mapping().second != 0;
}

long FtFace::face_count() const { return impl_->face->num_faces; }

// The handle is an opaque pointer that lets the header do without FreeType's headers. The face
// still belongs to this object, so the handle must not outlive it.
FtFaceHandle* FtFace::handle() const { return reinterpret_cast<FtFaceHandle*>(impl_->face); }

// Both conditions are needed: a bare CFF program is read as CFF by FreeType but has no table
// directory, so it gives false.
bool FtFace::cff_parses() const {
    if (!sfnt_table(impl_->view, tag("CFF "))) return false;
    const char* fmt = FT_Get_Font_Format(impl_->face);
    return fmt && std::string_view(fmt) == "CFF";
}

}  // namespace dovel_fonts::pdf
