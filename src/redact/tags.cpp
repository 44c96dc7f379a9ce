/*
 * Turns marked content into comparable bytes, reports the ids that changed or stopped painting,
 * and edits the structure tree to match. Tree cleaning has two phases: `run_walk` goes through the
 * tree without writing and fills a `WalkState` with the elements to edit and with how objects were
 * reached; then `clean_within` or `drop_object_refs` rewrites those elements and passes them to
 * `clear_ancestors`. An edit fetches a copy, changes it and stores it back. A refusal during the
 * walk leaves the document as it was, while one in the second phase can follow earlier stores.
 * Walks point into objects in place, so a holder travels with each pointer.
 */
#include "redact/tags.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include "content/ops.h"
#include "content/writer.h"
#include "redact/page.h"

namespace dovel_redact::tags {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;

// Presence is what counts: `has_described` looks for the key and not at its value, so an element
// with an empty /Alt is treated as described.
constexpr std::array<std::string_view, 4> kDescribed{"Alt", "ActualText", "T", "E"};

RedactError uncleanable() { return RedactError(RedactError::TagsUncleanable{}); }

RedactError not_a_dictionary(ObjRef ref) { return RedactError(CosError::not_dictionary(ref)); }

// A value with its references followed; a direct value is not copied and
// must outlive the view.
struct View {
    // Null for a direct value; code that keeps `value` beyond the viewed object must then hold
    // that object's own owner, as `kids_view` does.
    SharedObject owner;
    const Object* value = nullptr;
};

View view(const Document& doc, const Object& o) {
    if (o.kind() != Object::Kind::Reference) return {nullptr, &o};
    auto held = doc.resolve(o);
    // Read before `held` is moved into the result, since a moved-from holder may no longer give
    // the pointer.
    const Object* v = held.get();
    return {std::move(held), v};
}

bool has_described(const Dict& d) {
    for (auto key : kDescribed)
        if (d.contains(key)) return true;
    return false;
}

void remove_described(Dict& d) {
    for (auto key : kDescribed) d.remove(key);
}

// --- marked-content reading ---

bool paints(const dovel_content::Op& op) {
    const std::string& o = op.operator_;
    static constexpr std::array<std::string_view, 12> kAlways{"B", "F", "S", "b", "f", "s", "B*", "b*", "f*",
                                                              "BI", "Do", "sh"};
    // These paint whatever their operands are. Ending a path with `n` or setting a clip is not
    // listed, so a sequence holding nothing else stays unpainted.
    for (auto a : kAlways)
        if (o == a) return true;
    if (op.operands.empty()) return false;
    const Object& last = op.operands.back();
    // The shown string is the last operand of all three, also for `"`, where two spacing numbers
    // come first. `() Tj` therefore paints nothing.
    if (o == "Tj" || o == "'" || o == "\"") {
        const auto* s = last.as_string();
        return s && !s->bytes.empty();
    }
    if (o == "TJ") {
        const Array* a = last.as_array();
        if (!a) return false;
        // One non-empty string is enough: `[(A) -120 ()] TJ` paints, `[-120 ()] TJ` does not.
        for (const Object& e : *a)
            if (const auto* s = e.as_string(); s && !s->bytes.empty()) return true;
    }
    return false;
}

// /MCID of a property list found by name: a reference is resolved, then an
// Integer or a whole finite Real.
std::optional<Mcid> resolved_mcid(const Document& doc, const Dict& props) {
    const Object* v = props.get("MCID");
    if (!v) return std::nullopt;
    return view(doc, *v).value->as_int();
}

// One open BMC or BDC. Those without an MCID are stacked too, with `marked` false, so that an EMC
// closes its own opener and not an outer sequence.
struct OpenEntry {
    bool marked = false;
    Mcid mcid = 0;
    // Size of the output when the sequence opened; the size at closing completes the range.
    std::size_t start = 0;
    // Value of the paint counter at opening; a higher value at closing means something inside
    // painted.
    std::uint64_t painting = 0;
};

// Runs through the operations once, keeping a stack of open sequences. Nested sequences share one
// output buffer: an operation is written once and falls into the range of each MCID sequence open
// around it.
class Reader {
public:
    // `keep_bytes` false reads only the sequences' painted flags.
    Reader(const Document& doc, const Dict& resources, bool keep_bytes = true) : doc_(doc), keep_bytes_(keep_bytes) {
        if (const Object* p = resources.get("Properties")) {
            props_holder_ = doc.resolve(*p);
            props_ = dict_of(props_holder_.get());
        }
    }

