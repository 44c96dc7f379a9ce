/*
 * Gives an untagged document a structure tree: each text object that shows text becomes a P tag,
 * and painting outside text is wrapped as an artifact. autotag_text first plans every page without
 * changing the document. For each page the content is decoded and parsed, and painted_outside
 * records ranges of operator indexes in the Plan, while Totals carries the document-wide sums from
 * page to page. write_tags then turns the plans into new content streams, tags and a parent tree
 * on a clone, which replaces the document only when all of it succeeded. One page that cannot be
 * planned refuses the whole edit.
 */
#include "a11y/autotag.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "a11y/structure.h"
#include "content/writer.h"
#include "cos/budget.h"
#include "cos/utf8.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y::autotag {

namespace {

using dovel_content::Op;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using structure::SharedObject;

// Colour operators are accepted both inside and outside text objects.
constexpr std::array<std::string_view, 12> kColour = {"CS", "cs", "SC", "sc", "SCN", "scn",
                                                      "G",  "g",  "RG", "rg", "K",   "k"};
// These are accepted only between BT and ET; a Tf outside a text object refuses the page.
constexpr std::array<std::string_view, 11> kTextState = {"T*", "TD", "TL", "Tc", "Td", "Tf",
                                                         "Tm", "Tr", "Ts", "Tw", "Tz"};
// These are accepted only outside text objects; a gs or cm between BT and ET refuses the page.
constexpr std::array<std::string_view, 11> kGraphicsState = {"q", "Q", "cm", "w", "J", "j",
                                                             "M", "d", "ri", "i", "gs"};
// None of these opens a path in painted_outside; only m and re do that.
constexpr std::array<std::string_view, 7> kPathPieces = {"l", "c", "v", "y", "h", "W", "W*"};
constexpr std::array<std::string_view, 9> kPaint = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view op) {
    return std::find(set.begin(), set.end(), op) != set.end();
}

// A text object gets a tag only if one of these occurs in it; setting a font or a position is not
// enough.
bool shows_text(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

std::string unsupported(std::string_view op) {
    return "unsupported or painted operator " + dovel_cos::utf8::lossy(op);
}

// Whether a Do draws an image XObject of the page.
bool draws_image(const Document& doc, const Dict& xobjects, const Op& op) {
    // A form XObject, an unknown name or a missing operand gives false, and painted_outside then
    // refuses the Do as unsupported. Only an image is accepted as an artifact.
    if (op.operands.empty()) return false;
    const auto name = op.operands.front().as_name();
    if (!name) return false;
    const Object* entry = xobjects.get(*name);
    if (!entry) return false;
    SharedObject hold;
    const Object& target = structure::resolved(doc, *entry, hold);
    const Stream* s = target.as_stream();
    return s && s->dict.name("Subtype") == std::optional<std::string_view>("Image");
}

// Stops at the largest value instead of wrapping, so a huge total cannot come out small and pass a
// limit. With b = 5 and a two below the maximum, the result is the maximum.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The dictionary of a resolved value, copied; empty for anything else.
Dict dict_copy(const Document& doc, const Object* value) {
    // Returns a copy because the resolved object may be held only by the local hold, which ends
    // with this call.
    if (!value) return {};
    SharedObject hold;
    const Dict* d = structure::dict_of(structure::resolved(doc, *value, hold));
    return d ? *d : Dict{};
}

// One instance is passed through all pages, so its limits apply to the document and not to a page.
// A text_objects count of zero at the end means there is nothing to tag.
struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t ops = 0;
    std::uint64_t text_objects = 0;
};

