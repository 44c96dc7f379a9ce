/*
 * Turns an OrganizeError into the sentence shown to the user, with one overload for each kind of
 * error the variant can hold.
 */
#include "organize/error.h"

#include <fmt/format.h>

#include <limits>

namespace dovel_organize {

std::string OrganizeError::message() const {
    struct Visit {
        std::string operator()(const NoPageTree&) const { return "the document has no page tree"; }
        std::string operator()(const PageMissing& e) const {
            // The largest index is shown as it is, since adding 1 would wrap round to page 0.
            std::uint64_t shown = e.index == std::numeric_limits<std::uint64_t>::max()
                                      ? e.index
                                      : e.index + 1;
            return fmt::format("page {} does not exist", shown);
        }
        std::string operator()(const KeepOnePage&) const {
            return "a document must keep at least one page";
        }
        std::string operator()(const Invalid& e) const { return e.sentence; }
        std::string operator()(const Message& e) const { return e.sentence; }
        std::string operator()(const dovel_cos::CosError& e) const { return e.message(); }
    };
    // An alternative added to Variant needs an overload in Visit, or this call no longer compiles.
    return std::visit(Visit{}, v_);
}

}  // namespace dovel_organize
