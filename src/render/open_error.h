// The failure to open a document for rendering or inspection.
#pragma once

#include <string>
#include <variant>

namespace dovel_render {

// Holds exactly one kind of failure. Callers can tell a missing password from a wrong one by the
// alternative itself, without reading the message.
class OpenError {
public:
    struct NotPdf {
        std::string reason;
    };
    struct PasswordRequired {};
    struct WrongPassword {};
    struct Other {
        // Becomes the whole message, with nothing put before it.
        std::string text;
    };
    using Kind = std::variant<NotPdf, PasswordRequired, WrongPassword, Other>;

    // Not explicit, so a Kind converts to an OpenError by itself.
    OpenError(Kind kind) : kind_(std::move(kind)) {}
    static OpenError not_pdf(std::string reason) { return OpenError(NotPdf{std::move(reason)}); }
    static OpenError password_required() { return OpenError(PasswordRequired{}); }
    static OpenError wrong_password() { return OpenError(WrongPassword{}); }
    static OpenError other(std::string text) { return OpenError(Other{std::move(text)}); }

    const Kind& kind() const { return kind_; }
    std::string message() const;

private:
    Kind kind_;
};

}  // namespace dovel_render
