// The few entries a walk of the field tree needs of one field object (Ff,
// Parent, Kids), read straight from the bytes that hold the object: nothing
// is built, so a walk over a form of many fields does not parse every field
// dictionary into objects. The reading is deliberately narrow. It answers
// only for a dictionary stored plainly in the file or in an object stream,
// written in a form the object parser reads the same way; anything else (an
// edited object, a stream, a header that does not match, a name with #
// escapes, one of the three keys given twice or in an unusual form, syntax
// the object parser might reject or read otherwise) answers none, and the
// caller loads the object as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_forms::read {

// Levels of nested arrays and dictionaries the reading steps through at most.
inline constexpr int kMaxRawFieldDepth = 32;

struct RawFieldEntries {
    // The Ff value as stored: an integer, or a reference; none when absent.
    std::optional<dovel_cos::object::Object> ff;
    // The Parent entry when it is a reference.
    std::optional<dovel_cos::object::ObjRef> parent;
    // Kids given directly: its references, in order.
    std::vector<dovel_cos::object::ObjRef> kids;
    // Kids given as a reference to an array.
    std::optional<dovel_cos::object::ObjRef> kids_array;
};

// The entries of the dictionary stored under `ref`, or none when the bytes
// are not in a form this reading takes on. `want_kids`: also collect Kids
// (otherwise they are only stepped over).
std::optional<RawFieldEntries> raw_field_entries(const dovel_cos::document::Document& doc,
                                                 dovel_cos::object::ObjRef ref, bool want_kids);

// The same over one object's bytes: `data` from `pos`, with (`file`) or
// without (in an object stream) an "N G obj" header that must name `ref`.
std::optional<RawFieldEntries> raw_field_entries_in(std::span<const std::uint8_t> data, std::size_t pos,
                                                    dovel_cos::object::ObjRef ref, bool file, bool want_kids);

}  // namespace dovel_forms::read
