#include "lurra/syntax/xref.h"

#include "lurra/syntax/crypto.h"
#include "lurra/syntax/data.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::xref {

using reader::ReaderContext;

XRef XRef::from_map(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ObjectMap map,
                    bool repaired) {
    auto repr = std::make_shared<SomeRepr>();
    repr->dict_cache = std::make_shared<LockedDictCache>();
    repr->object_stream_indexes = std::make_shared<ObjectStreamIndexes>();
    repr->data = std::make_shared<data::Data>();
    repr->data->bytes = std::move(bytes);
    repr->table = std::make_shared<LockedMap>();
    repr->table->repr.map = std::move(map);
    repr->table->repr.repaired = repaired;
    return XRef(std::move(repr));
}

Bytes XRef::bytes() const { return repr_ ? repr_->data->view() : Bytes(); }

std::optional<std::pair<EntryType, bool>> XRef::lookup(ObjectIdentifier id) const {
    if (!repr_) return std::nullopt;
    std::shared_lock lock(repr_->table->lock);
    const MapRepr& m = repr_->table->repr;
    auto it = m.map.find(id);
    if (it == m.map.end()) return std::nullopt;
    return std::pair(it->second, m.repaired);
}

void XRef::repair() const {
    if (!repr_) return;
    std::unique_lock lock(repr_->table->lock);
    if (repr_->table->repr.repaired) return;
    repr_->table->repr.repaired = true;
    repr_->repairs.fetch_add(1, std::memory_order_relaxed);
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

std::optional<ObjRef> held_reference(const Reader& at, ObjectIdentifier id) {
    Reader r = at;
    auto h = ObjectIdentifier::read(r);
    if (!h || *h != id) return std::nullopt;
    r.skip_white_spaces_and_comments();
    return ObjRef::read(r);
}

std::optional<ObjectIdentifier> read_object_header(Reader& r) {
    const std::size_t start = r.pos;
    if (auto h = ObjectIdentifier::read(r)) return h;
    r.pos = start;
    auto num = object::read_i32(r);
    if (num) {
        r.skip_white_spaces_and_comments();
        if (object::Number::read(r)) {
            r.skip_white_spaces_and_comments();
            if (r.eat("obj")) return ObjectIdentifier{*num, 0};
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

    ReaderContext c1 = context;
    if (c1.is_shared()) {
        auto& d = c1.make_mut();
        d.object_id = id;
        d.in_content_stream = false;
        if (entry.kind == EntryType::Kind::InFile) d.in_object_stream = false;
    } else {
        c1.set_in_content_stream(false);
    }
    // Members of object streams are read once those streams are.
    if (entry.kind != EntryType::Kind::InFile) return FetchOutcome::Nothing;

    const Bytes file = bytes();
    Reader at(file);
    at.pos = entry.offset < file.size() ? static_cast<std::size_t>(entry.offset) : file.size();

    if (auto ref = held_reference(at, id)) {
        held = ref->id();
        return FetchOutcome::HeldReference;
    }

    auto repair_and_retry = [&] {
        repair();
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
                if (*h == id) return FetchOutcome::Value;
                if (!repaired) {
                    body.clear(body.out);
                    return repair_and_retry();
                }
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
    if (object::indirect::skip_indirect(r) || repaired) return FetchOutcome::Nothing;
    return repair_and_retry();
}

}  // namespace lurra_syntax::xref
