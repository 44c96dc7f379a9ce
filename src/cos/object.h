// The in-memory PDF object model: `Object` with its ten variants, `PdfString`
// with its text decoding and encoding, `Dict` (ordered, with a key index from
// the 32nd entry on) and `Stream` (a dictionary plus a shared data range).
//
// C++ spellings: names are byte strings held in std::string and dictionary
// keys in `Key` (16 bytes; any byte value, NUL included), both passed as
// `KeyView`;
// "none" results are std::optional or a null pointer; `Dict::int` is
// `Dict::int_`. Values never know their document and references are never
// followed here. Copying any value deep-copies everything except stream data,
// whose buffer is shared, and shared dictionaries (`Object::shared_dict`),
// which are immutable and copied by taking another share.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iosfwd>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/bytes.h"
#include "cos/obj_ref.h"
#include "filters/filter.h"
#include "filters/pipeline.h"

namespace dovel_cos {
class CosError;
}  // namespace dovel_cos

namespace dovel_cos::object {

class Object;
using Array = std::vector<Object>;

// A dictionary key's bytes (any byte value, NUL included) in 16 bytes: up to
// 15 bytes held in place with their count in the last byte, longer keys in a
// heap copy of their own. Reads like a std::string_view of the bytes.
class Key {
public:
    Key() noexcept { raw_[kTag] = 0; }
    Key(std::string_view s) { init(s.data(), s.size()); }
    Key(const char* s) : Key(std::string_view(s)) {}
    Key(const std::string& s) : Key(std::string_view(s)) {}
    Key(const Key& o) {
        if (o.on_heap())
            init(o.heap_data(), o.heap_size());
        else
            std::memcpy(raw_, o.raw_, sizeof raw_);
    }
    Key(Key&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.raw_[kTag] = 0;
    }
    Key& operator=(const Key& o) {
        if (this != &o) {
            Key copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Key& operator=(Key&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(raw_, o.raw_, sizeof raw_);
            o.raw_[kTag] = 0;
        }
        return *this;
    }
    ~Key() { release(); }

    std::size_t size() const noexcept {
        return on_heap() ? heap_size() : raw_[kTag];
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return raw_[kTag] == 0; }
    const char* data() const noexcept {
        return on_heap() ? heap_data() : reinterpret_cast<const char*>(raw_);
    }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    // A copy of the bytes, as callers that keep keys in strings take them.
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    std::size_t find(std::string_view p, std::size_t pos = 0) const noexcept {
        return view().find(p, pos);
    }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
        return view().substr(pos, n);
    }
    int compare(std::string_view o) const noexcept { return view().compare(o); }

    // Whether the bytes are `n` bytes equal to those at `p`, compared in
    // place for keys held inline.
    bool equals(const char* p, std::size_t n) const noexcept {
        if (on_heap()) return heap_size() == n && std::memcmp(heap_data(), p, n) == 0;
        if (raw_[kTag] != n) return false;
        for (std::size_t j = 0; j < n; ++j)
            if (raw_[j] != static_cast<unsigned char>(p[j])) return false;
        return true;
    }

    friend bool operator==(const Key& a, const Key& b) noexcept {
        return b.equals(a.data(), a.size());
    }
    friend bool operator==(const Key& a, std::string_view b) noexcept {
        return a.equals(b.data(), b.size());
    }
    friend bool operator==(const Key& a, const std::string& b) noexcept {
        return a.equals(b.data(), b.size());
    }
    friend bool operator==(const Key& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const Key& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Key& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const Key& a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a.view()).append(b);
        return out;
    }
    friend std::string operator+(std::string_view a, const Key& b) {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b.view());
        return out;
    }
    friend std::string operator+(const Key& a, const Key& b) { return a + b.view(); }
    friend std::string operator+(const Key& a, const char* b) { return a + std::string_view(b); }
    friend std::string operator+(const char* a, const Key& b) { return std::string_view(a) + b; }
    friend std::string operator+(const Key& a, const std::string& b) {
        return a + std::string_view(b);
    }
    friend std::string operator+(const std::string& a, const Key& b) {
        return std::string_view(a) + b;
    }
    friend std::string operator+(std::string&& a, const Key& b) {
        a.append(b.view());
        return std::move(a);
    }
    friend std::string operator+(const Key& a, char b) { return a + std::string_view(&b, 1); }
    friend std::string operator+(char a, const Key& b) { return std::string_view(&a, 1) + b; }

