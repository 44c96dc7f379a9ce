// The added-item store: each added text box or picture is a content stream
// of its own in the page's /Contents, tagged /DVMark /Added, whose
// dictionary records what was asked for under /DVAdded. The document is the
// store: listing scans the stream dictionaries, writing adds or rewrites the
// item's stream, deleting takes it out of the page with the fonts only it
// used. Page and item numbers are 0-based; messages print them 1-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::added::store {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using types::Added;
using types::MarkerScan;

// Every added item and page-mark kind of the document; never fails.
MarkerScan scan_markers(const Document& doc);
// The added items of every page.
std::vector<Added> list_added(const Document& doc);
// Item `index` of page `page`, or "page {} has no added item {}".
std::expected<Added, EditError> find(const Document& doc, std::uint64_t page, std::uint64_t index);
// The ink of a parameter dictionary: "Gray", else "CMYK", each in range.
std::optional<types::Ink> ink(const Document& doc, const Dict& params);

// The request checks, in order; the first failure's message.
std::expected<void, EditError> validate(const Content& content);
// The parameter dictionary written for an item at a page's user unit.
Dict parameters(const Content& content, double user_unit);

// Draws and records the item: a new stream on top of the page, or the
// stream `replacing` rewritten under its own object number.
std::expected<ObjRef, EditError> write(Document& doc, std::uint64_t page, const Content& content,
                                       std::optional<ObjRef> replacing);
// A new item; its index among the page's items.
std::expected<std::size_t, EditError> add_content(Document& doc, std::uint64_t page, const Content& content);
// Rewrites item `index` of the page; its stream's reference.
std::expected<ObjRef, EditError> update_content(Document& doc, std::uint64_t page, std::uint64_t index,
                                                const Content& content);
// Takes item `index` out of the page and drops the fonts only it used.
std::expected<void, EditError> delete_content(Document& doc, std::uint64_t page, std::uint64_t index);

// The private fonts ("DVAr…") an item's drawing selects, sorted, once each.
std::vector<std::string> own_fonts(const Document& doc, ObjRef stream);
// Removes the names from the resources' /Font (rewritten as a direct dictionary).
void drop_fonts(const Document& doc, Dict& resources, const std::vector<std::string>& names);

inline constexpr double kMaxUserUnit = 75000;
inline constexpr double kMinSize = 1;
inline constexpr double kMaxSize = 500;
inline constexpr double kMaxCharSpacing = 500;
// Decoding an item's stream for its fonts: 16 × its stored length, at least this.
inline constexpr std::uint64_t kMinFontScanLimit = 268435456;

}  // namespace dovel_edit::added::store
