#include "sign/pdf/listing.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace dovel_sign::pdf::listing {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

struct Inherited {
    std::string name;
    bool sig = false;       // effective /FT is /Sig
    bool has_value = false;  // effective /V is present and not null
    std::optional<std::uint64_t> signed_end;
};

struct Walk {
    const Document& doc;
    std::unordered_set<ObjRef> visited;
    std::vector<SignatureInfo> out;
};

// The dictionary of a resolved object: a dictionary, or a stream's.
const Dict* dict_of(const Object& o) {
    if (auto* d = o.as_dict()) return d;
    if (auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

bool has_field_kids(Walk& w, const Dict& node) {
    const Object* kids = node.get("Kids");
    if (!kids) return false;
    auto arr = w.doc.resolve(*kids);
    if (!arr || !arr->as_array()) return false;
    for (const Object& k : *arr->as_array()) {
        auto kid = w.doc.resolve(k);
        const Dict* d = kid ? dict_of(*kid) : nullptr;
        if (d && d->contains("T")) return true;
    }
    return false;
}

// The end of the signed byte ranges of a signature value: the largest
// offset + length among the /ByteRange pairs.
std::optional<std::uint64_t> signed_end(const Document& doc, const Object& value) {
    const Dict* sig = dict_of(value);
    const Object* range = sig ? sig->get("ByteRange") : nullptr;
    auto resolved = range ? doc.resolve(*range) : nullptr;
    const auto* arr = resolved ? resolved->as_array() : nullptr;
    if (!arr || arr->empty() || arr->size() % 2 != 0) return std::nullopt;
    std::optional<std::uint64_t> end;
    for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
        auto start = (*arr)[i].as_int();
        auto len = (*arr)[i + 1].as_int();
        if (!start || !len || *start < 0 || *len < 0) return std::nullopt;
        const auto e = static_cast<std::uint64_t>(*start) + static_cast<std::uint64_t>(*len);
        if (!end || e > *end) end = e;
    }
    return end;
}

void visit(Walk& w, const Object& element, const Inherited& parent, int depth);

void visit_kids(Walk& w, const Dict& node, const Inherited& here, int depth) {
    const Object* kids = node.get("Kids");
    if (!kids) return;
    auto arr = w.doc.resolve(*kids);
    if (!arr || !arr->as_array()) return;
    for (const Object& k : *arr->as_array()) visit(w, k, here, depth + 1);
}

void visit(Walk& w, const Object& element, const Inherited& parent, int depth) {
    if (depth > kMaxFieldDepth || w.visited.size() >= kMaxFieldsVisited) return;
    if (auto ref = element.as_ref()) {
        if (!w.visited.insert(*ref).second) return;
    }
    auto resolved = w.doc.resolve(element);
    const Dict* node = resolved ? dict_of(*resolved) : nullptr;
    if (!node) return;
    Inherited here = parent;
    if (const Object* t = node->get("T"); t && t->as_string()) {
        std::string part = t->as_string()->to_text();
        here.name = parent.name.empty() ? part : parent.name + "." + part;
    }
    if (auto ft = node->name("FT")) here.sig = *ft == "Sig";
    if (const Object* v = node->get("V")) {
        auto value = w.doc.resolve(*v);
        here.has_value = value && !value->is_null();
        here.signed_end = here.has_value ? signed_end(w.doc, *value) : std::nullopt;
    }
    if (has_field_kids(w, *node)) {
        visit_kids(w, *node, here, depth);
        return;
    }
    if (here.sig) {
        SignatureInfo info;
        info.name = here.name;
        info.signed_ = here.has_value;
        info.signed_end = here.signed_end;
        w.out.push_back(std::move(info));
    }
}

}  // namespace

std::vector<SignatureInfo> list_cached(const Document& doc, const Bytes&, const types::TrustStore&,
                                       DigestCache&) {
    Walk w{doc, {}, {}};
    const Object* root = doc.trailer.get("Root");
    auto catalog = root ? doc.resolve(*root) : nullptr;
    const Dict* cat = catalog ? dict_of(*catalog) : nullptr;
    const Object* form_entry = cat ? cat->get("AcroForm") : nullptr;
    auto form = form_entry ? doc.resolve(*form_entry) : nullptr;
    const Dict* acroform = form ? dict_of(*form) : nullptr;
    const Object* fields = acroform ? acroform->get("Fields") : nullptr;
    auto arr = fields ? doc.resolve(*fields) : nullptr;
    if (!arr || !arr->as_array()) return {};
    for (const Object& f : *arr->as_array()) visit(w, f, Inherited{}, 1);
    return std::move(w.out);
}

std::vector<SignatureInfo> list(const Document& doc, const Bytes& bytes,
                                const types::TrustStore& trust) {
    DigestCache fresh;
    return list_cached(doc, bytes, trust, fresh);
}

}  // namespace dovel_sign::pdf::listing
