// Changes since signing: the signed version against the current document.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sign/pdf/changes.h"
#include "sign/pdf/changes/load.h"
#include "sign/pdf/listing.h"

namespace dovel_sign::pdf::changes {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::document::XrefEntry;

// The permitted and the not-permitted change kinds found so far.
class Filing {
public:
    // The level counts only for a certified document. Without certification, form filling, new
    // fields and comments are permitted whatever level is passed in.
    Filing(bool certified, std::uint8_t level) : certified_(certified), level_(level) {}

    void file(std::string_view kind) { add(permitted(kind) ? allowed_ : refused_, kind); }
    void refuse(std::string_view kind) { add(refused_, kind); }
    bool allows(std::string_view kind) const {
        return std::find(allowed_.begin(), allowed_.end(), kind) != allowed_.end();
    }
    // Takes back a kind filed earlier as permitted. Erasing it first keeps one kind from standing
    // in both lists. level_one_signatures needs this because its verdict comes after the object
    // loop has already filed signatures.
    void withdraw(std::string_view kind) {
        allowed_.erase(std::remove(allowed_.begin(), allowed_.end(), kind), allowed_.end());
        refuse(kind);
    }
    // One refused kind decides the answer: with allowed {kSignature} and refused {kPageContent}
    // the result is disallowed with only kPageContent, and the allowed list is dropped. The lists
    // are moved out, so the filing is spent afterwards.
    types::Modification answer() && {
        if (!refused_.empty()) return types::Modification::disallowed(std::move(refused_));
        return types::Modification::allowed(std::move(allowed_));
    }

private:
    // Kinds not named here fall through to false, so a newly introduced kind is refused until a
    // rule is added. Signatures pass at level 1 too, and are narrowed later by
    // level_one_signatures.
    bool permitted(std::string_view kind) const {
        if (kind == kDocumentSecurityStore || kind == kMetadata || kind == kSignature) return true;
        if (kind == kFormFill) return !certified_ || level_ == 2 || level_ == 3;
        if (kind == kFieldsAdded) return !certified_;
        if (kind == kComments) return !certified_ || level_ == 3;
        return false;
    }
    // Keeps the order of first filing and drops repeats, so a kind met in many objects is reported
    // once.
    static void add(std::vector<std::string>& list, std::string_view kind) {
        if (std::find(list.begin(), list.end(), kind) == list.end()) list.emplace_back(kind);
    }

