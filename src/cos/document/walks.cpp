// The detached reader and the walks that read many objects once each.
#include <algorithm>

#include "cos/document/document.h"

namespace dovel_cos::document {

namespace {

// Budgets of a detached reader's private stores.
constexpr std::size_t kReaderMaxEntries = 127;
// Both budgets are compared with a store only after a load, so a store can pass them while one
// runs. A store with exactly 127 entries is still within budget; the 128th goes over it.
constexpr std::size_t kReaderMaxBytes = 8388608;

}  // namespace

// The reader holds its own copy of the document, and the two stores it fills are replaced by new,
// empty ones. The replacement comes after borrow_stores_of, so that call cannot put other stores
// back in their place.
ObjectReader::ObjectReader(const Document& doc) : doc_(doc) {
    doc_.borrow_stores_of(doc);
    doc_.objects = std::make_shared<state::Store<state::ObjectCache>>();
    doc_.streams = std::make_shared<state::Store<state::StreamCache>>();
}

ObjectReader Document::object_reader() const { return ObjectReader(*this); }

LoadResult ObjectReader::try_get(std::uint32_t number, std::uint16_t generation) {
    LoadResult result = doc_.try_get_reference(number, generation);
    {
        auto lock = doc_.streams->lock();
        // The byte total is summed again only when the number of cached streams differs from the
        // one noted at the last check.
        if (!lock.poisoned() && lock->size() != seen_streams_) {
            std::size_t total = 0;
            for (const auto& [_, s] : *lock) total += state::objstm_bytes(*s);
            if (lock->size() > kReaderMaxEntries || total > kReaderMaxBytes) {
                std::optional<std::uint32_t> keep;
                // The object stream that holds the number just read stays, so its other members
                // can still be served from it. For a number that has no entry or is not
                // compressed, `keep` is empty and every stream goes.
                if (auto e = doc_.xref->lookup(number, doc_.bytes()); e && e->as_compressed())
                    keep = e->as_compressed()->stream;
                std::erase_if(*lock, [&](const auto& kv) { return !keep || kv.first != *keep; });
            }
            seen_streams_ = lock->size();
        }
    }
    {
        auto lock = doc_.objects->lock();
        // Clearing drops only the store's own pointers; the shared pointer in `result` keeps the
        // loaded object alive.
        if (!lock.poisoned() && (lock->size() > kReaderMaxEntries || lock->bytes() > kReaderMaxBytes))
            lock->clear();
    }
    return result;
}

// A failed load becomes a default-constructed object here and its error is dropped; try_get is the
// way to see it.
SharedObject ObjectReader::get(std::uint32_t number, std::uint16_t generation) {
    LoadResult r = try_get(number, generation);
    return r ? *r : std::make_shared<const Object>();
}

std::optional<ObjRef> WalkNumbers::advance() {
    if (at_ >= numbers_.size()) return std::nullopt;
    std::uint32_t n = numbers_[at_++];
    return ObjRef{n, reader_.document().generation(n)};
}

std::optional<ScanItem> ObjectWalk::next() {
    auto ref = advance();
    if (!ref) return std::nullopt;
    return ScanItem{*ref, reader_.get(ref->num, ref->generation)};
}

std::optional<ScanResultItem> CheckedObjectWalk::next() {
    auto ref = advance();
    if (!ref) return std::nullopt;
    return ScanResultItem{ref->num, reader_.try_get(ref->num, ref->generation)};
}

ObjectWalk scan_objects(const Document& doc) {
    return ObjectWalk(doc.object_reader(), doc.object_numbers());
}

CheckedObjectWalk scan_objects_checked(const Document& doc) {
    return CheckedObjectWalk(doc.object_reader(), doc.object_numbers());
}

CheckedObjectWalk scan_objects_subset(const Document& doc, std::vector<std::uint32_t> numbers) {
    return CheckedObjectWalk(doc.object_reader(), std::move(numbers));
}

CheckedObjectWalk scan_original_objects_subset(const Document& doc, std::vector<std::uint32_t> numbers) {
    ObjectReader reader = doc.object_reader();
    // Emptied before the walk takes the reader over, so no load of the walk is answered from the
    // overlay. The reader works on its own copy, and `doc` itself is const here.
    reader.document_mut().overlay.clear();
    return CheckedObjectWalk(std::move(reader), std::move(numbers));
}

}  // namespace dovel_cos::document
