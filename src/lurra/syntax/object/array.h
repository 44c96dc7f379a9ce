// Arrays: the bytes between the brackets, checked once by skipping and
// walked on demand. The raw iterator yields references unresolved; the typed
// ones resolve them (at most 33 fetches) and leave an element that is not of
// the wanted type unread, so a typed iteration ends there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/reader.h"
#include "lurra/syntax/util.h"

namespace lurra_syntax::reader {
// One element of an array as a T (pairs read two elements).
template <class T>
struct ElementReader;
}  // namespace lurra_syntax::reader

namespace lurra_syntax::object {

class Object;

namespace array {

using byte_reader::Bytes;
using byte_reader::Reader;
using reader::ReaderContext;

class ArrayIter;
class FlexArrayIter;
template <class T>
class ResolvedArrayIter;

struct Array {
    Bytes content;  // strictly between "[" and the matching "]"
    ReaderContext context;

    static bool skip(Reader& r, bool in_content_stream);
    static std::optional<Array> read(Reader& r, const ReaderContext& context);

    ArrayIter raw_iter() const;
    FlexArrayIter flex_iter() const;
    template <class T>
    ResolvedArrayIter<T> iter() const;

    // Every element (references unresolved) in order; for the tokenizer's
    // small checks.
    std::vector<MaybeRef<Object>> elements() const;
    std::size_t size() const;
    friend bool operator==(const Array& a, const Array& b);
};

// Raw iteration: a reference element comes back unresolved.
class ArrayIter {
public:
    explicit ArrayIter(const Array& a) : context_(a.context), reader_(a.content) {}
    std::optional<MaybeRef<Object>> next();

private:
    ReaderContext context_;
    Reader reader_;
};

// One typed read of the next element: a reference is resolved and stays
// consumed; an element that is not a T is left unread.
template <class T>
std::optional<T> read_element(Reader& r, const ReaderContext& context) {
    r.skip_white_spaces_and_comments();
    if (r.at_end()) {
        r.end_reached = true;
        return std::nullopt;
    }
    const std::size_t start = r.pos;
    if (auto ref = ObjRef::read(r)) return reader::resolve<T>(ref->id(), context);
    r.pos = start;
    return reader::read<T>(r, context);
}

// The type is chosen anew at each call.
class FlexArrayIter {
public:
    explicit FlexArrayIter(const Array& a) : context_(a.context), reader_(a.content) {}
    template <class T>
    std::optional<T> next() {
        return reader::ElementReader<T>::read_element(reader_, context_);
    }

private:
    ReaderContext context_;
    Reader reader_;
};

// Passes over the element of an array that starts at `element`, where a
// typed read of it gave nothing (a reference it consumed, any other element
// not), and says whether elements remain.
bool pass_over_element(Reader& r, const ReaderContext& context, std::size_t element);

template <class T>
class ResolvedArrayIter {
public:
    explicit ResolvedArrayIter(const Array& a) : context_(a.context), reader_(a.content) {}
    std::optional<T> next() {
        reader_.skip_white_spaces_and_comments();
        element_ = reader_.pos;
        return reader::ElementReader<T>::read_element(reader_, context_);
    }
    // After `next` gave nothing: passes over the element that gave it (a
    // reference that did not resolve to a T is already consumed; any other
    // element is read as it stands) and says whether elements remain.
    bool pass_over() { return pass_over_element(reader_, context_, element_); }

private:
    ReaderContext context_;
    Reader reader_;
    std::size_t element_ = 0;
};

template <class T>
ResolvedArrayIter<T> Array::iter() const {
    return ResolvedArrayIter<T>(*this);
}

// Two 32-bit floats read as consecutive elements.
struct F32Pair {
    float first = 0;
    float second = 0;
    friend bool operator==(const F32Pair&, const F32Pair&) = default;
};

// An integer followed by an array (a CID font's width runs).
struct U32AndArray {
    std::uint32_t first = 0;
    Array second;
};

template <class T>
using ShortList = util::SmallVec<T, 4>;

}  // namespace array

using array::Array;

}  // namespace lurra_syntax::object

namespace lurra_syntax::reader {

template <>
struct Readable<object::Array> {
    static std::optional<object::Array> read(Reader& r, const ReaderContext& c) {
        return object::Array::read(r, c);
    }
};

// Two consecutive elements; nothing of the pair is consumed when either
// half fails.
template <class A, class B>
std::optional<std::pair<A, B>> read_pair_elements(Reader& r, const ReaderContext& c) {
    const std::size_t start = r.pos;
    auto a = object::array::read_element<A>(r, c);
    if (!a) {
        r.pos = start;
        return std::nullopt;
    }
    auto b = object::array::read_element<B>(r, c);
    if (!b) {
        r.pos = start;
        return std::nullopt;
    }
    return std::pair<A, B>(std::move(*a), std::move(*b));
}

template <class T>
struct ElementReader {
    static std::optional<T> read_element(Reader& r, const ReaderContext& c) {
        return object::array::read_element<T>(r, c);
    }
};
template <>
struct ElementReader<object::array::F32Pair> {
    static std::optional<object::array::F32Pair> read_element(Reader& r, const ReaderContext& c) {
        auto p = read_pair_elements<float, float>(r, c);
        if (!p) return std::nullopt;
        return object::array::F32Pair{p->first, p->second};
    }
};
template <>
struct ElementReader<object::array::U32AndArray> {
    static std::optional<object::array::U32AndArray> read_element(Reader& r,
                                                                  const ReaderContext& c) {
        auto p = read_pair_elements<std::uint32_t, object::Array>(r, c);
        if (!p) return std::nullopt;
        return object::array::U32AndArray{p->first, std::move(p->second)};
    }
};

// Exactly N elements of type T; an (N+1)-th element that is a T fails.
template <class T, std::size_t N>
struct Readable<std::array<T, N>> {
    static std::optional<std::array<T, N>> read(Reader& r, const ReaderContext& c) {
        auto a = object::Array::read(r, c);
        if (!a) return std::nullopt;
        Reader inner(a->content);
        std::array<T, N> out{};
        for (std::size_t k = 0; k < N; ++k) {
            auto v = ElementReader<T>::read_element(inner, a->context);
            if (!v) return std::nullopt;
            out[k] = *v;
        }
        if (ElementReader<T>::read_element(inner, a->context)) return std::nullopt;
        return out;
    }
};

// Typed reads in order until the first that gives nothing.
template <class T>
struct Readable<util::SmallVec<T, 4>> {
    static std::optional<util::SmallVec<T, 4>> read(Reader& r, const ReaderContext& c) {
        auto a = object::Array::read(r, c);
        if (!a) return std::nullopt;
        Reader inner(a->content);
        util::SmallVec<T, 4> out;
        while (auto v = ElementReader<T>::read_element(inner, a->context)) out.push_back(*v);
        return out;
    }
};

}  // namespace lurra_syntax::reader
