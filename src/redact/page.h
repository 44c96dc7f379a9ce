// The page-level readers of the redaction engine: a page's content streams
// decoded under a decode budget, chains of references followed, a page's
// annotation list, an annotation's rectangle and a dictionary's subtype, and
// the localisation of inherited page resources before content is rewritten.
//
// Everything reads through the document's resolution rules: a missing or
// unreadable object reads as Null. Malformed values never fail the readers;
// they answer none or empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "model/pages.h"
#include "redact/error.h"

namespace dovel_redact {

using dovel_cos::CosError;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// x0, y0, x1, y1 with x0 <= x1 and y0 <= y1, in page space.
using Rect = std::array<double, 4>;

// Further resolutions `resolve_chain` makes after the first.
inline constexpr int kChainResolutions = 16;
// Ancestors `resource_source` visits at most.
inline constexpr std::size_t kMaxAncestors = 4096;

// A page's content: the /Contents entries as stored and each one's decoded
// bytes (an empty piece for a Null entry), in order.
struct PageContent {
    std::vector<Object> streams;
    std::vector<std::vector<std::uint8_t>> bytes;
};

// The content streams of a page decoded strictly under the caller's budget,
// which keeps what it has left. `index` is 0-based; a refusal names it
// 1-based as UnreadablePage.
std::expected<PageContent, RedactError> page_streams_within(const Document& doc, const Dict& page,
                                                            std::size_t index, DecodeBudget& budget);
// The same under a fresh page budget.
std::expected<PageContent, RedactError> page_streams(const Document& doc, const Dict& page, std::size_t index);

// The dictionary of a dictionary or a stream; null for anything else.
const Dict* dict_of(const Object* object);

// The catalog's /Pages, when the trailer's /Root refers to a dictionary (or
// stream) whose /Pages is a reference.
std::optional<ObjRef> pages_root(const Document& doc);

// The value resolved, and resolved again while it is still a reference (17
// resolutions in all); what the last one gives is returned, a reference
// included. Never null.
SharedObject resolve_chain(const Document& doc, const Object& value);

// The elements of the page's /Annots as stored, when it resolves to an
// array; empty otherwise.
std::vector<Object> annots_of(const Document& doc, const Dict& page);

// A rectangle from exactly four finite numbers (elements resolved, other
// elements skipped), normalised; none otherwise or without a value.
std::optional<Rect> rect_of(const Document& doc, const Object* value);

// The name /Subtype resolves to; none when missing or not a name.
std::optional<std::string> subtype(const Document& doc, const Dict& dict);

// Where a page takes its /Resources from.
struct NoAncestor {
    friend bool operator==(const NoAncestor&, const NoAncestor&) = default;
};
struct Ancestor {
    ObjRef node;
    friend bool operator==(const Ancestor&, const Ancestor&) = default;
};
// The /Parent chain loops, passes kMaxAncestors or reaches a non-dictionary.
struct Broken {
    friend bool operator==(const Broken&, const Broken&) = default;
};
using ResourceSource = std::variant<NoAncestor, Ancestor, Broken>;

// The nearest ancestor of the page whose dictionary has a /Resources key.
ResourceSource resource_source(const Document& doc, ObjRef page);

// Gives each listed page (0-based indices; repeats and indices past the end
// are ignored) that inherits its /Resources an entry of its own holding an
// indirect reference: pages inheriting one node share one reference, a
// direct inherited dictionary becomes one new object, and nodes no page
// inherits from any more lose their /Resources. No resource entry or XObject
// is copied. The first COS error ends the call; earlier edits stay.
std::expected<void, CosError> localize_resources(Document& doc, std::span<const std::size_t> indices);
// The same with the document's pages as `dovel_model::pages` lists them now.
std::expected<void, CosError> localize_resources(Document& doc, std::span<const std::size_t> indices,
                                                 std::span<const dovel_model::Page> pages);

}  // namespace dovel_redact
