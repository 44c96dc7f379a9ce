/*
 * Reads the logical structure and the content streams of a tagged document, turning whatever is
 * missing or mistyped into an empty result. Most functions go through two helpers: one loads the
 * object behind a reference and keeps it alive in a holder owned by the caller, the other sees a
 * dictionary and a stream's dictionary alike. The tree is walked with explicit stacks instead of
 * recursion, so deep nesting in a file cannot exhaust the call stack. Page streams are decoded
 * under a budget that all streams of the page share.
 */
#include "a11y/structure.h"

#include "model/ref_set.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dovel_a11y::structure {

namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 57> kStandard = [] {
    // The array size must match the list. A missing name would leave an empty string in the array,
    // and the empty name would then count as standard; one name too many does not compile.
    std::array<std::string_view, 57> names{
        "Document", "DocumentFragment", "Part", "Art", "Sect", "Div", "BlockQuote", "Caption",
        "TOC", "TOCI", "Index", "NonStruct", "Private", "Aside", "Title", "FENote", "P", "H",
        "H1", "H2", "H3", "H4", "H5", "H6", "L", "LI", "Lbl", "LBody", "Table", "TR", "TH", "TD",
        "THead", "TBody", "TFoot", "Span", "Quote", "Note", "Reference", "BibEntry", "Code",
        "Link", "Annot", "Ruby", "RB", "RT", "RP", "Warichu", "WT", "WP", "Figure", "Formula",
        "Form", "Sub", "Em", "Strong", "Artifact"};
    std::sort(names.begin(), names.end());
    return names;
}();

// A value still to be visited, with what it inherits: the page in force, the nearest indirect
// element above it and the depth an element found here would get.
struct Work {
    Object value;
    std::optional<ObjRef> page;
    std::optional<ObjRef> parent;
    std::uint64_t depth = 0;
};

// Stays at the maximum instead of wrapping to 0, which would make a deep element look like a
// top-level one.
std::uint64_t deeper(std::uint64_t depth) { return depth == UINT64_MAX ? depth : depth + 1; }

// The page of a structure dictionary: its own /Pg reference, else the one
// inherited.
std::optional<ObjRef> page_of(const Dict& dict, const std::optional<ObjRef>& inherited) {
    // A /Pg that is not a reference is ignored, and the inherited page stays in force.
    if (const Object* pg = dict.get("Pg"))
        if (auto ref = pg->as_ref()) return ref;
    return inherited;
}

bool has_s(const Object& object) {
    const Dict* d = dict_of(object);
    return d && d->contains("S");
}

}  // namespace

const Dict* dict_of(const Object& object) {
    if (const auto* s = object.as_stream()) return &s->dict;
    return object.as_dict();
}

const Object& resolved(const Document& doc, const Object& value, SharedObject& hold) {
    if (!value.as_ref()) return value;
    hold = doc.resolve(value);
    // A reference that leads nowhere gets a default Object, so the returned reference is valid in
    // every case. It lives only as long as `hold`, and using the same holder for a second load
    // releases the first.
    if (!hold) hold = std::make_shared<const Object>();
    return *hold;
}

SharedObject struct_root(const Document& doc) {
    const auto root = doc.root();
    if (!root) return nullptr;
    // `entry` points into the catalog, so this pointer has to stay in scope until the entry is
    // resolved.
    const SharedObject catalog = doc.get(root->num, root->generation);
    const Dict* cat = catalog ? dict_of(*catalog) : nullptr;
    const Object* entry = cat ? cat->get("StructTreeRoot") : nullptr;
    if (!entry) return nullptr;
    SharedObject tree = doc.resolve(*entry);
    if (!tree || !dict_of(*tree)) return nullptr;
    return tree;
}

std::optional<Dict> tree_root(const Document& doc) {
    const SharedObject tree = struct_root(doc);
    if (!tree) return std::nullopt;
    // Copied because `tree` may be the last owner of the dictionary and ends with this function.
    return *dict_of(*tree);
}

Dict role_map(const Document& doc, const Dict& root) {
    const Object* entry = root.get("RoleMap");
    if (!entry) return {};
    SharedObject map;
    const Dict* d = dict_of(resolved(doc, *entry, map));
    return d ? *d : Dict();
}

bool is_standard(std::string_view name) { return std::binary_search(kStandard.begin(), kStandard.end(), name); }

