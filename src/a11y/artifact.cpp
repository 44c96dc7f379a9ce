/*
 * Takes tagged content out of the structure: the operators that open its marked content become
 * plain artifact marks, and the element is then unlinked from the parent tree and from its
 * parent's kids. There are two ways in. The one for figures is lenient and unlinks the figure even
 * when no content is found, while the one for other tags refuses unless it finds all of it. Both
 * decode the page's streams and pass them to one shared rewrite, which joins them, edits the
 * joined bytes and splits them again. The parent tree is touched only after that rewrite has
 * succeeded.
 */
#include "a11y/artifact.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "content/ops.h"
#include "model/document_source.h"
#include "content/pieces.h"

namespace dovel_a11y::artifact {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using structure::Read;
using structure::SharedObject;

// BMC takes no property list, so the MCID goes away with the BDC, and the existing EMC still
// closes the sequence.
constexpr std::string_view kArtifact = "/Artifact BMC";

// The page's /StructParents, resolved, when it is a whole number.
std::optional<std::int64_t> struct_parents(const Document& doc, const Dict& page) {
    const Object* v = page.get("StructParents");
    if (!v) return std::nullopt;
    SharedObject hold;
    return structure::resolved(doc, *v, hold).as_int();
}

// The element's own /Pg reference.
std::optional<ObjRef> own_page(const Dict& element) {
    const Object* pg = element.get("Pg");
    return pg ? pg->as_ref() : std::nullopt;
}

// The result points into `pages` and is valid only as long as that vector is.
const dovel_model::Page* page_of(const std::vector<dovel_model::Page>& pages, const std::optional<ObjRef>& ref) {
    if (!ref) return nullptr;
    for (const auto& p : pages)
        if (p.reference == *ref) return &p;
    return nullptr;
}

// The MCIDs an element owns directly on the page, and whether it owns
// marked content that a marked-content reference places on another page
// (an MCID number means something else on every page, so that content is
// never looked for here).
struct Wanted {
    std::set<std::int64_t> mcids;
    bool elsewhere = false;
};

Wanted wanted_of(const Document& doc, const Dict& element, const std::optional<ObjRef>& page) {
    Wanted out;
    const Object* k = element.get("K");
    if (!k) return out;
    // `held` keeps a referenced kid alive while it is read.
    const auto take = [&](const Object& kid) {
        SharedObject held;
        const Object& value = structure::resolved(doc, kid, held);
        if (value.kind() == Object::Kind::Integer) {
            out.mcids.insert(*value.as_int());
        } else if (const Dict* d = value.as_dict()) {
            const Object* type = d->get("Type");
            const Object* mcid = d->get("MCID");
            const auto n = mcid ? mcid->as_int() : std::nullopt;
            // Kids that are not marked-content references, such as child elements and object
            // references, are passed over.
            if (!type || !type->is_name("MCR") || !n) return;
            const auto own = own_page(*d);
            // Without a /Pg of its own the reference belongs to the element's page. With the
            // element on page object 3, a reference with /Pg 4 0 R sets `elsewhere` and its MCID
            // is not collected.
            if (own && own != page)
                out.elsewhere = true;
            else
                out.mcids.insert(*n);
        }
    };
    if (const auto* array = k->as_array())
        for (const Object& kid : *array) take(kid);
    else
        take(*k);
    return out;
}

// The kids without any reference to the element.
Array without(const Array& kids, ObjRef element) {
    Array out;
    out.reserve(kids.size());
    for (const Object& kid : kids) {
        const auto r = kid.as_ref();
        // Drops each reference to the element, however many there are; the other kids keep their
        // order.
        if (!r || *r != element) out.push_back(kid);
    }
    return out;
}

}  // namespace

std::string ArtifactError::message() const {
    switch (kind_) {
        case Kind::NoTags: return "the document has no tags";
        case Kind::NotATag: return fmt::format("object {} is not a reachable indirect structure tag", number_);
        case Kind::HasChildren: return "the tag has child structure elements; mark a leaf tag instead";
        case Kind::NoContent: return "the tag has no direct marked content";
        case Kind::NoPage: return "the tag has no page";
        case Kind::NotFound: return "the tag's marked content was not found on its page";
        case Kind::NoParent: return "the tag has no removable structure-tree parent";
        case Kind::ParentListing: return "the parent must list the tag exactly once";
        case Kind::ParentTree: return fmt::format("couldn't update the parent tree: {}", text_);
        case Kind::PageTooLarge: return "the page has more content than can be edited";
        case Kind::Damaged:
            return "the tag's marked content may be in a damaged or unreadable content stream, or after the "
                   "damage, so nothing was changed";
        case Kind::Cos: return text_;
    }
    return text_;
}

