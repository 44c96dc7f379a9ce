#include "lurra/interpret/font/blob.h"

#include <atomic>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TYPE1_TABLES_H
#include FT_CID_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "lurra/interpret/font/charset_runs.h"

namespace lurra_interpret::font::blob {

namespace detail {

namespace {

// The process's FreeType library; faces are made and freed under its lock.
struct Library {
    std::mutex lock;
    FT_Library lib = nullptr;
    Library() {
        if (FT_Init_FreeType(&lib)) lib = nullptr;
    }
};

Library& library() {
    static Library* l = new Library();  // lives until exit: faces may outlive statics
    return *l;
}

}  // namespace

struct Face {
    SharedBytes bytes;
    FT_Face face = nullptr;
    std::mutex lock;

    ~Face() {
        if (!face) return;
        std::lock_guard g(library().lock);
        FT_Done_Face(face);
    }

    // Opens the bytes at a face index, sized to 1000 units per em.
    static std::shared_ptr<Face> open(SharedBytes bytes, std::uint32_t index) {
        if (!bytes || bytes->empty() || index > 0x7FFF) return nullptr;
        auto f = std::make_shared<Face>();
        f->bytes = std::move(bytes);
        Library& l = library();
        std::lock_guard g(l.lock);
        if (!l.lib) return nullptr;
        if (FT_New_Memory_Face(l.lib, f->bytes->data(), static_cast<FT_Long>(f->bytes->size()),
                               static_cast<FT_Long>(index), &f->face)) {
            f->face = nullptr;
            return nullptr;
        }
        if (FT_Set_Char_Size(f->face, 0, 1000 * 64, 72, 72)) return nullptr;
        return f;
    }