private:
    static constexpr std::size_t kTag = 15;            // the count, or kHeap
    static constexpr unsigned char kHeap = 0xff;
    static constexpr std::size_t kInline = kTag;      // bytes held in place

    bool on_heap() const noexcept { return raw_[kTag] == kHeap; }
    const char* heap_data() const noexcept {
        const char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    // A heap key's count in bytes 8 to 14, lowest byte first.
    std::size_t heap_size() const noexcept {
        std::uint64_t n = 0;
        for (std::size_t j = 0; j < 7; ++j) n |= std::uint64_t{raw_[8 + j]} << (8 * j);
        return static_cast<std::size_t>(n);
    }
    void init(const char* p, std::size_t n) {
        if (n <= kInline) {
            if (n != 0) std::memcpy(raw_, p, n);
            raw_[kTag] = static_cast<unsigned char>(n);
            return;
        }
        if (std::uint64_t{n} >> 56) throw std::length_error("dictionary key too long");
        char* copy = new char[n];
        std::memcpy(copy, p, n);
        std::memcpy(raw_, &copy, sizeof copy);
        std::uint64_t m = n;
        for (std::size_t j = 0; j < 7; ++j) raw_[8 + j] = static_cast<unsigned char>(m >> (8 * j));
        raw_[kTag] = kHeap;
    }
    void release() noexcept {
        if (on_heap()) delete[] heap_data();
    }

    alignas(8) unsigned char raw_[16];
};
static_assert(sizeof(Key) == 16);

std::ostream& operator<<(std::ostream& os, const Key& key);

// A borrowed key or name: the bytes without the leading slash.
class KeyView {
public:
    KeyView(std::string_view s) : s_(s) {}
    KeyView(const char* s) : s_(s) {}
    KeyView(const std::string& s) : s_(s) {}
    KeyView(const Key& k) : s_(k.view()) {}
    KeyView(std::span<const std::uint8_t> b)
        : s_(reinterpret_cast<const char*>(b.data()), b.size()) {}
    KeyView(const std::vector<std::uint8_t>& b)
        : s_(reinterpret_cast<const char*>(b.data()), b.size()) {}
    std::string_view view() const { return s_; }

private:
    std::string_view s_;
};

// Iterator over the Unicode characters of a string's bytes in one of the
// four decodings (chosen by `PdfString::text_chars`).
class Decode {
public:
    enum class Mode : std::uint8_t { Utf16, Utf8Lossy, Utf8, PdfDoc };
    Decode(std::span<const std::uint8_t> input, Mode mode) : rest_(input), mode_(mode) {}
    // The next character, or none at the end.
    std::optional<char32_t> next();
    Mode mode() const { return mode_; }

private:
    std::span<const std::uint8_t> rest_;
    Mode mode_;
    std::optional<std::uint16_t> buffered_;  // a UTF-16 unit to decode on its own
};

// The Decode iterator plus whether the consumer drops leading U+FEFF.
struct TextChars {
    Decode chars;
    bool drop_leading_bom = true;
};

// A string value: its bytes (escapes of the written form decoded) and whether
// it was read in the hexadecimal form.
struct PdfString {
    std::vector<std::uint8_t> bytes;
    bool hex = false;

    PdfString() = default;
    explicit PdfString(std::vector<std::uint8_t> b, bool is_hex = false)
        : bytes(std::move(b)), hex(is_hex) {}
    // The given bytes, literal form.
    static PdfString from_bytes(std::string_view raw) {
        return PdfString(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    }

    // A text string for writing: the text's bytes when every character is
    // printable ASCII, TAB, LF or CR; otherwise FE FF and UTF-16BE.
    static PdfString text(std::string_view utf8);
    // The decoded text as UTF-8; never fails.
    std::string to_text() const;
    // Whether to_text() would equal `utf8`, without allocating.
    bool text_eq(std::string_view utf8) const;
    TextChars text_chars() const;

    std::span<const std::uint8_t> view() const { return bytes; }
    friend bool operator==(const PdfString&, const PdfString&) = default;
};

// A name value: bytes without the slash, #xx escapes already decoded.
struct Name {
    std::string bytes;
    friend bool operator==(const Name&, const Name&) = default;
};

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

// A PDF dictionary: entries kept in the order their keys first arrived.
// Linear lookup up to 31 entries; from the 32nd appended entry on a key index
// (hash map from key to position) is kept for the rest of its life.
class Dict {
public:
    using Entry = std::pair<Key, Object>;
    // Entries held before an append above which the key index is built.
    static constexpr std::size_t kIndexThreshold = 30;

