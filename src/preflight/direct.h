// The dictionaries written directly inside the document's objects: resource
// dictionaries held by pages, forms, patterns and Type 3 fonts, the font
// dictionaries in their /Font entries, annotations' nested dictionaries, file
// specifications in name trees. Per-object checks reach these as they reach
// indirect objects, and the ICC profiles of ICCBased colour spaces are found
// wherever such a space is written.
//
// References are never followed by the walk itself; indirect resource and
// font dictionaries are told to it through their roles. Nesting is followed
// kMaxDirectDepth levels deep and one object's walk visits at most
// kMaxDirectValues values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cos/object.h"
#include "preflight/actions.h"
#include "preflight/held.h"

namespace dovel_preflight {

// Levels of direct nesting below an object that are walked.
inline constexpr std::uint8_t kMaxDirectDepth = 32;
// Values one object's walk looks at.
inline constexpr std::size_t kMaxDirectValues = 1 << 20;

// What a dictionary is to the walk: a resource dictionary (its /Font entry
// is a font map), a font map (its entries are fonts) or anything else.
enum class Role : std::uint8_t { Plain, Resources, FontMap };

// A dictionary written directly inside an object.
struct Nested {
    const dovel_cos::object::Dict* dict = nullptr;
    bool font = false;         // an entry of a font map
    bool annots_entry = false; // an element of an /Annots array (checked with its page)
};

// What one walk found.
struct DirectFound {
    std::vector<Nested> dicts;
    std::vector<dovel_cos::object::ObjRef> resources;  // /Resources written as references
    std::vector<dovel_cos::object::ObjRef> font_maps;  // /Font of resources, written as references
    std::vector<dovel_cos::object::ObjRef> fonts;      // font map entries written as references
    std::vector<dovel_cos::object::ObjRef> profiles;   // streams named by [/ICCBased ref]
};

// Walks the values written directly inside `root` (a dictionary, a stream's
// dictionary or an array), whose own role is `role`. The root itself is not
// among the dictionaries found.
void walk_direct(const dovel_cos::object::Object& root, Role role, DirectFound& found);

// The role of each indirect object and the fonts of the whole document.
struct DirectRoles {
    RefSet resources;
    RefSet font_maps;
    RefSet fonts;  // the objects the font maps' references lead to
    RefSet profiles;  // the streams ICCBased colour spaces name

    Role role(dovel_cos::object::ObjRef ref) const {
        if (font_maps.contains(ref)) return Role::FontMap;
        if (resources.contains(ref)) return Role::Resources;
        return Role::Plain;
    }
};

// The roles of the document's objects: every /Resources anywhere, every
// /Font of a resource dictionary, and what their entries lead to; and the
// profiles of the ICCBased colour spaces written anywhere.
DirectRoles direct_roles(const Lookup& lookup, const ObjectList& list);

}  // namespace dovel_preflight