std::expected<Outcome, CosError> artifact_marked_content(Document& doc, const dovel_model::Page& page,
                                                         const std::vector<structure::PageStream>& streams,
                                                         const std::set<std::int64_t>& wanted, bool all_required) {
    const Dict properties = structure::page_properties(doc, page.dict);
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<Read> reads;
    for (const auto& s : streams) {
        // Streams that were not decoded get no place in `bytes` and `reads`, so an index into
        // these counts decoded streams only.
        if (!s.decoded) continue;
        bytes.push_back(s.decoded->bytes);
        reads.push_back(s.decoded->read);
    }
    // Joined because an operator and its operands may be spread over several streams.
    const auto pieces = dovel_content::Pieces::join(bytes);
    bytes.clear();
    std::optional<std::size_t> damaged;
    // Only the first damaged stream is needed, as everything after it is in doubt.
    for (std::size_t i = 0; i < reads.size() && !damaged; ++i)
        if (reads[i] == Read::Damaged) damaged = i;

    std::set<std::int64_t> found;
    std::vector<dovel_content::Replacement> replacements;
    dovel_content::Ops ops(pieces.bytes, pieces.ends);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        if (op.operator_ != "BDC") continue;
        const auto mcid = structure::bdc_mcid(doc, properties, op.operands);
        if (!mcid || !wanted.contains(*mcid)) continue;
        const auto [first, last] = pieces.pieces_of(op);
        // `last` is one past the operator's final piece. With piece 1 damaged, an operator wholly
        // in piece 0 has last = 1 and passes, while one that reaches piece 1 has last = 2 and is
        // refused.
        if (damaged && last > *damaged) return Outcome::Damaged;
        for (std::size_t i = first; i < last; ++i)
            if (reads[i] != Read::Whole) return Outcome::Damaged;
        // An MCID opened twice is found once, but both of its operators are replaced.
        found.insert(*mcid);
        replacements.push_back({op.start, op.end, std::vector<std::uint8_t>(kArtifact.begin(), kArtifact.end())});
    }

    const bool every_whole = std::all_of(reads.begin(), reads.end(), [](Read r) { return r == Read::Whole; });
    // `found` holds only wanted MCIDs, so equal sizes mean that all were found.
    if (found.size() != wanted.size()) {
        // The missing MCID may be in the part that could not be read, so it can't be reported as
        // absent.
        if (!every_whole) return Outcome::Damaged;
        // With 0 and 1 wanted and only 0 found, the strict caller gets NotFound and the lenient
        // one goes on with 0.
        if (all_required || found.empty()) return Outcome::NotFound;
    }

    const auto spliced = pieces.splice(replacements);
    // A stream that was not read whole must come out of the splice unchanged, since writing it
    // back would lose its unread part. This runs before the document is touched.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (reads[i] == Read::Whole) continue;
        const auto [start, end] = pieces.range(i);
        const std::span<const std::uint8_t> before(pieces.bytes.data() + start, end - start);
        if (!std::equal(before.begin(), before.end(), spliced[i].begin(), spliced[i].end())) return Outcome::Damaged;
    }

    Array entries;
    // Counts decoded streams only, to match the indexes of `reads` and `spliced`.
    std::size_t piece = 0;
    for (const auto& s : streams) {
        if (!s.decoded) {
            entries.push_back(s.entry);
            continue;
        }
        const std::size_t i = piece++;
        const auto [start, end] = pieces.range(i);
        const std::span<const std::uint8_t> before(pieces.bytes.data() + start, end - start);
        // An unchanged stream keeps its original entry and its original encoding.
        if (std::equal(before.begin(), before.end(), spliced[i].begin(), spliced[i].end())) {
            entries.push_back(s.entry);
            continue;
        }
        Dict dict = s.decoded->stream.dict;
        // These keys describe the old encoded bytes, and the data is encoded anew below.
        dict.remove("Length");
        dict.remove("Filter");
        dict.remove("DecodeParms");
        // Added as a new object instead of overwriting the old one, because other pages may use
        // the same content stream and the same MCID means other content there.
        const std::uint32_t number = doc.add(Object(Stream::flate(std::move(dict), spliced[i])));
        entries.push_back(Object::reference(number, 0));
    }
    Object contents = entries.size() == 1 ? std::move(entries[0]) : Object(std::move(entries));
    if (auto r = doc.update_dict(page.reference, [&](Dict& d) { d.set("Contents", std::move(contents)); }); !r)
        return std::unexpected(r.error());
    return Outcome::Rewritten;
}

