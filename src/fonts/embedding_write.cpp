// Embedding font programs as Type 0 fonts (Identity-H): the whole program,
// or a glyph mapping in which code n + 1 shows the n-th mapped glyph.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_TRUETYPE_TABLES_H

#include "cos/utf8.h"
#include "fonts/cff_order.h"
#include "fonts/embedding.h"
#include "fonts/pdf/glyph_names.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/to_unicode.h"

namespace dovel_fonts::embedding {

namespace {


using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using pdf::ByteView;
using pdf::tag;

Object name(std::string_view n) { return Object::name(n); }
Object ref(std::uint32_t num) { return Object::reference(num, 0); }

// A BaseFont from a face name: printable ASCII without delimiters or blanks.
std::string base_font_name(std::string_view face_name) {
    // Works byte by byte, so every byte of a multi-byte UTF-8 character is dropped: "Noto Sans"
    // becomes "NotoSans", and a name written wholly in a non-Latin script leaves nothing.
    std::string out;
    for (char c : face_name) {
        const auto u = static_cast<unsigned char>(c);
        // The range test comes first so that a zero byte never reaches strchr, which would match
        // it against the terminator of the delimiter list.
        if (u <= 0x20 || u >= 0x7F || std::strchr("()<>[]{}/%#", c)) continue;
        out.push_back(c);
    }
    // A PDF name used as BaseFont should not be empty, hence the fixed fallback.
    return out.empty() ? "Font" : out;
}

// The first "<prefix><n>" (n from 1) that `fonts` does not hold.
std::string new_resource_name(const Dict& fonts, std::string_view prefix) {
    // Gaps are filled: with DVFull1 and DVFull3 taken, the result is DVFull2. The loop ends
    // because the dictionary holds finitely many keys.
    for (std::size_t n = 1;; ++n) {
        std::string candidate = fmt::format("{}{}", prefix, n);
        if (!fonts.contains(candidate)) return candidate;
    }
}


// How the embedded program is stored.
enum class FileKind : std::uint8_t { TrueType, OpenType, BareCff };

// Most objects added since opening that are looked at for the same program.
constexpr std::size_t kMaxReuseVisits = 65'536;

// A font program stream of this kind holding these very bytes: stored plain,
// or a compressed TrueType program whose /Length1 gives its size.
bool same_program(const Object& object, ByteView program, FileKind kind) {
    const Stream* s = object.as_stream();
    if (!s) return false;
    const auto subtype = s->dict.name("Subtype");
    // The stream's /Subtype has to fit the kind: none for TrueType, the exact name for the two CFF
    // forms. Equal bytes under another subtype do not count as a match.
    switch (kind) {
        case FileKind::TrueType: if (subtype) return false; break;
        case FileKind::OpenType: if (subtype != "OpenType") return false; break;
        case FileKind::BareCff: if (subtype != "CIDFontType0C") return false; break;
    }
    // Sizes are compared before contents, and a stream that shares the caller's buffer is accepted
    // by its pointer without reading the bytes.
    auto same = [&](ByteView data) {
        return data.size() == program.size() &&
               (data.data() == program.data() || std::memcmp(data.data(), program.data(), data.size()) == 0);
    };
    if (!s->dict.contains("Filter")) return same(s->data.view());
    // Length1 is checked before decoding, so a program of another size costs no decompression. CFF
    // programs have no such size entry to test, so a filtered one is never matched.
    if (kind != FileKind::TrueType || s->dict.int_("Length1") != static_cast<std::int64_t>(program.size())) return false;
    auto decoded = s->decoded_within(program.size());
    return decoded && same(*decoded);
}

// A font program stream already in the document with these very bytes: one
// that a font of `fonts` names, or one added since the document was opened
// (the latest first).
std::optional<std::uint32_t> existing_program(const Document& doc, const Dict& fonts, ByteView program,
                                              FileKind kind) {
    // One budget for both searches below: what the fonts of `fonts` use up is no longer available
    // for the added objects.
    std::size_t compared = 0;
    auto check = [&](const Object& candidate) -> std::optional<std::uint32_t> {
        auto r = candidate.as_ref();
        // A direct value is turned away before the counter moves, since there would be no object
        // number to return. Once the budget is spent, each later call answers "not found".
        if (!r || ++compared > kMaxReuseCandidates) return std::nullopt;
        auto object = doc.resolve(candidate);
        if (object && same_program(*object, program, kind)) return r->num;
        return std::nullopt;
    };
    // Must stay in step with the key that descriptor_dict writes for the same kind, or programs
    // embedded earlier would not be found through their fonts.
    const char* file_key = kind == FileKind::TrueType ? "FontFile2" : "FontFile3";
    for (const auto& [key, value] : fonts) {
        auto font = doc.dict(value);
        if (!font) continue;
        // A simple font's descriptor, or its first descendant's.
        std::optional<Dict> holder = font;
        if (const Object* descendants = font->get("DescendantFonts")) {
            auto list = doc.resolve(*descendants);
            const Array* array = list ? list->as_array() : nullptr;
            // An empty or malformed descendant list clears the holder, so that font is skipped
            // instead of falling back to the Type 0 dictionary.
            holder = array && !array->empty() ? doc.dict((*array)[0]) : std::nullopt;
        }
        const Object* fd = holder ? holder->get("FontDescriptor") : nullptr;
        auto descriptor = fd ? doc.dict(*fd) : std::nullopt;
        if (!descriptor) continue;
        if (const Object* file = descriptor->get(file_key))
            if (auto found = check(*file)) return found;
    }
    const auto added = doc.modified_objects();
    std::size_t visited = 0;
    // Runs backwards over the added objects, which makes a program embedded a moment ago one of
    // the first hits. This covers fonts added through a different font dictionary than `fonts`.
    for (auto it = added.rbegin(); it != added.rend() && ++visited <= kMaxReuseVisits; ++it) {
        auto object = doc.get(*it, doc.generation(*it));
        const Stream* s = object ? object->as_stream() : nullptr;
        // Streams of another length and filtered ones are passed over without touching the
        // comparison budget; they count only as visits.
        if (!s || s->data.size() != program.size() || s->dict.contains("Filter")) continue;
        if (++compared > kMaxReuseCandidates) break;
        if (same_program(*object, program, kind)) return *it;
    }
    return std::nullopt;
}

// /W from (code, width) pairs in code order: runs of consecutive codes.
Array widths_array(const std::vector<std::pair<std::uint32_t, std::int64_t>>& widths) {
    // For (1, 500), (2, 600), (5, 250) the result is [1 [500 600] 5 [250]]. The pairs have to
    // ascend without repeats; the callers get this from a std::map or from counting upwards.
    Array w;
    std::size_t i = 0;
    while (i < widths.size()) {
        Array run;
        const std::uint32_t first = widths[i].first;
        std::uint32_t next = first;
        // The first pass always succeeds because `next` starts at the current code, so each outer
        // round consumes at least one pair.
        while (i < widths.size() && widths[i].first == next) {
            run.push_back(Object(widths[i].second));
            ++next;
            ++i;
        }
        w.push_back(Object(static_cast<std::int64_t>(first)));
        w.push_back(Object(std::move(run)));
    }
    return w;
}

// A validated program opened for reading metrics. The face is opened over borrowed bytes, so the
// program has to outlive this object; both embedding functions hold it until add_type0 has
// returned.
struct Opened {
    pdf::FtFace face;
    bool truetype;  // glyf outlines (else CFF)
};


// Validation runs before FreeType sees the bytes. The outline type is then decided by the presence
// of a glyf table, not by the header or a file name.
std::expected<Opened, FontError> open_for_embedding(ByteView program) {
    if (auto ok = validate(program); !ok) return std::unexpected(ok.error());
    auto face = pdf::FtFace::open_borrowed(program, pdf::Maps::ProgramOwn);
    if (!face) return std::unexpected(FontError(pdf::FtFace::open_error(program)));
    const bool truetype = pdf::sfnt_table(program, tag("glyf")).has_value();
    return Opened{std::move(*face), truetype};
}

// Rounds to nearest, halves away from zero: 1229 units at 2048 per em give 600.1, stored as 600,
// and -434 give -211.9, stored as -212.
std::int64_t thousandths(double units, double upem) { return static_cast<std::int64_t>(std::lround(units * 1000.0 / upem)); }

// The width of a glyph in thousandths of the em.
std::int64_t glyph_width(const pdf::FtFace& face, std::uint32_t gid) {
    // A glyph whose advance cannot be read gets width 0 instead of failing the whole embedding.
    return thousandths(double(face.advance(gid).value_or(0)), face.units_per_em());
}

// Builds the dictionary but does not add it to the document. `program` is the object number of the
// font program stream, which therefore has to exist first.
Dict descriptor_dict(const pdf::FtFace& ft, const std::string& base, FileKind kind, std::uint32_t program) {
    FT_Face face = reinterpret_cast<FT_Face>(ft.handle());
    const double upem = ft.units_per_em();
    Dict d;
    d.set("Type", name("FontDescriptor"));
    d.set("FontName", name(base));
    std::int64_t flags = 32;  // nonsymbolic
    // FreeType returns null for a table the font lacks, as with bare CFF, so each use of `post`
    // and `os2` below is guarded.
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The angle is 16.16 fixed point: a raw value of -786432 is -12 degrees.
    double italic = post ? double(post->italicAngle) / 65536.0 : 0;
    if (!std::isfinite(italic)) italic = 0;
    // Bit value 1 marks a fixed-pitch font and 64 an italic one, so a monospaced italic ends up
    // with 32 + 1 + 64 = 97.
    if (post && post->isFixedPitch) flags |= 1;
    if (italic != 0) flags |= 64;
    d.set("Flags", Object(flags));
    Array bbox;
    for (FT_Pos v : {face->bbox.xMin, face->bbox.yMin, face->bbox.xMax, face->bbox.yMax})
        bbox.push_back(Object(thousandths(double(v), upem)));
    d.set("FontBBox", Object(std::move(bbox)));
    d.set("ItalicAngle", Object(std::round(italic * 100) / 100));
    d.set("Ascent", Object(thousandths(face->ascender, upem)));
    d.set("Descent", Object(thousandths(face->descender, upem)));
    // sCapHeight exists only from version 2 of the OS/2 table. Older tables, a missing one or a
    // zero value fall back to the ascender.
    const double cap = os2 && os2->version >= 2 && os2->sCapHeight > 0 ? os2->sCapHeight : face->ascender;
    d.set("CapHeight", Object(thousandths(cap, upem)));
    // A constant, not measured from the font.
    d.set("StemV", Object(std::int64_t{80}));
    d.set(kind == FileKind::TrueType ? "FontFile2" : "FontFile3", ref(program));
    return d;
}

// What the embedding functions hand to add_type0. Codes ascend in both lists. The optional map
// holds two bytes per code, high byte first, starting at code 0, and is used only with TrueType
// outlines.
struct Layout {
    std::vector<std::pair<std::uint32_t, std::int64_t>> widths;          // code -> width
    std::vector<std::pair<std::uint32_t, std::string>> texts;           // code -> text
    std::optional<std::vector<std::uint8_t>> cid_to_gid;                // none: Identity
};

// Adds the objects bottom up, because each dictionary needs the number of the one it refers to:
// program, descriptor, CID font, ToUnicode, then the Type 0 font. `opened` supplies the metrics
// and `program` the bytes; for remapped CFF they come from different programs. `fonts` changes
// only at the end.
std::string add_type0(Document& doc, Dict& fonts, const Program& program, const Opened& opened,
                      std::string_view face_name, std::string_view prefix, const Layout& layout) {
    // The header test is made on the bytes to be stored, not on the face: a CFF program rebuilt
    // from an OpenType font is bare although `opened` came from an sfnt file.
    const FileKind kind = opened.truetype ? FileKind::TrueType
                          : pdf::sfnt_header_ok(*program) ? FileKind::OpenType
                                                          : FileKind::BareCff;
    const std::string base = base_font_name(face_name);
    std::uint32_t file = 0;
    // Only the program stream is shared. The descriptor, widths and text map are written anew on
    // each call.
    if (auto found = existing_program(doc, fonts, *program, kind)) {
        file = *found;
    } else {
        Dict fd;
        if (kind == FileKind::TrueType) fd.set("Length1", Object(static_cast<std::int64_t>(program->size())));
        else fd.set("Subtype", name(kind == FileKind::OpenType ? "OpenType" : "CIDFontType0C"));
        fd.set("Length", Object(static_cast<std::int64_t>(program->size())));
        // Stored without a filter, which lets existing_program compare the raw stream bytes when
        // the same program is embedded again.
        file = doc.add(Object(Stream{std::move(fd), dovel_cos::bytes::Bytes(program, 0, program->size())}));
    }
    const std::uint32_t descriptor = doc.add(Object(descriptor_dict(opened.face, base, kind, file)));
    Dict cid;
    cid.set("Type", name("Font"));
    cid.set("Subtype", name(opened.truetype ? "CIDFontType2" : "CIDFontType0"));
    cid.set("BaseFont", name(base));
    Dict info;
    info.set("Registry", Object(PdfString::from_bytes("Adobe")));
    info.set("Ordering", Object(PdfString::from_bytes("Identity")));
    info.set("Supplement", Object(std::int64_t{0}));
    cid.set("CIDSystemInfo", Object(std::move(info)));
    cid.set("FontDescriptor", ref(descriptor));
    // Codes missing from /W get width 0; without this entry the PDF default of 1000 would apply.
    cid.set("DW", Object(std::int64_t{0}));
    cid.set("W", Object(widths_array(layout.widths)));
    // CIDToGIDMap is meaningful only for CIDFontType2. With CFF outlines the font program itself
    // determines which glyph a CID selects.
    if (opened.truetype) {
        if (layout.cid_to_gid)
            cid.set("CIDToGIDMap", ref(doc.add(Object(Stream::flate(Dict(), *layout.cid_to_gid)))));
        else
            cid.set("CIDToGIDMap", name("Identity"));
    }
    const std::uint32_t cid_font = doc.add(Object(std::move(cid)));
    const std::string cmap = to_unicode_cmap(layout.texts);
    const std::uint32_t to_unicode = doc.add(Object(Stream::flate(
        Dict(), std::span(reinterpret_cast<const std::uint8_t*>(cmap.data()), cmap.size()))));
    Dict font;
    font.set("Type", name("Font"));
    font.set("Subtype", name("Type0"));
    font.set("BaseFont", name(base));
    // Identity-H reads two bytes per character and takes them as the CID, which is why codes above
    // 0xFFFF are left out everywhere.
    font.set("Encoding", name("Identity-H"));
    Array descendants;
    descendants.push_back(ref(cid_font));
    font.set("DescendantFonts", Object(std::move(descendants)));
    font.set("ToUnicode", ref(to_unicode));
    const std::uint32_t font_ref = doc.add(Object(std::move(font)));
    std::string resource = new_resource_name(fonts, prefix);
    fonts.set(resource, ref(font_ref));
    return resource;
}

// A program that belongs to a known face is returned as that face's own shared buffer, saving the
// copy. Other bytes are copied, so the result does not depend on the caller's span.
Program shared_copy(std::span<const std::uint8_t> program) {
    if (const TrelkFont* face = trelk::face_of_program(program)) return face->program();
    return std::make_shared<const std::vector<std::uint8_t>>(program.begin(), program.end());
}

}  // namespace

// Embeds the whole program so that a code is the glyph index, or the CID in a CID-keyed CFF font.
// It collects widths and texts first and calls add_type0 last, so an error leaves both `doc` and
// `fonts` unchanged.
std::expected<std::string, FontError> embed(Document& doc, Dict& fonts, const Program& program,
                                            std::string_view face_name) {
    static const std::vector<std::uint8_t> kEmpty;
    // A null program is treated as zero bytes and left to validation instead of being
    // dereferenced. The vector is static so that the view stays valid.
    const ByteView bytes = program ? ByteView(*program) : ByteView(kEmpty);
    auto opened = open_for_embedding(bytes);
    if (!opened) return std::unexpected(opened.error());
    FT_Face face = reinterpret_cast<FT_Face>(opened->face.handle());
    FT_Bool cid_keyed = 0;
    if (!opened->truetype) FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed);
    // In a CID-keyed CFF font a viewer finds the glyph through the CID, which may differ from the
    // glyph index. When the lookup fails, or the font is not CID-keyed, the index itself is the
    // code.
    auto code_of = [&](std::uint32_t gid) -> std::uint32_t {
        FT_UInt cid = gid;
        if (cid_keyed && FT_Get_CID_From_Glyph_Index(face, gid, &cid) != 0) cid = gid;
        return cid;
    };
    Layout layout;
    // The map gives the ascending order that widths_array needs. emplace keeps the first entry, so
    // if two glyphs yield the same code, the lower glyph index sets the width.
    std::map<std::uint32_t, std::int64_t> widths;
    const std::uint32_t glyphs = opened->face.num_glyphs();
    for (std::uint32_t gid = 0; gid < glyphs; ++gid) {
        const std::uint32_t code = code_of(gid);
        if (code <= 0xFFFF) widths.emplace(code, glyph_width(opened->face, gid));
    }
    // Every mapped character of each glyph: the glyph's code carries the
    // character its name names (else the lowest); with TrueType outlines the
    // others get codes of their own after the glyphs.
    std::map<std::uint32_t, std::vector<char32_t>> chars_of;
    opened->face.each_mapping(0x110000, [&](char32_t c, std::uint32_t gid) {
        // Symbol fonts map their characters into the private range U+F000 to U+F0FF; folding turns
        // U+F041 into U+0041, so the extracted text is "A".
        if (opened->face.preferred_is_symbol() && c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
        chars_of[gid].push_back(c);
    });
    std::map<std::uint32_t, std::string> texts;
    std::vector<std::uint8_t> cid_to_gid;
    // The first code above all glyph indices, so extra codes cannot collide with the glyphs' own.
    std::uint32_t next_code = glyphs;
    auto text_of = [](char32_t c) {
        std::string t;
        dovel_cos::utf8::append(c, t);
        return t;
    };
    for (auto& [gid, chars] : chars_of) {
        // Sorting puts the lowest character in front. Duplicates, which symbol folding can
        // produce, have to go or a character would receive several codes.
        std::sort(chars.begin(), chars.end());
        chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
        char32_t own = chars.front();
        char glyph_name[64] = {};
        // The name is consulted only when there is a choice to make.
        if (chars.size() > 1 && FT_HAS_GLYPH_NAMES(face) &&
            FT_Get_Glyph_Name(face, gid, glyph_name, sizeof glyph_name) == 0) {
            if (auto named = pdf::glyph_unicode(glyph_name))
                if (std::find(chars.begin(), chars.end(), *named) != chars.end()) own = *named;
        }
        const std::uint32_t code = code_of(gid);
        if (code <= 0xFFFF) texts.emplace(code, text_of(own));
        // Extra codes work through CIDToGIDMap, which CFF outlines do not have, so there the other
        // characters of a glyph get no code.
        if (!opened->truetype) continue;
        for (char32_t c : chars) {
            if (c == own || next_code > 0xFFFF) continue;
            // The map is built at the first extra code, beginning with an identity entry for each
            // glyph. If no extra code is needed it stays empty and the font uses the name
            // Identity.
            if (cid_to_gid.empty()) {
                cid_to_gid.resize(2 * std::size_t{glyphs});
                for (std::uint32_t g = 0; g < glyphs; ++g) {
                    cid_to_gid[2 * g] = static_cast<std::uint8_t>(g >> 8);
                    cid_to_gid[2 * g + 1] = static_cast<std::uint8_t>(g);
                }
            }
            // Appending lands exactly at byte 2 * next_code, since the map starts with `glyphs`
            // entries and grows by one per code. In a font of 300 glyphs, the first extra code is
            // 300, at bytes 600 and 601. Appending and counting must stay together.
            cid_to_gid.push_back(static_cast<std::uint8_t>(gid >> 8));
            cid_to_gid.push_back(static_cast<std::uint8_t>(gid));
            widths.emplace(next_code, glyph_width(opened->face, gid));
            texts.emplace(next_code, text_of(c));
            ++next_code;
        }
    }
    layout.widths.assign(widths.begin(), widths.end());
    layout.texts.assign(texts.begin(), texts.end());
    if (!cid_to_gid.empty()) layout.cid_to_gid = std::move(cid_to_gid);
    return add_type0(doc, fonts, program, *opened, face_name, "DVFull", layout);
}

// Validates before shared_copy, so a bad program is refused without being copied.
std::expected<std::string, FontError> embed(Document& doc, Dict& fonts, std::span<const std::uint8_t> program,
                                            std::string_view face_name) {
    if (auto ok = validate(program); !ok) return std::unexpected(ok.error());
    return embed(doc, fonts, shared_copy(program), face_name);
}

// Code 0 is left unassigned, so mappings to glyphs 40 and 7 give code 1 for glyph 40 and code 2
// for glyph 7. A glyph may appear repeatedly, each time with its own code and text. As in embed,
// the errors all come before the document is touched.
std::expected<std::string, FontError> embed_mapping(Document& doc, Dict& fonts, const Program& program,
                                                    std::string_view base_font,
                                                    std::span<const GlyphMapping> mappings) {
    static const std::vector<std::uint8_t> kEmpty;
    const ByteView bytes = program ? ByteView(*program) : ByteView(kEmpty);
    auto opened = open_for_embedding(bytes);
    if (!opened) return std::unexpected(opened.error());
    // Checked before codes are handed out: with the last code equal to the number of mappings,
    // each one still fits in two bytes.
    if (mappings.size() > kMaxMappings)
        return std::unexpected(FontError("the glyph mapping has more than 65,535 glyphs"));
    Layout layout;
    // One entry more than there are mappings, zero-filled, so that code 0 shows glyph 0. For
    // glyphs 40 and 7 the bytes end up as 00 00 00 28 00 07.
    std::vector<std::uint8_t> cid_to_gid(2 * (mappings.size() + 1), 0);
    const std::uint32_t glyphs = opened->face.num_glyphs();
    for (std::size_t n = 0; n < mappings.size(); ++n) {
        const std::uint32_t gid = mappings[n].glyph;
        if (gid >= glyphs || gid > 0xFFFF)
            return std::unexpected(FontError(fmt::format("glyph {} is not in the font program", gid)));
        const auto code = static_cast<std::uint32_t>(n + 1);
        cid_to_gid[2 * code] = static_cast<std::uint8_t>(gid >> 8);
        cid_to_gid[2 * code + 1] = static_cast<std::uint8_t>(gid);
        // The codes are consecutive from 1, so /W comes out as a single run.
        layout.widths.emplace_back(code, glyph_width(opened->face, gid));
        layout.texts.emplace_back(code, mappings[n].text);
    }
    // TrueType keeps the program unchanged and puts the mapping in CIDToGIDMap, so several
    // mappings of one font can share a single program stream.
    if (opened->truetype) {
        layout.cid_to_gid = std::move(cid_to_gid);
        return add_type0(doc, fonts, program, *opened, base_font, "DVMap", layout);
    }
    // CFF outlines: a program of the mapped glyphs in code order, whose
    // glyph indices are the CIDs.
    auto table = pdf::sfnt_table(bytes, tag("CFF "));
    if (!table) return std::unexpected(FontError("the font program has no glyph outlines that can be embedded"));
    std::vector<std::uint32_t> order;
    order.reserve(mappings.size());
    // Glyph indices are passed in mapping order with no entry for code 0. The widths and texts
    // above count from 1, so the first mapped glyph has to be glyph 1 of the rebuilt program.
    for (const GlyphMapping& m : mappings) order.push_back(m.glyph);
    auto reordered = cff::reorder(*table, order);
    if (!reordered) return std::unexpected(reordered.error());
    auto cff_program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*reordered));
    // `opened` is still the face of the full font: the descriptor's metrics come from there, while
    // the stored bytes are the rebuilt ones.
    return add_type0(doc, fonts, cff_program, *opened, base_font, "DVMap", layout);
}

std::expected<std::string, FontError> embed_mapping(Document& doc, Dict& fonts,
                                                    std::span<const std::uint8_t> program,
                                                    std::string_view base_font,
                                                    std::span<const GlyphMapping> mappings) {
    // As with the span form of embed, the program is checked before it is copied; the mappings are
    // checked later, in the call below.
    if (auto ok = validate(program); !ok) return std::unexpected(ok.error());
    return embed_mapping(doc, fonts, shared_copy(program), base_font, mappings);
}

}  // namespace dovel_fonts::embedding
