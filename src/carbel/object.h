// Objects of the inspection reader: ten variants, insertion-ordered
// dictionaries with constant-time lookup, and streams holding their data.
// Copying an object is deep. Typed reads accept exactly one variant and never
// follow references.
//
// Names, strings and dictionary keys are packed byte strings (packed_bytes.h);
// stream data is SharedBytes (a range of the file bytes, or decoded bytes of
// its own); `Stream::new` is the constructor `Stream(dict, content)`.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "carbel/error.h"
#include "carbel/packed_bytes.h"

namespace carbel::object {

using Bytes = std::vector<std::uint8_t>;
using Error = carbel::error::Error;
template <class T>
using Result = std::expected<T, Error>;

class Object;

enum class StringForm : std::uint8_t { Literal, Hexadecimal };

// Name and key bytes read as text; string bytes as bytes.
using NameBytes = PackedBytes<15, char>;
using StringBytes = PackedBytes<15, std::uint8_t>;
using Key = PackedBytes<8, char>;

struct Null {
    bool operator==(const Null&) const = default;
};
struct Name {
    NameBytes bytes;
    Name() = default;
    Name(std::string_view n) : bytes(n) {}
    bool operator==(const Name&) const = default;
};
// The form lives in a spare bit of the packed bytes.
struct String {
    StringBytes bytes;
    String() = default;
    String(std::span<const std::uint8_t> b, StringForm f = StringForm::Literal) : bytes(b) { set_form(f); }
    String(const Bytes& b, StringForm f = StringForm::Literal) : String(std::span<const std::uint8_t>(b), f) {}
    StringForm form() const { return bytes.flag() ? StringForm::Hexadecimal : StringForm::Literal; }
    void set_form(StringForm f) { bytes.set_flag(f == StringForm::Hexadecimal); }
    bool operator==(const String& o) const { return bytes == o.bytes && form() == o.form(); }
};

// Array elements in one heap block (none when empty). Elements are moved
// as bytes when the block grows.
class Array {
public:
    using value_type = Object;
    using iterator = Object*;
    using const_iterator = const Object*;

    Array() noexcept = default;
    Array(std::initializer_list<Object> items);
    Array(const Array& o);
    Array(Array&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    Array& operator=(const Array& o);
    Array& operator=(Array&& o) noexcept;
    ~Array();

    std::size_t size() const noexcept { return b_ ? b_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    Object* begin() noexcept;
    Object* end() noexcept;
    const Object* begin() const noexcept;
    const Object* end() const noexcept;
    std::reverse_iterator<const Object*> rbegin() const noexcept { return std::reverse_iterator<const Object*>(end()); }
    std::reverse_iterator<const Object*> rend() const noexcept { return std::reverse_iterator<const Object*>(begin()); }
    Object* data() noexcept { return begin(); }
    const Object* data() const noexcept { return begin(); }
    Object& operator[](std::size_t i) noexcept;
    const Object& operator[](std::size_t i) const noexcept;
    Object& front() noexcept { return *begin(); }
    const Object& front() const noexcept { return *begin(); }
    Object& back() noexcept { return (*this)[size() - 1]; }
    const Object& back() const noexcept { return (*this)[size() - 1]; }

    // An array of exactly these elements, moved out of `items`.
    static Array from_moved(std::span<Object> items);

    void push_back(Object value);
    void pop_back() noexcept;
    void reserve(std::size_t n);
    void shrink_to_fit();
    void clear() noexcept;
    bool operator==(const Array& o) const;

private:
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    void grow_to(std::size_t capacity);
    Block* b_ = nullptr;
};

struct DictEntry;

// Insertion-ordered entries in one heap block (none when empty); a
// dictionary of more than 16 entries also keeps a hash index of its keys.
class Dictionary {
public:
    Dictionary() noexcept = default;
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept : b_(other.b_) { other.b_ = nullptr; }
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary();

    // A dictionary of exactly these entries (distinct keys), moved out of
    // `entries`.
    static Dictionary from_moved(std::span<DictEntry> entries);

    Result<const Object*> get(std::string_view key) const;
    const Object* find(std::string_view key) const;
    Object* find_mut(std::string_view key);
    bool has(std::string_view key) const { return find(key) != nullptr; }
    void insert(std::string_view key, Object value);
    // Room for `n` entries in all, so that appends up to there reallocate nothing.
    void reserve(std::size_t n);
    // Appends an entry whose key the dictionary does not hold (the caller
    // knows it: a copy of another dictionary's distinct keys).
    void append_distinct(std::string_view key, Object value);
    std::optional<Object> remove(std::string_view key);
    Result<std::string_view> get_type() const;
    bool has_type(std::string_view name) const;

    std::size_t size() const noexcept { return b_ ? b_->size : 0; }
    // Releases spare capacity (after a parse, when no more keys come).
    void shrink_to_fit();
    bool empty() const { return size() == 0; }
    std::span<const DictEntry> entries() const noexcept;
    std::span<DictEntry> entries_mut() noexcept;  // values only; keys unchanged
    bool operator==(const Dictionary& other) const;

private:
    // The entries follow the header; a block of more than 16 entries ends
    // with the address of the key index ([0] the slot mask, then slots
    // holding entry + 1), null until the index is built.
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    std::uint32_t* index() const noexcept;
    void set_index(std::uint32_t* index) noexcept;
    std::ptrdiff_t index_of(std::string_view key) const;
    void grow_to(std::size_t capacity);
    void rebuild_index();
    void index_add(std::uint32_t entry);
    Block* b_ = nullptr;
};

// Read-only stream data: a range of a buffer that an owner keeps alive (the
// file bytes a document was loaded from), or a buffer of its own (decoded or
// decrypted data, data set by a caller). The bytes are never changed in
// place, so copies share them and still read as deep copies; equality
// compares the bytes.
class SharedBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    SharedBytes() noexcept = default;
    // Takes over `owned` (no byte is copied).
    SharedBytes(Bytes owned);
    SharedBytes(std::initializer_list<std::uint8_t> bytes) : SharedBytes(Bytes(bytes)) {}
    // `view`, which `owner` keeps alive and unchanged.
    SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view) noexcept
        : view_(view), owner_(std::move(owner)) {}

