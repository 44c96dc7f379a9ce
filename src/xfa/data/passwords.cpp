/*
 * Lists the data nodes that hold a typed password and writes the field defaults over them. The
 * search walks the AcroForm field tree, then the template, and turns each password field found
 * into a data path with a default. One set of seen paths covers both sources, and template fields
 * claim theirs first, so a node named by both takes the template's default. The candidates are
 * then compared with a tree built from the datasets packet, and the nodes whose value differs
 * become wants. Clearing passes those wants to the datasets writer and runs the same search again
 * to confirm that nothing is left.
 */
#include "xfa/data/passwords.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "xfa/cos_dict.h"
#include "xfa/data/import.h"
#include "xfa/data/merge.h"
#include "xfa/data/path.h"
#include "xfa/packets.h"
#include "xfa/pdf/markers.h"
#include "xfa/data/write.h"
#include "xfa/lib.h"
#include "xfa/model.h"
#include "xfa/script.h"
#include "xfa/text.h"

namespace dovel_xfa::data::passwords {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Raised just before the template is parsed, so a parse that fails counts too.
std::atomic<std::uint64_t> template_parses_{0};

// A reference that cannot be loaded gives a null pointer, not an error, so the walks pass over a
// broken object and go on.
dovel_cos::document::SharedObject fetch(const Document& doc, ObjRef ref) {
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    return loaded ? *loaded : nullptr;
}

// A password field that may hold a value: its data path is already claimed in the seen set, but
// the data has not been looked at yet.
struct Candidate {
    std::string som;
    DataPath path;
    std::string default_;
};

// The walk over the template.
struct Walk {
    const model::Template& form;
    const DataNode& data;
    std::set<DataPath>& seen;
    std::vector<Candidate>& candidates;
    // One budget for the body and the page areas together, as the same Walk object goes over both.
    std::uint64_t visits = 0;

    // An unnamed container adds no step, so its children carry the parent's path: "form[0]" with
    // name "row" and index 2 gives "form[0].row[2]", and without a name stays "form[0]".
    static std::string child_som(std::string_view parent, const std::optional<std::string>& name,
                                 std::uint64_t index) {
        if (!name) return std::string(parent);
        if (parent.empty()) return fmt::format("{}[{}]", *name, index);
        return fmt::format("{}.{}[{}]", parent, *name, index);
    }

    void walk(const std::vector<model::Node>& nodes, const std::string& parent, std::size_t depth) {
        if (depth > kMaxTemplateDepth || visits >= kMaxVisits) return;
        const model::SomIndices indices = model::SomIndices::of(nodes);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (visits >= kMaxVisits) return;
            ++visits;
            const std::uint64_t idx = i < indices.indices.size() ? indices.indices[i] : 0;
            const model::Node& n = nodes[i];
            if (const auto* s = n.as<model::Subform>()) {
                subform(*s, idx, parent, depth);
            } else if (const auto* a = n.as<model::Area>()) {
                walk(a->children, child_som(parent, a->common.name, idx), depth + 1);
            } else if (const auto* f = n.as<model::Field>();
                       f && f->ui == model::UiKind::PasswordEdit) {
                field(*f, idx, parent);
            }
        }
    }

    // Walks the children once per instance, as rows added by the user have data nodes but no
    // template nodes. The larger of the template's number and the data's number wins: with a
    // maximum of 2 and 5 data nodes, t and u are 2 but n is 5, so values past the maximum are
    // found too. With no data and an initial count of 0, u is still 1, so the children are seen at
    // least once.
    void subform(const model::Subform& s, std::uint64_t idx, const std::string& parent,
                 std::size_t depth) {
        const auto& name = s.common.name;
        const auto max = s.occur.max;
        std::uint64_t count = 0, m = s.occur.initial;
        // The data is asked only where instances can differ: an unnamed subform has no node name
        // to count, and a maximum of 1 leaves a single instance.
        if (name && !(max && *max == 1)) {
            count = data.count(path::data_path(form.root, parent), *name);
            m = count != 0 ? count : s.occur.initial;
        }
        const std::uint64_t t = max ? std::min(*max, m) : m;
        // The cap holds for the template's number alone; a larger count of real data nodes passes
        // it and is bounded by the visit budget.
        const std::uint64_t u = t == 0 ? 1 : std::min(t, kMaxOccurInstances);
        const std::uint64_t n = std::max(u, count);
        for (std::uint64_t j = 0; j < n; ++j) {
            // The caller has already charged the first instance to the budget.
            if (j >= 1) {
                if (visits >= kMaxVisits) return;
                ++visits;
            }
            // Same-named sibling subforms can reach the same instance, as the second starts at
            // index 1 and counts up from there; the seen set drops the repeats.
            walk(s.children, child_som(parent, name, idx + j), depth + 1);
        }
    }

