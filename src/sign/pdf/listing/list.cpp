// The signature list of a document: every signature field, validated.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annot/lookup.h"
#include "cos/utf8.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/validate.h"

namespace dovel_sign::pdf::listing {

namespace {

using dovel_annot::lookup::dict_of;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Object;

// Shown as the only detail of the closing "UnreadFields" entry, which list_with adds when the
// field walk did not finish.
constexpr std::string_view kUnreadFields =
    "This form has too many fields, or a field name too long, for Dovel to read them all. Any "
    "signature among the rest is not listed, so the document is treated as signed.";

// The object number is shifted above the generation's 16 bits before the multiplication, so 12 0
// starts as 786432 and 12 1 as 786433. The multiplier is odd, so the product keeps different
// 64-bit inputs different and spreads them over the high bits.
struct RefHash {
    std::size_t operator()(const ObjRef& r) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{r.num} << 16 | r.generation) *
                                        0x9E3779B97F4A7C15ULL);
    }
};

// Where the widgets of the fields are: annotation reference to page index,
// the first page listing a reference winning, and the page references.
struct Pages {
    // The position in this vector is the zero-based page index that ends up in
    // SignatureInfo::page, so the order must stay that of page_refs.
    std::vector<ObjRef> refs;
    std::unordered_map<ObjRef, std::uint32_t, RefHash> annotations;
};

// Reads every page once up front, so that place() needs only a lookup for each field. Without a
// page tree the result is empty: the fields are still listed, just with no page.
Pages page_map(const Document& doc) {
    Pages out;
    auto refs = listing::page_refs(doc);
    if (!refs) return out;
    out.refs = std::move(*refs);
    for (std::size_t i = 0; i < out.refs.size(); ++i) {
        SharedObject page = doc.get(out.refs[i].num, out.refs[i].generation);
        const Dict* d = dict_of(page.get());
        const Object* annots = d ? d->get("Annots") : nullptr;
        SharedObject list = annots ? doc.resolve(*annots) : nullptr;
        // A page without a usable /Annots array is passed over but still counts, because the index
        // comes from its place in refs.
        if (!list || !list->as_array()) continue;
        for (const Object& a : *list->as_array()) {
            // An annotation written directly into the array has no reference to key on and is left
            // out; its field can still find a page through /P.
            if (auto r = a.as_ref()) out.annotations.try_emplace(*r, static_cast<std::uint32_t>(i));
        }
    }
    return out;
}

// Fills page, rect and visibility from the field's first widget alone; further widgets are not
// looked at. A field without widgets leaves all three as they were.
void place(const Document& doc, const Pages& pages, const Field& field, SignatureInfo& info) {
    if (field.widgets.empty()) return;
    const Widget& w = field.widgets.front();
    if (w.reference) {
        if (auto it = pages.annotations.find(*w.reference); it != pages.annotations.end())
            info.page = it->second;
    }
    // The page's own /Annots comes first and the widget's /P is only the fallback. A /P that names
    // no page of the walked tree leaves the page unset.
    if (!info.page) {
        if (auto p = w.dict->reference("P")) {
            auto it = std::find(pages.refs.begin(), pages.refs.end(), *p);
            if (it != pages.refs.end())
                info.page = static_cast<std::uint32_t>(it - pages.refs.begin());
        }
    }
    // The two corners may be given in either order, so they are sorted into lowest and highest:
    // [200 50 100 90] becomes {100, 50, 200, 90}. An array of any other length sets no rectangle.
    if (auto r = nums(doc, *w.dict, "Rect"); r && r->size() == 4) {
        const auto& v = *r;
        info.rect = std::array<double, 4>{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]),
                                          std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
    }
    info.visible = widget_shown(doc, *w.dict);
}

