#include "automation/links.h"

#include <cmath>
#include <unordered_set>

#include "cos/document/open.h"
#include "organize/pages.h"

namespace dovel_automation::links {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::RemoteDestination;
using nlohmann::json;

// Levels of the /Dests name tree followed, and nodes visited, at most.
constexpr int kMaxTreeDepth = 32;
constexpr std::size_t kMaxTreeNodes = 100000;
// Decode limit of the opening made for a document without an editing state.
constexpr std::uint64_t kLookupDecodeLimit = 1073741824;

constexpr const char* kNamedWarning = "The PDF opened, but the named destination was not applied.";
constexpr const char* kPageWarning = "The PDF opened, but the page destination is out of range.";

json number(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

const Dict* dict_of(const Object& o) {
    if (const auto* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

std::optional<Dict> resolved_dict(const Document& cos, const Object* value) {
    if (!value) return std::nullopt;
    auto r = cos.resolve(*value);
    const Dict* d = r ? dict_of(*r) : nullptr;
    if (!d) return std::nullopt;
    return *d;
}

// The value of `key` in a name tree, depth first with bounded work.
std::optional<Object> tree_lookup(const Document& cos, const Dict& node, const std::string& key,
                                  int depth, std::size_t& visited,
                                  std::unordered_set<ObjRef>& seen) {
    if (depth > kMaxTreeDepth || ++visited > kMaxTreeNodes) return std::nullopt;
    if (const Object* names = node.get("Names")) {
        auto arr = cos.resolve(*names);
        if (const auto* a = arr ? arr->as_array() : nullptr) {
            for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
                auto k = cos.resolve((*a)[i]);
                const auto* s = k ? k->as_string() : nullptr;
                if (s && std::string(s->bytes.begin(), s->bytes.end()) == key) return (*a)[i + 1];
            }
        }
    }
    if (const Object* kids = node.get("Kids")) {
        auto arr = cos.resolve(*kids);
        if (const auto* a = arr ? arr->as_array() : nullptr) {
            for (const Object& kid : *a) {
                if (auto ref = kid.as_ref(); ref && !seen.insert(*ref).second) continue;
                auto d = resolved_dict(cos, &kid);
                if (!d) continue;
                if (auto found = tree_lookup(cos, *d, key, depth + 1, visited, seen)) return found;
            }
        }
    }
    return std::nullopt;
}

std::optional<Object> lookup(const Document& cos, const std::string& name) {
    const Object* root = cos.trailer.get("Root");
    auto catalog = resolved_dict(cos, root);
    if (!catalog) return std::nullopt;
    if (auto dests = resolved_dict(cos, catalog->get("Dests"))) {
        if (const Object* v = dests->get(name)) return *v;
    }
    auto names = resolved_dict(cos, catalog->get("Names"));
    auto tree = names ? resolved_dict(cos, names->get("Dests")) : std::nullopt;
    if (!tree) return std::nullopt;
    std::size_t visited = 0;
    std::unordered_set<ObjRef> seen;
    return tree_lookup(cos, *tree, name, 0, visited, seen);
}

}  // namespace

json view_json(const DestView& view) {
    json out = json::object();
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, DestView::Top>) {
                out["kind"] = "top";
            } else if constexpr (std::is_same_v<V, DestView::Xyz>) {
                out["kind"] = "xyz";
                out["left"] = number(v.left);
                out["top"] = number(v.top);
                out["zoom"] = number(v.zoom);
            } else if constexpr (std::is_same_v<V, DestView::Fit>) {
                out["kind"] = "fit";
            } else if constexpr (std::is_same_v<V, DestView::FitH>) {
                out["kind"] = "fit_h";
                out["top"] = number(v.top);
            } else if constexpr (std::is_same_v<V, DestView::FitV>) {
                out["kind"] = "fit_v";
                out["left"] = number(v.left);
            } else {
                json rect = json::array();
                for (float c : v.rect) rect.push_back(number(c));
                out["kind"] = "fit_r";
                out["rect"] = std::move(rect);
            }
        },
        view.kind);
    return out;
}

std::optional<std::pair<std::size_t, DestView>> named_destination(const Document& cos,
                                                                   const std::string& name) {
    auto value = lookup(cos, name);
    if (!value) return std::nullopt;
    auto resolved = cos.resolve(*value);
    if (!resolved) return std::nullopt;
    if (const Dict* d = dict_of(*resolved)) {
        const Object* inner = d->get("D");
        resolved = inner ? cos.resolve(*inner) : nullptr;
        if (!resolved) return std::nullopt;
    }
    const auto* arr = resolved->as_array();
    if (!arr || arr->empty()) return std::nullopt;
    std::optional<std::size_t> page;
    if (auto ref = (*arr)[0].as_ref()) {
        auto pages = dovel_organize::walk(cos);
        if (!pages) return std::nullopt;
        for (std::size_t i = 0; i < pages->size(); ++i) {
            if ((*pages)[i].first == *ref) {
                page = i;
                break;
            }
        }
    } else if (auto n = (*arr)[0].as_int(); n && *n >= 0) {
        page = static_cast<std::size_t>(*n);
    }
    if (!page) return std::nullopt;
    std::optional<std::string_view> kind;
    std::vector<std::optional<float>> numbers;
    if (arr->size() > 1) {
        auto k = cos.resolve((*arr)[1]);
        if (k && k->as_name()) kind = *k->as_name();
        for (std::size_t i = 2; i < arr->size(); ++i) {
            auto n = cos.resolve((*arr)[i]);
            auto f = n ? n->as_f64() : std::nullopt;
            numbers.push_back(f ? std::optional<float>(static_cast<float>(*f)) : std::nullopt);
        }
    }
    std::string kind_text = kind ? std::string(*kind) : std::string();
    return std::pair{*page, DestView::from_operands(kind ? std::optional<std::string_view>(kind_text)
                                                         : std::nullopt,
                                                    numbers, numbers.size())};
}

DestinationReport destination_report(const dovel_engine::document::Document& doc,
                                     const RemoteDestination& dest) {
    DestinationReport out;
    std::optional<std::string> name;
    std::size_t page = 0;
    DestView view;
    if (std::holds_alternative<RemoteDestination::Default>(dest.kind)) {
        out.report = json{{"kind", "default"}};
        out.applied = true;
        return out;
    }
    if (const auto* p = std::get_if<RemoteDestination::Page>(&dest.kind)) {
        page = static_cast<std::size_t>(p->page);
        view = p->view;
    } else {
        name = std::get<RemoteDestination::Named>(dest.kind).name;
        std::optional<std::pair<std::size_t, DestView>> found;
        if (doc.editor) {
            found = named_destination(doc.editor->cos, *name);
        } else {
            auto cos = Document::open_as(
                doc.file_bytes, dovel_cos::document::Credentials::password(doc.render_password),
                kLookupDecodeLimit);
            if (cos) found = named_destination(*cos, *name);
        }
        if (!found) {
            out.report = json{{"kind", "named"}, {"name", *name}};
            out.warning = kNamedWarning;
            return out;
        }
        page = found->first;
        view = found->second;
    }
    out.report = json::object();
    out.report["kind"] = name ? "named" : "page";
    if (name) out.report["name"] = *name;
    out.report["page"] = static_cast<std::uint64_t>(page) + 1;
    out.report["view"] = view_json(view);
    out.applied = page < doc.info.page_count();
    if (!out.applied) out.warning = kPageWarning;
    return out;
}

}  // namespace dovel_automation::links
