#include "cos/full_save.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "crypt/handler.h"
#include "cos/freed_pages.h"
#include "cos/save_memo.h"
#include "cos/security.h"
#include "cos/xref_out.h"
#include "platform/populate.h"

namespace dovel_cos::writer {

using document::Document;
using document::ObjectReader;
using document::SharedObject;
using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;

namespace {

// Output bytes counted for each object beyond its stream data when sizing the
// new file's buffer: its number, dictionary and cross-reference entry.
constexpr std::size_t kBytesPerObject = 96;

void put(std::string_view s, Buffer& out) { out.insert(out.end(), s.begin(), s.end()); }

bool keyless(const Document& doc) { return doc.security && !doc.security->has_key(); }

bool renumbering_breaks(dovel_crypt::Method m) {
    return m == dovel_crypt::Method::Rc4 || m == dovel_crypt::Method::AesV2;
}

// The crypt filter a stream names for itself (/Filter Crypt with /Name in
// its parameters), direct values only; "Identity" when it names none.
std::optional<std::string> own_crypt_filter(const Dict& d) {
    const Object* f = d.get("Filter");
    std::optional<std::size_t> at;
    if (f && f->is_name("Crypt")) at = 0;
    if (const Array* a = f ? f->as_array() : nullptr; a && a->size() < 10) {
        for (std::size_t i = 0; i < a->size() && !at; ++i)
            if ((*a)[i].is_name("Crypt")) at = i;
    }
    if (!at) return std::nullopt;
    const Object* p = d.get("DecodeParms");
    const Dict* parms = nullptr;
    if (const Array* a = p ? p->as_array() : nullptr; a && *at < a->size()) parms = (*a)[*at].as_dict();
    if (p && p->as_dict() && *at == 0) parms = p->as_dict();
    auto name = parms ? parms->name("Name") : std::nullopt;
    return name ? std::string(*name) : std::string(dovel_crypt::kIdentityName);
}

// Whether a stream of a document opened without its key keeps its stored
// (still encrypted) bytes.
bool reads_as_stored(const dovel_crypt::SecurityHandler& h, const Dict& d) {
    using dovel_crypt::Method;
    Method m;
    if (h.dict().v < 4) m = Method::Rc4;
    else if (auto own = own_crypt_filter(d)) m = h.methods().get(*own);
    else if (d.name("Type") == "EmbeddedFile") m = h.methods().embedded_files();
    else m = h.methods().streams();
    return m != Method::Identity;
}

CosError keyless_error(const char* what) {
    return CosError::unsupported_security(fmt::format(fmt::runtime(kKeylessTemplate), what));
}

std::unordered_set<std::uint32_t> encryption_closure(ObjectReader& reader, const Dict& trailer,
                                                     const RenumberMap& map) {
    std::unordered_set<std::uint32_t> closure;
    const Object* e = trailer.get("Encrypt");
    if (!e) return closure;
    std::vector<ObjRef> stack;
    collect_refs(*e, stack);
    while (!stack.empty()) {
        ObjRef r = stack.back();
        stack.pop_back();
        const std::uint32_t number = map.number(r);
        if (number == 0 || !closure.insert(number).second) continue;
        collect_refs(*reader.get(r.num, r.generation), stack);
    }
    return closure;
}

// Bytes to expect in the new file: the source file's size (or a share for
// every object, when more) and the stream data held apart from the file,
// which is all of a document built in memory such as a combined one; never
// more than kMaxOutputReserve. It sizes the first chunk of the writer's own
// bytes.
std::size_t output_estimate(std::size_t file_size, const SaveOrder& order) {
    const std::size_t from_file = std::max(file_size + file_size / 16, order.order.size() * kBytesPerObject);
    const std::size_t held = order.stream_bytes + order.stream_bytes / 16;
    return std::min(from_file + held + 4096, kMaxOutputReserve);
}

// Bytes of the writer's own output gathered in one chunk before the next
// one begins.
constexpr std::size_t kOwnChunk = 262144;
// Stream data at least this long is placed by reference to the bytes the
// stream holds rather than copied among the writer's own bytes.
constexpr std::size_t kSharedDataMin = 256;

// Files at least this long are joined only after the pages of the memory
// the save freed have gone back to the system: the objects the save let go
// and its tables lie among blocks still held (the stream data being
// joined), so one buffer of the file's size can't be placed there, but
// their pages can be given back.
constexpr std::size_t kReleaseBeforeJoin = 1048576;

// While a handed-over document is written, the pages its let-go objects
// held go back to the system now and then instead of all at the end, so
// the file's bytes and the save's tables do not come on top of them: after
// every kReleasesPerTrim objects, or every 1/kTrimsPerSave of the document
// when that is more (the work of one return grows with the heap).
constexpr std::size_t kReleasesPerTrim = 256;
constexpr std::size_t kTrimsPerSave = 16;


// The new file as it is written: the bytes the writer makes (numbers,
// dictionaries, the cross-reference section) in chunks, and the data of
// the streams, which the objects already hold, kept by reference with the
// place it takes. Joined only at the end into one buffer of the exact size,
// so that the output is neither grown by doubling nor trimmed by a copy.
class Body {
public:
    explicit Body(std::size_t first_chunk) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::min(first_chunk, kOwnChunk));
    }

