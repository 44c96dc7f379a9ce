// The in-memory PDF object model: `Object` with its ten variants, `PdfString`
// with its text decoding and encoding, `Dict` (ordered, with a key index from
// the 32nd entry on) and `Stream` (a dictionary plus a shared data range).
//
// C++ spellings: names and dictionary keys are byte strings held in
// std::string (any byte value, NUL included) and passed as `KeyView`;
// "none" results are std::optional or a null pointer; `Dict::int` is
// `Dict::int_`. Values never know their document and references are never
// followed here. Copying any value deep-copies everything except stream data,
// whose buffer is shared.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cos/bytes.h"
#include "cos/obj_ref.h"

namespace dovel_cos::object {

class Object;
using Array = std::vector<Object>;

// A borrowed key or name: the bytes without the leading slash.
class KeyView {
public:
    KeyView(std::string_view s) : s_(s) {}
    KeyView(const char* s) : s_(s) {}
    KeyView(const std::string& s) : s_(s) {}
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
    using Entry = std::pair<std::string, Object>;
    // Entries held before an append above which the key index is built.
    static constexpr std::size_t kIndexThreshold = 30;

    Dict() = default;
    Dict(const Dict& other);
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
    std::size_t len() const { return entries_.size(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool has_index() const { return index_ != nullptr; }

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

    void set_owned(std::string&& key, Object&& value);
    void append(std::string&& key, Object&& value);

    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

// A stream: its dictionary as stored and its raw (still encoded) data, a
// range of a shared buffer. Copying shares the data.
struct Stream {
    Dict dict;
    bytes::Bytes data;

    friend bool operator==(const Stream&, const Stream&) = default;
};

// One PDF object.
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
    Object(T b) : v_(std::in_place_index<1>, b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Object(T i) : v_(std::in_place_index<2>, static_cast<std::int64_t>(i)) {}
    template <std::floating_point T>
    Object(T r) : v_(std::in_place_index<3>, static_cast<double>(r)) {}
    Object(PdfString s) : v_(std::in_place_index<4>, std::move(s)) {}
    Object(Name n) : v_(std::in_place_index<5>, std::move(n)) {}
    Object(Array a) : v_(std::in_place_index<6>, std::move(a)) {}
    Object(Dict d) : v_(std::in_place_index<7>, std::move(d)) {}
    Object(Stream s) : v_(std::in_place_index<8>, StreamBox(std::move(s))) {}
    Object(ObjRef r) : v_(std::in_place_index<9>, r) {}

    static Object null() { return Object(); }
    static Object boolean(bool b) { return Object(b); }
    static Object integer(std::int64_t i) { return Object(i); }
    static Object real(double r) { return Object(r); }
    // A Name holding a copy of the given bytes (given without the slash).
    static Object name(KeyView bytes) { return Object(Name{std::string(bytes.view())}); }
    static Object reference(std::uint32_t num, std::uint16_t generation) {
        return Object(ObjRef{num, generation});
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_name(std::string_view n) const {
        auto* p = std::get_if<Name>(&v_);
        return p && p->bytes == n;
    }

    std::optional<bool> as_bool() const;
    // Integer unchanged; a finite whole Real saturated to 64 bits.
    std::optional<std::int64_t> as_int() const;
    // Real unchanged; Integer to the nearest double.
    std::optional<double> as_f64() const;
    std::optional<std::string_view> as_name() const;
    std::optional<ObjRef> as_ref() const;
    const PdfString* as_string() const { return std::get_if<PdfString>(&v_); }
    PdfString* as_string_mut() { return std::get_if<PdfString>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    Array* as_array_mut() { return std::get_if<Array>(&v_); }
    const Dict* as_dict() const { return std::get_if<Dict>(&v_); }
    Dict* as_dict_mut() { return std::get_if<Dict>(&v_); }
    const Stream* as_stream() const {
        auto* b = std::get_if<StreamBox>(&v_);
        return b ? b->get() : nullptr;
    }
    Stream* as_stream_mut() {
        auto* b = std::get_if<StreamBox>(&v_);
        return b ? b->get() : nullptr;
    }

    // Calls f with the payload: Null, bool, std::int64_t, double,
    // const PdfString&, const Name&, const Array&, const Dict&,
    // const Stream&, ObjRef.
    template <class F>
    decltype(auto) visit(F&& f) const;

    // Same variant and equal payloads; no Integer/Real conversion; a NaN Real
    // is unequal to everything.
    friend bool operator==(const Object&, const Object&) = default;

private:
    // Streams live behind a pointer so that every Object stays small.
    class StreamBox {
    public:
        explicit StreamBox(Stream s) : p_(std::make_unique<Stream>(std::move(s))) {}
        StreamBox(const StreamBox& o) : p_(std::make_unique<Stream>(*o.p_)) {}
        StreamBox& operator=(const StreamBox& o) {
            if (this != &o) p_ = std::make_unique<Stream>(*o.p_);
            return *this;
        }
        StreamBox(StreamBox&&) noexcept = default;
        StreamBox& operator=(StreamBox&&) noexcept = default;
        Stream* get() const { return p_.get(); }
        friend bool operator==(const StreamBox& a, const StreamBox& b) { return *a.p_ == *b.p_; }

    private:
        std::unique_ptr<Stream> p_;
    };

    std::variant<Null, bool, std::int64_t, double, PdfString, Name, Array, Dict, StreamBox, ObjRef>
        v_;
};

template <class F>
decltype(auto) Object::visit(F&& f) const {
    return std::visit(
        [&f](const auto& x) -> decltype(auto) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, StreamBox>) {
                return f(static_cast<const Stream&>(*x.get()));
            } else {
                return f(x);
            }
        },
        v_);
}

template <class K>
    requires(std::same_as<K, std::string>)
void Dict::set(K&& key, Object value) {
    set_owned(std::move(key), std::move(value));
}

// Saturating conversion of a finite whole double to 64 bits.
std::int64_t saturate_i64(double d);

}  // namespace dovel_cos::object
