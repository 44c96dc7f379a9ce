// The renderer reader's PDF values, read lazily from borrowed bytes: numbers,
// names and strings are decoded in place, arrays and dictionaries are checked
// once by skipping and kept as byte ranges, and values inside them are read
// when asked for. Reads yield a value or nothing, never an error.
//
// Only the detached reader context exists so far (no document: references
// read inside values lead nowhere); it carries the in-content-stream flag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::object {

using byte_reader::Bytes;
using byte_reader::Reader;

// The context every read carries. Detached: no document, only the
// in-content-stream flag (arrays and dictionaries then skip their elements
// without trying references).
struct ReaderContext {
    bool in_content_stream = false;
};

struct Number {
    bool is_integer = true;
    std::int64_t integer = 0;
    double real = 0;

    static Number of_integer(std::int64_t v) { return {true, v, 0}; }
    static Number of_real(double v) { return {false, 0, v}; }
    double as_f64() const { return is_integer ? static_cast<double>(integer) : real; }
    friend bool operator==(const Number& a, const Number& b);

    // The number grammar; the position is put back when nothing is read.
    static std::optional<Number> read(Reader& r);
    // The looser skip grammar; the position is not put back on failure.
    static bool skip(Reader& r);
};

// Bytes that either borrow the data they were read from or own a decoded copy.
class ByteText {
public:
    ByteText() = default;
    static ByteText borrowed(Bytes b) { ByteText t; t.view_ = b; return t; }
    static ByteText owned(std::vector<std::uint8_t> v) {
        ByteText t;
        t.owned_ = std::move(v);
        t.is_owned_ = true;
        return t;
    }
    Bytes bytes() const { return is_owned_ ? Bytes(owned_) : view_; }
    bool is_borrowed() const { return !is_owned_; }
    friend bool operator==(const ByteText& a, const ByteText& b);

private:
    Bytes view_;
    std::vector<std::uint8_t> owned_;
    bool is_owned_ = false;
};

struct Name : ByteText {
    // "/" and the run of regular bytes after it, "#" escapes decoded.
    static std::optional<Name> read(Reader& r);
    // Decodes "#xx" escapes; nothing when one is malformed.
    static std::optional<Name> new_escaped(Bytes raw);
    bool is(const char* text) const;
};

struct String : ByteText {
    static std::optional<String> read(Reader& r);
    static bool skip(Reader& r);
};

// An indirect reference (two integers and "R"); read but never resolved here.
struct ObjRef {
    std::int32_t num = 0;
    std::int32_t generation = 0;
    static std::optional<ObjRef> read(Reader& r);
    static bool skip(Reader& r);
};

class Object;

// The bytes strictly between an array's brackets.
struct Array {
    Bytes content;
    ReaderContext context;

    static bool skip(Reader& r, bool in_content_stream);
    static std::optional<Array> read(Reader& r, ReaderContext context);
    // The elements in order; a reference element yields nothing here
    // (detached: it leads nowhere) but still counts in `size`.
    std::vector<std::optional<Object>> elements() const;
    std::size_t size() const;
    friend bool operator==(const Array& a, const Array& b);
};

// A dictionary as its raw text with an index from key to value offset.
class Dict {
public:
    Dict() = default;
    // The text from `S` through the closing pair; no opening pair means an
    // inline image dictionary closed by "ID".
    static std::optional<Dict> read_inner(Reader& r, ReaderContext context, bool opening,
                                          const char* closing);
    static std::optional<Dict> read(Reader& r, ReaderContext context) {
        return read_inner(r, context, true, ">>");
    }
    static bool skip(Reader& r, bool in_content_stream);

    // The value under `key`, or nothing (absent, unreadable, or a reference).
    std::optional<Object> get(const char* key) const;
    bool contains_key(const char* key) const;
    Bytes text() const;
    bool empty() const { return !repr_; }
    friend bool operator==(const Dict& a, const Dict& b);

private:
    struct Repr {
        Bytes text;
        ReaderContext context;
        std::vector<std::pair<std::vector<std::uint8_t>, std::size_t>> index;
        bool inline_image = false;
    };
    std::shared_ptr<const Repr> repr_;
    const std::pair<std::vector<std::uint8_t>, std::size_t>* find(const char* key) const;
};

// A stream: its dictionary and its raw (still encoded) data.
struct Stream {
    Dict dict;
    Bytes data;
    // The undecoded data: always a sub-range of the bytes it was read from.
    std::optional<Bytes> raw_data() const { return data; }
    friend bool operator==(const Stream& a, const Stream& b);
};

struct Null {
    friend bool operator==(Null, Null) { return true; }
};

class Object {
public:
    using Value = std::variant<Null, bool, Number, String, Name, Dict, Array, Stream>;
    Object() = default;
    template <class T>
    Object(T v) : value_(std::move(v)) {}

    // Reads one object at the position (no leading white space is skipped).
    static std::optional<Object> read(Reader& r, ReaderContext context);
    static bool skip(Reader& r, bool in_content_stream);

    template <class T>
    const T* as() const { return std::get_if<T>(&value_); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(value_); }
    const Value& value() const { return value_; }
    friend bool operator==(const Object& a, const Object& b) { return a.value_ == b.value_; }

private:
    Value value_;
};

// Signed 32-bit integer reader: the number grammar, reals truncated toward
// zero (saturating, NaN giving 0), then the range check.
std::optional<std::int32_t> read_i32(Reader& r);

// The reader's module paths for these types, where later code expects them.
namespace number {
using object::Number;
}
namespace name {
using object::Name;
}
namespace string {
using object::String;
}
namespace ref {
using object::ObjRef;
}
namespace array {
using object::Array;
}
namespace dict {
using object::Dict;
}
namespace stream {
using object::Stream;
}

}  // namespace lurra_syntax::object