    Rows rows;

    // The writer's own bytes go here.
    Buffer& out() { return chunks_.back(); }
    // Bytes written so far: the offset of the next one.
    std::uint64_t offset() const { return sealed_ + chunks_.back().size() + shared_bytes_; }

    // Writes object `number` (generation 0) at the current offset, recording
    // its row.
    void write(std::uint32_t number, const Object& object) {
        place(number, object, [&](Buffer& own) { return write_indirect_around_data(number, 0, object, own); });
    }
    // Writes `object` renumbered by `order` as object `number`, as write()
    // writes its renumbered copy (`renumbered`), without making the copy.
    void write_renumbered(std::uint32_t number, const Object& object, const SaveOrder& order) {
        place(number, object, [&](Buffer& own) {
            return write_renumbered_indirect(object, order.map, order.hoist, number, own);
        });
    }

private:
    // Records the row of object `number`, then lets `head` write it to the
    // own bytes, leaving out a stream's data, which goes where `head` says.
    template <class Head>
    void place(std::uint32_t number, const Object& object, Head&& head) {
        rows.set(number, Row::in_use(offset(), 0));
        Buffer& own = chunks_.back();
        const std::optional<std::size_t> at = head(own);
        if (at) {
            const object::Stream& s = *object.as_stream();
            const auto data = s.data.view();
            if (data.size() < kSharedDataMin) {
                own.insert(own.begin() + static_cast<std::ptrdiff_t>(*at), data.begin(), data.end());
            } else {
                // The stream's closing lines move to the chunk's end again
                // after the data's place.
                shared_.push_back({sealed_ + *at, s.data});
                shared_bytes_ += data.size();
            }
        }
        if (own.size() >= kOwnChunk) {
            sealed_ += own.size();
            chunks_.emplace_back();
            chunks_.back().reserve(kOwnChunk + kOwnChunk / 8);
        }
    }

public:
    // The file's bytes so far, in order.
    std::vector<std::span<const std::uint8_t>> pieces() const {
        std::vector<std::span<const std::uint8_t>> list;
        walk([&](std::span<const std::uint8_t> p) { list.push_back(p); }, [](std::size_t, std::uint64_t) {},
             [](std::size_t) {});
        return list;
    }

    // The whole file in one buffer of its exact size; each chunk and stream
    // reference is let go once copied. With `returning`, the pages of the
    // stream data let go (held by nothing else once the document was handed
    // over) go back to the system as the copying goes on.
    Buffer join(bool returning) && {
        // The cross-reference section is written: its rows are not needed.
        rows.release();
        if (offset() >= kReleaseBeforeJoin) release_freed_pages();
        Buffer out;
        out.reserve(offset());
        // The new file's pages made at once, not a fault each as they fill.
        dovel_platform::populate::for_writing(out.data(), out.capacity());
        const std::size_t trim_every = std::max(kReleasesPerTrim, shared_.size() / kTrimsPerSave);
        walk([&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); },
             [&](std::size_t chunk, std::uint64_t) { Buffer().swap(chunks_[chunk]); },
             // Data a handed-over document alone held goes as soon as it is
             // copied.
             [&](std::size_t shared) {
                 // A mapped source's pages of the data copied are not read
                 // again by the save.
                 const bytes::Bytes& data = shared_[shared].data;
                 data.buffer().drop_resident(data.view());
                 shared_[shared].data = {};
                 if (returning && (shared + 1) % trim_every == 0) release_freed_pages();
             });
        return out;
    }

private:
    struct Shared {
        std::uint64_t own_at;  // among the writer's own bytes
        bytes::Bytes data;
    };

    // Calls `piece` with the file's bytes in order, `copied(k)` after the
    // data of stream reference k and `done(i, end)` after the last piece of
    // chunk i, whose own bytes end at `end`.
    template <class Piece, class Done, class Copied>
    void walk(Piece&& piece, Done&& done, Copied&& copied) const {
        std::size_t next = 0;
        std::uint64_t start = 0;
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const Buffer& chunk = chunks_[c];
            const std::uint64_t end = start + chunk.size();
            std::uint64_t from = start;
            for (; next < shared_.size() && shared_[next].own_at <= end; ++next) {
                const std::uint64_t at = shared_[next].own_at;
                if (at > from) piece(std::span(chunk.data() + (from - start), at - from));
                piece(shared_[next].data.view());
                copied(next);
                from = at;
            }
            if (end > from) piece(std::span(chunk.data() + (from - start), end - from));
            done(c, end);
            start = end;
        }
    }

    std::vector<Buffer> chunks_;
    std::uint64_t sealed_ = 0;  // own bytes in the chunks before the last
    std::vector<Shared> shared_;
    std::uint64_t shared_bytes_ = 0;
};