    std::span<const std::uint8_t> span() const noexcept { return view_; }
    operator std::span<const std::uint8_t>() const noexcept { return view_; }
    const std::uint8_t* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    bool empty() const noexcept { return view_.empty(); }
    const std::uint8_t* begin() const noexcept { return view_.data(); }
    const std::uint8_t* end() const noexcept { return view_.data() + view_.size(); }
    std::uint8_t operator[](std::size_t i) const noexcept { return view_[i]; }
    Bytes to_bytes() const { return Bytes(begin(), end()); }
    // What keeps the bytes alive (null for none).
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept;
    friend bool operator==(const SharedBytes& a, const Bytes& b) noexcept;

private:
    std::span<const std::uint8_t> view_;
    std::shared_ptr<const void> owner_;
};

struct Stream {
    Dictionary dictionary;
    SharedBytes content;
    bool compressible = true;
    std::optional<std::size_t> content_offset;

    Stream() = default;
    // `Stream::new`: sets Length to the content's size, compressible, no offset.
    Stream(Dictionary dict, SharedBytes data);
    void set_content(SharedBytes data);
    bool operator==(const Stream&) const = default;

    // Stream filters (filters.cpp).
    Result<Bytes> decode_filters(std::optional<std::size_t> limit) const;
    // What `decode_filters` gives, as shared bytes: without a filter, the
    // stored data themselves (not a copy).
    Result<SharedBytes> decoded_data(std::optional<std::size_t> limit) const;
    Result<void> decompress();
    Result<void> decompress_with_limit(std::size_t limit);
    Result<Bytes> get_plain_content() const;
    Result<Bytes> get_plain_content_with_limit(std::size_t limit) const;
    Result<Bytes> decompressed_content_with_limit(std::size_t limit) const;
    Result<std::vector<std::string_view>> filters() const;
    static Result<Bytes> decompress_predictor(Bytes data, const Dictionary* params);
};

// 16 bytes: the type in byte 0; a boolean in byte 1, names and strings from
// byte 1 (packed), a real from byte 4, an integer, a reference or the one
// pointer of an array, a dictionary or a (heap-held) stream from byte 8.
// Copies are deep; a moved-from object is Null.
class Object {
public:
    enum class Type : std::uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

