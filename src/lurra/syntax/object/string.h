// Strings, literal "(...)" or hexadecimal "<...>": borrowed when a literal
// needs no unescaping, owned otherwise. A string read inside an indirect
// object of an encrypted document is decrypted with that object's key.
#pragma once

#include <optional>

#include "lurra/syntax/object/name.h"

namespace lurra_syntax::object {
namespace string {

struct String : ByteText {
    static std::optional<String> read(Reader& r, const ReaderContext& context = {});
    // Finds the end as the reader does, without building or decrypting.
    static bool skip(Reader& r);
    Bytes as_bytes() const { return bytes(); }
};

// Whether a string or stream read under `context` is to be decrypted: a
// shared context naming an object, outside content and object streams, in a
// document with a decryptor.
bool decrypts(const ReaderContext& context);


// While a guard lives, literal strings skipped on this thread may nest at
// most `limit` parentheses deep (the repair scan's checks); otherwise their
// nesting is unlimited.
class LiteralNestingLimit {
public:
    // The limit in force on this thread (0: unlimited).
    static int current();

    explicit LiteralNestingLimit(int limit);
    ~LiteralNestingLimit();
    LiteralNestingLimit(const LiteralNestingLimit&) = delete;
    LiteralNestingLimit& operator=(const LiteralNestingLimit&) = delete;

private:
    int previous_;
};

}  // namespace string

using string::String;

}  // namespace lurra_syntax::object

namespace lurra_syntax::reader {
template <>
struct Readable<object::String> {
    static std::optional<object::String> read(Reader& r, const ReaderContext& c) {
        return object::String::read(r, c);
    }
};
}  // namespace lurra_syntax::reader