// Object `number` of the new file renumbered, its nested streams replaced by
// references to the entries that follow it when the order has them.
Object renumbered(const SaveOrder& order, const Object& o, std::uint32_t number) {
    return order.hoist ? renumber_hoisting(o, order.map, number) : renumber(o, order.map);
}

// The k-th stream nested in object `e`, renumbered for writing as object
// `number`.
std::expected<Object, CosError> nested_written(ObjectReader& reader, const SaveOrder& order,
                                               const OrderEntry& e, std::uint32_t number) {
    auto got = reader.try_get(e.num, e.generation);
    if (!got) return std::unexpected(got.error());
    const Object* s = nested_stream(**got, e.nested);
    if (!s) {
        return std::unexpected(CosError::syntax(
            fmt::format("object {} read differently while saving; nothing was written", e.num), 0));
    }
    return renumber_hoisting(prepared(reader, std::nullopt, number, 0, *s), order.map,
                             number - e.nested, e.nested);
}

// The object the ordering kept, else the memo's reading of it when that is
// one a fresh read would accept (null: read it afresh).
SharedObject remembered(ObjectReader& reader, SaveMemo* memo, const OrderEntry& e, SharedObject kept) {
    if (kept || !memo) return kept;
    auto got = memo->try_get(reader, e.num, e.generation);
    if (!got || (*got)->is_null() || ((*got)->as_stream() != nullptr) != e.is_stream) return nullptr;
    return *got;
}

// Whether the trailer's /ID is read through references.
bool indirect_id(const Dict& trailer) {
    const Object* id = trailer.get("ID");
    if (!id) return false;
    const Array* a = id->as_array();
    return !a || std::any_of(a->begin(), a->end(), [](const Object& o) { return o.as_ref().has_value(); });
}

// Whether a save lets the document's objects go once written: a document
// handed over, unencrypted, read by nothing but this save (the trailer's
// /ID must not need to be read at the end).
bool lets_go(const Document& doc, const Dict& source, const WriteOptions& options, bool handed_over) {
    return handed_over && !doc.security && !output_handler(doc) && !options.memo && !indirect_id(source);
}

// What a save of a handed-over document still owes to objects already
// written: the source numbers whose nested streams are written as entries
// of their own, with the entries of each not yet written.
class LetGo {
public:
    LetGo(const ObjectReader& reader, const SaveOrder& order, const Dict& source, const WriteOptions& options,
          bool handed_over) {
        const Document& doc = reader.document();
        enabled_ = lets_go(doc, source, options, handed_over);
        if (!enabled_) return;
        trim_every_ = std::max(kReleasesPerTrim, order.order.size() / kTrimsPerSave);
        for (const OrderEntry& e : order.order)
            if (e.nested) ++owed_[e.num];
        for (auto& [num, count] : owed_) ++count;  // the entry of the object itself
    }

    // Entry `e` is written: its object goes once nothing else needs it.
    void written(ObjectReader& reader, const OrderEntry& e) {
        if (!enabled_) return;
        if (auto it = owed_.find(e.num); it != owed_.end() && --it->second > 0) return;
        let_go(reader.document_mut(), e.num);
        if (++released_ % trim_every_ == 0) release_freed_pages();
    }

private:
    // The handle's edit of `num` now holds nothing; a later read of it
    // would see Null and refuse, never write something else.
    static void let_go(Document& doc, std::uint32_t num) {
        static const SharedObject kReleased = std::make_shared<const Object>();
        auto it = doc.overlay.find(num);
        if (it == doc.overlay.end()) return;
        if (const auto* s = it->second.as_stored()) {
            doc.overlay.insert_or_assign(num, document::state::Slot{document::state::Slot::Stored{s->generation, kReleased}});
        } else if (const auto* r = it->second.as_repaired()) {
            doc.overlay.insert_or_assign(
                num, document::state::Slot{document::state::Slot::Repaired{r->generation, r->alternate, kReleased}});
        }
    }

    bool enabled_ = false;
    std::size_t released_ = 0;
    std::size_t trim_every_ = kReleasesPerTrim;
    std::unordered_map<std::uint32_t, std::uint32_t> owed_;
};

