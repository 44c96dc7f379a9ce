// Fonts read for one opening of a document, kept across the page reads made
// of it (a paragraph found, rewritten and listed again), so a font unchanged
// since the last read is not read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/same.h"
#include "cos/document/state.h"
#include "edit/text/interp.h"

namespace dovel_edit::text::interp {

// A font read is kept with every object number it consulted (the font, its
// descriptor, widths, encoding, programs, the object streams holding them)
// and the overlay slot each had then. It is handed out again only for the
// same opening (token, index and security handler) while each of those
// numbers holds the very same slot (or still none), and only where reading
// again under the asker's budget gives the same entry (the `FontShare`
// rule: the read met no refusal and the asker has at least as much left).
// A read that consulted more than the read log tracks is not kept.
class FontMemo {
public:
    static constexpr std::size_t kMaxFonts = 256;
    static constexpr std::size_t kMaxBytes = 16777216;  // estimated, all fonts together

    // The kept read of `ref`, when `doc` may take it with `remaining` left;
    // the numbers it consulted are noted as read again for callers that
    // track reads.
    std::optional<FontShare::Kept> find(const Document& doc, ObjRef ref, std::uint64_t remaining) const;
    // Keeps a read of `ref` made from `doc` that consulted `reads`; a read
    // of another opening first empties the memo. The least recently used
    // fonts make room; a font larger than the whole allowance is not kept.
    void keep(const Document& doc, ObjRef ref, FontShare::Kept kept,
              const dovel_cos::document::state::Reads& reads);
    std::size_t size() const;
    std::size_t bytes() const;

    // While alive, font reads of this thread that bring no memo of their
    // own (an edit's reads of its working copy) take and keep fonts in
    // `memo`; none when it is null.
    class InUse {
    public:
        explicit InUse(FontMemo* memo);
        ~InUse();
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        FontMemo* outer_;
    };
    // The memo in use on this thread, if any.
    static FontMemo* in_use();
    // The metrics the font `value` names as reading it without a budget
    // gives them, when the memo in use holds a read of that reference `doc`
    // may take (a read its budget never refused reads the same without
    // one); none otherwise, and the caller reads the font itself.
    static std::shared_ptr<const FontEntry> unbounded(const Document& doc, const dovel_cos::object::Object& value);

    // An estimate of the memory one entry holds.
    static std::size_t held_bytes(const FontEntry& entry);

private:
    struct Opening {
        std::weak_ptr<const dovel_cos::document::SourceToken> source;
        std::weak_ptr<const dovel_cos::document::XrefIndex> xref;
        std::weak_ptr<const dovel_crypt::SecurityHandler> security;
        bool secured = false;
        std::uint64_t decode_limit = 0;
        bool same(const Document& doc) const;
    };
    struct Entry {
        FontShare::Kept kept;
        std::vector<dovel_cos::document::SlotRead> reads;
        std::size_t bytes = 0;
        std::uint64_t used = 0;
    };

    mutable std::mutex mutex_;
    std::optional<Opening> opening_;
    mutable std::map<ObjRef, Entry> entries_;
    mutable std::uint64_t clock_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace dovel_edit::text::interp
