// Standard-font and opacity resources of added content, and `stamp`.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "edit/place.h"
#include "edit/place_known.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "fonts/shaped_text.h"
#include "fonts/undrawn.h"

namespace dovel_edit::place {

namespace {

using dovel_cos::object::Stream;

// A resolved dictionary (a stream's too) copied, or an empty one.
Dict dict_or_empty(const Document& doc, const Object* value) {
    // An absent entry, or one with no dictionary behind it, gives an empty dictionary, so callers
    // can set entries without a check.
    if (!value) return {};
    return doc.dict(*value).value_or(Dict{});
}

// Searches the raw bytes for the name after a slash and parses nothing, so a longer name that
// starts with `resource`, or the same text inside a string, matches as well. The cost of such a
// match is a font entry the content doesn't use.
bool names(std::span<const std::uint8_t> content, std::string_view resource) {
    const std::string needle = fmt::format("/{}", resource);
    return std::search(content.begin(), content.end(), needle.begin(), needle.end()) !=
           content.end();
}

}  // namespace

// The name carries the opacity in whole percent, with halves rounded away from zero: 0.333 gives
// DVGS33 and 0.125, at 12.5, gives DVGS13. `add_page_resources` files the graphics state under
// this name, so content that selects it must get the name from here too.
std::string opacity_name(double opacity) {
    return fmt::format("DVGS{}", static_cast<long long>(std::round(opacity * 100)));
}

// The check comes before the first write, so a page whose marked content can't be closed is
// refused with its resources untouched. `page` counts from zero.
std::expected<ObjRef, EditError> stamp(Document& doc, std::uint64_t page, std::string_view kind,
                                       std::span<const std::uint8_t> bytes) {
    auto first = text::lines::page_dict(doc, page);
    if (!first) return std::unexpected(first.error());
    auto checked = checked_isolation(doc, *first);
    if (!checked) return std::unexpected(checked.error());
    if (auto added = add_resources(doc, *first, std::nullopt, bytes); !added)
        return std::unexpected(added.error());
    // `first` was read before `add_resources` gave the page a new Resources entry, so the page is
    // read again and the stream is placed from its current dictionary.
    auto again = text::lines::page_dict(doc, page);
    if (!again) return std::unexpected(again.error());
    // Adding resources left the contents as they were checked.
    return place_on_top_known(doc, *again, kind, bytes, *checked);
}

// Does the same for a page the caller has already looked up, and fetches the changed page object
// by its reference instead of by its index.
std::expected<ObjRef, EditError> stamp(Document& doc, const Page& page, std::string_view kind,
                                       std::span<const std::uint8_t> bytes) {
    auto checked = checked_isolation(doc, page);
    if (!checked) return std::unexpected(checked.error());
    if (auto added = add_resources(doc, page, std::nullopt, bytes); !added) return std::unexpected(added.error());
    // The page read again: its own entries now, then what it inherited.
    auto stored = doc.try_get_reference(page.reference.num, page.reference.generation);
    // A failed lookup and an empty result both end as a null `object`, and so as the
    // not-a-dictionary error below.
    const Object* object = stored && *stored ? stored->get() : nullptr;
    const Dict* own = object ? object->as_dict() : nullptr;
    if (!own && object && object->as_stream()) own = &object->as_stream()->dict;
    if (!own) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page.reference)));
    Page again{*own, page.reference};
    // The stored object holds just the page's own entries. These four can come from a parent in
    // the page tree, so a missing one is taken from the caller's `page`; an entry of the page's
    // own wins.
    for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate"})
        if (!own->contains(key))
            if (const Object* inherited = page.dict.get(key)) again.dict.set(key, *inherited);
    // Adding resources left the contents as they were checked.
    return place_on_top_known(doc, again, kind, bytes, *checked);
}

// DVHelv is added whatever the content says; the other standard fonts are added when `content`
// names them. Without `content`, DVHelv is the one font added.
std::expected<void, EditError> add_resources(
    Document& doc, const Page& page, std::optional<double> opacity,
    std::optional<std::span<const std::uint8_t>> content) {
    std::vector<std::pair<std::string, std::string>> fonts;
    for (const StandardFont& f : kStandardFonts)
        if (f.name == "DVHelv" || (content && names(*content, f.name)))
            fonts.emplace_back(f.name, f.base_font);
    return add_page_resources(doc, page, opacity, fonts);
}

