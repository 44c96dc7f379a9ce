#include "preflight/font_embed.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cos/document/document.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/unicode.h"
#include "fonts/std14.h"
#include "fonts/tables/tables.h"
#include "platform/input.h"
#include "model/pages.h"
#include "preflight/direct.h"
#include "preflight/objects.h"
#include "preflight/text_use.h"

namespace dovel_preflight::font_embed {

namespace {

namespace fs = std::filesystem;
using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_fonts::std14::Std14;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The URW files of the standard faces, in the order of Std14's faces.
constexpr std::array<std::string_view, 14> kUrwFiles = {
    "NimbusSans-Regular.otf",   "NimbusSans-Bold.otf",      "NimbusSans-Italic.otf",
    "NimbusSans-BoldItalic.otf", "NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf",
    "NimbusRoman-Italic.otf",   "NimbusRoman-BoldItalic.otf", "NimbusMonoPS-Regular.otf",
    "NimbusMonoPS-Bold.otf",    "NimbusMonoPS-Italic.otf",  "NimbusMonoPS-BoldItalic.otf",
    "StandardSymbolsPS.otf",    "D050000L.otf",
};

// A face found for a font: the whole sfnt file, and whether its outlines
// are a CFF program (embedded bare, as Type1C) rather than TrueType ones.
struct Face {
    Bytes file;
    std::string path;
    bool cff = false;
    std::optional<Std14> standard;
};

std::optional<Bytes> read_face(const fs::path& path) {
    auto bytes = dovel_platform::input::read_input_bytes(path, kMaxFaceBytes);
    if (!bytes) return std::nullopt;
    if (!dovel_fonts::embedding::validate(*bytes)) return std::nullopt;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

Face make_face(Bytes file, std::string path, std::optional<Std14> standard) {
    const auto view = std::span<const std::uint8_t>(*file);
    const bool cff = dovel_fonts::pdf::sfnt_table(view, dovel_fonts::pdf::tag("CFF ")).has_value() &&
                     !dovel_fonts::pdf::sfnt_table(view, dovel_fonts::pdf::tag("glyf")).has_value();
    return Face{std::move(file), std::move(path), cff, standard};
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The TrueType and OpenType files below the folders whose file name has
// the key `want` (alone or with "regular"), sorted; within the walk's
// budgets, links to folders never followed.
std::vector<fs::path> named_files(const std::string& want) {
    std::vector<fs::path> out;
    std::size_t entries = 0;
    std::vector<std::pair<fs::path, int>> pending;
    for (const auto& f : installed_folders()) pending.emplace_back(f, 0);
    while (!pending.empty() && entries < kMaxFolderEntries) {
        const auto [folder, depth] = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator() && entries < kMaxFolderEntries; it.increment(ec)) {
            ++entries;
            const auto& e = *it;
            std::error_code sec;
            if (e.is_symlink(sec) && e.is_directory(sec)) continue;
            if (e.is_directory(sec)) {
                if (depth + 1 < kMaxFolderDepth) pending.emplace_back(e.path(), depth + 1);
                continue;
            }
            const std::string ext = lower(e.path().extension().string());
            if (ext != ".ttf" && ext != ".otf") continue;
            const std::string key = dovel_fonts::embedding::face_key(e.path().stem().string());
            if (key == want || key == want + "regular") out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The installed face whose file and PostScript name are the font's name.
std::optional<Face> installed_face(std::string_view base) {
    const std::string want = dovel_fonts::embedding::face_key(base);
    if (want.empty()) return std::nullopt;
    for (const auto& path : named_files(want)) {
        auto file = read_face(path);
        if (!file) continue;
        const auto names = dovel_fonts::embedding::names(**file);
        if (!names || dovel_fonts::embedding::face_key(names->postscript) != want) continue;
        return make_face(std::move(*file), path.string(), std::nullopt);
    }
    return std::nullopt;
}

// The standard family whose metrics a font family was drawn to share, for
// the name of a font of that family ("LiberationSans-Bold" is
// "helveticabold"); none for other names.
std::optional<std::string> metric_alias(std::string_view base) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kClones = {{
        {"liberationsans", "helvetica"},
        {"liberationserif", "times"},
        {"liberationmono", "courier"},
    }};
    const std::string key = dovel_fonts::embedding::face_key(base);
    for (const auto& [clone, standard] : kClones)
        if (key.starts_with(clone)) return std::string(standard) + key.substr(clone.size());
    return std::nullopt;
}

// The URW file of a standard face, when it holds a CFF program.
std::optional<Face> standard_face(Std14 standard) {
    const fs::path path = fs::path(kUrwDir) / kUrwFiles[standard.index()];
    auto file = read_face(path);
    if (!file) return std::nullopt;
    Face f = make_face(std::move(*file), path.string(), standard);
    if (!f.cff) return std::nullopt;
    return f;
}

// The face of a font name: a standard face by its family name, else an
// installed face, else the standard face of the family whose metrics the
// font's family shares.
std::optional<Face> face_for(std::string_view base) {
    if (const auto m = Std14::recognise(base); m && !m->approximate) return standard_face(m->face);
    if (auto installed = installed_face(base)) return installed;
    if (const auto alias = metric_alias(base))
        if (const auto m = Std14::recognise(*alias); m && !m->approximate) return standard_face(m->face);
    return std::nullopt;
}

bool has_program(const Dict& descriptor) {
    return descriptor.contains("FontFile") || descriptor.contains("FontFile2") || descriptor.contains("FontFile3");
}

// The base encoding a font's /Encoding names: a table, or none for the
// font program's own.
std::optional<dovel_fonts::tables::Table> table_named(const Object& o) {
    using dovel_fonts::tables::Table;
    if (o.is_name("WinAnsiEncoding")) return Table::WinAnsi;
    if (o.is_name("MacRomanEncoding")) return Table::MacRoman;
    if (o.is_name("MacExpertEncoding")) return Table::MacExpert;
    if (o.is_name("StandardEncoding")) return Table::Standard;
    return std::nullopt;
}

// The glyph name of each code, from the font's encoding over `fallback`.
std::array<std::string, 256> code_names(const Lookup& lookup, const Dict& font, dovel_fonts::tables::Table fallback) {
    std::array<std::string, 256> out;
    auto table = fallback;
    const Held enc = resolved_entry(lookup, font, "Encoding");
    const Dict* d = dict_of(*enc);
    if (const auto t = table_named(*enc)) table = *t;
    if (d != nullptr)
        if (const auto t = table_named(*resolved_entry(lookup, *d, "BaseEncoding"))) table = *t;
    for (std::uint32_t c = 0; c < 256; ++c)
        if (const auto n = dovel_fonts::tables::encoding_name(table, static_cast<std::uint8_t>(c))) out[c] = *n;
    if (d == nullptr) return out;
    const Held diffs = resolved_entry(lookup, *d, "Differences");
    const auto* a = diffs->as_array();
    if (a == nullptr) return out;
    std::int64_t code = -1;
    for (const auto& e : *a) {
        if (const auto i = e.as_int()) {
            code = *i;
        } else if (const auto n = e.as_name(); n && code >= 0 && code < 256) {
            out[static_cast<std::size_t>(code++)] = std::string(*n);
        }
    }
    return out;
}

// Whether the font's encoding is WinAnsi or MacRoman (or, for a TrueType
// font becoming a Type 1 font, StandardEncoding, written or taken for a
// non-symbolic font without /Encoding), by name or as the base of its
// differences: the encodings a simple font keeps when its program changes
// kind. Both kinds read a code of these through its glyph name; a TrueType
// font of StandardEncoding is no PDF/A font, so the change goes only that
// way.
bool standard_encoding(const Lookup& lookup, const Dict& font, bool to_type1) {
    if (to_type1 && !font.contains("Encoding")) return true;
    const Held enc = resolved_entry(lookup, font, "Encoding");
    auto latin = [&](const Object& o) {
        return o.is_name("WinAnsiEncoding") || o.is_name("MacRomanEncoding") ||
               (to_type1 && o.is_name("StandardEncoding"));
    };
    if (latin(*enc)) return true;
    const Dict* d = dict_of(*enc);
    return d != nullptr && latin(*resolved_entry(lookup, *d, "BaseEncoding"));
}

// A program's metrics for widths and a descriptor.
struct Program {
    dovel_fonts::pdf::FtFace ft;
    FT_Face face() const { return reinterpret_cast<FT_Face>(ft.handle()); }
    double scale() const { return 1000.0 / std::max<std::uint16_t>(ft.units_per_em(), 1); }
};

std::optional<std::uint32_t> glyph_of(const Program& p, const Face& face, const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A CFF program's glyphs are found by name (the encoding tables'
    // "nbspace" and "sfthyphen" are PDF's WinAnsi space and hyphen),
    // TrueType glyphs through the name's character.
    std::uint32_t g = 0;
    if (face.cff) {
        const std::string n = name == "nbspace" ? "space" : name == "sfthyphen" ? "hyphen" : name;
        g = FT_Get_Name_Index(p.face(), const_cast<char*>(n.c_str()));
    } else {
        const auto text = dovel_fonts::tables::glyph_list_text(name);
        if (!text || text->size() != 1) return std::nullopt;
        g = p.ft.map_char((*text)[0]);
    }
    if (g == 0) return std::nullopt;
    return g;
}

// The glyph name of each code of the font for the face: its encoding over
// StandardEncoding, or over the Symbol or ZapfDingbats face's own.
std::array<std::string, 256> face_code_names(const Lookup& lookup, const Dict& font, const Face& face) {
    using dovel_fonts::tables::Table;
    Table fallback = Table::Standard;
    if (face.standard == Std14(Std14::Symbol)) fallback = Table::Symbol;
    if (face.standard == Std14(Std14::ZapfDingbats)) fallback = Table::ZapfDingbats;
    return code_names(lookup, font, fallback);
}

// Whether the font's codes rest on the program's own encoding: no
// /Encoding, or differences without a /BaseEncoding.
bool builtin_base(const Lookup& lookup, const Dict& font) {
    if (!font.contains("Encoding")) return true;
    const Held enc = resolved_entry(lookup, font, "Encoding");
    const Dict* d = dict_of(*enc);
    return d != nullptr && !d->contains("BaseEncoding");
}

// An encoding naming every code's glyph, for a font whose codes rested on
// the face's own encoding: the CFF table of an OpenType file needn't carry
// it (the Symbol and ZapfDingbats faces' don't).
Dict spelled_encoding(const std::array<std::string, 256>& names) {
    Array differences;
    int next = -1;
    for (int c = 0; c < 256; ++c) {
        const auto& n = names[static_cast<std::size_t>(c)];
        if (n.empty()) continue;
        if (c != next) differences.emplace_back(std::int64_t{c});
        differences.emplace_back(Object::name(n));
        next = c + 1;
    }
    Dict d;
    d.set("Type", Object::name("Encoding"));
    d.set("Differences", Object(std::move(differences)));
    return d;
}

// /FirstChar, /LastChar and /Widths of the codes the encoding names.
void write_widths(const Program& p, const Face& face, const std::array<std::string, 256>& names, Dict& font) {
    std::array<std::int64_t, 256> widths{};
    int first = -1, last = -1;
    for (int c = 0; c < 256; ++c) {
        const auto g = glyph_of(p, face, names[static_cast<std::size_t>(c)]);
        if (!g) continue;
        const auto adv = p.ft.advance(*g);
        if (!adv) continue;
        widths[static_cast<std::size_t>(c)] = std::llround(static_cast<double>(*adv) * p.scale());
        if (first < 0) first = c;
        last = c;
    }
    if (first < 0) return;
    Array list;
    for (int c = first; c <= last; ++c) list.emplace_back(widths[static_cast<std::size_t>(c)]);
    font.set("FirstChar", Object(std::int64_t{first}));
    font.set("LastChar", Object(std::int64_t{last}));
    font.set("Widths", Object(std::move(list)));
}

std::int64_t scaled(const Program& p, long v) { return std::llround(static_cast<double>(v) * p.scale()); }

// A font descriptor made from the program.
Dict make_descriptor(const Program& p, const Face& face, std::string_view base) {
    const FT_Face f = p.face();
    double italic = 0;
    if (const auto post = dovel_fonts::pdf::sfnt_table(std::span<const std::uint8_t>(*face.file),
                                                        dovel_fonts::pdf::tag("post"));
        post && post->size() >= 8)
        italic = static_cast<double>(static_cast<std::int32_t>(dovel_fonts::pdf::be32(*post, 4))) / 65536.0;
    std::int64_t cap = scaled(p, f->ascender);
    if (const auto os2 = dovel_fonts::pdf::sfnt_table(std::span<const std::uint8_t>(*face.file),
                                                       dovel_fonts::pdf::tag("OS/2"));
        os2 && os2->size() >= 90 && dovel_fonts::pdf::be16(*os2, 0) >= 2)
        cap = scaled(p, static_cast<std::int16_t>(dovel_fonts::pdf::be16(*os2, 88)));
    const bool symbolic = face.standard == Std14(Std14::Symbol) || face.standard == Std14(Std14::ZapfDingbats);
    std::int64_t flags = symbolic ? 4 : 32;
    if (FT_IS_FIXED_WIDTH(f)) flags |= 1;
    if (face.standard && face.standard->index() >= Std14::TimesRoman && face.standard->index() <= Std14::TimesBoldItalic)
        flags |= 2;
    if (italic != 0) flags |= 64;
    Dict d;
    d.set("Type", Object::name("FontDescriptor"));
    d.set("FontName", Object::name(base));
    d.set("Flags", Object(flags));
    Array box;
    for (const long v : {f->bbox.xMin, f->bbox.yMin, f->bbox.xMax, f->bbox.yMax}) box.emplace_back(scaled(p, v));
    d.set("FontBBox", Object(std::move(box)));
    d.set("ItalicAngle", Object(italic));
    d.set("Ascent", Object(scaled(p, f->ascender)));
    d.set("Descent", Object(scaled(p, f->descender)));
    d.set("CapHeight", Object(cap));
    d.set("StemV", Object(std::int64_t{(f->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 140 : 80}));
    return d;
}

// The program streams added, by face file, shared by the fonts using them,
// and the faces found, by font name (none remembered too).
struct Added {
    std::map<std::string, std::uint32_t> programs;
    std::map<std::string, std::optional<Face>, std::less<>> faces;
};

const std::optional<Face>& cached_face(std::string_view base, Added& added) {
    if (const auto it = added.faces.find(base); it != added.faces.end()) return it->second;
    return added.faces.emplace(std::string(base), face_for(base)).first->second;
}

std::optional<std::uint32_t> program_stream(Document& doc, const Face& face, Added& added) {
    if (const auto it = added.programs.find(face.path); it != added.programs.end()) return it->second;
    if (added.programs.size() >= kMaxFacesEmbedded) return std::nullopt;
    const auto view = std::span<const std::uint8_t>(*face.file);
    std::uint32_t num = 0;
    if (face.cff) {
        const auto cff = dovel_fonts::pdf::sfnt_table(view, dovel_fonts::pdf::tag("CFF "));
        if (!cff) return std::nullopt;
        Dict d;
        d.set("Subtype", Object::name("Type1C"));
        num = doc.add(Object(Stream::flate(std::move(d), *cff)));
    } else {
        Dict d;
        d.set("Length1", Object(static_cast<std::int64_t>(view.size())));
        num = doc.add(Object(Stream::flate(std::move(d), view)));
    }
    added.programs.emplace(face.path, num);
    return num;
}

// Embeds one font; whether it did.
std::expected<bool, CosError> embed_one(Document& doc, const Lookup& lookup, ObjRef ref, const Dict& font,
                                        const FontUse* use, Added& added) {
    const auto subtype = font.name("Subtype");
    const auto base = font.name("BaseFont");
    if (!base || (subtype != "Type1" && subtype != "TrueType" && subtype != "MMType1")) return false;
    const auto* descriptor_value = font.get("FontDescriptor");
    const Held descriptor = descriptor_value ? lookup.held(*descriptor_value) : Held::owned(unreadable());
    const Dict* dd = dict_of(*descriptor);
    if (dd != nullptr && has_program(*dd)) return false;
    const auto& face = cached_face(*base, added);
    if (!face) return false;
    const std::int64_t flags = dd != nullptr ? resolved_entry(lookup, *dd, "Flags")->as_int().value_or(0) : 0;
    // A font flagged symbolic whose encoding is WinAnsi or MacRoman had its
    // codes drawn through their glyph names, as a face of its name was found
    // for it: with the program it becomes non-symbolic, which reads them the
    // same way (a symbolic TrueType font would read them through the
    // program's own character maps instead).
    const bool unflag = (flags & 4) != 0 && standard_encoding(lookup, font, false);
    const bool symbolic = (flags & 4) != 0 && !unflag;
    // A program of the other kind changes the font's subtype, which keeps
    // the codes' glyphs only under a Latin encoding both kinds read alike.
    // A multiple master instance is drawn by the face as a Type 1 font.
    const std::string_view target = face->cff ? "Type1" : "TrueType";
    const std::string_view kind = subtype == "MMType1" ? "Type1" : *subtype;
    if (kind != target && (symbolic || !standard_encoding(lookup, font, target == "Type1"))) return false;
    auto ft = dovel_fonts::pdf::FtFace::open_borrowed(*face->file);
    if (!ft) return false;
    const Program program{std::move(*ft)};
    if (unflag && !face->cff && (!program.ft.has_preferred() || program.ft.preferred_is_symbol())) return false;
    // Every code the text shows must reach a glyph of the program.
    const auto names = face_code_names(lookup, font, *face);
    if (use != nullptr && use->codes.size() == 256)
        for (std::size_t c = 0; c < 256; ++c)
            if (use->codes[c] && !glyph_of(program, *face, names[c])) return false;
    const auto stream = program_stream(doc, *face, added);
    if (!stream) return false;
    const char* key = face->cff ? "FontFile3" : "FontFile2";
    Dict copy = font;
    if (dd != nullptr) {
        Dict desc = *dd;
        desc.set(key, Object(ObjRef{*stream, 0}));
        // A glyph list written for another program would leave out glyphs
        // of this whole one.
        desc.remove("CharSet");
        if (unflag) desc.set("Flags", Object((flags & ~std::int64_t{4}) | 32));
        if (const auto r = descriptor_value->as_ref()) {
            const SharedObject old = doc.get(r->num, r->generation);
            if (dict_of(*old) == nullptr) return false;
            if (auto s = doc.set_existing(r->num, r->generation, Object(std::move(desc))); !s)
                return std::unexpected(s.error());
        } else {
            copy.set("FontDescriptor", Object(std::move(desc)));
        }
    } else {
        Dict desc = make_descriptor(program, *face, *base);
        desc.set(key, Object(ObjRef{*stream, 0}));
        copy.set("FontDescriptor", Object(ObjRef{doc.add(Object(std::move(desc))), 0}));
    }
    if (!copy.contains("Widths") || !copy.contains("FirstChar")) write_widths(program, *face, names, copy);
    if (face->cff && builtin_base(lookup, font)) copy.set("Encoding", Object(spelled_encoding(names)));
    copy.set("Subtype", Object::name(target));
    if (auto s = doc.set_existing(ref.num, ref.generation, Object(std::move(copy))); !s)
        return std::unexpected(s.error());
    return true;
}

// The one character a ToUnicode text stands for; none for more or less.
std::optional<char32_t> single_character(std::string_view utf8) {
    if (utf8.empty()) return std::nullopt;
    const auto b = static_cast<unsigned char>(utf8[0]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || utf8.size() != n) return std::nullopt;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto x = static_cast<unsigned char>(utf8[i]);
        if ((x >> 6) != 2) return std::nullopt;
        c = (c << 6) | (x & 0x3F);
    }
    return c;
}

// The first descendant of a Type 0 font, with its reference when it is
// held by one.
struct Descendant {
    Held value = Held::owned(unreadable());
    std::optional<ObjRef> ref;
    const Dict* dict() const { return dict_of(*value); }
};

Descendant descendant_of(const Lookup& lookup, const Dict& font) {
    Descendant out;
    const Held list = resolved_entry(lookup, font, "DescendantFonts");
    const auto* a = list->as_array();
    if (a == nullptr || a->empty()) return out;
    out.ref = (*a)[0].as_ref();
    out.value = lookup.held((*a)[0]);
    return out;
}

bool descriptor_has_program(const Lookup& lookup, const Dict& font) {
    const auto* fd = font.get("FontDescriptor");
    if (fd == nullptr) return false;
    const Held descriptor = lookup.held(*fd);
    const Dict* dd = dict_of(*descriptor);
    return dd != nullptr && has_program(*dd);
}

// The name of the face a font without a program would be embedded from:
// a simple font's /BaseFont, a Type 0 font's descendant's; none for a font
// with its program, or one of another kind.
std::optional<std::string_view> wanted_face(const Lookup& lookup, const Dict& font, Held& keep) {
    const auto subtype = font.name("Subtype");
    if (subtype == "Type1" || subtype == "TrueType" || subtype == "MMType1") {
        const auto base = font.name("BaseFont");
        if (!base || descriptor_has_program(lookup, font)) return std::nullopt;
        return base;
    }
    if (subtype != "Type0") return std::nullopt;
    Descendant d = descendant_of(lookup, font);
    const Dict* cid = d.dict();
    if (cid == nullptr) return std::nullopt;
    const auto cid_subtype = cid->name("Subtype");
    if (cid_subtype != "CIDFontType2" && cid_subtype != "CIDFontType0") return std::nullopt;
    const auto base = cid->name("BaseFont");
    if (!base || descriptor_has_program(lookup, *cid)) return std::nullopt;
    keep = std::move(d.value);
    return base;
}

// The text each code of a Type 0 font's ToUnicode map stands for; none
// when the font has none that reads.
std::optional<dovel_fonts::pdf::Unicode> to_unicode(const Lookup& lookup, const Dict& font) {
    const Held v = resolved_entry(lookup, font, "ToUnicode");
    const auto* s = v->as_stream();
    if (s == nullptr) return std::nullopt;
    const auto data = s->decoded_within(kMaxToUnicodeBytes);
    if (!data) return std::nullopt;
    auto map = dovel_fonts::pdf::Unicode::default_();
    dovel_fonts::pdf::parse_to_unicode(*data, map);
    return map;
}

// /W of the program's advances for the CIDs shown, in runs of consecutive
// CIDs.
Array program_widths(const Program& p, const std::map<std::uint32_t, std::uint32_t>& gids) {
    Array w;
    Array run;
    std::int64_t next = -1;
    for (const auto& [cid, gid] : gids) {
        if (static_cast<std::int64_t>(cid) != next) {
            if (!run.empty()) w.emplace_back(Object(std::move(run)));
            run = Array{};
            w.emplace_back(static_cast<std::int64_t>(cid));
        }
        run.emplace_back(std::llround(static_cast<double>(p.ft.advance(gid).value_or(0)) * p.scale()));
        next = static_cast<std::int64_t>(cid) + 1;
    }
    if (!run.empty()) w.emplace_back(Object(std::move(run)));
    return w;
}

// Embeds a TrueType face into the descendant of a Type 0 font whose codes
// are CIDs (an Identity CMap). The CIDs an unembedded font shows name the
// glyphs of a program the reader doesn't have, so each is drawn by the
// face's glyph of the character the ToUnicode map gives it, through a
// /CIDToGIDMap; a font with a code that maps to no single character, or to
// one the face lacks, stays. /W and the encoding are kept.
std::expected<bool, CosError> embed_composite(Document& doc, const Lookup& lookup, ObjRef ref, const Dict& font,
                                              const FontUse* use, Added& added) {
    if (use == nullptr || !use->two_byte || use->codes.size() != 65536) return false;
    Descendant d = descendant_of(lookup, font);
    const Dict* cid = d.dict();
    if (cid == nullptr) return false;
    const auto base = cid->name("BaseFont");
    if (!base) return false;
    const auto& face = cached_face(*base, added);
    // A CFF program selects glyphs by CID itself, which no map can change.
    if (!face || face->cff) return false;
    const auto unicode = to_unicode(lookup, font);
    if (!unicode) return false;
    auto ft = dovel_fonts::pdf::FtFace::open_borrowed(*face->file);
    if (!ft || !ft->has_preferred() || ft->preferred_is_symbol()) return false;
    const Program program{std::move(*ft)};
    std::map<std::uint32_t, std::uint32_t> gids;
    for (std::uint32_t c = 0; c < 65536; ++c) {
        if (!use->codes[c]) continue;
        const auto text = unicode->text(c);
        const auto ch = text ? single_character(*text) : std::nullopt;
        if (!ch) return false;
        const std::uint32_t g = program.ft.map_char(*ch);
        if (g == 0 || g > 0xFFFF) return false;
        gids.emplace(c, g);
    }
    if (gids.empty()) return false;
    const auto stream = program_stream(doc, *face, added);
    if (!stream) return false;
    std::vector<std::uint8_t> map(2 * (static_cast<std::size_t>(gids.rbegin()->first) + 1), 0);
    for (const auto& [c, g] : gids) {
        map[2 * c] = static_cast<std::uint8_t>(g >> 8);
        map[2 * c + 1] = static_cast<std::uint8_t>(g & 0xFF);
    }
    Dict copy = *cid;
    copy.set("Subtype", Object::name("CIDFontType2"));
    copy.set("CIDToGIDMap", Object(ObjRef{doc.add(Object(Stream::flate(Dict{}, map))), 0}));
    if (!copy.contains("W")) copy.set("W", Object(program_widths(program, gids)));
    const auto* descriptor_value = cid->get("FontDescriptor");
    const Held descriptor = descriptor_value ? lookup.held(*descriptor_value) : Held::owned(unreadable());
    if (const Dict* dd = dict_of(*descriptor); dd != nullptr) {
        Dict desc = *dd;
        desc.set("FontFile2", Object(ObjRef{*stream, 0}));
        // A CID list written for another program would leave out glyphs
        // of this one.
        desc.remove("CIDSet");
        if (const auto r = descriptor_value->as_ref()) {
            if (auto s = doc.set_existing(r->num, r->generation, Object(std::move(desc))); !s)
                return std::unexpected(s.error());
        } else {
            copy.set("FontDescriptor", Object(std::move(desc)));
        }
    } else {
        Dict desc = make_descriptor(program, *face, *base);
        desc.set("FontFile2", Object(ObjRef{*stream, 0}));
        copy.set("FontDescriptor", Object(ObjRef{doc.add(Object(std::move(desc))), 0}));
    }
    if (d.ref) {
        if (auto s = doc.set_existing(d.ref->num, d.ref->generation, Object(std::move(copy))); !s)
            return std::unexpected(s.error());
        return true;
    }
    Dict top = font;
    Array list;
    list.emplace_back(Object(std::move(copy)));
    top.set("DescendantFonts", Object(std::move(list)));
    if (auto s = doc.set_existing(ref.num, ref.generation, Object(std::move(top))); !s)
        return std::unexpected(s.error());
    return true;
}

// Font dictionaries written directly in a font map, which conversion will
// look for a face for, become objects of their own the map refers to, so
// that the embedding and the text walk reach them as they reach the rest.
// Only fonts whose face is installed move; how many did.
std::expected<std::uint64_t, CosError> hoist_direct_fonts(Document& doc, const ObjectList& list, Added& added) {
    const Lookup lookup(doc, list);
    const DirectRoles roles = direct_roles(lookup, list);
    std::uint64_t moved = 0;
    // A font map's direct fonts with a face, each replaced by a reference.
    auto hoist_map = [&](Dict& map) {
        bool changed = false;
        std::vector<std::string> keys;
        for (const auto& [k, v] : map)
            if (v.as_dict() != nullptr) keys.push_back(k.str());
        for (const auto& k : keys) {
            const Dict* f = map.get(k)->as_dict();
            Held keep = Held::owned(unreadable());
            const auto name = wanted_face(lookup, *f, keep);
            if (!name || !cached_face(*name, added)) continue;
            const std::uint32_t num = doc.add(Object(Dict(*f)));
            map.set(k, Object(ObjRef{num, 0}));
            changed = true;
            ++moved;
        }
        return changed;
    };
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr) continue;
        Dict copy;
        bool changed = false;
        const Role role = roles.role(ref);
        if (role == Role::FontMap) {
            copy = *d;
            changed = hoist_map(copy);
        } else {
            // The resource dictionary: the object itself, or one it holds.
            const Object* res_value = role == Role::Resources ? nullptr : d->get("Resources");
            if (role != Role::Resources && (res_value == nullptr || res_value->as_dict() == nullptr)) continue;
            const Dict& res = role == Role::Resources ? *d : *res_value->as_dict();
            const Object* fonts = res.get("Font");
            if (fonts == nullptr || fonts->as_dict() == nullptr) continue;
            Dict map = *fonts->as_dict();
            if (!hoist_map(map)) continue;
            Dict res_copy = res;
            res_copy.set("Font", Object(std::move(map)));
            if (role == Role::Resources) {
                copy = std::move(res_copy);
            } else {
                copy = *d;
                copy.set("Resources", Object(std::move(res_copy)));
            }
            changed = true;
        }
        if (!changed) continue;
        Object stored = object->as_stream() ? Object(Stream{std::move(copy), object->as_stream()->data})
                                            : Object(std::move(copy));
        if (auto s = doc.set_existing(ref.num, ref.generation, std::move(stored)); !s)
            return std::unexpected(s.error());
    }
    return moved;
}

// Whether some object holds, in its own entries, its /Resources or its
// /Font, a font dictionary written directly that has no program.
bool direct_font_without_program(const Document& doc, const ObjectList& list) {
    const Lookup lookup(doc, list);
    auto font_without = [&](const Object& v) {
        const Dict* f = v.as_dict();
        if (f == nullptr || !f->contains("Subtype")) return false;
        Held keep = Held::owned(unreadable());
        return wanted_face(lookup, *f, keep).has_value();
    };
    auto map_without = [&](const Object* map) {
        const Dict* m = map ? map->as_dict() : nullptr;
        if (m == nullptr) return false;
        return std::any_of(m->begin(), m->end(), [&](const auto& e) { return font_without(e.second); });
    };
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr) continue;
        if (map_without(d->get("Font"))) return true;
        if (const auto* r = d->get("Resources"); r && r->as_dict() && map_without(r->as_dict()->get("Font")))
            return true;
        // An object that is itself a font map.
        if (!d->contains("Type") && map_without(object.get())) return true;
    }
    return false;
}


}  // namespace