std::expected<void, CosError> write_direct(ObjectReader& reader, const SaveOrder& order,
                                           std::size_t i, SharedObject kept, SaveMemo* memo, Body& body,
                                           LetGo& let_go) {
    const OrderEntry& e = order.order[i];
    const auto number = static_cast<std::uint32_t>(i + 1);
    if (e.nested) {
        auto ready = nested_written(reader, order, e, number);
        if (!ready) return std::unexpected(ready.error());
        body.write(number, *ready);
        let_go.written(reader, e);
        return {};
    }
    {
        auto obj = written_object(reader, e.num, e.generation, e.is_stream,
                                  remembered(reader, memo, e, std::move(kept)));
        if (!obj) return std::unexpected(obj.error());
        if (!reader.document().output_handler() && !order.pages.fixes(e.num)) {
            // Unencrypted and without a page-tree fix: the renumbered copy
            // would be written as it is.
            body.write_renumbered(number, **obj, order);
        } else {
            Object ready = renumbered(order, prepared(reader, e.num, number, 0, **obj), number);
            fix_page_tree_node(order.pages, e.num, ready);
            body.write(number, ready);
        }
    }
    let_go.written(reader, e);
    return {};
}

// Writes the batch as one object stream, numbered `next` (then advanced).
std::expected<void, CosError> flush_batch(ObjectReader& reader, ObjectStreamBatch& batch,
                                          std::uint32_t& next, Body& body, SaveMemo* memo,
                                          std::pair<std::size_t, bytes::Bytes>* packed = nullptr) {
    const std::uint32_t number = next;
    auto stream = batch.take(reader, next, memo, packed);
    if (!stream) return std::unexpected(stream.error());
    if (*stream) body.write(number, **stream);
    return {};
}

// The number each reference of `object` is written as under `map` (0: left
// out), in the walk's order, appended to `out`: all that its written text
// takes from the renumbering.
void note_numbers(SaveMemo& memo, const SharedObject& object, const RenumberMap& map,
                  std::vector<std::pair<ObjRef, std::uint32_t>>& out) {
    std::size_t nested = 0;
    std::vector<ObjRef> walked;
    const std::vector<ObjRef>* refs = memo.refs(object, nested);
    if (!refs) {
        collect_refs(*object, walked);
        refs = &walked;
    }
    for (const ObjRef& r : *refs) {
        out.emplace_back(r, map.number(r));
    }
}

// The object stream the memo kept whose members are the deferred entries
// from `at` on, written under the same numbers from the same renumbering,
// written again from its kept data; the members it covered, 0 when none
// fits (nothing is written then).
std::expected<std::size_t, CosError> write_kept_batch(ObjectReader& reader, SaveOrder& order,
                                                      const std::vector<std::size_t>& deferred, std::size_t at,
                                                      std::uint32_t& next, SaveMemo& memo, Body& body,
                                                      LetGo& let_go) {
    const std::size_t first_index = deferred[at];
    const SharedObject& first = order.kept[first_index];
    if (!first) return 0;
    const SaveMemo::KeptBatch* kept = memo.batch(first, static_cast<std::uint32_t>(first_index + 1));
    if (!kept || kept->hoist != order.hoist || at + kept->members.size() > deferred.size()) return 0;
    for (std::size_t k = 0; k < kept->members.size(); ++k) {
        const std::size_t i = deferred[at + k];
        const auto& [object, base] = kept->members[k];
        if (base != i + 1 || order.kept[i] != object || order.pages.fixes(order.order[i].num)) return 0;
    }
    for (const auto& [ref, number] : kept->numbers) {
        if (order.map.number(ref) != number) return 0;
    }
    const std::uint32_t number = next;
    for (std::size_t k = 0; k < kept->members.size(); ++k)
        ObjectStreamBatch::add_row(body.rows, kept->members[k].second, number, static_cast<std::uint32_t>(k));
    auto stream = ObjectStreamBatch::packed_stream(reader, next, static_cast<std::uint32_t>(kept->members.size()),
                                                   kept->first, kept->data);
    if (!stream) return std::unexpected(stream.error());
    body.write(number, *stream);
    const std::size_t covered = kept->members.size();
    for (std::size_t k = 0; k < covered; ++k) {
        const std::size_t i = deferred[at + k];
        order.kept[i].reset();
        let_go.written(reader, order.order[i]);
    }
    memo.count_batch_hit();
    return covered;
}

