/*
 * Works in three steps: claims give object numbers to categories, the claimed objects are
 * measured, and the stored bytes of object streams are split among their members. Claims come
 * first and their order decides the result, because a number once claimed is never given to
 * another category. Whatever stays unclaimed, page objects included, ends up in the overhead line,
 * which is computed last as the remainder.
 */
#include "optimize/audit.h"

#include <algorithm>

#include "cos/writer.h"
#include "model/document_source.h"
#include "optimize/dicts.h"

namespace dovel_optimize::audit {
namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;

// Indexed by the enum's value, so the order here must follow SpaceCategory.
constexpr std::string_view kLabels[kCategories] = {
    "Images",  "Content Streams",    "Fonts",        "X Object Forms", "Structure Info",
    "Bookmarks", "Thumbnails",       "Comments",     "Forms",          "Named Destinations",
    "Color Spaces", "Shadings",      "Patterns",     "Extended Graphics States",
    "Embedded Files", "Document Overhead"};

// What the writer adds around a stream's head and data beyond what
// `serialize` writes: "0 0 obj\n" before, "\nendobj\n" after.
constexpr std::uint64_t kIndirectPrefix = 8;
constexpr std::uint64_t kEndstream = 10;  // "\nendstream"
// What one object adds in a file besides its syntax, and in an object stream.
constexpr std::uint64_t kFileOverhead = 40;
constexpr std::uint64_t kPackedOverhead = 1;

// An object that can't be loaded becomes a default-built one, so callers can dereference the
// result without a check.
SharedObject load(const Document& doc, ObjRef r) {
    auto got = doc.try_get_reference(r.num, r.generation);
    if (!got) return std::make_shared<const Object>();
    return *got;
}

// Walks stop at page nodes. Otherwise a bookmark's destination would lead into a page and from
// there to its contents and resources.
bool is_page_node(const Object& o) {
    const Dict* d = dict_of(o);
    if (d == nullptr) return false;
    auto t = d->name("Type");
    return t == "Page" || t == "Pages";
}

// For a stream, the writer returns the offset where the data would start, counted from the "0 0
// obj" line. With an offset of 58 and 1000 bytes of data the length is 58 - 8 + 1000 + 10 = 1060.
// The caller's buffer is emptied first, so one buffer can serve many objects.
std::uint64_t length_of(const Object& o, dovel_cos::writer::Buffer& buf) {
    buf.clear();
    if (const Stream* s = o.as_stream()) {
        auto at = dovel_cos::writer::write_indirect_around_data(0, 0, o, buf);
        return *at - kIndirectPrefix + s->data.size() + kEndstream;
    }
    dovel_cos::writer::serialize(o, buf);
    return buf.size();
}

// The sums for one object stream. The total and the member count include members nobody claimed,
// so `kinds` may add up to less than the total.
struct Tally {
    std::array<std::uint64_t, kCategories> kinds{};
    std::uint64_t total = 0;
    std::uint64_t members = 0;
};

// The product of two 64-bit sizes can overflow, so it is formed in 128 bits. The result is rounded
// down, and `total` must not be zero.
std::uint64_t share(std::uint64_t s, std::uint64_t len, std::uint64_t total) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(s) * len / total);
}

}  // namespace

std::string_view label(SpaceCategory c) { return kLabels[static_cast<std::size_t>(c)]; }

std::vector<Object> annotations(const Document& doc, const Dict& page) {
    const Object* a = page.get("Annots");
    if (a == nullptr) return {};
    SharedObject hold;
    const Array* list = follow(doc, *a, hold).as_array();
    if (list == nullptr) return {};
    return {list->begin(), list->end()};
}

std::optional<std::uint64_t> serialized_len(const Document& doc, std::uint32_t number) {
    auto got = doc.try_get(number);
    if (!got) return std::nullopt;
    dovel_cos::writer::Buffer buf;
    return length_of(**got, buf);
}

// Returns a copy, because the dictionary may belong to an object that only `hold` keeps alive.
Dict Audit::resolve_dict(const Object* value) const {
    if (value == nullptr) return {};
    SharedObject hold;
    const Dict* d = dict_of(follow(doc_, *value, hold));
    return d ? *d : Dict{};
}

