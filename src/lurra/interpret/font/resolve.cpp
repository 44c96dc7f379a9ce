/*
 * Turns a selected font into the slot the text state keeps, building a font only when no cache has
 * it. A resource name is searched level by level through a per-page memo keyed by object id; the
 * dictionary it leads to is looked up in a map keyed by dictionary content. On a miss there,
 * build_font picks the kind of font and the outcome is stored, failures included. A null font in
 * that map means failure and leads to the Helvetica slot.
 */
#include "lurra/interpret/font/resolve.h"

#include "lurra/interpret/context.h"
#include "lurra/interpret/font/gbk_simple.h"
#include "lurra/interpret/font/program.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font {

using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;

namespace {

const FontResolver& resolver_of(const interpret::InterpreterSettings& s) {
    static const FontResolver none;
    return s.font_resolver ? *s.font_resolver : none;
}

const cmap::Loader& loader_of(const interpret::InterpreterSettings& s) {
    static const cmap::Loader none;
    return s.cmap_resolver ? *s.cmap_resolver : none;
}

const cache::Key128& replacement_key() {
    static const cache::Key128 key = cache::KeyHasher().str("Helvetica replacement font").finish();
    return key;
}

interpret::state::FontSlot slot_of(const FontRef& f, bool replacement) {
    interpret::state::FontSlot s;
    s.font = f;
    s.replacement = replacement;
    s.vertical = f && f->vertical();
    return s;
}

// Stores a font in the thread's cache, emptying it first when the programs
// it holds asked for that.
void store(cache::FontMap& fonts, const cache::Key128& key, FontRef font) {
    // Clearing comes before the insertion, so the new font stays in the map. It invalidates
    // iterators, which callers no longer use after storing.
    if (take_font_cache_reset()) fonts.clear();
    fonts.insert_or_assign(key, std::move(font));
}

// The slot of a font the document names; a Type 3 font without widths is
// reported at every selection.
interpret::state::FontSlot selected(context::Context& ctx, const FontRef& font) {
    // The font must not be null here: resolve_font sends null fonts to the replacement first, and
    // the page memo holds a null font only with its replacement mark set.
    if (const auto* t3 = font->as<type3::Type3>(); t3 && !t3->has_widths())
        ctx.settings.warn(interpret::InterpreterWarning::Type3WithoutWidths);
    return slot_of(font, false);
}

}  // namespace

std::optional<Font::Variant> build_font(const Dict& font_dict, const FontResolver& resolver,
                                        const cmap::Loader& loader) {
    auto sub = font_dict.get<Name>("Subtype");
    const std::string_view s = sub ? sub->view() : std::string_view();
    if (sub && s == "Type0") {
        auto f = cid::Type0Font::make(font_dict, resolver, loader);
        if (!f) return std::nullopt;
        // The index selects the alternative of Font::Variant (0 Type 1, 1 TrueType, 2 Type 0, 3
        // Type 3) and must follow the variant's order.
        return Font::Variant(std::in_place_index<2>, std::move(*f));
    }
    // Tried before the ordinary simple fonts. A hit becomes a Type 0 font although /Subtype names
    // a simple one; otherwise control falls through to the branches below.
    if (sub && (s == "TrueType" || s == "OpenType" || s == "Type1" || s == "MMType1"))
        if (auto f = cid::gbk_simple_font(font_dict, resolver, loader))
            return Font::Variant(std::in_place_index<2>, std::move(*f));
    if (sub && (s == "TrueType" || s == "OpenType")) {
        auto f = true_type::TrueTypeFont::make(font_dict, resolver, loader);
        if (!f) return std::nullopt;
        return Font::Variant(std::in_place_index<1>, std::move(*f));
    }
    if (sub && s == "Type3") return Font::Variant(std::in_place_index<3>, type3::Type3::make(font_dict, loader));
    if (!sub || s == "Type1" || s == "MMType1" || s.empty()) {
        auto f = type1::Type1Font::make(font_dict, resolver, loader);
        if (!f) return std::nullopt;
        return Font::Variant(std::in_place_index<0>, std::move(*f));
    }
    return std::nullopt;
}

interpret::state::FontSlot replacement_font(context::Context& ctx) {
    auto& fonts = *ctx.cache.fonts;
    if (auto it = fonts.find(replacement_key()); it != fonts.end()) return slot_of(it->second, true);
    FontRef f = Font::new_standard(StandardFont::Helvetica, resolver_of(ctx.settings));
    store(fonts, replacement_key(), f);
    return slot_of(f, true);
}

interpret::state::FontSlot resolve_font(context::Context& ctx, const Dict& font_dict) {
    const cache::Key128 key = cache::key_of_dict(font_dict);
    auto& fonts = *ctx.cache.fonts;
    auto it = fonts.find(key);
    FontRef font;
    if (it != fonts.end()) {
        font = it->second;
    } else {
        try {
            const ProgramStoreScope programs(ctx.cache.programs.get());
            if (auto v = build_font(font_dict, resolver_of(ctx.settings), loader_of(ctx.settings)))
                font = std::make_shared<const Font>(std::move(*v), key);
        } catch (...) {
            // Memory running out while building: the font fails.
            font = nullptr;
        }
        // Null is stored too, so a failing dictionary is not built again while its entry lasts.
        // The argument is a copy, which leaves font usable below.
        store(fonts, key, font);
    }
    if (!font) return replacement_font(ctx);
    return selected(ctx, font);
}

interpret::state::FontSlot resolve_named_font(context::Context& ctx, const lurra_syntax::page::Resources& resources,
                                              std::string_view name) {
    auto& memo = *ctx.cache.font_references;
    const std::uint64_t page = context::PAGE_BUDGETS.page_number;
    // Object ids mean something only within one cross-reference table, and entries serve a single
    // page, so a change of either empties the memo.
    if (memo.xref != ctx.xref || memo.page != page) {
        memo.fonts.clear();
        memo.xref = ctx.xref;
        memo.page = page;
    }
    for (const lurra_syntax::page::Resources* r = &resources; r; r = r->parent()) {
        const Dict& fonts = r->fonts();
        const auto raw = fonts.get_raw<Dict>(name);
        // A directly written dictionary has no object id to be remembered by, so it skips the
        // memo.
        if (!raw || !raw->is_ref) {
            if (auto found = fonts.get<Dict>(name)) return resolve_font(ctx, *found);
            continue;
        }
        const auto id = raw->ref.id();
        if (auto it = memo.fonts.find(id); it != memo.fonts.end()) {
            // A reference known to give no dictionary moves on to the parent resources, as it did
            // the first time.
            if (!it->second.is_dict) continue;
            if (it->second.replacement) return slot_of(it->second.font, true);
            // Going through selected repeats the Type 3 warning on memo hits.
            return selected(ctx, it->second.font);
        }
        const auto found = fonts.get<Dict>(name);
        cache::ReferencedFont entry;
        interpret::state::FontSlot slot;
        if (found) {
            slot = resolve_font(ctx, *found);
            entry = {true, slot.font, slot.replacement};
        }
        // At the limit further references are still resolved, only not remembered, so selecting
        // them again goes back through resolve_font.
        if (memo.fonts.size() < cache::FONT_REFERENCES_PER_PAGE) memo.fonts.emplace(id, std::move(entry));
        if (found) return slot;
    }
    return replacement_font(ctx);
}

}  // namespace lurra_interpret::font

namespace lurra_interpret::context {

interpret::state::FontSlot Context::resolve_font(const lurra_syntax::object::Dict& font_dict) {
    return font::resolve_font(*this, font_dict);
}

}  // namespace lurra_interpret::context
