/*
 * Turns the character codes of an embedded PDF font into glyph outlines in em units, read through
 * FreeType. Opening a font decodes its program and gathers the encoding or CID map its kind needs,
 * and gives null when a needed part is missing. An outline request goes from code to glyph index,
 * loads that glyph unscaled and lets FreeType's decomposition call back functions that append
 * segments to a path. Results stay in a bounded cache per code. Lookups change the face's selected
 * charmap and loading replaces its glyph slot, so two threads must not share one object without a
 * lock.
 */
#include "redact/interp/clip_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_OUTLINE_H

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "fonts/pdf/encodings.h"
#include "fonts/pdf/glyph_names.h"
#include "fonts/pdf/sfnt.h"

namespace dovel_redact::interp {

// How a font's codes reach its program's glyphs.
enum class ClipFontKind : std::uint8_t { CidCff, CidTrueType, SimpleTrueType, SimpleType1 };

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_fonts::pdf::FtFace;
using dovel_fonts::pdf::Reads;

// The dictionary an entry resolves to (a stream gives its dictionary).
std::optional<Dict> dict_entry(const dovel_cos::document::Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return std::nullopt;
    auto held = doc.resolve(*v);
    if (const Dict* r = dict_of(held.get())) return *r;
    return std::nullopt;
}

// The embedded program of a font descriptor, decoded.
std::optional<std::vector<std::uint8_t>> program_of(const dovel_cos::document::Document& doc, const Dict& descriptor,
                                                    Reads& reads, bool& true_type) {
    // The first key that holds a stream settles the matter: if that stream can't be decoded within
    // the limit, the remaining keys are not tried. A key whose value is no stream is passed over.
    // true_type is left untouched when no stream is found.
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
        const Object* v = descriptor.get(key);
        if (!v) continue;
        auto held = doc.resolve(*v);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (!s) continue;
        true_type = std::string_view(key) == "FontFile2";
        return reads.decode_within(*s, kMaxClipProgramBytes);
    }
    return std::nullopt;
}

// State that FreeType hands back to the four callbacks through their user pointer. last_x and
// last_y hold the current point, already scaled, because conic_to needs the start of its curve and
// FreeType passes just the control and end points. open is set by the first move and stays set: a
// later move closes the contour before it, and outline() closes the last one.
struct Decomposer {
    GlyphPath* out;
    double scale;
    double last_x = 0, last_y = 0;
    bool open = false;
    bool too_long = false;

    bool room() {
        // Two pieces are the most one callback adds, a closing followed by a move. With 19,998
        // pieces stored a call is accepted; with 19,999 even a single line is refused. The
        // callbacks then return 1, which ends the decomposition, and too_long tells outline() that
        // length was the reason.
        if (out->size() + 2 > kMaxGlyphSegments) {
            too_long = true;
            return false;
        }
        return true;
    }
};

int move_to(const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decomposer*>(user);
    if (!d.room()) return 1;
    if (d.open) d.out->push_back(OutlineSegment{OutlineSegment::Close, {}, {}});
    d.last_x = to->x * d.scale;
    d.last_y = to->y * d.scale;
    d.out->push_back(OutlineSegment{OutlineSegment::Move, {d.last_x, 0, 0}, {d.last_y, 0, 0}});
    d.open = true;
    return 0;
}

int line_to(const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decomposer*>(user);
    if (!d.room()) return 1;
    d.last_x = to->x * d.scale;
    d.last_y = to->y * d.scale;
    d.out->push_back(OutlineSegment{OutlineSegment::Line, {d.last_x, 0, 0}, {d.last_y, 0, 0}});
    return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decomposer*>(user);
    if (!d.room()) return 1;
    OutlineSegment s{OutlineSegment::Cubic,
                     {c1->x * d.scale, c2->x * d.scale, to->x * d.scale},
                     {c1->y * d.scale, c2->y * d.scale, to->y * d.scale}};
    d.last_x = s.x[2];
    d.last_y = s.y[2];
    d.out->push_back(s);
    return 0;
}

// A quadratic piece as the cubic that draws it exactly.
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decomposer*>(user);
    if (!d.room()) return 1;
    const double cx = control->x * d.scale, cy = control->y * d.scale;
    const double tx = to->x * d.scale, ty = to->y * d.scale;
    // Each inner control point lies two thirds of the way from an end point to the quadratic's
    // control point. In x, with a start at 0, control at 300 and end at 600, the inner points are
    // 0 + 2/3 * 300 = 200 and 600 + 2/3 * (300 - 600) = 400.
    OutlineSegment s{OutlineSegment::Cubic,
                     {d.last_x + 2.0 / 3.0 * (cx - d.last_x), tx + 2.0 / 3.0 * (cx - tx), tx},
                     {d.last_y + 2.0 / 3.0 * (cy - d.last_y), ty + 2.0 / 3.0 * (cy - ty), ty}};
    d.last_x = tx;
    d.last_y = ty;
    d.out->push_back(s);
    return 0;
}

