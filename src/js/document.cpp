/*
 * Binds the document's facts and actions to the script engine's global object as Duktape natives.
 * A native converts its arguments, borrows the host for reading or writing, then pushes a result
 * or records a request; failures become script errors through host::raise. Arguments are converted
 * while no borrow is held, because a conversion can run script code, such as a valueOf, that calls
 * these same members. Field lookups go from a name through the host's name index to
 * field_object_by_id, which reuses a kept Field object or has field::make build a new one.
 */
#include "js/document.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "js/af.h"
#include "js/document/field.h"
#include "js/globals.h"

namespace dovel_js::document {
namespace {

// 2^64, which a double holds exactly. The largest 64-bit integer has no exact double and would
// round up to this same number, so range checks compare with >= against it.
constexpr double kTwo64 = 18446744073709551616.0;

// Borrows the host for reading, or turns the host's error into a script error. The dereference
// after the check relies on raise not returning.
host::Borrow readable(duk_context* ctx) {
    auto h = host::host(ctx);
    if (!h) host::raise(ctx, h.error());
    return std::move(*h);
}

// The writing counterpart of readable, for natives that record requests or change snapshots.
host::Borrow writable(duk_context* ctx) {
    auto h = host::host_mut(ctx);
    if (!h) host::raise(ctx, h.error());
    return std::move(*h);
}

// Makes stack index 0 valid when a call passed nothing, so a missing argument is converted exactly
// like an explicit undefined.
void arg0(duk_context* ctx) {
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
}

// Whether a snapshot called `name` matches a reset list: the name itself or
// one of its "."-prefixes is in `names`.
bool reset_matches(const std::string& name, const std::unordered_set<std::string_view>& names) {
    // For "a.b.c" the lookups are "a.b.c", then "a", then "a.b". Cutting only at dots keeps "a"
    // from matching "ab".
    if (names.contains(name)) return true;
    const std::string_view view(name);
    for (std::size_t dot = view.find('.'); dot != std::string_view::npos; dot = view.find('.', dot + 1))
        if (names.contains(view.substr(0, dot))) return true;
    return false;
}

// A field whose defaults are not known is left out, since a reset would otherwise overwrite its
// values with a default nobody read. Buttons and signatures are left out as well.
bool resettable(const model::FieldState& f) {
    return f.defaults_known && f.kind != model::kButton && f.kind != model::kSignature;
}

duk_ret_t get_zoom(duk_context* ctx) {
    auto h = readable(ctx);
    duk_push_number(ctx, h->doc.effective_zoom());
    return 1;
}

duk_ret_t set_zoom(duk_context* ctx) {
    arg0(ctx);
    const double z = duk_to_number(ctx, 0);
    // The finite test comes first because NaN would pass both range comparisons. Both ends are
    // allowed: 1 and 6400 are accepted, 0.5 is an error and is not clamped.
    if (!std::isfinite(z) || z < kMinZoom || z > kMaxZoom) host::raise(ctx, host::error(kZoomRange));
    auto h = writable(ctx);
    // The stored zoom changes only when the request is accepted, so a later read does not report a
    // zoom that was turned down.
    if (h->request({model::Request::Zoom{z}})) h->doc.zoom = z;
    return 0;
}

// Counts snapshots and not distinct names: two entries with one name count twice, matching the
// index range of getNthFieldName.
duk_ret_t num_fields(duk_context* ctx) {
    auto h = readable(ctx);
    duk_push_number(ctx, static_cast<double>(h->fields->size()));
    return 1;
}

duk_ret_t get_page_num(duk_context* ctx) {
    auto h = readable(ctx);
    duk_push_number(ctx, static_cast<double>(h->doc.page_num));
    return 1;
}

duk_ret_t set_page_num(duk_context* ctx) {
    arg0(ctx);
    std::uint64_t page = index_of(duk_to_number(ctx, 0));
    auto h = writable(ctx);
    // An empty document has 0 as its last page, which also avoids the unsigned wrap of 0 - 1. With
    // 5 pages, setting 9 gives page 4, -3 gives 0 and 2.7 gives 2.
    const std::uint64_t last = h->doc.page_count == 0 ? 0 : h->doc.page_count - 1;
    page = std::min(page, last);
    // Stored at once, so the script's next read of pageNum gives the clamped page.
    h->doc.page_num = page;
    h->request({model::Request::Page{page}});
    return 0;
}

duk_ret_t num_pages(duk_context* ctx) {
    auto h = readable(ctx);
    duk_push_number(ctx, static_cast<double>(h->doc.page_count));
    return 1;
}

duk_ret_t document_file_name(duk_context* ctx) {
    auto h = readable(ctx);
    duk_push_lstring(ctx, h->doc.file_name.data(), h->doc.file_name.size());
    return 1;
}

duk_ret_t info(duk_context* ctx) {
    std::vector<std::pair<std::string, std::string>> entries;
    {
        auto h = readable(ctx);
        // The entries are copied so that the borrow ends with this block, before the engine builds
        // objects from them.
        entries = h->doc.info;
    }
    duk_push_object(ctx);
    for (const auto& [key, value] : entries) {
        duk_push_lstring(ctx, key.data(), key.size());
        duk_push_lstring(ctx, value.data(), value.size());
        // Defining the property, where a plain put would look for setters first, makes even a key
        // such as "__proto__" an ordinary own property. A key that occurs twice keeps its last
        // value.
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                                  DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
    }
    return 1;
}

// `global` must be an absolute index, because the pushes below would shift a relative one. A null
// `set` leaves the property without a setter. The setter takes a variable argument count, which is
// why the setters call arg0.
void accessor(duk_context* ctx, duk_idx_t global, const char* name, duk_c_function get, duk_c_function set) {
    duk_push_string(ctx, name);
    duk_push_c_function(ctx, get, 0);
    duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
    if (set) {
        duk_push_c_function(ctx, set, DUK_VARARGS);
        flags |= DUK_DEFPROP_HAVE_SETTER;
    }
    duk_def_prop(ctx, global, flags);
}

}  // namespace

duk_ret_t noop(duk_context*) { return 0; }

// The NaN test stands first since NaN fails every comparison, and both limits are checked before
// the cast because converting a double outside the target's range is undefined. So -0.5 gives 0,
// 3.9 gives 3 and 1e30 gives the 64-bit maximum.
std::uint64_t index_of(double n) {
    if (std::isnan(n) || n < 0) return 0;
    if (n >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::trunc(n));
}

void field_object(duk_context* ctx, std::string_view name) {
    std::optional<model::PackedRef> identity;
    // Without a host, or without a field of that name, identity stays empty and the object is made
    // from the name alone. The borrow ends with this statement, before field_object_by_id takes
    // its own.
    if (auto h = host::host(ctx)) {
        if (auto at = (*h)->names().by_name(name)) identity = (*(*h)->fields)[*at].identity;
    }
    field_object_by_id(ctx, name, identity);
}

void field_object_by_id(duk_context* ctx, std::string_view name, std::optional<model::PackedRef> identity) {
    // The stamp stays 0 unless a snapshot is found below.
    host::FieldRef ref{std::string(name), identity, 0};
    bool have_host = false;
    {
        auto h = host::host(ctx);
        if (h) {
            have_host = true;
            const auto& names = (*h)->names();
            const auto& list = *(*h)->fields;
            // With an identity the name plays no part in the lookup. Without one, only entries
            // that have no identity themselves are considered, so the object is not tied to an
            // identified field that happens to share the name.
            const auto at = identity ? names.by_identity(*identity) : names.by_name_without_identity(ref.name);
            if (at) ref.stamp = list[*at].stamp;
            // The name is blanked in the key when there is an identity, so one identified field
            // has one key whatever name it was asked for by. Returning the kept object makes two
            // lookups of a field compare equal with ===.
            auto found = (*h)->field_objects.find(host::SnapshotKey{identity ? std::string() : ref.name, identity, ref.stamp});
            if (found != (*h)->field_objects.end()) {
                found->second.push(ctx);
                return;
            }
        }
    }
    field_object_new(ctx, ref);
    if (!have_host) return;
    const host::SnapshotKey key{identity ? std::string() : ref.name, identity, ref.stamp};
    // Takes hold of the new object at the stack top for the table, while the object itself stays
    // on the stack as the result. The host is borrowed again only now, after the object has been
    // built.
    engine::Value kept(ctx, -1);
    auto h = host::host_mut(ctx);
    if (!h) return;
    // An object is kept only when its key belongs to a snapshot. Asking for many unknown names
    // therefore does not fill the table.
    if ((*h)->field_keys.contains(key)) (*h)->field_objects.insert_or_assign(key, std::move(kept));
}

void field_object_new(duk_context* ctx, const host::FieldRef& ref) { field::make(ctx, ref); }

// Tries three readings of the name in order: an exact field, a parent of fields, then a widget
// number after the last dot. The first that fits decides; if none does, the result is null and not
// an error. Names are copied out of the borrow, because field_object borrows the host again.
duk_ret_t get_field(duk_context* ctx) {
    globals::need_arguments(ctx, 1, "getField");
    arg0(ctx);
    const std::string wanted = host::text(ctx, 0);
    std::optional<std::string> name;
    // A parent's name: the names of its terminal fields, in field order.
    std::vector<std::string> kids;
    {
        auto h = readable(ctx);
        const auto& names = h->names();
        const auto& list = *h->fields;
        if (auto at = names.by_name(wanted)) {
            name = list[*at].name;
        } else if (auto p = names.by_prefix(wanted)) {
            // An empty name finds the first field whose name begins with ".".
            if (wanted.empty()) {
                name = list[*p].name;
            } else {
                // The added dot restricts the match to real descendants: for "a", the fields "a.b"
                // and "a.c.d" are taken and "ab" is not. Neighbouring entries with the same name
                // give one kid.
                const std::string prefix = wanted + ".";
                for (const auto& f : list)
                    if (f.name.starts_with(prefix) && (kids.empty() || kids.back() != f.name)) kids.push_back(f.name);
            }
        }
    }
    // "k.0": a widget of field k, read and written through the field (its
    // widgets share the field's properties here). Widget 0 is every field's.
    if (!name && kids.empty()) {
        const std::size_t dot = wanted.rfind('.');
        const std::string_view digits = dot == std::string::npos ? std::string_view() : std::string_view(wanted).substr(dot + 1);
        std::uint64_t widget = 0;
        // Nine digits at most keep the number at or below 999999999, so the sum below cannot
        // overflow. A name without a dot has no digits and ends up not whole, so substr below is
        // reached only with a real dot position.
        bool whole = !digits.empty() && digits.size() <= 9;
        for (char c : digits) {
            if (c < '0' || c > '9') whole = false;
            if (whole) widget = widget * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (whole) {
            auto h = readable(ctx);
            const auto& list = *h->fields;
            if (auto at = h->names().by_name(wanted.substr(0, dot))) {
                const model::FieldState& f = list[*at];
                // A field with 3 widgets accepts "k.0" to "k.2"; "k.3" falls through to null. The
                // result is the object of field k itself, with no trace of the widget number.
                if (widget < f.widgets) name = f.name;
            }
        }
    }
    if (!kids.empty()) {
        duk_push_array(ctx);
        for (std::size_t i = 0; i < kids.size(); ++i) {
            field_object(ctx, kids[i]);
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        // Takes the array at the stack top and leaves the parent object in its place, so the stack
        // holds just the result.
        field::make_parent(ctx, wanted);
        return 1;
    }
    if (!name) {
        duk_push_null(ctx);
        return 1;
    }
    field_object(ctx, *name);
    return 1;
}

duk_ret_t get_nth_field_name(duk_context* ctx) {
    globals::need_arguments(ctx, 1, "getNthFieldName");
    arg0(ctx);
    const std::uint64_t i = index_of(duk_to_number(ctx, 0));
    auto h = readable(ctx);
    const auto& list = *h->fields;
    // An index past the end gives null. A negative index or NaN has already become 0 and so gives
    // the first field's name.
    if (i >= list.size()) {
        duk_push_null(ctx);
        return 1;
    }
    duk_push_lstring(ctx, list[i].name.data(), list[i].name.size());
    return 1;
}

duk_ret_t reset_form(duk_context* ctx) {
    {
        auto h = writable(ctx);
        // The call is counted before its argument is looked at, so a call whose argument then
        // fails still uses up one. The 65th call sets reset_limited for the host and raises. The
        // block ends the borrow before host::strings converts the argument.
        if (h->reset_count >= kMaxResets) {
            h->reset_limited = true;
            host::raise(ctx, host::error(kResetLimit));
        }
        ++h->reset_count;
    }
    arg0(ctx);
    auto names = host::strings(ctx, 0);
    if (!names) host::raise(ctx, names.error());
    auto h = writable(ctx);
    // Comparing the request count shows whether the reset was recorded. If it was not, no field is
    // changed.
    const std::size_t before = h->requests.size();
    h->request({model::Request::Reset{std::move(*names)}});
    if (h->requests.size() == before) return 0;
    // The names were moved into the request, so they are read back from there. `wanted` holds
    // views of those strings, which means no request may be added while it is in use.
    const auto& recorded = std::get<model::Request::Reset>(h->requests.back().v).names;
    const std::unordered_set<std::string_view> wanted(recorded.begin(), recorded.end());
    // An empty name list means every resettable field. Hits are kept as indices, which stay usable
    // in the list that own_fields() returns, and that list is asked for only when there is
    // something to change.
    std::vector<std::size_t> hits;
    const auto& list = *h->fields;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (resettable(list[i]) && (wanted.empty() || reset_matches(list[i].name, wanted))) hits.push_back(i);
    if (hits.empty()) return 0;
    auto& own = h->own_fields();
    for (std::size_t i : hits) {
        own[i].values = own[i].defaults;
        h->changed_fields.insert(i);
    }
    return 0;
}

duk_ret_t print(duk_context* ctx) {
    auto h = writable(ctx);
    h->request({model::Request::Print{}});
    return 0;
}

duk_ret_t submit_form(duk_context* ctx) {
    globals::need_arguments(ctx, 1, "submitForm");
    arg0(ctx);
    // A plain object gives its address in cURL, and its other properties are not read. Anything
    // else, arrays included, is converted to text as the address itself.
    if (duk_is_object(ctx, 0) && !duk_is_array(ctx, 0))
        duk_get_prop_string(ctx, 0, "cURL");
    else
        duk_dup(ctx, 0);
    std::string address = host::text(ctx, -1);
    auto h = writable(ctx);
    h->request({model::Request::Submit{std::move(address)}});
    return 0;
}

duk_ret_t get_page_box(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    // Index into kBoxes, so the default is the crop box. It must agree with the order of
    // page_boxes, which is read with the same number.
    int box = 1;
    if (n >= 1 && !duk_is_undefined(ctx, 0)) {
        // Duktape represents symbols as strings internally, so duk_is_string alone would let them
        // through.
        if (!duk_is_string(ctx, 0) || duk_is_symbol(ctx, 0)) host::raise(ctx, host::error(kBoxNotText));
        const std::string name = host::text(ctx, 0);
        static constexpr std::string_view kBoxes[] = {"Media", "Crop", "Bleed", "Trim", "Art"};
        // -1 marks no match. "Crop" and "CropBox" both give 1; case matters, so "crop" is an
        // error.
        box = -1;
        for (int i = 0; i < 5; ++i)
            if (name == kBoxes[i] || name == std::string(kBoxes[i]) + "Box") box = i;
        if (box < 0) host::raise(ctx, host::error(kBoxName));
    }
    std::uint64_t page = 0;
    if (n >= 2 && !duk_is_undefined(ctx, 1)) {
        if (!duk_is_number(ctx, 1)) host::raise(ctx, host::error(kBoxPage));
        const double d = duk_get_number(ctx, 1);
        // Checks everything the cast needs: finite, not negative, whole and below 2^64. Unlike
        // index_of, a bad page is an error here and is not adjusted.
        if (!std::isfinite(d) || d < 0 || d != std::trunc(d) || d >= kTwo64) host::raise(ctx, host::error(kBoxPage));
        page = static_cast<std::uint64_t>(d);
    }
    model::Box b{}, c{};
    std::int64_t rotation = 0;
    {
        auto h = readable(ctx);
        if (page >= h->doc.page_boxes.size()) host::raise(ctx, host::error(kBoxOutside));
        b = h->doc.page_boxes[page][box];
        c = h->doc.page_boxes[page][1];
        // A page without an entry in page_rotations counts as unrotated.
        if (page < h->doc.page_rotations.size()) rotation = h->doc.page_rotations[page];
    }
    // Brings the rotation into 0 to 359: -90 leaves the remainder -90 and becomes 270, and 450
    // becomes 90. A value that is not a quarter turn, such as 45, is handled as unrotated.
    std::int64_t r = rotation % 360;
    if (r < 0) r += 360;
    const double bL = b[0], bB = b[1], bR = b[2], bT = b[3];
    const double cL = c[0], cB = c[1], cR = c[2], cT = c[3];
    // The result is left, top, right, bottom, measured from the crop box's corner as the rotated
    // page shows it. With crop 0, 0, 612, 792 and a box of left 100, bottom 200, right 300, top
    // 400, no rotation gives 100, 400, 300, 200, and 90 degrees gives 200, 512, 400, 312.
    std::array<double, 4> out;
    if (r == 90)
        out = {bB - cB, cR - bL, bT - cB, cR - bR};
    else if (r == 180)
        out = {cR - bR, cT - bB, cR - bL, cT - bT};
    else if (r == 270)
        out = {cT - bT, bR - cL, cT - bB, bL - cL};
    else
        out = {bL - cL, bT - cB, bR - cL, bB - cB};
    // Finite coordinates can still overflow to infinity when subtracted, so the results are tested
    // and not just the inputs.
    for (double v : out)
        if (!std::isfinite(v)) host::raise(ctx, host::error(kBoxNotFinite));
    duk_push_array(ctx);
    for (duk_uarridx_t i = 0; i < 4; ++i) {
        duk_push_number(ctx, out[i]);
        duk_put_prop_index(ctx, -2, i);
    }
    return 1;
}

// getOCGs(): the document's layers, each an object with its name, its
// default state (initState) and its state, which a script may set for its
// own later reads (nothing is drawn here, so the document keeps its
// default). A page number, when given, is not used: every layer is given.
duk_ret_t get_ocgs(duk_context* ctx) {
    std::vector<model::Layer> layers;
    {
        auto h = readable(ctx);
        layers = h->doc.layers;
    }
    // No layers gives null, not an empty array.
    if (layers.empty()) {
        duk_push_null(ctx);
        return 1;
    }
    duk_push_array(ctx);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Fresh objects are built for each call, so a state set by a script lives in that object
        // and a later getOCGs() starts again from the defaults.
        duk_push_object(ctx);
        duk_push_lstring(ctx, layers[i].name.data(), layers[i].name.size());
        duk_put_prop_string(ctx, -2, "name");
        duk_push_boolean(ctx, layers[i].on);
        duk_put_prop_string(ctx, -2, "state");
        duk_push_string(ctx, "initState");
        duk_push_boolean(ctx, layers[i].on);
        // Neither writable nor configurable, so a script can change state and still compare it
        // with the initial one.
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE);
        duk_push_false(ctx);
        duk_put_prop_string(ctx, -2, "locked");
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    return 1;
}

duk_ret_t export_data_object(duk_context* ctx) {
    auto what = globals::data_object(ctx);
    if (!what) host::raise(ctx, what.error());
    auto h = writable(ctx);
    // The second part is the launch flag that data_object worked out from nLaunch.
    h->request({model::Request::Attachment{std::move(what->first), what->second}});
    return 0;
}

void install_functions(duk_context* ctx, duk_idx_t global) {
    using globals::Attrs;
    // The helpers push onto the stack, so a relative index would point elsewhere after the first
    // push.
    global = duk_normalize_index(ctx, global);
    globals::define_function(ctx, global, "getField", get_field, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "getNthFieldName", get_nth_field_name, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "resetForm", reset_form, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "print", print, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "submitForm", submit_form, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "mailDoc", globals::nothing, 1, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "calculateNow", globals::calculate_now, 0, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "getPageBox", get_page_box, 2, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "AFSimple_Calculate", globals::af_simple_calculate, 2,
                             Attrs::GlobalFunction);
    globals::define_function(ctx, global, "syncAnnotScan", globals::nothing, 0, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "dirty", globals::nothing, 0, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "exportDataObject", export_data_object, 4, Attrs::GlobalFunction);
    globals::define_function(ctx, global, "getOCGs", get_ocgs, 1, Attrs::GlobalFunction);
    af::install(ctx, global);
    accessor(ctx, global, "zoom", get_zoom, set_zoom);
}

void install_accessors(duk_context* ctx, duk_idx_t global) {
    global = duk_normalize_index(ctx, global);
    accessor(ctx, global, "numFields", num_fields, nullptr);
    accessor(ctx, global, "pageNum", get_page_num, set_page_num);
    accessor(ctx, global, "numPages", num_pages, nullptr);
    accessor(ctx, global, "documentFileName", document_file_name, nullptr);
    accessor(ctx, global, "info", info, nullptr);
}

}  // namespace dovel_js::document

namespace dovel_js::globals {

// Reads both call forms, one object with cName and nLaunch or separate arguments, and returns the
// name with whether to launch. {cName: "a.txt", nLaunch: 2} and ("a.txt", x, y, 2) both give
// "a.txt" and true. An empty name is an error.
std::expected<std::pair<std::string, bool>, host::Error> data_object(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    const bool named = n >= 1 && duk_is_object(ctx, 0) && !duk_is_array(ctx, 0) && !duk_is_callable(ctx, 0);
    std::string name;
    if (named) {
        duk_get_prop_string(ctx, 0, "cName");
        name = host::text_line(ctx, -1);
        duk_pop(ctx);
        if (name.empty()) return std::unexpected(host::error(document::kNeedsName));
        duk_get_prop_string(ctx, 0, "nLaunch");
    } else {
        if (n >= 1)
            name = host::text_line(ctx, 0);
        if (name.empty()) return std::unexpected(host::error(document::kNeedsName));
        // In the separate form the launch value is the fourth argument. Both forms leave exactly
        // one value on the stack for the conversion and pop below.
        if (n >= 4)
            duk_dup(ctx, 3);
        else
            duk_push_undefined(ctx);
    }
    // Only 1 and 2 ask for a launch; a missing value, null, 0 or 3 does not.
    const double launch = duk_is_null_or_undefined(ctx, -1) ? 0 : duk_to_number(ctx, -1);
    duk_pop(ctx);
    return std::pair{std::move(name), launch == 1 || launch == 2};
}

}  // namespace dovel_js::globals
