// A value to write into a form field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_forms {

struct FieldValue {
    // A text; for check boxes and radio buttons a state, export value or
    // yes/no word.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Check {
        bool on = false;
        bool operator==(const Check&) const = default;
    };
    // The export value or on-state to turn on; none turns the group off.
    struct Radio {
        std::optional<std::string> state;
        bool operator==(const Radio&) const = default;
    };
    // 0-based position of the widget to turn on.
    struct Widget {
        std::uint64_t index = 0;
        bool operator==(const Widget&) const = default;
    };
    // Options chosen by export value or display text.
    struct Choice {
        std::vector<std::string> choices;
        bool operator==(const Choice&) const = default;
    };
    // Options chosen by 0-based position.
    struct ChoiceIndices {
        std::vector<std::uint64_t> indices;
        bool operator==(const ChoiceIndices&) const = default;
    };

    using Variant = std::variant<Text, Check, Radio, Widget, Choice, ChoiceIndices>;

    FieldValue() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    FieldValue(T&& v) : v(std::forward<T>(v)) {}

    Variant v;

    bool operator==(const FieldValue&) const = default;
};

// Variant name and payload in parentheses, as messages embed it:
// Check(true), Radio(None), Radio(Some("x")), ChoiceIndices([0, 2]).
std::string debug_text(const FieldValue& value);

}  // namespace dovel_forms
