// What a form script sees of the document: members of the global object
// (there is no separate document object; a script's top-level `this` is the
// global object) and the Field objects that stand for its fields. Members
// read the run's snapshots and document facts through the host bridge and
// act only by recording requests and changing snapshots.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "js/engine.h"
#include "js/host.h"
#include "js/model.h"

namespace dovel_js::document {

// resetForm calls one run accepts.
inline constexpr std::uint64_t kMaxResets = 64;
inline constexpr double kMinZoom = 1, kMaxZoom = 6400;

inline constexpr const char* kResetLimit = "reset call limit exceeded";
inline constexpr const char* kZoomRange = "zoom must be between 1 and 6400";
inline constexpr const char* kBoxNotText = "getPageBox box name must be a string";
inline constexpr const char* kBoxName = "getPageBox box name must be Media, Crop, Trim, Bleed, or Art";
inline constexpr const char* kBoxPage = "getPageBox page must be a non-negative in-range integer";
inline constexpr const char* kBoxOutside = "getPageBox page is outside the document";
inline constexpr const char* kBoxNotFinite = "getPageBox returned non-finite coordinates";
inline constexpr const char* kNeedsName = "exportDataObject needs cName, the attached file's name";

// Pushes the Field object for the field called `name` (one object per field
// key while the key is among the run's snapshots). Never fails: an object
// for a name no snapshot has is made all the same, and fails when used.
void field_object(duk_context* ctx, std::string_view name);
// Pushes the Field object for a field known by `identity`, or by `name` when
// it has none.
void field_object_by_id(duk_context* ctx, std::string_view name, std::optional<model::PackedRef> identity);
// Pushes a new Field object for the triple; only `field_object_by_id` calls it.
void field_object_new(duk_context* ctx, const host::FieldRef& ref);

// The global members, in their installation order. The first part holds the
// document functions and `zoom`; the second `numFields` to `info`.
void install_functions(duk_context* ctx, duk_idx_t global);
void install_accessors(duk_context* ctx, duk_idx_t global);

// The index conversion of the members: NaN and negative numbers give 0,
// others are truncated toward zero and saturate at the 64-bit maximum.
std::uint64_t index_of(double n);

// A native that ignores its `this` and arguments and returns undefined.
duk_ret_t noop(duk_context* ctx);

duk_ret_t get_field(duk_context* ctx);
duk_ret_t get_nth_field_name(duk_context* ctx);
duk_ret_t reset_form(duk_context* ctx);
duk_ret_t print(duk_context* ctx);
duk_ret_t submit_form(duk_context* ctx);
duk_ret_t get_page_box(duk_context* ctx);
duk_ret_t export_data_object(duk_context* ctx);

}  // namespace dovel_js::document
