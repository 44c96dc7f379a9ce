// The error of every form field operation.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_forms {

class FormError {
public:
    struct NoFields {};
    struct NoSuchField {
        std::string name;  // qualified name
    };
    struct ReadOnly {
        std::string name;  // qualified name
    };
    struct Invalid {
        std::string message;
    };
    // The refusal of the built-in keystroke check; displays like Invalid.
    struct Keystroke {
        std::string message;
    };

    // The kinds in their fixed order.
    using Variant = std::variant<NoFields, NoSuchField, ReadOnly, Invalid, Keystroke,
                                 dovel_cos::CosError>;
    enum class Kind : std::uint8_t { NoFields, NoSuchField, ReadOnly, Invalid, Keystroke, Cos };

    FormError(NoFields e) : v_(e) {}
    FormError(NoSuchField e) : v_(std::move(e)) {}
    FormError(ReadOnly e) : v_(std::move(e)) {}
    FormError(Invalid e) : v_(std::move(e)) {}
    FormError(Keystroke e) : v_(std::move(e)) {}
    // An object-model error passes on unchanged.
    FormError(dovel_cos::CosError e) : v_(std::move(e)) {}

    static FormError no_fields() { return NoFields{}; }
    static FormError no_such_field(std::string name) { return NoSuchField{std::move(name)}; }
    static FormError read_only(std::string name) { return ReadOnly{std::move(name)}; }
    static FormError invalid(std::string message) { return Invalid{std::move(message)}; }
    static FormError keystroke(std::string message) { return Keystroke{std::move(message)}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T& get() const {
        return std::get<T>(v_);
    }
    const Variant& variant() const { return v_; }

    // The display text users see.
    std::string message() const;

private:
    Variant v_;
};

}  // namespace dovel_forms
