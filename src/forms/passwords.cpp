#include "forms/passwords.h"

#include <cmath>
#include <unordered_set>

#include "forms/appearance/toolkit.h"
#include "forms/read/lookups.h"
#include "forms/read/raw_field.h"
#include "forms/read/reader.h"
#include "forms/read/ref_table.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::values {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

constexpr double kMaxFlagWord = 4294967295.0;

// The Ff word of a field dictionary carries the password bit.
bool flag_word(const Document& doc, const Object* ff) {
    if (!ff) return false;
    dovel_cos::document::SharedObject keep;
    const Object* v = ff;
    if (ff->as_ref()) {
        keep = doc.resolve(*ff);
        v = keep.get();
        if (!v) return false;
    }
    double word = 0;
    if (v->kind() == Object::Kind::Integer) {
        word = static_cast<double>(*v->as_int());
    } else if (v->kind() == Object::Kind::Real) {
        word = *v->as_f64();
        if (!std::isfinite(word) || word != std::floor(word)) return false;
    } else {
        return false;
    }
    if (word < 0 || word > kMaxFlagWord) return false;
    return (static_cast<std::uint64_t>(word) & kFlagPassword) != 0;
}

bool flag_in(const Document& doc, const Dict& d) { return flag_word(doc, d.get("Ff")); }

// What the search needs of one object, read once.
struct Node {
    bool dict = false;
    bool flag = false;
    std::optional<ObjRef> parent;
};

// The raw-object search: every object is loaded at most once; the tree
// walks share one visited set, so no subtree is walked twice.
struct FlagSearch {
    const Document& doc;
    read::RefSet visited;
    read::RefTable<Node> nodes;
    std::vector<ObjRef> chain_;  // reused by `member`
    std::vector<ObjRef> kids_;   // reused by `walk`

    // Whether field objects are first read from their stored bytes.
    bool raw = true;

    explicit FlagSearch(const Document& d, bool from_bytes = true) : doc(d), visited(d), nodes(d), raw(from_bytes) {}

    // The node from the object's stored bytes, when they are in a form the
    // quick reading takes on: the same answers as loading the object.
    bool raw_node(ObjRef ref, Node& slot, bool added, std::vector<ObjRef>* kids) {
        auto entries = read::raw_field_entries(doc, ref, kids != nullptr);
        if (!entries) return false;
        if (added) {
            slot.dict = true;
            slot.flag = flag_word(doc, entries->ff ? &*entries->ff : nullptr);
            slot.parent = entries->parent;
        }
        if (kids) {
            kids->insert(kids->end(), entries->kids.begin(), entries->kids.end());
            if (entries->kids_array) {
                auto arr = doc.resolve(Object(*entries->kids_array));
                if (const Array* a = arr ? arr->as_array() : nullptr) {
                    for (const Object& e : *a)
                        if (auto r = e.as_ref()) kids->push_back(*r);
                }
            }
        }
        return true;
    }

    const Node& node(ObjRef ref, std::vector<ObjRef>* kids = nullptr) {
        auto [slot, added] = nodes.try_emplace(ref);
        if (!added && !kids) return *slot;
        if (raw && raw_node(ref, *slot, added, kids)) return *slot;
        auto o = doc.get(ref.num, ref.generation);
        const Dict* d = read::dict_of(o.get());
        if (added && d) {
            slot->dict = true;
            slot->flag = flag_in(doc, *d);
            slot->parent = d->reference("Parent");
        }
        if (kids && d) {
            if (const Object* k = d->get("Kids")) {
                dovel_cos::document::SharedObject keep;
                const Object* arr = k;
                if (k->as_ref()) {
                    keep = doc.resolve(*k);
                    arr = keep.get();
                }
                if (const Array* a = arr ? arr->as_array() : nullptr) {
                    for (const Object& e : *a)
                        if (auto r = e.as_ref()) kids->push_back(*r);
                }
            }
        }
        return *slot;
    }

