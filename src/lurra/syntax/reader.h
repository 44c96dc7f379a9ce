// Reader contexts, and the family of typed readers every getter, iterator
// and fetch uses.
//
// A context is detached (no document, only an in-content-stream flag) or
// shared: a reference-counted `ReaderContextData` holding the document's
// store, the objects being read along the current nesting (`reading`, the
// cycle guard), the object whose key decrypts (`object_id`) and two flags.
// Shared data is never changed in place once another holder sees it: every
// change goes to a private copy (copy on write).
//
// `Readable<T>::read(reader, context)` reads one T at the position; the
// generic `read<T>` puts the position back when it fails. Each value type
// specialises `Readable` beside its own code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/util.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::reader {

using byte_reader::Bytes;
using byte_reader::Reader;
using object::ObjectIdentifier;
using object::ObjRef;
using xref::REFERENCE_FETCH_LIMIT;
using xref::XRef;

struct ReaderContextData {
    XRef xref;
    util::SmallVec<ObjectIdentifier, 8> reading;
    std::optional<ObjectIdentifier> object_id;
    bool in_content_stream = false;
    bool in_object_stream = false;
};

class ReaderContext {
public:
    // A detached context.
    ReaderContext() = default;
    static ReaderContext detached(bool in_content_stream = false) {
        ReaderContext c;
        c.detached_in_content_stream_ = in_content_stream;
        return c;
    }
    // A shared context on a store: empty `reading`, no object, and
    // `in_object_stream` clear.
    static ReaderContext make(XRef xref, bool in_content_stream);

    bool is_shared() const { return data_ != nullptr; }
    bool in_content_stream() const {
        return data_ ? data_->in_content_stream : detached_in_content_stream_;
    }
    bool in_object_stream() const { return data_ && data_->in_object_stream; }
    // The shared data, or null for a detached context.
    const ReaderContextData* data() const { return data_.get(); }
    // The store; the empty store for a detached context.
    const XRef& xref() const;

    // Copy-on-write access to shared data (a detached context has none).
    ReaderContextData& make_mut();
    void set_in_content_stream(bool on);

private:
    std::shared_ptr<ReaderContextData> data_;
    bool detached_in_content_stream_ = false;
};

// One reader per value type; specialised beside each type.
template <class T>
struct Readable;

// Reads a T, putting the position back on failure.
template <class T>
std::optional<T> read(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    auto v = Readable<T>::read(r, context);
    if (!v) r.pos = start;
    return v;
}

// Resolves a reference to a T through the context's store: held references
// are followed, REFERENCE_FETCH_LIMIT fetches in all.
template <class T>
std::optional<T> resolve(ObjectIdentifier id, const ReaderContext& context) {
    const XRef& store = context.xref();
    for (int fetches = 0; fetches < REFERENCE_FETCH_LIMIT; ++fetches) {
        auto f = store.fetch<T>(id, context);
        if (f.is_value()) return std::move(f.value);
        if (!f.is_held()) return std::nullopt;
        id = f.held;
    }
    return std::nullopt;
}

// A value that is a reference or a T: reference first, else the T.
template <class T>
std::optional<T> read_resolved(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    if (auto ref = ObjRef::read(r)) return resolve<T>(ref->id(), context);
    r.pos = start;
    return read<T>(r, context);
}

}  // namespace lurra_syntax::reader

template <class T>
std::optional<T> lurra_syntax::xref::XRef::read_fetched(Reader& r,
                                                        const reader::ReaderContext& c) {
    return reader::Readable<T>::read(r, c);
}

template <class T>
std::optional<T> lurra_syntax::xref::XRef::get_with(std::int32_t num, std::int32_t generation,
                                                    const reader::ReaderContext& context) const {
    ObjectIdentifier id{num, generation};
    for (int fetches = 0; fetches < REFERENCE_FETCH_LIMIT; ++fetches) {
        auto f = fetch<T>(id, context);
        if (f.is_value()) return std::move(f.value);
        if (!f.is_held()) return std::nullopt;
        id = f.held;
    }
    return std::nullopt;
}