// Counts the signatures checked against the bytes.
class Allowance {
  public:
    // Whether `dictionary` may be checked; false once the allowance is spent
    // (the entry is then marked as not checked).
    bool take(const Dict& dictionary, SignatureInfo& info) {
        // Without a /ByteRange there are no bytes to digest, so such a dictionary passes without
        // using up the allowance, even once that is spent.
        if (!dictionary.contains("ByteRange")) return true;
        if (checked_ < kMaxCheckedSignatures) {
            ++checked_;
            return true;
        }
        // The refused signature keeps its entry in the list, with an unknown verdict and the
        // reason, so that it does not silently disappear.
        info.verdict = types::Status::Unknown;
        info.details.push_back(
            types::Detail::of(validate::kCouldNotCheck,
                              types::Fill::Text{std::string(validate::kTooManySignatures)}));
        return false;
    }

  private:
    std::size_t checked_ = 0;
};

// The name is set here rather than read from the dictionary; for an untyped time stamp it replaces
// the /SubFilter text stored just before.
void mark_timestamp(SignatureInfo& info) {
    info.sub_filter = "ETSI.RFC3161";
    info.doc_timestamp = true;
    info.timestamp = true;
}

}  // namespace

namespace {

// The listing, with the document time stamps no field holds or without.
std::vector<SignatureInfo> list_with(const Document& doc, const Bytes& given, const types::TrustStore& trust,
                                     DigestCache& cache, bool outside_fields) {
    // One of the two has to be set when a time stamp is checked, since bytes->size() is read then.
    const Bytes& bytes = given ? given : doc.file;
    const std::span<const x509::Certificate> trusted(trust.certificates);
    const Pages pages = page_map(doc);
    FieldWalk walk = walk_sig_fields(doc);
    std::unordered_set<ObjRef, RefHash> field_refs;
    // Maps a /V reference to the index in `out` of the entry made for it. An index stays right
    // when `out` reallocates, which a pointer would not.
    std::unordered_map<ObjRef, std::size_t, RefHash> shared;
    std::vector<SignatureInfo> out;
    out.reserve(walk.fields.size() + 1);
    Allowance allowance;

    for (const Field& field : walk.fields) {
        SignatureInfo info;
        info.field = field.name;
        const Object* v = field.dict.get("V");
        std::optional<ObjRef> v_ref = v ? v->as_ref() : std::nullopt;
        // Noted before the value is looked at, so the time stamp pass below skips every object
        // that a field refers to.
        if (v_ref) field_refs.insert(*v_ref);
        place(doc, pages, field, info);
        bool v_is_dict = false;
        if (v_ref) {
            SharedObject resolved_v = doc.resolve(*v);
            v_is_dict = dict_of(resolved_v.get()) != nullptr;
            if (v_is_dict) {
                // When two fields name the same /V, say 12 0 R, the second copies the first one's
                // finished entry and keeps only its own name and place. The signature is validated
                // once and takes one check from the allowance.
                if (auto it = shared.find(*v_ref); it != shared.end()) {
                    SignatureInfo copy = out[it->second];
                    copy.field = std::move(info.field);
                    copy.page = info.page;
                    copy.rect = info.rect;
                    copy.visible = info.visible;
                    copy.signed_ = true;
                    out.push_back(std::move(copy));
                    continue;
                }
            }
        }
        // A field with no signature value is still listed, with signed_ false.
        std::optional<Dict> signature = field.signature(doc);
        info.signed_ = signature.has_value();
        // A /V given by reference is its own object; one given directly
        // lies inside the field's.
        const validate::SigPlace place =
            v_ref ? validate::SigPlace{v_ref, false} : validate::SigPlace{field.reference, true};
        if (signature) {
            if (is_doc_timestamp(*signature)) {
                mark_timestamp(info);
                if (allowance.take(*signature, info)) {
                    validate::validate_doc_timestamp(doc, bytes, bytes->size(), *signature, info,
                                                     cache, trusted, place);
                }
            } else {
                // These are the dictionary's own claims, read before the allowance is asked, so an
                // entry that is refused a check still shows them.
                info.date = text(doc, *signature, "M");
                info.reason = text(doc, *signature, "Reason");
                info.location = text(doc, *signature, "Location");
                info.contact = text(doc, *signature, "ContactInfo");
                if (auto sub = signature->name("SubFilter"))
                    info.sub_filter = dovel_cos::utf8::lossy(*sub);
                info.signer = text(doc, *signature, "Name");
                info.claimed_signer = info.signer;
                if (allowance.take(*signature, info)) {
                    if (validate::is_untyped_timestamp(*signature)) {
                        mark_timestamp(info);
                        validate::validate_untyped_timestamp(doc, bytes, bytes->size(),
                                                             *signature, info, cache, trusted,
                                                             place);
                    } else {
                        validate::ValidationContext ctx{doc, bytes, trusted, info, cache, place};
                        validate::validate_into(ctx, *signature);
                    }
                }
            }
        }
        // The size before push_back is the index this entry is about to get, so the two lines must
        // stay in this order.
        if (v_ref && v_is_dict) shared.emplace(*v_ref, out.size());
        out.push_back(std::move(info));
    }

    // The time stamps come after every field: leaving them out changes no
    // field's entry (the allowance of checks is spent on the fields first).
    for (const ObjRef& candidate : outside_fields ? cache.timestamp_candidates(doc) : std::vector<ObjRef>{}) {
        // Only the number is taken from the candidate: one kept in the cache may carry the
        // generation of an earlier state.
        const ObjRef ref{candidate.num, doc.generation(candidate.num)};
        if (field_refs.contains(ref)) continue;
        SharedObject object = doc.get(ref.num, ref.generation);
        const Dict* d = dict_of(object.get());
        // The object is tested again as it reads now; one that is missing or is no longer a time
        // stamp is passed over.
        if (!d || !is_doc_timestamp(*d) || !d->contains("ByteRange")) continue;
        SignatureInfo info;
        info.field = "DocumentTimestamp";
        info.signed_ = true;
        mark_timestamp(info);
        const Dict dictionary = *d;
        if (allowance.take(dictionary, info)) {
            validate::validate_doc_timestamp(doc, bytes, bytes->size(), dictionary, info, cache,
                                             trusted, validate::SigPlace{ref, false});
        }
        out.push_back(std::move(info));
    }

    // The extra entry counts as signed, so even a list with no other signature does not read as
    // that of an unsigned document.
    if (!walk.complete) {
        SignatureInfo unread;
        unread.field = "UnreadFields";
        unread.signed_ = true;
        unread.details.push_back(types::Detail::plain(kUnreadFields));
        out.push_back(std::move(unread));
    }
    return out;
}

}  // namespace

