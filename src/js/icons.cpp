/*
 * Reads and sets the icon of a push button through script objects whose identity stands for an
 * icon handle. Both methods check the face argument, then the field's kind, and then search the
 * host's icon_objects: reading looks for the handle and pushes its object, setting looks for the
 * object and stores its handle. Reading adds an entry when the handle has none, so a script can
 * only set an icon it got from a read.
 */
#include "js/icons.h"

#include "js/document/field.h"

namespace dovel_js::icons {
namespace {

// The argument is converted as a script number, so null, false and "0" pass as face 0, while text
// that is no number becomes NaN and fails.
bool face_ok(duk_context* ctx, duk_idx_t idx) { return duk_to_number(ctx, idx) == 0; }

model::FieldState push_button(duk_context* ctx, const host::FieldRef& ref) {
    auto f = host::read(ctx, ref);
    if (!f) host::raise(ctx, f.error());
    if (f->kind != model::kButton) host::raise(ctx, host::error(kNotButton));
    return std::move(*f);
}

// Pushes a new icon object: only a `name` of null, read-only, hidden, fixed.
void push_icon(duk_context* ctx) {
    duk_push_object(ctx);
    duk_push_string(ctx, "name");
    duk_push_null(ctx);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_CLEAR_CONFIGURABLE);
}

}  // namespace

duk_ret_t button_get_icon(duk_context* ctx, const host::FieldRef& ref) {
    if (duk_get_top(ctx) >= 1 && !duk_is_undefined(ctx, 0) && !face_ok(ctx, 0)) host::raise(ctx, host::error(kFace));
    const model::FieldState f = push_button(ctx, ref);
    if (!f.icon) {
        duk_push_null(ctx);
        return 1;
    }
    {
        auto h = host::host(ctx);
        if (!h) host::raise(ctx, h.error());
        for (const auto& [object, handle] : (*h)->icon_objects) {
            if (handle == *f.icon) {
                object.push(ctx);
                return 1;
            }
        }
        // The limit applies only to new handles; a handle already in the list was returned above.
        // The reading hold `h` ends with this block, which host_mut below depends on, as it throws
        // while a reader lives.
        if ((*h)->icon_objects.size() >= host::kMaxIconObjects) host::raise(ctx, host::error(kTooMany));
    }
    push_icon(ctx);
    engine::Value kept(ctx, -1);
    auto h = host::host_mut(ctx);
    if (!h) host::raise(ctx, h.error());
    (*h)->icon_objects.emplace_back(std::move(kept), *f.icon);
    return 1;
}

duk_ret_t button_set_icon(duk_context* ctx, const host::FieldRef& ref) {
    if (duk_get_top(ctx) >= 2 && !duk_is_undefined(ctx, 1) && !face_ok(ctx, 1)) host::raise(ctx, host::error(kFace));
    (void)push_button(ctx, ref);
    std::optional<std::uint64_t> icon;
    const bool clear = duk_get_top(ctx) >= 1 && duk_is_null(ctx, 0);
    // Only an explicit null clears the icon. A missing or undefined argument leaves `found` false
    // and raises kForeign.
    if (!clear) {
        bool found = false;
        if (duk_get_top(ctx) >= 1 && duk_is_object(ctx, 0)) {
            void* given = duk_get_heapptr(ctx, 0);
            auto h = host::host(ctx);
            if (!h) host::raise(ctx, h.error());
            for (const auto& [object, handle] : (*h)->icon_objects) {
                object.push(ctx);
                // Objects are compared by heap address, so a script's own object with a null
                // `name` does not match.
                const bool same = duk_get_heapptr(ctx, -1) == given;
                duk_pop(ctx);
                if (same) {
                    icon = handle;
                    found = true;
                    break;
                }
            }
        }
        if (!found) host::raise(ctx, host::error(kForeign));
    }
    auto r = host::write(ctx, ref, [&](model::FieldState& f) {
        f.icon = icon;
        f.icon_set = true;
    });
    if (!r) host::raise(ctx, r.error());
    return 0;
}

}  // namespace dovel_js::icons
