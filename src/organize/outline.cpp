#include "organize/outline.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace dovel_organize::outline {

namespace {

std::string path_text(const Path& p) { return fmt::format("[{}]", fmt::join(p, ", ")); }

}  // namespace

std::string OutlineError::message() const {
    struct Visit {
        std::string operator()(const NoBookmark& e) const {
            return fmt::format("there is no bookmark at {}", path_text(e.path));
        }
        std::string operator()(const IntoItself&) const {
            return "a bookmark cannot be moved inside itself";
        }
        std::string operator()(const EmptyTitle&) const { return "the title must not be empty"; }
        std::string operator()(const BadPosition&) const {
            return "a bookmark's position must be a finite number";
        }
        std::string operator()(const BadColour&) const {
            return "a bookmark's colour must be three numbers from 0 to 1";
        }
        std::string operator()(const NoHeadings&) const {
            return "this document has no tagged headings to make bookmarks from";
        }
        std::string operator()(const NothingToAdd&) const { return "there are no bookmarks to add"; }
        std::string operator()(const BadView& e) const {
            return fmt::format(
                "the bookmark at {} has a view that is not a known destination type with its "
                "values",
                path_text(e.path));
        }
        std::string operator()(const TooDeep& e) const {
            return fmt::format("bookmarks may nest at most {} levels deep", e.limit);
        }
        std::string operator()(const TooMany& e) const {
            return fmt::format("at most {} bookmarks can be added at once", e.limit);
        }
        std::string operator()(const OrganizeError& e) const { return e.message(); }
        std::string operator()(const dovel_cos::CosError& e) const { return e.message(); }
    };
    return std::visit(Visit{}, v_);
}

OrganizeError OutlineError::to_organize() const {
    if (auto* o = std::get_if<OrganizeError>(&v_)) return *o;
    if (auto* c = std::get_if<dovel_cos::CosError>(&v_)) return OrganizeError(*c);
    return OrganizeError::message(message());
}

}  // namespace dovel_organize::outline
