// The caches one render thread keeps across the pages it interprets
// (`InterpreterCache`), the generic keyed cache behind a lock (`Cache`), the
// decoded-image cache with its 64 MiB clear-all rule (`DecodedImageCache`)
// and the 128-bit keys: SipHash-1-3 with both keys zero over the source
// bytes of PDF objects, so identical objects share an entry whatever their
// object numbers.
#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/object.h"
#include "platform/siphash.h"

namespace lurra_interpret::font {
class Font;
class ProgramStore;
}

namespace lurra_interpret::cache {

// A 128-bit cache key.
struct Key128 {
    std::uint64_t lo = 0, hi = 0;
    friend bool operator==(const Key128&, const Key128&) = default;
};

struct Key128Hash {
    std::size_t operator()(const Key128& k) const noexcept {
        return static_cast<std::size_t>(k.lo ^ (k.hi * 0x9e3779b97f4a7c15ULL));
    }
};

// Builds a key from fields in order: integers as little-endian bytes of
// their width, byte strings length-prefixed (64-bit little-endian length),
// numbers as the bits of a 64-bit float.
class KeyHasher {
public:
    KeyHasher() : h_({0, 0}) { h_.wide(); }
    KeyHasher& u8(std::uint8_t v) { h_.write_u8(v); return *this; }
    KeyHasher& u16(std::uint16_t v) { h_.write_u16(v); return *this; }
    KeyHasher& u32(std::uint32_t v) { h_.write_u32(v); return *this; }
    KeyHasher& u64(std::uint64_t v) { h_.write_u64(v); return *this; }
    KeyHasher& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    KeyHasher& boolean(bool v) { return u8(v ? 1 : 0); }
    KeyHasher& f64(double v);
    KeyHasher& f32(float v);
    KeyHasher& bytes(std::span<const std::uint8_t> b);
    KeyHasher& str(std::string_view s);
    Key128 finish() const;

private:
    dovel_platform::siphash::Sip13 h_;
};

// Keys of PDF values.
Key128 key_of_bytes(std::span<const std::uint8_t> bytes);
Key128 key_of_dict(const lurra_syntax::object::Dict& dict);
Key128 key_of_bool(bool v);
Key128 key_of_number(double v);
// Booleans and numbers as above; strings and names their bytes; dictionaries
// and arrays their source bytes; a stream its dictionary's source bytes; any
// other object one fixed key.
Key128 key_of_object(const lurra_syntax::object::Object& o);

// Entries of a resource cache: a new one past this starts the map afresh,
// so that a long document whose pages each bring their own colour spaces,
// functions and shadings holds a bounded number of them between pages.
inline constexpr std::size_t RESOURCE_CACHE_ENTRIES = 4'096;

// A map from key to an optional value of any type (an empty entry records
// that building failed), behind one lock held only around lookup and insert,
// within RESOURCE_CACHE_ENTRIES entries.
class Cache {
public:
    // The stored value of type T, or what `build` gives (stored before it is
    // returned). A stored empty entry, or a value of another type, answers
    // nothing without building.
    template <class T, class Build>
    std::optional<T> get_or_insert_with(const Key128& key, Build&& build) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = map_.find(key); it != map_.end()) {
                if (const T* v = std::any_cast<T>(&it->second)) return *v;
                return std::nullopt;
            }
        }
        std::optional<T> built = build();
        std::lock_guard lock(mutex_);
        if (map_.size() >= RESOURCE_CACHE_ENTRIES && !map_.contains(key)) map_.clear();
        map_[key] = built ? std::any(*built) : std::any();
        return built;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<Key128, std::any, Key128Hash> map_;
};

// Warning bits of a failure record, and the stream-limit bit.
std::uint8_t warning_bit(interpret::InterpreterWarning w);
inline constexpr std::uint8_t STREAM_LIMITED_BIT = 0x80;
// Charges of decoded images: past this the cache forgets every entry.
inline constexpr std::uint64_t DECODED_IMAGE_CACHE_LIMIT = 67'108'864;
// What a failure record is charged.
inline constexpr std::uint64_t FAILURE_RECORD_CHARGE = 128;

