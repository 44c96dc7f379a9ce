// What one full save read and wrote, kept for the next full save of the same
// opened file: a session that rewrites a document in full after every edit
// (one whose cross-reference data had to be rebuilt) would otherwise parse
// and serialise every unchanged object again each time.
//
// Two records, both exact:
// - Objects read as the file holds them, with the reads their loading made,
//   in a store of its own (never the document's shared caches). An entry is
//   used only by a handle of the same opening (file bytes, index, security)
//   whose overlay holds neither the object nor anything its loading read,
//   the rule the document's own object cache follows.
// - The text an object is written as inside an object stream, keyed by the
//   object itself (the shared object an overlay slot or a file reading
//   holds, kept alive here so that its address names it alone), with the
//   places of its reference numbers: used again, with the numbers of this
//   save put in, when the same references are written and left out (an
//   object holding a stream of its own is not kept).
// - The compressed data of the object streams a recent save wrote, keyed by
//   their content: a stream whose content is byte for byte one already
//   compressed takes those very bytes (compression depends on the content
//   alone) instead of compressing it again.
//
// A memo is given to the savers through `WriteOptions::memo`; without one
// every save reads and writes everything afresh. One save at a time uses a
// memo (its owner's saves follow one another).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/save_order.h"

namespace dovel_cos::writer {

class SaveMemo {
public:
    // Bytes each record holds at most (objects as the object cache counts
    // them; written texts with their references); past it nothing more is
    // kept until the record is started again.
    static constexpr std::size_t kMaxBytes = 67108864;
    // Saves an unused written text survives.
    static constexpr std::uint64_t kIdleSaves = 4;

    // Starts a save of `doc`: a memo made for another opening is emptied.
    void begin(const document::Document& doc);

    // reader.try_get(num, generation), from the memo where it holds the
    // object; `get` as reader.get.
    document::LoadResult try_get(document::ObjectReader& reader, std::uint32_t num,
                                 std::uint16_t generation);
    document::SharedObject get(document::ObjectReader& reader, std::uint32_t num,
                               std::uint16_t generation);
    // get(reader, num, generation), with `held` set to whether the object is
    // held anyway while the document and this memo live: an object of the
    // document's overlay, or one this memo's store holds (it never lets one
    // go before the memo begins a save of another opening). Keeping such an
    // object for the rest of a save costs no memory of its own.
    document::SharedObject get_held(document::ObjectReader& reader, std::uint32_t num,
                                    std::uint16_t generation, bool& held);

    // What a save's walk read besides the objects it ordered: the numbers
    // the loads of file objects consulted (`tracked` false when some went
    // unrecorded) and the numbers of references that read as null.
    struct WalkReads {
        bool tracked = true;
        std::vector<std::uint32_t> consulted;
        std::vector<std::uint32_t> missing;
        // Sorts both lists and drops repeats.
        void settle();
        bool consulted_any(std::uint32_t num) const;
        bool missing_any(std::uint32_t num) const;
    };
    // get_held, with what the load consulted added to `reads`.
    document::SharedObject get_held(document::ObjectReader& reader, std::uint32_t num,
                                    std::uint16_t generation, bool& held, WalkReads& reads);

    // The last full save's walk: the seeds it began from, its order with the
    // object of every entry (null for nested streams; every object held by
    // the document or this memo), the overlay it was walked under and what
    // it read. A later save of the same opening takes the objects of numbers
    // whose slots did not change from it instead of reading them, and the
    // whole order where the changed objects keep their references
    // (full_save_order).
    struct LastOrder {
        std::vector<object::ObjRef> seeds;
        bool hoist = false;
        std::vector<OrderEntry> order;
        std::vector<document::SharedObject> objects;
        // The renumbering's keys other than the entries' own (source number,
        // generation), with their new numbers.
        std::vector<std::pair<object::ObjRef, std::uint32_t>> aliases;
        // By source number: 1 + the index of its entry, 0 for none.
        std::vector<std::uint32_t> by_num;
        document::state::Overlay overlay;
        WalkReads reads;

        // The index of the entry whose own key is `ref`, if any.
        std::optional<std::size_t> entry(object::ObjRef ref) const {
            if (ref.num >= by_num.size() || by_num[ref.num] == 0) return std::nullopt;
            const std::size_t i = by_num[ref.num] - 1;
            if (order[i].generation != ref.generation) return std::nullopt;
            return i;
        }
    };
    // Source numbers past this many times the entries (plus a margin) are not
    // indexed: such a walk is not kept.
    static constexpr std::size_t kMaxNumbersPerEntry = 8;
    // Null when no save of this opening kept one.
    LastOrder* last_order() { return last_order_ ? &*last_order_ : nullptr; }
    void keep_order(LastOrder last) { last_order_ = std::move(last); }
    void drop_order() { last_order_.reset(); }
    // Saves that took the last save's order (tests).
    std::uint64_t orders_reused() const { return orders_reused_; }
    void count_order_reused() { ++orders_reused_; }

    // held_bytes(object, file, 0), kept with the object's written text.
    std::size_t held(const document::SharedObject& object, const bytes::Buffer& file);