    std::string format() const {
        const char* s = FT_Get_Font_Format(face);
        return s ? s : "";
    }
};

}  // namespace detail

namespace {

using detail::Face;

// 26.6 units to outline units; exact for every coordinate FreeType gives.
constexpr double kScale = 1.0 / 64.0;


constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// The loaded outline as path elements, as FT_Outline_Decompose gives them
// (a contour starting off-curve starts at its last point when that is on
// the curve, else midway; implied on-curve points midway between two conic
// controls; each contour closed by a line back to its start), with a close
// after each contour. Done here rather than through callbacks: a third of
// the cost of an outline went to the indirection. False on a malformed
// outline (the caller then has nothing).
bool convert(const FT_Outline& o, OutlinePath& path) {
    using outline::Verb;
    auto pt = [&](int i) { return o.points[i]; };
    auto tag = [&](int i) { return FT_CURVE_TAG(o.tags[i]); };
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        const int last0 = o.contours[c];
        if (last0 < first || last0 >= o.n_points) return false;
        int last = last0;
        FT_Vector start = pt(first), v_last = pt(last);
        int p = first;
        if (tag(first) == FT_CURVE_TAG_CUBIC) return false;
        if (tag(first) == FT_CURVE_TAG_CONIC) {
            if (tag(last) == FT_CURVE_TAG_ON) {
                start = v_last;
                --last;
            } else {
                start.x = (start.x + v_last.x) / 2;
                start.y = (start.y + v_last.y) / 2;
            }
            --p;
        }
        path.push(Verb::MoveTo, start.x * kScale, start.y * kScale);
        bool closed = false;
        while (p < last) {
            ++p;
            const FT_Vector v = pt(p);
            const int t = tag(p);
            if (t == FT_CURVE_TAG_ON) {
                path.push(Verb::LineTo, v.x * kScale, v.y * kScale);
                continue;
            }
            if (t == FT_CURVE_TAG_CONIC) {
                FT_Vector control = v;
                for (;;) {
                    if (p >= last) {
                        path.push(Verb::QuadTo, control.x * kScale, control.y * kScale, start.x * kScale,
                                  start.y * kScale);
                        closed = true;
                        break;
                    }
                    ++p;
                    const FT_Vector n = pt(p);
                    const int nt = tag(p);
                    if (nt == FT_CURVE_TAG_ON) {
                        path.push(Verb::QuadTo, control.x * kScale, control.y * kScale, n.x * kScale, n.y * kScale);
                        break;
                    }
                    if (nt != FT_CURVE_TAG_CONIC) return false;
                    // The implied point midway, in integer 26.6 units.
                    const FT_Pos ix = (control.x + n.x) / 2, iy = (control.y + n.y) / 2;
                    path.push(Verb::QuadTo, control.x * kScale, control.y * kScale, ix * kScale, iy * kScale);
                    control = n;
                }
                if (closed) break;
                continue;
            }
            // Cubic: two controls, then a point on the curve or the start.
            if (p + 1 > last || tag(p + 1) != FT_CURVE_TAG_CUBIC) return false;
            const FT_Vector c2 = pt(p + 1);
            p += 1;
            if (p + 1 <= last) {
                ++p;
                const FT_Vector e = pt(p);
                path.push(Verb::CurveTo, v.x * kScale, v.y * kScale, c2.x * kScale, c2.y * kScale, e.x * kScale,
                          e.y * kScale);
                continue;
            }
            path.push(Verb::CurveTo, v.x * kScale, v.y * kScale, c2.x * kScale, c2.y * kScale, start.x * kScale,
                      start.y * kScale);
            closed = true;
            break;
        }
        if (!closed) path.push(Verb::LineTo, start.x * kScale, start.y * kScale);
        path.push(Verb::Close);
        first = last0 + 1;
    }
    return true;
}

thread_local std::uint64_t t_glyph_loads = 0;

// The advance of the glyph loaded in `slot` at 1000 units per em, when
// finite.
std::optional<float> loaded_advance(FT_GlyphSlot slot) {
    // 16.16 pixels at 1000 pixels per em: thousandths of the em.
    const double a = static_cast<double>(slot->linearHoriAdvance) / 65536.0;
    if (!std::isfinite(a)) return std::nullopt;
    return static_cast<float>(a);
}

// Loads and decomposes one glyph under the face's lock; every contour ends
// with a close. A glyph that fails to load gives an empty path. With
// `advance`, the advance `advance_of` gives is read from the same load
// (nothing when the glyph does not load), whatever its outline.
OutlinePath draw(Face& f, std::uint32_t glyph, std::optional<float>* advance = nullptr) {
    OutlinePath path;
    if (advance) advance->reset();
    std::lock_guard g(f.lock);
    if (glyph >= static_cast<std::uint32_t>(f.face->num_glyphs)) return path;
    ++t_glyph_loads;
    if (FT_Load_Glyph(f.face, glyph, kLoadFlags)) return path;
    FT_GlyphSlot slot = f.face->glyph;
    if (advance) *advance = loaded_advance(slot);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return path;
    path.reserve(static_cast<std::size_t>(slot->outline.n_points) + slot->outline.n_contours);
    if (!convert(slot->outline, path)) path = OutlinePath();
    return path;
}

std::optional<float> advance_of(Face& f, std::uint32_t glyph) {
    std::lock_guard g(f.lock);
    if (glyph >= static_cast<std::uint32_t>(f.face->num_glyphs)) return std::nullopt;
    ++t_glyph_loads;
    if (FT_Load_Glyph(f.face, glyph, kLoadFlags)) return std::nullopt;
    return loaded_advance(f.face->glyph);
}

std::optional<std::string> name_of(Face& f, std::uint32_t glyph) {
    // Caller holds the lock.
    if (!FT_HAS_GLYPH_NAMES(f.face) || glyph >= static_cast<std::uint32_t>(f.face->num_glyphs)) return std::nullopt;
    char buf[256];
    if (FT_Get_Glyph_Name(f.face, glyph, buf, sizeof buf)) return std::nullopt;
    if (buf[0] == 0) return std::nullopt;
    return std::string(buf);
}

// The glyph of a code through the program's Adobe charmap (standard,
// expert, custom or Latin-1), caller holding the lock.
std::optional<std::uint32_t> adobe_glyph(Face& f, std::uint8_t code) {
    for (int i = 0; i < f.face->num_charmaps; ++i) {
        FT_CharMap cm = f.face->charmaps[i];
        if (cm->encoding != FT_ENCODING_ADOBE_STANDARD && cm->encoding != FT_ENCODING_ADOBE_EXPERT &&
            cm->encoding != FT_ENCODING_ADOBE_CUSTOM && cm->encoding != FT_ENCODING_ADOBE_LATIN_1)
            continue;
        if (FT_Set_Charmap(f.face, cm)) continue;
        FT_UInt g = FT_Get_Char_Index(f.face, code);
        if (g == 0) return std::nullopt;
        return g;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = p[i];
        std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (n == 9 || n >= s.size() - i) {
            if (n != 0) return false;
        }
        for (std::size_t k = 1; k <= n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- CFF

// The charset's names, built on the first look-up: every name's bytes one
// after another in `text`, and each name's first (lowest) glyph found by
// hashing into `slots` (open addressing, at most half full), which hold an
// index into `entries` plus one (0: empty). Built without a node per name:
// a standard face's 850 names were most of the cost of its first look-up.
struct CffFontBlob::Names {
    struct Entry {
        std::uint32_t offset = 0, length = 0, glyph = 0;
    };
    std::once_flag once;
    std::string text;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;

    static std::size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    std::string_view name(const Entry& e) const { return std::string_view(text).substr(e.offset, e.length); }
    // The slot holding `name`, or the empty slot where it would go.
    std::uint32_t& slot_of(std::string_view name) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash(name) & mask;; at = (at + 1) & mask) {
            std::uint32_t& slot = slots[at];
            if (slot == 0 || this->name(entries[slot - 1]) == name) return slot;
        }
    }
};

std::optional<CffFontBlob> CffFontBlob::make(SharedBytes bytes) {
    auto f = Face::open(std::move(bytes), 0);
    if (!f || f->format() != "CFF") return std::nullopt;
    // A bare CFF program, not an OpenType one with a 'CFF ' table.
    if (f->bytes->size() >= 4 && (*f->bytes)[0] != 1) return std::nullopt;
    CffFontBlob b;
    b.face_ = std::move(f);
    b.names_ = std::make_shared<Names>();
    b.cids_ = std::make_shared<Cids>();
    return b;
}

std::optional<CffFontBlob> CffFontBlob::make_in_open_type(SharedBytes bytes) {
    if (!bytes || bytes->size() < 4 || !std::equal(bytes->begin(), bytes->begin() + 4, "OTTO")) return std::nullopt;
    auto f = Face::open(std::move(bytes), 0);
    if (!f || f->format() != "CFF" || !FT_HAS_GLYPH_NAMES(f->face)) return std::nullopt;
    CffFontBlob b;
    b.face_ = std::move(f);
    b.names_ = std::make_shared<Names>();
    b.cids_ = std::make_shared<Cids>();
    return b;
}

struct CffFontBlob::Cids {
    std::once_flag once;
    bool keyed = false;
    CharsetRuns charset;
};

const CffFontBlob::Cids& CffFontBlob::cids() const {
    std::call_once(cids_->once, [this] {
        std::lock_guard g(face_->lock);
        FT_Bool keyed = 0;
        if (FT_Get_CID_Is_Internally_CID_Keyed(face_->face, &keyed) || !keyed) return;
        cids_->keyed = true;
        const auto n = static_cast<std::uint32_t>(face_->face->num_glyphs);
        for (std::uint32_t i = 0; i < n; ++i) {
            FT_UInt cid = 0;
            if (FT_Get_CID_From_Glyph_Index(face_->face, i, &cid)) break;
            cids_->charset.push(cid);
        }
        cids_->charset.finish();
    });
    return *cids_;
}

std::uint32_t CffFontBlob::load_index(std::uint32_t glyph) const {
    const Cids& c = cids();
    if (!c.keyed) return glyph;
    // Past the charset: an index FreeType has no glyph for.
    return c.charset.cid_of(glyph).value_or(0xFFFF'FFFFu);
}

std::optional<std::uint32_t> CffFontBlob::glyph_of_cid(std::uint32_t cid) const {
    const Cids& c = cids();
    if (!c.keyed) return std::nullopt;
    return c.charset.glyph_of(cid);  // the first glyph of a CID
}

OutlinePath CffFontBlob::outline_glyph(std::uint32_t glyph) const { return draw(*face_, load_index(glyph)); }

std::optional<float> CffFontBlob::advance(std::uint32_t glyph) const {
    auto a = advance_of(*face_, load_index(glyph));
    if (!a || !(*a > 0)) return std::nullopt;
    return a;
}

OutlinePath CffFontBlob::outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const {
    OutlinePath path = draw(*face_, load_index(glyph), &advance);
    if (advance && !(*advance > 0)) advance.reset();
    return path;
}

std::uint64_t glyph_loads() { return t_glyph_loads; }

namespace {
std::atomic<std::uint64_t> name_indexes_count{0};
}  // namespace

std::uint64_t CffFontBlob::name_indexes_built() { return name_indexes_count.load(std::memory_order_relaxed); }

std::optional<std::uint32_t> CffFontBlob::glyph_index_by_name(std::string_view name) const {
    Names& names = *names_;
    std::call_once(names.once, [&] {
        name_indexes_count.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard g(face_->lock);
        const auto n = static_cast<std::uint32_t>(face_->face->num_glyphs);
        if (!FT_HAS_GLYPH_NAMES(face_->face)) return;
        names.entries.reserve(n);
        char buf[256];
        for (std::uint32_t i = 0; i < n; ++i) {
            if (FT_Get_Glyph_Name(face_->face, i, buf, sizeof buf) || buf[0] == 0) continue;
            const std::size_t length = std::strlen(buf);
            names.entries.push_back(
                {static_cast<std::uint32_t>(names.text.size()), static_cast<std::uint32_t>(length), i});
            names.text.append(buf, length);
        }
        names.text.shrink_to_fit();
        names.slots.assign(std::bit_ceil(std::max<std::size_t>(2 * names.entries.size(), 16)), 0);
        for (std::size_t k = 0; k < names.entries.size(); ++k) {
            std::uint32_t& slot = names.slot_of(names.name(names.entries[k]));
            if (slot == 0) slot = static_cast<std::uint32_t>(k + 1);
        }
    });
    if (names.slots.empty()) return std::nullopt;
    const std::uint32_t slot = names.slot_of(name);
    if (slot == 0) return std::nullopt;
    return names.entries[slot - 1].glyph;
}

std::vector<std::pair<std::uint32_t, std::string>> CffFontBlob::glyph_names() const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    std::lock_guard g(face_->lock);
    const auto n = static_cast<std::uint32_t>(face_->face->num_glyphs);
    for (std::uint32_t i = 0; i < n; ++i)
        if (auto s = name_of(*face_, i); s && valid_utf8(*s)) out.emplace_back(i, std::move(*s));
    return out;
}

std::optional<std::uint32_t> CffFontBlob::builtin_glyph(std::uint8_t code) const {
    std::lock_guard g(face_->lock);
    return adobe_glyph(*face_, code);
}

std::uint32_t CffFontBlob::glyph_count() const {
    // FreeType counts a CID-keyed program's CIDs; its glyphs are the charset's.
    const Cids& c = cids();
    if (c.keyed) return c.charset.size();
    return static_cast<std::uint32_t>(face_->face->num_glyphs);
}

bool CffFontBlob::is_cid_keyed() const {
    FT_Bool cid = 0;
    std::lock_guard g(face_->lock);
    return FT_Get_CID_Is_Internally_CID_Keyed(face_->face, &cid) == 0 && cid;
}

// ---------------------------------------------------------------- Type 1

std::optional<Type1FontBlob> Type1FontBlob::make(SharedBytes bytes) {
    auto f = Face::open(std::move(bytes), 0);
    if (!f || f->format() != "Type 1") return std::nullopt;
    Type1FontBlob b;
    b.face_ = std::move(f);
    return b;
}

OutlinePath Type1FontBlob::outline_glyph(std::uint32_t glyph) const { return draw(*face_, glyph); }

std::optional<float> Type1FontBlob::advance(std::uint32_t glyph) const { return advance_of(*face_, glyph); }

std::optional<std::uint32_t> Type1FontBlob::glyph_index_by_name(std::string_view name) const {
    std::string n(name);
    std::lock_guard g(face_->lock);
    FT_UInt i = FT_Get_Name_Index(face_->face, n.c_str());
    // FreeType answers 0 both for ".notdef" at glyph 0 and for no glyph.
    if (i == 0) {
        auto z = name_of(*face_, 0);
        if (!z || *z != name) return std::nullopt;
    }
    return i;
}

std::optional<std::string> Type1FontBlob::glyph_name(std::uint32_t glyph) const {
    std::lock_guard g(face_->lock);
    return name_of(*face_, glyph);
}

std::optional<std::string> Type1FontBlob::encoding_name(std::uint8_t code) const {
    std::lock_guard g(face_->lock);
    auto gl = adobe_glyph(*face_, code);
    if (!gl) return std::nullopt;
    return name_of(*face_, *gl);
}

std::uint32_t Type1FontBlob::glyph_count() const { return static_cast<std::uint32_t>(face_->face->num_glyphs); }

// ---------------------------------------------------------------- OpenType

struct OpenTypeFontBlob::Data {
    std::shared_ptr<Face> face;
    // Built on first use, once: a large font's names cost more than opening it.
    sfnt::Bytes post;
    mutable std::once_flag post_once;
    mutable std::unordered_map<std::string, std::uint32_t> post_names;
    std::optional<CffFontBlob> cff;
    sfnt::Bytes cmap;
    std::vector<sfnt::CmapRecord> records;
};

std::optional<OpenTypeFontBlob> OpenTypeFontBlob::make(SharedBytes bytes, std::uint32_t face_index) {
    if (!bytes) return std::nullopt;
    if (auto repaired = sfnt::repair_loca_format(*bytes, face_index))
        bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*repaired));
    const sfnt::Bytes data(*bytes);
    auto dir = sfnt::read_directory(data, face_index);
    if (!dir) return std::nullopt;
    auto d = std::make_shared<Data>();
    if (auto post = dir->table(data, sfnt::tag("post"))) {
        if (!sfnt::post_version_accepted(*post)) return std::nullopt;
        d->post = *post;
    }
    if (auto cff = dir->table(data, sfnt::tag("CFF "))) {
        auto copy = std::make_shared<const std::vector<std::uint8_t>>(cff->begin(), cff->end());
        d->cff = CffFontBlob::make(std::move(copy));
    }
    d->face = Face::open(bytes, face_index);
    if (!d->face) return std::nullopt;
    if (auto cmap = dir->table(data, sfnt::tag("cmap"))) {
        d->cmap = *cmap;
        d->records = sfnt::cmap_records(*cmap);
    }
    OpenTypeFontBlob b;
    b.data_ = std::move(d);
    return b;
}