// The order is fixed by FreeType's struct: move, line, conic, cubic. The zero shift and delta
// leave the points in font units, so the callbacks' own scale is the one conversion applied.
const FT_Outline_Funcs kClipOutlineFuncs = {move_to, line_to, conic_to, cubic_to, 0, 0};

// Gives 0, FreeType's index for a missing character, also when the program has no charmap of this
// encoding. The selection stays on the face afterwards, so a lookup has to choose its charmap
// first, as both helpers here do.
std::uint32_t char_in_map(FT_Face face, FT_Encoding encoding, std::uint32_t c) {
    if (FT_Select_Charmap(face, encoding) != 0) return 0;
    return FT_Get_Char_Index(face, c);
}

// Picks a table by its exact platform and encoding ids, which FreeType's encoding tags alone don't
// tell apart: several tables can carry the Unicode tag. The first table with both ids decides,
// even if it can't be selected or lacks the character.
std::uint32_t char_in_cmap(FT_Face face, int platform, int encoding, std::uint32_t c) {
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        if (map->platform_id != platform || map->encoding_id != encoding) continue;
        if (FT_Set_Charmap(face, map) != 0) return 0;
        return FT_Get_Char_Index(face, c);
    }
    return 0;
}

}  // namespace

struct ClipFont::Impl {
    // Declared before face so that it is destroyed after it: the face must not outlive the bytes
    // it was opened from.
    std::shared_ptr<const std::vector<std::uint8_t>> program;
    std::optional<FtFace> face;
    ClipFontKind kind = ClipFontKind::SimpleType1;
    bool cid_keyed = false;
    std::vector<std::uint8_t> cid_to_gid;  // empty: identity
    bool symbolic = false;
    bool has_encoding = false;
    std::array<char32_t, 256> base{};   // Unicode of each code by the base encoding (0: none)
    std::array<std::string, 256> names;  // /Differences names
    double scale = 0.001;
    // Keyed by code alone, so callers must pass the same metrics for this font every time. An
    // empty optional records an outline that couldn't be read, which saves trying again. A blank
    // glyph, such as a space, is stored as an empty path instead and comes back as a non-null
    // pointer.
    std::unordered_map<std::uint32_t, std::optional<GlyphPath>> glyphs;
    std::size_t cached_segments = 0;
};

ClipFont::ClipFont() : impl_(std::make_unique<Impl>()) {}
ClipFont::~ClipFont() = default;

