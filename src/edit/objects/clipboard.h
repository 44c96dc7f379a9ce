// The object clipboard: a selection of one page's objects copied into a
// value that draws them on its own (the operations that draw them, replayed
// with the state they were drawn in, and the resource entries those
// operations name), and pasted onto any page as ordinary page content.
//
// A paste wraps the copy in a temporary Form ("DVPaste{n}") placed at the
// offset and ungroups it into the page, so its resources meet the page's
// under shared or fresh names, then adds the result on top of the page as
// a content stream of kind "Pasted". The temporary Form never stays in the
// document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/objects/objects.h"

namespace dovel_edit::clipboard {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::object::Dict;
using objects::EditableObject;
using objects::ObjectTarget;
using Rect = std::array<double, 4>;

// ---- limits and names ----
inline constexpr std::size_t kMaxCopied = 1000;
inline constexpr std::size_t kMaxReplayDepth = 1024;
inline constexpr double kMaxPastePosition = 1e9;
inline constexpr double kPasteBox = 1000000000;
inline constexpr std::uint64_t kPasteBudget = 67108864;
inline constexpr std::string_view kPastedKind = "Pasted";

// ---- messages ----
inline constexpr const char* kCopyCount = "select between 1 and 1000 objects to copy";
inline constexpr const char* kAddedGone = "a selected added item no longer exists; select the objects again";
inline constexpr const char* kNothingToCopy = "the selected objects draw nothing to copy";
inline constexpr const char* kClipTextBefore =
    "text used as a clipping path is drawn before the selected objects, so they can't be copied";
inline constexpr const char* kPasteRange = "the paste position is out of range";
inline constexpr std::string_view kUngroupOpening = "this artwork can't be ungrouped";
inline constexpr std::string_view kPasteOpening = "the copied objects can't be pasted here";

// What the clipboard holds.
struct CopiedObjects {
    std::vector<std::uint8_t> content;  // the copied operations as content text
    Dict resources;                     // per category, the entries `content` names
    std::vector<EditableObject> objects;
    Rect area{};
};

// The show-start table: for a text show, the text matrix at its start and
// the rendering mode.
using ShowStarts = std::map<std::size_t, std::pair<Matrix, std::int64_t>>;

// Whether the operator paints.
bool paints(std::string_view op);

// The operations drawing exactly the selected ones in their state.
std::expected<std::vector<Op>, EditError> replay(std::span<const Op> ops, const std::set<std::size_t>& selected,
                                                 const ShowStarts& starts);

// The entries of the page resources the operations name.
Dict used_resources(const dovel_cos::document::Document& doc, const Dict& page_resources, std::span<const Op> ops);

// Copies the selection; the document is only read.
std::expected<CopiedObjects, EditError> copy_objects(const dovel_cos::document::Document& doc, std::uint64_t page,
                                                     std::span<const ObjectTarget> targets);

// The texts of the copied objects, one line each.
std::string text(const CopiedObjects& copied);

// Pastes the copy onto the page moved by (dx, dy), or leaves the document
// as it was.
std::expected<void, EditError> paste_objects(dovel_cos::document::Document& doc, std::uint64_t page,
                                             const CopiedObjects& copied, double dx, double dy);

}  // namespace dovel_edit::clipboard
