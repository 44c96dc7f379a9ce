#include "lurra/syntax/object/indirect.h"

#include "lurra/syntax/object.h"

namespace lurra_syntax::object::indirect {

void finish_indirect(Reader& r) {
    // A stream's data may be followed by padding of any length.
    r.skip_padding_and_comments();
    if (r.remaining() >= 6 && std::equal(r.data.begin() + static_cast<std::ptrdiff_t>(r.pos),
                                         r.data.begin() + static_cast<std::ptrdiff_t>(r.pos + 6),
                                         "endobj"))
        r.pos += 6;
}

std::optional<ReaderContext> enter_object(const ReaderContext& context, ObjectIdentifier id) {
    ReaderContext copy = context;
    if (!copy.is_shared()) return copy;
    if (copy.data()->reading.contains(id)) return std::nullopt;
    auto& d = copy.make_mut();
    d.object_id = id;
    d.reading.push_back(id);
    return copy;
}

bool skip_indirect(Reader& r) {
    const std::size_t start = r.pos;
    if (!ObjectIdentifier::skip(r)) {
        r.pos = start;
        return false;
    }
    r.skip_white_spaces_and_comments();
    if (!Object::skip(r, false)) {
        r.pos = start;
        return false;
    }
    finish_indirect(r);
    return true;
}

}  // namespace lurra_syntax::object::indirect
