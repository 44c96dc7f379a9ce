// The one way field event scripts are reached from the form layer: the
// `Scripts` hook (keystroke, validate, format and calculate events), what a
// run reports back, the hook that runs nothing, and applying the changes a
// run made to fields.
//
// The form layer never runs JavaScript itself; the document's script runner
// implements `Scripts`, and callers without one pass `NoScripts`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::scripting {

enum class EventKind : std::uint8_t { Keystroke, Validate, Calculate, Format };

// "Keystroke", "Validate", "Calculate", "Format".
std::string_view event_name(EventKind kind);

// What one script run changed on one field; an absent member leaves that
// property as it is.
struct FieldChange {
    // The push-button icon: left alone, removed, or set to a handle.
    struct IconUnchanged {
        bool operator==(const IconUnchanged&) const = default;
    };
    struct IconCleared {
        bool operator==(const IconCleared&) const = default;
    };
    using Icon = std::variant<IconUnchanged, IconCleared, std::uint64_t>;

    std::string name;  // qualified name
    std::optional<dovel_cos::object::ObjRef> field_ref;
    std::optional<std::vector<std::string>> values;
    std::optional<std::vector<std::pair<std::string, std::string>>> items;  // (export, display)
    std::vector<std::pair<std::string, std::string>> actions;               // (trigger, script)
    std::optional<bool> read_only;
    std::optional<bool> required;
    std::optional<std::uint32_t> display;  // 0 visible, 1 hidden, 2 no print, 3 no view
    bool reformat = false;
    std::optional<std::vector<std::string>> text_color;
    std::optional<std::vector<std::string>> border_color;
    std::optional<std::vector<std::string>> fill_color;
    std::optional<double> stroke_width;
    std::optional<std::string> border_style;
    std::optional<double> text_size;
    std::optional<std::string> tooltip;
    std::optional<std::array<double, 4>> rect;
    Icon icon = IconUnchanged{};
    std::optional<std::string> caption;

    bool operator==(const FieldChange&) const = default;
};

// The change names `field`: its name, and its reference when it gives one.
inline bool targets(const FieldChange& change, const Field& field) {
    return change.name == field.name && (!change.field_ref || *change.field_ref == field.reference);
}

// The outcome of one run.
struct RunResult {
    std::string value;  // the event's value after the script
    std::vector<FieldChange> changes;
    std::optional<std::string> message;  // shown when the event is refused
    bool rc = true;                      // the event was accepted
    bool value_set = false;              // the script set the event's value
    bool operator==(const RunResult&) const = default;
};

// The hook; callers use it by reference and never own it.
class Scripts {
  public:
    virtual ~Scripts() = default;
    // True once the hook has given up for the current batch of scripts.
    virtual bool stopped() = 0;
    virtual RunResult run(EventKind event, const std::string& script, const Field& field, const std::string& value,
                          const std::vector<Field>& fields, const dovel_cos::document::Document& doc) = 0;
    // The same event again with English month and day names; none when the
    // hook can't run it.
    virtual std::optional<RunResult> rerun_with_english_dates(EventKind event, const std::string& script,
                                                              const Field& field, const std::string& value,
                                                              const std::vector<Field>& fields,
                                                              const dovel_cos::document::Document& doc) = 0;
    // Told of a calculated value the field's validation refused (the field
    // kept its value): `warning` names the field, the value and the reason.
    virtual void calculation_refused(std::string warning) { (void)warning; }
};

// The warning of a calculated value that the validation of the field named
// `field` refused with `reason`.
inline constexpr const char* kCalculationRefused =
    "the calculated value {} of form field {} was refused by its validation ({}); it keeps its value";

// Runs nothing: every event is accepted with its value unchanged. The
// warnings of refused calculated values go to `refusals` when it is set,
// each once.
class NoScripts final : public Scripts {
  public:
    std::vector<std::string>* refusals = nullptr;
    void calculation_refused(std::string warning) override {
        if (refusals && std::find(refusals->begin(), refusals->end(), warning) == refusals->end())
            refusals->push_back(std::move(warning));
    }
    bool stopped() override { return false; }
    RunResult run(EventKind, const std::string&, const Field&, const std::string& value, const std::vector<Field>&,
                  const dovel_cos::document::Document&) override {
        return RunResult{value, {}, std::nullopt, true, false};
    }
    std::optional<RunResult> rerun_with_english_dates(EventKind, const std::string&, const Field&,
                                                      const std::string&, const std::vector<Field>&,
                                                      const dovel_cos::document::Document&) override {
        return std::nullopt;
    }
};

// Items a script may give one choice field at most.
inline constexpr std::size_t kMaxScriptItems = 10000;
// The required field flag.
inline constexpr std::uint32_t kScriptFlagRequired = 0x2;

// Writes the changes a run of `source`'s script reported, in list order:
// items, actions, values (not `source`'s own), flags, display and looks.
// Every script colour is checked before anything is written; changes for
// fields the form doesn't have are skipped. A failure leaves what was
// written before it.
std::expected<void, FormError> apply_changes(dovel_cos::document::Document& doc,
                                             const std::vector<FieldChange>& changes, const std::string& source,
                                             std::optional<dovel_cos::object::ObjRef> source_ref, Scripts& scripts);

// `apply_changes` with no source, then one recalculation when a change set
// values.
std::expected<void, FormError> apply_script_changes(dovel_cos::document::Document& doc,
                                                    const std::vector<FieldChange>& changes, Scripts& scripts);

}  // namespace dovel_forms::scripting