std::expected<void, CosError> clear_parent_tree(Document& doc, std::int64_t key, ObjRef element) {
    const SharedObject tree = structure::struct_root(doc);
    const Dict* root = tree ? structure::dict_of(*tree) : nullptr;
    const Object* pt = root ? root->get("ParentTree") : nullptr;
    const auto node_ref = pt ? pt->as_ref() : std::nullopt;
    if (!node_ref) return {};
    const SharedObject node = doc.get(node_ref->num, node_ref->generation);
    const Dict* nd = node ? structure::dict_of(*node) : nullptr;
    const Object* nums_entry = nd ? nd->get("Nums") : nullptr;
    const Array* nums_array = nums_entry ? nums_entry->as_array() : nullptr;
    if (!nums_array) return {};
    // Edited as a copy and written back at the end.
    Array nums = *nums_array;
    const auto cleared = [&](Array& values) {
        for (Object& v : values) {
            const auto r = v.as_ref();
            // The slot is blanked, not erased: the position in the array is the MCID, and erasing
            // one would shift all later ones.
            if (r && *r == element) v = Object();
        }
    };
    // /Nums alternates keys and values; the bound skips a last key that has no value.
    for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        const auto k = nums[i].as_int();
        if (!k || *k != key) continue;
        Object& value = nums[i + 1];
        if (Array* direct = value.as_array_mut()) {
            // This array is part of `nums`, so the write at the end saves it.
            cleared(*direct);
        } else if (const auto r = value.as_ref()) {
            const SharedObject target = doc.get(r->num, r->generation);
            const Array* a = target ? target->as_array() : nullptr;
            if (!a) continue;
            Array copy = *a;
            cleared(copy);
            // A referenced array is an object of its own and is stored here, apart from `nums`.
            doc.set(r->num, r->generation, Object(std::move(copy)));
        }
    }
    return doc.update_dict(*node_ref, [&](Dict& d) { d.set("Nums", Object(std::move(nums))); });
}

// Works out the parent's new /K without changing anything, so the caller can still refuse.
std::expected<Object, ArtifactError> replacement_kids(Document& doc, ObjRef parent, ObjRef tag) {
    const auto no_parent = [] { return std::unexpected(ArtifactError::of(ArtifactError::Kind::NoParent)); };
    const SharedObject loaded = doc.get(parent.num, parent.generation);
    const Dict* d = loaded ? structure::dict_of(*loaded) : nullptr;
    const Object* k = d ? d->get("K") : nullptr;
    if (!k) return no_parent();
    // A /K that is just the reference to the tag becomes an empty array.
    if (const auto r = k->as_ref(); r && *r == tag) return Object(Array{});
    const Array* kids = k->as_array();
    if (!kids) return no_parent();
    const auto count = std::count_if(kids->begin(), kids->end(), [&](const Object& kid) {
        const auto r = kid.as_ref();
        return r && *r == tag;
    });
    // [6 0 R 8 0 R 6 0 R] lists tag 6 twice and is refused, as is an array that does not list it.
    if (count != 1) return std::unexpected(ArtifactError::of(ArtifactError::Kind::ParentListing));
    return Object(without(*kids, tag));
}

