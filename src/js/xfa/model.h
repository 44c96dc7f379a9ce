// Text limits shared by the script layers, and the records an XFA script run
// exchanges with its caller: the event a script runs for and the effects it
// asks for. One-line texts handed out by scripts (messages, addresses,
// names) are cut to a fixed number of characters; values to a larger one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_js::xfa::model {

// Characters (Unicode scalar values) a one-line text keeps.
inline constexpr std::size_t kClipChars = 4096;
// Characters a value keeps.
inline constexpr std::size_t kClipValueChars = 65536;

// Names one reset-data request keeps.
inline constexpr std::size_t kMaxResetNames = 200000;

// The text unchanged when it has at most 4,096 characters, else its first
// 4,096 characters followed by "…". Counts UTF-8 lead bytes, so the cut
// falls between characters.
std::string clip(std::string text);

// The text and false when it has at most 65,536 characters, else its first
// 65,536 characters and true (no ellipsis: the result may be stored).
std::pair<std::string, bool> clip_value(std::string text);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_space(std::string_view s);

// The names a reset-data request gives: the text split at ",", each piece
// trimmed of white space and clipped, empty pieces and repeats left out.
// An empty list stands for every field.
std::vector<std::string> reset_names(std::string_view text);

// The event record of one script: what the script's $event reads.
struct XfaEvent {
    std::string activity;  // the event name
    std::string som;       // SOM path of the node
    std::string value;     // the new text
    std::string prev;      // the previous text
};

// One effect of a script run, in the order of the variant's alternatives.
struct SetValue {
    std::string som, value;
    friend bool operator==(const SetValue&, const SetValue&) = default;
};
struct SetPresence {
    std::string som, value;
    friend bool operator==(const SetPresence&, const SetPresence&) = default;
};
struct SetAccess {
    std::string som, value;
    friend bool operator==(const SetAccess&, const SetAccess&) = default;
};
struct AddInstance {
    std::string som;
    friend bool operator==(const AddInstance&, const AddInstance&) = default;
};
struct RemoveInstance {
    std::string som;
    friend bool operator==(const RemoveInstance&, const RemoveInstance&) = default;
};
struct MessageBox {
    std::string message;
    std::optional<std::string> title;
    std::uint8_t icon = 0, buttons = 0;
    friend bool operator==(const MessageBox&, const MessageBox&) = default;
};
struct ResetData {
    std::vector<std::string> names;  // empty for every field
    friend bool operator==(const ResetData&, const ResetData&) = default;
};
struct ExportDataObject {
    std::string name;
    std::uint8_t open = 0;
    friend bool operator==(const ExportDataObject&, const ExportDataObject&) = default;
};
struct ShowPanel {
    std::uint8_t panel = 0;
    friend bool operator==(const ShowPanel&, const ShowPanel&) = default;
};
struct Print {
    friend bool operator==(const Print&, const Print&) = default;
};
struct Save {
    friend bool operator==(const Save&, const Save&) = default;
};
struct OpenUrl {
    std::string url;
    friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
struct SetFocus {
    std::string som;
    friend bool operator==(const SetFocus&, const SetFocus&) = default;
};
struct Beep {
    friend bool operator==(const Beep&, const Beep&) = default;
};
struct Recalculate {
    friend bool operator==(const Recalculate&, const Recalculate&) = default;
};
struct Relayout {
    friend bool operator==(const Relayout&, const Relayout&) = default;
};
struct RuntimeHighlight {
    bool flag = false;
    friend bool operator==(const RuntimeHighlight&, const RuntimeHighlight&) = default;
};
// A choice list's new items, each (save text, display text).
struct SetItems {
    std::string som;
    std::vector<std::pair<std::string, std::string>> items;
    friend bool operator==(const SetItems&, const SetItems&) = default;
};

using XfaEffect = std::variant<SetValue, SetPresence, SetAccess, AddInstance, RemoveInstance, MessageBox, ResetData,
                               ExportDataObject, ShowPanel, Print, Save, OpenUrl, SetFocus, Beep, Recalculate, Relayout,
                               RuntimeHighlight, SetItems>;

// The result of one script run.
struct XfaOutcome {
    std::vector<XfaEffect> effects;
    std::vector<std::string> console;
    std::vector<std::string> notes;
    std::optional<std::string> error;
    std::optional<std::string> value;
    bool fatal = false;
    std::optional<bool> truthy;
};

// Cuts the outcome's value to 65,536 characters, with a note when it cut.
void clip_result(XfaOutcome& outcome);

}  // namespace dovel_js::xfa::model
