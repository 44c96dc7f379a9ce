// Built-in faces and the face key that matches font names to them.
//
// This build carries no built-in full faces, so `matching_faces` finds none;
// `matching_faces_in` does the matching over any table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_fonts::embedding {

// A built-in face: its family and style names.
struct BuiltinFace {
    std::string_view family;
    std::string_view style;
};

// The part of `name` after its last "+", ASCII letters and digits only,
// lower-cased.
std::string face_key(std::string_view name);

// The faces of `table` whose family, or family and style joined by a space,
// has the face key of `name`; in table order.
std::vector<BuiltinFace> matching_faces_in(std::span<const BuiltinFace> table, std::string_view name);

// The built-in faces matching `name` (the table is empty here).
std::vector<BuiltinFace> matching_faces(std::string_view name);

}  // namespace dovel_fonts::embedding
