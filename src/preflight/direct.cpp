/*
 * Gathers what is written directly inside one object and merges the results for a whole document
 * into sets of roles. One Walk recurses through a root, handing each child the role its key and
 * container give it, and records references without following them. direct_roles runs that walk in
 * three passes that must keep their order, because each pass learns the roles the next one starts
 * from.
 */
#include "preflight/direct.h"

#include <string_view>

#include "cos/document/document.h"

namespace dovel_preflight {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

class Walk {
public:
    explicit Walk(DirectFound& found) : found_(found) {}

    void dict(const Dict& d, Role role, std::uint8_t depth) {
        for (const auto& [key, value] : d) {
            if (!spend()) return;
            const std::string_view k = key;
            Role child = Role::Plain;
            if (k == "Resources") {
                child = Role::Resources;
            } else if (role == Role::Resources && k == "Font") {
                child = Role::FontMap;
            }
            // With the role FontMap every entry counts as a font, whatever its key, so a reference
            // under "Resources" there lands in both resources and fonts.
            if (const auto ref = value.as_ref()) {
                if (child == Role::Resources) found_.resources.push_back(*ref);
                if (child == Role::FontMap) found_.font_maps.push_back(*ref);
                if (role == Role::FontMap) found_.fonts.push_back(*ref);
                continue;
            }
            value_of(value, child, role == Role::FontMap, k == "Annots", depth);
        }
    }

    void array(const Array& a, bool annots, std::uint8_t depth) {
        // The pair is tested before any budget is spent on the elements.
        if (a.size() >= 2 && a[0].is_name("ICCBased"))
            if (const auto ref = a[1].as_ref()) found_.profiles.push_back(*ref);
        for (const auto& e : a) {
            if (!spend()) return;
            value_of(e, Role::Plain, false, false, depth, annots);
        }
    }

private:
    // A value one level below its container.
    void value_of(const Object& v, Role role, bool font, bool annots_key, std::uint8_t depth,
                  bool annots_entry = false) {
        // Values of the root arrive with depth 0, so containers at levels 1 to 32 are recorded and
        // a 33rd is skipped.
        if (depth >= kMaxDirectDepth) return;
        if (const auto* d = v.as_dict()) {
            // The pointer borrows from the root object and is valid only while that object lives.
            found_.dicts.push_back(Nested{d, font, annots_entry});
            dict(*d, role, static_cast<std::uint8_t>(depth + 1));
        } else if (const auto* a = v.as_array()) {
            array(*a, annots_key, static_cast<std::uint8_t>(depth + 1));
        }
    }

    // The count is shared by the whole recursion: once it runs out, every enclosing loop also
    // stops at its next value.
    bool spend() {
        if (visits_ >= kMaxDirectValues) return false;
        ++visits_;
        return true;
    }

    DirectFound& found_;
    std::size_t visits_ = 0;
};

// Where a chain of references ends.
ObjRef chain_end(const Lookup& lookup, ObjRef at) {
    // The step limit ends the loop even when references form a cycle.
    for (int step = 0; step < dovel_cos::document::kResolveSteps; ++step) {
        const SharedObject o = lookup.get(at);
        const auto next = o ? o->as_ref() : std::nullopt;
        if (!next) break;
        at = *next;
    }
    return at;
}

}  // namespace

void walk_direct(const Object& root, Role role, DirectFound& found) {
    Walk walk(found);
    if (const Dict* d = dict_of(root)) walk.dict(*d, role, 0);
    else if (const auto* a = root.as_array()) walk.array(*a, false, 0);
}

DirectRoles direct_roles(const Lookup& lookup, const ObjectList& list) {
    DirectRoles roles;
    // Every /Resources anywhere, with the font maps and fonts of the
    // resource dictionaries written directly.
    DirectFound found;
    auto take = [&](DirectFound& f) {
        for (const ObjRef r : f.resources) roles.resources.insert(chain_end(lookup, r));
        for (const ObjRef r : f.font_maps) roles.font_maps.insert(chain_end(lookup, r));
        for (const ObjRef r : f.fonts) roles.fonts.insert(chain_end(lookup, r));
        for (const ObjRef r : f.profiles) roles.profiles.insert(chain_end(lookup, r));
        f = DirectFound();
    };
    // If a page has /Resources 8 0 R, object 8 has /Font 9 0 R and object 9 has /F1 10 0 R, this
    // pass finds 8, the second 9 and the third 10.
    for (const auto& [ref, object] : list) {
        walk_direct(*object, Role::Plain, found);
        take(found);
    }
    // Resource dictionaries that are objects of their own name font maps;
    // font maps that are objects of their own name fonts.
    for (const ObjRef r : RefSet(roles.resources)) {
        if (const SharedObject o = lookup.get(r)) walk_direct(*o, Role::Resources, found);
        take(found);
    }
    for (const ObjRef r : RefSet(roles.font_maps)) {
        if (const SharedObject o = lookup.get(r)) walk_direct(*o, Role::FontMap, found);
        take(found);
    }
    return roles;
}

}  // namespace dovel_preflight