std::expected<void, alt::AltError> mark_decorative(Document& doc, std::uint32_t number, std::uint16_t generation) {
    const ObjRef ref{number, generation};
    auto figure = alt::check_figure(doc, number, generation);
    if (!figure) return std::unexpected(figure.error());
    // The element's own /Pg comes first; the walk over the whole tree is made only without it.
    std::optional<ObjRef> page_ref = own_page(*figure);
    if (!page_ref) {
        for (const auto& e : structure::elements(doc)) {
            if (e.id == ref) {
                page_ref = e.page;
                break;
            }
        }
    }
    const auto wanted = wanted_of(doc, *figure, page_ref).mcids;
    const auto pages = dovel_model::pages(doc);
    // With no page or no MCIDs there is no content to rewrite, and the figure is still taken from
    // its parent below.
    if (const auto* page = page_of(pages, page_ref); page && !wanted.empty()) {
        const auto streams = structure::decode_page_streams(doc, page->dict);
        if (!streams) return std::unexpected(alt::AltError::page_too_large());
        // Not all MCIDs are required. If none is found, the outcome is NotFound, which none of the
        // checks below stops.
        const auto outcome = artifact_marked_content(doc, *page, *streams, wanted, false);
        if (!outcome) return std::unexpected(alt::AltError::cos(outcome.error()));
        if (*outcome == Outcome::Damaged) return std::unexpected(alt::AltError::damaged_content());
        if (*outcome == Outcome::Rewritten) {
            // Done only after a rewrite, when the page's marks no longer carry these MCIDs.
            if (const auto key = struct_parents(doc, page->dict))
                if (auto r = clear_parent_tree(doc, *key, ref); !r) return std::unexpected(alt::AltError::cos(r.error()));
        }
    }
    const Object* p = figure->get("P");
    const auto parent = p ? p->as_ref() : std::nullopt;
    if (!parent) return {};
    const SharedObject loaded = doc.get(parent->num, parent->generation);
    const Dict* pd = loaded ? structure::dict_of(*loaded) : nullptr;
    const Object* k = pd ? pd->get("K") : nullptr;
    if (!k) return {};
    Object kids;
    if (const auto r = k->as_ref(); r && *r == ref) {
        kids = Object(Array{});
    } else if (const Array* a = k->as_array()) {
        // Unlike the strict path, this accepts a parent that lists the figure several times and
        // removes them all.
        kids = Object(without(*a, ref));
    } else {
        return {};
    }
    if (auto r = doc.update_dict(*parent, [&](Dict& d) { d.set("K", std::move(kids)); }); !r)
        return std::unexpected(alt::AltError::cos(r.error()));
    return {};
}

// The checks of the tag, its page and its parent come before the first change, so a refusal by any
// of them leaves the document as it was.
std::expected<void, ArtifactError> mark_tag_artifact(Document& doc, std::uint32_t number,
                                                     std::uint16_t generation) {
    using K = ArtifactError::Kind;
    const auto refuse = [](K k) { return std::unexpected(ArtifactError::of(k)); };
    const ObjRef ref{number, generation};
    if (!structure::tree_root(doc)) return refuse(K::NoTags);
    std::optional<structure::Element> element;
    for (auto& e : structure::elements(doc)) {
        if (e.id == ref) {
            // Moved out because the list of elements lasts only for the loop.
            element = std::move(e);
            break;
        }
    }
    if (!element) return std::unexpected(ArtifactError::not_a_tag(number));
    // Unlinking a tag would cut its child elements off from the tree as well.
    if (structure::has_child_structure(doc, element->dict)) return refuse(K::HasChildren);
    if (structure::mcids(doc, element->dict).empty()) return refuse(K::NoContent);
    const auto pages = dovel_model::pages(doc);
    const auto* page = page_of(pages, element->page);
    if (!page) return refuse(K::NoPage);
    const auto [wanted, elsewhere] = wanted_of(doc, element->dict, element->page);
    const Object* p = element->dict.get("P");
    const auto parent = p ? p->as_ref() : std::nullopt;
    if (!parent) return refuse(K::NoParent);
    // Computed ahead of the content rewrite, so that a bad parent listing is found while nothing
    // has changed, and stored only at the end.
    auto kids = replacement_kids(doc, *parent, ref);
    if (!kids) return std::unexpected(kids.error());
    const auto streams = structure::decode_page_streams(doc, page->dict);
    if (!streams) return refuse(K::PageTooLarge);
    // Part of the content is on another page. Rewriting just this page would leave that part
    // marked with an MCID whose tag is gone.
    if (elsewhere) return refuse(K::NotFound);
    const auto outcome = artifact_marked_content(doc, *page, *streams, wanted, true);
    if (!outcome) return std::unexpected(ArtifactError::cos(outcome.error()));
    if (*outcome == Outcome::NotFound) return refuse(K::NotFound);
    if (*outcome == Outcome::Damaged) return refuse(K::Damaged);
    if (const auto key = struct_parents(doc, page->dict))
        if (auto r = clear_parent_tree(doc, *key, ref); !r) return std::unexpected(ArtifactError::parent_tree(r.error()));
    if (auto r = doc.update_dict(*parent, [&](Dict& d) { d.set("K", std::move(*kids)); }); !r)
        return std::unexpected(ArtifactError::cos(r.error()));
    // The tag stays in the document as an object, but no longer points to the parent that has
    // dropped it.
    if (auto r = doc.update_dict(ref, [](Dict& d) { d.remove("P"); }); !r)
        return std::unexpected(ArtifactError::cos(r.error()));
    return {};
}

}  // namespace dovel_a11y::artifact