    Marked read(std::span<const std::uint8_t> content) {
        auto ops = dovel_content::ops(content);
        dovel_content::Op op;
        while (ops.next_into(op)) step(op);
        while (!stack_.empty()) close();
        // Sequences still open at the end were closed as if their EMC stood there. The result is
        // moved out, so a Reader serves a single read.
        return std::move(out_);
    }

private:
    // The marked-content operators themselves are not written, so an inner sequence adds its
    // operations to the outer range but not its own markers.
    void step(const dovel_content::Op& op) {
        const std::string& o = op.operator_;
        if (o == "BMC") {
            stack_.push_back({});
        } else if (o == "BDC") {
            // The property list, inline or by name, is the last operand, after the tag. Without a
            // usable MCID the sequence still goes on the stack.
            open(op.operands.empty() ? std::nullopt : mcid_of_operand(op.operands.back()));
        } else if (o == "EMC") {
            // An EMC with nothing open is ignored.
            if (!stack_.empty()) close();
        } else if (depth_ > 0) {
            // Painting is counted even when bytes are not kept; the ranges are then all empty and
            // just the `painted` flags mean anything.
            if (keep_bytes_) dovel_content::write_op(op, out_.bytes);
            if (paints(op)) ++painting_;
        }
    }

    std::optional<Mcid> mcid_of_operand(const Object& operand) {
        if (auto name = operand.as_name()) {
            std::string key(*name);
            // Misses are cached as well, as an empty optional, so a name without an MCID is also
            // looked up once per Reader.
            if (auto it = cache_.find(key); it != cache_.end()) return it->second;
            std::optional<Mcid> found;
            if (props_)
                if (const Object* entry = props_->get(key)) {
                    const View held = view(doc_, *entry);
                    if (const Dict* d = dict_of(held.value)) found = resolved_mcid(doc_, *d);
                }
            cache_.emplace(std::move(key), found);
            return found;
        }
        const View held = view(doc_, operand);
        if (const Dict* d = dict_of(held.value)) return d->int_("MCID");
        return std::nullopt;
    }

    void open(std::optional<Mcid> mcid) {
        if (!mcid) {
            stack_.push_back({});
            return;
        }
        out_.sequences.try_emplace(*mcid);
        // Both snapshots are taken before anything inside is read. Opened at 40 bytes and count 3,
        // closed at 95 bytes and count 4, the sequence gets the range [40, 95) and is painted.
        stack_.push_back({true, *mcid, out_.bytes.size(), painting_});
        ++depth_;
    }

    void close() {
        const OpenEntry top = stack_.back();
        stack_.pop_back();
        if (!top.marked) return;
        // An id used by several sequences collects one range from each, and `painted` stays true
        // once one of them has painted.
        Sequence& seq = out_.sequences[top.mcid];
        seq.ranges.emplace_back(top.start, out_.bytes.size());
        if (painting_ > top.painting) seq.painted = true;
        if (depth_ > 0) --depth_;
    }