std::expected<std::uint32_t, CosError> write_object_streams(ObjectReader& reader,
                                                            SaveOrder& order,
                                                            const std::vector<std::size_t>& deferred,
                                                            SaveMemo* memo, Body& body, LetGo& let_go,
                                                            bool strongest, bool uncompressed) {
    auto next = static_cast<std::uint32_t>(order.order.size() + 1);
    ObjectStreamBatch batch;
    batch.strongest = strongest;
    batch.uncompressed = uncompressed;
    if (strongest || uncompressed) memo = nullptr;
    Buffer text;
    // The stream being filled, as the memo would keep it; abandoned when a
    // member's text depends on more than the renumbering.
    SaveMemo::KeptBatch filling;
    bool keepable = memo != nullptr;
    std::size_t next_text = 0;  // in order.texts
    for (std::size_t at = 0; at < deferred.size(); ++at) {
        if (memo && batch.count == 0) {
            auto covered = write_kept_batch(reader, order, deferred, at, next, *memo, body, let_go);
            if (!covered) return std::unexpected(covered.error());
            if (*covered) {
                at += *covered - 1;
                continue;
            }
        }
        const std::size_t i = deferred[at];
        const OrderEntry& e = order.order[i];
        while (next_text < order.texts.size() && order.texts[next_text].entry < i) ++next_text;
        // Only a member the order kept, written as itself from the
        // renumbering alone, is known again by its object.
        bool member_known = false;
        SharedObject held = memo ? order.kept[i] : nullptr;
        text.clear();
        if (next_text < order.texts.size() && order.texts[next_text].entry == i) {
            // Kept as its text by the order: its object is gone.
            write_text(order, order.texts[next_text], text);
        } else {
            auto obj = written_object(reader, e.num, e.generation, false,
                                      remembered(reader, memo, e, std::move(order.kept[i])));
            if (!obj) return std::unexpected(obj.error());
            if (order.pages.fixes(e.num)) {
                Object ready = renumbered(order, **obj, static_cast<std::uint32_t>(i + 1));
                fix_page_tree_node(order.pages, e.num, ready);
                serialize(ready, text);
            } else if (const auto base = static_cast<std::uint32_t>(i + 1);
                       !memo || !memo->text(*obj, base, order.hoist, order.map, text)) {
                text.clear();
                NumberSpots spots;
                write_renumbered(**obj, order.map, order.hoist, base, text, memo ? &spots : nullptr);
                if (memo) memo->keep_text(*obj, base, order.hoist, order.map, text, spots);
            }
            member_known = memo && !order.pages.fixes(e.num) && held && held == *obj;
            obj->reset();  // nothing of it is held past its text
        }
        let_go.written(reader, e);
        if (batch.full_before(text.size() + 1)) {
            if (auto f = flush_batch(reader, batch, next, body, memo); !f) return std::unexpected(f.error());
            // That stream ended for want of room for this member: what ended
            // it depends on more than its members. The next one starts here.
            filling = {};
            keepable = memo != nullptr;
        }
        if (!member_known) keepable = false;
        if (keepable) {
            filling.members.emplace_back(held, static_cast<std::uint32_t>(i + 1));
            note_numbers(*memo, held, order.map, filling.numbers);
        }
        batch.add(static_cast<std::uint32_t>(i + 1), text, next, body.rows);
        if (batch.full()) {
            std::pair<std::size_t, bytes::Bytes> packed;
            if (auto f = flush_batch(reader, batch, next, body, memo, &packed); !f) return std::unexpected(f.error());
            if (keepable && !filling.members.empty()) {
                filling.hoist = order.hoist;
                filling.first = packed.first;
                filling.data = std::move(packed.second);
                memo->keep_batch(std::move(filling));
            }
            filling = {};
            keepable = memo != nullptr;
        }
    }
    if (auto f = flush_batch(reader, batch, next, body, memo); !f) return std::unexpected(f.error());
    if (next == kMaxObjectNumber) return std::unexpected(too_many_objects());
    return next;
}

void finish_classic(Body& body, Dict& trailer, std::size_t order_length) {
    trailer.set("Size", Object(order_length + 1));
    TableRows table;
    for (const auto& [number, row] : body.rows) table.emplace_hint(table.end(), number, TableRow{row.field2, 0, true});
    body.rows.release();
    const std::uint64_t xref_at = body.offset();
    write_xref_table(body.out(), table, true);
    put("trailer\n", body.out());
    write_dict(trailer, body.out());
    write_file_end(body.out(), xref_at);
}

}  // namespace

std::shared_ptr<const dovel_crypt::SecurityHandler> output_handler(const Document& doc) {
    return doc.security_changed ? doc.output_security : doc.security;
}

std::expected<void, CosError> keyless_check(const Document& doc) {
    if (!keyless(doc)) return {};
    if (doc.security_changed || !doc.trailer.contains("Encrypt"))
        return std::unexpected(keyless_error(kKeylessSecurityFixed));
    for (const auto& [_, slot] : doc.overlay) {
        const SharedObject* o = slot.object();
        const object::Stream* s = o ? (*o)->as_stream() : nullptr;
        if (s && reads_as_stored(*doc.security, s->dict))
            return std::unexpected(keyless_error(kKeylessEmbeddedFile));
    }
    return {};
}

