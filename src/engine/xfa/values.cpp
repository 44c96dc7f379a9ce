// Writing one raw value of a script into everything bound to its SOM path:
// the AcroForm fields at the same data path (each by its kind, pending
// until the runner flushes), the run's field infos, the data tree and the
// live form. No formatting, conversion or validation happens here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/xfa/runner.h"
#include "engine/xfa_form.h"
#include "js/xfa/model.h"
#include "xfa/data/path.h"
#include "xfa/data/values.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

namespace {

using dovel_forms::FieldKind;
using dovel_js::xfa::model::trim_space;

// The lines of a multi-line value, trimmed, empty ones left out.
std::vector<std::string> value_lines(std::string_view value) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t lf = value.find('\n');
        std::string_view line = value.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_space(line);
        if (!line.empty()) out.emplace_back(line);
        if (lf == std::string_view::npos) break;
        value.remove_prefix(lf + 1);
    }
    return out;
}

struct NewValues {
    std::vector<std::string> values;
    bool unchanged = false;
};

// The value list a field of the kind takes for the raw value.
NewValues new_values(const FieldInfo& info, std::string_view raw) {
    NewValues out;
    const auto& cur = info.values;
    switch (info.kind) {
        case FieldKind::CheckBox:
            if (dovel_xfa::data::values::is_on(raw, info.on) || raw == info.on)
                out.values.push_back(info.on);
            out.unchanged = cur.empty() == out.values.empty();
            break;
        case FieldKind::Radio: {
            const std::string_view item = trim_space(raw);
            if (!item.empty()) out.values.emplace_back(item);
            out.unchanged = cur.empty() ? out.values.empty()
                                        : !out.values.empty() && cur.front() == out.values.front();
            break;
        }
        case FieldKind::List:
            if (info.multi) {
                out.values = value_lines(raw);
                out.unchanged = cur == out.values;
                break;
            }
            [[fallthrough]];
        case FieldKind::Combo:
            // An emptied list chooses nothing (no option is the empty text).
            if (raw.empty()) {
                out.unchanged = cur.empty() || (cur.size() == 1 && cur.front().empty());
                break;
            }
            [[fallthrough]];
        default:
            out.values.emplace_back(raw);
            out.unchanged = cur.empty() ? raw.empty() : cur.front() == raw;
            break;
    }
    return out;
}

}  // namespace

std::string data_form(const FieldInfo& info, const std::vector<std::string>& values) {
    if (info.kind == FieldKind::CheckBox) return values.empty() ? std::string() : info.on;
    return xfa_form::lines_of(values);
}

void Runner::set_value(std::string_view som, std::string_view value) {
    // 1-3.
    const auto path = dovel_xfa::data::path::data_path(form_->root, som);
    const bool embedded = !path.empty() && dovel_xfa::script::path_is_embedded(*form_, path);
    const auto& names = by_som();
    std::vector<std::string> list;
    if (!path.empty()) {
        if (auto it = fields_by_data.find(path); it != fields_by_data.end()) list = it->second;
    }
    std::optional<std::string> own;
    if (auto it = names.find(std::string(som)); it != names.end()) {
        own = it->second;
    } else if (!list.empty()) {
        own = list.front();
    }
    // A field bound to no data shows the value alone.
    if (path.empty() && own) list.push_back(*own);
    // 4-5.
    std::string datum(value);
    bool changed = false;
    auto& infos = fields();
    for (const auto& name : list) {
        auto it = infos.find(name);
        if (it == infos.end()) continue;
        const FieldInfo& info = it->second;
        if (info.kind == FieldKind::PushButton || info.kind == FieldKind::Signature) continue;
        NewValues next = new_values(info, value);
        if (own && name == *own) datum = data_form(info, next.values);
        if (next.unchanged) continue;
        pending_values[name] = next.values;
        it->second.values = std::move(next.values);
        changed = true;
    }
    // 6-7: a field bound to no data has no data to write.
    const dovel_xfa::data::DataNode* node = data && !path.empty() ? data->walk(path) : nullptr;
    const bool same = path.empty() || (node ? data->value_at(path) == datum : datum.empty());
    if (same) {
        if (changed) {
            ++changes.values;
            if (embedded) relayout_text_ = true;
        }
        return;
    }
    // 8.
    dovel_xfa::data::DataOp op{dovel_xfa::data::DataOp::Set{path, std::move(datum)}};
    if (!data) data.emplace();
    data->apply(op);
    data_ops.push_back(std::move(op));
    drop_tree();
    if (live_) {
        const auto refreshed =
            dovel_xfa::script::refresh_value(live_->root, form_->root, &*data, som);
        if (refreshed == dovel_xfa::script::Refresh::Rebuild) invalidate();
    }
    ++changes.values;
    if (embedded) relayout_text_ = true;
}

}  // namespace dovel_engine::xfa
