/*
 * Keeps a document's object map and turns an object number and generation into a value of the
 * wanted type. `make` builds the store from a map and trailer data, and installs any decryption
 * before it looks for the catalog and the page tree. A fetch copies the map entry under a shared
 * lock, then reads at the file offset or, through `fetch_member`, in a decoded object stream. When
 * an in-file entry leads to a wrong or broken object, the map is rebuilt once under the exclusive
 * lock and the fetch runs again. Copies of an XRef share one SomeRepr, so a repair reaches them
 * all.
 */
#include "lurra/syntax/xref.h"

#include "lurra/syntax/crypto.h"
#include "lurra/syntax/data.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref/object_stream.h"
#include "platform/resident.h"

#include <algorithm>

namespace lurra_syntax::xref {

using object::Dict;
using object::Name;
using reader::ReaderContext;

EntryMap::EntryMap(const ObjectMap& map) {
    for (const auto& [id, entry] : map) insert_or_assign(id, entry);
}

// Each identifier lives in exactly one of the two containers. Were it in both, `size` would count
// it twice and `find` would see only the slot.
void EntryMap::insert_or_assign(ObjectIdentifier id, EntryType entry) {
    if (id.num >= 0) {
        const auto n = static_cast<std::size_t>(id.num);
        if (n >= dense_.size()) {
            // Room only for a number below twice the entries held (this one
            // counted), so a far number cannot make the vector large.
            const std::size_t bound = std::max(DENSE_MIN, 2 * (size() + 1));
            // With ten entries held the bound is 1024, so number 5000 goes to the others.
            if (n < bound) {
                // Doubles the slots from a floor of 64. Without reserved room, a first entry
                // numbered 5 makes 64 slots, and number 100 after it makes 128.
                std::size_t want = std::min(bound, std::max<std::size_t>(64, 2 * dense_.size()));
                // Stopping at the capacity keeps this resize from reallocating what
                // `reserve_numbers` set aside.
                if (n < dense_.capacity()) want = std::min(want, dense_.capacity());  // the room reserved
                dense_.resize(std::max(n + 1, want));
            }
        }
        if (n < dense_.size()) {
            Slot& s = dense_[n];
            // An empty slot takes the entry unless the others already hold
            // it (stored while the number was past the vector).
            if (s.used ? s.generation == id.generation : others_.empty() || !others_.contains(id)) {
                // Only a slot that was empty adds to the count; storing the same identifier again
                // replaces its entry.
                if (!s.used) ++dense_count_;
                s = Slot{entry.offset, entry.stream_number, entry.index, id.generation, entry.kind, true};
                return;
            }
        }
    }
    others_.insert_or_assign(id, entry);
}

void EntryMap::reserve_numbers(std::int64_t first, std::uint64_t count) {
    if (first < 0 || count == 0) return;
    const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
    // Applies the same density rule as an insertion, with the coming rows counted as held. On an
    // empty map, numbers 0 to 4999 reserve 5000 slots, while 100 numbers from 9000 end at 9100,
    // past the bound of 1024, and reserve nothing.
    if (end <= dense_.capacity() || end > std::max<std::uint64_t>(DENSE_MIN, 2 * (size() + count))) return;
    dense_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end, RESERVE_MAX)));
}

void EntryMap::clear() {
    dense_.clear();
    dense_count_ = 0;
    others_.clear();
}

void EntryMap::swap(EntryMap& other) noexcept {
    dense_.swap(other.dense_);
    std::swap(dense_count_, other.dense_count_);
    others_.swap(other.others_);
}

ObjectMap EntryMap::to_map() const {
    ObjectMap out;
    out.reserve(size());
    for_each([&](ObjectIdentifier id, EntryType entry) { out.emplace(id, entry); });
    return out;
}

XRef XRef::from_map(PdfData bytes, ObjectMap map,
                    bool repaired) {
    return from_map(std::move(bytes), EntryMap(map), repaired);
}

// Leaves the decryptor, password, references and donor at their defaults; `make` fills them in
// afterwards.
XRef XRef::from_map(PdfData bytes, EntryMap map,
                    bool repaired) {
    auto repr = std::make_shared<SomeRepr>();
    repr->dict_cache = std::make_shared<LockedDictCache>();
    repr->object_stream_indexes = std::make_shared<ObjectStreamIndexes>();
    repr->data = std::make_shared<data::Data>(std::move(bytes));
    repr->table = std::make_shared<LockedMap>();
    repr->table->repr.map = std::move(map);
    repr->table->repr.repaired = repaired;
    return XRef(std::move(repr));
}

