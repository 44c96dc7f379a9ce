/*
 * Builds 128-bit keys from PDF values and keeps decoded images and failed decodes under such keys
 * within a byte budget. A lookup goes through find; on a miss get_or_decode runs the decoder with
 * the lock released and passes the outcome to store, while a recorded failure goes to replay. The
 * methods that touch the maps, the running total or the window rows take one non-recursive mutex,
 * so none of them may call another while holding it. The map shrinks in bulk when store would pass
 * the budget, and round by round through release_untouched.
 */
#include "lurra/interpret/cache.h"

#include <bit>
#include <cstring>

namespace lurra_interpret::cache {

using interpret::InterpreterWarning;
namespace obj = lurra_syntax::object;

// Hashes the bit pattern, not the value, so 0.0 and -0.0 give different keys although they compare
// equal.
KeyHasher& KeyHasher::f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
KeyHasher& KeyHasher::f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }

KeyHasher& KeyHasher::bytes(std::span<const std::uint8_t> b) {
    h_.write_u64(b.size());
    h_.write(b);
    return *this;
}

KeyHasher& KeyHasher::str(std::string_view s) {
    return bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

Key128 KeyHasher::finish() const {
    const auto r = h_.finish128();
    return {r[0], r[1]};
}

Key128 key_of_bytes(std::span<const std::uint8_t> b) { return KeyHasher().bytes(b).finish(); }
Key128 key_of_dict(const obj::Dict& dict) { return key_of_bytes(dict.text()); }
Key128 key_of_bool(bool v) { return KeyHasher().u8(v ? 1 : 0).finish(); }
Key128 key_of_number(double v) { return KeyHasher().f64(v).finish(); }

// No type tag enters the hash, so values that feed it the same bytes share a key. Numbers go
// through double first, which makes 2 and 2.0 one key.
Key128 key_of_object(const obj::Object& o) {
    if (const bool* b = o.as<bool>()) return key_of_bool(*b);
    if (const auto* n = o.as<obj::Number>()) return key_of_number(n->as_f64());
    if (const auto* s = o.as<obj::String>()) return key_of_bytes(s->as_bytes());
    if (const auto* n = o.as<obj::Name>()) return key_of_bytes(n->bytes());
    if (const auto* d = o.as<obj::Dict>()) return key_of_dict(*d);
    if (const auto* a = o.as<obj::Array>()) return key_of_bytes(a->content);
    if (const auto* s = o.as<obj::Stream>()) return key_of_dict(s->dict);
    // Hashed once, on first use; initialisation of a local static is thread-safe.
    static const Key128 other = KeyHasher().str("other object").finish();
    return other;
}

// Each warning has its own bit below 0x80, which leaves the top bit free for STREAM_LIMITED_BIT in
// the same byte. A value outside the enum sets nothing.
std::uint8_t warning_bit(InterpreterWarning w) {
    switch (w) {
        case InterpreterWarning::Reserved: return 0x01;
        case InterpreterWarning::ImageNotDecoded: return 0x02;
        case InterpreterWarning::ContentTruncated: return 0x04;
        case InterpreterWarning::ColorFallback: return 0x08;
        case InterpreterWarning::Type3WithoutWidths: return 0x10;
        case InterpreterWarning::MalformedIndexedTable: return 0x20;
        case InterpreterWarning::ImageTooLarge: return 0x40;
    }
    return 0;
}

// One flag per thread: get_or_decode reads it after a truncated decode and overwrites it when it
// answers from a failure record.
thread_local bool LEFT_OUT_BY_STREAM_LIMIT = false;
bool stream_limited() { return LEFT_OUT_BY_STREAM_LIMIT; }

std::size_t DecodedImageKeyHash::operator()(const DecodedImageKey& k) const noexcept {
    KeyHasher h;
    // A presence flag goes ahead of each optional field, so an absent field cannot be mistaken for
    // the fields after it. Collisions are settled by the key's full equality.
    h.boolean(k.color_space_key.has_value());
    if (k.color_space_key) h.u64(k.color_space_key->lo).u64(k.color_space_key->hi);
    h.u64(k.dict_hash.lo).u64(k.dict_hash.hi).u64(k.dict_start).u64(k.dict_length);
    h.boolean(k.object.has_value());
    if (k.object) h.i32(k.object->num).i32(k.object->generation);
    for (const auto& size : {k.draw_size, k.shrink_target}) {
        h.boolean(size.has_value());
        if (size) h.u32(size->first).u32(size->second);
    }
    h.boolean(k.attached).boolean(k.mask_role).boolean(k.image_mask).boolean(k.interpolate).u8(k.variant);
    return static_cast<std::size_t>(h.finish().lo);
}

DecodedImageCache::Found DecodedImageCache::find(const DecodedImageKey& key, std::any& value,
                                                  std::uint8_t& failure) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return Found::Miss;
    // A hit on a failure record counts as use too, so the record survives the next release. The
    // field is mutable because find is const.
    it->second.touched = true;
    if (!it->second.value.has_value()) {
        failure = it->second.failure;
        return Found::Failure;
    }
    value = it->second.value;
    return Found::Value;
}