std::vector<fs::path> installed_folders() {
    std::vector<fs::path> out = {"/usr/share/fonts", "/usr/local/share/fonts"};
    std::error_code ec;
    out.erase(std::remove_if(out.begin(), out.end(), [&](const fs::path& p) { return !fs::is_directory(p, ec); }),
              out.end());
    return out;
}

std::expected<std::uint64_t, CosError> embed_fonts(Document& doc, const ObjectList& given) {
    Added added;
    // The fonts without a program come first: most documents embed every
    // font, and they need neither the roles nor the text walk.
    auto wanted_of = [&](const ObjectList& list) {
        const Lookup lookup(doc, list);
        std::vector<std::pair<ObjRef, const Dict*>> wanted;
        for (const auto& [ref, object] : list) {
            const Dict* d = object->as_dict();
            if (d == nullptr || !(d->name("Type") == "Font" || (d->contains("BaseFont") && d->contains("Subtype"))))
                continue;
            // A /BaseFont that isn't a name names no face.
            Held keep = Held::owned(unreadable());
            if (wanted_face(lookup, *d, keep)) wanted.emplace_back(ref, d);
        }
        return wanted;
    };
    auto wanted = wanted_of(given);
    if (wanted.empty() && !direct_font_without_program(doc, given)) return 0;
    const auto moved = hoist_direct_fonts(doc, given, added);
    if (!moved) return std::unexpected(moved.error());
    const ObjectList list = *moved > 0 ? refreshed(doc, given) : given;
    if (*moved > 0) wanted = wanted_of(list);
    const Lookup lookup(doc, list);
    const DirectRoles roles = direct_roles(lookup, list);
    std::erase_if(wanted, [&](const auto& w) {
        Held keep = Held::owned(unreadable());
        const auto name = wanted_face(lookup, *w.second, keep);
        return !roles.fonts.contains(w.first) || !name || !cached_face(*name, added);
    });
    if (wanted.empty()) return 0;
    const TextUse use = text_use(lookup, list, dovel_model::pages(doc));
    std::uint64_t n = 0;
    for (const auto& [ref, d] : wanted) {
        const auto shown = use.find(ref);
        const FontUse* u = shown == use.end() ? nullptr : &shown->second;
        auto done = d->name("Subtype") == "Type0" ? embed_composite(doc, lookup, ref, *d, u, added)
                                                  : embed_one(doc, lookup, ref, *d, u, added);
        if (!done) return std::unexpected(done.error());
        n += *done ? 1 : 0;
    }
    return n;
}

}  // namespace dovel_preflight::font_embed
