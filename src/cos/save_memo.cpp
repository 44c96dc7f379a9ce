/*
 * Carries the results of one full save over to the next: objects read from the file, the text and
 * references of written objects, compressed object streams and the last walk's order. A save
 * starts with begin, which empties what belongs to another opening and advances the counter
 * saves_; the later calls trust that this was done and do not compare the document again. Lookups
 * stamp the entries they use with saves_, and begin drops entries whose stamp has grown old.
 * Texts, compressed streams and batches each have a byte count of their own, checked against
 * kMaxBytes before anything is added.
 */
#include "cos/save_memo.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

namespace dovel_cos::writer {

namespace {

// Bytes charged for a kept text beyond its own: the entry and its map slot.
constexpr std::size_t kWrittenOverhead = 128;

// The hash picks candidates and nothing more; packed compares the bytes themselves, so two
// contents with the same hash cannot be mixed up.
std::uint64_t content_hash(std::span<const std::uint8_t> content) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::size_t packed_cost(std::size_t content, std::size_t data) { return kWrittenOverhead + content + data; }

// Counts the vectors and the compressed data, not the member objects the batch keeps alive.
std::size_t batch_cost(const SaveMemo::KeptBatch& b) {
    return kWrittenOverhead + b.members.size() * sizeof(b.members[0]) + b.numbers.size() * sizeof(b.numbers[0]) +
           b.data.size();
}

}  // namespace

void SaveMemo::begin(const document::Document& doc) {
    Opening now{doc.source_token, doc.xref,    doc.file,          doc.security,
                doc.headers,      doc.revision_limits, doc.header_offset, doc.decode_limit};
    // The shared pointers compare by address, and opening_ keeps their targets alive, so a new
    // opening cannot pass for the old one by reusing an address. packed_ is left alone below: its
    // entries depend on their content and not on the opening.
    if (!(now == opening_)) {
        opening_ = std::move(now);
        objects_ = std::make_shared<document::state::Store<document::state::ObjectCache>>();
        written_.clear();
        written_bytes_ = 0;
        last_order_.reset();
        batches_.clear();
        batch_bytes_ = 0;
    }
    ++saves_;
    // Texts of objects no save wrote lately (overlay objects an edit
    // replaced) are let go.
    if (saves_ % kIdleSaves == 0) {
        // The sweep runs on every fourth save, so an entry may outlive its four idle saves. One
        // last used in save 3 stays at sweep 4 (3 + 4 >= 4) and goes at sweep 8 (7 < 8); one last
        // used in save 4 stays at 8 and goes at 12.
        std::erase_if(written_, [&](const auto& kv) {
            if (kv.second.used + kIdleSaves >= saves_) return false;
            // The unsigned counter is lowered by at most its own value, so it stops at zero
            // instead of wrapping to a huge number that would block all further keeping.
            written_bytes_ -= std::min(written_bytes_, cost(kv.second));
            return true;
        });
        std::erase_if(batches_, [&](const auto& kv) {
            if (kv.second.used + kIdleSaves >= saves_) return false;
            batch_bytes_ -= std::min(batch_bytes_, batch_cost(kv.second));
            return true;
        });
        std::erase_if(packed_, [&](const auto& kv) {
            if (kv.second.used + kIdleSaves >= saves_) return false;
            packed_bytes_ -= std::min(packed_bytes_, packed_cost(kv.second.content.size(), kv.second.data.size()));
            return true;
        });
    }
}

std::optional<bytes::Bytes> SaveMemo::packed(std::span<const std::uint8_t> content) {
    auto [from, to] = packed_.equal_range(content_hash(content));
    for (auto it = from; it != to; ++it) {
        Packed& p = it->second;
        if (!std::equal(p.content.begin(), p.content.end(), content.begin(), content.end())) continue;
        p.used = saves_;
        ++packed_hits_;
        return p.data;
    }
    return std::nullopt;
}

void SaveMemo::keep_packed(std::span<const std::uint8_t> content, const bytes::Bytes& data) {
    const std::size_t cost = packed_cost(content.size(), data.size());
    if (packed_bytes_ + cost > kMaxBytes) return;
    packed_bytes_ += cost;
    packed_.emplace(content_hash(content), Packed{{content.begin(), content.end()}, data, saves_});
}

// Checks the first member and its number and nothing else; whether the remaining members, the
// reference numbers and hoist still match is for the caller to compare. front() is valid because
// keep_batch refuses an empty batch. The pointer holds until the entry is replaced or swept.
const SaveMemo::KeptBatch* SaveMemo::batch(const document::SharedObject& object, std::uint32_t base) {
    auto it = batches_.find(object.get());
    if (it == batches_.end() || it->second.members.front().second != base) return nullptr;
    it->second.used = saves_;
    return &it->second;
}

void SaveMemo::keep_batch(KeptBatch batch) {
    if (batch.members.empty()) return;
    const object::Object* key = batch.members.front().first.get();
    // The old batch goes before the size check, so its bytes count as free for the new one. If the
    // new one still does not fit, neither is kept.
    if (auto it = batches_.find(key); it != batches_.end()) {
        batch_bytes_ -= std::min(batch_bytes_, batch_cost(it->second));
        batches_.erase(it);
    }
    const std::size_t cost = batch_cost(batch);
    if (batch_bytes_ + cost > kMaxBytes) return;
    batch_bytes_ += cost;
    batch.used = saves_;
    batches_.emplace(key, std::move(batch));
}

document::LoadResult SaveMemo::try_get(document::ObjectReader& reader, std::uint32_t num,
                                       std::uint16_t generation) {
    bool held = false;
    return try_get_held(reader, num, generation, held);
}

// Tries the overlay, then this memo's store, then the reader, and copies what the reader loaded
// into the store. held becomes true for an overlay object, a store hit or a successful copy; an
// object that no longer fits under kMaxBytes is still returned, with held false.
document::LoadResult SaveMemo::try_get_held(document::ObjectReader& reader, std::uint32_t num,
                                            std::uint16_t generation, bool& held, WalkReads* reads) {
    held = false;
    const document::Document& doc = reader.document();
    // Overlay objects cost nothing to read; a reference the document does
    // not hold reads as null without loading anything.
    if (doc.overlay.contains(num)) {
        held = true;
        return reader.try_get(num, generation);
    }
    // This also settles the generation, which matters because the store below is looked up by
    // number alone.
    if (!doc.reference_matches(num, generation)) return reader.try_get(num, generation);
    // What the load consulted, when it is known; else the walk is marked
    // as not fully recorded.
    auto note = [&](const document::state::Reads* r) {
        if (!reads) return;
        if (!r || !r->tracked) {
            reads->tracked = false;
            return;
        }
        if (r->numbers) reads->consulted.insert(reads->consulted.end(), r->numbers->begin(), r->numbers->end());
    };
    {
        // The lock lives in its own block so that it is released before reader.try_get runs; the
        // store is locked again further down to insert.
        auto lock = objects_->lock();
        if (lock.poisoned()) {
            note(nullptr);
            return reader.try_get(num, generation);
        }
        if (const document::state::CacheEntry* hit = lock->use(num, doc.overlay); hit && hit->result) {
            document::state::note_read(num, &hit->reads);
            note(&hit->reads);
            held = true;
            return hit->result;
        }
    }
    document::LoadResult got = reader.try_get(num, generation);
    if (!got) {
        note(nullptr);
        return got;
    }
    // The reader's own cache has the entry its load made, reads included.
    auto mine = doc.objects->lock();
    const document::state::CacheEntry* made = mine.poisoned() ? nullptr : mine->find(num);
    // The cache entry may be absent or hold a different object from the one just returned. Its
    // reads would then not describe this load, so nothing is copied and the walk is marked as not
    // fully recorded.
    if (!made || !made->result || *made->result != *got) {
        note(nullptr);
        return got;
    }
    note(&made->reads);
    auto lock = objects_->lock();
    if (!lock.poisoned() && lock->bytes() + made->size <= kMaxBytes) {
        lock->insert(num, made->result, made->size, made->reads);
        held = true;
    }
    return got;
}


document::SharedObject SaveMemo::get_held(document::ObjectReader& reader, std::uint32_t num,
                                          std::uint16_t generation, bool& held, WalkReads& reads) {
    document::LoadResult r = try_get_held(reader, num, generation, held, &reads);
    if (r) return *r;
    // On failure the null object is made afresh for this caller and nobody else holds it, so held
    // is cleared even if the number is in the overlay.
    held = false;
    return std::make_shared<const object::Object>();
}

// Must run after the last number is added and before consulted_any or missing_any, whose binary
// searches need sorted lists.
void SaveMemo::WalkReads::settle() {
    for (auto* list : {&consulted, &missing}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
}

bool SaveMemo::WalkReads::consulted_any(std::uint32_t num) const {
    return std::binary_search(consulted.begin(), consulted.end(), num);
}

bool SaveMemo::WalkReads::missing_any(std::uint32_t num) const {
    return std::binary_search(missing.begin(), missing.end(), num);
}

document::SharedObject SaveMemo::get(document::ObjectReader& reader, std::uint32_t num,
                                     std::uint16_t generation) {
    document::LoadResult r = try_get(reader, num, generation);
    return r ? *r : std::make_shared<const object::Object>();
}

document::SharedObject SaveMemo::get_held(document::ObjectReader& reader, std::uint32_t num,
                                          std::uint16_t generation, bool& held) {
    document::LoadResult r = try_get_held(reader, num, generation, held);
    if (r) return *r;
    held = false;
    return std::make_shared<const object::Object>();
}

// Finds or makes the entry for an object and stamps it as used. A new entry takes a share in the
// object, so the address used as key cannot pass to another object while the entry exists. Its
// bare cost is charged at once; callers that change its contents take the old cost off first and
// add the new one afterwards.
SaveMemo::Written& SaveMemo::entry(const document::SharedObject& object) {
    auto [it, fresh] = written_.try_emplace(object.get());
    Written& w = it->second;
    if (fresh) {
        w.hold = object;
        written_bytes_ += cost(w);
    }
    w.used = saves_;
    return w;
}

std::size_t SaveMemo::cost(const Written& w) const {
    return kWrittenOverhead + w.text.size() + w.cuts.size() * sizeof(w.cuts[0]) +
           w.dropped.size() * sizeof(w.dropped[0]) + w.refs.size() * sizeof(w.refs[0]);
}

// Entries also arise from held and keep_text, so finding one does not mean its references are
// known; has_refs tells an empty list from one not yet collected. nested is left untouched when
// null is returned.
const std::vector<object::ObjRef>* SaveMemo::refs(const document::SharedObject& object, std::size_t& nested) {
    auto it = written_.find(object.get());
    if (it == written_.end() || !it->second.has_refs) return nullptr;
    it->second.used = saves_;
    nested = it->second.nested;
    return &it->second.refs;
}

void SaveMemo::keep_refs(const document::SharedObject& object, std::vector<object::ObjRef> refs,
                         std::size_t nested) {
    const std::size_t size = refs.size() * sizeof(refs[0]);
    if (written_bytes_ + size + kWrittenOverhead > kMaxBytes) return;
    Written& w = entry(object);
    // Taken off before the vectors change, since cost is computed from their present sizes.
    written_bytes_ -= std::min(written_bytes_, cost(w));
    w.refs = std::move(refs);
    w.nested = nested;
    w.has_refs = true;
    written_bytes_ += cost(w);
}

// The kept figure belongs to the file of the current opening, so for another file it is computed
// and not stored. When the record is full, an existing figure is still used but no entry is added.
std::size_t SaveMemo::held(const document::SharedObject& object, const bytes::Buffer& file) {
    if (file != opening_.file) return document::state::held_bytes(*object, file, 0);
    if (written_bytes_ + kWrittenOverhead > kMaxBytes) {
        auto it = written_.find(object.get());
        if (it != written_.end() && it->second.held) return *it->second.held;
        return document::state::held_bytes(*object, file, 0);
    }
    Written& w = entry(object);
    if (!w.held) w.held = document::state::held_bytes(*object, file, 0);
    return *w.held;
}

// Rebuilds the text by copying the pieces between cuts and writing this save's numbers into the
// gaps. On false, out may already hold part of the text and must be discarded.
bool SaveMemo::text(const document::SharedObject& object, std::uint32_t base, bool hoist,
                    const RenumberMap& map, std::vector<std::uint8_t>& out) {
    (void)base;  // only objects without nested streams are kept
    auto it = written_.find(object.get());
    if (it == written_.end() || !it->second.has_text || it->second.hoist != hoist) return false;
    Written& w = it->second;
    // A reference left out when the text was kept has no place in it; if the map now contains it,
    // the text no longer fits.
    for (const object::ObjRef& r : w.dropped)
        if (map.contains(r)) return false;
    out.clear();
    out.reserve(w.text.size() + w.cuts.size() * 8);
    std::size_t from = 0;
    for (const auto& [at, ref] : w.cuts) {
        const std::uint32_t number = map.number(ref);
        if (number == 0) return false;
        out.insert(out.end(), w.text.begin() + static_cast<std::ptrdiff_t>(from),
                   w.text.begin() + static_cast<std::ptrdiff_t>(at));
        // The largest 32-bit number has ten digits, so sixteen characters are enough and to_chars
        // cannot fail here.
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out.insert(out.end(), digits, end);
        from = at;
    }
    out.insert(out.end(), w.text.begin() + static_cast<std::ptrdiff_t>(from), w.text.end());
    w.used = saves_;
    return true;
}

// Stores the text without the digits of its reference numbers. For "<< /A 12 0 R >>" with a spot
// at 6, the kept text is "<< /A  0 R >>" with a cut at 6; when the reference is later numbered 7,
// text gives "<< /A 7 0 R >>". The spots must come in ascending order, as each piece is copied
// from the end of the previous number.
void SaveMemo::keep_text(const document::SharedObject& object, std::uint32_t base, bool hoist,
                         const RenumberMap& map, const std::vector<std::uint8_t>& text,
                         const NumberSpots& spots) {
    (void)base;
    if (!spots.whole || written_bytes_ + text.size() + kWrittenOverhead > kMaxBytes) return;
    Written& w = entry(object);
    written_bytes_ -= std::min(written_bytes_, cost(w));
    w.text.clear();
    w.text.reserve(text.size());
    w.cuts.clear();
    w.cuts.reserve(spots.at.size());
    std::size_t from = 0;
    for (const auto& [at, ref] : spots.at) {
        w.text.insert(w.text.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
                      text.begin() + static_cast<std::ptrdiff_t>(at));
        // The place is measured in the shortened text, so it falls behind the original offset by
        // the digits already removed.
        w.cuts.emplace_back(w.text.size(), ref);
        from = at;
        while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
    }
    w.text.insert(w.text.end(), text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
    std::vector<object::ObjRef> refs;
    collect_refs(*object, refs);
    w.dropped.clear();
    for (const object::ObjRef& r : refs)
        if (!map.contains(r)) w.dropped.push_back(r);
    w.has_text = true;
    w.hoist = hoist;
    written_bytes_ += cost(w);
}

std::size_t SaveMemo::objects() const {
    auto lock = objects_->lock();
    return lock.poisoned() ? 0 : lock->size();
}

// Counts entries with has_text, as written_ also holds entries that carry just references or a
// held size.
std::size_t SaveMemo::texts() const {
    return static_cast<std::size_t>(
        std::count_if(written_.begin(), written_.end(), [](const auto& kv) { return kv.second.has_text; }));
}

}  // namespace dovel_cos::writer
