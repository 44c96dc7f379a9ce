// The single error type of the object store. Each variant is a small struct
// that converts into a CosError; `kind()`, `is<T>()` and `get<T>()` tell them
// apart, and `message()` gives the fixed display text with the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "cos/obj_ref.h"

namespace dovel_cos {

// Holds a kind and one shared set of payload fields. Each constructor fills only the fields its
// variant uses and leaves the others zero or empty; comparison and get() both depend on that.
class CosError {
public:
    struct NotPdf {
        friend bool operator==(const NotPdf&, const NotPdf&) = default;
    };
    // The member order matters: get() and syntax() fill this struct by position, message first.
    struct Syntax {
        std::string message;
        std::uint64_t pos = 0;
        friend bool operator==(const Syntax&, const Syntax&) = default;
    };
    // Carries the object number alone, without a generation, unlike NotDictionary, which holds the
    // full reference.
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

    // The variants in declaration order.
    enum class Kind : std::uint8_t {
        // Values count up from 0, and error_test.cpp checks each one against its place in the
        // list, so a new variant changes that table as well as message() and kind_of().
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

    // The constructors are deliberately usable as implicit conversions: a function returning
    // CosError can return a variant struct directly, as the shorthands below do.
    CosError(NotPdf) : kind_(Kind::NotPdf) {}
    CosError(Syntax s) : kind_(Kind::Syntax), number_(s.pos), text_(std::move(s.message)) {}
    // The 32-bit number is widened into the field shared with Syntax positions, and get() narrows
    // it back without loss.
    CosError(Missing m) : kind_(Kind::Missing), number_(m.num) {}
    CosError(NotDictionary n) : kind_(Kind::NotDictionary), ref_(n.ref) {}
    CosError(Decode d) : kind_(Kind::Decode), text_(std::move(d.message)) {}
    CosError(PasswordRequired) : kind_(Kind::PasswordRequired) {}
    CosError(WrongPassword) : kind_(Kind::WrongPassword) {}
    CosError(UnsupportedSecurity u) : kind_(Kind::UnsupportedSecurity), text_(std::move(u.message)) {}
    CosError(Poisoned) : kind_(Kind::Poisoned) {}
    CosError(ReadOnlyLimited) : kind_(Kind::ReadOnlyLimited) {}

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

    Kind kind() const { return kind_; }
    template <class T>
    bool is() const {
        // Only the kind is compared, so this says nothing about the payload.
        return kind_ == kind_of<T>();
    }
    // The payload when the error is of variant T.
    template <class T>
    std::optional<T> get() const;

    // The display text, e.g. "syntax error at byte 12: nesting too deep".
    std::string message() const;

    // Compares every stored field. Unused ones hold their defaults, so two errors are equal
    // exactly when kind and payload match: missing(1) differs from missing(2).
    friend bool operator==(const CosError&, const CosError&) = default;

private:
    template <class T>
    static constexpr Kind kind_of();

    // Stored flat (not as a std::variant) so that moving errors through
    // std::expected stays simple for the optimiser.
    Kind kind_;
    // 64 bits wide for the sake of byte positions; object numbers need only 32.
    std::uint64_t number_ = 0;  // Syntax position or Missing object number
    object::ObjRef ref_{};      // NotDictionary
    std::string text_;          // Syntax, Decode, UnsupportedSecurity message
};

// Maps a variant struct to its enumerator at compile time, which lets is() and get() take the
// struct type as their argument.
template <class T>
constexpr CosError::Kind CosError::kind_of() {
    // The last branch takes any type not named before it, so a new variant needs its own branch
    // above that one.
    if constexpr (std::is_same_v<T, NotPdf>) return Kind::NotPdf;
    else if constexpr (std::is_same_v<T, Syntax>) return Kind::Syntax;
    else if constexpr (std::is_same_v<T, Missing>) return Kind::Missing;
    else if constexpr (std::is_same_v<T, NotDictionary>) return Kind::NotDictionary;
    else if constexpr (std::is_same_v<T, Decode>) return Kind::Decode;
    else if constexpr (std::is_same_v<T, PasswordRequired>) return Kind::PasswordRequired;
    else if constexpr (std::is_same_v<T, WrongPassword>) return Kind::WrongPassword;
    else if constexpr (std::is_same_v<T, UnsupportedSecurity>) return Kind::UnsupportedSecurity;
    else if constexpr (std::is_same_v<T, Poisoned>) return Kind::Poisoned;
    else return Kind::ReadOnlyLimited;
}

// Rebuilds the variant struct from the flat fields and returns it by value, so changing the result
// does not change the error.
template <class T>
std::optional<T> CosError::get() const {
    // The kind must be checked first because variants share fields: without it, a syntax error at
    // byte 17 would also read as missing object 17. Variants without a payload give an empty
    // struct, so a match still shows as a filled optional.
    if (!is<T>()) return std::nullopt;
    if constexpr (std::is_same_v<T, Syntax>) return Syntax{text_, number_};
    else if constexpr (std::is_same_v<T, Missing>) return Missing{static_cast<std::uint32_t>(number_)};
    else if constexpr (std::is_same_v<T, NotDictionary>) return NotDictionary{ref_};
    else if constexpr (std::is_same_v<T, Decode>) return Decode{text_};
    else if constexpr (std::is_same_v<T, UnsupportedSecurity>) return UnsupportedSecurity{text_};
    else return T{};
}

}  // namespace dovel_cos

// fmt::format("{}", error) gives message().
template <>
struct fmt::formatter<dovel_cos::CosError> : fmt::formatter<std::string> {
    // Parsing is inherited from the string formatter, so width and alignment such as "{:>60}" work
    // on errors too.
    template <class Ctx>
    auto format(const dovel_cos::CosError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
