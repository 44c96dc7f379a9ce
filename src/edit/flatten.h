// Flattening: the normal appearances of chosen annotations (comments, Fill &
// Sign items, form-field widgets) become ordinary page content, painted as
// Form XObjects in one new content stream per page tagged /DVMark
// /Flattened; the annotations leave their pages together with their pop-ups
// and replies, and flattened widgets leave the form's field tree.
//
// A request works on a copy of the document and replaces the document only
// when every page succeeded, so a refusal changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/object.h"
#include "edit/error.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::flatten {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_model::Page;

// Flattening modes.
inline constexpr std::uint8_t kNoComments = 0;
inline constexpr std::uint8_t kComments = 1;
inline constexpr std::uint8_t kFillSignOnly = 2;

// Annotation flags.
inline constexpr std::int64_t kHiddenFlags = 34;  // Hidden (2) or NoView (32)
inline constexpr std::int64_t kNoRotateFlag = 16;

// Bounds of the walks.
inline constexpr unsigned kMaxValueParents = 64;  // /Parent moves looking for /V
inline constexpr unsigned kMaxFieldDepth = 64;    // /Kids levels below /Fields
inline constexpr unsigned kMaxVeDepth = 17;       // visibility expressions: levels
inline constexpr std::uint32_t kVeBudget = 4096;  // ... and nodes visited
// Placed boxes narrower or lower than this can't be placed.
inline constexpr double kMinPlacedSide = 1e-9;

// Resource name prefixes of flattened appearances and their optional content.
inline constexpr std::string_view kXObjectPrefix = "DVFl";
inline constexpr std::string_view kPropertiesPrefix = "DVFlOC";

struct RefHash {
    std::size_t operator()(const ObjRef& r) const noexcept { return std::hash<ObjRef>{}(r); }
};
using RefSet = std::unordered_set<ObjRef, RefHash>;

// The /Annots entries of one page that stay annotations: indirect entries by
// reference, direct ones by position.
struct Retained {
    RefSet refs;
    std::unordered_set<std::size_t> positions;
    bool contains(std::size_t position, const Object& entry) const;
};

// ---- requests ----

// Flattens the pages (0-based, in list order) on a copy and adopts the copy
// on success; gives the number of painted annotations. `comments`: 0 none,
// 1 comments, 2 only Fill & Sign items (then `fields` has no effect).
std::expected<std::uint64_t, EditError> flatten_which(Document& doc, std::span<const std::uint64_t> pages,
                                                      std::uint8_t comments, bool fields);
std::expected<std::uint64_t, EditError> flatten(Document& doc, std::span<const std::uint64_t> pages,
                                                std::uint8_t comments, bool fields);
std::expected<std::uint64_t, EditError> flatten_fill_sign(Document& doc, std::span<const std::uint64_t> pages);
// The work itself, in place; on an error the document may be partly changed.
std::expected<std::uint64_t, EditError> flatten_in(Document& doc, std::span<const std::uint64_t> pages,
                                                   std::uint8_t comments, bool fields);

// The copy whose form fields show the appearances drawn where the form asks
// for them, with the character a redrawn field can't draw marked on its
// widget; none when every widget keeps its own.
std::optional<Document> fields_as_shown(const Document& doc);

// ---- per-annotation decisions ----

bool selected(const Document& doc, const Dict& annot, std::uint8_t comments, bool fields);
bool is_reply(const Document& doc, const Dict& annot);
bool transferable(const Document& doc, const Dict& annot, bool properties_usable);
bool valid_ocmd(const Document& doc, const Dict& membership);
// `budget` is shared by every recursive call of one expression.
bool valid_ve(const Document& doc, const Object& expression, unsigned depth, std::uint32_t& budget);
// The page's dictionary with the stored page object's entries set over it.
Page refreshed(const Document& doc, const Page& page);
Retained retained_annotations(const Document& doc, std::span<const Object> entries, bool properties_usable);

// The annotation's flags: an Integer /F, a whole-valued Real /F, else 0.
std::int64_t flags(const Document& doc, const Dict& annot);
// Whether a widget's field holds a value (/V up the /Parent chain).
bool field_has_value(const Document& doc, const Dict& widget);

// ---- placement ----

// The normal appearance stream chosen by /AS among /N's states.
std::optional<ObjRef> appearance(const Document& doc, const Dict& annot);
// The resolved array's numbers; none when absent or any element isn't one.
std::optional<std::vector<double>> nums(const Document& doc, const Object* object);
// The page's /Properties copied (empty when absent); none when unusable.
std::optional<Dict> properties(const Document& doc, const Dict& page);

// The matrix placing the appearance's transformed /BBox onto the /Rect,
// turned upright about the upper-left corner for NoRotate annotations on
// pages turned by 90, 180 or 270 degrees; none when it can't be placed.
std::optional<std::array<double, 6>> placement(const Document& doc, const Dict& annot, std::int64_t flags,
                                               unsigned rotation);

// The refusal of flattening a text the standard fonts can't draw.
EditError undrawn_refusal(bool widget, std::uint64_t page, char32_t c);
// The character between double quotes with its escapes.
std::string quoted_char(char32_t c);

// ---- the form's field tree ----

namespace prune_fields {

struct Decision {
    bool stays = true;
    std::optional<unsigned> cut_depth;
};
using Memo = std::unordered_map<ObjRef, Decision, RefHash>;

struct Keep {
    bool stays = true;
    bool cut = false;
    friend bool operator==(const Keep&, const Keep&) = default;
};

// Whether the field stays; shortens the /Kids arrays of fields whose kids go.
Keep keep(Document& doc, ObjRef field, const RefSet& removed, const RefSet* live, Memo& memo, unsigned depth);

}  // namespace prune_fields

}  // namespace dovel_edit::flatten
