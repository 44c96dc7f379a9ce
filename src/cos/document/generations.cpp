// Generations (objects whose cross-reference entry and header disagree are
// accepted under both), the unreadable listing, repair notes, revision ends,
// the live object numbers and the walks over them.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cos/document/document.h"
#include "cos/document/reader.h"
#include "cos/document/syntax.h"

namespace dovel_cos::document {

namespace {

// Disagreements noted while the index is read; one more line says the rest
// were left out.
constexpr std::size_t kMaxGenerationNotes = 256;
// Up to this many objects are spelled out one by one; a single closing line stands for the others.
constexpr std::size_t kUnreadableListed = 100;

}  // namespace

// The edit overlay answers first, then the index. An object stream member and a number the index
// does not list both give 0, so a 0 does not show that the object exists.
std::uint16_t Document::generation(std::uint32_t number) const {
    if (auto it = overlay.find(number); it != overlay.end()) return it->second.generation();
    std::optional<XrefEntry> e = xref->lookup(number, bytes());
    if (!e) return 0;
    if (auto* f = std::get_if<XrefEntry::Free>(&e->value)) return f->generation;
    if (auto* u = e->as_in_use()) return u->generation;
    return 0;
}

// Reads the index alone: an edit in the overlay does not change the answer.
std::optional<XrefEntry> Document::xref_entry(std::uint32_t number) const {
    return xref->lookup(number, bytes());
}

// The result is ascending, without duplicates and at most two long; empty means that no reference
// to the number matches. An entry saying 0 over a header saying 1 gives {0, 1}.
std::vector<std::uint16_t> Document::accepted_generations(std::uint32_t number) const {
    // An edit decides alone, as it does for `reference_matches`.
    if (auto it = overlay.find(number); it != overlay.end()) {
        const state::Slot& slot = it->second;
        if (const auto* st = slot.as_stored()) return {st->generation};
        if (const auto* r = slot.as_repaired()) {
            // A repaired slot may carry the same generation twice; it is listed once.
            if (r->generation == r->alternate) return {r->generation};
            return {std::min(r->generation, r->alternate), std::max(r->generation, r->alternate)};
        }
        // A freed slot ends here and accepts nothing, even if the file still lists the object.
        return {};
    }
    std::optional<XrefEntry> e = xref->lookup(number, bytes());
    if (!e) return {};
    // Members of an object stream have generation 0 by the file format, so no header is looked
    // for.
    if (e->as_compressed()) return {0};
    const auto* u = e->as_in_use();
    if (!u) return {};
    std::vector<std::uint16_t> out{u->generation};
    // The header is tried at the listed offset and then with `header_offset` added. Where neither
    // place names the number, the entry's generation stands alone.
    if (auto h = header_near(number, u->offset); h && h->second != u->generation) {
        out.push_back(h->second);
        std::sort(out.begin(), out.end());
    }
    return out;
}

// Expects `generation` to be one that `accepted_generations` lists, since other values are not
// turned down. With entry 0 and header 1, asking for 0 gives 1 and asking for 1 gives 0, but
// asking for 2 gives 0 too.
std::optional<std::uint16_t> Document::alternate_generation(std::uint32_t number,
                                                            std::uint16_t generation) const {
    if (auto it = overlay.find(number); it != overlay.end()) {
        const auto* r = it->second.as_repaired();
        // A stored or freed slot has no second generation, whatever the file's entry and header
        // say.
        if (!r) return std::nullopt;
        return generation == r->generation ? r->alternate : r->generation;
    }
    std::optional<XrefEntry> e = xref->lookup(number, bytes());
    const auto* u = e ? e->as_in_use() : nullptr;
    if (!u) return std::nullopt;
    auto h = header_near(number, u->offset);
    if (!h || h->second == u->generation) return std::nullopt;
    return generation == u->generation ? h->second : u->generation;
}

// Judges the file's own entry, not the overlay. A missing or free entry points at nothing and so
// counts as exact.
bool Document::xref_entry_is_exact(std::uint32_t number) const {
    std::optional<XrefEntry> e = xref->lookup(number, bytes());
    if (!e || e->is_free()) return true;
    if (const auto* c = e->as_compressed()) {
        auto stm = objstm(c->stream);
        if (!stm) return false;
        const auto& entries = (*stm)->entries;
        // The bounds test comes first, then the test for a slot left empty by an unusable header
        // pair. A stream that failed to decode is kept with no entries and so gives false.
        return c->index < entries.size() && entries[c->index] && entries[c->index]->first == number;
    }
    const auto* u = e->as_in_use();
    ObjRef want{number, u->generation};
    // Number and generation must both agree here, while loading an object from the file compares
    // the number alone. The length resolver is left empty, as `parse_at` leaves it when lengths
    // are not to be resolved.
    auto exact_at = [&](std::uint64_t at) {
        auto r = syntax::parse_indirect(*this, at, {});
        return r && r->first == want;
    };
    if (exact_at(u->offset)) return true;
    if (header_offset != 0) {
        // The sum stops at the largest value: wrapping round would give a small offset that could
        // land on an unrelated header.
        std::uint64_t at = u->offset > std::numeric_limits<std::uint64_t>::max() - header_offset
                               ? std::numeric_limits<std::uint64_t>::max()
                               : u->offset + header_offset;
        return exact_at(at);
    }
    return false;
}

// Works on the bytes and offset it is given, with `noted` and `notes` carried by the caller from
// one entry to the next. False means the limit is reached and the caller must stop: a further
// disagreement would add the closing line again.
bool Document::inspect_xref_generation_repair(std::span<const std::uint8_t> file,
                                              std::uint64_t header_offset, std::uint32_t number,
                                              const XrefEntry& entry,
                                              std::set<std::uint32_t>& noted,
                                              std::vector<std::string>& notes) {
    const auto* u = entry.as_in_use();
    if (!u || noted.contains(number)) return true;
    auto h = reader::indexed_header_reference(file, number, u->offset);
    // The second look is skipped where adding the shift would overflow.
    if (!h && header_offset != 0 && u->offset <= std::numeric_limits<std::uint64_t>::max() - header_offset)
        h = reader::indexed_header_reference(file, number, u->offset + header_offset);
    if (!h || h->second == u->generation) return true;
    // Tested only once a new disagreement is found, so exactly 256 of them bring no closing line;
    // the 257th brings it and is not itself described.
    if (noted.size() >= kMaxGenerationNotes) {
        notes.push_back("additional xref/header generation disagreements omitted after 256 objects");
        return false;
    }
    noted.insert(number);
    notes.push_back(fmt::format("object {}: xref generation {} disagrees with object header generation {}",
                                number, u->generation, h->second));
    return true;
}

std::vector<std::string> Document::unreadable_objects() const {
    std::vector<std::string> out;
    auto lock = unreadable->lock();
    if (lock.poisoned()) return out;
    bool left = false;
    for (const auto& [n, entry] : lock->entries) {
        // An object edited since its failed read is no longer reported.
        if (overlay.contains(n)) continue;
        // Checked before adding, so `left` is set only when a 101st object turns up.
        if (out.size() == kUnreadableListed) {
            left = true;
            break;
        }
        out.push_back(fmt::format("object {} {} could not be read: {}", n, entry.first, entry.second));
    }
    if (lock->more || left) {
        out.push_back(fmt::format("more objects could not be read; only the first {} are listed",
                                  kUnreadableListed));
    }
    return out;
}

// Appends to a copy and then swaps the pointer, so whoever shares the old list keeps it unchanged.
void Document::note_repair(std::string text) {
    auto copy = std::make_shared<std::vector<std::string>>(*notes);
    copy->push_back(std::move(text));
    notes = std::move(copy);
}

namespace {

// The end of the end-of-file marker at `at`, with at most two line-end bytes after it.
std::size_t marker_end(std::span<const std::uint8_t> data, std::uint64_t at) {
    // The marker is five bytes long: one at 14 ends at 19, or at 21 with a CR LF after it.
    std::size_t end = static_cast<std::size_t>(at) + 5;
    for (int i = 0; i < 2 && end < data.size() && (data[end] == '\r' || data[end] == '\n'); ++i) ++end;
    return end;
}

}  // namespace

// Where each revision ends: just after the end-of-file marker that follows
// its cross-reference section. A file whose cross-reference data was
// rebuilt from its object headers keeps no sections: its revisions are then
// read from the markers themselves, and the file as repaired is the last one
// (bytes after the last marker other than white space end a revision of
// their own), so that it has at least one.
std::vector<std::size_t> Document::revision_ends() const {
    std::vector<std::size_t> ends;
    std::span<const std::uint8_t> data = bytes();
    // Empty data skips this branch and comes out with no ends.
    if (revisions && revisions->empty() && !data.empty()) {
        for (auto at = reader::find(data, "%%EOF", 0, data.size()); at;
             at = reader::find(data, "%%EOF", *at + 5, data.size())) {
            ends.push_back(marker_end(data, *at));
        }
        const std::size_t last = ends.empty() ? 0 : ends.back();
        // With no marker at all the check covers the whole file. In 50 bytes whose last marker
        // ends at 20, further text gives {20, 50}, and white space alone gives {20}.
        if (std::any_of(data.begin() + static_cast<std::ptrdiff_t>(last), data.end(),
                        [](std::uint8_t c) { return !reader::is_whitespace(c); })) {
            ends.push_back(data.size());
        }
        return ends;
    }
    for (const xref::Revision& rev : *revisions) {
        std::uint64_t start = rev.offset > std::numeric_limits<std::uint64_t>::max() - header_offset
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : rev.offset + header_offset;
        start = std::min<std::uint64_t>(start, data.size());
        auto at = reader::find(data, "%%EOF", start, data.size());
        // A section with no marker after it adds no end.
        if (!at) continue;
        const std::size_t end = marker_end(data, *at);
        // Two sections ahead of the same marker find the same end. Keeping only larger ones leaves
        // the list strictly ascending.
        if (ends.empty() || end > ends.back()) ends.push_back(end);
    }
    return ends;
}

// Builds the table that `read_end` searches, which must be ascending for its binary search. Only
// sections marked as shifted get `header_offset` added.
void Document::set_revision_limits() {
    std::vector<std::size_t> ends;
    std::span<const std::uint8_t> data = bytes();
    for (const xref::Revision& rev : *revisions) {
        std::uint64_t start = rev.offset;
        if (rev.shifted)
            start = start > std::numeric_limits<std::uint64_t>::max() - header_offset
                        ? std::numeric_limits<std::uint64_t>::max()
                        : start + header_offset;
        start = std::min<std::uint64_t>(start, data.size());
        auto end = syntax::revision_end_from(data, start);
        if (end && (ends.empty() || *end > ends.back())) ends.push_back(*end);
    }
    revision_limits = std::make_shared<const std::vector<std::size_t>>(std::move(ends));
}

// Gives the first limit strictly past `pos`. With limits {100, 250}, position 40 gives 100,
// position 100 already belongs to the next revision and gives 250, and 250 gives the file's size.
std::size_t Document::read_end(std::uint64_t pos) const {
    const std::vector<std::size_t>& ends = *revision_limits;
    auto it = std::upper_bound(ends.begin(), ends.end(), pos,
                               [](std::uint64_t p, std::size_t e) { return p < e; });
    return it == ends.end() ? bytes().size() : std::min(*it, bytes().size());
}

// Merges two ascending lists in one pass, the index's numbers and the overlay's. Index 1 to 6 with
// 5 freed and 40 stored gives {1, 2, 3, 4, 6, 40}.
std::vector<std::uint32_t> Document::object_numbers() const {
    std::vector<std::uint32_t> from_index = xref->object_numbers(bytes());
    std::vector<std::uint32_t> out;
    out.reserve(from_index.size() + overlay.size());
    auto it = overlay.begin();
    for (std::uint32_t n : from_index) {
        for (; it != overlay.end() && it->first < n; ++it)
            if (!it->second.as_freed()) out.push_back(it->first);
        if (it != overlay.end() && it->first == n) {
            // For a number in both lists the overlay decides. Stepping past it keeps it from being
            // added a second time.
            if (!it->second.as_freed()) out.push_back(n);
            ++it;
        } else {
            out.push_back(n);
        }
    }
    // What remains of the overlay lies above the index's last number.
    for (; it != overlay.end(); ++it)
        if (!it->second.as_freed()) out.push_back(it->first);
    return out;
}

}  // namespace dovel_cos::document