// The page's content, decoded strictly and parsed, or the refusal message.
std::expected<std::vector<Op>, std::string> page_ops(const Document& doc, const Dict& page, Totals& totals) {
    std::vector<Object> entries;
    // A page without /Contents passes with no operators; a value that is neither a stream nor an
    // array is refused.
    if (const Object* contents = page.get("Contents")) {
        SharedObject hold;
        const Object& value = structure::resolved(doc, *contents, hold);
        if (const Array* a = value.as_array())
            entries.assign(a->begin(), a->end());
        else if (value.as_stream())
            entries.push_back(*contents);
        else
            return std::unexpected("contents are not a stream or array of streams");
    }
    std::vector<std::vector<std::uint8_t>> decoded;
    std::uint64_t used = 0;
    constexpr std::string_view kTooBig = "decoding the content takes more than 16 MiB";
    for (const Object& entry : entries) {
        SharedObject hold;
        const Stream* s = structure::resolved(doc, entry, hold).as_stream();
        if (!s) return std::unexpected("contents include a non-stream object");
        // used counts each earlier stream plus one separator byte. The check leaves at least one
        // byte for the budget and keeps the unsigned subtraction below from wrapping. After a
        // first stream of 100 bytes used is 101, and the next budget is kMaxPageBytes - 102.
        if (used + 1 > kMaxPageBytes - 1) return std::unexpected(std::string(kTooBig));
        DecodeBudget budget(kMaxPageBytes - (used + 1), 0);
        auto bytes = budget.decode_strict(doc, *s);
        if (!bytes) {
            // An exhausted budget means the content is too large; a failure with budget left means
            // the data itself is bad.
            if (budget.remaining == 0) return std::unexpected(std::string(kTooBig));
            const auto& e = bytes.error();
            const auto d = e.get<CosError::Decode>();
            return std::unexpected("content cannot be decoded strictly: " + (d ? d->message : e.message()));
        }
        used = add_saturating(used, add_saturating(bytes->size(), 1));
        decoded.push_back(std::move(*bytes));
    }
    std::vector<std::uint8_t> joined;
    joined.reserve(used);
    std::vector<std::size_t> ends;
    for (const auto& d : decoded) {
        joined.insert(joined.end(), d.begin(), d.end());
        // The space keeps the last token of one stream from merging with the first of the next.
        // Streams "ab" and "cd" join to "ab cd " with ends 3 and 6, so each end lies after its
        // separator.
        joined.push_back(' ');
        ends.push_back(joined.size());
    }
    decoded.clear();
    auto parsed = dovel_content::parse_pieces(joined, ends);
    // The page is later written back from these operators, so anything the parser skipped or was
    // unsure about could vanish or change. Such content is refused instead.
    if (parsed.skipped != 0 || parsed.uncertain_images != 0 || parsed.ops.size() > kMaxPageOps)
        return std::unexpected("content has malformed or too many operators");
    // The page is added to the totals before the check, so the page that crosses a document limit
    // is the one named in the refusal.
    totals.bytes = add_saturating(totals.bytes, joined.size());
    totals.ops = add_saturating(totals.ops, parsed.ops.size());
    if (totals.bytes > kMaxDocumentBytes || totals.ops > kMaxDocumentOps)
        return std::unexpected("the document has too much content to auto-tag in one edit");
    return std::move(parsed.ops);
}

std::expected<Plan, std::string> plan_page(const Document& doc, const dovel_model::Page& page, Totals& totals) {
    const Dict& d = page.dict;
    // write_tags numbers its keys from 0 and sets this entry itself, so an existing key would be
    // overwritten.
    if (d.contains("StructParents")) return std::unexpected("page already has a structure parent key");
    if (const Object* annots = d.get("Annots")) {
        SharedObject hold;
        const Array* a = structure::resolved(doc, *annots, hold).as_array();
        // An empty annotation array is accepted; an entry that does not resolve to an array is
        // refused like a filled one.
        if (!a || !a->empty()) return std::unexpected("annotations need separate structure tags");
    }
    auto ops = page_ops(doc, d, totals);
    if (!ops) return std::unexpected(std::move(ops.error()));
    Plan plan;
    plan.ops = std::move(*ops);
    plan.page = page.reference;
    const Dict resources = dict_copy(doc, d.get("Resources"));
    const Dict xobjects = dict_copy(doc, resources.get("XObject"));
    // Fills text_objects and artifacts with indexes into plan.ops, so the operators must not be
    // reordered between here and wrapped.
    if (auto r = painted_outside(doc, xobjects, plan); !r) return std::unexpected(std::move(r.error()));
    totals.text_objects += plan.text_objects.size();
    return plan;
}

Object element(std::string_view type, ObjRef parent) {
    Dict d;
    d.set("Type", Object::name("StructElem"));
    d.set("S", Object::name(type));
    d.set("P", Object(parent));
    return Object(std::move(d));
}