namespace {

// "1." and a digit 0 to 7, or "2.0"; only the first three bytes count.
std::optional<pdf::PdfVersion> version_of(Bytes b) {
    if (b.size() < 3) return std::nullopt;
    // The cast relies on Pdf10 to Pdf17 having the values 0 to 7: "1.4" gives 4, which is Pdf14.
    if (b[0] == '1' && b[1] == '.' && b[2] >= '0' && b[2] <= '7')
        return static_cast<pdf::PdfVersion>(b[2] - '0');
    if (b[0] == '2' && b[1] == '.' && b[2] == '0') return pdf::PdfVersion::Pdf20;
    return std::nullopt;
}

// The first /ID string: direct, or an indirect string; empty otherwise.
std::vector<std::uint8_t> first_id(const Dict& trailer) {
    auto ids = trailer.get<object::Array>("ID");
    if (!ids) return {};
    Reader r(ids->content);
    r.skip_white_spaces_and_comments();
    auto s = reader::read_resolved<object::String>(r, ids->context);
    if (!s) return {};
    return {s->bytes().begin(), s->bytes().end()};
}

// The trailer dictionary over `text`, read on the store.
std::optional<Dict> read_trailer(const XRef& store, Bytes text) {
    Reader r(text);
    return reader::read<Dict>(r, ReaderContext::make(store, false));
}

}  // namespace

std::optional<pdf::PdfVersion> version_from_bytes(Bytes b) { return version_of(b); }

std::expected<XRef, OpenFailure> XRef::make(PdfData data, EntryMap map, TrailerData trailer,
                                            bool repaired, Bytes password, std::shared_ptr<const DictDonor> donor) {
    XRef store = from_map(std::move(data), std::move(map), repaired);
    // The fields are written without a lock, which holds only because no other thread has the
    // store before it is returned.
    SomeRepr& repr = *store.repr_;
    repr.donor = std::move(donor);
    repr.password.assign(password.begin(), password.end());
    const ReaderContext context = ReaderContext::make(store, false);

    // With only a catalog identifier there is no trailer to read, so the decryptor, /Info
    // reference and catalog version stay unset.
    if (const auto* catalog_id = std::get_if<ObjectIdentifier>(&trailer)) {
        auto catalog = reader::resolve<Dict>(*catalog_id, context);
        if (!catalog) return std::unexpected(OpenFailure::Unreadable());
        auto pages = catalog->get_raw<Dict>("Pages");
        if (!pages || !pages->is_ref) return std::unexpected(OpenFailure::Unreadable());
        repr.root_ref = ObjRef{catalog_id->num, catalog_id->generation};
        repr.pages_ref = pages->ref;
        return store;
    }

    const Bytes text = std::get<Bytes>(trailer);
    // This read runs while the store has no decryptor, so the strings that set up decryption, such
    // as /ID, are taken as stored.
    auto first = read_trailer(store, text);
    if (!first) return std::unexpected(OpenFailure::Unreadable());
    if (auto encrypt = first->get<Dict>("Encrypt")) {
        const auto id = first_id(*first);
        auto d = crypto::decryptor(*encrypt, id, password);
        if (!d) return std::unexpected(OpenFailure::Decryption(d.error()));
        // A decryptor of kind None is dropped, so that `has_decryptor` is false and `decrypt`
        // returns plain copies.
        if (d->kind() != crypto::Decryptor::Kind::None)
            repr.decryptor = std::make_shared<const crypto::Decryptor>(std::move(*d));
    }
    // The trailer is read anew now that the decryptor, if any, is in place; the entries below come
    // from this dictionary, not from the first one.
    auto second = read_trailer(store, text);
    if (!second) return std::unexpected(OpenFailure::Unreadable());
    auto root = second->get_raw<Dict>("Root");
    // /Root and /Pages must be references, because the store keeps their identifiers; a direct
    // dictionary fails the opening.
    if (!root || !root->is_ref) return std::unexpected(OpenFailure::Unreadable());
    auto catalog = reader::resolve<Dict>(root->ref.id(), context);
    if (!catalog) return std::unexpected(OpenFailure::Unreadable());
    auto pages = catalog->get_raw<Dict>("Pages");
    if (!pages || !pages->is_ref) return std::unexpected(OpenFailure::Unreadable());
    repr.root_ref = root->ref;
    repr.pages_ref = pages->ref;
    // /Info and /Version are optional: a missing or unusable one leaves its field empty and the
    // document still opens.
    if (auto info = second->get_raw<Dict>("Info"); info && info->is_ref) repr.info_ref = info->ref;
    if (auto v = catalog->get<Name>("Version")) repr.catalog_version = version_of(v->bytes());
    return store;
}

