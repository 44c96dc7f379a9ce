// Reading an FDF file into a document: field values through the form
// layer, comments onto their pages with every object they reach copied,
// replies and popups linked. Everything read is bounded by one budget.
#include "xfdf/fdf.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "cos/document/open.h"
#include "forms/field.h"
#include "model/document_source.h"
#include "xfdf/apply.h"
#include "xfdf/common.h"
#include "xfdf/place.h"

namespace dovel_xfdf::fdf {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

// Accepts a stream as well as a dictionary, since a stream carries its entries in its own
// dictionary. The result points into `o`, so the caller must keep that object alive while using
// it; null means neither kind.
const Dict* fdf_in_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The stack holds the references on the path from the root to the current value, not everything
// visited. A hit therefore means a cycle, while an object shared by two siblings is no hit.
bool fdf_on_stack(const std::vector<ObjRef>& stack, ObjRef r) {
    return std::find(stack.begin(), stack.end(), r) != stack.end();
}

// A page index: an integer, or a real with an integral finite value
// (saturated to 64 bits).
std::optional<std::int64_t> fdf_page_index(const Object& o) {
    if (o.kind() == Object::Kind::Integer) return o.as_int();
    if (o.kind() == Object::Kind::Real) {
        const double v = *o.as_f64();
        // NaN and infinities are refused here as well as fractions: 2.0 passes as 2, 2.5 gives
        // nothing.
        if (!std::isfinite(v) || std::floor(v) != v) return std::nullopt;
        // The literal is 2 to the 63rd as a double, one past the largest 64-bit integer. Casting
        // such a value would be undefined, so it is clamped before the cast; the caller's range
        // check then rejects it as a page.
        if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// Expects a resolved object: a reference has no name of its own and fails.
bool fdf_subtype_ok(const Object& o) { return o.as_name() && is_comment_subtype(*o.as_name()); }

// What a placed comment's /IRT was.
struct FdfReply {
    // Tells a /IRT that was a reference from one given directly. Only in the first case does
    // `reference` mean anything; `name` is the fallback, the /NM of the comment answered.
    bool was_reference = false;
    ObjRef reference;
    std::optional<std::string> name;
};

}  // namespace

// With the present limits the text names 1000000 values and 64 MiB (67108864 / 1048576). Both
// allowances share this one error.
DataError expansion_error() {
    return DataError::unreadable(fmt::format("the file expands to more than {} values or {} MiB of text",
                                             ImportBudget::kValues, ImportBudget::kBytes / 1'048'576));
}

std::expected<void, DataError> ImportBudget::take(std::uint64_t n) {
    // Comparing before subtracting keeps the unsigned counter from wrapping, and a refused request
    // leaves the allowance as it was.
    if (n > values) return std::unexpected(expansion_error());
    values -= n;
    return {};
}

std::expected<void, DataError> ImportBudget::spend(std::uint64_t n) {
    if (n > bytes) return std::unexpected(expansion_error());
    bytes -= n;
    return {};
}

// Follows trailer /Root, then /FDF. A /Root that is missing or not a reference makes the file
// unreadable; a root without a usable /FDF dictionary means it is some other kind of file. The
// dictionary is returned by value, so it outlives the resolved objects held here.
std::expected<Dict, DataError> fdf_body(const Document& fdf) {
    const Object* root = fdf.trailer.get("Root");
    if (!root || !root->as_ref()) return std::unexpected(DataError::unreadable("no /Root"));
    auto object = fdf.resolve(*root);
    const Dict* d = fdf_in_dict_of(*object);
    if (!d) return std::unexpected(DataError::NotFormData{});
    const Object* body = d->get("FDF");
    if (!body) return std::unexpected(DataError::NotFormData{});
    auto resolved = fdf.resolve(*body);
    const Dict* b = fdf_in_dict_of(*resolved);
    if (!b) return std::unexpected(DataError::NotFormData{});
    return *b;
}

// Walks depth first and joins titles with dots: /T "b" under parent "a" becomes "a.b". A node's
// own entry comes before those of its kids. `out` keeps what was appended before an error, so the
// caller has to discard it on failure.
std::expected<void, DataError> walk_fdf(const Document& fdf, const Array& kids, const std::string& parent,
                                        std::vector<FieldEntry>& out, std::size_t depth, std::vector<ObjRef>& stack,
                                        ImportBudget& budget) {
    // The /Fields array is depth 0, so 32 levels of /Kids below it are read. Going deeper is not
    // an error here, unlike in `deep`.
    if (depth > kMaxFdfFieldDepth) return {};
    for (const auto& kid : kids) {
        // Charged before any check, so kids that are skipped below cost budget too.
        if (auto t = budget.take(); !t) return t;
        const auto ref = kid.as_ref();
        // A node that is its own ancestor is dropped. The same node listed twice by siblings is
        // read twice and gives two entries.
        if (ref && fdf_on_stack(stack, *ref)) continue;
        dovel_cos::document::SharedObject loaded;
        if (ref) loaded = fdf.get(ref->num, ref->generation);
        // A reference to a missing object becomes a null object, which is no dictionary and is
        // skipped next.
        const Object& node = ref ? (loaded ? *loaded : Object()) : kid;
        const Dict* d = fdf_in_dict_of(node);
        if (!d) continue;
        const Object* t = d->get("T");
        // A kid without a string title is passed over together with everything below it, because
        // no full name can be built.
        if (!t) continue;
        auto title = fdf.resolve(*t);
        if (!title->as_string()) continue;
        const std::string text = title->as_string()->to_text();
        std::string full = parent.empty() ? text : fmt::format("{}.{}", parent, text);
        // The whole dotted name is charged, not just this title, because each level repeats its
        // parents' text. Three nested titles of 10 bytes cost 10 + 21 + 32 = 63 bytes.
        if (auto s = budget.spend(full.size()); !s) return s;
        const Object* v = d->get("V");
        auto value = v ? fdf.resolve(*v) : nullptr;
        // A null value is no value.
        if (value && !value->is_null()) {
            std::vector<std::string> values;
            bool unreadable = false;
            if (const auto* s = value->as_string()) {
                values.push_back(s->to_text());
            } else if (auto n = value->as_name()) {
                values.push_back(dovel_forms::name_text(*n));
            } else if (const Array* items = value->as_array()) {
                // The item count is charged before the items are resolved, and the strings kept
                // are charged again below. An array of three items with two strings costs 3 + 2
                // values, besides the one for the node. Items that are not strings are dropped.
                if (auto a = budget.take(items->size()); !a) return a;
                for (const auto& item : *items) {
                    auto r = fdf.resolve(item);
                    if (const auto* s = r->as_string()) values.push_back(s->to_text());
                }
            } else {
                // Numbers, booleans, dictionaries and streams end up here. The entry is still
                // appended, with no values and the flag set, which sets it apart from an empty
                // array.
                unreadable = true;
            }
            std::uint64_t total = 0;
            for (const auto& v2 : values) total += v2.size();
            if (auto a = budget.take(values.size()); !a) return a;
            if (auto a = budget.spend(total); !a) return a;
            out.push_back({full, std::move(values), unreadable});
        }
        if (const Object* k = d->get("Kids")) {
            auto resolved = fdf.resolve(*k);
            if (const Array* below = resolved->as_array()) {
                // Only a node that came by reference can be met again, so direct kids are not
                // tracked. The pop comes before the error check to keep the stack balanced on
                // every path.
                if (ref) stack.push_back(*ref);
                auto walked = walk_fdf(fdf, *below, full, out, depth + 1, stack, budget);
                if (ref) stack.pop_back();
                if (!walked) return walked;
            }
        }
    }
    return {};
}

// The result holds no reference into the FDF file: what is left as a reference points at a stream
// added to the target. Objects other than streams are copied anew each time they are reached, and
// each copy is charged, so the budget bounds heavily shared structures that would otherwise
// multiply.
std::expected<Object, DataError> deep(const Document& fdf, CopyContext& ctx, const Object& value, std::size_t depth,
                                      std::vector<ObjRef>& stack, ImportBudget& budget) {
    if (auto t = budget.take(); !t) return std::unexpected(t.error());
    // Following a reference counts as a level too. Too deep is an error rather than a cut, so no
    // comment arrives with part of its content missing.
    if (depth > kMaxCopyDepth) {
        return std::unexpected(
            DataError::unreadable(fmt::format("a comment's objects nest more than {} levels deep", kMaxCopyDepth)));
    }
    switch (value.kind()) {
        case Object::Kind::String:
            if (auto s = budget.spend(value.as_string()->bytes.size()); !s) return std::unexpected(s.error());
            return value;
        case Object::Kind::Name:
            if (auto s = budget.spend(value.as_name()->size()); !s) return std::unexpected(s.error());
            return value;
        case Object::Kind::Array: {
            Array out;
            out.reserve(value.as_array()->size());
            for (const auto& item : *value.as_array()) {
                auto c = deep(fdf, ctx, item, depth + 1, stack, budget);
                if (!c) return c;
                out.push_back(std::move(*c));
            }
            return Object(std::move(out));
        }
        case Object::Kind::Dictionary: {
            const Dict& d = *value.as_dict();
            if (const Object* type = d.get("Type")) {
                auto t = fdf.resolve(*type);
                // Checked on the resolved /Type, before any entry is copied. Without it, a link
                // back to a page would pull that page, and through /Parent the page tree, into the
                // comment.
                if (t->is_name("Page") || t->is_name("Pages")) return Object();
            }
            Dict out;
            for (const auto& [key, item] : d) {
                auto c = deep(fdf, ctx, item, depth + 1, stack, budget);
                if (!c) return c;
                out.set(key, std::move(*c));
            }
            return Object(std::move(out));
        }
        // A stream can only be copied when reached through a reference, handled below; a bare one
        // becomes null.
        case Object::Kind::Stream: return Object();
        case Object::Kind::Reference: {
            const ObjRef r = *value.as_ref();
            // An object still being copied cannot be inlined into itself, so the link back becomes
            // null.
            if (fdf_on_stack(stack, r)) return Object();
            if (auto it = ctx.copied.find(r); it != ctx.copied.end()) {
                return Object::reference(it->second.num, it->second.generation);
            }
            auto loaded = fdf.get(r.num, r.generation);
            if (!loaded) return Object();
            if (const auto* s = loaded->as_stream()) {
                // The stream's data is charged before it is copied; its dictionary is charged by
                // the recursive call.
                if (auto sp = budget.spend(s->data.size()); !sp) return std::unexpected(sp.error());
                stack.push_back(r);
                auto c = deep(fdf, ctx, Object(s->dict), depth + 1, stack, budget);
                stack.pop_back();
                if (!c) return c;
                Dict* d = c->as_dict_mut();
                // A stream whose dictionary is typed as a page came back as null, so the whole
                // stream does too.
                if (!d) return Object();
                d->remove("Length");
                dovel_cos::object::Stream copy;
                copy.dict = std::move(*d);
                copy.data = s->data;
                const ObjRef target{ctx.target.add(Object(std::move(copy))), 0};
                // Recorded only once the stream is complete. The map lives for the whole import,
                // so a later comment using the same stream gets a reference to this copy and pays
                // neither for its data nor for its dictionary again.
                ctx.copied.emplace(r, target);
                return Object::reference(target.num, target.generation);
            }
            stack.push_back(r);
            auto c = deep(fdf, ctx, *loaded, depth + 1, stack, budget);
            stack.pop_back();
            return c;
        }
        default: return value;
    }
}

// Field entries are gathered first but applied last, after the comments are placed and the replies
// linked, so an error in between leaves the field values unapplied. Streams are added to `doc`
// while comments are copied, so an error return does not mean that `doc` is unchanged.
std::expected<Report, DataError> import_fdf(Document& doc, std::span<const std::uint8_t> bytes) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    auto opened = Document::open_as(buffer, dovel_cos::document::Credentials::password(), kFdfDecodeLimit);
    if (!opened) return std::unexpected(DataError::unreadable(opened.error().message()));
    const Document& fdf = *opened;
    auto body = fdf_body(fdf);
    if (!body) return std::unexpected(body.error());
    ImportBudget budget;
    Report report;
    std::vector<FieldEntry> entries;
    if (const Object* f = body->get("Fields")) {
        auto fields = fdf.resolve(*f);
        if (const Array* kids = fields->as_array()) {
            std::vector<ObjRef> stack;
            if (auto w = walk_fdf(fdf, *kids, "", entries, 0, stack, budget); !w) return std::unexpected(w.error());
        }
    }
    // /Page is a zero-based index into this list: a document of five pages accepts 0 to 4.
    std::vector<ObjRef> pages;
    for (const auto& p : dovel_model::pages(doc)) pages.push_back(p.reference);
    CopyContext ctx{doc, {}};
    // Maps an entry's reference in the FDF file to the comment it became in `doc`; replies are
    // resolved through it.
    xfdf::FlatTable<ObjRef> placed;
    std::map<ObjRef, FdfReply> replies;
    xfdf::Placer placer(doc);
    if (const Object* a = body->get("Annots")) {
        auto annots = fdf.resolve(*a);
        if (const Array* items = annots->as_array()) {
            placed.reserve(items->size());
            for (const auto& item : *items) {
                const auto entry_ref = item.as_ref();
                auto resolved = fdf.resolve(item);
                const Dict* source = fdf_in_dict_of(*resolved);
                // An entry that is no dictionary, has no valid page or is of another subtype is
                // skipped without an error and is not counted in the report.
                if (!source) continue;
                Dict annot = *source;
                const Object* page_value = annot.get("Page");
                const Object* subtype_value = annot.get("Subtype");
                if (!page_value || !subtype_value) continue;
                const auto index = fdf_page_index(*fdf.resolve(*page_value));
                if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= pages.size()) continue;
                if (!fdf_subtype_ok(*fdf.resolve(*subtype_value))) continue;
                // Taken out before the copy, because `deep` would otherwise inline the answered
                // comment into the reply. The link is set after the loop, so a reply may stand
                // before the comment it answers.
                const std::optional<Object> irt = annot.remove("IRT");
                std::optional<Dict> popup;
                if (const Object* p = annot.get("Popup")) {
                    auto r = fdf.resolve(*p);
                    if (const Dict* pd = fdf_in_dict_of(*r)) popup = *pd;
                }
                annot.remove("Popup");
                annot.remove("P");
                const bool redact = fdf.resolve(*subtype_value)->is_name("Redact");
                // Removed ahead of the copy, so its streams are neither added to `doc` nor
                // charged.
                if (redact) annot.remove("AP");
                std::vector<ObjRef> stack;
                // With the entry itself on the stack, anything inside that points back to the
                // comment becomes null instead of a nested second copy.
                if (entry_ref) stack.push_back(*entry_ref);
                auto copied = deep(fdf, ctx, Object(std::move(annot)), 0, stack, budget);
                if (!copied) return std::unexpected(copied.error());
                Dict* made = copied->as_dict_mut();
                if (!made) continue;
                const Object* page_copy = made->get("Page");
                const Object* subtype_copy = made->get("Subtype");
                if (!page_copy || !subtype_copy) continue;
                // Checked again on the copy, since `deep` can turn values into null. References
                // are inlined by now, so nothing needs resolving.
                const auto index_copy = fdf_page_index(*page_copy);
                if (!index_copy || *index_copy < 0 || static_cast<std::uint64_t>(*index_copy) >= pages.size()) continue;
                if (!fdf_subtype_ok(*subtype_copy)) continue;
                const ObjRef page = pages[static_cast<std::size_t>(*index_copy)];
                made->remove("Page");
                made->set("P", Object::reference(page.num, page.generation));
                auto target = placer.place(page, std::move(*made));
                if (!target) return std::unexpected(target.error());
                // When two entries land on the same target, the later one decides: an earlier
                // reply link is dropped even if the later entry has no /IRT.
                replies.erase(*target);
                if (popup) {
                    if (auto rect = common::rect_strict(fdf, popup->get("Rect"))) {
                        bool open = false;
                        if (const Object* o = popup->get("Open")) open = fdf.resolve(*o)->as_bool() == std::optional<bool>(true);
                        if (auto p = placer.add_popup(page, *target, *rect, open); !p) return std::unexpected(p.error());
                    }
                }
                // The assignment after `try_emplace` overwrites an existing key, so an entry
                // listed twice leads to its last placement.
                if (entry_ref) *placed.try_emplace(xfdf::ref_key(*entry_ref), *target).first = *target;
                if (irt) {
                    FdfReply reply;
                    reply.was_reference = irt->as_ref().has_value();
                    if (reply.was_reference) reply.reference = *irt->as_ref();
                    auto answered = fdf.resolve(*irt);
                    if (const Dict* ad = fdf_in_dict_of(*answered)) reply.name = common::text_of(fdf, *ad, "NM");
                    replies[*target] = std::move(reply);
                }
                ++report.comments;
            }
        }
    }
    if (auto f = placer.finish(); !f) return std::unexpected(f.error());
    for (const auto& [comment, reply] : replies) {
        std::optional<ObjRef> found;
        if (reply.was_reference) {
            if (const ObjRef* to = placed.find(xfdf::ref_key(reply.reference))) found = *to;
        }
        // Used when the reference leads to no comment placed from this file, for instance when the
        // answered comment is missing from /Annots and only its /NM is known.
        if (!found && reply.name) found = placer.find_by_name(*reply.name);
        // A reply with no comment to answer, or one that would answer itself, stays as an ordinary
        // comment without /IRT.
        if (!found || *found == comment) continue;
        auto loaded = doc.try_get_reference(comment.num, comment.generation);
        if (!loaded || !*loaded || !fdf_in_dict_of(**loaded)) {
            return std::unexpected(DataError(dovel_cos::CosError::not_dictionary(comment)));
        }
        Object copy = **loaded;
        // The check above left only a dictionary or a stream, so the stream branch cannot meet a
        // null pointer.
        Dict* d = copy.as_dict_mut() ? copy.as_dict_mut() : &copy.as_stream_mut()->dict;
        d->set("IRT", Object::reference(found->num, found->generation));
        if (auto s = doc.set_existing(comment.num, comment.generation, std::move(copy)); !s) {
            return std::unexpected(DataError(s.error()));
        }
    }
    apply_values(doc, entries, report);
    return report;
}

}  // namespace dovel_xfdf::fdf
