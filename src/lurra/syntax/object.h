// The renderer reader's PDF values, read lazily from borrowed bytes: numbers,
// names and strings are decoded in place, arrays and dictionaries are checked
// once by skipping and kept as byte ranges, and values inside them are read
// when asked for. Reads yield a value or nothing, never an error.
//
// Module paths: object::number, name, string, date, ref, array, rect, dict,
// stream, indirect; the reader contexts are reader::ReaderContext.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object/array.h"
#include "lurra/syntax/object/date.h"
#include "lurra/syntax/object/dict.h"
#include "lurra/syntax/object/indirect.h"
#include "lurra/syntax/object/name.h"
#include "lurra/syntax/object/number.h"
#include "lurra/syntax/object/rect.h"
#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/object/stream.h"
#include "lurra/syntax/object/string.h"
#include "lurra/syntax/reader.h"

namespace lurra_syntax::object {

using reader::ReaderContext;
using reader::ReaderContextData;

struct Null {
    friend bool operator==(Null, Null) { return true; }
};

// Null, Boolean, Number, String, Name, Dict, Array, Stream; no references.
class Object {
public:
    using Value = std::variant<Null, bool, Number, String, Name, Dict, Array, Stream>;
    Object() = default;
    template <class T>
    Object(T v) : value_(std::move(v)) {}

    // Reads one object at the position (no leading white space is skipped).
    static std::optional<Object> read(Reader& r, const ReaderContext& context);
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

}  // namespace lurra_syntax::object

namespace lurra_syntax::reader {
template <>
struct Readable<object::Object> {
    static std::optional<object::Object> read(Reader& r, const ReaderContext& c) {
        return object::Object::read(r, c);
    }
};
}  // namespace lurra_syntax::reader
