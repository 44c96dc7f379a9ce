/*
 * Turns each kind of open failure into the sentence shown for it, adding the stored reason or text
 * where the kind carries one.
 */
#include "render/open_error.h"

#include <fmt/format.h>

namespace dovel_render {

std::string OpenError::message() const {
    struct Visit {
        std::string operator()(const NotPdf& e) const {
            return fmt::format("the file is not a readable PDF: {}", e.reason);
        }
        std::string operator()(const PasswordRequired&) const {
            return "the document is protected by a password";
        }
        std::string operator()(const WrongPassword&) const { return "the password is incorrect"; }
        std::string operator()(const Other& e) const { return e.text; }
    };
    // std::visit needs an overload for each alternative, so a new kind without one does not
    // compile.
    return std::visit(Visit{}, kind_);
}

}  // namespace dovel_render