OutlinePath OpenTypeFontBlob::outline_glyph(std::uint32_t glyph) const {
    if (data_->cff) return data_->cff->outline_glyph(glyph);
    return draw(*data_->face, glyph);
}

std::optional<float> OpenTypeFontBlob::advance(std::uint32_t glyph) const { return advance_of(*data_->face, glyph); }

OutlinePath OpenTypeFontBlob::outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const {
    // CFF outlines come from the table's own program, the advance from the
    // file's metrics: two loads of two faces.
    if (data_->cff) {
        OutlinePath path = data_->cff->outline_glyph(glyph);
        advance = this->advance(glyph);
        return path;
    }
    return draw(*data_->face, glyph, &advance);
}

const std::unordered_map<std::string, std::uint32_t>& OpenTypeFontBlob::glyph_names() const {
    std::call_once(data_->post_once, [this] { data_->post_names = sfnt::post_glyph_names(data_->post); });
    return data_->post_names;
}

const std::optional<CffFontBlob>& OpenTypeFontBlob::cff() const { return data_->cff; }
sfnt::Bytes OpenTypeFontBlob::cmap() const { return data_->cmap; }
const std::vector<sfnt::CmapRecord>& OpenTypeFontBlob::cmap_records() const { return data_->records; }
std::uint32_t OpenTypeFontBlob::glyph_count() const {
    return static_cast<std::uint32_t>(data_->face->face->num_glyphs);
}
const SharedBytes& OpenTypeFontBlob::bytes() const { return data_->face->bytes; }

}  // namespace lurra_interpret::font::blob