// The work list keeps bare pointers into the value, so it must outlive this call; the list is
// empty again on return.
void Audit::claim(const Object& value, SpaceCategory kind) {
    met_.clear();
    work_.push_back(&value);
    drain(kind);
}

// Serves forms whose number is already claimed: claiming them by reference would stop at once and
// never reach what their dictionary names.
void Audit::claim_dict(const Dict& dict, SpaceCategory kind) {
    met_.clear();
    for (const auto& [key, v] : dict)
        if (key != "Parent" && key != "P") work_.push_back(&v);
    drain(kind);
}

// Uses a work list instead of recursion, so deeply nested objects can't exhaust the call stack.
void Audit::drain(SpaceCategory kind) {
    while (!work_.empty()) {
        const Object* o = work_.back();
        work_.pop_back();
        if (const Array* a = o->as_array()) {
            for (const Object& e : *a) work_.push_back(&e);
        } else if (const Dict* d = o->as_dict()) {
            for (const auto& [key, v] : *d)
                if (key != "Parent" && key != "P") work_.push_back(&v);
        } else if (const Stream* s = o->as_stream()) {
            for (const auto& [key, v] : s->dict)
                if (key != "Parent") work_.push_back(&v);
        } else if (auto r = o->as_ref()) {
            // Page nodes are met but never claimed, so `met_` is what saves loading them again
            // within one claim. Numbers claimed earlier are not entered again, whatever their
            // category.
            if (!met_.insert(r->num).second || claims_.contains(r->num)) continue;
            SharedObject target = load(doc_, *r);
            if (is_page_node(*target)) continue;
            claims_.emplace(r->num, kind);
            // The pointers pushed below point into loaded objects, so these are held until the
            // list is empty. Growing `held_` moves the shared pointers, not the objects.
            held_.push_back(target);
            work_.push_back(held_.back().get());
        }
    }
    held_.clear();
}

// Images are claimed on sight, while forms are entered so that images and fonts inside them get
// their own categories. A resource dictionary given by reference is walked once; a direct one is
// walked each time it is met.
void Audit::resources_of(const Object* value, std::uint32_t depth) {
    if (value == nullptr) return;
    if (auto r = value->as_ref()) {
        if (!walked_.insert(*r).second) return;
    }
    const Dict res = resolve_dict(value);
    const Dict xobjects = resolve_dict(res.get("XObject"));
    for (const auto& [key, v] : xobjects) {
        auto r = v.as_ref();
        if (!r) continue;
        SharedObject target = load(doc_, *r);
        const Stream* s = target->as_stream();
        const bool image = s != nullptr && s->dict.name("Subtype") == "Image";
        if (depth >= kMaxFormDepth || s == nullptr || image) {
            claim(v, image ? SpaceCategory::Images : SpaceCategory::XObjectForms);
            continue;
        }
        if (claims_.contains(r->num)) continue;
        // Claimed before its resources are walked, so a form that names itself is skipped above
        // instead of being entered again.
        claims_.emplace(r->num, SpaceCategory::XObjectForms);
        // Must come before claim_dict, which also follows /Resources and would take the form's
        // images and fonts as X Object Forms.
        resources_of(s->dict.get("Resources"), depth + 1);
        claim_dict(s->dict, SpaceCategory::XObjectForms);
    }
    static constexpr std::pair<std::string_view, SpaceCategory> kKinds[] = {
        {"Font", SpaceCategory::Fonts},
        {"ColorSpace", SpaceCategory::ColorSpaces},
        {"Shading", SpaceCategory::Shadings},
        {"Pattern", SpaceCategory::Patterns},
        {"ExtGState", SpaceCategory::ExtendedGraphicsStates},
    };
    // The table's order matters for shared objects: a colour space named here and also used by a
    // shading counts under Color Spaces.
    for (const auto& [key, kind] : kKinds)
        if (const Object* v = res.get(key)) claim(*v, kind);
}

