/*
 * Serves PDF objects, and the page, resource and font lookups built on them, from either of two
 * sources behind `Structure`. The lazy reader loads an object from its COS document on first
 * request, converts it and keeps it in a slot; the whole-file source looks it up in a document
 * that already holds its objects. The shared walks reach objects through `get_object` and the
 * reference followers, so they work over both. Results are mostly pointers into that storage and
 * last no longer than it does; on the lazy reader, `release` ends them earlier. Its const lookups
 * fill slots, so const does not mean that nothing changes.
 */
#include "render/structure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>

#include "cos/document/chain.h"
#include "cos/document/unkept.h"
#include "render/direct_object.h"

namespace dovel_render::structure {

namespace {

using carbel::object::Name;
using carbel::object::String;
using carbel::object::StringForm;
using Kind = Error::Kind;

Error not_found(ObjectId id) { return Error::id(Kind::ObjectNotFound, id); }

Error wrong_type(std::string_view expected, const Object& found) {
    return Error::object_type(expected, found.type_name());
}

// Raised by `LazyStructure::make` before it opens the document, so failed openings count too,
// while `borrowing` adds nothing. Relaxed order is enough because no other data depends on the
// number.
std::atomic<std::uint64_t> g_own_openings{0};

}  // namespace

std::uint64_t LazyStructure::own_openings() { return g_own_openings.load(std::memory_order_relaxed); }

// ---- accessors ----

std::optional<std::string_view> name_of(const Object& o) {
    if (const auto* n = o.get_if<Name>()) return n->bytes.view();
    return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> string_of(const Object& o) {
    if (const auto* s = o.get_if<String>()) return s->bytes.span();
    return std::nullopt;
}

const Array* array_of(const Object& o) { return o.get_if<Array>(); }
const Dictionary* dictionary_of(const Object& o) { return o.get_if<Dictionary>(); }

// For a stream the result points at the dictionary inside it, so it lives only as long as `o`.
const Dictionary* dict_or_stream(const Object& o) {
    if (const auto* d = o.get_if<Dictionary>()) return d;
    if (const auto* s = o.get_if<carbel::object::Stream>()) return &s->dictionary;
    return nullptr;
}

const carbel::object::Stream* stream_of(const Object& o) { return o.get_if<carbel::object::Stream>(); }

std::optional<std::int64_t> integer_of(const Object& o) {
    if (const auto* i = o.get_if<std::int64_t>()) return *i;
    return std::nullopt;
}

// Integers become floats, which are exact only up to 2^24: 16777217 comes back as 16777216. Use
// `integer_of` where the exact value matters.
std::optional<float> number_of(const Object& o) {
    if (const auto* i = o.get_if<std::int64_t>()) return static_cast<float>(*i);
    if (const auto* f = o.get_if<float>()) return *f;
    return std::nullopt;
}

std::optional<bool> bool_of(const Object& o) {
    if (const auto* b = o.get_if<bool>()) return *b;
    return std::nullopt;
}

std::optional<ObjectId> reference_of(const Object& o) {
    if (const auto* r = o.get_if<ObjectId>()) return *r;
    return std::nullopt;
}

const Object* entry(const Dictionary& d, std::string_view key) { return d.find(key); }

// Copies nothing: the view is valid only while the bytes behind `b` are.
std::string_view bytes_view(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// ---- conversion ----

Result<Object> convert(const dovel_cos::object::Object& object, std::uint32_t depth) {
    using K = dovel_cos::object::Object::Kind;
    // Limits nesting, not size, so that deeply nested input cannot exhaust the call stack. A depth
    // equal to the limit still passes; one more fails the whole conversion, since each level hands
    // the error up and drops its partial result.
    if (depth > kMaxConvertDepth) return std::unexpected(Error::simple(Kind::RecursionLimit));
    switch (object.kind()) {
        case K::Null: return Object();
        case K::Boolean: return Object(*object.as_bool());
        case K::Integer: return Object(*object.as_int());
        case K::Real: return Object(static_cast<float>(*object.as_f64()));
        case K::String: {
            const auto* s = object.as_string();
            return Object(String(std::span<const std::uint8_t>(s->bytes),
                                 s->hex ? StringForm::Hexadecimal : StringForm::Literal));
        }
        case K::Name: return Object::name(*object.as_name());
        case K::Array: {
            const auto& in = *object.as_array();
            Array out;
            out.reserve(in.size());
            for (const auto& e : in) {
                auto c = convert(e, depth + 1);
                if (!c) return std::unexpected(std::move(c.error()));
                out.push_back(std::move(*c));
            }
            return Object(std::move(out));
        }
        case K::Dictionary: {
            // The depth is passed on unchanged because `convert_dict` adds the one for its values.
            // In an array at depth 0 holding a dictionary, the dictionary is at 1 and its values
            // are at 2.
            auto d = convert_dict(*object.as_dict(), depth);
            if (!d) return std::unexpected(std::move(d.error()));
            return Object(std::move(*d));
        }
        case K::Stream: {
            const auto* s = object.as_stream();
            auto d = convert_dict(s->dict, depth);
            if (!d) return std::unexpected(std::move(d.error()));
            // The data stay where the COS store holds them (the file bytes,
            // or its own decoded buffer).
            return Object(carbel::object::Stream(std::move(*d), carbel::object::SharedBytes(s->data.buffer().owner(), s->data.view())));
        }
        case K::Reference: {
            // References are copied, not followed, so objects that refer to each other in a circle
            // still convert in finite time.
            auto r = *object.as_ref();
            return Object(ObjectId{r.num, r.generation});
        }
    }
    return Object();
}

Result<Dictionary> convert_dict(const dovel_cos::object::Dict& dict, std::uint32_t depth) {
    if (depth > kMaxConvertDepth) return std::unexpected(Error::simple(Kind::RecursionLimit));
    Dictionary out;
    // The COS dictionary's keys are distinct: each is appended, unlooked-for.
    out.reserve(dict.size());
    for (const auto& [key, value] : dict) {
        // Left out at every nesting level and before its value is converted: later lookups do not
        // find the key, and a value nested too deeply under it cannot fail the dictionary.
        if (key == "PieceInfo") continue;
        auto c = convert(value, depth + 1);
        if (!c) return std::unexpected(std::move(c.error()));
        out.append_distinct(key, std::move(*c));
    }
    return out;
}

// ---- shared definitions ----

Result<Dereferenced> Structure::dereference(const Object& object) const {
    // `cur` moves from the caller's object to the stored ones without copying, so for a direct
    // object the result points back at the argument, which must outlive it.
    const Object* cur = &object;
    // The reference last followed, where it stands (the caller's object or
    // one the reader holds).
    const ObjectId* last = nullptr;
    std::uint32_t hops = 1;
    while (const ObjectId* id = cur->get_if<ObjectId>()) {
        auto got = get_object(*id);
        if (!got) return std::unexpected(not_found(*id));
        // The target is fetched before the count is compared, so a missing object is reported as
        // missing even at the limit. With a limit of N, N - 1 references are followed and the Nth
        // gives the error; a circle of references ends the same way.
        if (hops == kLazyHopLimit) return std::unexpected(Error::simple(Kind::ReferenceLimit));
        ++hops;
        last = id;
        cur = *got;
    }
    // The id is that of the last reference in the chain: if 5 0 R leads to an object that is
    // itself 6 0 R, the result carries 6 0. It is empty when the object was direct.
    return Dereferenced{last ? std::optional<ObjectId>(*last) : std::nullopt, cur};
}

// The same walk and limit as `dereference`, for callers that need not tell a missing object from
// an overlong chain: both give null.
const Object* Structure::follow(const Object& object) const {
    const Object* cur = &object;
    std::uint32_t hops = 1;
    while (const ObjectId* id = cur->get_if<ObjectId>()) {
        auto got = get_object(*id);
        if (!got || hops == kLazyHopLimit) return nullptr;
        ++hops;
        cur = *got;
    }
    return cur;
}

Result<const Dictionary*> Structure::get_dictionary(ObjectId id) const {
    auto got = get_object(id);
    if (!got) return std::unexpected(std::move(got.error()));
    auto d = dereference(**got);
    if (!d) return std::unexpected(std::move(d.error()));
    // A stream is refused as a wrong type here, although it carries a dictionary; `dict_or_stream`
    // is the accessor that takes both.
    if (const auto* dict = dictionary_of(*d->second)) return dict;
    return std::unexpected(wrong_type("Dictionary", *d->second));
}

Result<const Dictionary*> Structure::catalog() const {
    const Object* root = entry(trailer(), "Root");
    if (!root) return std::unexpected(Error::text(Kind::DictKey, "Root"));
    // The catalog has to be given by reference: a dictionary written directly under Root is a type
    // error.
    auto id = reference_of(*root);
    if (!id) return std::unexpected(wrong_type("Reference", *root));
    return get_dictionary(*id);
}

// Walks the page tree with its own stack instead of recursion and returns page ids in document
// order. Nodes that cannot be read are skipped and the rest still count, so the list alone does
// not show damage. `shaped` does: it turns false at the first irregularity, and `done` passes it
// to `plain` on each return.
std::vector<ObjectId> Structure::page_ids(bool* plain) const {
    std::vector<ObjectId> out;
    bool shaped = true;
    const auto done = [&] {
        if (plain) *plain = shaped;
        return out;
    };
    shaped = false;
    auto cat = catalog();
    if (!cat) return done();
    const Object* pages = entry(**cat, "Pages");
    auto root = pages ? reference_of(*pages) : std::nullopt;
    if (!root) return done();
    if (const Object* r = entry(trailer(), "Root")) {
        // The optional can be dereferenced because `catalog` has already found Root to be a
        // reference. A plain tree also needs the object it names to be a dictionary itself, where
        // `catalog` would accept a chain.
        auto got = get_object(*reference_of(*r));
        shaped = got && dictionary_of(**got);
    }
    std::vector<std::pair<ObjectId, std::size_t>> stack{{*root, 0}};
    std::set<ObjectId> visited;
    std::vector<ObjectId> kid_ids;
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        if (depth > kPageTreeDepth) {
            shaped = false;
            continue;
        }
        // Ends circles in the tree. It also means that a page listed twice is returned once, at
        // its first place.
        if (!visited.insert(id).second) {
            shaped = false;
            continue;
        }
        // Reaching this count only ends the claim to be plain; the walk goes on and still gathers
        // pages.
        if (visited.size() >= kPlainTreeNodes) shaped = false;
        // `get_dictionary` below follows chains of references, so this separate look is what
        // notices a node that is not directly a dictionary. It is skipped once the tree is known
        // not to be plain.
        if (shaped) {
            auto got = get_object(id);
            shaped = got && dictionary_of(**got);
        }
        auto node = get_dictionary(id);
        if (!node) {
            shaped = false;
            continue;
        }
        const Object* type_entry = entry(**node, "Type");
        const auto* type_name = type_entry ? type_entry->get_if<carbel::object::Name>() : nullptr;
        auto type = (*node)->get_type();
        // A node whose type is known without a direct name under Type is still walked, but the
        // tree no longer counts as plain.
        if (!type_name || !type) shaped = false;
        if (!type) continue;
        if (*type == "Page") {
            if (out.size() > kMaxPageIds) {
                shaped = false;
                return done();
            }
            out.push_back(id);
        } else if (*type == "Pages") {
            const Object* kids = entry(**node, "Kids");
            // Kids given by reference are followed below, yet only a direct array counts as plain.
            if (!kids || !array_of(*kids)) shaped = false;
            if (!kids) continue;
            auto d = dereference(*kids);
            if (!d) continue;
            const Array* arr = array_of(*d->second);
            if (!arr) continue;
            // The kids are read together, in the order the walk visits them.
            kid_ids.clear();
            for (const Object& kid : *arr) {
                if (auto ref = reference_of(kid)) kid_ids.push_back(*ref);
            }
            preload(kid_ids);
            // Pushed last to first because the stack gives back the newest entry: kids 3, 4, 5 go
            // in as 5, 4, 3 and come out as 3, 4, 5. All that lies under one kid is visited before
            // the next kid.
            for (auto it = arr->rbegin(); it != arr->rend(); ++it) {
                if (auto kid = reference_of(*it)) {
                    stack.emplace_back(*kid, depth + 1);
                } else {
                    shaped = false;
                }
            }
        } else {
            shaped = false;
        }
    }
    return done();
}

// Gathers resources from the page upwards, nearest first, which later decides which of two fonts
// with one name is used. A referenced Resources value that gives no dictionary is passed over, but
// a node of the Parent chain that cannot be read fails the whole call.
Result<std::vector<const Dictionary*>> Structure::page_resources(ObjectId page) const {
    std::vector<const Dictionary*> resources;
    std::set<ObjectId> visited;
    std::optional<ObjectId> node = page;
    while (node) {
        if (!visited.insert(*node).second) {
            return std::unexpected(Error::id(Kind::ReferenceCycle, *node));
        }
        // The page itself is counted among the visited nodes. The cycle test comes first, so a
        // loop shorter than this limit is reported as a cycle.
        if (visited.size() > kFontAncestors) return std::unexpected(Error::simple(Kind::RecursionLimit));
        auto dict = get_dictionary(*node);
        if (!dict) return std::unexpected(std::move(dict.error()));
        if (const Object* res = entry(**dict, "Resources")) {
            if (auto id = reference_of(*res)) {
                if (auto rd = get_dictionary(*id)) resources.push_back(*rd);
            } else if (const auto* direct = dictionary_of(*res); direct && *node == page) {
                resources.push_back(direct);
            }
        }
        const Object* parent = entry(**dict, "Parent");
        node = parent ? reference_of(*parent) : std::nullopt;
    }
    return resources;
}

Result<std::vector<const Dictionary*>> Structure::page_font_dictionaries(ObjectId page) const {
    auto resources = page_resources(page);
    if (!resources) return std::unexpected(std::move(resources.error()));
    std::vector<const Dictionary*> out;
    for (const Dictionary* res : *resources) {
        const Object* font = entry(*res, "Font");
        if (!font) continue;
        auto fd = dereference(*font);
        if (!fd) continue;
        if (const Dictionary* fonts = dictionary_of(*fd->second)) out.push_back(fonts);
    }
    return out;
}

// `emplace` leaves an existing key alone, so the first dictionary to define a name wins: if the
// page and its parent both have F1, the page's is kept. The calls must therefore run nearest
// first, as in `get_page_fonts`.
void Structure::add_fonts(const Dictionary& fonts, FontMap& out) const {
    for (const auto& e : fonts.entries()) {
        auto v = dereference(e.value);
        if (!v) continue;
        const Dictionary* d = dictionary_of(*v->second);
        if (!d) continue;
        out.emplace(e.key.str(), d);
    }
}

Result<FontMap> Structure::get_page_fonts(ObjectId page) const {
    auto dictionaries = page_font_dictionaries(page);
    if (!dictionaries) return std::unexpected(std::move(dictionaries.error()));
    FontMap out;
    for (const Dictionary* fonts : *dictionaries) add_fonts(*fonts, out);
    return out;
}

// ---- lazy reader ----

LazyStructure::LazyStructure(dovel_cos::document::Document document, Dictionary trailer)
    : document_(std::move(document)), trailer_(std::move(trailer)) {}

std::expected<std::unique_ptr<LazyStructure>, std::string> LazyStructure::make(
    dovel_cos::bytes::Buffer bytes, std::optional<std::string> password,
    Repaired repaired) {
    g_own_openings.fetch_add(1, std::memory_order_relaxed);
    auto doc = dovel_cos::document::Document::open_with_stream_limit(std::move(bytes), std::move(password),
                                                                     kLazyStreamLimit);
    if (!doc) return std::unexpected(doc.error().message());
    return over(std::move(*doc), repaired);
}

std::expected<std::unique_ptr<LazyStructure>, std::string> LazyStructure::over(
    dovel_cos::document::Document doc, Repaired repaired) {
    // Notes left by the opening count as a repair unless `prev_missing` is set. `repaired` applies
    // the same test and has to change with this one.
    if (repaired == Repaired::Refused && doc.notes && !doc.notes->empty() && !doc.prev_missing) {
        return std::unexpected(std::string("the structure requires compatibility repair"));
    }
    // Converted here because `doc` is moved into the new reader below.
    auto trailer = convert_dict(doc.trailer, 0);
    if (!trailer) return std::unexpected(trailer.error().message());
    // Each object is loaded once (the slot keeps it): an object stream whose
    // members are all loaded is not needed again.
    doc.reads_members_once = true;
    std::unique_ptr<LazyStructure> out(new LazyStructure(std::move(doc), std::move(*trailer)));
    auto numbers = out->document_.object_numbers();
    // The slots get their final number before any object is loaded, so pointers to held objects
    // stay good while others are filled. `slot` searches them by number and relies on
    // `object_numbers` giving ascending order.
    out->slots_.resize(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) out->slots_[i].number = numbers[i];
    return out;
}

std::expected<std::unique_ptr<LazyStructure>, std::string> LazyStructure::borrowing(
    const dovel_cos::document::Document& opening, Repaired repaired) {
    // Asked before anything is copied: the borrowed index is used under `kLazyStreamLimit`, which
    // may be lower than the limit the opening was read with.
    if (!reads_alike_at(opening, kLazyStreamLimit)) {
        return std::unexpected(std::string("the opening may read otherwise at the lazy reader's stream limit"));
    }
    // The opening's index and trailer, with stores of its own: its reading
    // is then that of an opening of its own.
    dovel_cos::document::Document doc = opening;
    doc.reset_stores();
    // What the opening has parsed (the form's listing reads the widgets
    // this reader's comments pass reads) is taken from its stores.
    doc.borrow_stores_of(opening);
    doc.scan_misses = std::make_shared<dovel_cos::document::state::Store<dovel_cos::document::state::ScanMisses>>();
    doc.decode_limit = kLazyStreamLimit;
    // What it loads, it hands to the opening where the opening asks for it
    // (the two read alike).
    doc.gives_handoff = doc.handoff != nullptr;
    auto out = over(std::move(doc), repaired);
    if (out) (*out)->borrowed_ = true;
    return out;
}

bool LazyStructure::reads_alike_at(const dovel_cos::document::Document& opening, std::uint64_t limit) {
    using dovel_cos::document::Document;
    // Any doubt gives false, which makes `borrowing` fail rather than read differently. A limit
    // equal to the opening's own passes this test; a higher one does not.
    if (limit > opening.decode_limit || !opening.overlay.empty() || !opening.xref || !opening.revisions ||
        !opening.file) {
        return false;
    }
    // A stream limit only bounds decoded streams: object streams (objects
    // stored in them, or the rebuild of an index reading them) and
    // cross-reference streams (primary or hybrid sections). An opening at
    // `limit` decodes the same streams while it reads the sections and the
    // objects it checks; each gives what it gave here where none failed and
    // none gave more than `limit` bytes. Objects read later are decoded at
    // the reader's own limit.
    if (opening.xref->as_sections()) {
        return opening.opening_decodes.alike_at(limit) && !opening.revisions->empty();
    }
    // A merged index: only one rebuilt from the object headers, where no
    // object is stored in an object stream. Its chain of sections was
    // either unreadable (then at any lower limit as well, and both openings
    // rebuild alike) or read and the index rebuilt for another cause, after
    // reading streams of the chain that are gone now: read the chain as an
    // opening first reads it, at both limits.
    const auto* merged = opening.xref->as_merged();
    if (!merged || !merged->map || !opening.revisions->empty()) return false;
    for (const auto& [number, entry] : *merged->map) {
        if (entry.as_compressed()) return false;
    }
    for (std::uint64_t at : {opening.decode_limit, limit}) {
        // Each probe is a throwaway document over the same file that takes over only the header
        // offset and version. One readable chain, at either limit, is enough for false.
        Document probe(opening.file, at);
        probe.header_offset = opening.header_offset;
        probe.version = opening.version;
        std::vector<std::string> notes;
        if (probe.read_xref_chain(notes)) return false;
    }
    return true;
}

LazyStructure::Slot* LazyStructure::slot(std::uint32_t number) const {
    // Numbers mostly run without gaps from the first: the slot as far from
    // the first as the number is tried before the search.
    if (!slots_.empty() && number >= slots_.front().number) {
        // With numbers 1 to 20, number 12 is guessed at index 11 and found at once. With 1, 2, 5,
        // number 5 is guessed at 4, past the end, and left to the search.
        const std::size_t guess = number - slots_.front().number;
        if (guess < slots_.size() && slots_[guess].number == number) return &slots_[guess];
    }
    auto it = std::lower_bound(slots_.begin(), slots_.end(), number,
                               [](const Slot& s, std::uint32_t n) { return s.number < n; });
    return it == slots_.end() || it->number != number ? nullptr : &*it;
}

// Both parts of the id must agree: if the document has object 12 at generation 0, a request for 12
// 1 gives null, as an unknown number does.
LazyStructure::Slot* LazyStructure::matching(ObjectId id) const {
    Slot* it = slot(id.number);
    if (!it) return nullptr;
    // The document is never edited, so a number's generation is looked up once.
    if (!it->generation_known) {
        it->generation = document_.generation(id.number);
        it->generation_known = true;
    }
    return it->generation == id.generation ? it : nullptr;
}

// Expects `load` to have set the slot to `Failed`, and changes that only on success. An object
// that could not be loaded or converted thus stays `Failed` and is not tried again, while
// `failed_` records it for the whole reader.
void LazyStructure::hold(Slot& slot, const dovel_cos::document::LoadResult& loaded) const {
    if (!loaded || !*loaded) {
        failed_ = true;
    } else if (auto c = convert(**loaded, 0)) {
        slot.object = std::move(*c);
        slot.fill = Fill::Held;
    } else {
        failed_ = true;
    }
}

std::optional<dovel_cos::document::MemberRead::Read> LazyStructure::read_member(
    void* slot, std::span<const std::uint8_t> data, std::size_t offset, std::span<const std::string_view> keys) {
    auto direct = parse_direct(data, offset);
    // The slot has not been touched yet, so the object can still arrive through the load result
    // and `hold`.
    if (!direct) return std::nullopt;
    dovel_cos::document::MemberRead::Read read{direct->highest, std::nullopt};
    // The requested entries are taken before the object is moved into the slot; afterwards
    // `direct->object` no longer has them to give.
    if (!keys.empty()) read.entries = cos_entries(direct->object, keys);
    auto* s = static_cast<Slot*>(slot);
    s->object = std::move(direct->object);
    s->fill = Fill::Held;
    return read;
}

dovel_cos::document::LoadResult LazyStructure::load(Slot& slot) const {
    // Set before reading, so a request for the same object made during its own load gets null
    // instead of starting the load again. `read_member` may turn it into `Held` before `try_get`
    // returns.
    slot.fill = Fill::Failed;
    // The slot keeps the object from here on: the COS store need not. A
    // member of an object stream is read straight into the slot where it
    // can be.
    const dovel_cos::document::UnkeptLoad unkept(slot.number);
    // This and `unkept` are named locals so that they live until `try_get` has returned; as
    // temporaries they would be gone before it ran.
    const dovel_cos::document::MemberRead direct(slot.number, &read_member, &slot);
    return document_.try_get(slot.number);
}

const Object* LazyStructure::held(ObjectId id) const {
    Slot* it = matching(id);
    if (!it) return nullptr;
    // A released object is loaded again on request; a failed one is not.
    if (it->fill == Fill::Unread || it->fill == Fill::Released) {
        auto loaded = load(*it);
        // `read_member` may have filled the slot already. Calling `hold` then would replace that
        // object, or record a failure if the result carries none.
        if (it->fill != Fill::Held) hold(*it, loaded);
    }
    return it->fill == Fill::Held ? &it->object : nullptr;
}

Result<const Object*> LazyStructure::get_object(ObjectId id) const {
    if (const Object* o = held(id)) return o;
    return std::unexpected(not_found(id));
}

// Asks `held` directly instead of `get_object`, so a missing object does not cost an `Error` that
// would only be thrown away.
const Object* LazyStructure::follow(const Object& object) const {
    const Object* cur = &object;
    std::uint32_t hops = 1;
    while (const ObjectId* id = cur->get_if<ObjectId>()) {
        const Object* got = held(*id);
        if (!got || hops == kLazyHopLimit) return nullptr;
        ++hops;
        cur = got;
    }
    return cur;
}

void LazyStructure::preload(std::span<const ObjectId> ids) const {
    std::vector<ObjectId> fresh;
    preload_fresh(ids, fresh);
}

// Loads objects in batches and converts each batch afterwards, adding to `fresh` the ids that
// ended up held. Failed ones are left out without an error to the caller, though `hold` still sets
// `failed_`.
void LazyStructure::preload_fresh(std::span<const ObjectId> ids, std::vector<ObjectId>& fresh) const {
    std::array<std::pair<Slot*, dovel_cos::document::LoadResult>, kPreloadBatch> batch;
    std::size_t held = 0;
    const auto convert_batch = [&] {
        for (std::size_t i = 0; i < held; ++i) {
            Slot& s = *batch[i].first;
            if (s.fill != Fill::Held) hold(s, batch[i].second);
            // Lets go of the loaded COS object now, rather than when the array entry is next
            // overwritten.
            batch[i].second = dovel_cos::document::LoadResult();
            if (s.fill == Fill::Held) fresh.push_back({s.number, s.generation});
        }
        held = 0;
    };
    for (const ObjectId& id : ids) {
        // Inside this loop `fresh` is the slot; `convert_batch` still appends to the vector
        // parameter of that name.
        Slot* fresh = matching(id);
        // Released objects are not brought back here, only on direct request. An id that occurs
        // twice is loaded once, because `load` has already changed its slot from `Unread`.
        if (!fresh || fresh->fill != Fill::Unread) continue;
        batch[held++] = {fresh, load(*fresh)};
        if (held == batch.size()) convert_batch();
    }
    // Converts the last, partly filled batch; with room for 4, ten new ids would go in runs of 4,
    // 4 and 2.
    convert_batch();
}

// Pointers obtained earlier for these ids must no longer be used for their contents: the slot now
// holds an empty object, and a later load writes a new one into the same place.
void LazyStructure::release(std::span<const ObjectId> ids) const {
    for (const ObjectId& id : ids) {
        Slot* s = matching(id);
        if (!s || s->fill != Fill::Held) continue;
        s->object = Object();
        s->fill = Fill::Released;
    }
}

bool LazyStructure::released(ObjectId id) const {
    const Slot* s = matching(id);
    return s && s->fill == Fill::Released;
}

std::size_t LazyStructure::held_count() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fill == Fill::Held; }));
}