// The last image decode on this thread failed because a stream limit
// stopped it. Not reset by a page start.
extern thread_local bool LEFT_OUT_BY_STREAM_LIMIT;
bool stream_limited();

// The key of one decoded image or mask, in the order the image decoding
// fills it: the Default colour-space marker, the hash and place of the
// image dictionary's source bytes, the stream's object, the normalised draw
// size, the size a mask is reduced to, the roles and flags, the cache
// variant byte.
struct DecodedImageKey {
    std::optional<Key128> color_space_key;
    Key128 dict_hash;
    std::uint64_t dict_start = 0, dict_length = 0;
    std::optional<lurra_syntax::object::ObjectIdentifier> object;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> draw_size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shrink_target;
    bool attached = false;
    bool mask_role = false;
    bool image_mask = false;
    bool interpolate = false;
    std::uint8_t variant = 0;
    friend bool operator==(const DecodedImageKey&, const DecodedImageKey&) = default;
};
struct DecodedImageKeyHash {
    std::size_t operator()(const DecodedImageKey& k) const noexcept;
};

// Decoded rasters and masks by key, and failure records, within 64 MiB.
class DecodedImageCache {
public:
    // A decode's result: the value and its charge in bytes.
    template <class T>
    struct Decoded {
        T value;
        std::uint64_t charge = 0;
    };

    // The protocol of one lookup: a stored value of type T is returned; a
    // failure record raises its warnings again on `sink` (codes 0, 1, 2, 3,
    // 5, 4) and answers nothing; otherwise `decode` runs without the lock,
    // its warnings recorded and passed on, and the outcome is stored by the
    // rules of the cache. The value is shared with the cache, never copied:
    // readers use it in place.
    template <class T>
    std::shared_ptr<const T> get_or_decode(const DecodedImageKey& key, const interpret::WarningSink& sink,
                                   const std::function<std::optional<Decoded<T>>(const interpret::WarningSink&)>& decode);

    std::uint64_t total() const;
    std::size_t size() const;

    // Lets go of the entries no lookup or store has touched since the last
    // call (or since the cache was made), and starts the next round: a
    // sweep drawing one page after another keeps what the last page drew.
    void release_untouched();

    // Whether a picture is drawn again: true when the key holds a decode or
    // was asked about before (since the round before the last release);
    // false the first time, which notes the key. A large picture is read a
    // row at a time when first drawn and decoded whole, into the cache,
    // when drawn again.
    bool drawn_again(const DecodedImageKey& key);

    // The rows one picture read for a window of it left for the next
    // window (`x_object::decode_window`, whose type they are), under the
    // picture's key: null when they are another picture's, or none are
    // kept. One picture's at a time; let go of by release_untouched.
    std::shared_ptr<void> window_rows(const DecodedImageKey& key) const;
    void keep_window_rows(const DecodedImageKey& key, std::shared_ptr<void> rows);

private:
    struct Entry {
        std::any value;            // empty for a failure record
        std::uint8_t failure = 0;  // failure bits
        std::uint64_t charge = 0;
        mutable bool touched = true;
    };
    enum class Found { Value, Failure, Miss, Bypass };
    Found find(const DecodedImageKey& key, std::any& value, std::uint8_t& failure) const;
    // Stores under the key; gives back a value another thread stored
    // meanwhile (that one wins).
    std::optional<std::any> store(const DecodedImageKey& key, Entry entry, std::uint64_t charge);
    static void replay(std::uint8_t bits, const interpret::WarningSink& sink);

    mutable std::mutex mutex_;
    std::unordered_map<DecodedImageKey, Entry, DecodedImageKeyHash> map_;
    std::uint64_t total_ = 0;
    // Keys asked about by drawn_again, and whether touched this round.
    std::unordered_map<DecodedImageKey, bool, DecodedImageKeyHash> noted_;
    std::optional<DecodedImageKey> window_key_;
    std::shared_ptr<void> window_rows_;
};

// Keys noted by DecodedImageCache::drawn_again before the notes start over.
inline constexpr std::size_t DRAWN_AGAIN_NOTES = 4'096;