std::string standard(const Document& doc, const Dict& role_map, std::string_view name) {
    std::string current(name);
    for (int step = 0; step < kMaxRoleSteps; ++step) {
        // Tested before the role map, so an entry that remaps a standard name has no effect. With
        // /Heading1 mapped to /H1, the first pass moves to "H1" and the second returns it.
        if (is_standard(current)) return current;
        const Object* entry = role_map.get(current);
        if (!entry) return current;
        std::optional<std::string_view> mapped = entry->as_name();
        SharedObject held;
        if (!mapped && entry->as_ref()) {
            held = doc.resolve(*entry);
            mapped = held ? held->as_name() : std::nullopt;
        }
        // `mapped` views text owned by the role map or by `held`, so it is copied into `current`
        // before `held` goes out of scope.
        if (!mapped || *mapped == current) return current;
        current = std::string(*mapped);
    }
    // Reached after 12 mappings without a standard name, which is how a cycle such as A to B to A
    // ends.
    return current;
}

std::vector<Element> elements(const Document& doc) {
    std::vector<Element> out;
    const SharedObject tree = struct_root(doc);
    const Dict* root = tree ? dict_of(*tree) : nullptr;
    const Object* kids = root ? root->get("K") : nullptr;
    if (!kids) return out;
    std::vector<Work> stack;
    stack.push_back({*kids, std::nullopt, std::nullopt, 0});
    dovel_model::RefSet visited;
    while (!stack.empty()) {
        // Tested before an element is added, so the list can reach kMaxElements + 1. That one
        // extra element lets a caller tell a cut list from one that just fits.
        if (out.size() > kMaxElements) break;
        Work item = std::move(stack.back());
        stack.pop_back();
        if (const auto ref = item.value.as_ref()) {
            // Each reference is followed once. This ends cycles, and an object listed under two
            // parents belongs to the one reached first.
            if (!visited.insert(*ref)) continue;
            const SharedObject loaded = doc.get(ref->num, ref->generation);
            if (!loaded) continue;
            // An indirect array or a reference to a reference is no element, so its content goes
            // back on the stack with the same parent and depth.
            if (loaded->as_array() || loaded->as_ref()) {
                stack.push_back({*loaded, item.page, item.parent, item.depth});
                continue;
            }
            const Dict* d = dict_of(*loaded);
            if (!d || !d->contains("S")) continue;
            const auto page = page_of(*d, item.page);
            // The children wait on the stack while the element itself is appended, so a parent
            // comes before its descendants.
            if (const Object* k = d->get("K")) stack.push_back({*k, page, *ref, deeper(item.depth)});
            out.push_back({*ref, *d, item.parent, item.depth, page});
        } else if (auto* array = item.value.as_array_mut()) {
            // Pushed last to first, because the stack hands back the newest entry and the kids
            // must come out in /K order.
            for (auto it = array->rbegin(); it != array->rend(); ++it)
                stack.push_back({std::move(*it), item.page, item.parent, item.depth});
        } else if (const Dict* d = item.value.as_dict()) {
            if (!d->contains("S")) continue;
            const auto page = page_of(*d, item.page);
            // A direct element has no reference to be listed under. Its children are still visited
            // and take the parent and depth that it would have had.
            if (const Object* k = d->get("K")) stack.push_back({*k, page, item.parent, item.depth});
        }
    }
    return out;
}

std::vector<std::int64_t> mcids(const Document& doc, const Dict& element) {
    std::vector<std::int64_t> out;
    const Object* k = element.get("K");
    if (!k) return out;
    // Accepts a plain integer or an /MCR dictionary with an integer /MCID. For /K [0 <</Type /MCR
    // /MCID 4>>] the result is 0, 4. Child elements add nothing, so their MCIDs stay with them.
    const auto take = [&](const Object& kid) {
        SharedObject held;
        const Object& value = resolved(doc, kid, held);
        if (value.kind() == Object::Kind::Integer) {
            out.push_back(*value.as_int());
        } else if (const Dict* d = value.as_dict()) {
            const Object* type = d->get("Type");
            const Object* mcid = d->get("MCID");
            if (type && type->is_name("MCR") && mcid)
                if (auto n = mcid->as_int()) out.push_back(*n);
        }
    };
    if (const auto* array = k->as_array())
        for (const Object& kid : *array) take(kid);
    else
        take(*k);
    return out;
}

