// The steps an action sequence can contain, by their fixed ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_engine::actions {

struct Step {
    enum class Tag : std::uint8_t {
        RecognizeText,
        ReduceFileSize,
        RemoveHiddenInformation,
        Sanitize,
        FlattenComments,
        FlattenFields,
        AddWatermark,  // the watermark text
        AddFooter,     // the footer text
        AddHeader,     // the header text
        SetTitle,      // the title
        DetectFormFields,
        RunJavascript  // the script
    };
    Tag tag = Tag::RecognizeText;
    std::string text;  // empty for tags without a parameter

    // "recognize_text", "add_footer", ...
    std::string_view id() const;
    // Whether this tag carries a text parameter.
    bool has_parameter() const;

    // The twelve steps in offering order ("add_header" before "add_footer"),
    // each with an empty parameter.
    static std::vector<Step> all();
    // The step with exactly this id, holding a copy of `parameter` when its
    // tag takes one; none for an unknown id.
    static std::optional<Step> from_id(std::string_view id, std::string_view parameter);

    bool operator==(const Step&) const = default;
};

}  // namespace dovel_engine::actions
