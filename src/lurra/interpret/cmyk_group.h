// CMYK blending groups: an isolated, non-knockout form group whose blending
// space is DeviceCMYK, captured where it is drawn so that a device can run
// its content again on its own terms (one ink at a time, in bands) long
// after the context that met it has moved on. A device that declines the
// group leaves the interpreter to draw it as ordinary content.
//
// Mapping of names: `CmykGroup::new` is `CmykGroup::make`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/interpret/interpret/state.h"
#include "lurra/interpret/types.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/page.h"
#include "lurra/syntax/xref.h"

namespace lurra_interpret::cmyk_group {

class CmykGroup {
public:
    // The snapshot of the group as the context draws it now: the top state
    // without its clip entries (a later run cannot pop clips it did not
    // push), the form, the resources its content runs with, the last root
    // transform (identity without one), the last clip box ((0, 0, 1, 1)
    // without one), the caches, settings, document and nesting depth. The
    // context is not changed.
    static CmykGroup make(const x_object::FormXObject& form, const lurra_syntax::page::Resources& resources,
                          const context::Context& ctx);

    // The device-space area the group can touch: its BBox through the
    // state's transform, bounded, then met with the clip box (an empty
    // meeting is a zero-size rectangle at the larger lower corner).
    types::Rect device_bbox() const;

    // A context for running the content again, every transform followed by
    // a translation by (dx, dy) (a band's origin moved to pixel 0, 0).
    context::Context context_at(double dx, double dy) const;
    const lurra_syntax::xref::XRef* document() const { return xref.empty() ? nullptr : &xref; }

    interpret::state::State state{types::Affine::identity()};
    std::shared_ptr<const x_object::FormXObject> form;
    std::array<float, 4> bbox{};
    lurra_syntax::page::Resources resources;
    types::Affine root_transform = types::Affine::identity();
    types::Rect clip_box{0, 0, 1, 1};
    cache::InterpreterCache cache;
    interpret::InterpreterSettings settings;
    lurra_syntax::xref::XRef xref;
    std::uint32_t nesting_depth = 0;
};

}  // namespace lurra_interpret::cmyk_group
