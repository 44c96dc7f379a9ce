// Carrying out a data reset gathered from a script's reset effects: the
// AcroForm fields go back to their defaults through the form layer, and the
// data of every reset field follows, including fields that have no AcroForm
// field (not laid out, or floating in rich text), so that both places agree.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/xfa/runner.h"
#include "forms/values.h"
#include "js/xfa/model.h"
#include "xfa/data/path.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

namespace {

using dovel_forms::FieldKind;
using dovel_xfa::script::FormNode;
using dovel_xfa::script::NodeKind;

// A reset name as a plain SOM text: no indices, no "xfa.form." or "$form."
// in front, no empty steps.
std::string normalised(std::string_view name) {
    // Indices have to go before the prefix test: "xfa[0].form.a[2]..b" becomes "xfa.form.a..b",
    // loses its prefix and ends as "a.b".
    std::string plain = plain_som(dovel_js::xfa::model::trim_space(name));
    std::string_view rest = plain;
    if (rest.size() >= 9 && rest.starts_with("xfa.form.")) {
        rest.remove_prefix(9);
    } else if (rest.size() >= 6 && rest.starts_with("$form.")) {
        rest.remove_prefix(6);
    }
    std::string out;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view step = rest.substr(0, dot);
        if (!step.empty()) {
            if (!out.empty()) out += '.';
            out.append(step);
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return out;
}

// max_steps is the step count of the longest name, 2 for "total" and "page.sum". Names that come
// out empty are dropped; if none is left, matches() is false for any path, so such a reset touches
// no named field instead of all.
ResetTargets targets_of(const std::vector<std::string>& names) {
    ResetTargets t;
    for (const auto& n : names) {
        std::string target = normalised(n);
        if (target.empty()) continue;
        const std::uint64_t steps =
            static_cast<std::uint64_t>(std::count(target.begin(), target.end(), '.')) + 1;
        t.max_steps = std::max(t.max_steps, steps);
        t.names.insert(std::move(target));
    }
    return t;
}

}  // namespace

std::expected<void, std::string> Runner::reset(const ResetRun& run) {
    // 1-2.
    if (auto f = flush(); !f) return f;
    const FieldNames names = by_som();
    // 3.
    const ResetTargets targets = run.all ? ResetTargets{} : targets_of(run.names);
    const auto named = [&](const std::string& som) { return run.all || targets.matches(som); };
    std::vector<std::string> acro;
    std::set<std::string> listed;
    // Several SOM paths can share one AcroForm name, which is listed once here. Step 7 goes
    // through the paths again, so that the data of each of them follows.
    if (!run.all) {
        for (const auto& [som, name] : names) {
            if (targets.matches(som) && listed.insert(name).second) acro.push_back(name);
        }
    }
    // 4: fields without an AcroForm field of their own, children last to first.
    std::vector<std::string> unlaid;
    {
        // Paths are gathered before any data is reset, because reset_data drops the live form
        // these pointers lead into.
        std::vector<const FormNode*> stack{&live().root};
        while (!stack.empty()) {
            const FormNode* n = stack.back();
            stack.pop_back();
            if ((n->kind == NodeKind::Field || n->kind == NodeKind::ExclGroup) &&
                !names.contains(n->som) && named(n->som))
                unlaid.push_back(n->som);
            for (const auto& c : n->children) stack.push_back(&c);
        }
    }
    for (const auto& som : unlaid) {
        // Fields floating in rich text are left to step 8, which reaches all their instances in
        // the data.
        if (dovel_xfa::script::field_is_embedded(*form_, som)) continue;
        auto value = dovel_xfa::script::reset_default(form_->root, som);
        if (!value) continue;
        auto path = dovel_xfa::data::path::data_path(form_->root, som);
        if (!path.empty()) reset_data(path, std::move(*value));
    }
    // 5.
    const bool acro_reset = run.all || !acro.empty();
    // If no AcroForm field matched, the form layer is not called at all, since a missing list
    // there stands for a reset of the whole form.
    if (acro_reset) {
        auto done = dovel_forms::values::reset(
            doc_, run.all ? std::nullopt : std::optional<std::vector<std::string>>(acro));
        if (!done) return std::unexpected(done.error().message());
    }
    // 6.
    field_infos.reset();
    const FieldInfos& infos = fields();
    // 7.
    if (acro_reset) {
        for (const auto& [som, name] : names) {
            if (!run.all && !listed.contains(name)) continue;
            auto it = infos.find(name);
            if (it == infos.end()) continue;
            if (it->second.kind == FieldKind::PushButton || it->second.kind == FieldKind::Signature)
                continue;
            auto path = dovel_xfa::data::path::data_path(form_->root, som);
            if (!path.empty()) reset_data(path, data_form(it->second, it->second.values));
        }
    }
    // 8: every instance of a field floating in rich text.
    for (const auto& e : dovel_xfa::script::embedded_fields(*form_)) {
        if (names.contains(e.som) || !named(e.som) || !data) continue;
        const auto path = dovel_xfa::data::path::data_path(form_->root, e.som);
        if (path.empty()) continue;
        // Steps without indices, so that one template field finds its value under each repeated
        // parent, up to the limit on paths.
        std::vector<std::string> steps;
        steps.reserve(path.size());
        for (const auto& s : path) steps.push_back(s.name);
        for (auto& p : data->paths_named(steps, kMaxEmbeddedResetPaths)) {
            // Compared before p is moved into the operation. The change goes to the data in memory
            // and into the queue for flush(), and relayout_text_ makes finish() lay the text out
            // again.
            if (data->value_at(p) == e.value) continue;
            relayout_text_ = true;
            dovel_xfa::data::DataOp op{dovel_xfa::data::DataOp::Set{std::move(p), e.value}};
            data->apply(op);
            data_ops.push_back(std::move(op));
            invalidate();
            ++changes.values;
        }
    }
    // 9.
    invalidate();
    return {};
}

}  // namespace dovel_engine::xfa
