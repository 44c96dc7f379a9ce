#include "cos/incremental.h"

#include <fmt/format.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "cos/full_save.h"
#include "cos/save_order.h"
#include "cos/update_memo.h"
#include "cos/xref_out.h"

namespace dovel_cos::writer {

using document::Document;
using object::Dict;
using object::Object;
using object::ObjRef;

namespace {

void put(std::string_view s, Buffer& out) { out.insert(out.end(), s.begin(), s.end()); }

bool in_file(const Document& doc, std::uint32_t num) {
    auto e = doc.xref_entry(num);
    return e && !e->is_free();
}

// Added objects (not in the file) that nothing reachable links to.
std::set<std::uint32_t> unlinked_additions(const Document& doc) {
    std::set<std::uint32_t> additions;
    std::vector<ObjRef> stack;
    for (const auto& [_, v] : doc.trailer) collect_refs(v, stack);
    for (const auto& [num, slot] : doc.overlay) {
        const document::SharedObject* o = slot.object();
        if (!o) continue;
        if (in_file(doc, num)) collect_refs(**o, stack);
        else additions.insert(num);
    }
    std::set<std::uint32_t> unlinked = additions;
    while (!stack.empty()) {
        ObjRef r = stack.back();
        stack.pop_back();
        if (!unlinked.erase(r.num)) continue;
        collect_refs(**doc.overlay.at(r.num).object(), stack);
    }
    return unlinked;
}

std::uint32_t update_size(const Document& doc, bool for_stream) {
    std::uint64_t size = doc.next_num;
    // The update's cross-reference stream takes number size - 1, which must
    // not be that of a lost object the document still names.
    // A bound on every number the bytes can name below that settles it
    // without the walk over every reachable object.
    if (doc.numbers_above_references) {
        const std::optional<std::uint32_t> bound = doc.reference_bound();
        if (!bound || *bound >= size) size = std::max<std::uint64_t>(size, doc.first_number_above_references());
    }
    // Nor that of a lost object an object read so far names (a page tree
    // kid past the table would read the stream as a page). A table section
    // adds no object of its own, so its /Size stays one past the highest
    // object the file holds.
    if (for_stream && doc.named) {
        const std::uint64_t lost = doc.named->highest_unlisted.load(std::memory_order_relaxed);
        if (lost >= size) size = std::min<std::uint64_t>(lost + 1, std::numeric_limits<std::uint32_t>::max());
    }
    if (auto s = doc.trailer.int_("Size")) {
        constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
        size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(std::clamp<std::int64_t>(*s, 0, kMax)));
    }
    return static_cast<std::uint32_t>(size);
}

constexpr std::string_view kStreamClose = "\nendstream\nendobj\n";

// Writes object `num` as write_indirect does, copying its text from `memo`
// when the memo holds the very object under the same generation; what was
// written goes into `next` (within kMaxUpdateMemoBytes).
void write_remembered(std::uint32_t num, std::uint16_t gen, const document::SharedObject& object,
                      UpdateMemo& memo, UpdateMemo& next, Buffer& out) {
    const object::Stream* stream = object->as_stream();
    const auto keep = [&](UpdateMemo::Text text) {
        if (next.bytes + text.text.size() > kMaxUpdateMemoBytes) return;
        next.bytes += text.text.size();
        next.texts.emplace(num, std::move(text));
    };
    if (auto found = memo.texts.find(num);
        found != memo.texts.end() && found->second.object == object && found->second.generation == gen) {
        const std::vector<std::uint8_t>& text = found->second.text;
        out.insert(out.end(), text.begin(), text.end());
        if (stream) {
            const auto data = stream->data.view();
            out.insert(out.end(), data.begin(), data.end());
            put(kStreamClose, out);
        }
        ++next.reused;
        keep(std::move(found->second));
        return;
    }
    const std::size_t at = out.size();
    write_indirect(num, gen, *object, out);
    std::size_t length = out.size() - at;
    if (stream) length -= stream->data.view().size() + kStreamClose.size();
    keep(UpdateMemo::Text{gen, object, std::vector<std::uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(at),
                                                               out.begin() + static_cast<std::ptrdiff_t>(at + length))});
}

