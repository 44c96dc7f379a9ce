#include "engine/actions.h"

#include <array>

namespace dovel_engine::actions {

namespace {

using T = Step::Tag;

// Ids by tag.
constexpr std::array<std::string_view, 12> kIds = {
    "recognize_text", "reduce_file_size", "remove_hidden_information",
    "sanitize",       "flatten_comments", "flatten_fields",
    "add_watermark",  "add_footer",       "add_header",
    "set_title",      "detect_form_fields", "run_javascript"};

// Tags in offering order.
constexpr std::array<T, 12> kOrder = {
    T::RecognizeText, T::ReduceFileSize, T::RemoveHiddenInformation, T::Sanitize,
    T::FlattenComments, T::FlattenFields, T::AddWatermark, T::AddHeader,
    T::AddFooter, T::SetTitle, T::DetectFormFields, T::RunJavascript};

}  // namespace

std::string_view Step::id() const { return kIds[static_cast<std::size_t>(tag)]; }

bool Step::has_parameter() const {
    switch (tag) {
        case T::AddWatermark:
        case T::AddFooter:
        case T::AddHeader:
        case T::SetTitle:
        case T::RunJavascript: return true;
        default: return false;
    }
}

std::vector<Step> Step::all() {
    std::vector<Step> out;
    out.reserve(kOrder.size());
    for (T t : kOrder) out.push_back(Step{t, {}});
    return out;
}

std::optional<Step> Step::from_id(std::string_view id, std::string_view parameter) {
    for (T t : kOrder) {
        Step s{t, {}};
        if (s.id() != id) continue;
        if (s.has_parameter()) s.text = std::string(parameter);
        return s;
    }
    return std::nullopt;
}

}  // namespace dovel_engine::actions
