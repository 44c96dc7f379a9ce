#include "forms/passwords.h"

#include <cmath>
#include <unordered_set>

#include "forms/read/lookups.h"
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

// The object's own Ff carries the password bit.
bool flag_on(const Document& doc, ObjRef ref) {
    auto o = doc.get(ref.num, ref.generation);
    const Dict* d = read::dict_of(o.get());
    if (!d) return false;
    const Object* ff = d->get("Ff");
    if (!ff) return false;
    auto v = doc.resolve(*ff);
    if (!v) return false;
    double word = 0;
    if (auto i = v->kind() == Object::Kind::Integer ? v->as_int() : std::nullopt) {
        word = static_cast<double>(*i);
    } else if (v->kind() == Object::Kind::Real) {
        word = *v->as_f64();
        if (!std::isfinite(word) || word != std::floor(word)) return false;
    } else {
        return false;
    }
    if (word < 0 || word > kMaxFlagWord) return false;
    return (static_cast<std::uint64_t>(word) & kFlagPassword) != 0;
}

struct FlagSearch {
    const Document& doc;
    read::RefSet visited;

    explicit FlagSearch(const Document& d) : doc(d), visited(d) {}

    // Depth-first below the given entries; true once a flag is found.
    bool walk(std::vector<std::pair<Object, int>> stack) {
        while (!stack.empty()) {
            auto [entry, depth] = std::move(stack.back());
            stack.pop_back();
            auto ref = entry.as_ref();
            if (!ref || !visited.insert(*ref)) continue;
            if (depth > kMaxPasswordDepth) return true;
            if (flag_on(doc, *ref)) return true;
            auto o = doc.get(ref->num, ref->generation);
            const Dict* d = read::dict_of(o.get());
            const Object* kids = d ? d->get("Kids") : nullptr;
            if (!kids) continue;
            auto arr = doc.resolve(*kids);
            const Array* a = arr ? arr->as_array() : nullptr;
            if (!a) continue;
            for (std::size_t i = a->size(); i-- > 0;) stack.emplace_back((*a)[i], depth + 1);
        }
        return false;
    }

    // A field-tree member met outside the tree: its Parent chain, then the
    // tree below the chain's top.
    bool member(ObjRef ref) {
        auto chain = field_chain(doc, ref);
        if (chain.size() >= kMaxChainRefs) return true;
        for (ObjRef m : chain)
            if (flag_on(doc, m)) return true;
        ObjRef top = ref;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto o = doc.get(it->num, it->generation);
            if (read::dict_of(o.get())) {
                top = *it;
                break;
            }
        }
        return walk({{Object(top), 0}});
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

bool has_password_flag(const Document& doc) {
    FlagSearch search(doc);
    dovel_cos::document::SharedObject keep;
    const Dict* form = read::acroform_in(doc, keep);
    const Object* entry = form ? form->get("Fields") : nullptr;
    auto fields = entry ? doc.resolve(*entry) : nullptr;
    if (const Array* a = fields ? fields->as_array() : nullptr) {
        std::vector<std::pair<Object, int>> stack;
        for (std::size_t i = a->size(); i-- > 0;) stack.emplace_back((*a)[i], 0);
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
        auto arr = doc.resolve(*annots);
        const Array* a = arr ? arr->as_array() : nullptr;
        if (!a) continue;
        for (const Object& e : *a) {
            auto ref = e.as_ref();
            if (ref && search.member(*ref)) return true;
        }
    }
    return false;
}

std::vector<Field> password_fields(const Document& doc) {
    if (!has_password_flag(doc)) return {};
    std::vector<Field> out;
    for (Field& f : read::enumerate(doc).fields) {
        if (is_password(f) && typed(doc, f)) out.push_back(std::move(f));
    }
    return out;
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
    const auto cleared = password_fields(doc);
    if (cleared.empty()) return 0;
    std::unordered_set<ObjRef> shared;  // chain members of fields that are no password fields
    for (const Field& f : read::enumerate(doc).fields) {
        if (is_password(f)) continue;
        for (ObjRef m : field_chain(doc, f.reference)) shared.insert(m);
    }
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
            if (shared.contains(m)) {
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
    scripting::NoScripts none;
    for (const auto& [name, value] : pairs) {
        auto r = set_value_with(doc, name, FieldValue::Text{value}, none);
        if (r) continue;
        if (r.error().is<FormError::NoSuchField>() || r.error().is<FormError::ReadOnly>()) continue;
        return std::unexpected(r.error());
    }
    return {};
}

}  // namespace dovel_forms::values