// The changed objects and their rows, appended to `out`; an object written
// at out.size() stands at file position base + out.size(). Without
// encryption on output an object is written as it is stored (no copy), and
// through `memo` when one is given.
TableRows write_changes(Document& doc, const WriteOptions& options, std::uint64_t base,
                        Buffer& out, UpdateMemo* memo) {
    const std::set<std::uint32_t> unlinked =
        options.skip_unlinked_additions ? unlinked_additions(doc) : std::set<std::uint32_t>{};
    document::ObjectReader reader = doc.object_reader();
    const bool plain = doc.output_handler() == nullptr;
    UpdateMemo next;
    TableRows rows;
    for (const auto& [num, slot] : doc.overlay) {
        const std::uint16_t gen = slot.generation();
        const document::SharedObject* o = slot.object();
        if (!o || unlinked.contains(num)) {
            rows[num] = TableRow{0, gen, false};
            continue;
        }
        rows[num] = TableRow{base + out.size(), gen, true};
        if (!plain) write_indirect(num, gen, prepared(reader, num, num, gen, **o), out);
        else if (memo) write_remembered(num, gen, *o, *memo, next, out);
        else write_indirect(num, gen, **o, out);
    }
    if (memo) *memo = plain ? std::move(next) : UpdateMemo{};
    return rows;
}

void finish_stream(Buffer& out, std::uint64_t base, Dict& trailer, const TableRows& table,
                   std::uint32_t size, bool uncompressed) {
    Rows rows;
    for (const auto& [n, r] : table)
        rows.set(n, r.in_use ? Row::in_use(r.offset, r.generation) : Row::free(r.generation));
    write_xref_stream(out, base, trailer, rows, size, false, uncompressed);
}

void finish_classic(Buffer& out, std::uint64_t base, Dict& trailer, const TableRows& table,
                    std::uint32_t size) {
    trailer.set("Size", Object(size));
    const std::uint64_t xref_at = base + out.size();
    write_xref_table(out, table, false);
    put("trailer\n", out);
    write_dict(trailer, out);
    write_file_end(out, xref_at);
}

// Room for the update's bytes: each changed stream's data (written as it
// is held) and a little for every object, its dictionary and the table.
// Reserved up front, a large added stream is written once into its place
// instead of into a growing buffer that is then copied behind the file.
std::uint64_t update_room(const Document& doc) {
    constexpr std::uint64_t kPerObject = 256;
    constexpr std::uint64_t kTail = 64 * 1024;
    std::uint64_t room = kTail;
    for (const auto& [num, slot] : doc.overlay) {
        room += kPerObject;
        if (const document::SharedObject* o = slot.object()) {
            if (const auto* stream = (*o)->as_stream()) room += stream->data.size();
        }
    }
    return room;
}

}  // namespace

bool needs_full_write(const Document& doc) {
    return doc.full_save_required() || doc.security_changed || !doc.revisions ||
           doc.revisions->empty() || !doc.file || doc.file->empty();
}

