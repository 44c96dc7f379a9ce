// Removing images and Forms that no content draws from a document's XObject
// dictionaries (after extraction, shared resource dictionaries still name
// what the pages left behind draw), and reading a page's content streams as
// one byte sequence.
//
// The pass is conservative: a dictionary is filtered only when some scanned
// content drew a name from it, never when content using it could not be
// read, when Type 3 glyphs may draw from it, or when annotation appearances,
// patterns or soft-mask groups reach it; and it gives up, changing nothing,
// when Forms nest too deeply or its protection budgets run out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "organize/error.h"

namespace dovel_organize::prune {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Work units for protecting what Type 3 glyphs may draw, per pass.
inline constexpr std::uint64_t kType3Budget = 10000;
// Entries of a /Font dictionary beyond which the pass gives up.
inline constexpr std::size_t kMaxFontEntries = 10000;
// Content nested this deep (page content 0, each Form one more) with an
// XObject dictionary makes the pass give up.
inline constexpr std::uint8_t kMaxDepth = 9;
// Work units for protecting what appearances, patterns and soft-mask groups
// draw, per pass.
inline constexpr std::uint64_t kPaintedBudget = 100000;

// Where a resources dictionary lives. 0: it is the indirect object
// `object`; 1: it is direct in the page `object`; 3: it is direct in the
// Form XObject `object` (never filtered).
struct Owner {
    std::uint32_t kind = 0;
    ObjRef object;
    friend bool operator==(const Owner&, const Owner&) = default;
};

// Where an XObject dictionary lives. 0: it is the indirect object
// `object`; otherwise it is direct in the resources of an owner, and the
// kind is the owner's kind plus one.
struct XKey {
    std::uint32_t kind = 0;
    ObjRef object;
    friend bool operator==(const XKey&, const XKey&) = default;
};

struct KeyHash {
    std::size_t operator()(const Owner& o) const noexcept;
    std::size_t operator()(const XKey& k) const noexcept;
    std::size_t operator()(const std::pair<ObjRef, Owner>& p) const noexcept;
};

using Names = std::unordered_set<std::string>;

// The state of one pass.
class Pruner {
public:
    explicit Pruner(const Document& document);

    std::unordered_map<XKey, Names, KeyHash> used;
    std::unordered_set<XKey, KeyHash> protected_;
    std::unordered_set<ObjRef> glyph_seen;
    std::unordered_set<ObjRef> type3_seen;
    std::unordered_set<std::pair<ObjRef, Owner>, KeyHash> forms_seen;
    std::unordered_set<Owner, KeyHash> owners_seen;
    std::uint64_t budget = kType3Budget;
    const Document& document;
    bool aborted = false;
    bool too_deep = false;
    // What appearances, patterns and soft masks reach: objects walked and
    // the work left.
    std::unordered_set<ObjRef> painted_seen;
    std::uint64_t painted_budget = kPaintedBudget;

    std::optional<std::pair<Dict, XKey>> xobjects(const Dict& resources, const Owner& owner) const;
    void content(std::span<const std::uint8_t> bytes, const Dict& resources, const Owner& owner, std::uint8_t depth);
    void unread(const Dict& resources, const Owner& owner, std::uint8_t depth);
    void form(const Dict& xobject_dictionary, const std::string& name, const Dict& resources, const Owner& owner,
              std::uint8_t depth);
    void protect_type3_resources(const Dict& resources, const Owner& owner);
    void protect_glyph_object(const Object& value);
    void protect_glyph_tree(const Object& value, std::vector<ObjRef>& next);

    // Protects the XObject dictionaries that the patterns and soft-mask
    // groups of `resources` draw with.
    void protect_painted_by(const Dict& resources);
    // Protects the XObject dictionaries that content drawn with the
    // resources value `value` reaches (its Forms, patterns, soft masks and
    // Type 3 glyphs included).
    void protect_painted(const Object& value);
    // The appearance streams of the page's annotations (N, R, D and their
    // states).
    void protect_appearances(const Dict& page);

private:
    bool spend_painted(std::uint64_t n);
};

// Removes every key of `dictionary` not in `keep`; the number removed.
std::uint64_t drop_unused(Dict& dictionary, const Names& keep);

// Filters the XObject dictionary at `key` to `names`; the number removed.
std::expected<std::uint64_t, OrganizeError> filter_at(Document& document, const XKey& key, const Names& names);

// Removes undrawn entries from the document's XObject dictionaries; the
// number removed (0 when the pass gave up).
std::expected<std::uint64_t, OrganizeError> prune_unused_xobjects(Document& document);

// The content streams of `contents` (one stream or an array of them),
// decoded under one page's decode budget and joined, each followed by one
// blank; the flag tells that some stream decoded only in part.
std::expected<std::pair<std::vector<std::uint8_t>, bool>, dovel_cos::CosError> content_bytes(
    const Document& document, const Object& contents);

}  // namespace dovel_organize::prune
