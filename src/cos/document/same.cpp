/*
 * Decides whether two document handles, or two moments of one handle, would read alike. The
 * comparison is layered: the whole-handle check first requires the same reading of the file, then
 * compares caches, overlay and save settings. For narrower questions, a caller can record overlay
 * slots by number and later test whether those entries still match, so changes to other numbers do
 * not count.
 */
#include "cos/document/same.h"

namespace dovel_cos::document {

bool same_file_reading(const Document& a, const Document& b) {
    return a.source_token == b.source_token && a.file == b.file && a.xref == b.xref && a.revisions == b.revisions &&
           a.revision_limits == b.revision_limits && a.suspects == b.suspects && a.xref_conflicts == b.xref_conflicts && a.headers == b.headers &&
           a.unencrypted == b.unencrypted && a.endstreams == b.endstreams && a.security == b.security &&
           a.decode_limit == b.decode_limit && a.header_offset == b.header_offset && a.encrypt_num == b.encrypt_num &&
           a.trailer == b.trailer;
}

bool same_document(const Document& a, const Document& b) {
    // Every field of the handle takes part: a field added to it must be
    // compared here too. The private search state of new numbers (where the
    // search resumes, the lost numbers still named) only saves work and is
    // left out.
    static_assert(sizeof(Document) == 560, "compare the new field of Document in same_document");
    // The overlay is tested by its shared root, not entry by entry, so false need not mean that
    // the contents differ.
    return same_file_reading(a, b) && a.objects == b.objects && a.streams == b.streams &&
           a.lent_objects == b.lent_objects && a.lent_streams == b.lent_streams &&
           a.lent_decode_limit == b.lent_decode_limit &&
           a.unreadable == b.unreadable && a.jbig2_globals_cache == b.jbig2_globals_cache &&
           a.scan_misses == b.scan_misses && a.handoff == b.handoff &&
           a.gives_handoff == b.gives_handoff && a.reads_members_once == b.reads_members_once && a.named == b.named && a.notes == b.notes && a.output_security == b.output_security &&
           a.overlay.shares_root_with(b.overlay) && a.next_num == b.next_num &&
           a.output_encrypt_num == b.output_encrypt_num &&
           a.numbers_above_references == b.numbers_above_references && a.prev_missing == b.prev_missing &&
           a.security_changed == b.security_changed && a.full_rewrite == b.full_rewrite &&
           a.fresh_id == b.fresh_id && a.info_removed == b.info_removed && a.version == b.version && a.opening_decodes == b.opening_decodes;
}

bool same_slot(const state::Slot& a, const state::Slot& b) {
    // Equal indexes mean both variants hold the same alternative, which is why t is dereferenced
    // below without a null check.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* s = a.as_stored()) {
        const auto* t = b.as_stored();
        return s->generation == t->generation && s->object == t->object;
    }
    if (const auto* r = a.as_repaired()) {
        const auto* t = b.as_repaired();
        return r->generation == t->generation && r->alternate == t->alternate && r->object == t->object;
    }
    // Slots that are neither stored nor repaired carry no object to compare, so the generation
    // decides.
    return a.generation() == b.generation();
}

// An empty result says only that the overlay has no entry for the number; the slot is returned as
// a copy, so later overlay changes do not alter it.
std::optional<state::Slot> slot_of(const Document& doc, std::uint32_t number) {
    auto it = doc.overlay.find(number);
    if (it == doc.overlay.end()) return std::nullopt;
    return it->second;
}

// With no reads recorded the answer is true.
bool reads_unchanged(const Document& doc, std::span<const SlotRead> reads) {
    for (const auto& r : reads) {
        auto it = doc.overlay.find(r.number);
        if (it == doc.overlay.end()) {
            // An empty recorded slot means the number was absent when read. If 7 was recorded
            // empty and the overlay now holds 7, the branch below reports a change.
            if (r.slot) return false;
        } else if (!r.slot || !same_slot(*r.slot, it->second)) {
            return false;
        }
    }
    return true;
}

}  // namespace dovel_cos::document