std::vector<SpaceUse> audit_space(const Document& doc, std::uint64_t file_length) {
    Audit audit(doc);
    SharedObject catalog_hold = std::make_shared<const Object>();
    if (auto root = doc.root()) catalog_hold = load(doc, *root);
    static const Dict kEmpty;
    const Dict* catalog_ptr = dict_of(*catalog_hold);
    // dict_of also accepts a stream, so the second test makes a root that is a stream count as an
    // empty catalog.
    const Dict& catalog = catalog_ptr != nullptr && catalog_hold->as_dict() ? *catalog_ptr : kEmpty;

    const std::vector<dovel_model::Page> pages = dovel_model::pages(doc);
    // Resources of all pages go first. The later claims of annotations and the AcroForm also lead
    // to fonts and images, and would otherwise take them.
    for (const auto& page : pages) audit.resources_of(page.dict.get("Resources"), 0);
    const Dict acroform = audit.resolve_dict(catalog.get("AcroForm"));
    audit.resources_of(acroform.get("DR"), 0);

    for (const auto& page : pages) {
        for (const Object& annot : annotations(doc, page.dict)) {
            const Dict ad = audit.resolve_dict(&annot);
            const Dict ap = audit.resolve_dict(ad.get("AP"));
            for (const auto& [key, entry] : ap) {
                SharedObject hold;
                const Object& e = follow(doc, entry, hold);
                // An appearance entry is either a stream or a dictionary of states, each with its
                // own stream. Both start at depth 1, as their resources already lie inside a form.
                if (const Stream* s = e.as_stream()) {
                    audit.resources_of(s->dict.get("Resources"), 1);
                } else if (const Dict* states = e.as_dict()) {
                    for (const auto& [state, sv] : *states) {
                        SharedObject shold;
                        if (const Stream* s = follow(doc, sv, shold).as_stream())
                            audit.resources_of(s->dict.get("Resources"), 1);
                    }
                }
            }
        }
    }

    auto claim_annotations = [&](const dovel_model::Page& page) {
        for (const Object& annot : annotations(doc, page.dict)) {
            bool widget = false;
            if (auto r = annot.as_ref()) {
                SharedObject target = load(doc, *r);
                const Dict* d = dict_of(*target);
                widget = d != nullptr && d->name("Subtype") == "Widget";
            }
            audit.claim(annot, widget ? SpaceCategory::Forms : SpaceCategory::Comments);
        }
    };
    // Structure elements can refer to annotations, so these are claimed before the tree. The
    // second call for each page further down then finds their numbers taken and changes nothing.
    if (const Object* tree = catalog.get("StructTreeRoot")) {
        for (const auto& page : pages) claim_annotations(page);
        audit.claim(*tree, SpaceCategory::StructureInfo);
    }
    if (const Object* af = catalog.get("AcroForm")) audit.claim(*af, SpaceCategory::Forms);
    for (const auto& page : pages) {
        claim_annotations(page);
        if (const Object* c = page.dict.get("Contents")) audit.claim(*c, SpaceCategory::ContentStreams);
        if (const Object* t = page.dict.get("Thumb")) audit.claim(*t, SpaceCategory::Thumbnails);
    }
    if (const Object* o = catalog.get("Outlines")) audit.claim(*o, SpaceCategory::Bookmarks);
    const Dict names = audit.resolve_dict(catalog.get("Names"));
    if (const Object* d = names.get("Dests")) audit.claim(*d, SpaceCategory::NamedDestinations);
    if (const Object* d = catalog.get("Dests")) audit.claim(*d, SpaceCategory::NamedDestinations);
    if (const Object* e = names.get("EmbeddedFiles")) audit.claim(*e, SpaceCategory::EmbeddedFiles);

    const auto& claims = audit.claims();
    // The object stream holding an unchanged object, when it is unchanged too.
    auto packed_in = [&doc](std::uint32_t num) -> std::optional<std::uint32_t> {
        if (doc.is_edited(num)) return std::nullopt;
        auto entry = doc.xref_entry(num);
        const auto* c = entry ? entry->as_compressed() : nullptr;
        if (c == nullptr || doc.is_edited(c->stream)) return std::nullopt;
        return c->stream;
    };
    // Only object streams with at least one claimed member get a tally. Containers that fail to
    // load as streams are remembered, so they are tried just once, and their members are measured
    // as separate objects.
    std::unordered_map<std::uint32_t, Tally> tallies;
    std::unordered_set<std::uint32_t> not_streams;
    for (const auto& [num, kind] : claims) {
        auto container = packed_in(num);
        if (!container || tallies.contains(*container) || not_streams.contains(*container)) continue;
        auto got = doc.try_get(*container);
        if (got && (*got)->as_stream()) tallies.emplace(*container, Tally{});
        else not_streams.insert(*container);
    }

    std::array<std::uint64_t, kCategories> bytes{};
    dovel_cos::writer::Buffer buf;
    for (std::uint32_t num : doc.object_numbers()) {
        auto claim = claims.find(num);
        auto container = packed_in(num);
        auto tally = container ? tallies.find(*container) : tallies.end();
        if (tally != tallies.end()) {
            auto got = doc.try_get(num);
            if (!got) continue;
            const std::uint64_t size = length_of(**got, buf) + kPackedOverhead;
            tally->second.total += size;
            ++tally->second.members;
            if (claim != claims.end()) tally->second.kinds[static_cast<std::size_t>(claim->second)] += size;
            continue;
        }
        // A tallied container is not measured itself, since its stored bytes are divided below;
        // counting both would charge them twice.
        if (tallies.contains(num) || claim == claims.end()) continue;
        auto got = doc.try_get(num);
        if (got) bytes[static_cast<std::size_t>(claim->second)] += length_of(**got, buf) + kFileOverhead;
    }

    for (auto& [num, tally] : tallies) {
        auto got = doc.try_get(num);
        const Stream* s = got ? (*got)->as_stream() : nullptr;
        if (s == nullptr) continue;
        const std::uint64_t len = s->data.size();
        std::uint64_t total = tally.total;
        const std::int64_t n = std::max<std::int64_t>(s->dict.int_("N").value_or(0), 0);
        // The stream says it holds more objects than were measured, for example because some were
        // replaced later. Its decoded body then sets the total, so the surplus goes to overhead:
        // with a measured total of 3000, 9000 decoded bytes and /First 800, the total becomes
        // 8200. If decoding fails, the measured total stays.
        if (static_cast<std::uint64_t>(n) > tally.members) {
            if (auto decoded = s->decoded_within(kObjStmLimit)) {
                const std::uint64_t dlen = decoded->size();
                auto first = s->dict.int_("First");
                std::uint64_t body = dlen;
                if (first) {
                    // /First comes from the file and may be negative or past the end, so the
                    // subtraction is done in 128 bits and clamped.
                    const __int128 rest = static_cast<__int128>(dlen) - *first;
                    body = rest <= 0 ? 0 : static_cast<std::uint64_t>(std::min<__int128>(rest, UINT64_MAX));
                }
                total = std::max(total, body);
            }
        }
        if (total == 0) continue;
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < kCategories; ++k) {
            const std::uint64_t c = tally.kinds[k];
            if (c == 0) continue;
            // Taking differences of running shares keeps rounding from losing bytes. With 100
            // stored bytes and three kinds of size 1 out of 3, the shares are 33, 33 and 34, not
            // three times 33.
            bytes[k] += share(sum + c, len, total) - share(sum, len, total);
            sum += c;
        }
    }

    std::uint64_t measured = 0;
    for (std::size_t k = 0; k + 1 < kCategories; ++k) measured += bytes[k];
    // The total is never below the measured sum, so the subtraction can't wrap. With a file of
    // 1000 bytes and 1030 measured, the total is 1030 and the overhead 0. The 1 avoids dividing by
    // zero for an empty file.
    const std::uint64_t total = std::max<std::uint64_t>({file_length, measured, 1});
    bytes[kCategories - 1] = total - measured;
    std::vector<SpaceUse> out;
    out.reserve(kCategories);
    for (std::size_t k = 0; k < kCategories; ++k)
        out.push_back({bytes[k], static_cast<double>(bytes[k]) * 100.0 / static_cast<double>(total),
                       static_cast<SpaceCategory>(k)});
    return out;
}

}  // namespace dovel_optimize::audit