    Dict() = default;
    Dict(const Dict& other);
    // A copy with room for `capacity` entries (at least its own count), so
    // that entries added later need no reallocation.
    Dict(const Dict& other, std::size_t capacity);
    Dict& operator=(const Dict& other);
    Dict(Dict&&) noexcept = default;
    Dict& operator=(Dict&&) noexcept = default;
    ~Dict() = default;

    std::optional<std::size_t> position(KeyView key) const;
    const Object* get(KeyView key) const;
    Object* get_mut(KeyView key);
    bool contains(KeyView key) const { return position(key).has_value(); }
    // Integer, or a finite whole Real converted with saturation; else none.
    std::optional<std::int64_t> int_(KeyView key) const;
    std::optional<std::string_view> name(KeyView key) const;
    std::optional<ObjRef> reference(KeyView key) const;

    // Replaces the value of a present key in place; appends a new key.
    void set(KeyView key, Object value);
    // The same, taking over an owned key.
    template <class K>
        requires(std::same_as<K, std::string>)
    void set(K&& key, Object value);
    std::optional<Object> remove(KeyView key);

    // Entries in order, as (key bytes, value).
    const std::vector<Entry>& iter() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::size_t len() const;
    std::size_t size() const;
    bool empty() const;
    bool has_index() const { return index_ != nullptr; }
    // Room for `n` entries without reallocating.
    void reserve(std::size_t n);

    // set() for each pair in order: a repeated key keeps its first position
    // and takes its last value.
    static Dict from_pairs(std::vector<Entry> pairs);

    // Same entries in the same order; the key index plays no part.
    friend bool operator==(const Dict& a, const Dict& b);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept;
    };
    using Index = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;

    void set_owned(Key&& key, Object&& value);
    void append(Key&& key, Object&& value);

    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

// A stream: its dictionary as stored and its raw (still encoded) data, a
// range of a shared buffer. Copying shares the data.
struct Stream {
    Dict dict;
    bytes::Bytes data;

    // Decoding through the filter chain (stream_decode.cpp); bytes are
    // returned as a new vector, errors as CosError::Decode with the text of
    // the filter error.
    using Decoded = std::vector<std::uint8_t>;
    using DecodeResult = std::expected<Decoded, CosError>;
    dovel_filters::Chain filters() const;
    std::expected<dovel_filters::Chain, dovel_filters::FilterError> readable_filters() const;
    DecodeResult decoded() const;
    DecodeResult decoded_within(std::uint64_t limit) const;
    DecodeResult decoded_strict() const;
    DecodeResult decoded_strict_within(std::uint64_t limit) const;
    // Counted forms for the decode budgets: `spent` is the work done.
    dovel_filters::ChainResult decoded_within_counted(std::uint64_t limit) const;
    dovel_filters::ChainResult decoded_strict_within_counted(std::uint64_t limit) const;
    DecodeResult decoded_spending(std::uint64_t limit, std::uint64_t& allowance) const;
    DecodeResult decoded_first_filter_strict(std::uint64_t limit) const;
    static Stream from_raw(Dict dict, std::vector<std::uint8_t> bytes);
    static Stream flate(Dict dict, std::span<const std::uint8_t> bytes);
    // The same compressed as short as possible (flate::encode_strongest).
    static Stream flate_strongest(Dict dict, std::span<const std::uint8_t> bytes);

    friend bool operator==(const Stream&, const Stream&) = default;
};

// While one is alive on this thread, the streams the drawing code makes
// (field and comment appearances, the glyph procedures of shaped text) hold
// their content as written, without a filter: for a copy that is read back
// at once and never stored, compressing each stream only for the reader to
// inflate it again is wasted work, and a trial drawing that only asks
// whether a drawing can be made skips a compression whose only failure is
// running out of memory. Scopes nest.
class PlainStreamsScope {
public:
    PlainStreamsScope();
    ~PlainStreamsScope();
    PlainStreamsScope(const PlainStreamsScope&) = delete;
    PlainStreamsScope& operator=(const PlainStreamsScope&) = delete;

private:
    bool outer_;
};
// Whether a PlainStreamsScope is alive on this thread.
bool plain_streams();

// One PDF object: a tagged union of the ten variants. Streams are held
// behind a pointer so that every Object stays 40 bytes. A dictionary is held
// in place or, made by `shared_dict`, as a share of one immutable Dict that
// many values hold: reading it is the same either way, and the first
// `as_dict_mut` of a shared one gives this value a copy of its own, so no
// change reaches another holder.
class Object {
public:
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Integer,
        Real,
        String,
        Name,
        Array,
        Dictionary,
        Stream,
        Reference,
    };

