// The tests that decide whether a Form's operators can take the place of
// its "Do" without changing the page's look: which operand of an operation
// names a resource, the page's state at the "Do", transparency groups and
// their blending space, blend modes and text in nested content, Default
// colour spaces, and nested content that relies on the Form's resources.
// All are pure functions of the document, resources and operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/ops.h"
#include "cos/budget.h"
#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::ungroup {

using dovel_content::Op;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Resource categories, in the order they are merged.
inline constexpr std::array<std::string_view, 7> kCategories = {"Font",    "XObject", "ExtGState", "ColorSpace",
                                                               "Pattern", "Shading", "Properties"};

// Levels of nested Forms and patterns the nested-content walk enters.
inline constexpr std::size_t kMaxNestedDepth = 8;
// Nested streams one walk decodes.
inline constexpr std::size_t kMaxNestedStreams = 1024;

// The operand of an operation that names a resource.
struct ResourceOperand {
    std::string_view category;
    std::size_t index = 0;
};
struct Unreadable {};

// No resource, the category and operand index, or operands that can't be read.
std::expected<std::optional<ResourceOperand>, Unreadable> resource_operand(const Op& op);

// The page's state at a "Do".
struct DoState {
    bool path = false;  // a path is under construction
    bool text = false;  // a text object is open
    bool fill_alpha = false, stroke_alpha = false, soft_mask = false, blending = false;
    bool translucent() const { return fill_alpha || stroke_alpha || soft_mask || blending; }
};
DoState state_at(const Document& doc, const Dict& page_resources, std::span<const Op> ops, std::size_t index);

// The /CS of the page's transparency group, resolved.
std::optional<Object> page_blend_space(const Document& doc, const Dict& page);
bool same_blend_space(const Document& doc, const Object& group_cs, const std::optional<Object>& page_space);
// Whether a graphics state dictionary's /BM blends.
bool blends(const Document& doc, const Dict& gs);

// The state of one nested-content walk.
struct BlendWalk {
    std::vector<ObjRef> visiting;
    std::map<ObjRef, std::pair<bool, bool>> results;  // (blends, draws text)
    DecodeBudget* budget = nullptr;
    std::size_t decoded = 0;
    bool draws_text = false;
    bool group = false;
};
// True when blending, or content that can't be examined, lies within.
bool blends_inside(const Document& doc, const Dict& resources, std::span<const Op> ops, std::size_t depth,
                   BlendWalk& walk);

struct UnsharedDefault {
    std::string key;
    bool by_form = false;  // the Form defines it, else the page does
};
std::optional<UnsharedDefault> unshared_default_space(const Document& doc, const Dict& form_resources,
                                                      const Dict& page_resources);

// Whether a nested Form, Type 3 font or tiling pattern drawn by `ops`
// relies on the Form's own resources.
bool nested_uses_resources(const Document& doc, const Dict& form_resources, std::span<const Op> ops,
                           DecodeBudget& budget);
// Whether a stream's content names any resource beyond the device spaces.
bool names_resources(const Document& doc, const dovel_cos::object::Stream& stream, DecodeBudget& budget);

std::optional<std::int64_t> int_of(const Document& doc, const Dict& dict);
bool is_name(const Document& doc, const Dict& dict, std::string_view name);

// The dictionary, or stream dictionary, a value resolves to.
std::optional<Dict> dict_at(const Document& doc, const Object* o);

// A stream's content parsed, when it decodes strictly and parses whole.
std::optional<std::vector<Op>> read_content(const Document& doc, const dovel_cos::object::Stream& stream,
                                            DecodeBudget& budget);

}  // namespace dovel_edit::ungroup