// Counters of the Type 3 glyph-procedure caches of one thread.
struct Type3Procs {
    std::uint64_t held_bytes = 0;
    std::uint64_t decoded = 0;
    // Procedures read to see whether they only fill a path, and glyphs
    // whose procedure ran through the interpreter.
    std::uint64_t scanned = 0;
    std::uint64_t interpreted = 0;
};

using FontMap = std::unordered_map<Key128, std::shared_ptr<const font::Font>, Key128Hash>;

// What Tf found through an indirect reference on the page being read (a
// font slot, or that the reference gives no dictionary), so that a font
// selected again is neither read nor keyed again. Forgotten when another
// page (or another document) starts; at most FONT_REFERENCES_PER_PAGE
// entries.
inline constexpr std::size_t FONT_REFERENCES_PER_PAGE = 4096;
struct ReferencedFont {
    bool is_dict = false;
    std::shared_ptr<const font::Font> font;
    bool replacement = false;
};
struct FontReferences {
    const void* xref = nullptr;
    std::uint64_t page = 0;
    std::unordered_map<lurra_syntax::object::ObjectIdentifier, ReferencedFont> fonts;
};

// The cache set of one render thread; copies share every member.
class InterpreterCache {
public:
    InterpreterCache();

    std::shared_ptr<Cache> resources;
    // Single-thread: resolved fonts by key (an empty pointer: no font).
    std::shared_ptr<FontMap> fonts;
    // Single-thread: this page's font references.
    std::shared_ptr<FontReferences> font_references;
    std::shared_ptr<Type3Procs> type3_procs;
    std::shared_ptr<DecodedImageCache> decoded_images;
    // Decoded font programs shared with the other threads drawing the same
    // document; null: this thread decodes its own.
    std::shared_ptr<font::ProgramStore> programs;
};

}  // namespace lurra_interpret::cache

namespace lurra_interpret::context {
using cache::InterpreterCache;
}

#include "lurra/syntax/filter/jbig2.h"

namespace lurra_interpret::cache {

template <class T>
std::shared_ptr<const T> DecodedImageCache::get_or_decode(
    const DecodedImageKey& key, const interpret::WarningSink& sink,
    const std::function<std::optional<Decoded<T>>(const interpret::WarningSink&)>& decode) {
    using Shared = std::shared_ptr<const T>;
    std::any found;
    std::uint8_t failure = 0;
    switch (find(key, found, failure)) {
        case Found::Value:
            if (const Shared* v = std::any_cast<Shared>(&found)) return *v;
            break;  // another type: a miss
        case Found::Failure:
            LEFT_OUT_BY_STREAM_LIMIT = (failure & STREAM_LIMITED_BIT) != 0;
            replay(failure, sink);
            return nullptr;
        case Found::Miss:
        case Found::Bypass: break;
    }
    auto bits = std::make_shared<std::atomic<std::uint8_t>>(0);
    const interpret::WarningSink recording = [bits, &sink](interpret::InterpreterWarning w) {
        bits->fetch_or(warning_bit(w));
        if (sink) sink(w);
    };
    std::optional<Decoded<T>> result = decode(recording);
    if (result) {
        Shared value = std::make_shared<const T>(std::move(result->value));
        if (result->charge > DECODED_IMAGE_CACHE_LIMIT) return value;
        if (auto other = store(key, Entry{std::any(value), 0, result->charge}, result->charge))
            if (const Shared* v = std::any_cast<Shared>(&*other)) return *v;
        return value;
    }
    if (lurra_syntax::filter::jbig2::page_jbig2_work_spent()) return nullptr;
    std::uint8_t record = bits->load();
    if (record & warning_bit(interpret::InterpreterWarning::ContentTruncated)) {
        if (!stream_limited()) return nullptr;
        record |= STREAM_LIMITED_BIT;
    }
    store(key, Entry{std::any(), record, FAILURE_RECORD_CHARGE}, FAILURE_RECORD_CHARGE);
    return nullptr;
}

}  // namespace lurra_interpret::cache