bool LazyStructure::holds(ObjectId id) const {
    const Slot* s = matching(id);
    return s && s->fill == Fill::Held;
}

bool LazyStructure::repaired() const {
    return document_.notes && !document_.notes->empty() && !document_.prev_missing;
}

// An Encrypt entry in the trailer is enough, even when the document has no security state set up.
bool LazyStructure::encrypted() const {
    return document_.security != nullptr || trailer_.has("Encrypt");
}

// ---- whole-file document ----

Result<const Object*> WholeFile::get_object(ObjectId id) const {
    auto it = document_.objects.find(id);
    if (it == document_.objects.end()) return std::unexpected(not_found(id));
    // A stored object may itself be a reference, so the caller gets the end of the chain. The lazy
    // reader's `get_object` returns the object as stored.
    auto d = document_.dereference(it->second);
    if (!d) return std::unexpected(std::move(d.error()));
    return d->first;
}

bool WholeFile::encrypted() const {
    return document_.get_encrypted().has_value() || document_.encryption_state.has_value() ||
           document_.trailer.has("Encrypt");
}

const Object* WholeFile::follow(const Object& object) const {
    auto d = dereference(object);
    return d ? d->second : nullptr;
}

Result<Dereferenced> WholeFile::dereference(const Object& object) const {
    auto d = document_.dereference(object);
    if (!d) return std::unexpected(std::move(d.error()));
    // The document's pair has the object first and the id second, the reverse of `Dereferenced`.
    return Dereferenced{d->second, d->first};
}

