// Hidden information: ten kinds of information a reader of the page does
// not see, counted without changing the document (`scan_only`) and removed
// (`remove_hidden`, `sanitize`).
//
// The removal changes the document it is given and stops at the first
// refusal, leaving what it changed so far: callers hand it a copy. On
// success the next save is a full rewrite with a new /ID.
//
// Names: `Hidden::from_id` is the free function `from_id`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/error.h"

namespace dovel_redact::sanitize {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

enum class Hidden : std::uint8_t {
    Metadata,
    Attachments,
    Comments,
    FormFields,
    HiddenText,
    HiddenLayers,
    Bookmarks,
    LinksActionsScripts,
    PrivateData,
    Thumbnails
};

inline constexpr std::size_t kHiddenKinds = 10;

// The ids callers name the kinds by, in the kinds' order.
inline constexpr std::array<std::string_view, kHiddenKinds> kHiddenIds = {
    "metadata",      "attachments", "comments",  "form-fields",  "hidden-text",
    "hidden-layers", "bookmarks",   "links-actions-scripts", "private-data", "thumbnails"};

// Labels shown for the kinds, in the kinds' order.
inline constexpr std::array<std::string_view, kHiddenKinds> kHiddenLabels = {
    "Metadata",      "File attachments", "Comments and markups", "Form fields",
    "Hidden text",   "Hidden layers",    "Bookmarks",            "Links, actions and JavaScripts",
    "Private data of other applications", "Page thumbnails"};

inline std::string_view id_of(Hidden h) { return kHiddenIds[static_cast<std::size_t>(h)]; }
inline std::string_view label_of(Hidden h) { return kHiddenLabels[static_cast<std::size_t>(h)]; }

// The kind with exactly this id (case-sensitive), or none.
inline std::optional<Hidden> from_id(std::string_view id) {
    for (std::size_t i = 0; i < kHiddenIds.size(); ++i) {
        if (kHiddenIds[i] == id) return static_cast<Hidden>(i);
    }
    return std::nullopt;
}

// All ten kinds in kind order.
std::vector<Hidden> all_kinds();

using Counts = std::vector<std::pair<Hidden, std::uint64_t>>;
using RefSet = std::unordered_set<ObjRef>;

// ---- the scan and the removal ----

// The words of invisible text (recognised text layers) a removal took out,
// by 0-based page index, in page order; pages without any are not listed.
struct InvisibleWords {
    std::vector<std::pair<std::size_t, std::uint64_t>> pages;
};

// Every chosen kind once, in kind order, with its count; never changes `doc`.
Counts scan_only(const Document& doc, std::span<const Hidden> kinds);
// The scan, then the removal of the same kinds with its counts.
std::expected<Counts, RedactError> remove_hidden(Document& doc, std::span<const Hidden> kinds,
                                                 InvisibleWords* words = nullptr);
// All ten kinds; nothing to remove gives an empty list (the save flags set).
std::expected<Counts, RedactError> sanitize(Document& doc, InvisibleWords* words = nullptr);
// Removes the chosen kinds (in the caller's order), given a scan's counts.
std::expected<Counts, RedactError> remove_counted(Document& doc, std::span<const Hidden> kinds,
                                                  const Counts& counts, InvisibleWords* words = nullptr);
// Removes the /XObject entries nothing draws from every resource holder (at
// most kUnlinkRounds rounds each); gives the number removed.
inline constexpr int kUnlinkRounds = 50;
std::expected<std::uint64_t, RedactError> unlink_undrawn(Document& doc);

// The pages whose own dictionary has a /Thumb image (a picture of the page
// as it was drawn), each page object once.
std::vector<ObjRef> thumbnail_pages(const Document& doc);

// ---- fields and annotations ----

// Whether an annotation of this subtype goes with the comments.
bool is_comment(std::string_view subtype);
// Draws missing widget appearances, flattens every page's fields and takes
// /AcroForm out of the catalog.
std::expected<void, RedactError> flatten_fields(Document& doc);
// Rebuilds every page's /Annots without the chosen kinds' annotations (and
// the widgets when the fields were flattened).
std::expected<void, RedactError> annotation_pass(Document& doc, std::span<const Hidden> kinds, bool flattened,
                                                 const RefSet& listed_before);

// ---- outline and name-tree walks ----

inline constexpr std::size_t kOutlineDepth = 65;
inline constexpr std::uint64_t kOutlineItems = 100'000;
inline constexpr std::uint64_t kWalkVisits = 100'000;
inline constexpr std::size_t kCleanDepth = 64;
inline constexpr std::size_t kNameTreeDepth = 32;

std::uint64_t outline_len_seen(const Document& doc, const Object* first, std::size_t depth, RefSet& seen,
                               std::uint64_t& visits);
// The actions taken out of the item and its direct linked items; none past
// a bound. Referenced linked items are pushed on `stack`.
std::optional<std::uint64_t> clean_outline_item(const Document& doc, Dict& item, std::vector<ObjRef>& stack,
                                                std::uint64_t& visits, std::size_t depth);
struct CleanedOutline {
    std::vector<std::pair<ObjRef, Dict>> changed;
    std::uint64_t removed = 0;
};
std::optional<CleanedOutline> outline_without_actions(const Document& doc, std::vector<ObjRef> stack,
                                                      std::uint64_t& visits);
std::uint64_t name_tree_len(const Document& doc, const Dict& node);
std::uint64_t name_tree_len_seen(const Document& doc, const Dict& node, std::size_t depth, RefSet& seen,
                                 std::uint64_t& visits);

// ---- page content ----

struct ContentPass {
    std::uint64_t count = 0;
    RefSet keep;  // hidden groups some content still needs
};
// When writing with hidden text on, `words` (if given) receives the words
// of the invisible text removed from each page.
std::expected<ContentPass, RedactError> content_pass(Document& doc, bool hidden_text, bool hidden_layers,
                                                     bool write, InvisibleWords* words = nullptr);
// The words of a removed text's runs: its pieces between white space.
std::uint64_t word_count(std::span<const std::string> runs);
// The counts of the hidden-text and the hidden-layer content passes in
// count mode (`content_pass(doc, true, false, false)` and `(doc, false,
// true, false)`), each page read once for both; none for a pass not asked
// for or one that refused.
struct ScanPasses {
    std::optional<std::uint64_t> text;
    std::optional<std::uint64_t> layers;
};
ScanPasses scan_passes(Document& doc, bool hidden_text, bool hidden_layers);

// ---- hidden layers ----

inline constexpr std::size_t kMaxFilterDepth = 64;

// The groups the default configuration hides, by state then by usage.
std::vector<ObjRef> hidden_layers(const Document& doc);

struct Removal {
    RefSet hidden;
    const RefSet* keep = nullptr;
    bool removes(ObjRef r) const { return hidden.contains(r) && !(keep && keep->contains(r)); }
};
using SeenMap = std::map<ObjRef, bool>;

std::expected<Dict, RedactError> config_without(Document& doc, Dict config, const Removal& removal,
                                                SeenMap& seen);
// A value to keep, none to drop it, or a refusal.
std::expected<std::optional<Object>, RedactError> filtered(Document& doc, const Object& value,
                                                           const Removal& removal, std::size_t depth,
                                                           SeenMap& seen);

}  // namespace dovel_redact::sanitize