std::expected<void, CosError> save_allowed(const Document& doc) {
    if (doc.decode_limit < document::kMaxDecodeLimit)
        return std::unexpected(CosError(CosError::ReadOnlyLimited{}));
    return keyless_check(doc);
}

std::string header_version(const std::string& version, bool object_streams) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string v = version.size() >= 3 && digit(version[0]) && version[1] == '.' && digit(version[2])
                        ? version.substr(0, 3)
                        : std::string("1.7");
    if (object_streams && v < "1.5") v = "1.5";
    return v;
}

Object prepared(ObjectReader& reader, std::optional<std::uint32_t> source, std::uint32_t number,
                std::uint16_t generation, Object object) {
    return security::for_output(reader.document(), source, number, generation, std::move(object));
}

std::expected<SharedObject, CosError> written_object(ObjectReader& reader, std::uint32_t num,
                                                     std::uint16_t generation, bool is_stream,
                                                     SharedObject kept) {
    if (kept) return kept;
    auto got = reader.try_get(num, generation);
    if (!got) return std::unexpected(got.error());
    if ((*got)->is_null() || ((*got)->as_stream() != nullptr) != is_stream) {
        return std::unexpected(CosError::syntax(
            fmt::format("object {} read differently while saving; nothing was written", num), 0));
    }
    return *got;
}

namespace {

bool holds_stream(const Object& o) {
    if (o.as_stream()) return true;
    if (const Array* a = o.as_array()) return std::any_of(a->begin(), a->end(), holds_stream);
    if (const Dict* d = o.as_dict()) {
        return std::any_of(d->begin(), d->end(), [](const auto& e) { return holds_stream(e.second); });
    }
    return false;
}

// The stream's dictionary in its place, when `o` is a stream.
bool unstream_in_place(Object& o) {
    object::Stream* s = o.as_stream_mut();
    if (!s) return false;
    Dict d = std::move(s->dict);
    o = Object(std::move(d));
    return true;
}

void streams_as_dictionaries_in(Dict& d);

void streams_as_dictionaries_in(Object& o) {
    unstream_in_place(o);
    if (Array* a = o.as_array_mut()) {
        for (Object& e : *a) streams_as_dictionaries_in(e);
    } else if (Dict* d = o.as_dict_mut()) {
        streams_as_dictionaries_in(*d);
    }
}

void streams_as_dictionaries_in(Dict& d) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : d)
        if (holds_stream(v)) keys.emplace_back(k);
    for (const std::string& k : keys)
        if (Object* v = d.get_mut(k)) streams_as_dictionaries_in(*v);
}

}  // namespace

void trailer_streams_as_dictionaries(Dict& trailer) { streams_as_dictionaries_in(trailer); }

Dict full_save_trailer(ObjectReader& reader, const Dict& source, const RenumberMap& map,
                       const WriteOptions& options, WrittenPieces written) {
    const Document& doc = reader.document();
    const bool encrypted = output_handler(doc) != nullptr;
    Dict t;
    for (const char* key : {"Root", "Info", "Encrypt"}) {
        const Object* v = source.get(key);
        auto r = v ? v->as_ref() : std::nullopt;
        if (!r) continue;
        if (const std::uint32_t number = map.number(*r); number != 0) t.set(key, Object::reference(number, 0));
    }
    if (const Object* e = source.get("Encrypt"); e && e->as_dict()) t.set("Encrypt", renumber(*e, map));
    // Dropping a direct information dictionary would lose the document's
    // metadata: it is written as its renumbered copy.
    if (const Object* i = source.get("Info"); i && i->as_dict()) t.set("Info", renumber(*i, map));
    if (const Object* id = source.get("ID")) {
        const Array* a = id->as_array();
        bool direct = a && std::none_of(a->begin(), a->end(), [](const Object& o) { return o.as_ref().has_value(); });
        t.set("ID", direct ? *id : direct_id(doc, *id));
    }
    for (const auto& [k, v] : source) {
        if (trailer_key_rewritten(k)) continue;
        Object value = renumber(v, map);
        if (!value.is_null()) t.set(std::string(k), std::move(value));
    }
    trailer_streams_as_dictionaries(t);
    if (!encrypted) ensure_id_over(t, options.id_seed, written);
    if (doc.fresh_id) {
        Object fresh(fresh_identifier_over(options, written));
        if (!encrypted) {
            t.set("ID", Object(Array{fresh, fresh}));
        } else {
            const Array* a = t.get("ID") ? t.get("ID")->as_array() : nullptr;
            Object first = a && !a->empty() && (*a)[0].as_string() ? (*a)[0] : Object(object::PdfString({}, true));
            t.set("ID", Object(Array{first, fresh}));
        }
    }
    return t;
}

