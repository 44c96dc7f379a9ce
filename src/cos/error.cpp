#include "cos/error.h"

#include <fmt/format.h>

namespace dovel_cos {

namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string CosError::message() const {
    return std::visit(
        Overload{
            [](const NotPdf&) -> std::string { return "not a PDF file (no %PDF- header)"; },
            [](const Syntax& s) { return fmt::format("syntax error at byte {}: {}", s.pos, s.message); },
            [](const Missing& m) { return fmt::format("object {} is missing", m.num); },
            [](const NotDictionary& n) {
                return fmt::format("object {} is not a dictionary", n.ref.display());
            },
            [](const Decode& d) { return fmt::format("stream data could not be decoded: {}", d.message); },
            [](const PasswordRequired&) -> std::string {
                return "the document is protected by a password";
            },
            [](const WrongPassword&) -> std::string { return "the password is incorrect"; },
            [](const UnsupportedSecurity& u) {
                return fmt::format("unsupported security: {}", u.message);
            },
            [](const Poisoned&) -> std::string { return "internal lock poisoned"; },
            [](const ReadOnlyLimited&) -> std::string {
                return "this document was opened read-only with a decode limit and cannot be saved";
            },
        },
        v_);
}

}  // namespace dovel_cos
