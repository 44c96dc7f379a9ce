// A field's parsed AF scripts, and what a push button does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cos/obj_ref.h"
#include "forms/af/format.h"
#include "forms/af/settings.h"

namespace dovel_forms::af {

struct Actions {
    std::optional<Validate> range;  // from the validate script
    // Names of the scripts present, not blank and not recognised, in the
    // order "format", "keystroke", "validate", "calculate".
    std::vector<std::string> unrecognised;
    std::optional<std::string> format_text;
    std::optional<std::string> keystroke_text;
    std::optional<std::string> validate_text;
    std::optional<std::string> calculate_text;
    Calculate calculation;
    Format format;
    // The setting the keystroke script checks typed values against (none
    // without a standard keystroke call).
    Format typed;
    bool xfa_date = false;  // a date field that came from an XFA form

    // The text the field shows for `value`. A date field of an XFA form may
    // hold its date in ISO form: that is shown in the field's pattern, and a
    // value already in the pattern stays as it is.
    std::string format_value_in(std::string_view value, const format::DateNames& names) const;

    // The keystroke check of the field's keystroke script (none: the value
    // is taken as typed); a date field of an XFA form takes a refused value
    // unchanged.
    format::KeystrokeResult keystroke(std::string_view field, std::string_view value) const;

    bool operator==(const Actions&) const = default;
};

enum class LayerOp : std::uint8_t { On, Off, Toggle };

struct ButtonAction {
    struct ResetForm {
        // No member initialisers: the first kind is what a default action
        // holds, value-initialised (exclude false).
        std::vector<std::string> fields;  // empty: all fields
        bool exclude;                     // reset every field except those named
        bool operator==(const ResetForm&) const = default;
    };
    struct Named {
        std::string name;
        bool operator==(const Named&) const = default;
    };
    struct URI {
        std::string address;
        bool operator==(const URI&) const = default;
    };
    struct GoTo {
        std::uint64_t page = 0;
        bool operator==(const GoTo&) const = default;
    };
    struct Hide {
        std::vector<std::string> fields;
        bool hide = true;
        bool operator==(const Hide&) const = default;
    };
    struct SetOCGState {
        std::vector<std::pair<LayerOp, dovel_cos::object::ObjRef>> states;
        bool preserve_radio_buttons = true;
        bool operator==(const SetOCGState&) const = default;
    };
    struct Alert {
        std::string message;
        bool operator==(const Alert&) const = default;
    };
    struct SubmitForm {
        std::string address;
        bool operator==(const SubmitForm&) const = default;
    };
    struct ImportIcon {
        bool operator==(const ImportIcon&) const = default;
    };
    struct JavaScript {
        std::string script;
        bool operator==(const JavaScript&) const = default;
    };

    using Variant = std::variant<ResetForm, Named, URI, GoTo, Hide, SetOCGState, Alert,
                                 SubmitForm, ImportIcon, JavaScript>;

    ButtonAction() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&> &&
                 (!std::is_same_v<std::remove_cvref_t<T>, ButtonAction>)
    ButtonAction(T&& v) : v(std::forward<T>(v)) {}

    Variant v;
    bool operator==(const ButtonAction&) const = default;
};

}  // namespace dovel_forms::af