// Builds the new resources from copies of the current ones and stores them directly on this page.
// A Resources object shared with other pages, or inherited from a parent, therefore stays as it
// was. A font already filed under one of the given names is replaced; other entries are kept.
std::expected<void, EditError> add_page_resources(
    Document& doc, const Page& page, std::optional<double> opacity,
    std::span<const std::pair<std::string, std::string>> fonts) {
    Dict resources = dict_or_empty(doc, page.dict.get("Resources"));
    Dict font_dict = dict_or_empty(doc, resources.get("Font"));
    for (const auto& [name, base] : fonts) font_dict.set(name, Object(text::rewrite::standard_font(base)));
    resources.set("Font", Object(std::move(font_dict)));
    if (opacity) {
        Dict states = dict_or_empty(doc, resources.get("ExtGState"));
        Dict state;
        state.set("Type", Object::name("ExtGState"));
        // In a PDF graphics state CA applies to strokes and ca to fills, so both are set for the
        // opacity to cover everything painted.
        state.set("CA", Object::real(*opacity));
        state.set("ca", Object::real(*opacity));
        states.set(opacity_name(*opacity), Object(std::move(state)));
        resources.set("ExtGState", Object(std::move(states)));
    }
    // Writes to the document, not to `page`, which keeps its old Resources. A caller that goes on
    // working with the page has to read it again, as `stamp` does.
    auto stored = text::lines::set_page_entry(doc, page.reference, "Resources", Object(std::move(resources)));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// Resources and Font may each be direct or a reference. If either is missing or isn't a
// dictionary, the page counts as having no fonts.
Dict page_fonts(const Document& doc, const Page& page) {
    const Object* resources = page.dict.get("Resources");
    if (!resources) return {};
    auto r = doc.resolve(*resources);
    const Dict* rd = r->as_dict();
    if (!rd) return {};
    const Object* fonts = rd->get("Font");
    if (!fonts) return {};
    auto f = doc.resolve(*fonts);
    if (const Dict* fd = f->as_dict()) return *fd;
    return {};
}

// A name is usable when it is free, or when it already holds just the font that would be written
// there.
bool font_name_usable(const Dict& fonts, const Document& doc, std::string_view base_font,
                      std::string_view candidate) {
    const Object* entry = fonts.get(candidate);
    if (!entry) return true;
    auto d = doc.dict(*entry);
    // With exactly four entries, and the four checked below, nothing else can be in the
    // dictionary. An added FirstChar, for example, makes five and rules the name out.
    if (!d || d->len() != 4) return false;
    const Object* base = d->get("BaseFont");
    return d->name("Type") == "Font" && d->name("Subtype") == "Type1" && base &&
           base->as_name() == base_font && d->name("Encoding") == "WinAnsiEncoding";
}

std::string free_font_name(const Document& doc, const Dict& fonts, std::string_view wanted,
                           std::string_view base_font) {
    if (font_name_usable(fonts, doc, base_font, wanted)) return std::string(wanted);
    // At most fonts.len() names are taken, so among fonts.len() + 1 different candidates at least
    // one is free. With one font, DVHelv, holding another face, `last` is 2 and DVHelv_1 is
    // already free.
    const std::size_t last = fonts.len() + 1;
    for (std::size_t n = 1; n <= last; ++n) {
        std::string candidate = fmt::format("{}_{}", wanted, n);
        if (font_name_usable(fonts, doc, base_font, candidate) || n == last) return candidate;
    }
    return fmt::format("{}_{}", wanted, last);
}

EditError undrawable(char32_t c) {
    // A character of a script one of Dovel's own faces draws names that face.
    if (const auto script = dovel_fonts::shaped_text::missing_face(c)) {
        std::string text;
        dovel_cos::utf8::append(c, text);
        return EditError::message(dovel_fonts::shaped_text::script_message(*script, dovel_fonts::shaping::kNoFace, text));
    }
    // The code is padded to at least four hex digits, so U+00AD keeps its zeros while U+1F600 is
    // written with five.
    const auto cp = static_cast<std::uint32_t>(c);
    return EditError::message(fmt::format(
        "the standard fonts can't draw \"{}\" (U+{:04X}); only Western European characters can "
        "be added as text for now",
        dovel_fonts::shown_character(c), cp));
}

}  // namespace dovel_edit::place