std::vector<SignatureInfo> list_cached(const Document& doc, const Bytes& given,
                                       const types::TrustStore& trust, DigestCache& cache) {
    return list_with(doc, given, trust, cache, true);
}

// Skips the candidate search, so a time stamp that no field refers to is missing here, while those
// held by fields are listed.
std::vector<SignatureInfo> list_fields_cached(const Document& doc, const Bytes& given,
                                              const types::TrustStore& trust, DigestCache& cache) {
    return list_with(doc, given, trust, cache, false);
}

// The cache lives for this call alone: work can be shared between the signatures of one listing,
// but nothing is kept for the next.
std::vector<SignatureInfo> list(const Document& doc, const Bytes& bytes,
                                const types::TrustStore& trust) {
    DigestCache fresh;
    return list_cached(doc, bytes, trust, fresh);
}

// Gives the pages in the order of the walk. A missing page tree is an error, which keeps it apart
// from a tree that yields no pages.
std::expected<std::vector<ObjRef>, dovel_annot::AnnotError> page_refs(const Document& doc) {
    const auto tree = dovel_annot::lookup::page_tree(doc);
    if (!tree) return std::unexpected(dovel_annot::AnnotError::NoPageTree{});
    std::vector<ObjRef> out;
    dovel_annot::lookup::PageWalk walk(doc, *tree);
    while (auto page = walk.next()) {
        out.push_back(*page);
    }
    return out;
}

}  // namespace dovel_sign::pdf::listing