    const Document& doc_;
    bool keep_bytes_ = true;
    // Keeps the resolved /Properties alive for as long as `props_` points into it.
    SharedObject props_holder_;
    const Dict* props_ = nullptr;
    std::unordered_map<std::string, std::optional<Mcid>> cache_;
    std::vector<OpenEntry> stack_;
    std::uint64_t painting_ = 0;
    // Open sequences that have an MCID, not the height of the stack; operations are written while
    // it is above zero.
    std::size_t depth_ = 0;
    Marked out_;
};

// Sums the ranges and stops at the largest value instead of wrapping: [10, 25) and [40, 45) give
// 20, and a reversed range gives 0.
std::uint64_t length_of(const Sequence& seq) {
    std::uint64_t total = 0;
    for (const auto& [start, end] : seq.ranges) {
        const std::uint64_t n = end > start ? end - start : 0;
        total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + n;
    }
    return total;
}

// The bytes of a sequence's ranges joined in order; a range past the end or
// ending before its start contributes nothing.
void append_ranges(const Marked& m, const Sequence& seq, std::vector<std::uint8_t>& out) {
    for (const auto& [start, end] : seq.ranges) {
        if (end < start || end > m.bytes.size()) continue;
        out.insert(out.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   m.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

// Compares the content of an id regardless of how it is split into sequences: "ab" then "c" equals
// "a" then "bc". With one range on each side the bytes are compared in place; otherwise both sides
// are joined into temporary buffers first.
bool same_bytes(const Marked& b, const Sequence& bs, const Marked& a, const Sequence& as) {
    if (bs.ranges.size() == 1 && as.ranges.size() == 1) {
        const auto [b0, b1] = bs.ranges[0];
        const auto [a0, a1] = as.ranges[0];
        const bool b_ok = b1 >= b0 && b1 <= b.bytes.size();
        const bool a_ok = a1 >= a0 && a1 <= a.bytes.size();
        if (b_ok && a_ok)
            return std::equal(b.bytes.begin() + static_cast<std::ptrdiff_t>(b0),
                              b.bytes.begin() + static_cast<std::ptrdiff_t>(b1),
                              a.bytes.begin() + static_cast<std::ptrdiff_t>(a0),
                              a.bytes.begin() + static_cast<std::ptrdiff_t>(a1));
    }
    std::vector<std::uint8_t> x, y;
    append_ranges(b, bs, x);
    append_ranges(a, as, y);
    return x == y;
}

// --- the tree walk ---

// A set of references, open addressing; grows at half full.
class RefSet {
public:
    // True when the reference was not in the set.
    bool insert(ObjRef r) {
        // Checked before placing, so there is always a free slot for the probe in `place` to stop
        // at. With 1024 slots the 512th entry still fits (1024 > 1024 is false) and the next
        // insert doubles the table.
        if ((size_ + 1) * 2 > slots_.size()) grow();
        if (place(slots_, key(r))) {
            ++size_;
            return true;
        }
        return false;
    }
    std::size_t size() const { return size_; }

private:
    // Number and generation packed into one value, plus one because 0 marks a free slot: object 5
    // generation 0 becomes 5 * 65536 + 1 = 327681.
    static std::uint64_t key(ObjRef r) { return (std::uint64_t{r.num} << 16 | r.generation) + 1; }
    static bool place(std::vector<std::uint64_t>& slots, std::uint64_t k) {
        // Works as a modulus because the slot count is a power of two; `grow` must keep it one.
        const std::size_t mask = slots.size() - 1;
        std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        // Linear probing: a taken slot sends the search to the next one, wrapping at the end.
        // Finding the key itself means it was already in the set.
        while (slots[i] != 0) {
            if (slots[i] == k) return false;
            i = (i + 1) & mask;
        }
        slots[i] = k;
        return true;
    }
    void grow() {
        std::vector<std::uint64_t> next(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        // Keys have to be placed anew, since their slot depends on the table size.
        for (auto k : slots_)
            if (k != 0) place(next, k);
        slots_ = std::move(next);
    }
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

// Clean looks for kids that are marked content of one page or one replaced form; Drop looks for
// object references to removed objects.
enum class Mode { Clean, Drop };

// A value of the tree (kept alive by `owner`, or by the tree root).
struct Item {
    SharedObject owner;
    const Object* value = nullptr;
    // Page handed down by the elements passed on the way here; empty until one of them gives a
    // page.
    std::optional<ObjRef> page;
    Above above;
};

// An indirect element to be rewritten after the walk. Clean fills `copy` and `page`; Drop leaves
// them empty, because `drop_object_refs` reads the element again.
struct Recorded {
    ObjRef ref;
    Dict copy;
    std::optional<ObjRef> page;
    // Whether a kid's content changed. Without it, a recorded element has its kids updated but
    // keeps its descriptions.
    bool affected = false;
};

// Input and results of one walk. The pointers are borrowed from the caller and must outlive it;
// Drop reads `removed`, Clean the other three.
struct WalkState {
    Mode mode = Mode::Clean;
    ObjRef target{};
    const std::optional<StreamPair>* stream = nullptr;
    const McidSet* changed = nullptr;
    const McidSet* unpainted = nullptr;
    const std::unordered_set<ObjRef>* removed = nullptr;

    std::vector<Item> stack;
    // Decides whether an object is expanded, which happens at its first arrival, while `parents`
    // also takes the later ones.
    RefSet visited;
    Parents parents;
    PageCache pages;
    std::vector<Recorded> recorded;
};

// The kids of a stored element: /K resolved, an array giving its elements;
// whether /K was an array.
std::pair<std::vector<Object>, bool> stored_kids(const Document& doc, const Dict& element) {
    const Object* k = element.get("K");
    if (!k) return {{}, false};
    auto held = doc.resolve(*k);
    if (const Array* a = held->as_array()) return {std::vector<Object>(a->begin(), a->end()), true};
    // The kid is returned as stored, a reference staying a reference, so that `set_kids` can put
    // it back unchanged.
    return {{*k}, false};
}

// Writes kids back in the form `stored_kids` found them. An emptied array stays as an empty array,
// while a single kid that was dropped takes /K with it. If /K referred to an array object, the
// element now gets its own array and that object is left alone.
void set_kids(Dict& element, std::vector<Object> kids, bool was_array) {
    if (was_array) {
        element.set("K", Object(Array(std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end()))));
    } else if (!kids.empty()) {
        element.set("K", std::move(kids.front()));
    } else {
        element.remove("K");
    }
}

// The kids of an element as stored, without copies: /K resolved, an
// array giving its elements.
struct Kids {
    SharedObject owner;
    std::span<const Object> list;
};

// The owner returned must keep the span alive: the resolved array's holder when /K is a reference
// to an array, otherwise the holder of the element. A single kid is viewed as stored, so the walk
// still sees its reference.
Kids kids_view(const Document& doc, const Dict& element, const SharedObject& owner) {
    const Object* k = element.get("K");
    if (!k) return {};
    View v = view(doc, *k);
    if (const Array* a = v.value->as_array()) return {v.owner ? v.owner : owner, std::span<const Object>(*a)};
    return {owner, std::span<const Object>(k, 1)};
}

// Handles one dictionary of the tree: decides whether it has to be edited and pushes what lies
// below it. `self` is empty for an element written in place; having no reference of its own to
// record for a later store, it makes the walk refuse if it would need a change.
std::expected<void, RedactError> handle_dict(const Document& doc, WalkState& w, const Item& item,
                                             const SharedObject& owner, const Dict& d, std::optional<ObjRef> self) {
    // Without /S it is not an element but, say, a number or name tree node. Its entries inherit
    // page and `above` unchanged; a marked-content reference pushes nothing.
    if (!d.contains("S")) {
        for (auto key : {"Nums", "Names", "Kids"})
            if (const Object* v = d.get(key)) w.stack.push_back({owner, v, item.page, item.above});
        return {};
    }
    std::optional<ObjRef> page;
    // The element's own /Pg wins, then the page handed down on the path, and the /P chain is
    // climbed last. Drop needs no page and skips the climb.
    if (auto pg = d.reference("Pg")) {
        page = *pg;
    } else if (item.page) {
        page = item.page;
    } else if (w.mode == Mode::Clean) {
        auto inherited = inherited_page(doc, d, w.pages);
        if (!inherited) return std::unexpected(inherited.error());
        page = *inherited;
    }
    const Kids kids = kids_view(doc, d, owner);
    if (!self) {
        for (const Object& kid : kids.list) {
            if (w.mode == Mode::Clean) {
                // A fresh copy for each kid, because `mcid_of` overwrites it with the kid's own
                // /Pg, which must not carry over to the next kid.
                std::optional<ObjRef> kid_page = page;
                auto m = mcid_of(doc, kid, kid_page, w.target, *w.stream);
                // With a pair, any id in the old form counts, since its reference would have to be
                // repointed; without one, a changed or an unpainted id does.
                if (m && (w.stream->has_value() || w.changed->contains(*m) || w.unpainted->contains(*m)))
                    return std::unexpected(uncleanable());
            } else if (refers_to(doc, kid, *w.removed)) {
                return std::unexpected(uncleanable());
            }
        }
        // `parent` remains the nearest indirect element, and a description here marks everything
        // below. If element 10 holds, in place, an element with /Alt whose kid is object 12, then
        // 12 is recorded with parent 10 and `described` true, and `clear_ancestors` refuses once
        // 12 is among its starts.
        const Above above{item.above.parent, item.above.described || has_described(d)};
        for (const Object& kid : kids.list) w.stack.push_back({kids.owner, &kid, page, above});
        return {};
    }
    bool record = false;
    bool affected = false;
    if (w.mode == Mode::Clean) {
        bool any = false;
        for (const Object& kid : kids.list) {
            std::optional<ObjRef> kid_page = page;
            auto m = mcid_of(doc, kid, kid_page, w.target, *w.stream);
            if (!m) continue;
            any = true;
            if (w.changed->contains(*m)) affected = true;
        }
        // For a replaced form every element with a kid in it is recorded, since its references
        // need repointing; for page content a changed kid is required.
        record = w.stream->has_value() ? any : affected;
    } else {
        for (const Object& kid : kids.list)
            if (refers_to(doc, kid, *w.removed)) record = true;
    }
    if (record) {
        if (w.mode == Mode::Clean)
            w.recorded.push_back({*self, d, page, affected});
        else
            w.recorded.push_back({*self, {}, {}, false});
    }
    // Being indirect, this element becomes the parent of what follows, and `described` starts
    // again at false: its own descriptions can be removed by a store.
    const Above above{*self, false};
    for (const Object& kid : kids.list) w.stack.push_back({kids.owner, &kid, page, above});
    return {};
}

// Depth first with an explicit stack, so deep nesting does not use up the call stack. `root` must
// come from `tree_root`, which ensures the dictionary dereferenced here.
std::expected<void, RedactError> run_walk(const Document& doc, WalkState& w, const SharedObject& root) {
    const Dict& tree = *dict_of(root.get());
    // The last key pushed is popped first, so Clean finishes everything under /K before the other
    // trees. Elements there are first met from above, with the page handed down, and need fewer
    // climbs along /P.
    const std::array<std::string_view, 3> clean_order{"IDTree", "ParentTree", "K"};
    const std::array<std::string_view, 3> drop_order{"K", "ParentTree", "IDTree"};
    for (auto key : w.mode == Mode::Clean ? clean_order : drop_order)
        if (const Object* v = tree.get(key)) w.stack.push_back({root, v, std::nullopt, {}});
    while (!w.stack.empty()) {
        // Moved out rather than referenced, because the pushes below can reallocate the stack.
        Item item = std::move(w.stack.back());
        w.stack.pop_back();
        if (const Array* a = item.value->as_array()) {
            for (const Object& e : *a) w.stack.push_back({item.owner, &e, item.page, item.above});
        } else if (auto ref = item.value->as_ref()) {
            // Must come before the visited test: an object held by two elements needs both
            // recorded so that `clear_ancestors` can climb to each.
            w.parents.record(*ref, item.above);
            if (!w.visited.insert(*ref)) continue;
            if (w.visited.size() > kMaxVisited) return std::unexpected(uncleanable());
            const SharedObject held = doc.get(ref->num, ref->generation);
            if (const Array* a = held->as_array()) {
                for (const Object& e : *a) w.stack.push_back({held, &e, item.page, item.above});
            } else if (const Dict* d = dict_of(held.get())) {
                if (auto r = handle_dict(doc, w, item, held, *d, *ref); !r) return r;
            }
        } else if (const Dict* d = item.value->as_dict()) {
            if (auto r = handle_dict(doc, w, item, item.owner, *d, std::nullopt); !r) return r;
        }
    }
    return {};
}

// The structure tree root, when the catalog is a referenced dictionary
// holding one.
SharedObject tree_root(const Document& doc) {
    // Each step that fails gives null, so callers need one test and may then take `dict_of` of the
    // result as present.
    const auto root = doc.trailer.reference("Root");
    if (!root) return nullptr;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = dict_of(catalog.get());
    if (!cat) return nullptr;
    const Object* str = cat->get("StructTreeRoot");
    if (!str) return nullptr;
    auto held = doc.resolve(*str);
    return dict_of(held.get()) ? held : nullptr;
}

// Returns a copy, so edits reach the document through `store` and not by way of an object others
// may still be viewing.
std::expected<Dict, RedactError> fetch_dict(const Document& doc, ObjRef ref) {
    auto held = doc.get(ref.num, ref.generation);
    const Dict* d = held->as_dict();
    if (!d) return std::unexpected(not_a_dictionary(ref));
    return *d;
}

std::expected<void, RedactError> store(Document& doc, ObjRef ref, Dict d) {
    if (auto r = doc.set_existing(ref.num, ref.generation, Object(std::move(d))); !r)
        return std::unexpected(RedactError(r.error()));
    return {};
}

// A marked-content reference pointed at the new form.
void repoint(Dict& mcr, const StreamPair& pair) {
    mcr.set("Stm", Object(pair.new_form));
    // /StmOwn may name an owner other than the form; it is changed just when it named the old
    // form.
    if (auto own = mcr.reference("StmOwn"); own && *own == pair.old_form) mcr.set("StmOwn", Object(pair.new_form));
}

bool is_mcr(const Document& doc, const Object& kid) {
    const View held = view(doc, kid);
    const Dict* d = held.value->as_dict();
    return d && d->name("Type") == "MCR";
}

}  // namespace

// --- public readers ---

Marked by_mcid(const Document& doc, const Dict& resources, std::span<const std::uint8_t> content) {
    return Reader(doc, resources).read(content);
}

namespace {
thread_local std::uint64_t t_comparisons = 0;
}  // namespace

std::uint64_t comparisons_made() { return t_comparisons; }

bool has_tree(const Document& doc) { return tree_root(doc) != nullptr; }

Touched touched(const Document& doc, const Dict& resources, std::span<const std::uint8_t> before,
                std::span<const std::uint8_t> after) {
    // Counted before the shortcut, so comparing identical versions counts too.
    ++t_comparisons;
    Touched out;
    if (std::ranges::equal(before, after)) {
        // The same bytes read the same: only what paints nothing is told.
        for (const auto& [mcid, seq] : Reader(doc, resources, false).read(before).sequences)
            if (!seq.painted) out.unpainted_mcids.insert(mcid);
        return out;
    }
    const Marked b = by_mcid(doc, resources, before);
    const Marked a = by_mcid(doc, resources, after);
    std::uint64_t allowance = kComparisonAllowance;
    for (const auto& [mcid, bs] : b.sequences) {
        auto it = a.sequences.find(mcid);
        if (it == a.sequences.end()) {
            // Content that is gone goes into both sets: its descriptions must go, and so must the
            // kids that point at it.
            out.changed_mcids.insert(mcid);
            out.unpainted_mcids.insert(mcid);
            continue;
        }
        const Sequence& as = it->second;
        const std::uint64_t len = length_of(bs);
        if (len != length_of(as)) {
            out.changed_mcids.insert(mcid);
        } else if (allowance < len) {
            // Too little allowance left counts as changed without comparing, which errs towards
            // cleaning more. With 456 bytes left a 500-byte sequence is reported, while a later
            // one of 400 bytes is still compared.
            out.changed_mcids.insert(mcid);
        } else {
            allowance -= len;
            if (!same_bytes(b, bs, a, as)) out.changed_mcids.insert(mcid);
        }
        // Checked apart from the comparison, so an id whose content is unchanged but paints
        // nothing is reported here as well.
        if (!as.painted) out.unpainted_mcids.insert(mcid);
    }
    return out;
}

void Parents::record(ObjRef ref, const Above& above) {
    // Both parts are tested, because an element in place directly under the tree root can be
    // described without there being an indirect parent.
    if (!above.parent && !above.described) return;
    records_.emplace_back(ref, above);
    indexed_ = false;
}

// Builds the index on the first question after a `record`, so it writes members although const. A
// span returned earlier must not be used once a later `record` has led to a rebuild.
std::span<const Above> Parents::of(ObjRef ref) const {
    if (!indexed_) {
        // Stable, so that the arrivals at one object keep their recording order.
        std::stable_sort(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return std::pair(a.first.num, a.first.generation) < std::pair(b.first.num, b.first.generation);
        });
        sorted_.clear();
        refs_.clear();
        for (const auto& [r, above] : records_) {
            refs_.push_back(r);
            sorted_.push_back(above);
        }
        indexed_ = true;
    }
    const auto less = [](ObjRef a, ObjRef b) {
        return std::pair(a.num, a.generation) < std::pair(b.num, b.generation);
    };
    const auto [lo, hi] = std::equal_range(refs_.begin(), refs_.end(), ref, less);
    // `refs_` and `sorted_` run in parallel, so positions found in one apply to the other: with
    // refs 5, 5, 9, asking for 5 gives entries 0 and 1. An unknown reference gives an empty span.
    return std::span<const Above>(sorted_).subspan(static_cast<std::size_t>(lo - refs_.begin()),
                                                    static_cast<std::size_t>(hi - lo));
}

std::vector<Object> kids_of(const Document& doc, const Dict& element) {
    const Object* k = element.get("K");
    if (!k) return {};
    auto held = doc.resolve(*k);
    if (const Array* a = held->as_array()) return std::vector<Object>(a->begin(), a->end());
    return {*k};
}

std::vector<Object> tree_node_entries(const Dict& dict) {
    std::vector<Object> out;
    for (auto key : {"Nums", "Names", "Kids"})
        if (const Object* v = dict.get(key)) out.push_back(*v);
    return out;
}

std::optional<Mcid> mcid_of(const Document& doc, const Object& kid, std::optional<ObjRef>& page, ObjRef target,
                            const std::optional<StreamPair>& stream) {
    const View v = view(doc, kid);
    const Object* held = v.value;
    if (held->kind() == Object::Kind::Integer) {
        // A bare integer is an id in the page's own content, so it does not match while a form is
        // being cleaned.
        if (page && *page == target && !stream) return held->as_int();
        return std::nullopt;
    }
    const Dict* d = held->as_dict();
    if (!d || d->name("Type") != "MCR") return std::nullopt;
    // Replaced before the target test, so a reference to another page is judged by that page; the
    // caller sees the new value even when no id is returned.
    if (auto pg = d->reference("Pg")) page = *pg;
    if (!page || *page != target) return std::nullopt;
    const auto stm = d->reference("Stm");
    // Ids are separate per content: with a pair the reference must name the old form, without one
    // it must name no stream. Id 3 of a form is thus not taken for id 3 of the page.
    if (stream) {
        if (!stm || *stm != stream->old_form) return std::nullopt;
    } else if (stm) {
        return std::nullopt;
    }
    const Object* m = d->get("MCID");
    if (!m) return std::nullopt;
    return view(doc, *m).value->as_int();
}

bool refers_to(const Document& doc, const Object& kid, const std::unordered_set<ObjRef>& removed) {
    if (removed.empty()) return false;
    const View held = view(doc, kid);
    const Dict* d = dict_of(held.value);
    if (!d || d->name("Type") != "OBJR") return false;
    auto obj = d->reference("Obj");
    return obj && removed.contains(*obj);
}

std::expected<std::optional<ObjRef>, RedactError> inherited_page(const Document& doc, const Dict& element,
                                                                 PageCache& cache) {
    // The climb starts at the parent; the caller has already looked at the element's own /Pg.
    auto cur = element.reference("P");
    if (!cur) return std::optional<ObjRef>{};
    std::vector<ObjRef> climbed;
    std::unordered_set<ObjRef> seen;
    std::optional<ObjRef> answer;
    while (true) {
        // Tested before the limit, so a chain meeting an earlier climb ends there.
        if (auto it = cache.find(*cur); it != cache.end()) {
            answer = it->second;
            break;
        }
        // A loop in /P or a 257th uncached ancestor refuses. Nothing is cached in that case.
        if (climbed.size() >= kMaxPageSteps || seen.contains(*cur)) return std::unexpected(uncleanable());
        climbed.push_back(*cur);
        seen.insert(*cur);
        auto held = doc.get(cur->num, cur->generation);
        const Dict* d = dict_of(held.get());
        if (!d) break;
        if (auto pg = d->reference("Pg")) {
            answer = *pg;
            break;
        }
        cur = d->reference("P");
        if (!cur) break;
    }
    // All ancestors passed share the answer, also when it is "no page": if A leads to B and B has
    // /Pg 7, both are cached as 7.
    for (ObjRef r : climbed) cache[r] = answer;
    return answer;
}

// Climbs through both /P and the recorded arrivals, since the two may disagree and a description
// on either path can tell of the content below.
std::expected<std::uint64_t, RedactError> clear_ancestors(Document& doc, std::span<const ObjRef> start,
                                                          const Parents& parents) {
    std::vector<ObjRef> work(start.begin(), start.end());
    RefSet visited;
    // Starts count as visited and are not cleaned here, even if one is an ancestor of another;
    // `clean_within` and `drop_object_refs` clean them beforehand.
    for (ObjRef r : start) visited.insert(r);
    if (visited.size() > kMaxVisited) return std::unexpected(uncleanable());
    std::uint64_t count = 0;
    while (!work.empty()) {
        const ObjRef at = work.back();
        work.pop_back();
        std::vector<ObjRef> ups;
        {
            auto held = doc.get(at.num, at.generation);
            if (const Dict* d = dict_of(held.get()))
                if (auto p = d->reference("P")) ups.push_back(*p);
        }
        for (const Above& a : parents.of(at)) {
            // The description sits on an element written in place between this object and its
            // parent, where no store by reference reaches it.
            if (a.described) return std::unexpected(uncleanable());
            if (a.parent) ups.push_back(*a.parent);
        }
        for (ObjRef up : ups) {
            if (!visited.insert(up)) continue;
            if (visited.size() > kMaxVisited) return std::unexpected(uncleanable());
            auto held = doc.get(up.num, up.generation);
            const Dict* d = dict_of(held.get());
            // What is not an element, such as the tree root, ends this branch of the climb.
            if (!d || !d->contains("S")) continue;
            if (has_described(*d)) {
                auto fresh = fetch_dict(doc, up);
                if (!fresh) return std::unexpected(fresh.error());
                remove_described(*fresh);
                if (auto r = store(doc, up, std::move(*fresh)); !r) return std::unexpected(r.error());
                ++count;
            }
            // Pushed whether or not it had a description, because elements further up may have
            // one.
            work.push_back(up);
        }
    }
    return count;
}

std::expected<std::uint64_t, RedactError> clean_within(Document& doc, ObjRef page,
                                                       const std::optional<StreamPair>& stream,
                                                       const McidSet& changed_mcids,
                                                       const McidSet& unpainted_mcids) {
    // A replaced form needs the walk even if no id changed, as references to it must be repointed.
    // Unpainted ids alone do not start a clean-up of page content.
    if (changed_mcids.empty() && !stream) return 0;
    const auto root = tree_root(doc);
    if (!root) return 0;
    WalkState w;
    w.mode = Mode::Clean;
    w.target = page;
    w.stream = &stream;
    w.changed = &changed_mcids;
    w.unpainted = &unpainted_mcids;
    // The walk ends before the first store, so the pointers it follows are not used across
    // changes.
    if (auto r = run_walk(doc, w, root); !r) return std::unexpected(r.error());

    std::vector<ObjRef> start;
    for (const Recorded& rec : w.recorded)
        if (rec.affected) start.push_back(rec.ref);
    std::uint64_t count = 0;
    for (const Recorded& rec : w.recorded) {
        auto [kids, was_array] = stored_kids(doc, rec.copy);
        std::vector<Object> kept;
        kept.reserve(kids.size());
        for (Object& kid : kids) {
            std::optional<ObjRef> kid_page = rec.page;
            const auto m = mcid_of(doc, kid, kid_page, page, stream);
            // Neither kept nor repointed: the kid points at content that paints nothing any more.
            if (m && unpainted_mcids.contains(*m)) continue;
            if (m && stream && is_mcr(doc, kid)) {
                // A reference written in place is changed within the kid list and stored with the
                // element. An indirect one is stored under its own number, and the kid stays the
                // same reference.
                if (Dict* direct = kid.as_dict_mut()) {
                    repoint(*direct, *stream);
                } else if (auto ref = kid.as_ref()) {
                    auto mcr = fetch_dict(doc, *ref);
                    if (!mcr) return std::unexpected(mcr.error());
                    repoint(*mcr, *stream);
                    if (auto r = store(doc, *ref, std::move(*mcr)); !r) return std::unexpected(r.error());
                }
            }
            kept.push_back(std::move(kid));
        }
        auto element = fetch_dict(doc, rec.ref);
        if (!element) return std::unexpected(element.error());
        if (rec.affected) remove_described(*element);
        set_kids(*element, std::move(kept), was_array);
        // Compared with the copy from the walk, so an affected element that had no description and
        // lost no kid is stored but not counted. Elements that were merely repointed are not
        // counted either.
        const bool differs = !(*element == rec.copy);
        if (auto r = store(doc, rec.ref, std::move(*element)); !r) return std::unexpected(r.error());
        if (rec.affected && differs) ++count;
    }
    // Runs last, with just the affected elements as starts: repointing a reference gives no reason
    // to clear descriptions above it.
    auto above = clear_ancestors(doc, start, w.parents);
    if (!above) return std::unexpected(above.error());
    return count + *above;
}

FormsInTree forms_in_tree(const Document& doc) {
    FormsInTree out;
    const auto root = tree_root(doc);
    if (!root) return out;
    // Every value the clean-up walk can meet, and more: each dictionary's
    // tree entries and kids, arrays element by element, references once.
    struct Pending {
        SharedObject owner;
        const Object* value;
    };
    std::vector<Pending> stack;
    RefSet visited;
    const Dict& tree = *dict_of(root.get());
    for (auto key : {"IDTree", "ParentTree", "K"})
        if (const Object* v = tree.get(key)) stack.push_back({root, v});
    while (!stack.empty()) {
        Pending item = std::move(stack.back());
        stack.pop_back();
        SharedObject owner = item.owner;
        const Object* value = item.value;
        if (auto ref = value->as_ref()) {
            if (!visited.insert(*ref)) continue;
            if (visited.size() > kMaxVisited) {
                // The forms found so far are not the full set; `names` then answers true for any
                // form, so none is wrongly skipped.
                out.complete = false;
                return out;
            }
            owner = doc.get(ref->num, ref->generation);
            if (!owner) continue;
            value = owner.get();
            // An object that is itself a reference goes back on the stack, where the visited test
            // also ends chains that loop.
            if (value->as_ref()) {
                stack.push_back({owner, value});
                continue;
            }
        }
        if (const Array* a = value->as_array()) {
            for (const Object& e : *a) stack.push_back({owner, &e});
        } else if (const Dict* d = dict_of(value)) {
            // Needs no page or parent test, since naming a form too many costs a walk but misses
            // nothing.
            if (d->name("Type") == "MCR")
                if (auto stm = d->reference("Stm")) out.forms.insert(*stm);
            for (auto key : {"K", "Nums", "Names", "Kids"})
                if (const Object* v = d->get(key)) stack.push_back({owner, v});
        }
    }
    return out;
}

std::expected<std::uint64_t, RedactError> drop_object_refs(Document& doc,
                                                           const std::unordered_set<ObjRef>& removed) {
    if (removed.empty()) return 0;
    const auto root = tree_root(doc);
    if (!root) return 0;
    WalkState w;
    w.mode = Mode::Drop;
    // Drop does not read these three; the locals give the pointers something to point at and
    // outlive the walk.
    const std::optional<StreamPair> none;
    const McidSet empty;
    w.stream = &none;
    w.changed = &empty;
    w.unpainted = &empty;
    w.removed = &removed;
    if (auto r = run_walk(doc, w, root); !r) return std::unexpected(r.error());

    std::uint64_t count = 0;
    std::vector<ObjRef> elements;
    for (const Recorded& rec : w.recorded) {
        elements.push_back(rec.ref);
        auto held = doc.get(rec.ref.num, rec.ref.generation);
        const Dict* d = dict_of(held.get());
        if (!d) continue;
        auto [kids, was_array] = stored_kids(doc, *d);
        std::vector<Object> kept;
        for (Object& kid : kids) {
            if (refers_to(doc, kid, removed)) {
                ++count;
                continue;
            }
            kept.push_back(std::move(kid));
        }
        auto element = fetch_dict(doc, rec.ref);
        if (!element) return std::unexpected(element.error());
        set_kids(*element, std::move(kept), was_array);
        // Done for each recorded element, since its text may describe the object it referred to.
        remove_described(*element);
        if (auto r = store(doc, rec.ref, std::move(*element)); !r) return std::unexpected(r.error());
    }
    // The number of ancestors cleaned is dropped; the result counts removed kids.
    if (auto above = clear_ancestors(doc, elements, w.parents); !above) return std::unexpected(above.error());
    return count;
}

}  // namespace dovel_redact::tags
