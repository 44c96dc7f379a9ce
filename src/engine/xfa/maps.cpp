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
    for (auto& f : dovel_forms::read::enumerate(doc_).fields) {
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

}  // namespace dovel_engine::xfa
