/*
 * Turns a stored error into the sentence users see, choosing by kind and filling in whichever of
 * the two numbers, text or nested error that kind's constructor set. Pages and positions pass
 * through one helper that makes them 1-based, while model sizes are printed as stored.
 */
#include "annot/error.h"

#include <fmt/format.h>

#include <limits>

namespace dovel_annot {

namespace {

// A 0-based number as users count it, saturating at the largest value.
std::uint64_t shown(std::uint64_t n) {
    // Adding 1 to the largest value would wrap to 0, so that value is shown as it is; page 3 is
    // shown as 4.
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

std::string AnnotError::message() const {
    switch (kind_) {
        case Kind::NoPageTree: return "the document has no page tree";
        case Kind::NoPage: return fmt::format("page {} does not exist", shown(a_));
        case Kind::NoComment:
            return fmt::format("there is no comment {} on page {}", shown(b_), shown(a_));
        case Kind::Invalid:
        case Kind::Undrawable: return text_;
        case Kind::CannotRestyle:
            return fmt::format(
                "{} comments can't be restyled yet (their appearance can't be regenerated)", text_);
        case Kind::NotA3dModel:
            return "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)";
        case Kind::ModelTooLarge:
            return fmt::format("the 3D model is {} bytes; the largest accepted is {}", a_, b_);
        case Kind::Cos: return cos_ ? cos_->message() : std::string();
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return text_;
}

}  // namespace dovel_annot
