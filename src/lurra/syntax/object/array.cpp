#include "lurra/syntax/object/array.h"

#include <algorithm>

#include "lurra/syntax/object.h"

namespace lurra_syntax::object::array {

using byte_reader::NESTING_LIMIT;

bool Array::skip(Reader& r, bool in_content_stream) {
    const int first = r.peek();
    if (first != '[') return false;
    ++r.pos;
    if (r.nesting >= NESTING_LIMIT) {
        r.too_deep = true;
        return false;
    }
    ++r.nesting;
    bool ok = false;
    for (;;) {
        r.skip_white_spaces_and_comments();
        const int b = r.peek();
        if (b < 0) break;
        if (b == ']') {
            ++r.pos;
            ok = true;
            break;
        }
        if (in_content_stream) {
            if (!Object::skip(r, true)) break;
            continue;
        }
        const std::size_t start = r.pos;
        if (ObjRef::skip(r)) continue;
        r.pos = start;
        if (!Object::skip(r, false)) break;
    }
    --r.nesting;
    return ok;
}

std::optional<Array> Array::read(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    if (!skip(r, context.in_content_stream())) {
        r.pos = start;
        return std::nullopt;
    }
    return Array{r.data.subspan(start + 1, r.pos - start - 2), context};
}

ArrayIter Array::raw_iter() const { return ArrayIter(*this); }
FlexArrayIter Array::flex_iter() const { return FlexArrayIter(*this); }

bool pass_over_element(Reader& r, const ReaderContext& context, std::size_t element) {
    if (r.end_reached) return false;
    if (r.pos == element) {
        if (!ObjRef::read(r)) {
            r.pos = element;
            auto o = Object::read(r, context);
            if (!o || r.pos == element) return false;
        }
    }
    r.skip_white_spaces_and_comments();
    return !r.at_end();
}

std::optional<MaybeRef<Object>> ArrayIter::next() {
    reader_.skip_white_spaces_and_comments();
    if (reader_.at_end()) {
        reader_.end_reached = true;
        return std::nullopt;
    }
    const std::size_t start = reader_.pos;
    if (auto ref = ObjRef::read(reader_)) return MaybeRef<Object>::Ref(*ref);
    reader_.pos = start;
    auto o = Object::read(reader_, context_);
    // An element that passed the array's skip but does not read (a
    // dictionary followed by "stream" that is no stream) ends the walk.
    if (!o || reader_.pos == start) {
        reader_.pos = reader_.data.size();
        return std::nullopt;
    }
    return MaybeRef<Object>::NotRef(std::move(*o));
}

std::vector<MaybeRef<Object>> Array::elements() const {
    std::vector<MaybeRef<Object>> out;
    ArrayIter it(*this);
    while (auto e = it.next()) out.push_back(std::move(*e));
    return out;
}

std::size_t Array::size() const { return elements().size(); }

bool operator==(const Array& a, const Array& b) {
    return std::equal(a.content.begin(), a.content.end(), b.content.begin(), b.content.end());
}

}  // namespace lurra_syntax::object::array

namespace lurra_syntax::object::rect {

namespace {

// The rectangle of two corners given in either order.
Rect ordered(const float (&v)[4]) {
    return Rect{std::min<double>(v[0], v[2]), std::min<double>(v[1], v[3]),
                std::max<double>(v[0], v[2]), std::max<double>(v[1], v[3])};
}

}  // namespace

std::optional<Rect> from_arr(const Array& a) {
    auto it = a.iter<float>();
    float v[4];
    for (float& x : v) {
        auto f = it.next();
        if (!f) return std::nullopt;
        x = *f;
    }
    return ordered(v);
}

namespace {

using byte_reader::is_white_space;
using byte_reader::NESTING_LIMIT;

bool plain_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// An array of nothing but plain numbers (one optional sign, digits, at most
// one point) between white space, read without the element-by-element tries
// for references: with no "R", "%" or nested object in it, every element is
// the number the general read finds and the array skips as that read does.
// Nothing, and the reader untouched, for anything else or fewer than four
// numbers; the general read then answers.
std::optional<Rect> read_plain_rect(Reader& r, const ReaderContext& context) {
    const byte_reader::Bytes d = r.data;
    std::size_t p = r.pos;
    if (p >= d.size() || d[p] != '[' || r.nesting >= NESTING_LIMIT) return std::nullopt;
    ++p;
    float v[4];
    int count = 0;
    for (;;) {
        while (p < d.size() && is_white_space(d[p])) ++p;
        if (p >= d.size()) return std::nullopt;
        if (d[p] == ']') break;
        const std::size_t start = p;
        if (d[p] == '+' || d[p] == '-') ++p;
        bool digits = false, point = false;
        while (p < d.size()) {
            if (plain_digit(d[p])) {
                digits = true;
            } else if (d[p] == '.' && !point) {
                point = true;
            } else {
                break;
            }
            ++p;
        }
        if (!digits || p >= d.size() || (!is_white_space(d[p]) && d[p] != ']')) return std::nullopt;
        if (count < 4) {
            Reader number(d);
            number.pos = start;
            auto f = reader::read<float>(number, context);
            if (!f || number.pos != p) return std::nullopt;
            v[count] = *f;
        }
        ++count;
    }
    if (count < 4) return std::nullopt;
    r.pos = p + 1;
    return ordered(v);
}

}  // namespace

std::optional<Rect> Rect::read(Reader& r, const ReaderContext& context) {
    if (auto plain = read_plain_rect(r, context)) return plain;
    auto a = Array::read(r, context);
    if (!a) return std::nullopt;
    return from_arr(*a);
}

}  // namespace lurra_syntax::object::rect