// The inspection reader's own rules: the page's direct /Resources, then every
// referenced /Resources up the /Parent chain; a /Font value that is neither a
// dictionary nor a reference to one is skipped.
Result<std::vector<const Dictionary*>> WholeFile::page_resources(ObjectId page) const {
    auto res = document_.get_page_resources(page);
    if (!res) return std::unexpected(std::move(res.error()));
    std::vector<const Dictionary*> out;
    // The direct dictionary goes first so that its fonts take precedence in `add_fonts`; a
    // reference that gives no dictionary is passed over.
    if (res->direct) out.push_back(res->direct);
    for (const ObjectId& id : res->references) {
        if (auto d = document_.get_dictionary(id)) out.push_back(*d);
    }
    return out;
}

Result<std::vector<const Dictionary*>> WholeFile::page_font_dictionaries(ObjectId page) const {
    auto resources = page_resources(page);
    if (!resources) return std::unexpected(std::move(resources.error()));
    std::vector<const Dictionary*> out;
    auto collect = [&](const Dictionary& resources) {
        const Object* f = resources.find("Font");
        if (!f) return;
        const Dictionary* font_dict = f->get_if<Dictionary>();
        if (!font_dict) {
            if (!f->get_if<ObjectId>()) return;
            auto d = document_.dereference(*f);
            if (!d) return;
            font_dict = d->first->get_if<Dictionary>();
            if (!font_dict) return;
        }
        out.push_back(font_dict);
    };
    for (const Dictionary* r : *resources) collect(*r);
    return out;
}

// Entries that are neither a dictionary nor a reference to one are skipped, so one bad font does
// not cost the page its others. `try_emplace` keeps the first font stored under a name, which
// makes the order of calls decide between duplicates.
void WholeFile::add_fonts(const Dictionary& fonts, FontMap& out) const {
    for (const auto& e : fonts.entries()) {
        const Dictionary* font = e.value.get_if<Dictionary>();
        if (!font) {
            const ObjectId* id = e.value.get_if<ObjectId>();
            if (!id) continue;
            auto d = document_.get_dictionary(*id);
            if (!d) continue;
            font = *d;
        }
        out.try_emplace(e.key.str(), font);
    }
}

}  // namespace dovel_render::structure