    void field(const model::Field& f, std::uint64_t idx, const std::string& parent) {
        const std::string name = f.common.name.value_or("field");
        const std::string som = parent.empty() ? fmt::format("{}[{}]", name, idx)
                                               : fmt::format("{}.{}[{}]", parent, name, idx);
        DataPath p = path::data_path(form.root, som);
        // Several fields can share one data node, such as globally bound copies on page areas. The
        // first to claim the path supplies the default.
        if (p.empty() || !seen.insert(p).second) return;
        std::string def;
        // Value kinds other than text and rich text leave the default empty, and then a data value
        // of any length counts as typed.
        if (const auto* t = std::get_if<model::Value::Text>(&f.value.v))
            def = f.saved_value(text::trim(t->text));
        else if (const auto* r = std::get_if<model::Value::Rich>(&f.value.v))
            def = f.saved_value(text::trim(r->rich.plain()));
        candidates.push_back({som, std::move(p), std::move(def)});
    }
};

// The nesting is measured first, so a text that is too deep is refused before a tree is built. The
// result owns its strings and outlives the parsed document.
std::optional<DataNode> data_tree(const std::string& text) {
    if (xml_nesting_depth(text) > merge::kMaxNesting) return std::nullopt;
    auto doc = merge::ParsedPacket::parse(text, true);
    if (!doc) return std::nullopt;
    const xml::Node datasets = merge::find_datasets(doc->root(), true);
    const xml::Node data = datasets ? merge::first_child_named(datasets, "data") : xml::Node{};
    if (!data) return std::nullopt;
    return path::to_node(data, 0);
}

}  // namespace

namespace acro_password_fields {

void AcroWalk::walk(const std::vector<Object>& kids, const AcroInherited& inherited,
                    std::size_t depth) {
    // Kids below the limit are noted, not dropped, so that the caller can tell whether a password
    // field might have been missed.
    if (depth > kMaxFieldDepth) {
        for (const Object& kid : kids)
            if (const auto ref = kid.as_ref()) too_deep.emplace_back(*ref, inherited);
        return;
    }
    for (const Object& kid : kids) {
        const auto ref = kid.as_ref();
        // The first visit wins, which also ends loops in /Kids. The inherited values are stored
        // for the later check of the kids that were too deep.
        if (!ref || !visited.try_emplace(*ref, inherited).second) continue;
        const auto object = fetch(document, *ref);
        const Dict* d = dict_of(object.get());
        if (!d) continue;
        AcroInherited mine = inherited;
        if (auto ft = d->name("FT")) mine.field_type = std::string(*ft);
        if (auto ff = d->int_("Ff")) mine.flags = *ff;
        if (auto dv = values::text_of(document, *d, "DV")) mine.default_value = std::move(*dv);
        if (auto t = values::text_of(document, *d, "T"))
            mine.full_name =
                inherited.full_name.empty() ? *t : fmt::format("{}.{}", inherited.full_name, *t);
        std::vector<Object> children;
        bool has_kids = false;
        if (const Object* k = d->get("Kids")) {
            const auto resolved = document.resolve(*k);
            if (const auto* array = resolved ? resolved->as_array() : nullptr) {
                children = *array;
                has_kids = true;
            }
        }
        // A kid with its own /T is a field, so this node only groups fields and passes its values
        // down. Otherwise the kids are the widgets of this one field.
        const bool non_terminal =
            std::any_of(children.begin(), children.end(), [&](const Object& c) {
                const auto r = c.as_ref();
                if (!r) return false;
                const auto got = document.get(r->num, r->generation);
                const Dict* cd = dict_of(got.get());
                return cd && cd->contains("T");
            });
        if (non_terminal) {
            walk(children, mine, depth + 1);
            continue;
        }
        if (mine.field_type == "Tx" && (mine.flags & kPasswordFlag) != 0) {
            std::string som = pdf::markers::som(document, *d).value_or(mine.full_name);
            if (!som.empty())
                passwords.emplace_back(std::move(som), mine.default_value.value_or(""));
        }
        // Widgets inherit the type and flags, so each is recorded under its own marker path, or
        // else the field's full name; equal paths are merged later.
        if (has_kids) walk(children, mine, depth + 1);
    }
}

}  // namespace acro_password_fields