    // Depth-first below the given entries; true once a flag is found.
    bool walk(std::vector<std::pair<ObjRef, int>> stack) {
        std::vector<ObjRef>& kids = kids_;
        while (!stack.empty()) {
            const auto [ref, depth] = stack.back();
            stack.pop_back();
            if (!visited.insert(ref)) continue;
            if (depth > kMaxPasswordDepth) return true;
            kids.clear();
            if (node(ref, &kids).flag) return true;
            for (std::size_t i = kids.size(); i-- > 0;) stack.emplace_back(kids[i], depth + 1);
        }
        return false;
    }

    // A field-tree member met outside the tree: its Parent chain (as
    // `field_chain` takes it), then the tree below the chain's top.
    bool member(ObjRef ref) {
        std::vector<ObjRef>& chain = chain_;
        chain.assign(1, ref);
        while (chain.size() < kMaxChainRefs) {
            const Node& n = node(chain.back());
            if (!n.dict || !n.parent) break;
            if (std::find(chain.begin(), chain.end(), *n.parent) != chain.end()) break;
            chain.push_back(*n.parent);
        }
        if (chain.size() >= kMaxChainRefs) return true;
        ObjRef top = ref;
        bool have_top = false;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Node& n = node(*it);
            if (n.flag) return true;
            if (n.dict && !have_top) {
                top = *it;
                have_top = true;
            }
        }
        if (visited.find(top)) return false;
        std::vector<std::pair<ObjRef, int>> below;
        below.emplace_back(top, 0);
        return walk(std::move(below));
    }
};

bool typed(const Document& doc, const Field& f) {
    const bool some_value = std::any_of(f.values.begin(), f.values.end(), [](const auto& v) { return !v.empty(); });
    if (some_value && (f.defaults.empty() || f.values.front() != f.defaults.front())) return true;
    for (const Widget& w : f.widgets) {
        if (w.reference == f.reference) continue;
        auto o = doc.get(w.reference.num, w.reference.generation);
        const Dict* d = read::dict_of(o.get());
        if (d && d->contains("V")) return true;
    }
    return false;
}

bool is_password(const Field& f) { return f.kind == FieldKind::Text && (f.flags & kFlagPassword) != 0; }

std::expected<void, FormError> drop_v(Document& doc, ObjRef ref) {
    return objects::change(doc, ref, [](Dict& d) { d.remove("V"); });
}

}  // namespace

namespace {

// The array an entry holds or refers to, without copying a direct one.
const Array* array_in(const Document& doc, const Object* entry, dovel_cos::document::SharedObject& keep) {
    if (!entry) return nullptr;
    if (!entry->as_ref()) return entry->as_array();
    keep = doc.resolve(*entry);
    return keep ? keep->as_array() : nullptr;
}

}  // namespace

namespace {

bool flag_search(const Document& doc, bool from_bytes) {
    FlagSearch search(doc, from_bytes);
    dovel_cos::document::SharedObject form_keep, fields_keep;
    const Dict* form = read::acroform_in(doc, form_keep);
    if (const Array* a = array_in(doc, form ? form->get("Fields") : nullptr, fields_keep)) {
        std::vector<std::pair<ObjRef, int>> stack;
        stack.reserve(a->size());
        for (std::size_t i = a->size(); i-- > 0;) {
            if (auto r = (*a)[i].as_ref()) stack.emplace_back(*r, 0);
        }
        if (search.walk(std::move(stack))) return true;
        for (const Object& e : *a) {
            auto ref = e.as_ref();
            if (ref && search.member(*ref)) return true;
        }
    }
    // Each Annots array object is looked at once, however many pages share it.
    read::RefSet walked_annots(doc);
    for (ObjRef page : read::page_refs(doc)) {
        auto p = doc.get(page.num, page.generation);
        const Dict* d = read::dict_of(p.get());
        const Object* annots = d ? d->get("Annots") : nullptr;
        if (!annots) continue;
        if (auto ref = annots->as_ref(); ref && !walked_annots.insert(*ref)) continue;
        dovel_cos::document::SharedObject keep;
        const Array* a = array_in(doc, annots, keep);
        if (!a) continue;
        for (const Object& e : *a) {
            auto ref = e.as_ref();
            if (ref && search.member(*ref)) return true;
        }
    }
    return false;
}

}  // namespace