std::optional<std::any> DecodedImageCache::store(const DecodedImageKey& key, Entry entry, std::uint64_t charge) {
    std::lock_guard lock(mutex_);
    // The lock was free during the decode, so the key may have been filled since find missed. A
    // stored value wins over anything new; a stored failure gives way only to a value.
    if (auto it = map_.find(key); it != map_.end()) {
        it->second.touched = true;
        if (it->second.value.has_value()) return it->second.value;
        // Another thread recorded this failure meanwhile.
        if (!entry.value.has_value()) return std::nullopt;
    }
    // Landing exactly on the limit is allowed. The second test catches a sum that wraps past 64
    // bits. get_or_decode holds back charges above the limit, so its entry fits once the map is
    // empty.
    if (total_ + charge > DECODED_IMAGE_CACHE_LIMIT || total_ + charge < total_) {
        map_.clear();
        total_ = 0;
    }
    // Looked up again because the clear may have removed the entry. A failure record about to be
    // replaced gives its charge back first, or total_ would count the key twice.
    if (auto it = map_.find(key); it != map_.end()) total_ -= std::min(total_, it->second.charge);
    entry.charge = charge;
    map_.insert_or_assign(key, std::move(entry));
    total_ += charge;
    return std::nullopt;
}

// A key first asked about in round 1 answers false and is noted. It stays through the first
// release, so asking in round 2 answers true; if round 2 does not ask, the second release forgets
// it.
bool DecodedImageCache::drawn_again(const DecodedImageKey& key) {
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end() && it->second.value.has_value()) {
        it->second.touched = true;
        return true;
    }
    if (auto it = noted_.find(key); it != noted_.end()) {
        it->second = true;
        return true;
    }
    if (noted_.size() >= DRAWN_AGAIN_NOTES) noted_.clear();
    noted_.emplace(key, true);
    return false;
}

std::shared_ptr<void> DecodedImageCache::window_rows(const DecodedImageKey& key) const {
    std::lock_guard lock(mutex_);
    // An empty window_key_ equals no key, so nothing kept gives null.
    return window_key_ == key ? window_rows_ : nullptr;
}

void DecodedImageCache::keep_window_rows(const DecodedImageKey& key, std::shared_ptr<void> rows) {
    std::lock_guard lock(mutex_);
    window_key_ = key;
    window_rows_ = std::move(rows);
}

void DecodedImageCache::release_untouched() {
    std::lock_guard lock(mutex_);
    window_key_.reset();
    window_rows_.reset();
    // Erase before resetting the marks: the other way round every note would look unused and be
    // dropped.
    std::erase_if(noted_, [](const auto& n) { return !n.second; });
    for (auto& n : noted_) n.second = false;
    for (auto it = map_.begin(); it != map_.end();) {
        if (it->second.touched) {
            it->second.touched = false;
            ++it;
            continue;
        }
        // The min keeps the unsigned total from wrapping below zero.
        total_ -= std::min(total_, it->second.charge);
        it = map_.erase(it);
    }
}

// Warnings come back in the order of this list, once each, whatever order or number the decoder
// raised. 0x80 matches no warning and is passed over.
void DecodedImageCache::replay(std::uint8_t bits, const interpret::WarningSink& sink) {
    if (!sink) return;
    for (InterpreterWarning w : {InterpreterWarning::Reserved, InterpreterWarning::ImageNotDecoded,
                                 InterpreterWarning::ContentTruncated, InterpreterWarning::ColorFallback,
                                 InterpreterWarning::Type3WithoutWidths, InterpreterWarning::MalformedIndexedTable,
                                 InterpreterWarning::ImageTooLarge})
        if (bits & warning_bit(w)) sink(w);
}

std::uint64_t DecodedImageCache::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t DecodedImageCache::size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

// The shared pointers are filled here so that copies of the set see the same caches; programs
// stays null until someone assigns it.
InterpreterCache::InterpreterCache()
    : resources(std::make_shared<Cache>()),
      fonts(std::make_shared<FontMap>()),
      font_references(std::make_shared<FontReferences>()),
      type3_procs(std::make_shared<Type3Procs>()),
      decoded_images(std::make_shared<DecodedImageCache>()) {}

}  // namespace lurra_interpret::cache