std::vector<ListedObject> XRef::objects() const {
    std::vector<ListedObject> out;
    if (!repr_) return out;
    {
        // The lock covers only the walk over the map; the sorting below works on the copied list.
        std::shared_lock lock(repr_->table->lock);
        const EntryMap& m = repr_->table->repr.map;
        out.reserve(m.size());
        m.for_each([&](ObjectIdentifier id, EntryType entry) {
            if (entry.kind == EntryType::Kind::InFile) {
                out.push_back({id, entry.offset, 0});
                return;
            }
            // A member is placed at its container's offset: member 3 of a stream at 500 gets (500,
            // 3). If the container is absent or is itself compressed, UINT64_MAX puts the member
            // after everything found in the file.
            auto container = m.find(ObjectIdentifier{static_cast<std::int32_t>(entry.stream_number), 0});
            if (!container || container->kind != EntryType::Kind::InFile)
                out.push_back({id, UINT64_MAX, 0});
            else
                out.push_back({id, container->offset, entry.index});
        });
    }
    // The map's order is not the file's: sort by identifier first so that
    // ties come out the same on every run, then stably by position.
    std::sort(out.begin(), out.end(), [](const ListedObject& a, const ListedObject& b) {
        return std::pair(a.id.num, a.id.generation) < std::pair(b.id.num, b.id.generation);
    });
    // Must be stable to keep the identifier order among ties. A stream at 500 and its member 0
    // both have the key (500, 0), so the lower object number comes first.
    std::stable_sort(out.begin(), out.end(), [](const ListedObject& a, const ListedObject& b) {
        return std::pair(a.offset, a.index) < std::pair(b.offset, b.index);
    });
    // Generation is not compared: 7 0 and 7 1 at the same offset are neighbours after the sorts,
    // and only 7 0, the lower generation, remains.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const ListedObject& a, const ListedObject& b) {
                              return a.id.num == b.id.num && a.offset == b.offset && a.index == b.index;
                          }),
              out.end());
    return out;
}

Bytes XRef::bytes() const { return repr_ ? repr_->data->view() : Bytes(); }

std::optional<std::pair<EntryType, bool>> XRef::lookup(ObjectIdentifier id) const {
    if (!repr_) return std::nullopt;
    // The entry is copied so that the lock ends here. A fetch may go on to call `repair`, which
    // takes the same mutex exclusively and would block on a shared lock still held by its own
    // thread.
    std::shared_lock lock(repr_->table->lock);
    const MapRepr& m = repr_->table->repr;
    auto entry = m.map.find(id);
    if (!entry) return std::nullopt;
    return std::pair(*entry, m.repaired);
}

void XRef::repair(bool keep_sound) const {
    if (!repr_) return;
    std::unique_lock lock(repr_->table->lock);
    // Threads that met the same broken map wait at the lock; those after the first find the flag
    // set and return to use the new map.
    if (repr_->table->repr.repaired) return;
    repr_->table->repr.repaired = true;
    repr_->repairs.fetch_add(1, std::memory_order_relaxed);
    // The exclusive lock is held through the scan, so nothing the scan runs may look up an object
    // in this store. Only the scan's map is used; the root and page references found at opening
    // stay.
    ScanResult scan = fallback_xref_map_inner(repr_->data->file, ReaderContext::detached(), true,
                                              repr_->password);
    // Must come before the assignment below, since it reads the old map to correct the scanned
    // one.
    if (keep_sound) prefer_sound_entries(repr_->data->view(), repr_->table->repr.map, scan.map);
    repr_->table->repr.map = EntryMap(scan.map);
}

bool XRef::has_decryptor() const { return repr_ && repr_->decryptor; }

std::optional<std::vector<std::uint8_t>> XRef::decrypt(std::int32_t num, std::int32_t generation, Bytes data,
                                                       const DecryptTarget& target) const {
    if (!has_decryptor()) return std::vector<std::uint8_t>(data.begin(), data.end());
    return repr_->decryptor->decrypt(num, generation, data, target);
}