namespace {

// The file's bytes in pieces of at most this many, a mapped file's pages let
// go after each piece is read.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// The update, or with `in_place` the whole file: the existing bytes copied
// first into the buffer the update is then written behind, so that the
// update is not written once and copied again behind them.
std::expected<Update, CosError> write_update(const Document& doc, const WriteOptions& options, UpdateMemo* memo,
                                             bool in_place) {
    if (auto ok = save_allowed(doc); !ok) return std::unexpected(ok.error());
    if (needs_full_write(doc)) {
        auto full = write_full(doc, options);
        if (!full) return std::unexpected(full.error());
        return Update{{}, false, std::move(*full)};
    }

    Document copy = doc;
    stamp_mod_date(copy, options);
    const std::span<const std::uint8_t> existing = *copy.file;
    const bool join = existing.empty() || (existing.back() != '\n' && existing.back() != '\r');
    const document::xref::Revision& newest = copy.revisions->back();
    std::uint64_t base = existing.size() + (join ? 1 : 0);
    if (newest.shifted) base = base > copy.header_offset ? base - copy.header_offset : 0;

    // The update is written straight after the existing bytes. Its
    // positions count from `base` at its first byte: base + out.size(),
    // taken in unsigned arithmetic, which wraps exactly when `base` lies
    // below the header (a file with bytes before its header).
    Buffer out;
    std::uint64_t origin = base;
    if (in_place) {
        out.reserve(existing.size() + (join ? 1 : 0) + update_room(copy));
        // The joined bytes are all the file the copy keeps resident.
        for (std::size_t at = 0; at < existing.size(); at += kJoinPiece) {
            const auto piece = existing.subspan(at, std::min(kJoinPiece, existing.size() - at));
            out.insert(out.end(), piece.begin(), piece.end());
            copy.file.drop_resident(piece);
        }
        if (join) out.push_back('\n');
        // Positions still count base at the update's first byte.
        origin = base - out.size();
    } else {
        out.reserve(update_room(copy));
    }
    const TableRows rows = write_changes(copy, options, origin, out, memo);
    Dict trailer = copy.trailer;
    trailer_streams_as_dictionaries(trailer);
    if (!output_handler(copy)) {
        // Read piece by piece: a mapped file's pages are let go as it goes.
        std::vector<std::span<const std::uint8_t>> pieces;
        for (std::size_t at = 0; at < existing.size(); at += kReadPiece) {
            pieces.push_back(existing.subspan(at, std::min(kReadPiece, existing.size() - at)));
        }
        ensure_id_over(trailer, options.id_seed, pieces,
                       [&](std::span<const std::uint8_t> piece) { copy.file.drop_resident(piece); });
    }
    trailer.set("Prev", Object(newest.offset));
    const std::uint32_t size = update_size(copy, newest.from_stream);
    if (newest.from_stream) finish_stream(out, origin, trailer, rows, size, options.uncompressed);
    else finish_classic(out, origin, trailer, rows, size);
    if (in_place) return Update{{}, false, std::move(out)};
    return Update{copy.file, join, std::move(out)};
}

std::expected<Buffer, CosError> joined(std::expected<Update, CosError> update) {
    if (!update) return std::unexpected(update.error());
    return joined(std::move(*update));
}

}  // namespace

Buffer joined(Update update) {
    if (!update.kept) return std::move(update.appended);
    Buffer out;
    out.reserve(update.size());
    // The joined bytes are all the file the copy keeps resident.
    (void)put_pieces(update, [&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    });
    return out;
}

bool put_pieces(const Update& update, const std::function<bool(std::span<const std::uint8_t>)>& put) {
    if (update.kept) {
        const std::span<const std::uint8_t> kept = *update.kept;
        for (std::size_t at = 0; at < kept.size(); at += kJoinPiece) {
            const auto piece = kept.subspan(at, std::min(kJoinPiece, kept.size() - at));
            const bool taken = put(piece);
            update.kept.drop_resident(piece);
            if (!taken) return false;
        }
    }
    static constexpr std::uint8_t kLineEnd[] = {'\n'};
    if (update.join && !put(kLineEnd)) return false;
    return update.appended.empty() || put(update.appended);
}