std::expected<std::vector<values::Want>, XfaError> password_dataset_wants(const Document& doc) {
    std::vector<values::Want> out;
    if (!write::datasets_stream_ref(doc)) return out;

    acro_password_fields::AcroWalk acro{doc, {}, {}, {}};
    if (const Object* root = doc.trailer.get("Root"); root && root->as_ref()) {
        // Each loaded object stays in a named variable because the raw pointers below point into
        // it.
        const auto catalog_object = fetch(doc, *root->as_ref());
        if (const Dict* catalog = dict_of(catalog_object.get())) {
            const Object* entry = catalog->get("AcroForm");
            const auto acroform_object = entry ? doc.resolve(*entry) : nullptr;
            const Dict* acroform = dict_of(acroform_object.get());
            const Object* fields = acroform ? acroform->get("Fields") : nullptr;
            const auto fields_object = fields ? doc.resolve(*fields) : nullptr;
            if (const auto* array = fields_object ? fields_object->as_array() : nullptr)
                acro.walk(*array, {}, 0);
        }
    }
    // A kid that was too deep does no harm if it was also reached higher up with equal inherited
    // values, since that visit found the same fields. Otherwise a password could go unnoticed, so
    // the search fails.
    for (const auto& [ref, inherited] : acro.too_deep) {
        const auto it = acro.visited.find(ref);
        if (it == acro.visited.end() || !(it->second == inherited))
            return std::unexpected(XfaError::message_(std::string(kTooDeep)));
    }

    // A template field is a password field by its passwordEdit widget, an
    // element name no escape can spell otherwise: packets that never name
    // one, with no AcroForm password field, hold no password value, and the
    // template is not parsed.
    auto read = packets::read_packets(doc);
    if (acro.passwords.empty() &&
        !(read && *read && (*read)->text.find(kPasswordWidget) != std::string::npos))
        return out;

    auto packet = import::datasets_packet(doc);
    if (!packet || !*packet) return out;
    const auto data = data_tree((*packet)->first);
    if (!data) return out;

    std::set<DataPath> seen;
    std::vector<Candidate> candidates;
    // This error is never returned: without a template, its walk is skipped and AcroForm paths are
    // converted step by step.
    std::expected<model::Template, XfaError> form = std::unexpected(XfaError::not_xfa());
    if (!read) {
        form = std::unexpected(std::move(read.error()));
    } else if (*read) {
        template_parses_.fetch_add(1, std::memory_order_relaxed);
        form = script::template_from(doc, **read);
    }
    if (form) {
        Walk walk{*form, *data, seen, candidates};
        if (walk.visits < kMaxVisits) {
            ++walk.visits;
            walk.subform(form->root, 0, "", 0);
        }
        if (form->root.page_set) {
            const auto& areas = form->root.page_set->areas;
            for (std::size_t k = 0; k < areas.size(); ++k) {
                // Path conversion drops steps that start with "#", so "#pageArea[1].Pin[0]"
                // becomes the data path of Pin[0].
                const std::string som = areas[k].name ? fmt::format("{}[0]", *areas[k].name)
                                                      : fmt::format("#pageArea[{}]", k);
                walk.walk(areas[k].children, som, 1);
            }
        }
    }
    for (const auto& [som, def] : acro.passwords) {
        DataPath p = form ? path::data_path(form->root, som) : path::som_to_path(som);
        if (p.empty() || !seen.insert(p).second) continue;
        candidates.push_back({som, std::move(p), def});
    }
    for (Candidate& c : candidates) {
        const auto value = data->value_at(c.path);
        // Skipping values equal to the default is what lets a second search come back empty after
        // clearing.
        if (!value || value->empty() || *value == c.default_) continue;
        out.push_back(
            values::Want{std::move(c.som), std::move(c.path), std::move(c.default_), false});
    }
    return out;
}

std::uint64_t template_parses() { return template_parses_.load(std::memory_order_relaxed); }

bool has_password_values(const Document& doc) {
    auto wants = password_dataset_wants(doc);
    return !wants || !wants->empty();
}

std::expected<std::uint64_t, XfaError> clear_password_values(Document& doc) {
    auto wants = password_dataset_wants(doc);
    if (!wants) return std::unexpected(std::move(wants.error()));
    if (wants->empty()) return 0;
    // Taken now because the wants are moved into the change below.
    const std::uint64_t count = wants->size();
    const auto keep = write::datasets_stream_ref(doc);
    std::vector<merge::DatasetsChange> changes;
    changes.push_back(merge::DatasetsChange{merge::DatasetsChange::Values{std::move(*wants)}});
    auto result = write::rewrite(doc, changes, keep);
    if (!result) return std::unexpected(std::move(result.error()));
    // A completed write is not taken as proof: the count is returned only if a new search finds
    // nothing. An error can therefore come after the document has already been changed.
    if (result->written) {
        auto again = password_dataset_wants(doc);
        if (!again) return std::unexpected(std::move(again.error()));
        if (again->empty()) return count;
    }
    return std::unexpected(XfaError::message_(result->warnings.empty() ? std::string(kNotCleared)
                                                                       : result->warnings[0]));
}

}  // namespace dovel_xfa::data::passwords
