// The edit overlay: objects stored, added and freed on one handle copy,
// consulted before the file and the shared caches.
#include <algorithm>
#include <limits>

#include "cos/document/document.h"

namespace dovel_cos::document {

using state::Slot;

namespace {

constexpr std::uint32_t kNumMax = std::numeric_limits<std::uint32_t>::max();

std::uint16_t next_gen(std::uint16_t g) { return g == xref::kMaxGeneration ? g : g + 1; }

}  // namespace

Object Document::adopt(Object object) const {
    object::Stream* s = object.as_stream_mut();
    if (!s) return object;
    const bytes::Bytes& d = s->data;
    const bytes::Buffer& buf = d.buffer();
    if (!buf || buf == file) return object;
    bool inside = d.start() <= d.end() && d.end() <= buf->size();
    if (inside && d.start() == 0 && d.end() == buf->size()) return object;
    s->data = bytes::Bytes(inside ? d.to_vector() : std::vector<std::uint8_t>{});
    return object;
}

void Document::NamedNumbers::name(std::uint32_t number) {
    std::uint32_t seen = highest_unlisted.load(std::memory_order_relaxed);
    while (number > seen && !highest_unlisted.compare_exchange_weak(seen, number, std::memory_order_relaxed)) {
    }
}

std::uint32_t Document::allocate_num() {
    if (numbers_above_references) {
        numbers_above_references = false;
        // The walk over every reachable object raises the counter only
        // where some reference in the bytes can name a number at or above
        // it: a bound below the counter, found without parsing, settles it.
        const std::optional<std::uint32_t> bound = reference_bound();
        if (!bound || *bound >= next_num) next_num = std::max(next_num, first_number_above_references());
    } else if (named->misplaced.load(std::memory_order_relaxed) && !named->walked.exchange(true)) {
        // What the walk finds serves every copy of the handle, so it walks
        // what every copy shares: the file's objects, not the ones this copy
        // stored (a number this copy gave its own object names nothing the
        // others must keep clear of).
        const std::uint32_t above = first_number_above_file_references();
        if (above > 1) named->name(above - 1);
    }
    if (const std::uint32_t lost = named->highest_unlisted.load(std::memory_order_relaxed); lost >= next_num)
        next_num = lost + 1;
    const bool from_one = next_num == kNumMax;
    std::uint32_t candidate = from_one ? 1 : std::max<std::uint32_t>(next_num, 1);
    // Once /Size is exhausted every search starts from 1. The numbers below
    // the last answer were all taken then and stay taken (slots are never
    // removed and the index never changes), so the search resumes there and
    // still gives the same numbers.
    const AllocResume& r = alloc_resume_;
    if (from_one && r.index == xref.get() && overlay.size() >= r.overlay_size &&
        r.number > candidate)
        candidate = r.number;
    if (from_one && !lost_but_named_)
        lost_but_named_ = std::make_shared<const std::unordered_set<std::uint32_t>>(referenced_numbers());
    for (std::uint32_t tries = 0; tries < kNumMax - 1; ++tries) {
        if (!overlay.contains(candidate) && !xref->lists(candidate, bytes()) &&
            !(from_one && lost_but_named_->contains(candidate)))
            break;
        candidate = candidate >= kNumMax - 1 ? 1 : candidate + 1;
    }
    std::uint32_t after = candidate == kNumMax ? kNumMax : candidate + 1;
    next_num = std::max(next_num, after);
    if (from_one) alloc_resume_ = {candidate, xref.get(), overlay.size()};
    return candidate;
}

std::uint32_t Document::add(Object object) {
    std::uint32_t n = allocate_num();
    overlay.insert_or_assign(n, Slot{Slot::Stored{0, std::make_shared<Object>(adopt(std::move(object)))}});
    return n;
}

void Document::set(std::uint32_t number, std::uint16_t generation, Object object) {
    overlay.insert_or_assign(
        number, Slot{Slot::Stored{generation, std::make_shared<Object>(adopt(std::move(object)))}});
    if (number >= next_num) next_num = number == kNumMax ? kNumMax : number + 1;
}

std::expected<void, CosError> Document::set_existing(std::uint32_t number,
                                                     std::uint16_t generation, Object object) {
    // One look at the overlay, or at the index entry and the header it
    // points to, answers both questions: whether the reference names the
    // object (as `reference_matches` says) and under which other generation
    // it is kept as well (as `alternate_generation` says).
    bool matches = false;
    std::optional<std::uint16_t> alt;
    if (auto it = overlay.find(number); it != overlay.end()) {
        const Slot& slot = it->second;
        if (const auto* st = slot.as_stored()) {
            matches = st->generation == generation;
        } else if (const auto* r = slot.as_repaired()) {
            matches = r->generation == generation || r->alternate == generation;
            alt = generation == r->generation ? r->alternate : r->generation;
        }
    } else if (std::optional<XrefEntry> e = xref->lookup(number, bytes()); e && !e->is_free()) {
        if (e->as_compressed()) {
            matches = generation == 0;
        } else if (const auto* u = e->as_in_use()) {
            auto h = header_near(number, u->offset);
            matches = u->generation == generation || (h && h->second == generation);
            if (h && h->second != u->generation) alt = generation == u->generation ? h->second : u->generation;
        }
    }
    if (!matches) return std::unexpected(CosError::missing(number));
    if (alt) {
        overlay.insert_or_assign(number, Slot{Slot::Repaired{generation, *alt,
                                                             std::make_shared<Object>(adopt(std::move(object)))}});
        return {};
    }
    set(number, generation, std::move(object));
    return {};
}

bool Document::replace_sole(std::uint32_t number, std::uint16_t generation, const Object* expected,
                            const std::function<void(Object&)>& change) {
    Slot* slot = overlay.sole_slot(number);
    auto* stored = slot ? std::get_if<Slot::Stored>(&slot->value) : nullptr;
    if (!stored || stored->generation != generation || !stored->object || stored->object.get() != expected ||
        stored->object.use_count() != 1) {
        return false;
    }
    // Made before anything changes, so that a failed allocation leaves the
    // slot as it was.
    auto fresh = std::make_shared<Object>();
    // Stored objects are made non-const (`add`, `set`), and nothing else
    // sees this one.
    Object& old = const_cast<Object&>(*stored->object);
    Object taken = std::move(old);
    try {
        change(taken);
        if (taken.as_stream()) {
            // A stream's data is made the document's own as `set` makes it,
            // from a copy, so that a failure there can still put it back.
            *fresh = adopt(Object(taken));
        } else {
            *fresh = std::move(taken);
        }
    } catch (...) {
        old = std::move(taken);
        throw;
    }
    stored->object = std::move(fresh);
    if (number >= next_num) next_num = number == kNumMax ? kNumMax : number + 1;
    return true;
}

void Document::free(std::uint32_t number, std::uint16_t generation) {
    overlay.insert_or_assign(number, Slot{Slot::Freed{next_gen(generation)}});
}

std::vector<std::uint32_t> Document::modified_objects() const {
    std::vector<std::uint32_t> out;
    out.reserve(overlay.size());
    for (const auto& [n, _] : overlay) out.push_back(n);
    return out;
}

bool Document::full_save_required() const {
    if (full_rewrite) return true;
    if (named && named->members_misplaced.load(std::memory_order_relaxed)) return true;
    return std::any_of(overlay.begin(), overlay.end(),
                       [](const auto& kv) { return kv.second.as_repaired() != nullptr; });
}

std::expected<void, CosError> Document::overlay_changes_from(const Document& other) {
    std::vector<std::uint32_t> mine = object_numbers();
    std::vector<std::uint32_t> theirs = other.object_numbers();
    std::vector<std::uint32_t> removed;
    std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(removed));
    ObjectReader my_reader = object_reader();
    ObjectReader their_reader = other.object_reader();
    std::vector<std::uint32_t> changed;
    std::unordered_set<std::uint32_t> changed_set;
    for (std::uint32_t v : theirs) {
        std::uint16_t g = other.generation(v);
        bool differs = !std::binary_search(mine.begin(), mine.end(), v) || generation(v) != g ||
                       alternate_generation(v, g) != other.alternate_generation(v, g);
        if (!differs) {
            LoadResult a = my_reader.try_get(v, g);
            if (!a) return std::unexpected(a.error());
            LoadResult b = their_reader.try_get(v, g);
            if (!b) return std::unexpected(b.error());
            differs = !(**a == **b);
        }
        if (differs) changed.push_back(v), changed_set.insert(v);
    }
    std::unordered_set<std::uint32_t> containers(changed.begin(), changed.end());
    containers.insert(removed.begin(), removed.end());
    std::size_t direct = changed.size();
    for (std::uint32_t v : theirs) {
        if (changed_set.contains(v)) continue;
        auto e = xref->lookup(v, bytes());
        if (e && e->as_compressed() && containers.contains(e->as_compressed()->stream))
            changed.push_back(v);
    }
    (void)direct;
    for (std::uint32_t r : removed) overlay.insert_or_assign(r, Slot{Slot::Freed{next_gen(generation(r))}});
    ObjectReader source = other.object_reader();
    for (std::uint32_t v : changed) {
        std::uint16_t w = other.generation(v);
        LoadResult got = source.try_get(v, w);
        if (!got) return std::unexpected(got.error());
        if (auto alt = other.alternate_generation(v, w)) {
            overlay.insert_or_assign(v, Slot{Slot::Repaired{w, *alt, std::make_shared<Object>(adopt(**got))}});
            if (v >= next_num) next_num = v == kNumMax ? kNumMax : v + 1;
        } else {
            set(v, w, **got);
        }
    }
    trailer = other.trailer;
    return {};
}

}  // namespace dovel_cos::document
