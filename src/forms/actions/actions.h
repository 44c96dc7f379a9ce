// What a field's widgets do for the mouse and focus triggers: the six
// triggers, one decoded action, the listing of a field's trigger actions,
// the scripts behind one widget's trigger, and writing a new set of them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "forms/error.h"

namespace dovel_forms::actions {

struct Trigger {
    enum Value : std::uint8_t { MouseUp, MouseDown, MouseEnter, MouseExit, OnFocus, OnBlur };
    Value value = MouseUp;

    constexpr Trigger() = default;
    constexpr Trigger(Value v) : value(v) {}
    // "mouse_up", "mouse_down", "mouse_enter", "mouse_exit", "on_focus",
    // "on_blur", byte for byte.
    static std::optional<Trigger> from_id(std::string_view id);
    std::string_view id() const;
    // The event name a script of the trigger sees: "Mouse Up", "Mouse Down",
    // "Mouse Enter", "Mouse Exit", "Focus" or "Blur".
    std::string_view event_name() const;
    // Mouse up and mouse down are the user's own presses; the others run
    // unasked.
    bool pressed() const { return value == MouseUp || value == MouseDown; }
    bool operator==(const Trigger&) const = default;
};

// The six triggers in listing order.
inline constexpr Trigger::Value kTriggers[] = {Trigger::MouseUp,   Trigger::MouseDown, Trigger::MouseEnter,
                                               Trigger::MouseExit, Trigger::OnFocus,   Trigger::OnBlur};

struct FieldAction {
    struct JavaScript {
        std::string script;
        bool operator==(const JavaScript&) const = default;
    };
    struct URI {
        std::string address;
        bool operator==(const URI&) const = default;
    };
    // No names resets every field.
    struct ResetForm {
        std::vector<std::string> names;
        bool operator==(const ResetForm&) const = default;
    };
    struct Named {
        std::string name;
        bool operator==(const Named&) const = default;
    };
    struct GoTo {
        std::uint64_t page = 0;  // 0-based
        bool operator==(const GoTo&) const = default;
    };
    struct Hide {
        std::vector<std::string> names;
        bool hide = true;
        bool operator==(const Hide&) const = default;
    };
    struct SubmitForm {
        std::string address;
        bool operator==(const SubmitForm&) const = default;
    };
    // Any other action type, kept as it is.
    struct Other {
        std::string type;
        bool operator==(const Other&) const = default;
    };
    using Variant = std::variant<JavaScript, URI, ResetForm, Named, GoTo, Hide, SubmitForm, Other>;

    FieldAction() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    FieldAction(T&& value) : v(std::forward<T>(value)) {}

    Variant v;
    bool operator==(const FieldAction&) const = default;
};

using TriggerActions = std::vector<std::pair<Trigger, FieldAction>>;

// Decodes the first action of a chain; none for what is no action, a
// GoTo to no page of `pages`, or an S that is not a direct name.
std::optional<FieldAction> read(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& action,
                                const std::vector<dovel_cos::object::ObjRef>& pages,
                                dovel_cos::budget::DecodeBudget& budget);

// The trigger actions of the first widget of the first field of that name.
std::expected<TriggerActions, FormError> field_actions(const dovel_cos::document::Document& doc,
                                                       const std::string& name);

// The JavaScript texts behind one trigger of one widget, Next chain included.
std::vector<std::string> widget_scripts(const dovel_cos::document::Document& doc,
                                        dovel_cos::object::ObjRef widget, Trigger trigger);

// The action dictionary of one action; a GoTo past the last page is refused.
std::expected<dovel_cos::object::Dict, FormError> write(const FieldAction& action,
                                                        const std::vector<dovel_cos::object::ObjRef>& pages);

// Gives every widget of the field this complete set of trigger actions:
// the first pair of a trigger applies, an Other pair keeps the trigger, a
// trigger without a pair loses its action.
std::expected<void, FormError> set_field_actions(dovel_cos::document::Document& doc, const std::string& name,
                                                 const TriggerActions& actions);

}  // namespace dovel_forms::actions
