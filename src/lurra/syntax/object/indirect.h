// Indirect objects: "12 0 obj", a body, "endobj" (its absence is no fault).
// Reading a body makes the object the context's current one and appends it
// to the objects being read (on a private copy); an object already being
// read further out fails (a reference cycle).
#pragma once

#include <optional>

#include "lurra/syntax/reader.h"

namespace lurra_syntax::object::indirect {

using reader::ReaderContext;

template <class T>
struct IndirectObject {
    ObjectIdentifier id;
    T body;
};

// Steps over white space and comments and an "endobj" if it follows.
void finish_indirect(Reader& r);

// The context for a body with header `id`: a private copy naming the object
// and extending `reading`; nothing when `id` is already being read.
std::optional<ReaderContext> enter_object(const ReaderContext& context, ObjectIdentifier id);

// Reads header and body as T; the position is put back on failure.
template <class T>
std::optional<IndirectObject<T>> read_indirect(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    auto fail = [&]() -> std::optional<IndirectObject<T>> {
        r.pos = start;
        return std::nullopt;
    };
    auto id = ObjectIdentifier::read(r);
    if (!id) return fail();
    auto body_context = enter_object(context, *id);
    if (!body_context) return fail();
    r.skip_white_spaces_and_comments();
    auto body = reader::Readable<T>::read(r, *body_context);
    if (!body) return fail();
    finish_indirect(r);
    return IndirectObject<T>{*id, std::move(*body)};
}

// Skips one indirect object of any type, as outside a content stream.
bool skip_indirect(Reader& r);

}  // namespace lurra_syntax::object::indirect
