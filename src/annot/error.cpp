#include "annot/error.h"

#include <fmt/format.h>

#include <limits>

namespace dovel_annot {

namespace {

// A 0-based number as users count it, saturating at the largest value.
std::uint64_t shown(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

std::string AnnotError::message() const {
    struct Visit {
        std::string operator()(const NoPageTree&) const { return "the document has no page tree"; }
        std::string operator()(const NoPage& e) const {
            return fmt::format("page {} does not exist", shown(e.page));
        }
        std::string operator()(const NoComment& e) const {
            return fmt::format("there is no comment {} on page {}", shown(e.position),
                               shown(e.page));
        }
        std::string operator()(const Invalid& e) const { return e.sentence; }
        std::string operator()(const CannotRestyle& e) const {
            return fmt::format(
                "{} comments can't be restyled yet (their appearance can't be regenerated)",
                e.subtype);
        }
        std::string operator()(const Undrawable& e) const { return e.sentence; }
        std::string operator()(const NotA3dModel&) const {
            return "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)";
        }
        std::string operator()(const ModelTooLarge& e) const {
            return fmt::format("the 3D model is {} bytes; the largest accepted is {}", e.size,
                               e.limit);
        }
        std::string operator()(const dovel_cos::CosError& e) const { return e.message(); }
    };
    return std::visit(Visit{}, v_);
}

}  // namespace dovel_annot
