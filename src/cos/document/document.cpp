/*
 * Sets up a document handle and the stores it shares with its copies, and edits dictionaries in
 * place of their stored objects. Construction gives each shared member a real, empty value, which
 * the opening code then replaces. Stores can be renewed, borrowed from another handle, or joined
 * by a handoff between two readers.
 */
#include "cos/document/document.h"

namespace dovel_cos::document {

// A null buffer becomes an empty file, so `bytes()` can dereference `file` without a check. A
// limit above kMaxDecodeLimit is lowered to it.
Document::Document(bytes::Buffer bytes_, std::uint64_t limit)
    : file(bytes_ ? std::move(bytes_) : std::make_shared<const std::vector<std::uint8_t>>()),
      endstreams(syntax::new_endstream_list()),
      source_token(std::make_shared<const SourceToken>()),
      xref(std::make_shared<const XrefIndex>(XrefIndex::empty())),
      revisions(std::make_shared<const std::vector<xref::Revision>>()),
      revision_limits(std::make_shared<const std::vector<std::size_t>>()),
      suspects(std::make_shared<const std::vector<std::pair<std::uint64_t, std::uint32_t>>>()),
      xref_conflicts(std::make_shared<const std::vector<xref::XrefConflict>>()),
      headers(std::make_shared<const HeaderIndex>()),
      notes(std::make_shared<const std::vector<std::string>>()),
      jbig2_globals_cache(std::make_shared<state::Store<state::Jbig2Globals>>()),
      unencrypted(std::make_shared<const std::unordered_set<std::uint32_t>>()),
      scan_misses(std::make_shared<state::Store<state::ScanMisses>>()),
      decode_limit(limit < kMaxDecodeLimit ? limit : kMaxDecodeLimit),
      named(std::make_shared<NamedNumbers>()) {
    reset_stores();
}

// Copies made earlier keep the old stores; only this handle moves to the new ones.
void Document::reset_stores() {
    objects = std::make_shared<state::Store<state::ObjectCache>>();
    streams = std::make_shared<state::Store<state::StreamCache>>();
    unreadable = std::make_shared<state::Store<state::Unreadable>>();
}

void Document::borrow_stores_of(const Document& lender) {
    lent_objects = lender.objects;
    lent_streams = lender.streams;
    lent_decode_limit = lender.decode_limit;
}

void Document::open_handoff(bool (*holds)(const object::Object&),
                            bool (*part)(const object::Object&, std::string& text),
                            std::span<const std::string_view> reads) {
    handoff = std::make_shared<state::Store<state::Handoff>>();
    auto lock = handoff->lock();
    // The index is noted by address, so a handle with another index can be told apart.
    lock->index = xref.get();
    lock->holds = holds;
    lock->part = part;
    lock->reads = reads;
}

void Document::close_handoff() const {
    if (handoff) state::close_handoff(*handoff);
}

std::expected<void, CosError> Document::update_dict(ObjRef ref,
                                                    const std::function<void(Dict&)>& change) {
    LoadResult got = try_get_reference(ref.num, ref.generation);
    if (!got) return std::unexpected(got.error());
    // The loaded object is shared and const, so the change is made on a copy and other holders
    // keep what they read.
    Object copy = **got;
    if (object::Stream* s = copy.as_stream_mut()) {
        change(s->dict);
    } else if (Dict* d = copy.as_dict_mut()) {
        change(*d);
    } else {
        // Returns before anything is stored, and `change` has not been called.
        return std::unexpected(CosError::not_dictionary(ref));
    }
    return set_existing(ref.num, ref.generation, std::move(copy));
}

}  // namespace dovel_cos::document