namespace {

// Refusals made before anything is read.
std::expected<void, CosError> full_save_allowed(const Document& doc) {
    if (auto ok = save_allowed(doc); !ok) return std::unexpected(ok.error());
    if (keyless(doc)) {
        const dovel_crypt::Methods& m = doc.security->methods();
        bool breaks = renumbering_breaks(m.strings()) || renumbering_breaks(m.streams()) ||
                      renumbering_breaks(m.embedded_files());
        for (const auto& [_, method] : m.table()) breaks = breaks || renumbering_breaks(method);
        if (breaks) return std::unexpected(CosError::unsupported_security(kKeylessRenumbering));
    }
    return {};
}

// A stream that stands directly where the page walk wants a reference (the
// catalog's /Pages, a node's /Kids, one of the kids) is no part of the page
// tree: the walk passes it by. Hoisted into an object of its own it would
// become a reference that the walk follows, and the saved file would read
// pages the document never had (a broken dictionary can parse on into a
// stream there). Such a stream is written as its dictionary instead, in the
// writer's copy of the document.
namespace {

bool any_stream_in(const Array& kids) {
    return std::any_of(kids.begin(), kids.end(), [](const Object& k) { return k.as_stream() != nullptr; });
}

// A copy of `kids` with every kid that is a stream made its dictionary.
Object unstreamed_kids(const Array& kids) {
    Object out(kids);
    for (Object& k : *out.as_array_mut()) unstream_in_place(k);
    return out;
}

Dict* tree_dict_mut(Object& o) {
    if (object::Stream* s = o.as_stream_mut()) return &s->dict;
    return o.as_dict_mut();
}

// `object` with its entry `key` replaced by what `change` makes of it.
Object with_entry_changed(const Object& object, std::string_view key, const std::function<void(Object&)>& change) {
    Object copy = object;
    if (Dict* d = tree_dict_mut(copy)) {
        if (Object* v = d->get_mut(key)) change(*v);
    }
    return copy;
}

}  // namespace

void keep_direct_tree_streams_out(Document& doc) {
    const auto root = doc.trailer.reference("Root");
    if (!root) return;
    const SharedObject catalog = doc.get(root->num, root->generation);
    const Dict* cd = page_tree_dict(*catalog);
    const Object* pages = cd ? cd->get("Pages") : nullptr;
    if (!pages) return;
    if (pages->as_stream()) {
        (void)doc.set_existing(root->num, root->generation,
                               with_entry_changed(*catalog, "Pages", [](Object& v) { unstream_in_place(v); }));
        return;
    }
    const auto tree = pages->as_ref();
    if (!tree) return;
    // Objects are looked at, not copied: only a node or array that changes
    // is stored again.
    std::unordered_set<std::uint64_t> visited;
    std::vector<ObjRef> pending{*tree};
    std::vector<SharedObject> held;  // keeps the arrays walked alive
    while (!pending.empty() && visited.size() <= kMaxPageTreeVisits) {
        const ObjRef ref = pending.back();
        pending.pop_back();
        if (!visited.insert((std::uint64_t{ref.num} << 16) | ref.generation).second) continue;
        const SharedObject node = doc.get(ref.num, ref.generation);
        const Dict* d = page_tree_dict(*node);
        if (!d || page_tree_leaf(*d)) continue;
        const Object* kids = d->get("Kids");
        if (!kids) continue;
        const Array* listed = nullptr;
        if (kids->as_stream()) {
            (void)doc.set_existing(ref.num, ref.generation,
                                   with_entry_changed(*node, "Kids", [](Object& v) { unstream_in_place(v); }));
            continue;
        }
        if (const Array* a = kids->as_array()) {
            listed = a;
            held.push_back(node);
            if (any_stream_in(*a)) {
                Object kept = unstreamed_kids(*a);
                (void)doc.set_existing(ref.num, ref.generation,
                                       with_entry_changed(*node, "Kids", [&](Object& v) { v = kept; }));
            }
        } else if (const auto kr = kids->as_ref()) {
            const SharedObject array = doc.get(kr->num, kr->generation);
            if (const Array* a = array->as_array()) {
                listed = a;
                held.push_back(array);
                if (any_stream_in(*a)) (void)doc.set_existing(kr->num, kr->generation, unstreamed_kids(*a));
            }
        }
        if (!listed) continue;
        // Kids in reverse, so that the first is looked at first.
        for (auto it = listed->rbegin(); it != listed->rend(); ++it)
            if (const auto k = it->as_ref()) pending.push_back(*k);
    }
}

// Everything of the new file but its joining. The reader, the order and
// the other tables of the save are gone by the time the caller joins the
// pieces, so that the new file may take their memory.
std::expected<Body, CosError> written_body(ObjectReader reader, const WriteOptions& options, bool handed_over) {
    const Document& doc = reader.document();
    stamp_mod_date(reader.document_mut(), options);
    // Streams nested in dictionaries are written as objects of their own.
    // Their data is not part of the encryption of the object around them, so
    // encrypted documents keep them where they stand.
    const bool hoist = !doc.security && !output_handler(doc);
    SaveMemo* memo = options.memo.get();
    if (memo) memo->begin(reader.document());
    const Dict source = reader.document().trailer;
    // Without a memo the page walk comes first, so that the order's tables
    // take the memory its own working set leaves.
    PageTreeNodes pages;
    if (!memo) pages = page_tree_nodes(reader, source);
    if (hoist && !memo && pages.direct_streams) {
        keep_direct_tree_streams_out(reader.document_mut());
        pages = page_tree_nodes(reader, source);
    }
    // A document made in memory and handed over keeps the objects of its
    // object streams as their text, let go as the order meets them.
    const bool as_text = !memo && options.object_streams && doc.file->empty() && !source.contains("Encrypt") &&
                         lets_go(doc, source, options, handed_over);
    auto order = full_save_order(reader, source, true, hoist, memo, as_text ? &pages : nullptr);
    if (!order) return std::unexpected(order.error());
    order->pages = memo ? page_tree_nodes(reader, source, memo, &*order) : std::move(pages);
    if (hoist && memo && order->pages.direct_streams) {
        // Rare: the order is made again, without the memo, over the copy
        // with those streams made dictionaries.
        keep_direct_tree_streams_out(reader.document_mut());
        memo = nullptr;
        order = full_save_order(reader, source, true, hoist, nullptr, nullptr);
        if (!order) return std::unexpected(order.error());
        order->pages = page_tree_nodes(reader, source);
    }
    // A file without its catalog is not a PDF: refuse rather than write one.
    const auto root = source.reference("Root");
    if (!root) return std::unexpected(CosError::syntax("the document has no catalog; nothing was written", 0));
    if (!order->map.contains(*root)) return std::unexpected(CosError::missing(root->num));
    LetGo let_go(reader, *order, source, options, handed_over);

    Body body(output_estimate(doc.file->size(), *order));
    put(fmt::format("%PDF-{}\n%\xE2\xE3\xCF\xD3\n", header_version(doc.version, options.object_streams)),
        body.out());
    const auto closure = encryption_closure(reader, source, order->map);
    std::optional<std::uint32_t> catalog;
    if (output_handler(doc)) {
        if (auto r = source.reference("Root"); r && order->map.contains(*r)) catalog = order->map.number(*r);
    }
    std::vector<std::size_t> deferred;
    if (options.object_streams) deferred.reserve(order->order.size());
    for (std::size_t i = 0; i < order->order.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        if (options.object_streams && !order->order[i].is_stream && !closure.contains(number) &&
            catalog != number) {
            deferred.push_back(i);
            continue;
        }
        if (auto w = write_direct(reader, *order, i, std::move(order->kept[i]), memo, body, let_go); !w)
            return std::unexpected(w.error());
    }
    std::uint32_t next = 0;
    if (options.object_streams) {
        auto n = write_object_streams(reader, *order, deferred, memo, body, let_go, options.strongest_compression,
                                      options.uncompressed);
        if (!n) return std::unexpected(n.error());
        next = *n;
    }
    Dict trailer = full_save_trailer(reader, source, order->map, options, body.pieces());
    if (options.object_streams) {
        const std::uint64_t before = body.offset() - body.out().size();
        write_xref_stream(body.out(), before, trailer, body.rows, next, options.strongest_compression,
                          options.uncompressed);
    } else {
        finish_classic(body, trailer, order->order.size());
    }
    return body;
}

std::expected<Buffer, CosError> write_full_from(ObjectReader reader, const WriteOptions& options, bool handed_over) {
    auto body = written_body(std::move(reader), options, handed_over);
    if (!body) return std::unexpected(body.error());
    return std::move(*body).join(handed_over);
}

}  // namespace

std::expected<Buffer, CosError> write_full(const Document& doc, const WriteOptions& options) {
    if (auto ok = full_save_allowed(doc); !ok) return std::unexpected(ok.error());
    return write_full_from(doc.object_reader(), options, false);
}

std::expected<Buffer, CosError> write_full(Document&& doc, const WriteOptions& options) {
    if (auto ok = full_save_allowed(doc); !ok) return std::unexpected(ok.error());
    ObjectReader reader = doc.object_reader();
    // The caller's share of the edits goes now: what the reader holds of
    // them is then its own to let go.
    { const Document gone = std::move(doc); }
    return write_full_from(std::move(reader), options, true);
}

}  // namespace dovel_cos::writer