bool has_password_flag(const Document& doc) { return flag_search(doc, true); }

bool has_password_flag_loading(const Document& doc) { return flag_search(doc, false); }

namespace {

// The password fields holding a typed value, and every field of the form
// (read only when the quick test finds a flag).
std::vector<Field> typed_passwords(const Document& doc, std::vector<Field>& all) {
    if (!has_password_flag(doc)) return {};
    all = read::enumerate(doc).fields;
    std::vector<Field> out;
    for (const Field& f : all) {
        if (is_password(f) && typed(doc, f)) out.push_back(f);
    }
    return out;
}

}  // namespace

std::vector<Field> password_fields(const Document& doc) {
    std::vector<Field> all;
    return typed_passwords(doc, all);
}

bool has_password_values(const Document& doc) { return !password_fields(doc).empty(); }

std::vector<std::pair<std::string, std::string>> password_values(const Document& doc) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Field& f : password_fields(doc)) {
        if (!f.values.empty()) out.emplace_back(f.name, f.values.front());
    }
    return out;
}

std::expected<std::uint64_t, FormError> clear_password_values(Document& doc) {
    // Clearing changes values and appearances only, never the form's fonts:
    // their metrics are read once for all the redraws.
    const appearance::FontCacheScope fonts;
    std::vector<Field> all;
    const auto cleared = typed_passwords(doc, all);
    if (cleared.empty()) return 0;
    // Chain members of the fields that are no password fields, gathered the
    // first time a password field's chain holds a value: most forms have
    // none there, and gathering reads every other field's objects.
    std::unordered_set<ObjRef> shared;
    bool gathered = false;
    auto shared_with_others = [&](ObjRef member) {
        if (!gathered) {
            gathered = true;
            for (const Field& f : all) {
                if (is_password(f)) continue;
                for (ObjRef m : field_chain(doc, f.reference)) shared.insert(m);
            }
        }
        return shared.contains(member);
    };
    scripting::NoScripts none;
    for (const Field& p : cleared) {
        for (const Widget& w : p.widgets) {
            if (w.reference == p.reference) continue;
            if (auto r = drop_v(doc, w.reference); !r) return std::unexpected(r.error());
        }
        if (auto r = drop_v(doc, p.reference); !r) return std::unexpected(r.error());
        bool kept = false;
        for (ObjRef m : field_chain(doc, p.reference)) {
            auto o = doc.get(m.num, m.generation);
            const Dict* d = read::dict_of(o.get());
            if (!d || !d->contains("V")) continue;
            if (shared_with_others(m)) {
                kept = true;
                continue;
            }
            if (auto r = drop_v(doc, m); !r) return std::unexpected(r.error());
        }
        std::vector<std::string> shown;
        if (!p.defaults.empty()) {
            const std::string def = p.defaults.front();
            auto r = objects::change(doc, p.reference, [&](Dict& d) { d.set("V", Object(PdfString::text(def))); });
            if (!r) return std::unexpected(r.error());
            shown.push_back(def);
        } else if (kept) {
            auto r = objects::change(doc, p.reference, [](Dict& d) { d.set("V", Object(PdfString::text(""))); });
            if (!r) return std::unexpected(r.error());
        }
        if (auto r = redraw(doc, p, shown, none); !r) return std::unexpected(r.error());
    }
    return cleared.size();
}

std::expected<void, FormError> restore_password_values(Document& doc,
                                                       const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return {};
    // One reading of the form for all pairs and one recalculation: a value
    // by name each would read the whole form once per password field.
    std::vector<std::pair<std::string, FieldValue>> values;
    values.reserve(pairs.size());
    for (const auto& [name, value] : pairs) values.emplace_back(name, FieldValue::Text{value});
    auto written = set_values(doc, values);
    if (!written) return std::unexpected(written.error());
    for (const auto& w : *written) {
        if (w || w.error().is<FormError::NoSuchField>() || w.error().is<FormError::ReadOnly>()) continue;
        return std::unexpected(w.error());
    }
    return {};
}

}  // namespace dovel_forms::values
