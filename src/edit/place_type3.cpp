// Type 3 fonts of a planned text layer: each planned font is written once
// per document (its glyph procedures, ToUnicode map and font dictionary)
// and registered in the font resources of every page that uses it.
#include <fmt/format.h>

#include <cmath>

#include "cos/document/document.h"
#include "edit/place.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"

namespace dovel_edit::place {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

constexpr const char* kTooManyPlannedGlyphs = "too many unique characters for one font";

std::vector<std::uint8_t> planned_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A stream stored uncompressed whose dictionary holds only its length.
ObjRef add_plain_stream(Document& doc, std::string_view text) {
    // Length has to equal the bytes stored, as no filter is applied to them.
    Dict d;
    d.set("Length", Object::integer(static_cast<std::int64_t>(text.size())));
    return {doc.add(Object(Stream::from_raw(std::move(d), planned_bytes(text)))), 0};
}

// Coordinates are fractions of the em scaled by 1000, which the 0.001 FontMatrix in
// build_planned_font undoes, so the two change together. The d1 operator makes the glyph a bare
// shape painted in the colour current where the text is shown, so no colour operator may appear in
// the procedure.
std::string planned_procedure(const dovel_fonts::plan::PlannedGlyph& g) {
    using text::fallback::pdf_num;
    const bool has_contour = !g.outline.empty();
    // The box is rounded outward so that it covers the outline: an x0 of -0.0123 gives -12.3,
    // which floor makes -13. A glyph without contours, such as a space, gets a zero box.
    std::string out = fmt::format("{} 0 {} {} {} {} d1\n", pdf_num(g.advance * 1000),
                                  has_contour ? pdf_num(std::floor(g.x0 * 1000)) : "0",
                                  has_contour ? pdf_num(std::floor(g.y0 * 1000)) : "0",
                                  has_contour ? pdf_num(std::ceil(g.x1 * 1000)) : "0",
                                  has_contour ? pdf_num(std::ceil(g.y1 * 1000)) : "0");
    for (const auto& contour : g.outline) {
        if (contour.empty()) continue;
        out += fmt::format("{} {} m\n", pdf_num(contour[0].x * 1000), pdf_num(contour[0].y * 1000));
        for (std::size_t i = 1; i < contour.size(); ++i)
            out += fmt::format("{} {} l\n", pdf_num(contour[i].x * 1000), pdf_num(contour[i].y * 1000));
        out += "h\n";
    }
    // One fill for the contours together, so that the winding rule can leave the holes of letters
    // open.
    out += "f\n";
    return out;
}

// Builds one planned font's objects; its reference, or the refusal.
std::expected<ObjRef, EditError> build_planned_font(Document& doc, const dovel_fonts::plan::PlannedType3& font) {
    std::vector<std::string> procedures;
    procedures.reserve(font.glyphs.size());
    for (const auto& g : font.glyphs) procedures.push_back(planned_procedure(g));
    Dict char_procs;
    // Differences opens with code 1 and each name after it takes the next code, so names must be
    // pushed in glyph order without a gap.
    Array differences{Object::integer(1)};
    Array widths;
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapType 2 def\n1 begincodespacerange\n"
        "<01> <FF>\nendcodespacerange\n";
    cmap += fmt::format("{} beginbfchar\n", font.glyphs.size());
    for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
        // Codes are one byte and start at 1, so the glyph at index 254 takes the last code, FF.
        if (i >= dovel_fonts::plan::kMaxFontGlyphs) return std::unexpected(EditError::message(kTooManyPlannedGlyphs));
        const unsigned code = static_cast<unsigned>(i + 1);
        // The name links Encoding, which maps the code to it, with CharProcs, which maps it to the
        // procedure: index 9 has code 10 and name g0A.
        const std::string name = fmt::format("g{:02X}", code);
        const ObjRef proc = add_plain_stream(doc, procedures[i]);
        char_procs.set(name, Object(proc));
        differences.push_back(Object::name(name));
        widths.push_back(Object::real(std::round(font.glyphs[i].advance * 1000)));
        cmap += fmt::format("<{:02X}> <{}>\n", code, text::fallback::unicode_hex(font.glyphs[i].character));
    }
    cmap += "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    const ObjRef to_unicode = add_plain_stream(doc, cmap);
    Dict encoding;
    encoding.set("Type", Object::name("Encoding"));
    encoding.set("Differences", Object(std::move(differences)));
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type3"));
    d.set("Name", Object::name("DVFallback"));
    d.set("FontBBox", Object(Array{Object::integer(0), Object::integer(-300), Object::integer(1000), Object::integer(1000)}));
    d.set("FontMatrix", Object(Array{Object::real(0.001), Object::integer(0), Object::integer(0), Object::real(0.001),
                                     Object::integer(0), Object::integer(0)}));
    d.set("FirstChar", Object::integer(1));
    // Widths needs one entry for each code from FirstChar to LastChar, so LastChar is the glyph
    // count.
    d.set("LastChar", Object::integer(static_cast<std::int64_t>(font.glyphs.size())));
    d.set("Widths", Object(std::move(widths)));
    d.set("Encoding", Object(std::move(encoding)));
    d.set("CharProcs", Object(std::move(char_procs)));
    d.set("ToUnicode", Object(to_unicode));
    return ObjRef{doc.add(Object(std::move(d))), 0};
}

// An absent value, or one that is no dictionary, gives an empty dictionary.
Dict resolved_dict_copy(const Document& doc, const Object* value) {
    if (!value) return {};
    auto d = doc.dict(*value);
    return d ? std::move(*d) : Dict{};
}

}  // namespace

// The plan carries state between calls: the first writes the font objects, later ones with the
// same plan only register them. A resource_name may change from page to page, so a page's content
// has to use the name this call leaves.
std::expected<void, EditError> add_type3_fonts(Document& doc, std::uint64_t page, dovel_fonts::plan::TextPlan& plan) {
    if (plan.fonts.empty()) return {};
    auto found = text::lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    Dict resources = resolved_dict_copy(doc, found->dict.get("Resources"));
    Dict fonts = resolved_dict_copy(doc, resources.get("Font"));
    for (auto& planned : plan.fonts) {
        if (planned.object) {
            const Object* there = fonts.get(planned.resource_name);
            // An earlier page's name stays if it is unused here or already points at the same
            // object; otherwise setting it would hide another font of this page.
            const bool free_or_ours =
                !there || (there->as_ref() && *there->as_ref() == *planned.object);
            if (planned.resource_name.empty() || !free_or_ours)
                planned.resource_name = text::fallback::unique_font_name(fonts);
        } else {
            auto built = build_planned_font(doc, planned);
            if (!built) return std::unexpected(built.error());
            planned.resource_name = text::fallback::unique_font_name(fonts);
            planned.object = *built;
        }
        // Entered at once, so that unique_font_name sees it when naming the plan's next font.
        fonts.set(planned.resource_name, Object(*planned.object));
    }
    // A page's own Resources replace inherited ones as a whole, so the copy stored must carry the
    // entries the page already had.
    resources.set("Font", Object(std::move(fonts)));
    auto stored = text::lines::set_page_entry(doc, found->reference, "Resources", Object(std::move(resources)));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

}  // namespace dovel_edit::place
