// The fonts the pages use, with the face drawn in place of each font that is
// not embedded and the reason for it.
#include <algorithm>
#include <array>
#include <set>

#include "fonts/fallback.h"
#include "render/inspect/core.h"
#include "render/inspect/resources.h"

namespace dovel_render::inspect {

namespace resources {

// The index is the position in the table, so the order of the names must match the index order of
// the standard faces: 4 gives Times-Roman, 12 gives Symbol. An index of 14 or more gives an empty
// view instead of reading past the table.
std::string_view standard_face_name(std::uint8_t index) {
    static constexpr std::array<std::string_view, 14> kNames = {
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
        "Times-Bold",  "Times-Italic",   "Times-BoldItalic",  "Courier",               "Courier-Bold",
        "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};
    return index < kNames.size() ? kNames[index] : std::string_view();
}

// None yields no text, which leaves the reason of an embedded font unset in font_info. The switch
// has no default, so a compiler can warn when a new Reason has no case; the return after it covers
// values outside the list.
std::optional<std::string_view> reason_text(dovel_fonts::fallback::Reason reason) {
    using R = dovel_fonts::fallback::Reason;
    switch (reason) {
        case R::None: return std::nullopt;
        case R::StandardNamed:
            return "names one of the standard 14 fonts, or a well-known alias of one, whose metrics are exact";
        case R::StandardFromHint:
            // The two literals are joined into one, and the run of 18 spaces is part of the text.
            // The tests compare it byte for byte.
            return "not embedded and not a known family, but its name hints at one (Serif, Roman or Mono),"
                   "                  so the nearest standard-14 face was chosen from that hint";
        case R::BuiltinFamily: return "this exact family is available, so no other family was chosen";
        case R::ScriptFace: return "substituted by a face for the script the font declares";
        case R::NoFaceForScript:
            return "no licensed face is available for the script this font declares, so nothing is drawn for it "
                   "rather than the wrong glyphs";
        case R::StandardFromFlags:
            return "not embedded and not a known family, so the nearest standard-14 face was chosen by its "
                   "descriptor flags";
    }
    return std::nullopt;
}

// True for six capitals A to Z, a plus sign and at least one more character. "ABCDEF+" has only
// seven characters and is refused, so a caller that cuts off the tag is never left with an empty
// name. The size test must come first because name[6] is read right after it.
bool subset_tagged(std::string_view name) {
    if (name.size() < 8 || name[6] != '+') return false;
    return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace resources

namespace core {

namespace {

using structure::Array;
using structure::array_of;
using structure::dict_or_stream;
using structure::dictionary_of;
using structure::entry;
using structure::reference_of;
using structure::integer_of;
using structure::name_of;

// The largest value 32 unsigned bits hold. Testing against it before the cast keeps 4294967296
// from wrapping to 0 and -1 from becoming all ones.
constexpr std::int64_t kMaxFlags = 4294967295LL;

}  // namespace

// Describes one font dictionary in an order that matters: the descriptor decides embedded and
// flags, the subset tag is cut off the name, and only then is a substitute chosen from all of
// these. Missing or malformed entries fall back to defaults.
model::FontInfo Inspector::font_info(const Dictionary& font) const {
    model::FontInfo info;
    const Object* base = entry(font, "BaseFont");
    auto base_name = base ? name_of(*base) : std::nullopt;
    // PDF names are bytes and need not be valid UTF-8, hence the lossy conversion. Without a
    // usable name the placeholder is also what the substitute is chosen for and what the list is
    // sorted by.
    info.name = base_name ? lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(base_name->data()),
                                                 base_name->size()))
                          : std::string("(unnamed)");
    info.subtype = name(font, "Subtype").value_or(std::string());
    // A value that is neither a stream, a dictionary nor a name leaves the encoding unset.
    if (const Object* e = get(font, "Encoding")) {
        if (structure::stream_of(*e)) {
            info.encoding = "Embedded CMap";
        } else if (structure::dictionary_of(*e)) {
            info.encoding = "Custom";
        } else if (auto n = name_of(*e)) {
            info.encoding = lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()));
        }
    }
    const Dictionary* descendant = nullptr;
    // A composite font keeps its descriptor and character collection on its descendant. Only the
    // first array element is used, and an empty array counts as no descendant.
    if (const Object* d = get(font, "DescendantFonts")) {
        if (const auto* arr = array_of(*d); arr && !arr->empty()) descendant = dict((*arr)[0]);
    }
    const Dictionary* descriptor = nullptr;
    if (const Object* fd = entry(font, "FontDescriptor")) descriptor = dict(*fd);
    // The font's own descriptor wins; the descendant's is used only when the font has none.
    if (!descriptor && descendant) {
        if (const Object* fd = entry(*descendant, "FontDescriptor")) descriptor = dict(*fd);
    }
    // A Type3 font carries its glyphs as drawing procedures, so it counts as embedded without a
    // font file. For the others the presence of a key is enough; the font program is not opened
    // here.
    info.embedded = info.subtype == "Type3" ||
                    (descriptor && (descriptor->has("FontFile") || descriptor->has("FontFile2") ||
                                    descriptor->has("FontFile3")));
    // Stays 0 when there is no descriptor, or when /Flags is absent, not an integer or out of
    // range.
    std::uint32_t flags = 0;
    if (descriptor) {
        if (const Object* f = get(*descriptor, "Flags")) {
            if (auto v = integer_of(*f); v && *v >= 0 && *v <= kMaxFlags) flags = static_cast<std::uint32_t>(*v);
        }
    }
    // Declared at this level because substitute receives a view into this string, which must still
    // be alive at that call.
    std::optional<std::string> ordering;
    if (descendant) {
        if (const Object* c = entry(*descendant, "CIDSystemInfo")) {
            if (const Dictionary* cid = dict(*c)) ordering = text(*cid, "Ordering");
        }
    }
    // The test has to run before the cut, since it looks for the tag itself. Seven characters go,
    // six letters and the plus: "ABCDEF+Georgia" becomes "Georgia".
    info.subset = resources::subset_tagged(info.name);
    if (info.subset) info.name.erase(0, 7);
    auto choice = dovel_fonts::fallback::substitute(
        {info.name, ordering ? std::optional<std::string_view>(*ordering) : std::nullopt, flags, info.embedded});
    // Any other kind leaves the substitute unset, yet a reason may still be given, as for a font
    // whose script has no face.
    if (const auto* face = std::get_if<dovel_fonts::std14::Std14>(&choice.kind)) {
        info.substitute = std::string(resources::standard_face_name(face->index()));
    } else if (const auto* builtin = std::get_if<dovel_fonts::fallback::BuiltinFace>(&choice.kind)) {
        info.substitute = builtin->family + " " + builtin->style;
    }
    if (auto r = resources::reason_text(choice.reason)) info.reason = std::string(*r);
    return info;
}

// The fonts of a font map not listed yet, in the map's order.
void Inspector::list_fonts(const structure::FontMap& map, FontWalk& walk, DocInfo& info) const {
    for (const auto& [resource, font] : map) {
        // The first filter goes by dictionary address and runs before font_info, so a font named
        // under many resource names is described once.
        if (!walk.fonts_described.insert(font).second) continue;
        model::FontInfo f = font_info(*font);
        // The second filter merges separate dictionaries that agree in name, subtype and
        // embedding. The first one met stays, with its own encoding, substitute and reason.
        if (!walk.seen.emplace(f.name, f.subtype, f.embedded).second) continue;
        info.fonts.push_back(std::move(f));
    }
}

// The fonts of the form XObjects a resource dictionary names, and of the
// forms those draw. Each /XObject dictionary and each form is read once for
// the whole document, so pages sharing them cost one reading.
void Inspector::form_fonts(const Dictionary& resources, FontWalk& walk, std::uint32_t depth,
                           DocInfo& info) const {
    // Tested before the dictionary is marked, so being turned away here does not mark it as read.
    // Page resources start at depth 0, and each nested form adds one.
    if (depth >= kMaxFormDepth) return;
    const Object* x = get(resources, "XObject");
    const Dictionary* xobjects = x ? dict_or_stream(*x) : nullptr;
    if (!xobjects || !walk.xobjects.insert(xobjects).second) return;
    for (const auto& e : xobjects->entries()) read_form(e.value, FormKind::XObject, walk, depth, info);
}

// One form's fonts, then the forms it draws. An XObject entry is a form only
// by its /Subtype; an appearance stream is one whatever it says.
void Inspector::read_form(const Object& value, FormKind kind, FontWalk& walk, std::uint32_t depth,
                          DocInfo& info) const {
    // The object id is what identifies a form, so a value that is not a reference is passed over.
    // It is marked before its content is read, which ends the recursion for a form that names
    // itself.
    auto id = reference_of(value);
    if (!id || !walk.forms.insert(*id).second) return;
    const Object& resolved = resolve(value);
    if (!structure::stream_of(resolved)) return;
    const Dictionary* form = dict_or_stream(resolved);
    if (kind == FormKind::XObject && name(*form, "Subtype") != "Form") return;
    const Object* r = get(*form, "Resources");
    const Dictionary* form_resources = r ? dict_or_stream(*r) : nullptr;
    if (!form_resources) return;
    if (const Object* f = get(*form_resources, "Font")) {
        // This set covers form dictionaries only. One already read through a page's chain may be
        // read again here, but list_fonts then drops its fonts by address.
        if (const Dictionary* fonts = dictionary_of(*f); fonts && walk.font_dictionaries.insert(fonts).second) {
            structure::FontMap map;
            structure_.add_fonts(*fonts, map);
            list_fonts(map, walk, info);
        }
    }
    form_fonts(*form_resources, walk, depth + 1, info);
}

// The fonts of the normal appearances of a page's annotations: the state
// /AS names when the appearance has states, else every state. An /Annots
// array shared by several pages is read once.
void Inspector::appearance_fonts(ObjectId page, FontWalk& walk, DocInfo& info) const {
    auto page_dict = structure_.get_dictionary(page);
    if (!page_dict) return;
    const Object* annots = get(**page_dict, "Annots");
    const Array* list = annots ? array_of(*annots) : nullptr;
    if (!list || !walk.annots.insert(list).second) return;
    for (const auto& a : *list) {
        if (plain_annotation(a)) continue;
        const Dictionary* annot = dict(a);
        const Object* ap = annot ? get(*annot, "AP") : nullptr;
        const Dictionary* appearances = ap ? dictionary_of(*ap) : nullptr;
        // The unresolved entry is kept because read_form needs the reference; the resolved object
        // below only tells a single stream from a dictionary of states.
        const Object* normal = appearances ? entry(*appearances, "N") : nullptr;
        if (!normal) continue;
        const Object& n = resolve(*normal);
        if (structure::stream_of(n)) {
            read_form(*normal, FormKind::Appearance, walk, 0, info);
            continue;
        }
        const Dictionary* states = dictionary_of(n);
        if (!states) continue;
        const auto shown = name(*annot, "AS");
        for (const auto& e : states->entries()) {
            if (!shown || e.key.view() == *shown) read_form(e.value, FormKind::Appearance, walk, 0, info);
        }
    }
}

void Inspector::fonts(DocInfo& info) const {
    // A page whose /Font dictionaries were all read for an earlier page in
    // the same order has the same fonts: it is not read again.
    std::set<std::vector<const Dictionary*>> chains_read;
    // One walk serves all pages, so whatever an earlier page has marked is skipped on later ones.
    FontWalk walk;
    structure::FontMap map;
    for (const ObjectId& page : page_ids_) {
        auto chain = structure_.page_font_dictionaries(page);
        // The key is the whole ordered chain. A page that puts its own dictionary before a shared
        // one has a new key, and both are read again.
        if (chain && chains_read.insert(*chain).second) {
            map.clear();
            for (const Dictionary* fonts : *chain) structure_.add_fonts(*fonts, map);
            list_fonts(map, walk, info);
        }
        // Done even when the chain was seen before, because pages with equal fonts can still
        // differ in their forms and annotations.
        if (auto resources = structure_.page_resources(page)) {
            for (const Dictionary* r : *resources) form_fonts(*r, walk, 0, info);
        }
        appearance_fonts(page, walk, info);
    }
    // Stable, so fonts of equal name keep the order in which they were found. Comparison is by
    // bytes, with capitals before small letters.
    std::stable_sort(info.fonts.begin(), info.fonts.end(),
                     [](const model::FontInfo& a, const model::FontInfo& b) { return a.name < b.name; });
}

}  // namespace core

}  // namespace dovel_render::inspect
