#include "forms/read/lookups.h"

#include <span>

#include "cos/utf8.h"
#include "forms/field.h"
#include "forms/read/recording.h"

namespace dovel_forms::read {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

DecodeBudget form_budget() { return DecodeBudget(kDecodeBudgetBytes, 0); }

const Dict* dict_of(const Object* object) {
    if (!object) return nullptr;
    if (const auto* d = object->as_dict()) return d;
    if (const auto* s = object->as_stream()) return &s->dict;
    return nullptr;
}

SharedObject resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* entry = dict.get(key);
    if (!entry) return nullptr;
    return doc.resolve(*entry);
}

std::optional<std::string> text_of(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    SharedObject keep;
    if (value->as_ref()) {
        keep = doc.resolve(*value);
        value = keep.get();
        if (!value) return std::nullopt;
    }
    if (const auto* s = value->as_string()) return s->to_text();
    if (auto n = value->as_name()) return name_text(*n);
    return std::nullopt;
}

std::optional<std::string> text_entry(const Document& doc, const Dict& dict, std::string_view key) {
    return text_of(doc, dict.get(key));
}

std::optional<std::int64_t> number_entry(const Document& doc, const Dict& dict, std::string_view key) {
    auto value = resolved(doc, dict, key);
    return value ? value->as_int() : std::nullopt;
}

const Dict* acroform_in(const Document& doc, SharedObject& keep) {
    auto root = doc.trailer.reference("Root");
    if (!root) return nullptr;
    keep = doc.get(root->num, root->generation);
    const Dict* cat = dict_of(keep.get());
    if (!cat) return nullptr;
    const Object* entry = cat->get("AcroForm");
    if (!entry) return nullptr;
    if (!entry->as_ref()) return dict_of(entry);
    keep = doc.resolve(*entry);
    return dict_of(keep.get());
}

std::optional<Dict> acroform(const Document& doc) {
    SharedObject keep;
    const Dict* d = acroform_in(doc, keep);
    if (!d) return std::nullopt;
    return *d;
}

PageWalk::PageWalk(const Document& doc) : doc_(doc), seen_(doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = dict_of(catalog.get());
    if (!cat) return;
    auto pages = cat->reference("Pages");
    if (!pages) return;
    stack_.emplace_back(std::make_shared<const Object>(dovel_cos::object::Array{Object(*pages)}), 0);
}

std::optional<ObjRef> PageWalk::next() {
    while (!stack_.empty()) {
        auto& [kids, index] = stack_.back();
        const auto* array = kids ? kids->as_array() : nullptr;
        if (!array || index >= array->size()) {
            stack_.pop_back();
            continue;
        }
        auto ref = (*array)[index++].as_ref();
        if (!ref) continue;
        if (seen_.size() > kMaxPageNodes - 1) {
            stack_.clear();
            return std::nullopt;
        }
        if (!seen_.insert(*ref)) continue;
        auto node = load_part(doc_, *ref, Part::PageNode);
        const Dict* d = dict_of(node.get());
        if (!d) continue;
        if (!d->contains("Kids")) {
            page_ = std::move(node);
            return ref;
        }
        auto sub = resolved(doc_, *d, "Kids");
        if (d->name("Type") == std::optional<std::string_view>("Page")) {
            page_ = std::move(node);
            return ref;
        }
        stack_.emplace_back(std::move(sub), 0);
    }
    return std::nullopt;
}

std::vector<ObjRef> page_refs(const Document& doc) {
    std::vector<ObjRef> out;
    PageWalk walk(doc);
    while (auto ref = walk.next()) out.push_back(*ref);
    return out;
}

std::optional<std::string> qualified_name(const Document& doc, ObjRef node) {
    std::vector<std::string> parts;
    std::unordered_set<ObjRef> seen;
    ObjRef current = node;
    while (seen.insert(current).second) {
        auto object = doc.get(current.num, current.generation);
        const Dict* d = dict_of(object.get());
        if (!d) return std::nullopt;
        if (auto t = text_entry(doc, *d, "T")) parts.push_back(std::move(*t));
        if (seen.size() >= kMaxNameNodes) break;
        auto parent = d->reference("Parent");
        if (!parent) break;
        auto up = doc.get(parent->num, parent->generation);
        if (!dict_of(up.get())) break;
        current = *parent;
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty() || it != parts.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decoded(const dovel_cos::object::Stream& stream, DecodeBudget& budget) {
    auto result = budget.charge(stream, dovel_cos::budget::kUnbounded,
                                [](const dovel_cos::object::Stream& s, std::uint64_t limit) {
                                    return s.decoded_within_counted(limit);
                                });
    if (!result) return std::nullopt;
    return std::move(result->first);
}

std::optional<std::string> script(const Document& doc, const Object& action, DecodeBudget& budget) {
    auto object = doc.resolve(action);
    const Dict* d = dict_of(object.get());
    if (!d) return std::nullopt;
    auto js = resolved(doc, *d, "JS");
    if (!js) return std::nullopt;
    if (const auto* s = js->as_string()) return s->to_text();
    if (const auto* stream = js->as_stream()) {
        auto bytes = decoded(*stream, budget);
        if (!bytes) return std::nullopt;
        std::string out;
        out.reserve(bytes->size());
        std::span<const std::uint8_t> rest(*bytes);
        while (!rest.empty()) {
            auto step = dovel_cos::utf8::step(rest);
            dovel_cos::utf8::append(step.c, out);
            rest = rest.subspan(step.used);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace dovel_forms::read
