// The single error type of the object store. Each variant is a small struct;
// `message()` gives the fixed display text with the payload formatted in.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cos/obj_ref.h"

namespace dovel_cos {

class CosError {
public:
    struct NotPdf {
        friend bool operator==(const NotPdf&, const NotPdf&) = default;
    };
    struct Syntax {
        std::string message;
        std::uint64_t pos = 0;
        friend bool operator==(const Syntax&, const Syntax&) = default;
    };
    struct Missing {
        std::uint32_t num = 0;
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    struct NotDictionary {
        object::ObjRef ref;
        friend bool operator==(const NotDictionary&, const NotDictionary&) = default;
    };
    struct Decode {
        std::string message;
        friend bool operator==(const Decode&, const Decode&) = default;
    };
    struct PasswordRequired {
        friend bool operator==(const PasswordRequired&, const PasswordRequired&) = default;
    };
    struct WrongPassword {
        friend bool operator==(const WrongPassword&, const WrongPassword&) = default;
    };
    struct UnsupportedSecurity {
        std::string message;
        friend bool operator==(const UnsupportedSecurity&, const UnsupportedSecurity&) = default;
    };
    struct Poisoned {
        friend bool operator==(const Poisoned&, const Poisoned&) = default;
    };
    struct ReadOnlyLimited {
        friend bool operator==(const ReadOnlyLimited&, const ReadOnlyLimited&) = default;
    };

    // The variants in declaration order; `kind()` gives the index as an enum.
    using Variant = std::variant<NotPdf, Syntax, Missing, NotDictionary, Decode, PasswordRequired,
                                 WrongPassword, UnsupportedSecurity, Poisoned, ReadOnlyLimited>;
    enum class Kind : std::uint8_t {
        NotPdf,
        Syntax,
        Missing,
        NotDictionary,
        Decode,
        PasswordRequired,
        WrongPassword,
        UnsupportedSecurity,
        Poisoned,
        ReadOnlyLimited,
    };

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    CosError(T&& v) : v_(std::forward<T>(v)) {}

    // Shorthands for the variants with payloads.
    static CosError syntax(std::string message, std::uint64_t pos) {
        return Syntax{std::move(message), pos};
    }
    static CosError missing(std::uint32_t num) { return Missing{num}; }
    static CosError not_dictionary(object::ObjRef ref) { return NotDictionary{ref}; }
    static CosError decode(std::string message) { return Decode{std::move(message)}; }
    static CosError unsupported_security(std::string message) {
        return UnsupportedSecurity{std::move(message)};
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }
    const Variant& variant() const { return v_; }

    // The display text, e.g. "syntax error at byte 12: nesting too deep".
    std::string message() const;

    friend bool operator==(const CosError&, const CosError&) = default;

private:
    Variant v_;
};

}  // namespace dovel_cos

// fmt::format("{}", error) gives message().
template <>
struct fmt::formatter<dovel_cos::CosError> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_cos::CosError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