// Loads the page afresh, changes it and stores it back.
std::expected<void, AutoTagError> change_page(Document& doc, ObjRef ref, std::string_view key, Object value) {
    // write_tags can change one page twice, first StructParents and then Contents. Working from
    // the page as planned would lose the first change.
    Object copy = *doc.get(ref.num, ref.generation);
    Dict* d = copy.as_stream_mut() ? &copy.as_stream_mut()->dict : copy.as_dict_mut();
    if (!d) return std::unexpected(AutoTagError::cos(CosError::not_dictionary(ref)));
    d->set(key, std::move(value));
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(copy)); !r)
        return std::unexpected(AutoTagError::cos(r.error()));
    return {};
}

// The page's operations with the marked-content wrappers.
std::vector<Op> wrapped(Plan& plan) {
    // The position m in text_objects becomes the MCID. write_tags uses the same m for the tag's /K
    // and for its place in the parent-tree array, so the three must stay in step.
    std::unordered_map<std::size_t, std::int64_t> bt;
    std::unordered_set<std::size_t> ends;
    for (std::size_t m = 0; m < plan.text_objects.size(); ++m) {
        bt.emplace(plan.text_objects[m].first, static_cast<std::int64_t>(m));
        ends.insert(plan.text_objects[m].second);
    }
    // Text and artifact ranges can share one set of ends because painted_outside never lets them
    // overlap; each end closes exactly one sequence.
    for (const auto& [first, last] : plan.artifacts) ends.insert(last);
    std::vector<Op> out;
    // Each range adds two operators, one to open and one to close.
    out.reserve(plan.ops.size() + 2 * (plan.text_objects.size() + plan.artifacts.size()));
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
        if (const auto it = bt.find(i); it != bt.end()) {
            Dict props;
            props.set("MCID", Object(it->second));
            out.emplace_back("BDC", std::vector<Object>{Object::name("P"), Object(std::move(props))});
        } else if (plan.artifacts.contains(i)) {
            out.emplace_back("BMC", std::vector<Object>{Object::name("Artifact")});
        }
        // The operators are moved out, so plan.ops cannot be used again after this.
        out.push_back(std::move(plan.ops[i]));
        out.back().start = out.back().end = 0;
        // A range may begin and end at the same operator, as an image does: BMC, Do, EMC. A first
        // text object BT Tf Tj ET comes out as BDC with MCID 0, the four operators, then EMC.
        if (ends.contains(i)) out.emplace_back("EMC", std::vector<Object>{});
    }
    return out;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, AutoTagError> write_tags(Document& work,
                                                                                 std::vector<Plan>& plans,
                                                                                 ObjRef catalog) {
    // Both objects are stored as null first to reserve their numbers: the P tags need document as
    // parent before its list of kids is complete. The real values are set after the loop.
    const ObjRef root{work.add(Object::null()), 0};
    const ObjRef document{work.add(Object::null()), 0};
    Array kids;
    Array nums;
    std::int64_t key = 0;
    for (Plan& plan : plans) {
        // A page with nothing to wrap keeps its content streams untouched and uses no key.
        if (plan.text_objects.empty() && plan.artifacts.empty()) continue;
        // A page with artifacts only gets new content but no StructParents, since it has no tag to
        // look up.
        if (!plan.text_objects.empty()) {
            Array owned;
            owned.reserve(plan.text_objects.size());
            for (std::size_t m = 0; m < plan.text_objects.size(); ++m) {
                Object p = element("P", document);
                p.as_dict_mut()->set("Pg", Object(plan.page));
                p.as_dict_mut()->set("K", Object(static_cast<std::int64_t>(m)));
                const ObjRef ref{work.add(std::move(p)), 0};
                kids.push_back(Object(ref));
                owned.push_back(Object(ref));
            }
            if (auto r = change_page(work, plan.page, "StructParents", Object(key)); !r)
                return std::unexpected(r.error());
            // Keys are handed out in rising order, which keeps /Nums sorted as a number tree
            // requires. Pages with 2, 0 and 1 text objects give [0 [a b] 1 [c]], next key 2 and
            // three P tags.
            nums.push_back(Object(key));
            nums.push_back(Object(std::move(owned)));
            ++key;
        }
        const auto bytes = dovel_content::serialize_ops(wrapped(plan));
        // Frees this page's operators before the next page is written, so memory does not hold
        // both forms of the whole document.
        plan.ops.clear();
        plan.ops.shrink_to_fit();
        const std::uint32_t number = work.allocate_num();
        work.set(number, 0, work.adopt(Object(Stream::flate(Dict{}, bytes))));
        // One new stream takes the place of the page's whole /Contents. The old streams are not
        // changed, so another page that refers to them still draws the same.
        if (auto r = change_page(work, plan.page, "Contents", Object::reference(number, 0)); !r)
            return std::unexpected(r.error());
    }
    Dict tree;
    tree.set("Nums", Object(std::move(nums)));
    const ObjRef parent_tree{work.add(Object(std::move(tree))), 0};

    // The count must be taken before kids is moved into the document element.
    const std::uint32_t elements = static_cast<std::uint32_t>(kids.size());
    Object doc_element = element("Document", root);
    doc_element.as_dict_mut()->set("K", Object(std::move(kids)));
    work.set(document.num, 0, std::move(doc_element));
    Dict root_dict;
    root_dict.set("Type", Object::name("StructTreeRoot"));
    root_dict.set("K", Object(document));
    root_dict.set("ParentTree", Object(parent_tree));
    // key is now one past the last key used, so a later edit can take it without a clash.
    root_dict.set("ParentTreeNextKey", Object(key));
    work.set(root.num, 0, Object(std::move(root_dict)));

    const SharedObject old = work.get(catalog.num, catalog.generation);
    const Dict* old_dict = structure::dict_of(*old);
    // Starts from the existing MarkInfo so that its other entries survive; the result is stored
    // directly in the catalog even if it was a separate object before.
    Dict mark_info = dict_copy(work, old_dict ? old_dict->get("MarkInfo") : nullptr);
    mark_info.set("Marked", Object(true));
    Object copy = *work.get(catalog.num, catalog.generation);
    Dict* d = copy.as_stream_mut() ? &copy.as_stream_mut()->dict : copy.as_dict_mut();
    if (!d) return std::unexpected(AutoTagError::cos(CosError::not_dictionary(catalog)));
    d->set("StructTreeRoot", Object(root));
    d->set("MarkInfo", Object(std::move(mark_info)));
    if (auto r = work.set_existing(catalog.num, catalog.generation, std::move(copy)); !r)
        return std::unexpected(AutoTagError::cos(r.error()));
    // The first number is the count of pages that received tags, the second the count of P tags
    // without the Document element.
    return std::pair{static_cast<std::uint32_t>(key), elements};
}

}  // namespace