    Object() noexcept { raw_[0] = 0; }
    Object(Null) noexcept : Object() {}
    Object(bool v) noexcept { put(Type::Boolean, v); }
    Object(std::int64_t v) noexcept { put(Type::Integer, v); }
    Object(int v) noexcept : Object(std::int64_t{v}) {}
    Object(float v) noexcept { put(Type::Real, v); }
    Object(Name v) noexcept { put(Type::Name, std::move(v)); }
    Object(String v) noexcept { put(Type::String, std::move(v)); }
    Object(Array v) noexcept { put(Type::Array, std::move(v)); }
    Object(Dictionary v) noexcept { put(Type::Dictionary, std::move(v)); }
    Object(Stream v);
    Object(ObjectId v) noexcept { put(Type::Reference, v); }
    Object(const Object& o);
    Object(Object&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.raw_[0] = 0;
    }
    Object& operator=(const Object& o);
    Object& operator=(Object&& o) noexcept;
    // Only names, strings, arrays, dictionaries and streams own anything:
    // the other kinds (and every moved-from object) end without a call.
    ~Object() {
        if (type() >= Type::Name && type() <= Type::Stream) destroy();
    }

    static Object name(std::string_view n) { return Object(Name(n)); }
    static Object string(std::string_view s, StringForm f = StringForm::Literal) {
        return Object(String(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), f));
    }

    Type type() const noexcept { return static_cast<Type>(raw_[0]); }
    std::string_view type_name() const;

    Result<std::span<const std::uint8_t>> as_str() const;
    Result<std::string_view> as_name() const;
    Result<const Stream*> as_stream() const;
    Result<std::int64_t> as_integer() const;
    Result<ObjectId> as_reference() const;
    Result<const Dictionary*> as_dictionary() const;

    template <class T>
    const T* get_if() const noexcept {
        return const_cast<Object*>(this)->get_if<T>();
    }
    template <class T>
    T* get_if() noexcept {
        if (type() != type_of<T>()) return nullptr;
        if constexpr (std::is_same_v<T, Stream>) return *at<Stream*>();
        else return at<T>();
    }

    bool operator==(const Object& o) const;

private:
    template <class T>
    static constexpr Type type_of() {
        if constexpr (std::is_same_v<T, Null>) return Type::Null;
        else if constexpr (std::is_same_v<T, bool>) return Type::Boolean;
        else if constexpr (std::is_same_v<T, std::int64_t>) return Type::Integer;
        else if constexpr (std::is_same_v<T, float>) return Type::Real;
        else if constexpr (std::is_same_v<T, Name>) return Type::Name;
        else if constexpr (std::is_same_v<T, String>) return Type::String;
        else if constexpr (std::is_same_v<T, Array>) return Type::Array;
        else if constexpr (std::is_same_v<T, Dictionary>) return Type::Dictionary;
        else if constexpr (std::is_same_v<T, Stream>) return Type::Stream;
        else {
            static_assert(std::is_same_v<T, ObjectId>, "not an object variant");
            return Type::Reference;
        }
    }
    template <class T>
    static constexpr std::size_t offset_of() {
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Name> || std::is_same_v<T, String> ||
                      std::is_same_v<T, Null>)
            return 1;
        else if constexpr (std::is_same_v<T, float>) return 4;
        else return 8;
    }
    template <class T>
    T* at() noexcept {
        if constexpr (std::is_same_v<T, Null>) return reinterpret_cast<Null*>(raw_ + 1);
        else return std::launder(reinterpret_cast<T*>(raw_ + offset_of<T>()));
    }
    template <class T>
    const T* at() const noexcept {
        return const_cast<Object*>(this)->at<T>();
    }
    template <class T>
    void put(Type t, T&& v) noexcept {
        using U = std::remove_cvref_t<T>;
        raw_[0] = static_cast<unsigned char>(t);
        ::new (static_cast<void*>(raw_ + offset_of<U>())) U(std::forward<T>(v));
    }
    void destroy() noexcept;

    alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Object) == 16);
static_assert(sizeof(Name) == 15 && sizeof(String) == 15 && alignof(Name) == 1 && alignof(String) == 1);

struct DictEntry {
    Key key;
    Object value;
    bool operator==(const DictEntry&) const = default;
};
static_assert(sizeof(DictEntry) == 24);

inline Object* Array::begin() noexcept { return b_ ? reinterpret_cast<Object*>(b_ + 1) : nullptr; }
inline const Object* Array::begin() const noexcept { return b_ ? reinterpret_cast<const Object*>(b_ + 1) : nullptr; }
inline Object* Array::end() noexcept { return begin() + size(); }
inline const Object* Array::end() const noexcept { return begin() + size(); }
inline Object& Array::operator[](std::size_t i) noexcept { return begin()[i]; }
inline const Object& Array::operator[](std::size_t i) const noexcept { return begin()[i]; }

std::string_view type_name(Object::Type t);

}  // namespace carbel::object