std::shared_ptr<ClipFont> ClipFont::open(const dovel_cos::document::Document& doc, const Dict& font,
                                         dovel_cos::budget::DecodeBudget& budget) {
    const auto subtype = font.name("Subtype");
    if (!subtype) return nullptr;
    Reads reads{doc, budget};
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<ClipFont> made(new ClipFont());
    Impl& im = *made->impl_;
    std::optional<Dict> descriptor;
    bool true_type = false;
    if (*subtype == "Type0") {
        const Object* descendants = font.get("DescendantFonts");
        if (!descendants) return nullptr;
        auto held = doc.resolve(*descendants);
        const Array* array = held ? held->as_array() : nullptr;
        if (!array || array->empty()) return nullptr;
        auto cid_held = doc.resolve(array->front());
        const Dict* cid_font = dict_of(cid_held.get());
        if (!cid_font) return nullptr;
        const auto cid_subtype = cid_font->name("Subtype");
        // A missing Subtype compares unequal to both names, so it is refused here as well.
        if (cid_subtype != "CIDFontType0" && cid_subtype != "CIDFontType2") return nullptr;
        descriptor = dict_entry(doc, *cid_font, "FontDescriptor");
        if (!descriptor) return nullptr;
        auto bytes = program_of(doc, *descriptor, reads, true_type);
        if (!bytes) return nullptr;
        im.program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        // For composite fonts the kind follows the descendant's Subtype, not the key the program
        // was found under; true_type matters for simple fonts.
        im.kind = cid_subtype == "CIDFontType2" ? ClipFontKind::CidTrueType : ClipFontKind::CidCff;
        if (im.kind == ClipFontKind::CidTrueType) {
            // A stream is kept as raw bytes. An absent map or the name Identity leaves cid_to_gid
            // empty, which glyph_of reads as CID equals glyph index. Another value refuses the
            // font, since going on as identity could draw the wrong glyphs.
            if (const Object* map = cid_font->get("CIDToGIDMap")) {
                auto map_held = doc.resolve(*map);
                if (const Stream* s = map_held ? map_held->as_stream() : nullptr) {
                    auto data = reads.decode_within(*s, kMaxCidToGidBytes);
                    if (!data) return nullptr;
                    im.cid_to_gid = std::move(*data);
                } else if (!map_held || !map_held->is_name("Identity")) {
                    return nullptr;
                }
            }
        }
    } else if (*subtype == "TrueType" || *subtype == "Type1" || *subtype == "MMType1") {
        descriptor = dict_entry(doc, font, "FontDescriptor");
        if (!descriptor) return nullptr;
        auto bytes = program_of(doc, *descriptor, reads, true_type);
        if (!bytes) return nullptr;
        im.program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        im.kind = true_type ? ClipFontKind::SimpleTrueType : ClipFontKind::SimpleType1;
        const auto flags = descriptor->int_("Flags").value_or(0);
        // Value 4 is the Symbolic flag of the font descriptor. It keeps glyph_of from going
        // through the Unicode table of a TrueType program; a missing Flags entry counts as not
        // symbolic.
        im.symbolic = (flags & 4) != 0;
        // The base encoding's name is kept as a string of its own: an
        // /Encoding reached through a reference lives only as long as its
        // resolved object.
        std::string base_name;
        std::optional<Dict> encoding_dict;
        if (const Object* e = font.get("Encoding")) {
            auto e_held = doc.resolve(*e);
            if (auto n = e_held ? e_held->as_name() : std::nullopt) base_name = std::string(*n);
            if (const Dict* d = dict_of(e_held.get())) encoding_dict = *d;
        }
        if (encoding_dict)
            if (auto n = encoding_dict->name("BaseEncoding"); n && !n->empty()) base_name = std::string(*n);
        const std::array<char32_t, 256>* table = nullptr;
        if (base_name == "WinAnsiEncoding") table = &dovel_fonts::pdf::kWinAnsiEncoding;
        if (base_name == "MacRomanEncoding") table = &dovel_fonts::pdf::kMacRomanEncoding;
        if (base_name == "StandardEncoding") table = &dovel_fonts::pdf::kStandardEncoding;
        if (table) {
            im.base = *table;
            im.has_encoding = true;
        }
        if (encoding_dict) {
            if (const Object* diffs = encoding_dict->get("Differences")) {
                auto d_held = doc.resolve(*diffs);
                if (const Array* list = d_held ? d_held->as_array() : nullptr) {
                    // An integer sets the code and the names after it take consecutive codes: [65
                    // /A /B 200 /x] names 65, 66 and 200. Names before the first integer are
                    // dropped because code is still -1, and so are names past 255, which would
                    // index outside the array.
                    std::int64_t code = -1;
                    for (const Object& item : *list) {
                        if (item.kind() == Object::Kind::Integer) {
                            code = item.as_int().value_or(-1);
                        } else if (auto n = item.as_name(); n && code >= 0 && code < 256) {
                            im.names[static_cast<std::size_t>(code)] = std::string(*n);
                            im.has_encoding = true;
                            ++code;
                        }
                    }
                }
            }
        }
    } else {
        return nullptr;
    }
    im.face = FtFace::open(im.program);
    // A zero em size is refused because the scale below divides by it. With 2048 units per em, a
    // coordinate of 1024 becomes 0.5.
    if (!im.face || im.face->units_per_em() == 0) return nullptr;
    FT_Face face = reinterpret_cast<FT_Face>(im.face->handle());
    FT_Bool is_cid = 0;
    if (FT_Get_CID_Is_Internally_CID_Keyed(face, &is_cid) == 0) im.cid_keyed = is_cid != 0;
    im.scale = 1.0 / im.face->units_per_em();
    return made;
}

