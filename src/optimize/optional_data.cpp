// Removal of optional document data: thumbnails, alternate images, the
// structure tree, the search index and print settings. The passes only cut
// entries out of dictionaries; what becomes unreachable drops out of the
// caller's full save.
#include <cctype>

#include "optimize/dicts.h"
#include "optimize/lib.h"

namespace dovel_optimize {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The dictionary of a dictionary or of a stream.
bool holds(const Document& doc, ObjRef ref, std::string_view key) {
    // Holds the object for as long as d points into it. An object without a dictionary gives
    // false, so the passes skip it rather than fail.
    auto obj = doc.get(ref.num, ref.generation);
    const Dict* d = dict_of(*obj);
    return d != nullptr && d->contains(key);
}

// Does not tell whether the key was there, so callers that count or skip ask holds() first.
Result<void> remove_key(Document& doc, ObjRef ref, std::string_view key) {
    if (auto ok = doc.update_dict(ref, [&](Dict& d) { d.remove(key); }); !ok) return fail(ok.error());
    return {};
}

// Whether the key holds "index" in any ASCII letter case.
bool names_index(std::string_view key) {
    static constexpr std::string_view kIndex = "index";
    if (key.size() < kIndex.size()) return false;
    // The bound keeps key[i + j] inside the key. For "reindexed", nine bytes long, i may run from
    // 0 to 4 and the match comes at 2.
    for (std::size_t i = 0; i + kIndex.size() <= key.size(); ++i) {
        bool same = true;
        // The cast matters: std::tolower is undefined for a negative char, and key bytes above
        // 0x7F can be negative.
        for (std::size_t j = 0; j < kIndex.size() && same; ++j)
            same = std::tolower(static_cast<unsigned char>(key[i + j])) == kIndex[j];
        if (same) return true;
    }
    return false;
}

}  // namespace

// Returns the number of pages changed. A page listed twice counts once, since its key is gone the
// second time. An error part way leaves the earlier pages already cut.
Result<std::uint64_t> discard_thumbnails(Document& doc, const std::vector<ObjRef>& pages) {
    std::uint64_t n = 0;
    for (const ObjRef& page : pages) {
        if (!holds(doc, page, "Thumb")) continue;
        if (auto ok = remove_key(doc, page, "Thumb"); !ok) return fail(ok.error());
        ++n;
    }
    return n;
}

// With streams given, the walk covers those object numbers alone; a null pointer scans the whole
// document. Returns how many images lost their alternates.
Result<std::uint64_t> discard_alternate_images(Document& doc, const std::vector<std::uint32_t>* streams) {
    std::uint64_t n = 0;
    auto walk = streams ? dovel_cos::document::ObjectWalk(doc.object_reader(), *streams)
                        : dovel_cos::document::scan_objects(doc);
    while (auto item = walk.next()) {
        const auto* s = item->object->as_stream();
        if (s == nullptr || !s->dict.contains("Alternates")) continue;
        auto st = s->dict.name("Subtype");
        if (!st || *st != "Image") continue;
        // The walk's object is read-only, so a copy is edited and stored under the same number and
        // generation; references to the image stay good.
        auto copy = *s;
        copy.dict.remove("Alternates");
        if (auto ok = doc.set_existing(item->ref.num, item->ref.generation, Object(std::move(copy))); !ok)
            return fail(ok.error());
        ++n;
    }
    return n;
}

// The structure tree decides: without it nothing changes and the result is false, even when the
// catalog has MarkInfo.
Result<bool> discard_tags(Document& doc, ObjRef catalog, const std::vector<ObjRef>& pages) {
    if (!holds(doc, catalog, "StructTreeRoot")) return false;
    auto ok = doc.update_dict(catalog, [](Dict& d) {
        d.remove("StructTreeRoot");
        d.remove("MarkInfo");
    });
    if (!ok) return fail(ok.error());
    for (const ObjRef& page : pages) {
        if (!holds(doc, page, "StructParents")) continue;
        if (auto done = remove_key(doc, page, "StructParents"); !done) return fail(done.error());
    }
    return true;
}

Result<std::uint64_t> discard_search_index(Document& doc, ObjRef catalog) {
    auto cat = doc.get(catalog.num, catalog.generation);
    const Dict* c = dict_of(*cat);
    const Object* value = c ? c->get("PieceInfo") : nullptr;
    if (value == nullptr) return 0;
    auto resolved = doc.resolve(*value);
    const Dict* old = resolved->as_dict();
    if (old == nullptr) return 0;
    Dict kept;
    for (const auto& [key, v] : *old)
        if (!names_index(key.view())) kept.set(key.view(), v);
    // Counted before kept is moved from below.
    const std::uint64_t dropped = old->size() - kept.size();
    if (dropped == 0) return 0;
    // Stays empty when no key is left, and then PieceInfo itself goes instead of becoming an empty
    // dictionary.
    std::optional<Object> replacement;
    if (!kept.empty()) {
        // A referenced dictionary is replaced by a new object and not edited, so other holders of
        // the old reference still see all its keys.
        if (value->as_ref()) replacement = Object::reference(doc.add(Object(std::move(kept))), 0);
        else replacement = Object(std::move(kept));
    }
    auto ok = doc.update_dict(catalog, [&](Dict& d) {
        if (replacement) d.set("PieceInfo", *replacement);
        else d.remove("PieceInfo");
    });
    if (!ok) return fail(ok.error());
    return dropped;
}

Result<std::uint64_t> discard_print_settings(Document& doc, ObjRef catalog) {
    auto cat = doc.get(catalog.num, catalog.generation);
    const Dict* c = dict_of(*cat);
    const Object* value = c ? c->get("ViewerPreferences") : nullptr;
    if (value == nullptr) return 0;
    std::uint64_t present = 0;
    auto strip = [&present](Dict& d) {
        for (std::string_view key : kPrintKeys)
            if (d.remove(key)) ++present;
    };
    // Here a referenced dictionary is edited in place. If the reference leads to something that is
    // no dictionary, update_dict's error is returned, while a direct value of the wrong kind just
    // counts 0.
    if (auto ref = value->as_ref()) {
        if (auto ok = doc.update_dict(*ref, strip); !ok) return fail(ok.error());
        return present;
    }
    if (value->as_dict() == nullptr) return 0;
    auto ok = doc.update_dict(catalog, [&](Dict& d) {
        // Looked up again because value is a read-only view; the edit has to go through the
        // catalog that update_dict hands out. The dictionary stays even when every key in it goes.
        Object* vp = d.get_mut("ViewerPreferences");
        if (Dict* inner = vp ? dict_of_mut(*vp) : nullptr) strip(*inner);
    });
    if (!ok) return fail(ok.error());
    return present;
}

}  // namespace dovel_optimize
