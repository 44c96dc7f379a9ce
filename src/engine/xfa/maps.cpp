// The maps of one run between the three names of a field: its SOM path,
// its data path and the qualified name of its AcroForm field, and what the
// run knows of each AcroForm field's value.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/xfa/runner.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "xfa/data/path.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

const FieldNames& Runner::by_som() {
    if (field_names) return *field_names;
    ++map_builds;
    field_names.emplace();
    field_objects.clear();
    fields_by_data.clear();
    for (auto& [som, entry] : dovel_xfa::script::field_objects_by_som(doc_)) {
        field_objects[som] = entry.second;
        (*field_names)[som] = std::move(entry.first);
    }
    // A field bound to no data shares its value with no other field.
    for (const auto& [som, name] : *field_names) {
        auto path = dovel_xfa::data::path::data_path(form_->root, som);
        if (!path.empty()) fields_by_data[std::move(path)].push_back(name);
    }
    for (auto& [path, names] : fields_by_data) {
        if (names.size() > 1) std::sort(names.begin(), names.end());
    }
    return *field_names;
}

FieldInfos& Runner::fields() {
    if (field_infos) return *field_infos;
    ++field_reads;
    field_infos.emplace();
    field_pages.clear();
    for (auto& f : dovel_forms::read::enumerate(doc_).fields) {
        if (!f.widgets.empty() && f.widgets.front().page) field_pages[f.name] = *f.widgets.front().page;
        FieldInfo info;
        info.values = std::move(f.values);
        if (!f.widgets.empty() && f.widgets.front().on_state) info.on = *f.widgets.front().on_state;
        info.multi =
            f.kind == dovel_forms::FieldKind::List && (f.flags & dovel_forms::kFlagMultiSelect) != 0;
        info.kind = f.kind;
        (*field_infos)[f.name] = std::move(info);
    }
    return *field_infos;
}

std::shared_ptr<const dovel_js::xfa::host::NodePages> Runner::pages_of_fields() {
    if (node_pages) return node_pages;
    const auto& names = by_som();
    fields();
    auto out = std::make_shared<dovel_js::xfa::host::NodePages>();
    for (const auto& [som, name] : names)
        if (const auto it = field_pages.find(name); it != field_pages.end()) out->emplace(som, it->second);
    node_pages = std::move(out);
    return node_pages;
}

std::optional<std::uint64_t> Runner::page_of(std::string_view som) {
    const auto& pages = *pages_of_fields();
    if (const auto it = pages.find(som); it != pages.end()) return it->second;
    // A container: the first field below it in SOM order.
    const std::string below = std::string(som) + ".";
    const auto it = pages.lower_bound(below);
    if (it != pages.end() && it->first.starts_with(below)) return it->second;
    return std::nullopt;
}

std::uint64_t Runner::page_count() {
    if (!pages) pages = dovel_model::pages(dovel_model::DocumentSource(doc_)).size();
    return *pages;
}

}  // namespace dovel_engine::xfa