std::optional<object::dict::Dict> XRef::get(std::int32_t num, std::int32_t generation) const {
    const ReaderContext context = ReaderContext::make(*this, false);
    return reader::resolve<object::Dict>({num, generation}, context);
}

// For identifier 5 0, the bytes "5 0 obj 7 0 R" give the reference 7 0; a header with another
// number or generation gives nothing.
std::optional<ObjRef> held_reference(const Reader& at, ObjectIdentifier id) {
    Reader r = at;
    auto h = ObjectIdentifier::read(r);
    if (!h || *h != id) return std::nullopt;
    r.skip_white_spaces_and_comments();
    return ObjRef::read(r);
}

std::optional<ObjectIdentifier> read_object_header(Reader& r) {
    // "N G obj", or "N X obj" with any other number X, taken as generation
    // 0: one reading of the two numbers serves both.
    const std::size_t start = r.pos;
    auto num = object::read_i32(r);
    if (num) {
        r.skip_white_spaces_and_comments();
        if (auto second = object::Number::read(r)) {
            r.skip_white_spaces_and_comments();
            if (r.eat("obj")) {
                const std::int64_t g = second->as_i64();
                // A generation that does not fit 32 bits becomes 0 instead of failing the header:
                // "12 3000000000 obj" gives 12 0.
                const bool generation = g >= INT32_MIN && g <= INT32_MAX;
                return ObjectIdentifier{*num, generation ? static_cast<std::int32_t>(g) : 0};
            }
        }
    }
    r.pos = start;
    return std::nullopt;
}

FetchOutcome XRef::fetch_erased(ObjectIdentifier id, const ReaderContext& context, const BodyReader& body,
                                ObjectIdentifier& held) const {
    auto found = lookup(id);
    if (!found) return FetchOutcome::Nothing;
    const auto [entry, repaired] = *found;

    // The changes go to a copy of the context, so the caller's own flags stay as they were.
    ReaderContext c1 = context;
    if (c1.is_shared()) {
        auto& d = c1.make_mut();
        d.object_id = id;
        d.in_content_stream = false;
        if (entry.kind == EntryType::Kind::InFile) d.in_object_stream = false;
    } else {
        c1.set_in_content_stream(false);
    }
    if (entry.kind != EntryType::Kind::InFile) return fetch_member(id, entry, std::move(c1), body, held);

    const Bytes file = bytes();
    // A walk over every object of a mapped file keeps little of it resident.
    if (repr_->data->file.is_mapped()) dovel_platform::resident::count_read(file);
    Reader at(file);
    // An offset past the end is clamped, so 5000 in a file of 3000 bytes starts at 3000. The reads
    // then fail there, which leads to a repair if the map has had none.
    at.pos = entry.offset < file.size() ? static_cast<std::size_t>(entry.offset) : file.size();

    // Tried before the body is read as the wanted type; the reference goes back to the caller, so
    // following it costs no recursion here.
    if (auto ref = held_reference(at, id)) {
        held = ref->id();
        return FetchOutcome::HeldReference;
    }

    // Runs at most once per fetch: both calls require an entry looked up before a repair, and the
    // retry's lookup sees the repaired flag. No lock may be held here, since `repair` takes the
    // exclusive one.
    auto repair_and_retry = [&] {
        // One entry is wrong: the others the table names still hold.
        repair(true);
        return fetch_erased(id, c1, body, held);
    };

    // Strict reading.
    {
        Reader r = at;
        auto h = ObjectIdentifier::read(r);
        std::optional<ReaderContext> c2;
        if (h) c2 = object::indirect::enter_object(c1, *h);
        if (h && c2) {
            r.skip_white_spaces_and_comments();
            if (body.read(r, *c2, body.out)) {
                object::indirect::finish_indirect(r);
                // The value counts only if the header found is the one asked for; a readable
                // object under another header means that the entry is wrong.
                if (*h == id) return FetchOutcome::Value;
                if (!repaired) {
                    // The body read belongs to another object. Left in place, it would stay in the
                    // result if the retry ended in a held reference.
                    body.clear(body.out);
                    return repair_and_retry();
                }
                // After a rebuild the number alone decides: a request for 7 0 accepts an object
                // headed "7 1 obj".
                if (h->num == id.num) return FetchOutcome::Value;
                body.clear(body.out);
                return FetchOutcome::Nothing;
            }
        }
    }
    // Lenient reading, once the map was rebuilt.
    if (repaired) {
        Reader r = at;
        auto h = read_object_header(r);
        if (h && h->num == id.num) {
            if (auto c3 = object::indirect::enter_object(c1, id)) {
                r.skip_white_spaces_and_comments();
                if (body.read(r, *c3, body.out)) return FetchOutcome::Value;
            }
        }
    }
    // A sound object of another type, or a broken map.
    Reader r = at;
    // If an object can be skipped here, the body was merely not of the wanted type, which is no
    // reason to scan the whole file. Only a failed skip on a map not yet rebuilt leads to a
    // repair.
    if (object::indirect::skip_indirect(r) || repaired) return FetchOutcome::Nothing;
    return repair_and_retry();
}

