/*
 * Settles a page's boxes, rotation, unit and resources from its own dictionary and what the page
 * tree hands down. `Page::make` fixes the geometry at once but only stores the inherited
 * resources; `resources()` joins them with the page's own on first call. Sizes and the device
 * transform are computed from the settled fields at each call, so they agree on the same cropped
 * box. Resource views hold their parents by shared pointer, and a look-up goes from the innermost
 * view outwards.
 */
#include "lurra/syntax/page.h"

#include <cmath>

namespace lurra_syntax::page {

using object::Name;

namespace {

// std::max alone would give a result that depends on argument order when one side is NaN. Only two
// NaN operands give NaN here.
double nan_max(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}
double nan_min(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// A category that is absent or does not read as a dictionary becomes an empty one, so look-ups
// need no separate test.
Dict sub_dict(const Dict& d, std::string_view key) { return d.get<Dict>(key).value_or(Dict()); }

using Matrix = std::array<double, 6>;

// `first` applied, then `second`.
Matrix then(const Matrix& first, const Matrix& second) {
    // Points are row vectors, so the translation of `first` also passes through `second`: a shift
    // by 5 followed by a scale of 2 gives a shift of 10.
    const auto& [a, b, c, d, e, f] = first;
    const auto& [A, B, C, D, E, F] = second;
    return {a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F};
}

}  // namespace

bool usable(const Rect& r) {
    // Narrowed before the tests, so a side that is finite as a double but too large for a float is
    // refused. Swapped corners give a negative side and fail too.
    const float w = static_cast<float>(r.x1 - r.x0);
    const float h = static_cast<float>(r.y1 - r.y0);
    return std::isfinite(w) && std::isfinite(h) && w > USABLE_BOX_MIN && h > USABLE_BOX_MIN;
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r;
    r.x0 = nan_max(a.x0, b.x0);
    r.y0 = nan_max(a.y0, b.y0);
    // The far edge never falls below the near one: spans 0 to 10 and 20 to 30 give 20 to 20, a
    // zero width that `usable` rejects, not a negative one.
    r.x1 = nan_max(nan_min(a.x1, b.x1), r.x0);
    r.y1 = nan_max(nan_min(a.y1, b.y1), r.y0);
    return r;
}

Resources Resources::make(const Dict& dict, std::shared_ptr<const Resources> parent, ReaderContext context) {
    Resources r;
    r.ext_g_state_ = sub_dict(dict, "ExtGState");
    r.font_ = sub_dict(dict, "Font");
    r.color_space_ = sub_dict(dict, "ColorSpace");
    r.x_object_ = sub_dict(dict, "XObject");
    r.pattern_ = sub_dict(dict, "Pattern");
    r.shading_ = sub_dict(dict, "Shading");
    r.properties_ = sub_dict(dict, "Properties");
    // Must read `parent` before it is moved from below. A root view's own Properties count as the
    // page's; any other view starts with those its parent carries.
    r.page_properties_ = parent ? parent->page_properties_ : r.properties_;
    r.parent_ = std::move(parent);
    r.context_ = std::move(context);
    return r;
}

Resources Resources::for_page(std::optional<Dict> dict, Resources parent) {
    return for_page(std::move(dict), std::make_shared<const Resources>(std::move(parent)));
}

Resources Resources::for_page(std::optional<Dict> dict, std::shared_ptr<const Resources> shared) {
    // `shared` must not be null, since its context is read here.
    Resources r = make(dict.value_or(Dict()), shared, shared->context_);
    // A dictionary that is present but has no Properties still hides the parent's; only an absent
    // dictionary lets them through.
    if (dict) {
        r.page_properties_ = r.properties_;
    } else {
        r.properties_ = shared->properties_;
        r.page_properties_ = shared->properties_;
    }
    return r;
}

Resources Resources::for_form(std::optional<Dict> dict, Resources parent) {
    auto shared = std::make_shared<const Resources>(std::move(parent));
    Resources r = make(dict.value_or(Dict()), shared, shared->context_);
    r.page_properties_ = shared->page_properties_;
    // Falls back to the page's Properties, not to those of the direct parent, which may be another
    // form with its own.
    if (!dict) r.properties_ = shared->page_properties_;
    return r;
}

Resources Resources::from_parent(const Dict& dict, Resources parent) {
    auto shared = std::make_shared<const Resources>(std::move(parent));
    return make(dict, shared, shared->context_);
}

template <class T>
std::optional<T> Resources::find(Dict Resources::*which, std::string_view name) const {
    // An entry that does not read as T counts as missing at that level, so the search goes on to
    // the parent instead of stopping there.
    for (const Resources* r = this; r; r = r->parent_.get())
        if (auto v = (r->*which).template get<T>(name)) return v;
    return std::nullopt;
}

std::optional<Dict> Resources::get_ext_g_state(std::string_view n) const { return find<Dict>(&Resources::ext_g_state_, n); }
std::optional<Dict> Resources::get_font(std::string_view n) const { return find<Dict>(&Resources::font_, n); }
std::optional<object::Object> Resources::get_color_space(std::string_view n) const {
    return find<object::Object>(&Resources::color_space_, n);
}
std::optional<object::Stream> Resources::get_x_object(std::string_view n) const {
    return find<object::Stream>(&Resources::x_object_, n);
}
std::optional<object::Object> Resources::get_pattern(std::string_view n) const {
    return find<object::Object>(&Resources::pattern_, n);
}
std::optional<object::Object> Resources::get_shading(std::string_view n) const {
    return find<object::Object>(&Resources::shading_, n);
}

std::optional<Page> Page::make(const Dict& dict, const InheritedAttributes& inherited, Resources resources,
                               bool contents_check) {
    return make(dict, inherited, std::make_shared<const Resources>(std::move(resources)), contents_check);
}

namespace {

// A page dictionary's own box, turn and unit entries as read from its text
// over no store. Where every entry present was read that way, the same
// text under any store reads them the same (none is or holds a reference),
// so the reads of the text's later copies are taken from here.
struct OwnFields {
    bool settled = false;
    std::optional<Rect> media_box, crop_box;
    std::optional<std::int32_t> rotate;
    std::optional<double> user_unit;
};

std::shared_ptr<const OwnFields> own_fields(const Dict& detached) {
    auto f = std::make_shared<OwnFields>();
    bool settled = true;
    auto take = [&]<class T>(std::string_view key, std::optional<T>& out) {
        // An absent key leaves `settled` alone, so a dictionary with none of the four entries is
        // settled, with all values empty.
        if (!detached.contains_key(key)) return;
        out = detached.get<T>(key);
        // A present entry that cannot be read without a store, such as /Rotate 5 0 R, clears the
        // flag for the whole set.
        settled = settled && out.has_value();
    };
    take("MediaBox", f->media_box);
    take("CropBox", f->crop_box);
    take("Rotate", f->rotate);
    take("UserUnit", f->user_unit);
    f->settled = settled;
    return f;
}

// The settled own entries of `dict`, or null. They are made only for a
// dictionary a later opening may take from this one (an object-stream
// member short of the dictionary cache's texts, read while an earlier
// opening lends its dictionaries); any other takes them only when a copy of
// its text made them.
std::shared_ptr<const OwnFields> settled_own_fields(const Dict& dict) {
    const auto* d = dict.context().data();
    const bool lends = d && d->in_object_stream && !d->xref.empty() && d->xref.repr()->donor &&
                       dict.text().size() < object::dict::DICT_CACHE_MIN_TEXT;
    auto f = dict.settled<OwnFields>(&own_fields, !lends);
    // A partly read set is dropped whole; `Page::make` then reads all four entries through the
    // dictionary's own context.
    return f && f->settled ? f : nullptr;
}

}  // namespace

std::optional<Page> Page::make(const Dict& dict, const InheritedAttributes& inherited,
                               std::shared_ptr<const Resources> resources, bool contents_check) {
    if (contents_check && !dict.contains_key("Contents")) return std::nullopt;
    Page p;
    // `resources` must not be null; the page takes its context from it.
    p.context_ = resources->context();
    p.dict_ = dict;

    std::optional<Rect> own_media, own_crop;
    std::optional<std::int32_t> own_rotate;
    std::optional<double> unit;
    if (const auto own = settled_own_fields(dict)) {
        own_media = own->media_box;
        own_crop = own->crop_box;
        own_rotate = own->rotate;
        unit = own->user_unit;
    } else {
        own_media = dict.get<Rect>("MediaBox");
        own_crop = dict.get<Rect>("CropBox");
        own_rotate = dict.get<std::int32_t>("Rotate");
        unit = dict.get<double>("UserUnit");
    }

    // An unusable own box falls back to the inherited one before the default: [0 0 0 0] under an
    // inherited [0 0 595 842] gives the latter.
    if (own_media && usable(*own_media)) p.media_box_ = *own_media;
    else if (inherited.media_box && usable(*inherited.media_box)) p.media_box_ = *inherited.media_box;
    else p.media_box_ = DEFAULT_MEDIA_BOX;

    // Tested as cut by the media box but stored uncut. With a media box 612 wide, a crop box from
    // x 600 to 700 passes on its 12 visible units and keeps 700 as its edge. The media box must be
    // settled first.
    if (own_crop && usable(intersect(*own_crop, p.media_box_))) p.crop_box_ = *own_crop;
    else if (inherited.crop_box && usable(intersect(*inherited.crop_box, p.media_box_))) p.crop_box_ = *inherited.crop_box;
    else p.crop_box_ = p.media_box_;

    std::int32_t rotate = 0;
    // An own value wins even when it is no quarter turn: 45 gives rotation 0, not the inherited
    // one.
    if (own_rotate) rotate = *own_rotate;
    else if (inherited.rotate) rotate = *inherited.rotate;
    // The second remainder brings negative angles into range: -90 becomes 270, so 3 quarter turns.
    // Reducing first also keeps the addition from overflowing.
    switch (((rotate % 360) + 360) % 360) {
        case 90: p.rotation_ = 1; break;
        case 180: p.rotation_ = 2; break;
        case 270: p.rotation_ = 3; break;
        default: p.rotation_ = 0; break;
    }

    // A missing, NaN or below-1 unit leaves the default of 1.
    if (unit && *unit >= 1) p.user_unit_ = static_cast<float>(std::min<double>(*unit, USER_UNIT_MAX));

    p.resources_->inherited = std::move(resources);
    return p;
}

const Resources& Page::resources() const {
    // Copies of a page point to the same state, so one call builds the view for them all, and this
    // const method can fill it.
    LazyResources& lazy = *resources_;
    std::call_once(lazy.once, [&] {
        if (!lazy.inherited) return;  // a page not made by `make`
        std::optional<Dict> own;
        // A /Resources that does not read as a dictionary is passed as an empty one, not as
        // absent, so it still hides the inherited Properties.
        if (dict_.contains_key("Resources")) own = dict_.get<Dict>("Resources").value_or(Dict());
        lazy.value = Resources::for_page(std::move(own), lazy.inherited);
        // The new view holds the inherited one as its parent, so only the spare reference goes.
        lazy.inherited.reset();
    });
    return lazy.value;
}

std::pair<float, float> Page::unrotated_size() const {
    const Rect c = intersected_crop_box();
    if (static_cast<float>(c.x1 - c.x0) <= USABLE_BOX_MIN || static_cast<float>(c.y1 - c.y0) <= USABLE_BOX_MIN)
        return {static_cast<float>(DEFAULT_MEDIA_BOX.x1), static_cast<float>(DEFAULT_MEDIA_BOX.y1)};
    const float u = user_unit_;
    // The smallest side that still scales to 1. The reciprocal may round down and leave the
    // product just under 1, hence the step to the next float. With a unit of 2, a side of 0.1 is
    // raised to 0.5.
    float m = 1.0f / u;
    if (m * u < 1.0f) m = std::nextafter(m, INFINITY);
    const float w = static_cast<float>(std::max<double>(c.x1 - c.x0, m));
    const float h = static_cast<float>(std::max<double>(c.y1 - c.y0, m));
    return {w * u, h * u};
}

std::pair<float, float> Page::render_dimensions() const {
    auto [w, h] = unrotated_size();
    if (rotation_ == 1 || rotation_ == 3) std::swap(w, h);
    return {w, h};
}

std::array<double, 6> Page::initial_transform(bool invert_y) const {
    const Rect c = intersected_crop_box();
    const auto [W, H] = unrotated_size();
    const bool turned = rotation_ == 1 || rotation_ == 3;
    // Size after the turn; the offsets below use it to bring the turned page back into the
    // positive quadrant.
    const double rw = turned ? H : W, rh = turned ? W : H;
    const double u = user_unit_;
    // Scales and moves the crop box's lower left corner to the origin: with unit 2 and x0 = 10, x
    // = 10 maps to 0.
    Matrix m{u, 0, 0, u, -u * c.x0, -u * c.y0};
    // The flip comes before the turn, so it uses the unturned height H.
    if (invert_y) m = then(m, Matrix{1, 0, 0, -1, 0, H});
    Matrix r{1, 0, 0, 1, 0, 0};
    switch (rotation_) {
        // A flipped y axis reverses the sense of a turn, so the quarter turns need a matrix for
        // each case. For a 612 x 792 page with invert_y, the top left (0, 0) goes to (792, 0), the
        // top right: a clockwise turn.
        case 1: r = invert_y ? Matrix{0, 1, -1, 0, rw, 0} : Matrix{0, -1, 1, 0, 0, rh}; break;
        case 2: r = Matrix{-1, 0, 0, -1, rw, rh}; break;
        case 3: r = invert_y ? Matrix{0, -1, 1, 0, 0, rh} : Matrix{0, 1, -1, 0, rw, 0}; break;
        default: break;
    }
    return then(m, r);
}

}  // namespace lurra_syntax::page
