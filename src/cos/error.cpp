/*
 * Builds the display text of a CosError by switching on its kind and filling in whichever shared
 * payload field that kind uses.
 */
#include "cos/error.h"

#include <fmt/format.h>

namespace dovel_cos {

std::string CosError::message() const {
    switch (kind_) {
        case Kind::NotPdf: return "not a PDF file (no %PDF- header)";
        case Kind::Syntax: return fmt::format("syntax error at byte {}: {}", number_, text_);
        case Kind::Missing: return fmt::format("object {} is missing", number_);
        case Kind::NotDictionary:
            return fmt::format("object {} is not a dictionary", ref_.display());
        case Kind::Decode: return fmt::format("stream data could not be decoded: {}", text_);
        case Kind::PasswordRequired: return "the document is protected by a password";
        case Kind::WrongPassword: return "the password is incorrect";
        case Kind::UnsupportedSecurity: return fmt::format("unsupported security: {}", text_);
        case Kind::Poisoned: return "internal lock poisoned";
        case Kind::ReadOnlyLimited:
            return "this document was opened read-only with a decode limit and cannot be saved";
    }
    // Each listed kind returns inside the switch, so the empty text is reached only by a value
    // outside the enumeration. Without a default label, compilers can warn when a new kind has no
    // case.
    return {};
}

}  // namespace dovel_cos