    Object() = default;
    template <class T>
        requires(std::same_as<T, bool>)
    Object(T b) : kind_(Kind::Boolean) {
        u_.b = b;
    }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Object(T i) : kind_(Kind::Integer) {
        u_.i = static_cast<std::int64_t>(i);
    }
    template <std::floating_point T>
    Object(T r) : kind_(Kind::Real) {
        u_.r = static_cast<double>(r);
    }
    Object(PdfString s) : kind_(Kind::String) { new (&u_.s) PdfString(std::move(s)); }
    Object(Name n) : kind_(Kind::Name) { new (&u_.n) Name(std::move(n)); }
    Object(Array a) : kind_(Kind::Array) { new (&u_.a) Array(std::move(a)); }
    Object(Dict d) : kind_(Kind::Dictionary) { new (&u_.d) Dict(std::move(d)); }
    Object(Stream s) : kind_(Kind::Stream) { u_.stream = new Stream(std::move(s)); }
    Object(ObjRef r) : kind_(Kind::Reference) { u_.ref = r; }
    // A dictionary value holding a share of `d` (an empty dictionary when
    // `d` is null). Copies of the value share it too.
    static Object shared_dict(std::shared_ptr<const Dict> d);

    Object(const Object& o);
    Object(Object&& o) noexcept;
    Object& operator=(const Object& o);
    Object& operator=(Object&& o) noexcept;
    ~Object() { release(); }

    static Object null() { return Object(); }
    static Object boolean(bool b) { return Object(b); }
    static Object integer(std::int64_t i) { return Object(i); }
    static Object real(double r) { return Object(r); }
    // A Name holding a copy of the given bytes (given without the slash).
    static Object name(KeyView bytes) { return Object(Name{std::string(bytes.view())}); }
    static Object reference(std::uint32_t num, std::uint16_t generation) {
        return Object(ObjRef{num, generation});
    }

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_name(std::string_view n) const { return kind_ == Kind::Name && u_.n.bytes == n; }

    std::optional<bool> as_bool() const;
    // Integer unchanged; a finite whole Real saturated to 64 bits.
    std::optional<std::int64_t> as_int() const;
    // Real unchanged; Integer to the nearest double.
    std::optional<double> as_f64() const;
    std::optional<std::string_view> as_name() const;
    std::optional<ObjRef> as_ref() const;
    const PdfString* as_string() const { return kind_ == Kind::String ? &u_.s : nullptr; }
    PdfString* as_string_mut() { return kind_ == Kind::String ? &u_.s : nullptr; }
    const Array* as_array() const { return kind_ == Kind::Array ? &u_.a : nullptr; }
    Array* as_array_mut() { return kind_ == Kind::Array ? &u_.a : nullptr; }
    const Dict* as_dict() const {
        if (kind_ != Kind::Dictionary) return nullptr;
        return shared_ ? u_.sd.get() : &u_.d;
    }
    Dict* as_dict_mut() {
        if (kind_ != Kind::Dictionary) return nullptr;
        if (shared_) unshare();
        return &u_.d;
    }
    // Whether the value is a dictionary held as a share (`shared_dict`).
    bool is_shared_dict() const { return kind_ == Kind::Dictionary && shared_; }
    const Stream* as_stream() const { return kind_ == Kind::Stream ? u_.stream : nullptr; }
    Stream* as_stream_mut() { return kind_ == Kind::Stream ? u_.stream : nullptr; }

    // Calls f with the payload: Null, bool, std::int64_t, double,
    // const PdfString&, const Name&, const Array&, const Dict&,
    // const Stream&, ObjRef.
    template <class F>
    decltype(auto) visit(F&& f) const;

    // Same variant and equal payloads; no Integer/Real conversion; a NaN Real
    // is unequal to everything.
    friend bool operator==(const Object& a, const Object& b);

private:
    // Ends the payload's lifetime; the caller then sets a new one.
    void release() noexcept;
    void release_payload() noexcept;  // the kinds that own memory
    void take(Object&& o) noexcept;
    void copy_from(const Object& o);
    // A shared dictionary becomes one of this value's own.
    void unshare();

    union Payload {
        Payload() : raw{} {}
        ~Payload() {}
        std::uint64_t raw[4];  // scalar kinds are copied through this
        bool b;
        std::int64_t i;
        double r;
        ObjRef ref;
        Stream* stream;
        PdfString s;
        Name n;
        Array a;
        Dict d;
        std::shared_ptr<const Dict> sd;  // a Dictionary when shared_
    };
    Kind kind_ = Kind::Null;
    bool shared_ = false;
    Payload u_;
};