std::optional<std::int64_t> bdc_mcid(const Document& doc, const Dict& properties,
                                     std::span<const Object> operands) {
    if (operands.size() < 2) return std::nullopt;
    const Object& list = operands[1];
    SharedObject held;
    const Dict* d = nullptr;
    // The operand is either a name to look up in the page's /Properties or the property dictionary
    // written in place.
    if (const auto name = list.as_name()) {
        const Object* entry = properties.get(*name);
        if (!entry) return std::nullopt;
        d = dict_of(resolved(doc, *entry, held));
    } else {
        d = list.as_dict();
    }
    const Object* mcid = d ? d->get("MCID") : nullptr;
    return mcid ? mcid->as_int() : std::nullopt;
}

Dict page_properties(const Document& doc, const Dict& page) {
    const Object* resources = page.get("Resources");
    if (!resources) return {};
    SharedObject res, props;
    const Dict* r = dict_of(resolved(doc, *resources, res));
    const Object* properties = r ? r->get("Properties") : nullptr;
    if (!properties) return {};
    const Dict* p = dict_of(resolved(doc, *properties, props));
    return p ? *p : Dict();
}

std::vector<std::uint8_t> page_content_within(const Document& doc, const Dict& page, DecodeBudget& budget) {
    std::vector<std::uint8_t> out;
    const Object* contents = page.get("Contents");
    if (!contents) return out;
    for (auto& piece : budget.decode_contents(doc, *contents)) {
        if (!piece) continue;
        out.insert(out.end(), piece->begin(), piece->end());
        // Keeps the last token of one stream from joining the first of the next: "1" followed by
        // "0 w" must not read as "10 w".
        out.push_back(' ');
    }
    return out;
}

std::optional<std::vector<PageStream>> decode_page_streams(const Document& doc, const Dict& page) {
    std::vector<PageStream> out;
    const Object* contents = page.get("Contents");
    if (!contents) return out;
    SharedObject hold;
    const Object& value = resolved(doc, *contents, hold);
    if (const auto* array = value.as_array()) {
        for (const Object& entry : *array) out.push_back({entry, std::nullopt});
    } else if (value.as_stream()) {
        // Stores the entry as written, so a reference stays a reference and the caller can still
        // tell which object it was.
        out.push_back({*contents, std::nullopt});
    } else {
        return out;
    }
    // One budget serves all entries, so a large early stream leaves less for those after it.
    DecodeBudget budget = DecodeBudget::page();
    for (auto& entry : out) {
        SharedObject held;
        const Stream* stream = resolved(doc, entry.entry, held).as_stream();
        // An entry that is not a stream stays in the list without a decoded part, which differs
        // from a stream marked Unreadable.
        if (!stream) continue;
        auto decoded = budget.decode_with_damage(doc, *stream, dovel_cos::budget::kUnbounded);
        if (decoded) {
            entry.decoded = DecodedStream{*stream, std::move(decoded->first),
                                          decoded->second ? Read::Damaged : Read::Whole};
        } else {
            // A failure with nothing left in the budget says nothing about the stream itself, so
            // the whole result is given up. With budget left, the failure belongs to this stream
            // and the loop goes on.
            if (budget.remaining == 0 || budget.items == 0) return std::nullopt;
            entry.decoded = DecodedStream{*stream, {}, Read::Unreadable};
        }
    }
    return out;
}

bool last_numbers(std::span<const Object> operands, std::size_t n, double* out) {
    // Must come before the subtraction below, which would wrap around for too few operands. For n
    // = 3, the operands /P 1 0 0 give 1, 0, 0.
    if (operands.size() < n) return false;
    const auto tail = operands.subspan(operands.size() - n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = tail[i].as_f64();
        // Values before the failing operand have already been written, so `out` means something
        // only when the result is true.
        if (!v) return false;
        out[i] = *v;
    }
    return true;
}

bool has_child_structure(const Document& doc, const Dict& element) {
    const Object* k = element.get("K");
    if (!k) return false;
    // The pointers lead into the element's own /K, which outlives the loop. Loaded objects are
    // tested but never pushed, so nothing dangles and a cycle of references cannot keep the loop
    // running.
    std::vector<const Object*> stack{k};
    while (!stack.empty()) {
        const Object* value = stack.back();
        stack.pop_back();
        if (const auto ref = value->as_ref()) {
            const SharedObject loaded = doc.get(ref->num, ref->generation);
            if (loaded && (loaded->as_dict() || loaded->as_stream()) && has_s(*loaded)) return true;
        } else if (const Dict* d = value->as_dict()) {
            if (d->contains("S")) return true;
        } else if (const auto* array = value->as_array()) {
            for (const Object& kid : *array) stack.push_back(&kid);
        }
    }
    return false;
}

}  // namespace dovel_a11y::structure
