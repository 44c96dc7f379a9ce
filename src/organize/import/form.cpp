/*
 * Turns one page of a source document into a compressed Form XObject in the target. The page's box
 * and rotation, its own or inherited, give the form's BBox, the displayed size and a Matrix that
 * moves the turned box to the origin. Resources go through a Copier, and the layers it gathers are
 * registered before the form itself is added.
 */
#include "organize/import/form.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "organize/import/copy.h"
#include "organize/import/import.h"
#include "organize/pages.h"
#include "organize/prune.h"

namespace dovel_organize::import {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using Box = std::array<double, 4>;

// Four numbers of an array (other elements skipped), normalised.
std::optional<Box> box_of(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const Array* arr = resolved ? resolved->as_array() : nullptr;
    if (!arr) return std::nullopt;
    std::vector<double> nums;
    for (const Object& e : *arr) {
        auto r = doc.resolve(e);
        if (!r) continue;
        if (r->kind() != Object::Kind::Integer && r->kind() != Object::Kind::Real) continue;
        if (auto v = r->as_f64()) nums.push_back(*v);
        // A fifth number rejects the whole array, so the caller falls back to its next box instead
        // of trusting the first four.
        if (nums.size() > 4) return std::nullopt;
    }
    if (nums.size() != 4) return std::nullopt;
    return Box{std::min(nums[0], nums[2]), std::min(nums[1], nums[3]), std::max(nums[0], nums[2]),
               std::max(nums[1], nums[3])};
}

int rotation_of(const Document& doc, const Object* value) {
    if (!value) return 0;
    auto r = doc.resolve(*value);
    if (!r) return 0;
    std::int64_t v = 0;
    if (r->kind() == Object::Kind::Integer) {
        v = r->as_int().value_or(0);
    } else if (r->kind() == Object::Kind::Real) {
        double d = r->as_f64().value_or(0);
        // 90.0 counts as 90, while 90.5 is treated as no rotation.
        if (!std::isfinite(d) || d != std::trunc(d)) return 0;
        // Casting a double outside the 64-bit range is undefined, so huge values are clamped
        // first. 1e300 becomes the largest integer, whose remainder by 360 is 7, and page_as_form
        // treats that as upright.
        if (d >= 9.2e18) v = std::numeric_limits<std::int64_t>::max();
        else if (d <= -9.2e18) v = std::numeric_limits<std::int64_t>::min();
        else v = static_cast<std::int64_t>(d);
    } else {
        return 0;
    }
    std::int64_t m = v % 360;
    // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270 here, while 450
    // has already become 90.
    return static_cast<int>(m < 0 ? m + 360 : m);
}

// Negating a zero coordinate gives -0.0, which the comparison with 0 turns back into plain 0.0.
Object reals(std::initializer_list<double> values) {
    Array a;
    for (double v : values) a.push_back(Object::real(v == 0 ? 0.0 : v));
    return Object(std::move(a));
}

}  // namespace

std::expected<PageForm, OrganizeError> page_as_form(Document& target, const Document& source,
                                                   std::uint64_t page) {
    auto pages = walk(source);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(OrganizeError(OrganizeError::PageMissing{page}));
    const auto& [ref, inherited] = (*pages)[page];

    // Contents is not inheritable, so it is read from the page's own dictionary. A page without it
    // yields a form with empty content.
    Dict own;
    if (auto loaded = source.try_get_reference(ref.num, ref.generation); loaded && *loaded) {
        if (const Dict* d = (*loaded)->as_dict()) own = *d;
        else if (const auto* s = (*loaded)->as_stream()) own = s->dict;
    }

    Box box{0, 0, 612, 792};
    // CropBox wins over MediaBox. A box that box_of rejects counts as absent, so [0 0 300] alone
    // leaves the 612 by 792 default.
    if (auto b = box_of(source, inherited.get("CropBox"))) box = *b;
    else if (auto m = box_of(source, inherited.get("MediaBox"))) box = *m;
    const int rotation = rotation_of(source, inherited.get("Rotate"));

    std::vector<std::uint8_t> content;
    if (const Object* contents = own.get("Contents")) {
        auto bytes = prune::content_bytes(source, *contents);
        if (!bytes)
            return std::unexpected(OrganizeError::message(
                fmt::format("page {} content: {}", page + 1, bytes.error().message())));
        content = std::move(bytes->first);
    }

    copy::Copier copier(source);
    Object resources{Dict{}};
    if (const Object* res = inherited.get("Resources")) {
        auto copied = copier.copy_value(target, *res, std::nullopt);
        if (!copied) return std::unexpected(copied.error());
        resources = std::move(*copied);
    }
    if (auto r = register_layers(target, source, copier.layers); !r)
        return std::unexpected(r.error());

    const auto [x0, y0, x1, y1] = box;
    Dict form;
    form.set("Type", Object::name("XObject"));
    form.set("Subtype", Object::name("Form"));
    form.set("BBox", reals({x0, y0, x1, y1}));
    // Each matrix puts the turned box's lower left corner at 0,0. For box 10 20 110 220 and
    // rotation 90, a point x,y goes to y-20, 110-x: corner 10,20 lands on 0,100 and corner 110,220
    // on 200,0, filling 200 by 100.
    switch (rotation) {
    case 90: form.set("Matrix", reals({0, -1, 1, 0, -y0, x1})); break;
    case 180: form.set("Matrix", reals({-1, 0, 0, -1, x1, y1})); break;
    case 270: form.set("Matrix", reals({0, 1, -1, 0, y1, -x0})); break;
    default: form.set("Matrix", reals({1, 0, 0, 1, -x0, -y0})); break;
    }
    form.set("Resources", std::move(resources));
    const std::uint32_t num = target.add(Object(dovel_cos::object::Stream::flate(std::move(form), content)));

    double width = x1 - x0, height = y1 - y0;
    if (rotation == 90 || rotation == 270) std::swap(width, height);
    return PageForm{ObjRef{num, 0}, width, height};
}

}  // namespace dovel_organize::import