template <class F>
decltype(auto) Object::visit(F&& f) const {
    switch (kind_) {
        case Kind::Boolean: return f(u_.b);
        case Kind::Integer: return f(u_.i);
        case Kind::Real: return f(u_.r);
        case Kind::String: return f(u_.s);
        case Kind::Name: return f(u_.n);
        case Kind::Array: return f(u_.a);
        case Kind::Dictionary: return f(*as_dict());
        case Kind::Stream: return f(static_cast<const Stream&>(*u_.stream));
        case Kind::Reference: return f(u_.ref);
        case Kind::Null: break;
    }
    return f(Null{});
}

// ---- inline members that need Object complete ------------------------------

// Defined once Object is complete: clang instantiates these constexpr
// vector members where they are named.
inline std::size_t Dict::len() const { return entries_.size(); }
inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline void Dict::reserve(std::size_t n) { entries_.reserve(n); }

inline Object::Object(const Object& o) : kind_(Kind::Null) { copy_from(o); }
inline Object::Object(Object&& o) noexcept : kind_(Kind::Null) { take(std::move(o)); }

inline Object& Object::operator=(const Object& o) {
    if (this != &o) {
        Object copy(o);
        release();
        take(std::move(copy));
    }
    return *this;
}

inline Object& Object::operator=(Object&& o) noexcept {
    if (this != &o) {
        release();
        take(std::move(o));
    }
    return *this;
}

inline void Object::release() noexcept {
    if (kind_ > Kind::Real && kind_ != Kind::Reference) release_payload();
}

// Moves o's payload here (this holds nothing); a moved-from stream becomes
// Null, other moved-from values keep their kind with empty contents.
inline void Object::take(Object&& o) noexcept {
    shared_ = false;
    switch (o.kind_) {
        case Kind::String: new (&u_.s) PdfString(std::move(o.u_.s)); break;
        case Kind::Name: new (&u_.n) Name(std::move(o.u_.n)); break;
        case Kind::Array: new (&u_.a) Array(std::move(o.u_.a)); break;
        case Kind::Dictionary:
            if (o.shared_) {
                // The moved-from value keeps an empty dictionary of its own.
                new (&u_.sd) std::shared_ptr<const Dict>(std::move(o.u_.sd));
                o.u_.sd.~shared_ptr();
                new (&o.u_.d) Dict();
                o.shared_ = false;
                shared_ = true;
            } else {
                new (&u_.d) Dict(std::move(o.u_.d));
            }
            break;
        case Kind::Stream:
            u_.stream = o.u_.stream;
            o.u_.stream = nullptr;
            o.kind_ = Kind::Null;
            kind_ = Kind::Stream;
            return;
        default:
            for (int k = 0; k < 4; ++k) u_.raw[k] = o.u_.raw[k];
            break;
    }
    kind_ = o.kind_;
}

inline void Object::copy_from(const Object& o) {
    shared_ = o.shared_;
    switch (o.kind_) {
        case Kind::String: new (&u_.s) PdfString(o.u_.s); break;
        case Kind::Name: new (&u_.n) Name(o.u_.n); break;
        case Kind::Array: new (&u_.a) Array(o.u_.a); break;
        case Kind::Dictionary:
            if (o.shared_)
                new (&u_.sd) std::shared_ptr<const Dict>(o.u_.sd);
            else
                new (&u_.d) Dict(o.u_.d);
            break;
        case Kind::Stream: u_.stream = new Stream(*o.u_.stream); break;
        default:
            for (int k = 0; k < 4; ++k) u_.raw[k] = o.u_.raw[k];
            break;
    }
    kind_ = o.kind_;
}

template <class K>
    requires(std::same_as<K, std::string>)
void Dict::set(K&& key, Object value) {
    set_owned(Key(key), std::move(value));
}

// Debug output (GoogleTest prints values with these): the PDF syntax of the
// value, cut after 2,000 bytes.
void PrintTo(const Object& object, std::ostream* os);
void PrintTo(const Dict& dict, std::ostream* os);

// Saturating conversion of a finite whole double to 64 bits.
std::int64_t saturate_i64(double d);

}  // namespace dovel_cos::object

template <>
struct std::hash<dovel_cos::object::Key> {
    std::size_t operator()(const dovel_cos::object::Key& k) const noexcept {
        return std::hash<std::string_view>{}(k.view());
    }
};

template <>
struct fmt::formatter<dovel_cos::object::Key> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const dovel_cos::object::Key& k, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(k.view(), ctx);
    }
};
