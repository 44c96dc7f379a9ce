// Unlinking what a redaction removed from the rest of the document. Once
// the marked pages are rewritten, the XObjects the rewrite replaced or
// removed, and the property lists it retired, may still hang from an
// ancestor's resources, from another page sharing the dictionary or from a
// form's resources: `unlink_doomed` takes each such entry out wherever no
// content using the dictionary still draws (or names) it, and refuses when
// that can't be shown. `unlink_pruned_patterns` takes pruned patterns out of
// resource dictionaries no page uses any more. `names_drawn` answers which
// XObject names could still be drawn through a resource holder, for the
// removal of undrawn XObjects.
//
// Edited resources always go back as a direct dictionary into the holder's
// (or form's) own object; a shared dictionary is never edited itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/error.h"
#include "redact/interp/prune.h"

namespace dovel_redact::interp::prune {

// Distinct page-tree nodes a walk enters at most.
inline constexpr std::size_t kMaxHolderNodes = 1'000'000;
// Levels of inheriting forms a scan follows below the content.
inline constexpr std::uint64_t kMaxDrawDepth = 50;
// Output of one form decoded while unlinking.
inline constexpr std::uint64_t kFormLimit = 268'435'456;
// What one unlinking run may decode in all (lent to the Type 3 clean-up too).
inline constexpr std::uint64_t kUnlinkAllowance = 4'294'967'296;
// Distinct XObject references the forms phase meets at most.
inline constexpr std::size_t kMaxFormRefs = 1'000'000;

inline constexpr const char* kSharedForms = "redaction could not fully inspect shared form resources";

// A page-tree node or page with /Resources, and the pages taking theirs
// from it.
struct ResourceHolder {
    ObjRef holder;
    std::vector<ObjRef> pages;
    friend bool operator==(const ResourceHolder&, const ResourceHolder&) = default;
};

struct Holders {
    std::vector<ResourceHolder> list;
    // Cleared when a node was met twice or the node limit was passed.
    bool complete = true;
};

// The holders in the order a depth-first walk meets them, the last kid of a
// node first. Never fails.
Holders resource_holders(const Document& doc);

// The names one content draws with `Do`, its own and those of the
// inheriting forms it reaches through `xobjects`.
struct Scan {
    std::set<std::string> names;
    bool incomplete = false;
};

// Decoding the inheriting forms is charged to `allowance`; a decode that
// fails (or that the allowance can't pay) makes the scan incomplete.
Scan names_content_draws(const Document& doc, Content content, const Dict& xobjects, DecodeBudget& allowance);

enum class Draw : std::uint8_t { Drawn, Undecided, NotDrawn };
Draw any_draws(std::span<const Scan> scans, std::string_view name);

// Removes the entries holding a doomed reference from every /XObject, and
// those holding a retired value from every /Properties, of the resource
// holders and the forms below them, wherever nothing still uses them. The
// Type 3 clean-up runs first. Decoding is charged to one allowance of
// kUnlinkAllowance (or the caller's).
std::expected<void, RedactError> unlink_doomed(Document& doc, std::span<const ObjRef> doomed,
                                               std::span<const Object> retired);
std::expected<void, RedactError> unlink_doomed(Document& doc, std::span<const ObjRef> doomed,
                                               std::span<const Object> retired, DecodeBudget& allowance);

// Removes the pruned patterns from the holders no page takes its resources
// from. An inconsistent page tree changes nothing.
std::expected<void, RedactError> unlink_pruned_patterns(Document& doc, std::span<const ObjRef> pruned);

// Page reference → 0-based index, in page order.
using PageIndex = std::unordered_map<ObjRef, std::size_t>;
PageIndex page_index(const Document& doc);

// Every XObject name a content reached through the holder's resources (its
// pages, their annotation appearances, and the forms, tiling patterns,
// Type 3 glyphs and soft-mask groups those resources lead to) draws; none
// when anything on the way can't be read.
std::optional<std::set<std::string>> names_drawn(const Document& doc, const Dict& resources,
                                                 std::span<const ObjRef> pages, const PageIndex& index);

// The keys of the resources' /XObject, in entry order, referring to a form
// or an image stream: the entries the removal of undrawn XObjects may take.
std::vector<std::string> undrawn_candidates(const Document& doc, const Dict& resources);

}  // namespace dovel_redact::interp::prune
