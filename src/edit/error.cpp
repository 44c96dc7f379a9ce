/*
 * Picks the display text by error kind; the last line can dereference as_cos() unchecked because
 * pages and messages have already returned.
 */
#include "edit/error.h"

#include <fmt/format.h>

#include <limits>

namespace dovel_edit {

std::string EditError::message() const {
    if (const Page* p = as_page()) {
        const std::uint64_t shown =
            p->index == std::numeric_limits<std::uint64_t>::max() ? p->index : p->index + 1;
        return fmt::format("page {} does not exist", shown);
    }
    if (const Message* m = as_message()) return m->text;
    return as_cos()->message();
}

}  // namespace dovel_edit