std::optional<std::uint32_t> ClipFont::glyph_of(std::uint32_t code, const dovel_fonts::pdf::Metrics& metrics) const {
    const Impl& im = *impl_;
    FT_Face face = reinterpret_cast<FT_Face>(im.face->handle());
    switch (im.kind) {
        case ClipFontKind::CidCff: {
            // A CID-keyed program takes CIDs for glyph indices; another one
            // numbers its glyphs by CID.
            return metrics.cid_of(code).value_or(0);
        }
        case ClipFontKind::CidTrueType: {
            const std::uint32_t cid = metrics.cid_of(code).value_or(0);
            if (im.cid_to_gid.empty()) return cid;
            // The map holds two bytes per CID, high byte first. CID 5 reads bytes 10 and 11, and
            // 0x01 0x2C there gives glyph 300. A CID whose pair is not wholly inside the map shows
            // glyph 0.
            const std::size_t at = std::size_t{cid} * 2;
            if (at + 1 >= im.cid_to_gid.size()) return 0;
            return std::uint32_t{im.cid_to_gid[at]} << 8 | im.cid_to_gid[at + 1];
        }
        case ClipFontKind::SimpleTrueType: {
            if (code > 255) return 0;
            std::uint32_t gid = 0;
            char32_t u = im.base[code];
            if (!im.names[code].empty())
                if (auto v = dovel_fonts::pdf::glyph_unicode(im.names[code])) u = *v;
            // Each step runs only while gid is 0, meaning not found. Code 0x41 is looked up by its
            // Unicode value in table (3,1) unless the font is symbolic, then in the symbol table
            // (3,0) as 0x41 and as 0xF041, since symbol fonts often place their codes from 0xF000
            // up, then in the Macintosh table (1,0). The glyph name comes last.
            if (!im.symbolic && u != 0) gid = char_in_cmap(face, 3, 1, u);
            if (gid == 0) gid = char_in_cmap(face, 3, 0, code);
            if (gid == 0) gid = char_in_cmap(face, 3, 0, 0xF000 + code);
            if (gid == 0) gid = char_in_cmap(face, 1, 0, code);
            if (gid == 0 && !im.names[code].empty()) {
                std::string name = im.names[code];
                gid = FT_Get_Name_Index(face, name.data());
            }
            return gid;
        }
        case ClipFontKind::SimpleType1: {
            if (code > 255) return 0;
            if (!im.names[code].empty()) {
                std::string name = im.names[code];
                if (std::uint32_t gid = FT_Get_Name_Index(face, name.data())) return gid;
            }
            std::uint32_t gid = 0;
            if (im.has_encoding && im.base[code] != 0) gid = char_in_map(face, FT_ENCODING_UNICODE, im.base[code]);
            if (gid == 0 && !im.has_encoding) {
                for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT,
                                      FT_ENCODING_ADOBE_LATIN_1})
                    if ((gid = char_in_map(face, e, code)) != 0) break;
            }
            return gid;
        }
    }
    return std::nullopt;
}

const GlyphPath* ClipFont::outline(std::uint32_t code, const dovel_fonts::pdf::Metrics& metrics, bool& too_long) {
    Impl& im = *impl_;
    too_long = false;
    if (auto it = im.glyphs.find(code); it != im.glyphs.end()) return it->second ? &*it->second : nullptr;
    std::optional<GlyphPath> read;
    if (auto gid = glyph_of(code, metrics)) {
        FT_Face face = reinterpret_cast<FT_Face>(im.face->handle());
        // A CID-keyed program is asked by CID, which FreeType maps itself.
        const bool in_range = im.cid_keyed || *gid < im.face->num_glyphs();
        // Glyph 0 stands in for an index past the end of the program. CIDs skip that check because
        // they can exceed the glyph count: a subset of 50 glyphs may still contain CID 7000.
        const std::uint32_t index = in_range ? *gid : 0;
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            GlyphPath path;
            Decomposer d{&path, im.scale};
            const bool decomposed = FT_Outline_Decompose(&face->glyph->outline, &kClipOutlineFuncs, &d) == 0;
            // Returns before the cache is touched, so a later request for the same code decomposes
            // again and sets too_long again. A cached null would lose the reason.
            if (d.too_long) {
                too_long = true;
                return nullptr;
            }
            if (decomposed) {
                if (d.open) path.push_back(OutlineSegment{OutlineSegment::Close, {}, {}});
                bool finite = true;
                for (const OutlineSegment& s : path)
                    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(s.x[k]) && std::isfinite(s.y[k]);
                if (finite) read = std::move(path);
            }
        }
    }
    const std::size_t pieces = read ? read->size() : 0;
    // The whole cache goes when either limit would be passed: with 990,000 pieces held, an outline
    // of 15,000 empties it and the count restarts at 15,000. Growth of an unordered_map leaves its
    // elements in place, so this clearing is what ends the life of pointers returned earlier;
    // callers must not hold one across another request.
    if (im.glyphs.size() >= kMaxCachedGlyphs || im.cached_segments + pieces > kMaxCachedSegments) {
        im.glyphs.clear();
        im.cached_segments = 0;
    }
    im.cached_segments += pieces;
    auto [it, _] = im.glyphs.emplace(code, std::move(read));
    return it->second ? &*it->second : nullptr;
}

}  // namespace dovel_redact::interp
