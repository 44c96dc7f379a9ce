/*
 * Remembers fonts read from a document, so that a later call can reuse one while the objects it
 * was read from are unchanged. The memo serves one opening of a document at a time: find misses
 * for another opening, and keep then empties the memo and starts over. Both work on the same
 * entries, byte sum and clock under one mutex, and the clock tells keep which font was used
 * longest ago when room is needed. A pointer per thread, set for a scope by InUse, lets unbounded
 * reach the memo without being handed it.
 */
#include "edit/text/font_memo.h"

#include <algorithm>
#include <limits>

namespace dovel_edit::text::interp {

namespace {

namespace state = dovel_cos::document::state;

// Compares ownership and not addresses, which also works once the kept object is gone: a new
// object at the same address has another owner. Two empty pointers count as the same.
template <class P>
bool same_owner(const std::weak_ptr<P>& kept, const std::shared_ptr<P>& now) {
    return !kept.owner_before(now) && !now.owner_before(kept);
}

thread_local FontMemo* t_in_use = nullptr;

// Node and bucket overhead of one entry of an unordered map, estimated.
constexpr std::size_t kNodeBytes = 32;

// Short strings are taken to lie inside the string object, which sizeof already counts. A capacity
// of 31 counts as 32, with the terminator.
std::size_t string_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Covers the elements themselves. Memory they own in turn has to be added by the caller.
template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

bool FontMemo::Opening::same(const Document& doc) const {
    // An empty source token counts as expired, so documents without one never match each other.
    if (source.expired() || !same_owner(source, doc.source_token)) return false;
    if (!same_owner(xref, doc.xref)) return false;
    if (secured != (doc.security != nullptr)) return false;
    if (secured && !same_owner(security, doc.security)) return false;
    return decode_limit == doc.decode_limit;
}

// An estimate of the memory behind one font, used to keep the memo within kMaxBytes. A new
// container in Metrics has to be added here, or its memory goes uncounted.
std::size_t FontMemo::held_bytes(const FontEntry& entry) {
    const dovel_fonts::pdf::Metrics& m = entry.metrics;
    std::size_t n = sizeof(FontEntry) + string_bytes(entry.base_font);
    if (entry.encoding_error) n += string_bytes(*entry.encoding_error);
    n += vector_bytes(m.code_space.ranges);
    for (const auto& r : m.code_space.ranges) n += vector_bytes(r.low) + vector_bytes(r.high);
    n += vector_bytes(m.widths);
    n += m.cid_widths.size() * (sizeof(std::pair<std::uint32_t, double>) + kNodeBytes);
    n += vector_bytes(m.width_ranges.items) + vector_bytes(m.width_ranges.breaks);
    n += vector_bytes(m.cid_ranges.items) + vector_bytes(m.cid_ranges.breaks);
    const dovel_fonts::pdf::Unicode& u = m.unicode;
    n += vector_bytes(u.ranges);
    for (const auto& r : u.ranges) n += vector_bytes(r.units);
    n += vector_bytes(u.stretches) + vector_bytes(u.direct) + vector_bytes(u.explicit_bits);
    for (const auto& [code, e] : u.explicit_) n += sizeof(code) + sizeof(e) + kNodeBytes + string_bytes(e.text);
    for (const auto& [code, text] : u.encoding_texts)
        n += sizeof(code) + sizeof(text) + kNodeBytes + string_bytes(text);
    n += vector_bytes(m.base_font);
    n += m.encode_map.size() * (sizeof(std::pair<char32_t, std::uint32_t>) + kNodeBytes);
    n += vector_bytes(m.outlines);
    return n;
}

std::optional<FontShare::Kept> FontMemo::find(const Document& doc, ObjRef ref, std::uint64_t remaining) const {
    std::lock_guard lock(mutex_);
    if (!opening_ || !opening_->same(doc)) return std::nullopt;
    auto it = entries_.find(ref);
    if (it == entries_.end()) return std::nullopt;
    Entry& e = it->second;
    // This miss and the next leave the entry in place, and a later keep for the same object
    // replaces it.
    if (!e.kept.serves(remaining)) return std::nullopt;
    if (!dovel_cos::document::reads_unchanged(doc, e.reads)) return std::nullopt;
    e.used = ++clock_;
    // Whoever tracks this call's reads sees the ones the answer rests on.
    for (const auto& read : e.reads) state::note_read(read.number, nullptr);
    return e.kept;
}

void FontMemo::keep(const Document& doc, ObjRef ref, FontShare::Kept kept, const state::Reads& reads) {
    // Without tracked reads a later change to the font's objects couldn't be noticed.
    if (!kept.entry || !reads.tracked) return;
    const std::size_t bytes = held_bytes(*kept.entry);
    // The loop below relies on this: once the memo is empty, the new font is sure to fit, so the
    // loop ends.
    if (bytes > kMaxBytes) return;
    std::vector<dovel_cos::document::SlotRead> slots;
    if (reads.numbers) {
        slots.reserve(reads.numbers->size());
        for (std::uint32_t number : *reads.numbers) slots.push_back({number, dovel_cos::document::slot_of(doc, number)});
    }
    std::lock_guard lock(mutex_);
    if (!opening_ || !opening_->same(doc)) {
        entries_.clear();
        bytes_ = 0;
        opening_ = Opening{doc.source_token, doc.xref, doc.security, doc.security != nullptr, doc.decode_limit};
    }
    // The old entry goes first, so its bytes don't push out other fonts, and because emplace would
    // not replace it.
    if (auto it = entries_.find(ref); it != entries_.end()) {
        bytes_ -= it->second.bytes;
        entries_.erase(it);
    }
    while (!entries_.empty() && (entries_.size() >= kMaxFonts || bytes_ + bytes > kMaxBytes)) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        bytes_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
    bytes_ += bytes;
    entries_.emplace(ref, Entry{std::move(kept), std::move(slots), bytes, ++clock_});
}

// Scopes may nest: the destructor puts back the outer memo, so they must end in reverse order on
// the thread that began them.
FontMemo::InUse::InUse(FontMemo* memo) : outer_(t_in_use) { t_in_use = memo; }

FontMemo::InUse::~InUse() { t_in_use = outer_; }

FontMemo* FontMemo::in_use() { return t_in_use; }

// Null means no memo in use, a value that is not a reference, or a miss. It doesn't say that the
// font is bad.
std::shared_ptr<const FontEntry> FontMemo::unbounded(const Document& doc, const dovel_cos::object::Object& value) {
    const FontMemo* memo = t_in_use;
    const auto ref = value.as_ref();
    if (!memo || !ref) return nullptr;
    auto kept = memo->find(doc, *ref, std::numeric_limits<std::uint64_t>::max());
    return kept ? std::move(kept->entry) : nullptr;
}

std::size_t FontMemo::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t FontMemo::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace dovel_edit::text::interp