std::string AutoTagError::message() const {
    switch (kind_) {
        case Kind::AlreadyTagged: return "the document already has a structure tree; review its existing tags instead";
        case Kind::NoText: return "the document has no text objects to tag";
        case Kind::TooManyPages:
            return fmt::format("the document has too many pages to auto-tag in one edit (maximum {})", kMaxPages);
        case Kind::PageContent: return fmt::format("page {}: {}", page_, text_);
        case Kind::NoCatalog: return "the PDF has no document catalog";
        case Kind::Cos: return text_;
    }
    return text_;
}

std::expected<void, std::string> painted_outside(const Document& doc, const Dict& xobjects, Plan& plan) {
    // Tracks at most one open item at a time: a text object from bt or a path from path_start.
    // shown belongs to the current text object and is reset at each BT.
    bool in_text = false, shown = false, path_open = false;
    std::size_t path_start = 0, bt = 0;
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
        const Op& o = plan.ops[i];
        const std::string_view op = o.operator_;
        // An open path becomes one artifact range up to its painting operator, so another painted
        // item or a text object inside it would nest two sequences. The check must come before the
        // branches that would accept these operators.
        if (path_open && (op == "sh" || op == "Do" || op == "BI" || op == "BT"))
            return std::unexpected("painted content interrupts an unfinished path");
        // A second BT inside a text object does not match here; it falls through to the text
        // branch and is refused as unsupported.
        if (op == "BT" && !in_text) {
            in_text = true;
            shown = false;
            bt = i;
            continue;
        }
        if (in_text) {
            if (shows_text(op)) {
                shown = true;
                continue;
            }
            if (op == "ET") {
                // A text object that shows nothing gets neither a tag nor a wrapper and stays in
                // the content as it is.
                if (shown) {
                    if (plan.text_objects.size() >= kMaxTextObjects)
                        return std::unexpected(fmt::format("too many text objects (maximum {})", kMaxTextObjects));
                    plan.text_objects.emplace_back(bt, i);
                }
                in_text = false;
                continue;
            }
            if (one_of(kTextState, op) || one_of(kColour, op)) continue;
            return std::unexpected(unsupported(op));
        }
        if (op == "ET") return std::unexpected("unmatched ET operator");
        if (one_of(kGraphicsState, op) || one_of(kColour, op) || one_of(kPathPieces, op)) continue;
        if (op == "m" || op == "re") {
            // Only the first m or re sets the start, so several subpaths form one range. With m,
            // l, re and f at indexes 4 to 7, artifacts[4] becomes 7.
            if (!path_open) path_start = i;
            path_open = true;
            continue;
        }
        // n paints nothing, so the path is dropped without an artifact, as when it only sets a
        // clip.
        if (op == "n") {
            path_open = false;
            continue;
        }
        if (one_of(kPaint, op)) {
            // A painting operator without an open path is wrapped alone.
            plan.artifacts[path_open ? path_start : i] = i;
            path_open = false;
            continue;
        }
        if (op == "sh" || op == "BI" || (op == "Do" && draws_image(doc, xobjects, o))) {
            plan.artifacts[i] = i;
            continue;
        }
        // Marked-content operators are in none of the lists, so a page that already has BMC or BDC
        // is refused and no wrapper ends up nested in an older one.
        return std::unexpected(unsupported(op));
    }
    // An item still open at the end has no closing operator to attach the EMC to.
    if (in_text) return std::unexpected("unterminated BT text object");
    if (path_open) return std::unexpected("unterminated path object");
    return {};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, AutoTagError> autotag_text(Document& doc) {
    const auto catalog = doc.root();
    if (!catalog) return std::unexpected(AutoTagError::of(AutoTagError::Kind::NoCatalog));
    // loaded keeps the catalog object alive while cat points into it.
    const SharedObject loaded = doc.get(catalog->num, catalog->generation);
    const Dict* cat = loaded ? structure::dict_of(*loaded) : nullptr;
    if (!cat) return std::unexpected(AutoTagError::of(AutoTagError::Kind::NoCatalog));
    if (cat->contains("StructTreeRoot")) return std::unexpected(AutoTagError::of(AutoTagError::Kind::AlreadyTagged));
    // The form belongs to the catalog and not to a page, so the refusal is reported under page 1.
    if (cat->contains("AcroForm"))
        return std::unexpected(AutoTagError::page_content(
            1, "form fields need their own tags; this text-only action cannot tag them"));
    const auto pages = dovel_model::pages(doc);
    if (pages.size() > kMaxPages) return std::unexpected(AutoTagError::of(AutoTagError::Kind::TooManyPages));

    std::vector<Plan> plans;
    plans.reserve(pages.size());
    Totals totals;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        auto plan = plan_page(doc, pages[p], totals);
        // The index counts from zero and the message from one. The first page that fails ends the
        // planning, with the document still unchanged.
        if (!plan) return std::unexpected(AutoTagError::page_content(static_cast<std::uint32_t>(p + 1), plan.error()));
        plans.push_back(std::move(*plan));
    }
    // Checked after all pages are planned, so a page that cannot be handled is reported before a
    // lack of text. A document with only artifacts is also refused here.
    if (totals.text_objects == 0) return std::unexpected(AutoTagError::of(AutoTagError::Kind::NoText));

    // write_tags can fail after it has stored some objects. Those remain in the clone, and doc
    // takes the new state only in the assignment below.
    Document work = doc.clone();
    auto counts = write_tags(work, plans, *catalog);
    if (!counts) return std::unexpected(counts.error());
    doc = std::move(work);
    return *counts;
}

}  // namespace dovel_a11y::autotag