    bool certified_;
    std::uint8_t level_;
    std::vector<std::string> allowed_;
    std::vector<std::string> refused_;
};

bool draws_pages(const Inventory& inv, std::uint32_t n, bool with_resources) {
    return inv.contents.contains(n) || inv.pages.contains(n) ||
           (with_resources && inv.resources.contains(n));
}

// Both indexes give object `n` the same place, so it can't have changed.
bool same_xref_entry(const Document& current, const Document& signed_doc, std::uint32_t n) {
    // An edited object may differ from what its index entry points at, so the entry proves
    // nothing. False is no verdict of change here; it only sends the caller on to the slower
    // comparison.
    if (current.is_edited(n)) return false;
    const auto now = current.xref->lookup(n, current.bytes());
    const auto then = signed_doc.xref->lookup(n, signed_doc.bytes());
    if (!now || !then) return false;
    if (const auto* u = now->as_in_use()) {
        const auto* v = then->as_in_use();
        return v && v->offset == u->offset && v->generation == u->generation;
    }
    const auto* c = now->as_compressed();
    const auto* d = then->as_compressed();
    if (!c || !d || c->stream != d->stream || c->index != d->index) return false;
    // A compressed object lives inside an object stream, so the same stream number and index mean
    // little if that stream was edited or has moved. The stream's own entries are therefore
    // compared as well.
    if (current.is_edited(c->stream)) return false;
    const auto s_now = current.xref->lookup(c->stream, current.bytes());
    const auto s_then = signed_doc.xref->lookup(c->stream, signed_doc.bytes());
    if (!s_now && !s_then) return true;
    return s_now && s_then && *s_now == *s_then;
}

bool contains(const std::vector<std::uint16_t>& list, std::uint16_t g) {
    return std::find(list.begin(), list.end(), g) != list.end();
}

// The reference set of the signed version, built on first use.
class SignedReferences {
public:
    explicit SignedReferences(const Document& doc) : doc_(doc) {}
    const std::optional<RefSet>& get() {
        // The flag is separate from the set because an empty optional is a valid result, meaning
        // the references could not be collected. A failed scan is thus remembered and not repeated
        // for each object.
        if (!built_) {
            set_ = references::of_document(doc_);
            built_ = true;
        }
        return set_;
    }

private:
    const Document& doc_;
    std::optional<RefSet> set_;
    bool built_ = false;
};

// Object `n` was replaced by another one under a different generation.
bool replaced(const Document& current, const Document& signed_doc, std::uint32_t n,
              SignedReferences& references) {
    const auto then = signed_doc.accepted_generations(n);
    const auto now = current.accepted_generations(n);
    // No accepted generation in the signed version means there was nothing to replace; such an
    // object is left to the rules for new objects.
    if (then.empty() || then == now) return false;
    if (now.empty()) return true;
    // A generation the signed version did not accept is a replacement at once: with {0} then and
    // {1} now, 1 is not in {0}.
    for (std::uint16_t g : now) {
        if (!contains(then, g)) return true;
    }
    const auto& set = references.get();
    // If the references could not be collected, a dropped generation is taken as still in use,
    // which errs towards reporting a change.
    if (!set) return true;
    // Here the current generations are a subset of the signed ones. With {0, 1} then and {1} now,
    // losing 0 matters only if the signed version refers to the object under generation 0.
    for (std::uint16_t g : then) {
        if (!contains(now, g) && set->contains(ObjRef{n, g})) return true;
    }
    return false;
}

// The signature dictionary an object added or changed under level 1 stands
// for must be an invisible document time stamp.
bool acceptable_under_level_one(const Document& doc, const Dict& d) {
    const bool sig_dict = d.name("Type") == "Sig" || d.name("Type") == "DocTimeStamp";
    if (sig_dict) return listing::is_doc_timestamp(d);
    // Otherwise the object is taken as a field or widget and judged by its /V. A missing or
    // unresolvable value gives no dictionary and fails, so an unsigned field does not pass.
    const Object* v = d.get("V");
    SharedObject value = v ? doc.resolve(*v) : nullptr;
    const Dict* sig = load::dict_of(value.get());
    if (!sig || !listing::is_doc_timestamp(*sig)) return false;
    if (const Object* f = d.get("F")) {
        SharedObject flags = doc.resolve(*f);
        std::optional<std::int64_t> bits;
        if (flags && flags->kind() == Object::Kind::Integer) bits = flags->as_int();
        if (flags && flags->kind() == Object::Kind::Real) {
            const double r = *flags->as_f64();
            // A flag value written as a real, such as 2.0, counts like the integer 2. The finite,
            // whole-number and size tests keep the cast to 64 bits within range.
            if (std::isfinite(r) && std::trunc(r) == r && std::fabs(r) < 9.2e18)
                bits = static_cast<std::int64_t>(r);
        }
        // 0x22 is 2 + 32, the Hidden and NoView annotation flags, and either one is enough. With
        // /F 4 the mask gives 0, so the rectangle decides.
        if (bits && (*bits & 0x22) != 0) return true;
    }
    auto rect = listing::nums(doc, d, "Rect");
    if (!rect || rect->size() != 4) return true;
    const auto& r = *rect;
    // One side of at most half a unit is enough, and the absolute value allows corners in any
    // order. [100 200 100 250] has width 0 and passes; [0 0 100 50] fails on both sides.
    return std::fabs(r[0] - r[2]) <= 0.5 || std::fabs(r[1] - r[3]) <= 0.5;
}

// Checks again, under level 1, the signatures that the object loop let through. It has to run
// after that loop, since it does nothing unless kSignature has been filed as permitted, and one
// unacceptable object withdraws the kind as a whole.
void level_one_signatures(const Document& current, const Document& signed_doc, Filing& filing) {
    if (!filing.allows(kSignature)) return;
    for (std::uint32_t n : current.object_numbers()) {
        SharedObject now = load::get(current, ObjRef{n, current.generation(n)});
        const Dict* d = load::dict_of(now.get());
        if (!d) continue;
        auto type = d->name("Type");
        const bool relevant = type == "Sig" || type == "DocTimeStamp" || d->name("FT") == "Sig" ||
                              d->name("Subtype") == "Widget";
        if (!relevant) continue;
        SharedObject then = load::by_number(signed_doc, n);
        // Signatures and widgets already in the signed version with the same content are not
        // additions, so visible ones among them do no harm.
        if (!load::absent(then) && same_object(*then, *now)) continue;
        if (!acceptable_under_level_one(current, *d)) {
            filing.withdraw(kSignature);
            return;
        }
    }
}

// Parents climbed to find a field's inherited /FT and /V.
constexpr int kMaxFieldParents = 32;

// A new field or widget that a certification does not permit: anything but
// a signature field holding a signature. A certified document may be
// filled in and signed; a new field, an unsigned signature field among
// them, paints over what was certified.
bool unpermitted_new_field(const Document& doc, const Dict& d) {
    const bool widget = d.name("Subtype") == "Widget";
    // /T alone does not make a field, because markup annotations use that key too; it needs /Kids
    // or /Parent beside it.
    const bool field = d.contains("FT") || (d.contains("T") && (d.contains("Kids") || d.contains("Parent")));
    if (!widget && !field) return false;
    std::optional<std::string> ft;
    std::optional<Object> v;
    // The node is a copy because each parent is held only by a shared pointer local to one round
    // of the loop. The nearest /FT and /V win, and the bound on rounds also ends a /Parent chain
    // that loops.
    Dict node = d;
    for (int i = 0; i < kMaxFieldParents; ++i) {
        if (!ft) {
            if (auto name = node.name("FT")) ft = std::string(*name);
        }
        if (!v) {
            if (const Object* value = node.get("V")) v = *value;
        }
        const Object* parent = node.get("Parent");
        if ((ft && v) || !parent) break;
        SharedObject next = doc.resolve(*parent);
        const Dict* up = load::dict_of(next.get());
        if (!up) break;
        node = *up;
    }
    // A field with no type found, a type other than Sig, or no value is unpermitted. The value
    // must also resolve to a dictionary with /ByteRange, so a placeholder dictionary does not
    // count as a signature.
    if (ft != "Sig" || !v) return true;
    SharedObject value = doc.resolve(*v);
    const Dict* sig = load::dict_of(value.get());
    return !sig || !sig->contains("ByteRange");
}

// A /Perms that is missing and one that resolves to nothing both give an empty optional, so the
// level 1 check treats them as equal.
std::optional<Object> catalog_perms(const Document& doc) {
    auto catalog = load::catalog(doc);
    const Object* p = catalog ? catalog->get("Perms") : nullptr;
    if (!p) return std::nullopt;
    SharedObject v = doc.resolve(*p);
    if (load::absent(v)) return std::nullopt;
    return *v;
}

}  // namespace

