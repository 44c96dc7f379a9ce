/*
 * Follows a source's trailer to its catalog, its names dictionary and the embedded-files tree, and
 * appends copies of the entries to the caller's list. A missing or wrongly typed step on that path
 * counts as having no attachments and returns success. The tree is first read whole as source
 * objects, and only then are the values copied into the target.
 */
#include <unordered_set>

#include "organize/import/carry.h"
#include "organize/import/copy.h"

namespace dovel_organize::import::carry {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The pointer returned borrows from the object passed in, so that object must outlive it.
const Dict* dict_in(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

}  // namespace

std::expected<void, OrganizeError> collect_attachments(dovel_cos::document::Document& target,
                                                       const dovel_cos::document::Document& source,
                                                       std::vector<AttachmentEntry>& list) {
    auto root = source.trailer.reference("Root");
    if (!root) return {};
    auto loaded = source.try_get_reference(root->num, root->generation);
    if (!loaded || !*loaded) return {};
    const Dict* catalog = dict_in(loaded->get());
    if (!catalog) return {};
    const Object* names = catalog->get("Names");
    if (!names) return {};
    auto names_obj = source.resolve(*names);
    const Dict* names_dict = names_obj ? names_obj->as_dict() : nullptr;
    if (!names_dict) return {};
    const Object* tree = names_dict->get("EmbeddedFiles");
    if (!tree) return {};

    std::vector<AttachmentEntry> entries;
    std::unordered_set<ObjRef> visited;
    name_tree_entries(source, *tree, 0, visited, entries);

    copy::Copier copier(source);
    for (auto& [key, value] : entries) {
        auto copied = copier.copy_value(target, value, std::nullopt);
        // Entries copied before the failing one stay in the caller's list.
        if (!copied) return std::unexpected(copied.error());
        list.emplace_back(std::move(key), std::move(*copied));
    }
    return {};
}

}  // namespace dovel_organize::import::carry
