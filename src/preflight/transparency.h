// What transparency a page's graphics can use, judged from the resources it
// lists and its annotations' appearance streams (followed through Forms,
// soft-mask groups, patterns and Type 3 fonts), never from content
// operators: a listed resource counts as used. Also the device-independent
// blending space tests and the PDF/A transparency findings of each page.
//
// Only reads. One page's walk visits at most kMaxVisits objects, at most
// kMaxDepth levels deep, entering an object again only by a shorter path;
// subtrees walked in full are cached by reference for later pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "model/pages.h"
#include "preflight/held.h"
#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight::transparency {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

inline constexpr std::uint64_t kMaxVisits = 4096;
inline constexpr std::uint8_t kMaxDepth = 32;
inline constexpr std::size_t kMaxBlendModes = 32;
inline constexpr std::size_t kMaxCached = 65536;

// What a page or one resource subtree paints with.
struct Painting {
    // Blend modes ISO 32000-1 does not define, in the order met, each once.
    std::vector<std::string> unknown_blend_modes;
    // Any transparency, a transparency group included.
    bool contains_transparency = false;
    // Blend modes, soft masks, constant opacity below 1, image soft masks.
    bool paints_transparency = false;

    // Appends a name unless it is listed or kMaxBlendModes are.
    void add_blend_mode(std::string name);
    // The flags ORed in and the names added in order.
    void merge(const Painting& other);
};

// Paintings of walked subtrees by reference, at most kMaxCached.
struct Shared {
    std::unordered_map<ObjRef, Painting> cache;
};

// One page's walk.
class Walk {
public:
    using Handler = void (Walk::*)(const Object& value, std::uint8_t depth);

    Walk(const Lookup& lookup, Shared& shared) : lookup_(lookup), shared_(shared) {}

    // One object at a depth, through `handler`, within the limits.
    void visit(const Object& value, std::uint8_t depth, Handler handler);
    void resources(const Object& value, std::uint8_t depth);
    void ext_gstate(const Object& value, std::uint8_t depth);
    void xobject(const Object& value, std::uint8_t depth);
    void pattern(const Object& value, std::uint8_t depth);
    void type3(const Object& value, std::uint8_t depth);
    // A graphics state's blend-mode name, added when undefined.
    void unknown_blend_modes(std::string_view name);

    Painting painting;
    std::uint64_t visits = 0;
    std::uint64_t cuts = 0;

private:
    void cut() {
        if (cuts != UINT64_MAX) ++cuts;
    }
    // A value's entry resolved, or null.
    Held get(const Dict& d, std::string_view key) const;

    const Lookup& lookup_;
    Shared& shared_;
    std::unordered_map<ObjRef, std::uint8_t> entered_;
};

// The page's painting (its dictionary with inherited /Resources).
Painting page_painting(const dovel_cos::document::Document& doc, const Dict& page, Shared& shared);
Painting page_painting(const Lookup& lookup, const Dict& page, Shared& shared);

// The default space standing for a device space, and its components.
std::optional<std::pair<std::string_view, unsigned>> device_default_space(std::string_view name);

// Whether a colour-space array is device independent, and its components
// (meaningful only when it is).
std::pair<bool, unsigned> independent_blending_space(const dovel_cos::document::Document& doc,
                                                     const std::vector<Object>& space);
std::pair<bool, unsigned> independent_blending_space(const Lookup& lookup, const std::vector<Object>& space);

// Whether the catalog has a PDF/A output intent with a profile stream.
bool has_pdfa_output_intent(const Lookup& lookup);

// The transparency findings of every page, in page order.
void check(const Lookup& lookup, const std::vector<dovel_model::Page>& pages, Sink& sink);

}  // namespace dovel_preflight::transparency

namespace dovel_preflight {

// Whether a page paints with transparency effects (a fresh cache per call).
bool page_uses_transparency(const dovel_cos::document::Document& doc, const dovel_model::Page& page);

}  // namespace dovel_preflight
