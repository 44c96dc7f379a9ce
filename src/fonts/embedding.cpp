/*
 * Reduces font names to bare lower-case keys and picks the faces whose keys agree, so blanks,
 * hyphens, letter case and a prefix ending in "+" make no difference.
 */
#include "fonts/embedding.h"

#include <fmt/format.h>

namespace dovel_fonts::embedding {

std::string face_key(std::string_view name) {
    // "ABCDEF+Inter-SemiBold" loses its prefix here and ends as "intersemibold", the key that
    // family "Inter" and style "SemiBold" give in matching_faces_in.
    if (auto plus = name.rfind('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
    std::string key;
    key.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(ch);
    }
    return key;
}

std::vector<TrelkFont> matching_faces_in(std::span<const TrelkFont> table, std::string_view name) {
    std::vector<TrelkFont> out;
    const std::string key = face_key(name);
    for (const auto& face : table) {
        if (face_key(face.family) == key || face_key(fmt::format("{} {}", face.family, face.style)) == key) {
            out.push_back(face);
        }
    }
    return out;
}

std::vector<TrelkFont> matching_faces(std::string_view name) {
    return matching_faces_in(trelk::full_faces(), name);
}

}  // namespace dovel_fonts::embedding
