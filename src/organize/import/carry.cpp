#include "organize/import/carry.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace dovel_organize::import::carry {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

std::string name_of(const std::string& key) { return PdfString::from_bytes(key).to_text(); }

void make_unique(std::vector<AttachmentEntry>& list) {
    std::unordered_set<std::string> taken;
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& e : list) {
        names.push_back(name_of(e.first));
        taken.insert(names.back());
    }
    std::unordered_set<std::string> given;
    // The next counter worth trying per name: every smaller one is taken
    // or given out already, and both sets only grow.
    std::unordered_map<std::string, std::uint64_t> next;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& name = names[i];
        if (given.insert(name).second) continue;
        std::uint64_t& n = next.try_emplace(name, 2).first->second;
        std::string candidate;
        for (;; ++n) {
            candidate = fmt::format("{} ({})", name, n);
            if (!taken.contains(candidate) && !given.contains(candidate)) break;
        }
        ++n;
        const auto bytes = PdfString::text(candidate).bytes;
        list[i].first.assign(bytes.begin(), bytes.end());
        given.insert(std::move(candidate));
    }
}

const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

Dict* dict_of(Object& o) {
    if (Dict* d = o.as_dict_mut()) return d;
    if (auto* s = o.as_stream_mut()) return &s->dict;
    return nullptr;
}

}  // namespace

std::expected<void, OrganizeError> write_attachments(dovel_cos::document::Document& doc,
                                                     std::vector<AttachmentEntry>& list,
                                                     bool rename) {
    if (list.empty()) return {};
    if (rename) make_unique(list);
    std::stable_sort(list.begin(), list.end(),
                     [](const AttachmentEntry& a, const AttachmentEntry& b) { return a.first < b.first; });
    Array names;
    names.reserve(list.size() * 2);
    for (const auto& [key, value] : list) {
        names.emplace_back(PdfString::from_bytes(key));
        names.push_back(value);
    }
    Dict node;
    node.set("Names", Object(std::move(names)));
    const ObjRef tree{doc.add(Object(std::move(node))), 0};

    auto root = doc.root();
    if (!root) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    auto catalog = doc.get(root->num, root->generation);
    if (const Dict* cat = dict_of(catalog.get())) {
        if (auto names_ref = cat->reference("Names")) {
            auto names_obj = doc.get(names_ref->num, names_ref->generation);
            if (dict_of(names_obj.get())) {
                Object copy = *names_obj;
                dict_of(copy)->set("EmbeddedFiles", Object(tree));
                if (auto r = doc.set_existing(names_ref->num, names_ref->generation, std::move(copy));
                    !r) {
                    return std::unexpected(OrganizeError(r.error()));
                }
                return {};
            }
        }
    }
    auto again = doc.get(root->num, root->generation);
    Object cat = again ? *again : Object();
    Dict* c = dict_of(cat);
    if (!c) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*root)));
    Dict names_dict;
    if (const Object* existing = c->get("Names"); existing && existing->as_dict()) {
        names_dict = *existing->as_dict();
    }
    names_dict.set("EmbeddedFiles", Object(tree));
    c->set("Names", Object(std::move(names_dict)));
    if (auto r = doc.set_existing(root->num, root->generation, std::move(cat)); !r) {
        return std::unexpected(OrganizeError(r.error()));
    }
    return {};
}

std::expected<void, OrganizeError> set_attachments(dovel_cos::document::Document& doc,
                                                   std::vector<AttachmentEntry> list) {
    return write_attachments(doc, list, true);
}

}  // namespace dovel_organize::import::carry
