/*
 * Finds the password text fields of a document's form and removes their stored values. The search
 * goes from the trailer through the catalog and the form dictionary to the field tree, then
 * descends depth first, handing name, type and flags from parent to child. One walk state is
 * shared by the whole descent, so its record of visited references and its result list span all
 * branches. Clearing runs on the finished list, after the walk has ended.
 */
#include "forms/fields.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace dovel_forms {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Bit value 8192, the same bit as kFlagPassword.
constexpr std::int64_t kPasswordFlag = 1 << 13;

const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// What a node takes over from its ancestors; visit copies it for each node, so siblings do not
// affect one another.
struct Inherited {
    std::string name;
    std::optional<std::string> ft;
    std::int64_t ff = 0;
};

struct Walk {
    const Document& doc;
    std::unordered_set<ObjRef> visited;
    std::vector<Field> out;
};

// The returned pointer refers into the object held by keep, so keep must outlive every use of the
// array.
const dovel_cos::object::Array* kids_of(const Walk& w, const Dict& node,
                                        std::shared_ptr<const Object>& keep) {
    const Object* kids = node.get("Kids");
    if (!kids) return nullptr;
    keep = w.doc.resolve(*kids);
    return keep ? keep->as_array() : nullptr;
}

// Kids without a T entry are the field's own widgets, so a node having only such kids is itself a
// terminal field.
bool has_field_kids(const Walk& w, const Dict& node) {
    std::shared_ptr<const Object> keep;
    const auto* arr = kids_of(w, node, keep);
    if (!arr) return false;
    for (const Object& k : *arr) {
        auto kid = w.doc.resolve(k);
        const Dict* d = dict_of(kid.get());
        if (d && d->contains("T")) return true;
    }
    return false;
}

void visit(Walk& w, const Object& element, const Inherited& parent, int depth) {
    if (depth > kMaxFieldDepth || w.visited.size() >= kMaxFieldsVisited) return;
    auto ref = element.as_ref();
    // Recording the reference before descending stops a Kids loop and keeps a field listed twice
    // from being reported twice. Elements that are not references are skipped, since a result
    // needs one for the later update.
    if (!ref || !w.visited.insert(*ref).second) return;
    auto resolved = w.doc.resolve(element);
    const Dict* node = dict_of(resolved.get());
    if (!node) return;
    Inherited here = parent;
    if (const Object* t = node->get("T"); t && t->as_string()) {
        std::string part = t->as_string()->to_text();
        // A partial name "b" below "a" becomes "a.b"; a node without T keeps its parent's name.
        here.name = parent.name.empty() ? part : parent.name + "." + part;
    }
    if (auto ft = node->name("FT")) here.ft = std::string(*ft);
    // A node's own Ff replaces the inherited flags as a whole; the two are not combined.
    if (auto ff = node->int_("Ff")) here.ff = *ff;
    if (has_field_kids(w, *node)) {
        std::shared_ptr<const Object> keep;
        // The pointer cannot be null here, as has_field_kids has just found a kid in the same
        // array.
        for (const Object& k : *kids_of(w, *node, keep)) visit(w, k, here, depth + 1);
        return;
    }
    if (here.ft == "Tx" && (here.ff & kPasswordFlag)) {
        // Only name, reference and kind are filled in; the rest keeps its defaults, so flags reads
        // 0 even though the password bit was found.
        Field f;
        f.name = here.name;
        f.reference = *ref;
        f.kind = FieldKind::Text;
        w.out.push_back(std::move(f));
    }
}

}  // namespace

std::vector<Field> password_fields(const Document& doc) {
    Walk w{doc, {}, {}};
    const Object* root = doc.trailer.get("Root");
    auto catalog = root ? doc.resolve(*root) : nullptr;
    const Dict* cat = dict_of(catalog.get());
    const Object* form_entry = cat ? cat->get("AcroForm") : nullptr;
    auto form = form_entry ? doc.resolve(*form_entry) : nullptr;
    const Dict* acroform = dict_of(form.get());
    const Object* fields = acroform ? acroform->get("Fields") : nullptr;
    auto arr = fields ? doc.resolve(*fields) : nullptr;
    // A broken link anywhere on the way to the field array gives an empty list, not an error.
    if (!arr || !arr->as_array()) return {};
    for (const Object& f : *arr->as_array()) visit(w, f, Inherited{}, 1);
    return std::move(w.out);
}

std::expected<void, FormError> clear_password_values(Document& doc) {
    for (const Field& f : password_fields(doc)) {
        auto r = doc.update_dict(f.reference, [](Dict& d) { d.remove("V"); });
        // The first failure ends the loop, and values already removed from earlier fields are not
        // put back.
        if (!r) return std::unexpected(FormError(r.error()));
    }
    return {};
}

}  // namespace dovel_forms
