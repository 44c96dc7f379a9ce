/*
 * Carries out the work behind the object value type and its dictionary. An object is a kind tag
 * over a union, so its payload is built and destroyed by hand, and a dictionary payload is either
 * owned or shared through a pointer until `unshare` copies it. A dictionary keeps its entries in
 * insertion order and finds keys by a linear scan until it outgrows a threshold, after which a
 * hash index maps each key to its position. Changes to the entries must keep that index in step.
 */
#include "cos/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

namespace dovel_cos::object {

// 2^63 is exact as a double while the largest int64 is not, so the upper test is `>=` against
// 2^63. -2^63 itself fits and passes to the cast. NaN fails both tests and would reach the cast,
// so callers must rule it out first, as `whole_real` does.
std::int64_t saturate_i64(double d) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (d < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

namespace {

// 3.0 gives 3, 3.5 gives nothing, and 1e300 counts as whole and gives the largest int64.
std::optional<std::int64_t> whole_real(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return saturate_i64(d);
}

}  // namespace

// Ends the lifetime of the live union member only. `kind_` and `shared_` keep their old values, so
// the payload must not be read or released again until a new one is in place.
void Object::release_payload() noexcept {
    switch (kind_) {
        case Kind::String: u_.s.~PdfString(); break;
        case Kind::Name: u_.n.~Name(); break;
        case Kind::Array: u_.a.~Array(); break;
        case Kind::Dictionary:
            if (shared_)
                u_.sd.~shared_ptr();
            else
                u_.d.~Dict();
            break;
        case Kind::Stream: delete u_.stream; break;
        default: break;
    }
}

// A null pointer becomes an owned empty dictionary, so a shared payload always has something to
// point at.
Object Object::shared_dict(std::shared_ptr<const Dict> d) {
    if (!d) return Object(Dict());
    Object out;
    new (&out.u_.sd) std::shared_ptr<const Dict>(std::move(d));
    out.kind_ = Kind::Dictionary;
    out.shared_ = true;
    return out;
}

// Call only while `shared_` is set. The copy is made before the pointer is destroyed, because that
// pointer may be the last owner of the dictionary being copied.
void Object::unshare() {
    Dict own(*u_.sd);
    u_.sd.~shared_ptr();
    new (&u_.d) Dict(std::move(own));
    shared_ = false;
}

std::optional<bool> Object::as_bool() const {
    if (kind_ == Kind::Boolean) return u_.b;
    return std::nullopt;
}

std::optional<std::int64_t> Object::as_int() const {
    if (kind_ == Kind::Integer) return u_.i;
    if (kind_ == Kind::Real) return whole_real(u_.r);
    return std::nullopt;
}

std::optional<double> Object::as_f64() const {
    if (kind_ == Kind::Real) return u_.r;
    if (kind_ == Kind::Integer) return static_cast<double>(u_.i);
    return std::nullopt;
}

std::optional<std::string_view> Object::as_name() const {
    if (kind_ == Kind::Name) return std::string_view(u_.n.bytes);
    return std::nullopt;
}

std::optional<ObjRef> Object::as_ref() const {
    if (kind_ == Kind::Reference) return u_.ref;
    return std::nullopt;
}

// Kinds must match first: Integer 1 and Real 1.0 differ, although `as_int` gives 1 for both.
bool operator==(const Object& a, const Object& b) {
    if (a.kind_ != b.kind_) return false;
    using Kind = Object::Kind;
    switch (a.kind_) {
        case Kind::Null: return true;
        case Kind::Boolean: return a.u_.b == b.u_.b;
        case Kind::Integer: return a.u_.i == b.u_.i;
        case Kind::Real: return a.u_.r == b.u_.r;
        case Kind::String: return a.u_.s == b.u_.s;
        case Kind::Name: return a.u_.n == b.u_.n;
        case Kind::Array: return a.u_.a == b.u_.a;
        // Goes through `as_dict` so that a shared and an owned dictionary compare by content.
        case Kind::Dictionary: return *a.as_dict() == *b.as_dict();
        case Kind::Stream: return *a.u_.stream == *b.u_.stream;
        case Kind::Reference: return a.u_.ref == b.u_.ref;
    }
    return false;
}

// ---- Dict -------------------------------------------------------------------

std::size_t Dict::Hash::operator()(std::string_view s) const noexcept {
    // FNV-1a: keys are short and lookups exact.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h);
}

Dict::Dict(const Dict& other) : entries_(other.entries_) {
    if (other.index_) index_ = std::make_unique<Index>(*other.index_);
}

Dict::Dict(const Dict& other, std::size_t capacity) {
    entries_.reserve(std::max(capacity, other.entries_.size()));
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    if (other.index_) index_ = std::make_unique<Index>(*other.index_);
}

// Copying first leaves the target unchanged if the copy throws, and keeps the source readable even
// when it sits inside one of this dictionary's own values.
Dict& Dict::operator=(const Dict& other) {
    if (this != &other) {
        Dict copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::optional<std::size_t> Dict::position(KeyView key) const {
    std::string_view k = key.view();
    if (index_) {
        if (index_->empty()) return std::nullopt;
        auto it = index_->find(k);
        if (it == index_->end()) return std::nullopt;
        return it->second;
    }
    // Keys are mostly short and held in place: their bytes are compared
    // there, without a call.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first.equals(k.data(), k.size())) return i;
    }
    return std::nullopt;
}

const Object* Dict::get(KeyView key) const {
    auto p = position(key);
    return p ? &entries_[*p].second : nullptr;
}

Object* Dict::get_mut(KeyView key) {
    auto p = position(key);
    return p ? &entries_[*p].second : nullptr;
}

std::optional<std::int64_t> Dict::int_(KeyView key) const {
    const Object* v = get(key);
    return v ? v->as_int() : std::nullopt;
}

std::optional<std::string_view> Dict::name(KeyView key) const {
    const Object* v = get(key);
    return v ? v->as_name() : std::nullopt;
}

std::optional<ObjRef> Dict::reference(KeyView key) const {
    const Object* v = get(key);
    return v ? v->as_ref() : std::nullopt;
}

// An existing key keeps its position and only its value changes; a new key goes to the end.
void Dict::set(KeyView key, Object value) {
    if (auto p = position(key)) {
        entries_[*p].second = std::move(value);
        return;
    }
    append(Key(key.view()), std::move(value));
}

void Dict::set_owned(Key&& key, Object&& value) {
    if (auto p = position(key)) {
        entries_[*p].second = std::move(value);
        return;
    }
    append(std::move(key), std::move(value));
}

// The key must not be present yet, since nothing here checks for duplicates. The key is indexed
// before the entry is stored because storing it moves the key away.
void Dict::append(Key&& key, Object&& value) {
    if (index_) {
        index_->emplace(key.view(), entries_.size());
    } else if (entries_.size() > kIndexThreshold) {
        // Built aside and installed only when complete, so a failure midway leaves the linear scan
        // in use.
        auto index = std::make_unique<Index>();
        index->reserve(entries_.size() + 1);
        for (std::size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].first.view(), i);
        index->emplace(key.view(), entries_.size());
        index_ = std::move(index);
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// Order is kept: removing position 1 of four entries moves positions 2 and 3 to 1 and 2, in the
// index as well. The index stays even when few entries remain.
std::optional<Object> Dict::remove(KeyView key) {
    auto p = position(key);
    if (!p) return std::nullopt;
    if (index_) {
        index_->erase(index_->find(key.view()));
        for (auto& [k, pos] : *index_) {
            if (pos > *p) --pos;
        }
    }
    Object value = std::move(entries_[*p].second);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*p));
    return value;
}

namespace {

// Whether no two entries have the same key.
bool distinct_keys(const std::vector<Dict::Entry>& pairs) {
    // Compares pairs of keys, which is quadratic; `from_pairs` tests the size first to keep this
    // cheap.
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        const Key& k = pairs[i].first;
        const char* kd = k.data();
        const std::size_t kn = k.size();
        for (std::size_t j = 0; j < i; ++j) {
            if (pairs[j].first.equals(kd, kn)) return false;
        }
    }
    return true;
}

}  // namespace

Dict Dict::from_pairs(std::vector<Entry> pairs) {
    Dict d;
    // Distinct keys, too few for the index: set() would append each in turn,
    // so the entries are taken over as they are.
    if (pairs.size() <= kIndexThreshold && distinct_keys(pairs)) {
        d.entries_ = std::move(pairs);
        return d;
    }
    // Repeated keys end up here: (A,1), (B,2), (A,3) becomes A=3, B=2, the last value in the first
    // position.
    d.reserve(pairs.size());
    for (auto& [k, v] : pairs) d.set_owned(std::move(k), std::move(v));
    return d;
}

// Order counts: the same pairs inserted in a different order compare unequal.
bool operator==(const Dict& a, const Dict& b) { return a.entries_ == b.entries_; }

std::ostream& operator<<(std::ostream& os, const Key& key) { return os << key.view(); }

namespace {
thread_local bool t_plain_streams = false;
}  // namespace

// Restores the outer value rather than false, so scopes can nest on a thread if they end in
// reverse order.
PlainStreamsScope::PlainStreamsScope() : outer_(t_plain_streams) { t_plain_streams = true; }
PlainStreamsScope::~PlainStreamsScope() { t_plain_streams = outer_; }
bool plain_streams() { return t_plain_streams; }

}  // namespace dovel_cos::object
