// XFDF files: export of the document's fields and comments, export of a
// comment selection as a comment set, import of XFDF files and of pasted
// comment sets, and the two readers that serve pasting.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf::xfdf {

// The namespace of the XFDF standard, and the product's own namespace of
// the `dovel:keys` extension attribute.
inline constexpr std::string_view kXfdfNamespace = "http://ns.adobe.com/xfdf/";
inline constexpr std::string_view kDovelNamespace = "https://dovel-cli.dev/ns/xfdf-keys/1";

// Appearance data one export or one import carries, and one appearance.
inline constexpr std::uint64_t kAppearanceAllowance = 67'108'864;
inline constexpr std::uint64_t kOneAppearance = 16'777'216;
// Values one written appearance tree may hold.
inline constexpr std::uint64_t kAppearanceObjects = 100'000;
// The longest `dovel:keys` value the reader takes, and the nesting of
// arrays and dictionaries an extension value may have.
inline constexpr std::size_t kMaxExtensionBytes = 65'536;
inline constexpr std::size_t kMaxPortableDepth = 4;
// Pieces a dotted field name is split into for the field tree.
inline constexpr std::size_t kMaxNamePieces = 64;
// Characters `is_xfdf_comments` looks at for the root element.
inline constexpr std::size_t kCommentSetHead = 400;

// A comment position: 0-based page and index in the page's /Annots.
using Position = std::pair<std::uint64_t, std::uint64_t>;
struct PositionHash {
    std::size_t operator()(const Position& p) const noexcept {
        return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
};
using Selection = std::unordered_set<Position, PositionHash>;

// The element name of a comment subtype; none for the others.
std::optional<std::string_view> element_of(std::string_view subtype);
// The subtype of an element name (ASCII case ignored); none for the others.
std::optional<std::string_view> subtype_of(std::string_view element);

// The names comments are written under in one walk.
struct Naming {
    std::unordered_set<std::string> used;
    std::unordered_map<dovel_cos::object::ObjRef, std::string> names;
    std::unordered_set<dovel_cos::object::ObjRef> replied_to;
};
Naming annotation_names(const dovel_cos::document::Document& doc, const Selection* selection);

// Appends the comment elements of the document, or of the selection.
void xfdf_annots(const dovel_cos::document::Document& doc, std::string& out, const Selection* selection,
                 bool comment_export);

// The whole XFDF text of the document's fields and/or comments.
std::string export_xfdf(const dovel_cos::document::Document& doc, bool comments, bool fields,
                        std::string_view href);

// The comment set of the given positions and every reply to them.
std::string export_xfdf_comments(const dovel_cos::document::Document& doc, const std::vector<Position>& positions,
                                 std::string_view href);

// How an XFDF text is imported; the defaults are those of a data file.
struct ImportOptions {
    std::optional<std::uint64_t> page;
    std::optional<std::string> name_prefix;
    std::optional<std::array<double, 2>> offset;
    bool comments_only = false;
    // Decoded appearance data the whole import may read.
    std::uint64_t appearance_allowance = kAppearanceAllowance;
};

std::expected<Report, DataError> import_xfdf_with(dovel_cos::document::Document& doc, std::string_view text,
                                                  const ImportOptions& options);

// Pasting: the comments of the text onto `page` under fresh names made
// from `prefix`, moved by `offset`; fields are never applied. The document
// changes only on success.
std::expected<Report, DataError> import_comments(dovel_cos::document::Document& doc, std::string_view text,
                                                 std::uint64_t page, std::string_view prefix,
                                                 std::optional<std::array<double, 2>> offset);

// One comment element as an annotation dictionary; none when its rect is
// missing or unusable. `source` is the text the element was parsed from.
std::optional<dovel_cos::object::Dict> annot_from_xml(pugi::xml_node element, std::string_view subtype,
                                                      dovel_cos::object::ObjRef page, std::string_view source);

// Whether an extension value may be copied: no streams or references, at
// most four levels of arrays and dictionaries.
bool portable(const dovel_cos::object::Object& object, std::size_t depth);

// Whether a start tag already has the attribute.
bool declares(std::string_view start_tag, std::string_view attribute);

// The end of the element whose start tag begins at `start` (its "<"): the
// position after its end tag, or after a self-closing start tag; npos when
// the text ends first.
std::size_t element_end(std::string_view text, std::size_t start);

// Whether the text is an XFDF comment set, and the box its top-level
// comments cover.
bool is_xfdf_comments(std::string_view text);
std::optional<std::array<double, 4>> comments_bounds(std::string_view text);

}  // namespace dovel_xfdf::xfdf
