// Objects of the inspection reader: ten variants, insertion-ordered
// dictionaries with constant-time lookup, and streams holding their data.
// Copying an object is deep. Typed reads accept exactly one variant and never
// follow references.
//
// Names: byte strings are std::string (names, dictionary keys) or Bytes
// (string and stream data); `Stream::new` is the constructor `Stream(dict,
// content)`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "carbel/error.h"

namespace carbel::object {

using Bytes = std::vector<std::uint8_t>;
using Error = carbel::error::Error;
template <class T>
using Result = std::expected<T, Error>;

class Object;

enum class StringForm : std::uint8_t { Literal, Hexadecimal };

struct Null {
    bool operator==(const Null&) const = default;
};
struct Name {
    std::string bytes;
    bool operator==(const Name&) const = default;
};
struct String {
    Bytes bytes;
    StringForm form = StringForm::Literal;
    bool operator==(const String&) const = default;
};

struct DictEntry;

class Dictionary {
public:
    Dictionary();
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary();

    Result<const Object*> get(std::string_view key) const;
    const Object* find(std::string_view key) const;
    Object* find_mut(std::string_view key);
    bool has(std::string_view key) const { return find(key) != nullptr; }
    void insert(std::string key, Object value);
    std::optional<Object> remove(std::string_view key);
    Result<std::string_view> get_type() const;
    bool has_type(std::string_view name) const;

    std::size_t size() const;
    // Releases spare capacity (after a parse, when no more keys come).
    void shrink_to_fit();
    bool empty() const { return size() == 0; }
    const std::vector<DictEntry>& entries() const { return entries_; }
    std::vector<DictEntry>& entries_mut() { return entries_; }  // values only; keys unchanged
    bool operator==(const Dictionary& other) const;

private:
    std::ptrdiff_t index_of(std::string_view key) const;
    void rebuild_index();
    std::vector<DictEntry> entries_;
    // Built once the dictionary holds more than kIndexFrom entries.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;
    std::unique_ptr<Index> index_;
};

struct Stream {
    Dictionary dictionary;
    Bytes content;
    bool compressible = true;
    std::optional<std::size_t> content_offset;

    Stream() = default;
    // `Stream::new`: sets Length to the content's size, compressible, no offset.
    Stream(Dictionary dict, Bytes data);
    void set_content(Bytes data);
    bool operator==(const Stream&) const = default;

    // Stream filters (filters.cpp).
    Result<Bytes> decode_filters(std::optional<std::size_t> limit) const;
    Result<void> decompress();
    Result<void> decompress_with_limit(std::size_t limit);
    Result<Bytes> get_plain_content() const;
    Result<Bytes> get_plain_content_with_limit(std::size_t limit) const;
    Result<Bytes> decompressed_content_with_limit(std::size_t limit) const;
    Result<std::vector<std::string_view>> filters() const;
    static Result<Bytes> decompress_predictor(Bytes data, const Dictionary* params);
};

using Array = std::vector<Object>;

// A stream held on the heap, so that the other variants (and every array
// element and dictionary value) stay small. Copies are deep, comparison is by
// value; a moved-from box is empty and reads as no stream.
class StreamBox {
public:
    StreamBox() : p_(std::make_unique<Stream>()) {}
    explicit StreamBox(Stream s) : p_(std::make_unique<Stream>(std::move(s))) {}
    StreamBox(const StreamBox& o) : p_(o.p_ ? std::make_unique<Stream>(*o.p_) : nullptr) {}
    StreamBox(StreamBox&&) noexcept = default;
    StreamBox& operator=(const StreamBox& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<Stream>(*o.p_) : nullptr;
        return *this;
    }
    StreamBox& operator=(StreamBox&&) noexcept = default;
    Stream* get() const { return p_.get(); }
    bool operator==(const StreamBox& o) const { return p_ && o.p_ ? *p_ == *o.p_ : p_ == o.p_; }

private:
    std::unique_ptr<Stream> p_;
};

class Object {
public:
    using Variant = std::variant<Null, bool, std::int64_t, float, Name, String, Array, Dictionary, StreamBox, ObjectId>;
    enum class Type : std::uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

    Object() = default;
    Object(Null v) : v_(v) {}
    Object(bool v) : v_(v) {}
    Object(std::int64_t v) : v_(v) {}
    Object(int v) : v_(std::int64_t{v}) {}
    Object(float v) : v_(v) {}
    Object(Name v) : v_(std::move(v)) {}
    Object(String v) : v_(std::move(v)) {}
    Object(Array v) : v_(std::move(v)) {}
    Object(Dictionary v) : v_(std::move(v)) {}
    Object(Stream v) : v_(StreamBox(std::move(v))) {}
    Object(ObjectId v) : v_(v) {}
    static Object name(std::string_view n) { return Object(Name{std::string(n)}); }
    static Object string(std::string_view s, StringForm f = StringForm::Literal) {
        return Object(String{Bytes(s.begin(), s.end()), f});
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    std::string_view type_name() const;
    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    Result<std::span<const std::uint8_t>> as_str() const;
    Result<std::string_view> as_name() const;
    Result<const Stream*> as_stream() const;
    Result<std::int64_t> as_integer() const;
    Result<ObjectId> as_reference() const;
    Result<const Dictionary*> as_dictionary() const;

    template <class T>
    const T* get_if() const {
        if constexpr (std::is_same_v<T, Stream>) {
            const StreamBox* b = std::get_if<StreamBox>(&v_);
            return b ? b->get() : nullptr;
        } else {
            return std::get_if<T>(&v_);
        }
    }
    template <class T>
    T* get_if() {
        if constexpr (std::is_same_v<T, Stream>) {
            StreamBox* b = std::get_if<StreamBox>(&v_);
            return b ? b->get() : nullptr;
        } else {
            return std::get_if<T>(&v_);
        }
    }

    bool operator==(const Object& o) const { return v_ == o.v_; }

private:
    Variant v_;
};

struct DictEntry {
    std::string key;
    Object value;
    bool operator==(const DictEntry&) const = default;
};

std::string_view type_name(Object::Type t);

}  // namespace carbel::object
