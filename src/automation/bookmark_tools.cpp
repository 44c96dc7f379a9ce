/*
 * Turns the JSON arguments of the bookmark tools into edits on a document and into pages of the
 * bookmark listing. The editing tools check their arguments in a fixed order, stop at the first
 * error, build one edit and hand it to Automation::apply. Paths reach the edit 0-based, so a
 * refusal that names a path is turned back to 1-based on the way out. The two tools that generate
 * bookmarks apply their edit first and then run the listing with the same arguments to fill in
 * their answer.
 */
#include "automation/bookmark_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "automation/args.h"
#include "automation/bookmark_io.h"
#include "automation/destinations.h"
#include "engine/edit.h"

namespace dovel_automation::bookmark_tools {

namespace {

using Json = nlohmann::json;
using Args = json::Args;
using dovel_engine::edit::BookmarkPath;

// Lies past the end of a sibling list, which the edit takes as the last place; a position of 99
// among three bookmarks ends the same way.
constexpr std::uint64_t kAppend = std::numeric_limits<std::uint64_t>::max();

BookmarkPath widened(const std::vector<std::size_t>& path) { return {path.begin(), path.end()}; }

std::expected<BookmarkPath, ToolError> path_of(const Json& args) {
    auto path = Args(args).path();
    if (!path) return std::unexpected(path.error());
    return widened(*path);
}

// "parent": absent or null is the top level.
std::expected<BookmarkPath, ToolError> parent_of(const Json& args) {
    auto parent = Args(args).opt_path("parent");
    if (!parent) return std::unexpected(parent.error());
    return *parent ? widened(**parent) : BookmarkPath{};
}

// "position" among siblings, 0-based; below 1 counts as 1; absent appends.
std::expected<std::uint64_t, ToolError> position_of(const Json& args) {
    auto position = Args(args).opt_int("position");
    if (!position) return std::unexpected(position.error());
    if (!*position) return kAppend;
    // Raising to 1 before subtracting keeps zero and negative positions from wrapping round to
    // huge values in the unsigned type: 3 gives 2, 1 gives 0, and 0 and -5 give 0 as well.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(**position, 1) - 1);
}

// Applies the edit; a path that names no bookmark is reported 1-based, as
// it was given.
Output applied(Automation& a, const Json& args, dovel_engine::edit::Edit edit,
               const BookmarkPath& path) {
    // The edit is moved from here, so the path is passed in separately for use in the refusal.
    auto result = a.apply(args, std::move(edit));
    if (!result) return std::unexpected(bookmark_io::one_based_refusal(result.error(), path));
    return one(std::move(result));
}

}  // namespace

// The order of the checks decides which error a caller sees when several arguments are wrong: page
// with its document, parent, position, title, left, top.
Output bookmark_add(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto parent = parent_of(args);
    if (!parent) return std::unexpected(parent.error());
    auto position = position_of(args);
    if (!position) return std::unexpected(position.error());
    auto title = given.str("title");
    if (!title) return std::unexpected(title.error());
    auto left = given.bookmark_coordinate("left");
    if (!left) return std::unexpected(left.error());
    auto top = given.bookmark_coordinate("top");
    if (!top) return std::unexpected(top.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const auto& info = (*found)->info().pages;
    // The page was checked above, but the document is looked up again here, so the index is tested
    // once more before it is used.
    if (*page >= info.size()) return std::unexpected(error::failed("the page is no longer there"));
    // The given coordinates are measured on the page as displayed, while the edit needs user
    // space. A turned page can swap the axes: on a page turned by 90 degrees a left of 100 alone
    // comes back as a top of 100, so x and y are tested one by one.
    const auto [x, y] = info[*page].xyz_for_view(*left, *top);
    dovel_engine::edit::AddBookmark edit;
    edit.parent = *parent;
    edit.position = *position;
    edit.title = std::string(*title);
    edit.page = *page;
    if (x) edit.left = static_cast<double>(*x);
    if (y) edit.top = static_cast<double>(*y);
    return applied(a, args, std::move(edit), *parent);
}

Output bookmark_delete(Automation& a, std::string_view, const Json& args) {
    auto path = path_of(args);
    if (!path) return std::unexpected(path.error());
    return applied(a, args, dovel_engine::edit::DeleteBookmark{*path}, *path);
}

Output bookmark_move(Automation& a, std::string_view, const Json& args) {
    auto path = path_of(args);
    if (!path) return std::unexpected(path.error());
    auto parent = parent_of(args);
    if (!parent) return std::unexpected(parent.error());
    auto position = position_of(args);
    if (!position) return std::unexpected(position.error());
    auto result = a.apply(args, dovel_engine::edit::MoveBookmark{*path, *parent, *position});
    if (!result) {
        // A move names two paths and either may be the one refused. The moved path is tried first;
        // an unchanged error means it was not that one, and the parent is tried next. A refusal
        // for another reason passes through both unchanged.
        auto refusal = bookmark_io::one_based_refusal(result.error(), *path);
        if (refusal == result.error()) refusal = bookmark_io::one_based_refusal(result.error(), *parent);
        return std::unexpected(std::move(refusal));
    }
    return one(std::move(result));
}

Output bookmark_rename(Automation& a, std::string_view, const Json& args) {
    auto path = path_of(args);
    if (!path) return std::unexpected(path.error());
    auto title = Args(args).str("title");
    if (!title) return std::unexpected(title.error());
    return applied(a, args, dovel_engine::edit::RenameBookmark{*path, std::string(*title)}, *path);
}

Output bookmark_set_page(Automation& a, std::string_view, const Json& args) {
    auto path = path_of(args);
    if (!path) return std::unexpected(path.error());
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    return applied(a, args, dovel_engine::edit::SetBookmarkDestination{*path, *page}, *path);
}

Output bookmark_set_style(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto path = path_of(args);
    if (!path) return std::unexpected(path.error());
    std::optional<std::array<double, 3>> colour;
    if (const Json* value = given.get("color")) {
        const auto wrong = [] {
            return std::unexpected(ToolError::argument("color must be [r, g, b], each from 0 to 1"));
        };
        if (!value->is_array() || value->size() != 3) return wrong();
        std::array<double, 3> rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            const Json& c = (*value)[i];
            if (!c.is_number()) return wrong();
            rgb[i] = c.get<double>();
            // Written as a negation so that NaN, for which both comparisons are false, is refused
            // too.
            if (!(rgb[i] >= 0.0 && rgb[i] <= 1.0)) return wrong();
        }
        colour = rgb;
    }
    auto bold = given.opt_bool("bold");
    if (!bold) return std::unexpected(bold.error());
    auto italic = given.opt_bool("italic");
    if (!italic) return std::unexpected(italic.error());
    // These test whether a flag was given, not whether it is true, so "bold": false alone is a
    // valid request.
    if (!colour && !*bold && !*italic) {
        return std::unexpected(ToolError::argument("give color, bold or italic"));
    }
    std::vector<dovel_engine::edit::Edit> edits;
    if (colour) edits.emplace_back(dovel_engine::edit::SetBookmarkColour{*path, colour});
    if (*bold || *italic) {
        edits.emplace_back(dovel_engine::edit::SetBookmarkStyle{*path, *bold, *italic});
    }
    // A single change goes out as its own edit and keeps its own undo label; two are wrapped in a
    // batch so that one undo takes back both.
    if (edits.size() == 1) return applied(a, args, std::move(edits.front()), *path);
    return applied(a, args, dovel_engine::edit::Batch{"Style", std::move(edits)}, *path);
}

namespace {

// The edit's result with the bookmark listing's "bookmarks" and "next"
// (null where the listing has none); a failing listing fails the call,
// though the edit stays applied.
Output applied_with_listing(Automation& a, std::string_view tool, const Json& args, dovel_engine::edit::Edit edit) {
    auto result = a.apply(args, std::move(edit));
    if (!result) return std::unexpected(result.error());
    // The listing reads doc, offset and limit from the same arguments, so the caller can choose
    // which part of the new outline comes back.
    auto listing = bookmark_list(a, tool, args);
    if (!listing) return std::unexpected(listing.error());
    Json out = std::move(*result);
    const Json* listed_ptr = listing->empty() ? nullptr : std::get_if<Json>(&listing->front());
    const Json listed = listed_ptr ? *listed_ptr : Json::object();
    out["bookmarks"] = listed.contains("bookmarks") ? listed["bookmarks"] : Json(nullptr);
    out["next"] = listed.contains("next") ? listed["next"] : Json(nullptr);
    return one(std::move(out));
}

}  // namespace

Output bookmark_from_text_styles(Automation& a, std::string_view tool, const Json& args) {
    auto levels = json::text_style_levels(args);
    if (!levels) return std::unexpected(levels.error());
    dovel_engine::edit::BookmarksFromTextStyles edit;
    edit.levels.reserve(levels->size());
    for (const auto& l : *levels) edit.levels.push_back({l.font, l.size, l.bold, l.italic});
    return applied_with_listing(a, tool, args, std::move(edit));
}

Output bookmark_from_structure(Automation& a, std::string_view tool, const Json& args) {
    return applied_with_listing(a, tool, args, dovel_engine::edit::BookmarksFromStructure{});
}

Output bookmark_list(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto id = given.int_("doc");
    if (!id) return std::unexpected(id.error());
    if (*id < 1) return std::unexpected(ToolError::argument("doc must be positive"));
    auto offset = given.opt_int("offset");
    if (!offset) return std::unexpected(offset.error());
    // A negative offset has to stop here because the cast to an unsigned type below would turn it
    // into a huge one.
    if (*offset && **offset < 0) return std::unexpected(ToolError::argument("offset must be 0 or more"));
    auto limit = given.opt_int("limit");
    if (!limit) return std::unexpected(limit.error());
    const std::int64_t count = limit->value_or(kDefaultListLimit);
    if (count < 1 || count > kMaxListLimit) {
        return std::unexpected(ToolError::argument("limit must be from 1 to 1000"));
    }
    const auto doc_id = static_cast<DocId>(*id);
    // An empty result means that the document is not open; an offset past the end is no error and
    // gives an empty page.
    auto page = a.session().bookmark_page(doc_id, static_cast<std::uint64_t>(offset->value_or(0)),
                                          static_cast<std::uint64_t>(count));
    if (!page) {
        return std::unexpected(
            error::failed(fmt::format("no open document with id {} (see doc_list)", doc_id)));
    }
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    Json out = Json::object();
    out["bookmarks"] = json::nest_rows(page->rows, (*found)->info().pages);
    // Holds the offset of the following page, or null at the end: ten bookmarks with a limit of 4
    // give 4, then 8, then null.
    out["next"] = page->next ? Json(*page->next) : Json(nullptr);
    out["truncated"] = page->truncated;
    return one(std::move(out));
}

}  // namespace dovel_automation::bookmark_tools
