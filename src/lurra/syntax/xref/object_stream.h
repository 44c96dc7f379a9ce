// The view of one decoded object stream: its member table over the decoded
// bytes, with a reader context that reads members without decrypting them
// one by one (the container was decrypted as a whole).
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::xref {

class ObjectStream {
public:
    // A view over `data` with a member table; cannot fail.
    static ObjectStream with_offsets(Bytes data, reader::ReaderContext context, SharedMemberTable offsets);
    // A view built from the stream's /N and /First; `new` of the repair scan.
    static std::optional<ObjectStream> make(const object::Stream& stream, Bytes data,
                                            const reader::ReaderContext& context);

    // The member at position i when it is a reference.
    std::optional<ObjRef> reference(std::uint32_t i) const;
    // The member at position i read as T.
    template <class T>
    std::optional<T> get(std::uint32_t i) const {
        auto r = locate(i);
        if (!r) return std::nullopt;
        return reader::Readable<T>::read(*r, context_);
    }
    // Member i as `Dict::read_again` reads it after `earlier`.
    std::optional<object::Dict> read_again(std::uint32_t i, const object::Dict& earlier) const;
    // Reads member i through a type-erased body reader.
    bool read_with(std::uint32_t i, const BodyReader& body) const;

    const MemberTable& offsets() const { return *offsets_; }
    const reader::ReaderContext& context() const { return context_; }

private:
    std::optional<Reader> locate(std::uint32_t i) const;

    reader::ReaderContext context_;
    Bytes data_;
    SharedMemberTable offsets_;
};

}  // namespace lurra_syntax::xref