namespace {

std::atomic<std::uint64_t> growable_copied{0};
std::atomic<std::uint64_t> growable_extended{0};

// A region of address space reserved for joined bytes: pages are taken as
// they are written, `used` bytes from its start are handed out, the rest is
// room for the updates written after them.
struct Growable {
    std::uint8_t* base = nullptr;
    std::size_t capacity = 0;
    std::atomic<std::size_t> used{0};
    Growable(std::uint8_t* b, std::size_t c) : base(b), capacity(c) {}
    Growable(const Growable&) = delete;
    Growable& operator=(const Growable&) = delete;
    ~Growable() { ::munmap(base, capacity); }
};

// Room kept after joined bytes for the updates written over them: as much
// again as the bytes, at least this much (address space only until used).
constexpr std::size_t kGrowRoom = std::size_t{4} << 20;

// The regions alive, looked up by the kept bytes of a later update.
std::mutex growables_lock;
std::vector<std::weak_ptr<Growable>> growables;

std::shared_ptr<Growable> reserve_growable(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (size > std::numeric_limits<std::size_t>::max() / 4) return nullptr;
    std::size_t capacity = size + std::max(size, kGrowRoom);
    capacity = (capacity + page - 1) / page * page;
    void* at = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    auto region = std::make_shared<Growable>(static_cast<std::uint8_t*>(at), capacity);
    const std::lock_guard hold(growables_lock);
    std::erase_if(growables, [](const std::weak_ptr<Growable>& g) { return g.expired(); });
    growables.push_back(region);
    return region;
}

// The region whose bytes up to its end `kept` is, with the room for `more`
// bytes after them claimed; none otherwise.
std::shared_ptr<Growable> claim_after(const bytes::Buffer& kept, std::size_t more) {
    if (!kept || kept.is_vector() || kept.is_mapped()) return nullptr;
    const std::span<const std::uint8_t> bytes = *kept;
    std::shared_ptr<Growable> region;
    {
        const std::lock_guard hold(growables_lock);
        for (const auto& weak : growables) {
            auto g = weak.lock();
            if (!g || g->base != bytes.data()) continue;
            const auto& owner = kept.owner();
            if (owner.owner_before(g) || g.owner_before(owner)) continue;
            region = std::move(g);
            break;
        }
    }
    if (!region || more > region->capacity - bytes.size()) return nullptr;
    std::size_t expected = bytes.size();
    if (!region->used.compare_exchange_strong(expected, bytes.size() + more)) return nullptr;
    return region;
}

bytes::Buffer handed_out(const std::shared_ptr<Growable>& region, std::size_t size) {
    return bytes::Buffer(std::shared_ptr<const void>(region), std::span<const std::uint8_t>(region->base, size));
}

}  // namespace

bytes::Buffer joined_growable(Update update) {
    const std::size_t size = update.size();
    const std::size_t kept = update.kept ? update.kept->size() : 0;
    if (auto region = claim_after(update.kept, size - kept)) {
        std::uint8_t* at = region->base + kept;
        if (update.join) *at++ = '\n';
        if (!update.appended.empty()) std::memcpy(at, update.appended.data(), update.appended.size());
        growable_extended.fetch_add(1, std::memory_order_relaxed);
        return handed_out(region, size);
    }
    // A full save is its own bytes already.
    if (!update.kept) return bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(std::move(update.appended)));
    auto region = reserve_growable(size);
    if (!region) return bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(joined(std::move(update))));
    region->used.store(size, std::memory_order_relaxed);
    // The pages the copy fills are taken at once rather than one fault at
    // a time (nothing is lost where the system cannot).
    (void)::madvise(region->base, size, MADV_POPULATE_WRITE);
    std::size_t at = 0;
    (void)put_pieces(update, [&](std::span<const std::uint8_t> piece) {
        std::memcpy(region->base + at, piece.data(), piece.size());
        at += piece.size();
        return true;
    });
    growable_copied.fetch_add(kept, std::memory_order_relaxed);
    return handed_out(region, size);
}

std::expected<bytes::Buffer, CosError> write_incremental_growable(const Document& doc, const WriteOptions& options) {
    auto update = write_update(doc, options, nullptr, false);
    if (!update) return std::unexpected(update.error());
    return joined_growable(std::move(*update));
}

std::uint64_t growable_bytes_copied() { return growable_copied.load(std::memory_order_relaxed); }
std::uint64_t growable_in_place() { return growable_extended.load(std::memory_order_relaxed); }

std::expected<Update, CosError> write_incremental_update(const Document& doc, const WriteOptions& options) {
    return write_update(doc, options, nullptr, false);
}

std::expected<Buffer, CosError> write_incremental(const Document& doc, const WriteOptions& options) {
    return joined(write_update(doc, options, nullptr, true));
}

std::expected<Buffer, CosError> write_incremental(const Document& doc, const WriteOptions& options,
                                                  UpdateMemo& memo) {
    return joined(write_update(doc, options, &memo, true));
}

}  // namespace dovel_cos::writer
