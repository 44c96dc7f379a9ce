// Action sequences: the steps an action can contain (by their fixed ids and
// labels), the five built-in actions, and the running of one step on an
// open document of a session, which appends its lines to a report.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace dovel_engine::session {
class Session;
}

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
    // "Recognize text", "Add footer", ...: what report lines and errors show.
    std::string_view label() const;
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

// A named sequence of steps. `builtin` is set on the built-in actions.
struct Action {
    std::string name;
    std::string description;
    std::vector<Step> steps;
    bool builtin = false;
};

// "Prepare for Distribution", "Optimize Scanned Documents", "Add Page
// Numbers", "Mark as Confidential", "Sanitize Documents", in that order.
std::vector<Action> builtin();

// The refusal an edit gives when it found nothing to act on; a step that
// meets it reports "{label}: nothing to remove" or "{label}: nothing to do"
// instead of failing.
inline constexpr std::string_view kNothingRefusal = "there are no redaction marks to apply";

// The line of reduce_file_size when optimising gave no smaller file than the
// document as it stands (its size, the optimised size).
inline constexpr std::string_view kReduceNoSmaller =
    "Reduce file size: {} bytes, kept as it was (optimised it would be {} bytes)";

// Runs one step on the open document `id` and appends its report lines.
// Every step but reduce_file_size changes the document in place as one
// undoable edit (or recognition, detection or script job) and answers none;
// reduce_file_size compares the optimised bytes with the document as it
// stands (earlier steps' edits included); when they are smaller it closes
// the document, opens them under the same name and answers the new id,
// which the caller must continue with (the old id names nothing
// afterwards, also when reopening failed); otherwise it answers none and
// the document stays as it is. A
// failed step adds no line; the document keeps the earlier steps' changes.
// Runs on the calling thread; recognition and optimising may take long.
std::expected<std::optional<std::uint64_t>, error::EditError> apply_step(session::Session& s, std::uint64_t id,
                                                                         const Step& step,
                                                                         std::vector<std::string>& report);

}  // namespace dovel_engine::actions
