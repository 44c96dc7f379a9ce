// A form field to add, the properties a change sets on a field, and the
// helpers every authoring operation shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/object.h"
#include "forms/error.h"
#include "forms/actions/actions.h"
#include "forms/af/settings.h"
#include "forms/author/look.h"
#include "forms/author/look_patch.h"
#include "forms/field.h"

namespace dovel_forms::author {

// The kind of field to add, with the settings of that kind.
struct NewField {
    struct Text { bool multiline = false; bool operator==(const Text&) const = default; };
    struct Date { bool operator==(const Date&) const = default; };
    struct CheckBox { bool operator==(const CheckBox&) const = default; };
    struct Radio {
        std::string export_;  // the new button's export value (its on state)
        std::optional<std::string> group;
        bool operator==(const Radio&) const = default;
    };
    struct Combo {
        std::vector<std::string> options;
        bool editable = false;
        bool operator==(const Combo&) const = default;
    };
    struct List {
        std::vector<std::string> options;
        bool multi_select = false;
        bool operator==(const List&) const = default;
    };
    struct Button { std::string caption; bool operator==(const Button&) const = default; };
    struct Image { bool operator==(const Image&) const = default; };
    struct Signature { bool operator==(const Signature&) const = default; };

    using Variant = std::variant<Text, Date, CheckBox, Radio, Combo, List, Button, Image, Signature>;
    Variant v = Text{};

    NewField() = default;
    template <class T>
    NewField(T kind) : v(std::move(kind)) {}

    template <class T>
    const T* get() const {
        return std::get_if<T>(&v);
    }
    // "Text", "Check Box", ... the default names are made of.
    std::string_view default_base() const;
    bool operator==(const NewField&) const = default;
};

// The properties one change sets on a field; a member left out (and an
// empty `flags`) keeps what the field has. Widget indexes are 0-based
// positions in the field's widget list.
struct FieldProps {
    std::optional<std::string> name;
    std::optional<std::string> tooltip;                           // empty removes TU
    std::optional<std::pair<std::uint64_t, std::string>> caption;  // one push-button widget
    std::optional<std::string> field_caption;                     // every widget
    std::optional<bool> read_only;
    std::optional<bool> required;
    std::optional<bool> multiline;                                // text fields only
    std::optional<std::optional<std::uint64_t>> max_length;       // inner none: no limit
    std::optional<std::vector<std::string>> options;
    std::optional<std::pair<std::uint64_t, std::string>> export_value;
    std::optional<double> font_size;
    std::optional<std::pair<std::uint64_t, std::array<double, 4>>> rect;  // x0 y0 x1 y1, user space
    std::optional<look::Look> complete_look;
    std::optional<look::LookPatch> look_patch;
    std::optional<af::Format> format;
    std::optional<af::Validate> validate;
    std::optional<af::Calculate> calculate;
    std::vector<std::pair<std::uint32_t, bool>> flags;  // (mask, on) in order
    std::optional<std::uint64_t> align;
    std::optional<std::optional<std::string>> default_;  // inner none: clear
    std::optional<bool> locked;
    std::optional<actions::TriggerActions> actions;
    std::optional<look::CheckStyle> check_style;
    std::optional<std::pair<std::uint64_t, std::int64_t>> rotation;  // degrees

    bool operator==(const FieldProps&) const = default;
    // True when nothing but the members `keep` names is given.
    template <class... M>
    bool only(M FieldProps::*... keep) const {
        FieldProps rest = *this;
        ((rest.*keep = M{}), ...);
        return rest == FieldProps{};
    }
};

// The failure carrying a free-text message.
inline FormError invalid(std::string message) { return FormError::invalid(std::move(message)); }
// The message refusing a field rectangle with a coordinate that is not a
// finite number (as a huge rectangle is once placed on its page).
std::string out_of_range(double coordinate);

// [r g b] of three reals.
inline dovel_cos::object::Object rgb(double r, double g, double b) {
    using dovel_cos::object::Object;
    return Object(dovel_cos::object::Array{Object::real(r), Object::real(g), Object::real(b)});
}

inline std::string_view NewField::default_base() const {
    static constexpr std::string_view kBases[] = {"Text",     "Date",     "Check Box", "Group",    "Dropdown",
                                                  "List Box", "Button",   "Image",     "Signature"};
    return kBases[v.index()];
}

}  // namespace dovel_forms::author
