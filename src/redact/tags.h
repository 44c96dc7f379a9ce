// The structure tree after a rewrite: which marked-content ids (MCIDs) of a
// content changed or no longer paint anything, and the cleaning of the tree
// so that it keeps no description of removed content and no reference to
// removed content, removed annotations or replaced forms.
//
// `touched` compares two versions of one content (a page's joined streams or
// one form's content) sequence by sequence, in the canonical form `by_mcid`
// reads. `clean_within` then removes /Alt, /ActualText, /T and /E from every
// element whose marked content changed and from all its ancestors, drops the
// marked-content kids that paint nothing any more, and points references into
// a replaced form at its rewritten copy. `drop_object_refs` removes object
// references (OBJR) to removed objects. Both refuse (`TagsUncleanable`) when
// an element that would change is written in place inside its parent, when a
// description sits on such an element above a changed one, or when the tree is
// too large or too deep to follow; callers work on a copy and drop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/error.h"

namespace dovel_redact::tags {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

using Mcid = std::int64_t;
using McidSet = std::set<Mcid>;

// Bytes of sequence content one `touched` call compares at most.
inline constexpr std::uint64_t kComparisonAllowance = 268'435'456;
// Indirect objects one walk or one ancestor climb visits at most.
inline constexpr std::size_t kMaxVisited = 2'000'000;
// /P steps taken at most when looking for an inherited /Pg.
inline constexpr std::size_t kMaxPageSteps = 256;

// One MCID's sequences: byte ranges [start, end) into `Marked::bytes`, in
// the order the sequences end, and whether any of them paints.
struct Sequence {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    bool painted = false;
};

// One content version read in canonical form: the operations lying inside at
// least one MCID sequence, each written as `write_op` writes it.
struct Marked {
    std::vector<std::uint8_t> bytes;
    std::map<Mcid, Sequence> sequences;
};

// The MCIDs whose content differs or is gone, and those whose content paints
// nothing any more or is gone.
struct Touched {
    McidSet changed_mcids;
    McidSet unpainted_mcids;
};

// Reads one content version with the content's resources (for named property
// lists). Never fails: damaged content is read as far as it tokenizes.
Marked by_mcid(const Document& doc, const Dict& resources, std::span<const std::uint8_t> content);

// Compares two versions of one content. MCIDs only in `after` are not
// reported.
Touched touched(const Document& doc, const Dict& resources, std::span<const std::uint8_t> before,
                std::span<const std::uint8_t> after);
// Calls of `touched` on this thread (each reads both versions whole unless
// they are the same bytes).
std::uint64_t comparisons_made();

// Whether the catalog holds a structure tree: without one `clean_within`
// finds nothing on a page to clean, so a page's versions need no
// comparison.
bool has_tree(const Document& doc);

// A form XObject before and after its rewrite.
struct StreamPair {
    ObjRef old_form;
    ObjRef new_form;
};

// How an indirect object was reached: the nearest indirect element holding
// it in /K (directly or through elements written in place), and whether an
// element written in place on the way carries a description.
struct Above {
    std::optional<ObjRef> parent;
    bool described = false;
};

// Every arrival at each indirect object of a walk.
class Parents {
public:
    // Adds nothing for an Above without a parent that is not described.
    void record(ObjRef ref, const Above& above);
    // The records of one object, in recording order.
    std::span<const Above> of(ObjRef ref) const;

private:
    // Arrivals in recording order; sorted by reference (keeping that order
    // among equals) on the first question.
    mutable std::vector<std::pair<ObjRef, Above>> records_;
    mutable std::vector<Above> sorted_;
    mutable std::vector<ObjRef> refs_;
    mutable bool indexed_ = false;
};

// Page answers of one walk, by element.
using PageCache = std::unordered_map<ObjRef, std::optional<ObjRef>>;

// Cleans the tree after one rewritten content: the page's own content (no
// pair) or one replaced form of the page. Gives the count of cleaned
// elements.
std::expected<std::uint64_t, RedactError> clean_within(Document& doc, ObjRef page,
                                                       const std::optional<StreamPair>& stream,
                                                       const McidSet& changed_mcids,
                                                       const McidSet& unpainted_mcids);

// The form XObjects the structure tree's marked-content references name
// with /Stm, found in one walk of everything the tree reaches; `complete`
// is false when the walk passed kMaxVisited objects (then any form may be
// named). `clean_within` for a form the tree does not name changes nothing
// and refuses nothing, so a page with many rewritten forms walks the tree
// once for them instead of once per form.
struct FormsInTree {
    std::unordered_set<ObjRef> forms;
    bool complete = true;
    bool names(ObjRef form) const { return !complete || forms.contains(form); }
};
FormsInTree forms_in_tree(const Document& doc);

// Takes out of the structure tree every reference to a page object the page
// tree does not list (/Pg, /StmOwn, and the marked-content and object
// references into such a page), so that a replaced page and its content are
// no longer reached; gives the number of changes. TagsUncleanable when the
// tree is too large or too deep to follow.
std::expected<std::uint64_t, RedactError> drop_unlisted_pages(Document& doc);

// Removes object references to the removed objects; gives the count of kids
// removed.
std::expected<std::uint64_t, RedactError> drop_object_refs(Document& doc,
                                                           const std::unordered_set<ObjRef>& removed);

// Removes the descriptions of every element ancestor of the start elements;
// gives the count of ancestors changed.
std::expected<std::uint64_t, RedactError> clear_ancestors(Document& doc, std::span<const ObjRef> start,
                                                          const Parents& parents);

// The page an element lies on through its /P chain.
std::expected<std::optional<ObjRef>, RedactError> inherited_page(const Document& doc, const Dict& element,
                                                                 PageCache& cache);

// The MCID a kid gives on the target page (and in the old form, with a
// pair); `page` may be replaced by a marked-content reference's /Pg.
std::optional<Mcid> mcid_of(const Document& doc, const Object& kid, std::optional<ObjRef>& page, ObjRef target,
                            const std::optional<StreamPair>& stream);

// Whether a kid is an object reference to one of the removed objects.
bool refers_to(const Document& doc, const Object& kid, const std::unordered_set<ObjRef>& removed);

// An element's kids as stored.
std::vector<Object> kids_of(const Document& doc, const Dict& element);

// The stored values of /Nums, /Names and /Kids, in this order.
std::vector<Object> tree_node_entries(const Dict& dict);

}  // namespace dovel_redact::tags
