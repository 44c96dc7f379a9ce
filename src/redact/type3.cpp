// Type 3 fonts: the small lookups, the collection of a resource dictionary's
// fonts, unlinking a font from a holder and storing a font's resources.
#include "redact/type3.h"

#include <algorithm>

#include <fmt/format.h>

namespace dovel_redact::type3 {

CosError refusal(std::string message) { return CosError::syntax(std::move(message), 0); }

CosError cleanup_refusal(std::string_view what) { return refusal(fmt::format("{}{}", kCleanupPrefix, what)); }

// Sets are paired by index, which follows the Category order, so both sides must keep the same
// layout. A name present on both sides is held once.
void UsedInGlyphs::merge(const UsedInGlyphs& other) {
    for (std::size_t i = 0; i < sets.size(); ++i) sets[i].insert(other.sets[i].begin(), other.sets[i].end());
}

namespace {

using dovel_cos::object::Array;

// A null dictionary gives false, so callers can pass the result of dict_of straight in without a
// check.
bool type3_dict(const Dict* d) { return d && d->name("Subtype") == "Type3"; }

// The indirect Type 3 font `value` names, when it is one.
std::optional<std::pair<FontKey, Dict>> indirect_type3(const Document& doc, const Object& value) {
    const auto ref = value.as_ref();
    // A direct dictionary has no reference to build a FontKey from, so it yields nothing here,
    // while collect_font refuses a direct Type 3 font.
    if (!ref) return std::nullopt;
    auto resolved = doc.resolve(value);
    const Dict* d = dict_of(resolved.get());
    if (!type3_dict(d)) return std::nullopt;
    // The dictionary is copied out because `d` points into `resolved`, which ends with this call.
    return std::pair{FontKey::of(*ref), *d};
}

}  // namespace

std::optional<Object> res_entry(const Document& doc, const Dict& resources, std::string_view key,
                                std::string_view name) {
    const Object* value = resources.get(key);
    if (!value) return std::nullopt;
    // A direct category is read where it is (resolving would copy it).
    std::shared_ptr<const Object> resolved;
    const Dict* category = dict_of(value);
    // `resolved` is declared outside this block because `category` points into it until the entry
    // is copied at the end.
    if (value->as_ref()) {
        resolved = doc.resolve(*value);
        category = dict_of(resolved.get());
    }
    const Object* entry = category ? category->get(name) : nullptr;
    if (!entry) return std::nullopt;
    // The copy may itself be a reference. It stays unresolved so that callers can still read the
    // object number from it.
    return *entry;
}

std::optional<FontKey> type3_key(const Document& doc, const Object& value) {
    const auto ref = value.as_ref();
    if (!ref) return std::nullopt;
    auto resolved = doc.resolve(value);
    if (!type3_dict(dict_of(resolved.get()))) return std::nullopt;
    return FontKey::of(*ref);
}


std::optional<std::string_view> last_name(const dovel_content::Op& op) {
    if (op.operands.empty()) return std::nullopt;
    // For "/GS0 gs" this gives GS0. For "/F1 12 Tf" the last operand is the number 12, so the
    // result is empty. Keep `op` alive while the returned view is in use.
    return op.operands.back().as_name();
}

std::optional<ObjRef> soft_mask_group(const Document& doc, const Dict& resources, std::string_view name) {
    const auto value = res_entry(doc, resources, "ExtGState", name);
    if (!value) return std::nullopt;
    auto gs = doc.resolve(*value);
    const Dict* gs_dict = dict_of(gs.get());
    if (!gs_dict) return std::nullopt;
    const Object* smask_value = gs_dict->get("SMask");
    if (!smask_value) return std::nullopt;
    auto smask = doc.resolve(*smask_value);
    const Dict* mask = dict_of(smask.get());
    // An /SMask given as the name None turns masking off and is no dictionary, so it ends here
    // with no group.
    if (!mask) return std::nullopt;
    const Object* group = mask->get("G");
    return group ? group->as_ref() : std::nullopt;
}

// Pass the loaded object: the /Resources value is resolved here, but `object` itself is not.
std::optional<Dict> resources_of(const Document& doc, const Object& object) {
    const Dict* d = dict_of(&object);
    if (!d) return std::nullopt;
    const Object* value = d->get("Resources");
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const Dict* r = dict_of(resolved.get());
    if (!r) return std::nullopt;
    return *r;
}

std::expected<std::vector<std::uint8_t>, CosError> decode_charged(const Document& doc,
                                                                  const dovel_cos::object::Stream& stream,
                                                                  DecodeBudget& budget, std::uint64_t limit) {
    // The lambda below decodes from the stream alone, with no document at hand to follow
    // references, so the decode parameters have to be made direct first.
    const auto direct = doc.with_direct_parms(stream);
    auto decoded = budget.charge(direct, limit, [](const dovel_cos::object::Stream& s, std::uint64_t l) {
        return s.decoded_within_counted(l);
    });
    if (!decoded) return std::unexpected(decoded.error());
    return std::move(decoded->first);
}

// Unlike type3_key, this also accepts a direct font dictionary, which is how collect_font can tell
// one apart and refuse it.
bool is_type3(const Document& doc, const Object& object) {
    auto resolved = doc.resolve(object);
    return type3_dict(dict_of(resolved.get()));
}

std::optional<Object> gs_font_object(const Document& doc, const Object& entry) {
    auto resolved = doc.resolve(entry);
    const Dict* gs = dict_of(resolved.get());
    if (!gs) return std::nullopt;
    const Object* font = gs->get("Font");
    if (!font) return std::nullopt;
    auto array = doc.resolve(*font);
    const Array* a = array->as_array();
    if (!a || a->empty()) return std::nullopt;
    // The array holds the font and then its size. Element 0 is returned as it stands because
    // callers need its reference to form a FontKey.
    return (*a)[0];
}

std::optional<std::pair<FontKey, Dict>> resolve_font_in_res(const Document& doc, const Dict& resources,
                                                            std::string_view name) {
    const auto value = res_entry(doc, resources, "Font", name);
    if (!value) return std::nullopt;
    return indirect_type3(doc, *value);
}

std::optional<std::pair<FontKey, Dict>> resolve_extgstate_font(const Document& doc, const Dict& resources,
                                                               std::string_view name) {
    const auto value = res_entry(doc, resources, "ExtGState", name);
    if (!value) return std::nullopt;
    auto first = gs_font_object(doc, *value);
    if (!first) return std::nullopt;
    return indirect_type3(doc, *first);
}

std::vector<ObjRef> appearance_streams(const Document& doc, const Object& annotation) {
    std::vector<ObjRef> out;
    auto resolved = doc.resolve(annotation);
    const Dict* annot = dict_of(resolved.get());
    if (!annot) return out;
    const Object* ap_value = annot->get("AP");
    if (!ap_value) return out;
    auto ap_resolved = doc.resolve(*ap_value);
    const Dict* ap = dict_of(ap_resolved.get());
    if (!ap) return out;
    for (const char* key : {"N", "R", "D"}) {
        const Object* entry = ap->get(key);
        if (!entry) continue;
        auto value = doc.resolve(*entry);
        // A plain dictionary here maps state names to streams: /N << /On 7 0 R /Off 8 0 R >> adds
        // 7 and then 8. A stream is not matched by as_dict, so /N 7 0 R takes the other branch and
        // adds the reference of the entry itself. A stream named under both N and D is listed
        // twice.
        if (const Dict* states = value->as_dict()) {
            for (const auto& [state, held] : *states)
                if (auto r = held.as_ref()) out.push_back(*r);
        } else if (auto r = entry->as_ref()) {
            out.push_back(*r);
        }
    }
    return out;
}

std::expected<void, CosError> collect_font(const Document& doc, const Object& value, FontMap& fonts) {
    const auto ref = value.as_ref();
    // Checked before anything is resolved, so a font met again under another name or holder costs
    // one map lookup.
    if (ref && fonts.contains(FontKey::of(*ref))) return {};
    // This test comes before the refusal below, so direct fonts of other subtypes pass without an
    // error.
    if (!is_type3(doc, value)) return {};
    if (!ref) return std::unexpected(cleanup_refusal(kNotIndirect));
    const FontKey key = FontKey::of(*ref);
    auto resolved = doc.resolve(value);
    // dict_of can't be null here, since is_type3 has just found a dictionary behind the same
    // value.
    fonts.emplace(key, *dict_of(resolved.get()));
    return {};
}

std::expected<void, CosError> collect_type3_fonts(const Document& doc, const Dict& resources, FontMap& fonts) {
    // The first refusal ends the collection, and `fonts` then keeps what was entered before it.
    for (const auto& [name, value] : res_dict(doc, resources, "Font"))
        if (auto done = collect_font(doc, value, fonts); !done) return done;
    for (const auto& [name, value] : res_dict(doc, resources, "ExtGState")) {
        auto first = gs_font_object(doc, value);
        if (!first) continue;
        if (auto done = collect_font(doc, *first, fonts); !done) return done;
    }
    return {};
}

bool remove_font_from_holders(FontKey font, const Document& doc, Dict& resources) {
    // Entries are matched by reference, not by name, so aliases go together: with /F1 5 0 R, /F2 6
    // 0 R and /F3 5 0 R, removing font 5 0 leaves F2.
    const auto names_font = [&](const Dict::Entry& entry) {
        const auto r = entry.second.as_ref();
        return r && FontKey::of(*r) == font;
    };
    // This is a copy, even when /Font is a reference. The result is set as a direct dictionary in
    // this holder, so other holders sharing the old one don't change.
    Dict fonts = res_dict(doc, resources, "Font");
    // Leaving before any write keeps an unaffected holder as it was, including a /Font held by
    // reference.
    if (std::ranges::none_of(fonts, names_font)) return false;
    fonts = without(fonts, names_font);
    if (fonts.empty())
        resources.remove("Font");
    else
        resources.set("Font", Object(std::move(fonts)));
    return true;
}

std::expected<void, CosError> store_font_resources(Document& doc, FontKey font, const Dict& resources) {
    // The font gets its own direct copy of `resources`, so an object its old /Resources referred
    // to is not edited. A failed update is returned to the caller.
    return doc.update_dict(font.ref(), [&](Dict& d) {
        if (resources.empty())
            d.remove("Resources");
        else
            d.set("Resources", Object(resources));
    });
}

}  // namespace dovel_redact::type3
