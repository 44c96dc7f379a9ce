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

struct FieldProps {
    std::optional<std::string> tooltip;
    std::optional<bool> hidden;
    std::optional<bool> read_only;
    std::optional<bool> required;
    std::optional<std::string> default_value;
    std::vector<std::string> options;
};

// The failure carrying a free-text message.
inline FormError invalid(std::string message) { return FormError::invalid(std::move(message)); }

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