    // The object's text written as object `base` under `map` into `out`
    // (replacing its contents) from the kept text; false when none is kept
    // that fits.
    bool text(const document::SharedObject& object, std::uint32_t base, bool hoist,
              const RenumberMap& map, std::vector<std::uint8_t>& out);
    // Keeps `text`, the object written as object `base` under `map` with the
    // places of its reference numbers.
    void keep_text(const document::SharedObject& object, std::uint32_t base, bool hoist,
                   const RenumberMap& map, const std::vector<std::uint8_t>& text,
                   const NumberSpots& spots);

    // The references `object` makes, in the order a walk of it meets them,
    // and the streams nested in it (none for the object itself), when kept
    // with it: a held object never changes, so a later save's walk takes
    // them instead of walking the object again. Null when none are kept.
    const std::vector<object::ObjRef>* refs(const document::SharedObject& object, std::size_t& nested);
    // Keeps them (within kMaxBytes).
    void keep_refs(const document::SharedObject& object, std::vector<object::ObjRef> refs, std::size_t nested);

    // The compressed data kept for an object stream whose content is
    // `content`, none when no save kept such a stream.
    std::optional<bytes::Bytes> packed(std::span<const std::uint8_t> content);
    // Keeps `data`, the compressed data of `content` (within kMaxBytes).
    void keep_packed(std::span<const std::uint8_t> content, const bytes::Bytes& data);

    // A whole object stream of a recent save: its members (objects with the
    // numbers they were written under, in order), every reference they make
    // with the number it was written as (0: left out), and the stream's
    // compressed data with its header length. Kept only for a stream that
    // was flushed full (its last member made it full), so that the same
    // members written the same way end a stream at the same place again.
    struct KeptBatch {
        std::vector<std::pair<document::SharedObject, std::uint32_t>> members;
        std::vector<std::pair<object::ObjRef, std::uint32_t>> numbers;
        bool hoist = false;
        std::size_t first = 0;
        bytes::Bytes data;
        std::uint64_t used = 0;
    };
    // The kept stream whose first member is `object` written as `base`,
    // none when there is none.
    const KeptBatch* batch(const document::SharedObject& object, std::uint32_t base);
    // Keeps it (within kMaxBytes), replacing one with the same first member.
    void keep_batch(KeptBatch batch);
    // Object streams written from a kept stream (tests).
    std::uint64_t batch_hits() const { return batch_hits_; }
    void count_batch_hit() { ++batch_hits_; }

    // Objects, written texts and compressed object streams held (tests).
    std::size_t objects() const;
    std::size_t texts() const;
    std::size_t packed_streams() const { return packed_.size(); }
    // Object streams that took kept data instead of being compressed.
    std::uint64_t packed_hits() const { return packed_hits_; }

private:
    struct Opening {
        std::shared_ptr<const document::SourceToken> token;
        std::shared_ptr<const document::XrefIndex> xref;
        bytes::Buffer file;
        std::shared_ptr<const dovel_crypt::SecurityHandler> security;
        std::shared_ptr<const document::HeaderIndex> headers;
        std::shared_ptr<const std::vector<std::size_t>> limits;
        std::uint64_t header_offset = 0;
        std::uint64_t decode_limit = 0;
        bool operator==(const Opening&) const = default;
    };
    // An object's text with the digits of its renumbered references cut
    // out: `cuts` are the places they stood (in the cut text) with the
    // source reference, `dropped` the references it makes that were not
    // written (absent from the map then, so absent now too).
    struct Written {
        document::SharedObject hold;
        std::optional<std::size_t> held;
        bool has_text = false;
        bool hoist = false;
        std::vector<std::uint8_t> text;
        std::vector<std::pair<std::size_t, object::ObjRef>> cuts;
        std::vector<object::ObjRef> dropped;
        bool has_refs = false;
        std::vector<object::ObjRef> refs;
        std::size_t nested = 0;
        std::uint64_t used = 0;
    };

    // An object stream's content with its compressed data.
    struct Packed {
        std::vector<std::uint8_t> content;
        bytes::Bytes data;
        std::uint64_t used = 0;
    };

    document::LoadResult try_get_held(document::ObjectReader& reader, std::uint32_t num,
                                      std::uint16_t generation, bool& held, WalkReads* reads = nullptr);
    Written& entry(const document::SharedObject& object);
    std::size_t cost(const Written& w) const;

    Opening opening_;
    std::shared_ptr<document::state::Store<document::state::ObjectCache>> objects_ =
        std::make_shared<document::state::Store<document::state::ObjectCache>>();
    std::unordered_map<const object::Object*, Written> written_;
    std::size_t written_bytes_ = 0;
    // Keyed by a hash of the content.
    std::unordered_multimap<std::uint64_t, Packed> packed_;
    std::size_t packed_bytes_ = 0;
    std::uint64_t packed_hits_ = 0;
    std::uint64_t saves_ = 0;
    std::optional<LastOrder> last_order_;
    std::unordered_map<const object::Object*, KeptBatch> batches_;
    std::size_t batch_bytes_ = 0;
    std::uint64_t batch_hits_ = 0;
    std::uint64_t orders_reused_ = 0;
};

}  // namespace dovel_cos::writer
