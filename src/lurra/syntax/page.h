// Pages with their settled boxes, rotation, user unit and resources, and the
// resource view with its parent chain that named-resource look-ups walk.
//
// Mapping of names: `Resources::new` is `Resources::make`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "lurra/syntax/object.h"

namespace lurra_syntax::page {

class ContentReader;

using object::Dict;
using object::Rect;
using reader::ReaderContext;

// Width and height (in 32-bit floats) must exceed this for a box to count.
inline constexpr double USABLE_BOX_MIN = 0.000244140625;
inline constexpr Rect DEFAULT_MEDIA_BOX{0, 0, 612, 792};
inline constexpr float USER_UNIT_MAX = 75000.0f;

// The inheritable page attributes a page-tree node hands to its kids.
struct InheritedAttributes {
    std::optional<Rect> media_box;
    std::optional<Rect> crop_box;
    std::optional<std::int32_t> rotate;
};

// Whether a rectangle's sides, as 32-bit floats, are finite and above 2^-12.
bool usable(const Rect& r);
// The intersection of two rectangles (a NaN operand loses to the other).
Rect intersect(const Rect& a, const Rect& b);

class Resources {
public:
    // The view of one resource dictionary over an optional parent.
    static Resources make(const Dict& dict, std::shared_ptr<const Resources> parent, ReaderContext context);
    // A page-tree node's or page's view; with no dictionary it sees the
    // parent's Properties.
    static Resources for_page(std::optional<Dict> dict, Resources parent);
    // The same over a parent shared by several views (the kids of one node).
    static Resources for_page(std::optional<Dict> dict, std::shared_ptr<const Resources> parent);
    // A form XObject's view; Properties fall back to the page's.
    static Resources for_form(std::optional<Dict> dict, Resources parent);
    static Resources from_parent(const Dict& dict, Resources parent);

    std::optional<Dict> get_ext_g_state(std::string_view name) const;
    std::optional<Dict> get_font(std::string_view name) const;
    std::optional<object::Object> get_color_space(std::string_view name) const;
    std::optional<object::Stream> get_x_object(std::string_view name) const;
    std::optional<object::Object> get_pattern(std::string_view name) const;
    std::optional<object::Object> get_shading(std::string_view name) const;

    const ReaderContext& context() const { return context_; }
    const Resources* parent() const { return parent_.get(); }
    // This level's own Font dictionary (`get_font` looks here, then in the
    // parent's).
    const Dict& fonts() const { return font_; }
    const Dict& properties() const { return properties_; }
    const Dict& page_properties() const { return page_properties_; }
    // This level's seven category dictionaries: ExtGState, Font,
    // ColorSpace, XObject, Pattern, Shading, Properties (an absent category
    // is the empty dictionary).
    std::array<const Dict*, 7> categories() const {
        return {&ext_g_state_, &font_, &color_space_, &x_object_, &pattern_, &shading_, &properties_};
    }

private:
    template <class T>
    std::optional<T> find(Dict Resources::*which, std::string_view name) const;

    ReaderContext context_;
    std::shared_ptr<const Resources> parent_;
    Dict page_properties_;
    Dict ext_g_state_, font_, properties_, color_space_, x_object_, pattern_, shading_;
};

class Page {
public:
    // Nothing only when `contents_check` is on and the dictionary has no
    // "Contents" key.
    static std::optional<Page> make(const Dict& dict, const InheritedAttributes& inherited,
                                    Resources resources, bool contents_check);
    // The same with inherited resources shared by several pages.
    static std::optional<Page> make(const Dict& dict, const InheritedAttributes& inherited,
                                    std::shared_ptr<const Resources> resources, bool contents_check);

    const Rect& media_box() const { return media_box_; }
    const Rect& crop_box() const { return crop_box_; }
    // The crop box intersected with the media box.
    Rect intersected_crop_box() const { return intersect(crop_box_, media_box_); }
    // Quarter turns clockwise: 0 to 3.
    std::uint8_t rotation() const { return rotation_; }
    float user_unit() const { return user_unit_; }
    const Dict& dict() const { return dict_; }
    // The page's resource view over the inherited one, built on first use
    // (from any thread) and shared by the page's copies.
    const Resources& resources() const;
    const ReaderContext& context() const { return context_; }
    // The page's content streams read as one byte sequence (see
    // page/content_reader.h, which callers include).
    ContentReader content_reader() const;

    // The rendered page's width and height in points times the user unit,
    // after rotation; no side below 1. A box with a side of USABLE_BOX_MIN
    // or less (only a page not made by `make` has one) counts as 612 x 792,
    // without the user unit.
    std::pair<float, float> render_dimensions() const;
    // Page space to device space [a b c d e f]; with invert_y the device's
    // y axis points down.
    std::array<double, 6> initial_transform(bool invert_y) const;

private:
    std::pair<float, float> unrotated_size() const;

    // Reading a page's /Resources is most of the work of listing it, and a
    // page list is often made only to be counted or to render a page or
    // two: the view waits for its first use.
    struct LazyResources {
        std::once_flag once;
        std::shared_ptr<const Resources> inherited;
        Resources value;
    };
    std::shared_ptr<LazyResources> resources_ = std::make_shared<LazyResources>();
    ReaderContext context_;
    Dict dict_;
    Rect media_box_;
    Rect crop_box_;
    float user_unit_ = 1;
    std::uint8_t rotation_ = 0;
};

}  // namespace lurra_syntax::page