FetchOutcome XRef::fetch_member(ObjectIdentifier id, EntryType entry, ReaderContext c1,
                                const BodyReader& body, ObjectIdentifier& held) const {
    const auto stream_id = ObjectIdentifier{static_cast<std::int32_t>(entry.stream_number), 0};
    // An entry that names itself as its container would otherwise send the read back to the same
    // entry.
    if (id == stream_id) return FetchOutcome::Nothing;
    auto container = lookup(stream_id);
    // The container must lie directly in the file, so object streams never nest and this path goes
    // one level deep.
    if (!container || container->first.kind != EntryType::Kind::InFile) return FetchOutcome::Nothing;

    auto decoded = repr_->data->get_with(stream_id, c1);
    if (!decoded) return FetchOutcome::Nothing;

    ObjectStreamIndexes& cache = *repr_->object_stream_indexes;
    // Two kinds of absence: an empty optional means no table is cached yet, a null pointer inside
    // it means that parsing failed earlier.
    std::optional<SharedMemberTable> table;
    {
        std::lock_guard lock(cache.lock);
        if (auto it = cache.tables.find(stream_id); it != cache.tables.end()) table = it->second;
    }
    if (!table) {
        // The guard lasts until the table is stored. The cache lock is not held meanwhile, because
        // fetching the stream's dictionary can come back into this store.
        auto guard = repr_->data->enter_loading(stream_id);
        if (!guard) return FetchOutcome::Nothing;
        auto f = fetch<Dict>(stream_id, c1);
        if (!f.is_value()) return FetchOutcome::Nothing;
        auto n = f.value->get<std::uint64_t>("N");
        if (!n) return FetchOutcome::Nothing;
        auto first = f.value->get<std::uint64_t>("First");
        if (!first) return FetchOutcome::Nothing;
        SharedMemberTable built;
        // A failed parse leaves `built` null, and that null is cached too, so later fetches of the
        // stream's members do not parse it again. A missing /N or /First returns earlier and
        // caches nothing.
        if (auto parsed = read_object_stream_index(*n, *first, *decoded))
            built = std::make_shared<const MemberTable>(std::move(*parsed));
        std::lock_guard lock(cache.lock);
        // If another thread stored a table in the meantime, try_emplace keeps that one and both
        // threads use it.
        table = cache.tables.try_emplace(stream_id, std::move(built)).first->second;
    }
    if (!*table) return FetchOutcome::Nothing;

    // Moves only this call's pointer; the cache keeps its own share of the table.
    const ObjectStream os = ObjectStream::with_offsets(*decoded, std::move(c1), std::move(*table));
    if (auto ref = os.reference(entry.index)) {
        held = ref->id();
        return FetchOutcome::HeldReference;
    }
    // `take_dict` is set only when a Dict is wanted. If the donor has no dictionary for this
    // identifier, or `read_again` gives nothing, the ordinary read below takes over.
    if (body.take_dict && repr_->donor) {
        if (const Dict* earlier = repr_->donor->find(id)) {
            if (auto again = os.read_again(entry.index, *earlier)) {
                body.take_dict(std::move(*again), body.out);
                repr_->donated.fetch_add(1, std::memory_order_relaxed);
                return FetchOutcome::Value;
            }
        }
    }
    // A member that cannot be read is simply Nothing: unlike the in-file path, this one does not
    // call `repair` itself.
    return os.read_with(entry.index, body) ? FetchOutcome::Value : FetchOutcome::Nothing;
}

}  // namespace lurra_syntax::xref