// Takes stock of both versions, then files a kind for new xref conflicts, a changed root, objects
// that are new or different, and objects that disappeared. The level 1 checks come last because
// they depend on what was filed before. Checks that cannot be completed are filed as changes, not
// passed over.
types::Modification classify_changes(const Document& current, const SignedVersion& signed_version,
                                     bool certified, std::uint8_t level) {
    if (!signed_version) return types::Modification::disallowed({std::string(kUnreadableSignedVersion)});
    const Document& old = *signed_version;
    Filing filing(certified, level);
    std::uint64_t budget = kAnnotBudget;
    const Inventory inv = take_inventory(current, old, budget);
    // kOtherChanges is on no permitted list, so an inventory cut short leads to a refusal even if
    // nothing else is found.
    if (!inv.annotations_complete) filing.file(kOtherChanges);
    if (inv.tree_overflow) filing.file(kPagesAddedOrRemoved);

    if (current.xref_conflicts) {
        // Conflicts already present when the document was signed are not changes since signing.
        // They are matched on section and object number together, so the same number conflicting
        // in a new section is still filed.
        std::set<std::pair<std::uint64_t, std::uint32_t>> known;
        if (old.xref_conflicts) {
            for (const auto& c : *old.xref_conflicts) known.emplace(c.section, c.number);
        }
        for (const auto& c : *current.xref_conflicts) {
            if (known.contains({c.section, c.number})) continue;
            filing.file(draws_pages(inv, c.number, false) ? kPageContent : kOtherChanges);
        }
    }

    // A catalog written again under another number is judged by its value
    // (the per-object rules compare it with the signed catalog); only a
    // /Root that is not a reference to a catalog on either side is structure.
    auto root_now = current.trailer.reference("Root");
    auto root_then = old.trailer.reference("Root");
    if (root_now != root_then && (!load::catalog(current) || !load::catalog(old)))
        filing.file(kDocumentStructure);

    ChangedObjectClassifier classifier(current, old, inv, budget);
    SignedReferences references(old);
    const std::vector<std::uint32_t> numbers = current.object_numbers();
    for (std::uint32_t n : numbers) {
        // Cheap way out for the objects a later update did not touch; the steps below load and
        // compare whole objects.
        if (same_xref_entry(current, old, n)) continue;
        if (replaced(current, old, n, references)) {
            filing.file(draws_pages(inv, n, true) ? kPageContent : kOtherChanges);
            continue;
        }
        SharedObject now = load::get(current, ObjRef{n, current.generation(n)});
        // An object that cannot be loaded is judged as a default Object, so it is still compared
        // with its signed value and not skipped.
        if (!now) now = std::make_shared<const Object>();
        SharedObject then = load::by_number(old, n);
        const Object* was = load::absent(then) ? nullptr : then.get();
        if (was && same_object(*was, *now)) {
            // Equal content is normally no change, even if the object was written again elsewhere.
            // It is refused if the object's xref entry is not exact, unless the object was edited
            // in memory.
            if (!current.is_edited(n) && !current.xref_entry_is_exact(n)) filing.refuse(kOtherChanges);
            continue;
        }
        // Only objects absent from the signed version are tested here. Under certification
        // kFieldsAdded is refused, and the continue keeps the classifier from filing the same
        // object under another kind.
        if (certified && !was) {
            const Dict* d = load::dict_of(now.get());
            if (d && unpermitted_new_field(current, *d)) {
                filing.file(kFieldsAdded);
                continue;
            }
        }
        if (auto kind = classifier.change_kind(n, *now, was)) filing.file(*kind);
    }

    // The loop above walks the current numbers only, so objects that vanished from the index are
    // found by a second pass over the signed ones.
    const std::unordered_set<std::uint32_t> listed(numbers.begin(), numbers.end());
    for (std::uint32_t n : old.object_numbers()) {
        if (listed.contains(n)) continue;
        if (draws_pages(inv, n, true)) {
            filing.file(kPageContent);
            continue;
        }
        SharedObject then = load::get(old, ObjRef{n, old.generation(n)});
        const auto* s = then ? then->as_stream() : nullptr;
        auto type = s ? s->dict.name("Type") : std::nullopt;
        // Cross-reference and object streams carry the file's own bookkeeping, so their
        // disappearance is not counted. An old object that cannot be read has no type here and is
        // filed.
        if (type == "XRef" || type == "ObjStm") continue;
        filing.file(kOtherChanges);
    }

    if (certified && level == 1) {
        level_one_signatures(current, old, filing);
        auto perms_now = catalog_perms(current);
        auto perms_then = catalog_perms(old);
        // At level 1 /Perms must be absent on both sides or equal on both; adding, removing or
        // altering it is filed as structure, which is refused.
        const bool same = (!perms_now && !perms_then) ||
                          (perms_now && perms_then && same_object(*perms_now, *perms_then));
        if (!same) filing.file(kDocumentStructure);
    }
    return std::move(filing).answer();
}

}  // namespace dovel_sign::pdf::changes
