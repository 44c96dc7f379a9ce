// Names ("/" and a run of regular bytes, "#" escapes decoded) and the byte
// holder shared with strings: borrowed from the data read, or owned after
// decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lurra/syntax/reader.h"

namespace lurra_syntax::object {

using byte_reader::Bytes;
using reader::ReaderContext;

// Bytes that either borrow the data they were read from or own a decoded copy.
class ByteText {
public:
    ByteText() = default;
    static ByteText borrowed(Bytes b) {
        ByteText t;
        t.view_ = b;
        return t;
    }
    static ByteText owned(std::vector<std::uint8_t> v) {
        ByteText t;
        t.owned_ = std::move(v);
        t.is_owned_ = true;
        return t;
    }
    Bytes bytes() const { return is_owned_ ? Bytes(owned_) : view_; }
    std::string_view view() const {
        Bytes b = bytes();
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    bool is_borrowed() const { return !is_owned_; }
    friend bool operator==(const ByteText& a, const ByteText& b);

private:
    Bytes view_;
    std::vector<std::uint8_t> owned_;
    bool is_owned_ = false;
};

namespace name {

struct Name : ByteText {
    // "/" and the run of regular bytes after it, "#" escapes decoded.
    static std::optional<Name> read(Reader& r);
    // Decodes "#xx" escapes; nothing when one is malformed.
    static std::optional<Name> new_escaped(Bytes raw);
    bool is(std::string_view text) const { return view() == text; }
    // The bytes as text when they are UTF-8, else "{non-ascii key}".
    std::string_view as_str() const;
};

}  // namespace name

using name::Name;

}  // namespace lurra_syntax::object

namespace lurra_syntax::reader {
template <>
struct Readable<object::Name> {
    static std::optional<object::Name> read(Reader& r, const ReaderContext&) {
        return object::Name::read(r);
    }
};
}  // namespace lurra_syntax::reader
