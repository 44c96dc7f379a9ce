// The one reader of the interactive form: the AcroForm field tree walked
// with inheritance, fields that only page annotations reach, every terminal
// field with its widgets, values, options, scripts and tab positions. It
// never fails and never changes the document; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "forms/field.h"
#include "forms/read/ref_table.h"
#include "forms/tab_order.h"

namespace dovel_forms::read {

// Field-tree levels walked below a root.
inline constexpr int kMaxTreeDepth = 64;
// Parent steps `unlisted_root` follows (a longer chain gives none).
inline constexpr std::size_t kMaxChain = 65;

struct Fields {
    std::vector<Field> fields;  // in discovery order
    std::size_t adopted = 0;    // the last ones, found only through page annotations
};

// What one level of the field tree hands to the levels below it.
struct Inherited {
    std::string name;
    std::optional<std::string> ft;
    std::optional<std::uint32_t> ff;
    std::optional<dovel_cos::object::Object> v;
    std::optional<dovel_cos::object::Object> dv;
    std::optional<std::string> da;
    std::optional<std::int64_t> q;
    std::optional<std::uint64_t> max_len;
};

// What the page pass learns: each annotation's first page and its place in
// that page's Annots, and page widgets that name a parent without a T.
struct PageMap {
    std::vector<dovel_cos::object::ObjRef> pages;
    // page_of and annot_position in one table, one lookup for both: widget
    // annotations, the many of a form, and the other annotations (the many
    // of a commented document), each by number.
    RefTable<tab_order::AnnotPlace> widget_places;
    RefTable<tab_order::AnnotPlace> other_places;
    RefTable<std::vector<dovel_cos::object::ObjRef>> by_parent;
    // Every listing of a widget in the walked Annots arrays, in walking
    // order (a widget listed twice is here twice): what a reading made with
    // this very pass adopts from, without walking the pages again.
    std::vector<dovel_cos::object::ObjRef> widget_listings;
    explicit PageMap(const dovel_cos::document::Document& doc);
    // The first page listing the annotation and its place there, or null.
    const tab_order::AnnotPlace* page_of(dovel_cos::object::ObjRef ref) const;
};

// The state of one `enumerate` call.
struct Seen {
    std::vector<dovel_cos::object::ObjRef> path;
    RefSet visited;
    RefSet claimed;
    RefSet listed;
    dovel_cos::budget::DecodeBudget script_budget;
    dovel_cos::budget::DecodeBudget value_budget;
    explicit Seen(const dovel_cos::document::Document& doc);
};

Fields enumerate(const dovel_cos::document::Document& doc);
// The same, with the page pass already made on this state of the document.
Fields enumerate(const dovel_cos::document::Document& doc, const PageMap& map);
std::vector<Field> fields(const dovel_cos::document::Document& doc);
Fields fields_with_adopted(const dovel_cos::document::Document& doc);

// The topmost ancestor of `start` through direct Parent references, or none
// when the chain loops, holds 65 nodes or reaches a node already walked.
std::optional<dovel_cos::object::ObjRef> unlisted_root(const dovel_cos::document::Document& doc,
                                                       dovel_cos::object::ObjRef start,
                                                       const RefSet& visited);

// The page pass: every page's Annots walked once per array object.
PageMap page_pass(const dovel_cos::document::Document& doc);

// One field read again after changes to its own objects and widgets (no
// page's annotation list and no page widget's Parent changed since `map`
// was made): its ancestors found
// through Parent, its widgets' tab positions carried over from `before`.
// None when the field no longer reads as one field with the same widgets;
// a field found through an odd tree may read differently from `enumerate`,
// so callers compare the two once before relying on this.
std::optional<Field> field_again(const dovel_cos::document::Document& doc, const PageMap& map, const Field& before);

}  // namespace dovel_forms::read
