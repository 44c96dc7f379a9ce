// The error of every signing, certificate and signature-validation
// operation. Six kinds; `message()` gives the display text users see:
//   Malformed      "malformed data: {}"   input without the expected structure
//   Unsupported    "not supported: {}"    well-formed input asking for what is not done
//   WrongPassword  "the password is incorrect"
//   Crypto         the message alone      a key operation or the platform failed
//   Pdf            the message alone      the document lacks what signing needs
//   Cos            the object layer's error, shown exactly as its own text
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cos/error.h"

namespace dovel_sign {

class SignError {
  public:
    struct Malformed {
        std::string message;
        friend bool operator==(const Malformed&, const Malformed&) = default;
    };
    struct Unsupported {
        std::string message;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct WrongPassword {
        friend bool operator==(const WrongPassword&, const WrongPassword&) = default;
    };
    struct Crypto {
        std::string message;
        friend bool operator==(const Crypto&, const Crypto&) = default;
    };
    struct Pdf {
        std::string message;
        friend bool operator==(const Pdf&, const Pdf&) = default;
    };

    // The kinds in declaration order.
    enum class Kind : std::uint8_t { Malformed, Unsupported, WrongPassword, Crypto, Pdf, Cos };

    SignError(Malformed m) : value_(std::move(m)) {}
    SignError(Unsupported u) : value_(std::move(u)) {}
    SignError(WrongPassword w) : value_(w) {}
    SignError(Crypto c) : value_(std::move(c)) {}
    SignError(Pdf p) : value_(std::move(p)) {}
    SignError(dovel_cos::CosError e) : value_(std::move(e)) {}

    static SignError malformed(std::string message) { return Malformed{std::move(message)}; }
    static SignError unsupported(std::string message) { return Unsupported{std::move(message)}; }
    static SignError wrong_password() { return WrongPassword{}; }
    static SignError crypto(std::string message) { return Crypto{std::move(message)}; }
    static SignError pdf(std::string message) { return Pdf{std::move(message)}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The message a text-carrying kind holds ("" for WrongPassword and Cos).
    const std::string& detail() const;
    // The wrapped object-layer error, or null for the other kinds.
    const dovel_cos::CosError* cos() const { return std::get_if<dovel_cos::CosError>(&value_); }

    // The display text, e.g. "malformed data: truncated DER".
    std::string message() const;

    friend bool operator==(const SignError&, const SignError&) = default;

  private:
    std::variant<Malformed, Unsupported, WrongPassword, Crypto, Pdf, dovel_cos::CosError> value_;
};

}  // namespace dovel_sign

template <>
struct fmt::formatter<dovel_sign::SignError> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_sign::SignError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
