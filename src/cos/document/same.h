// Whether two handles of a document read alike, for caches that keep a
// result for the document they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cos/document/document.h"

namespace dovel_cos::document {

// Both handles read every object not in their overlays the same way: the
// same opening of the same file with the same index, repairs and security,
// and the same trailer.
bool same_file_reading(const Document& a, const Document& b);

// The very same document: the same file reading, the same stores and edit
// overlay (a kept handle owns a share of its root, so any later change to
// the other one copies the root) and the same counters and flags.
bool same_document(const Document& a, const Document& b);

// Both slots hold the same state: the same kind and generations, and the
// very same stored object.
bool same_slot(const state::Slot& a, const state::Slot& b);

// The overlay slot of `number` in `doc`; none when it comes from the file.
std::optional<state::Slot> slot_of(const Document& doc, std::uint32_t number);

// One object number a kept result consulted, with the overlay slot it had
// then (none: it came from the file).
struct SlotRead {
    std::uint32_t number = 0;
    std::optional<state::Slot> slot;
};

// Every recorded number still has the very same slot, or still none.
bool reads_unchanged(const Document& doc, std::span<const SlotRead> reads);

}  // namespace dovel_cos::document
