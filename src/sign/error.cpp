/*
 * Turns a stored error into text by switching on its kind and reading the matching variant
 * alternative. The std::get calls rely on Kind listing the alternatives in the variant's order.
 */
#include "sign/error.h"

#include <fmt/format.h>

namespace dovel_sign {

const std::string& SignError::detail() const {
    // Static, so the reference returned for kinds without text stays valid; other references point
    // into the error and last only as long as it does.
    static const std::string none;
    switch (kind()) {
        case Kind::Malformed:
            return std::get<Malformed>(value_).message;
        case Kind::Unsupported:
            return std::get<Unsupported>(value_).message;
        case Kind::Crypto:
            return std::get<Crypto>(value_).message;
        case Kind::Pdf:
            return std::get<Pdf>(value_).message;
        case Kind::WrongPassword:
        case Kind::Cos:
            break;
    }
    return none;
}

std::string SignError::message() const {
    switch (kind()) {
        case Kind::Malformed:
            return fmt::format("malformed data: {}", std::get<Malformed>(value_).message);
        case Kind::Unsupported:
            return fmt::format("not supported: {}", std::get<Unsupported>(value_).message);
        case Kind::WrongPassword:
            return "the password is incorrect";
        case Kind::Crypto:
            return std::get<Crypto>(value_).message;
        case Kind::Pdf:
            return std::get<Pdf>(value_).message;
        case Kind::Cos:
            return std::get<dovel_cos::CosError>(value_).message();
    }
    // Reached only if the kind matches no case, as with a variant left without a value.
    return {};
}

}  // namespace dovel_sign
