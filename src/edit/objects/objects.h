// Page objects: a page's paragraphs, its images and Form artwork, and the
// text boxes and pictures this program added, listed as one selectable set
// and moved together as one edit.
//
// `checked_streams` is the content gate of every group operation: the page's
// content streams read whole under fixed limits, or a refusal. Before any
// work, `added_geometry` finds where each added item sits: its stream opens
// with "q" and one "cm", and its /DVAdded parameters hold its "Rect" in the
// space that cm (or the recorded "MoveOrigin") sets up. `translate_added`
// moves added items by rewriting that cm and the parameters together.
//
// Pages and indices are 0-based; geometry is the page's user space.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/pieces.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/images/listing.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::objects {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_edit::text::lines::ContentStream;
using Rect = std::array<double, 4>;  // x0, y0, x1, y1
using Six = std::array<double, 6>;   // a b c d e f

// ---- limits ----
inline constexpr std::size_t kMaxObjects = 10000;
inline constexpr std::size_t kMaxSelection = 1000;
inline constexpr double kMaxExtent = 1e9;
inline constexpr double kMaxMatrixNumber = 1e12;
inline constexpr std::size_t kMaxContentStreams = 10000;
inline constexpr std::uint64_t kMaxStreamBytes = 67108864;
inline constexpr std::uint64_t kMaxPageBytes = 134217728;
inline constexpr std::uint64_t kMaxOperations = 100000;
inline constexpr std::size_t kMaxNesting = 1024;

// ---- messages ----
inline constexpr const char* kTooManyObjects = "this page has too many objects to select together";
inline constexpr const char* kNoPlacement = "an added item has no placement";
inline constexpr const char* kInvalidGeometry = "an object has invalid geometry";
inline constexpr const char* kMoveCount = "select between 1 and 1000 objects to move";
inline constexpr const char* kBadMove = "the move must be finite and non-zero";
inline constexpr const char* kDuplicate = "an object was selected more than once";
inline constexpr const char* kGone = "a selected object no longer exists; select the objects again";
inline constexpr const char* kMoveTooLarge = "the object move is too large";
inline constexpr const char* kTooManyStreams =
    "this page has too many content streams to select objects together";
inline constexpr const char* kStreamMissing = "a page content stream is missing";
inline constexpr const char* kUndecodable = "the page content cannot be decoded within its size limit";
inline constexpr const char* kDamaged = "a page content stream is damaged partway";
inline constexpr const char* kPageTooLarge = "the page content is too large for group selection";
inline constexpr const char* kTooManyOps = "this page has too many content operations for group selection";
inline constexpr const char* kNestedTooDeeply = "the page graphics state is nested too deeply";
inline constexpr const char* kUnsupportedPlacement = "an added item has an unsupported placement";
inline constexpr const char* kAddedInvalid = "an added item has invalid geometry";
inline constexpr const char* kNoParameters = "an added item has no parameters";
inline constexpr const char* kNoRectangle = "an added item has no rectangle";
inline constexpr const char* kAddedGone = "a selected added item no longer exists";
inline constexpr const char* kNoArea = "an added item has no area";
inline constexpr const char* kAddedTooFar = "the added item move is too large";
inline constexpr const char* kPlacementMissing = "an added item placement is missing";
inline constexpr const char* kAddedStreamMissing = "the added item stream is missing";

// The kind of a selectable object, in its order.
enum class ObjectKind : std::uint8_t { Added, Text, Image };

// Which object: its kind and its 0-based index among that kind.
struct ObjectTarget {
    ObjectKind kind = ObjectKind::Added;
    std::uint64_t index = 0;
    friend bool operator==(const ObjectTarget&, const ObjectTarget&) = default;
    friend auto operator<=>(const ObjectTarget&, const ObjectTarget&) = default;
};

// One listed object.
struct EditableObject {
    ObjectTarget target;
    std::string object_type;  // "text", "image" or "form"
    Rect rect{};
    std::optional<std::string> text;
    friend bool operator==(const EditableObject&, const EditableObject&) = default;
};

// Where one added item sits.
struct AddedGeometry {
    Dict parameters;  // its /DVAdded
    Rect bounds{};    // page space
    Rect rect{};      // "Rect", in `origin` space
    Six origin{};
    Six ctm{};
    Six placement{};  // the leading cm as written
    std::size_t stream_index = 0;
    std::size_t placement_op = 0;
};

struct AddedPlacements {
    dovel_content::Pieces joined;
    std::vector<AddedGeometry> items;  // by stream_index
};

// Every content stream of the page, read whole within the group limits.
std::expected<std::vector<ContentStream>, EditError> checked_streams(const Document& doc, std::uint64_t page);

// Where each added item of the page sits; nothing is read for a page
// without added items.
std::expected<AddedPlacements, EditError> added_geometry(const Document& doc, std::uint64_t page);

// Moves the page's added items `indices` by (dx, dy); may leave the
// document half changed on failure (the caller works on a copy).
std::expected<void, EditError> translate_added(Document& doc, std::uint64_t page,
                                               std::span<const std::size_t> indices, double dx, double dy);

// Added items first, then paragraphs, then images and Forms.
std::expected<std::vector<EditableObject>, EditError> editable_objects(const Document& doc, std::uint64_t page);

// One reading of a page behind its listing, kept for a caller that works
// on the listed objects next (a copy): the content is decoded, parsed and
// interpreted once, its fonts loaded once.
struct PageReading {
    std::vector<ContentStream> streams;        // as `checked_streams` read them
    dovel_edit::text::lines::ParsedContent content;
    std::vector<dovel_edit::text::lines::TextLine> lines;
    std::vector<dovel_edit::text::blocks::TextBlock> paragraphs;
    std::vector<dovel_edit::images::PageImage> images;
    dovel_edit::text::lines::PageShowStarts show_starts;
    std::vector<EditableObject> objects;       // what `editable_objects` lists
};

// The reading of `editable_objects`, with what it was built from.
std::expected<PageReading, EditError> read_page(const Document& doc, std::uint64_t page);

// Moves the selection by (dx, dy) as a whole, or leaves the document as it was.
std::expected<void, EditError> move_objects(Document& doc, std::uint64_t page, std::span<const ObjectTarget> targets,
                                            double dx, double dy);

// Each number finite with magnitude at most 1e9, x1 > x0 and y1 > y0.
bool valid_rect(const Rect& r);

}  // namespace dovel_edit::objects
