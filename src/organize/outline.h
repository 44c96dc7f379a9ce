// Bookmarks: the outline read without trusting its links (children,
// paths, the depth-first walk, destinations, the paged listing) and the
// edits that keep it consistent (relinking, recounting, adding, moving,
// deleting, renaming, pointing, colouring, styling).
//
// A bookmark path is the list of 0-based child indices from the top level.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "organize/error.h"

namespace dovel_organize::outline {

using Path = std::vector<std::uint64_t>;

class OutlineError {
public:
    struct NoBookmark {
        Path path;
    };
    struct IntoItself {};
    struct EmptyTitle {};
    struct BadPosition {};
    struct BadColour {};
    struct NoHeadings {};
    struct NothingToAdd {};
    struct BadView {
        Path path;
    };
    struct TooDeep {
        std::uint64_t limit = 0;
    };
    struct TooMany {
        std::uint64_t limit = 0;
    };
    using Variant = std::variant<NoBookmark, IntoItself, EmptyTitle, BadPosition, BadColour,
                                 NoHeadings, NothingToAdd, BadView, TooDeep, TooMany,
                                 OrganizeError, dovel_cos::CosError>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    OutlineError(T&& v) : v_(std::forward<T>(v)) {}
    const Variant& variant() const { return v_; }
    std::string message() const;

    // Into the page-organisation error: a wrapped organise or COS error
    // unchanged, any other as a message with this error's text.
    OrganizeError to_organize() const;

private:
    Variant v_;
};

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using RefSet = std::unordered_set<ObjRef>;

// Steps of indirection `explicit_dest` follows after the first.
inline constexpr std::uint8_t kMaxDestDepth = 8;
// Depth of the named-destination tree read.
inline constexpr std::uint64_t kMaxNameTreeDepth = 32;
// Depth limit of the listing behind the bookmark tools: levels 1 to 33.
inline constexpr std::uint64_t kListingDepth = 32;

// A destination's view: the name of its kind and at most four operands.
using View = std::pair<std::string, std::vector<std::optional<double>>>;

// One listed bookmark.
struct Bookmark {
    Path path;
    ObjRef object;
    std::string title;
    std::optional<std::uint64_t> page;
    std::optional<View> view;
    bool open = false;
    std::optional<std::array<float, 3>> colour;
    bool bold = false;
    bool italic = false;
};

// What resolving destinations needs: page reference to index, and the
// named destinations, read on the first lookup.
class Targets {
public:
    explicit Targets(std::unordered_map<ObjRef, std::uint64_t> pages = {})
        : pages_(std::move(pages)) {}
    // The named destination's value as stored: the /Names /Dests tree
    // first, then the catalog's /Dests dictionary.
    std::optional<Object> named(const Document& doc, std::string_view name);
    const std::unordered_map<ObjRef, std::uint64_t>& pages() const { return pages_; }

private:
    std::unordered_map<ObjRef, std::uint64_t> pages_;
    std::optional<std::unordered_map<std::string, Object>> named_;
};

// The walk state: one level per open /Next chain, the items met so far.
class Visit {
public:
    // A walk from `first` (the root's /First) with the root already met.
    Visit(const Document& doc, ObjRef root, std::optional<ObjRef> first, std::uint64_t depth_limit);
    // The next bookmark in outline order; none at the end.
    std::optional<ObjRef> step();
    // The path of the bookmark `step` gave last.
    Path path() const;
    // Its object (a dictionary or a stream).
    const std::shared_ptr<const Object>& item() const { return item_; }

private:
    struct Level {
        std::optional<ObjRef> next;
        std::uint64_t count = 0;
    };
    const Document& doc_;
    std::vector<Level> levels_;
    RefSet met_;
    std::uint64_t depth_limit_;
    std::optional<ObjRef> pending_;
    std::shared_ptr<const Object> item_;
};

std::optional<ObjRef> outline_root(const Document& doc);
std::vector<ObjRef> children_of(const Document& doc, ObjRef parent, RefSet& visited);
std::vector<ObjRef> children(const Document& doc, ObjRef parent);
// The bookmark and its parent (the outline root for a top-level one).
std::expected<std::pair<ObjRef, ObjRef>, OutlineError> resolve_path(const Document& doc,
                                                                    const Path& path);

// (next offset when another bookmark follows, records) of levels up to
// depth_limit + 1, after skipping `skip`.
std::pair<std::optional<std::uint64_t>, std::vector<Bookmark>> list(const Document& doc,
                                                                     std::uint64_t depth_limit,
                                                                     std::uint64_t skip,
                                                                     std::uint64_t limit);
std::pair<std::optional<std::uint64_t>, std::vector<Bookmark>> bookmark_page(const Document& doc,
                                                                             std::uint64_t skip,
                                                                             std::uint64_t limit);
std::vector<Bookmark> top_level_bookmarks(const Document& doc);

std::optional<std::vector<Object>> explicit_dest(const Document& doc, Targets& targets,
                                                 const Object& value, std::uint8_t depth);
std::optional<std::uint64_t> page_of_explicit(const Targets& targets,
                                              const std::vector<Object>& dest);

// ---- editing ----

// One heading of `add_bookmark_tree`.
struct OutlineEntry {
    std::string title;
    std::uint64_t page = 0;
    std::optional<double> top;
    std::optional<ObjRef> element;
    std::uint8_t level = 1;
};

using Colour = std::array<double, 3>;
using Done = std::expected<void, OutlineError>;

// Sets the key (or removes it for none); writes only a change.
Done put(Document& doc, ObjRef object, std::string_view key, std::optional<Object> value);
Done relink(Document& doc, ObjRef node, const std::vector<ObjRef>& children);
Done recount(Document& doc);
Done relink_and_recount(Document& doc, ObjRef node, const std::vector<ObjRef>& children);
Done show_children(Document& doc, ObjRef node, std::size_t path_length);
// The node taking children for the path; the outline root, created when
// missing, for the empty path.
std::expected<ObjRef, OutlineError> container(Document& doc, const Path& path);
Object go_to_at(ObjRef page, std::optional<double> left, std::optional<double> top);
std::expected<Object, OutlineError> destination_at(Document& doc, std::uint64_t page,
                                                   std::optional<double> left,
                                                   std::optional<double> top);

std::expected<Path, OutlineError> add_bookmark_at(Document& doc, const Path& parent,
                                                  std::uint64_t position, std::string_view title,
                                                  std::uint64_t page, std::optional<double> left,
                                                  std::optional<double> top);
std::expected<Path, OutlineError> add_bookmark_tree(Document& doc, std::string_view title,
                                                    const std::vector<OutlineEntry>& entries);
std::expected<Path, OutlineError> move_bookmark(Document& doc, const Path& path,
                                                const Path& new_parent, std::uint64_t position);
Done delete_bookmark(Document& doc, const Path& path);
Done rename_bookmark(Document& doc, const Path& path, std::string_view title);
Done set_bookmark_page(Document& doc, const Path& path, std::uint64_t page);
Done set_bookmark_color(Document& doc, const Path& path, std::optional<Colour> colour);
Done set_bookmark_style(Document& doc, const Path& path, std::optional<bool> bold,
                        std::optional<bool> italic);

}  // namespace dovel_organize::outline
