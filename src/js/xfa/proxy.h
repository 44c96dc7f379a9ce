// The few engine calls the XFA script objects are built from: proxy objects
// whose reads, writes and membership tests go to native traps, fixed hidden
// data properties, and native functions that carry a value of their own.
// Everything here runs inside a native call (engine errors unwind as C++
// exceptions).
#pragma once

#include <cstdint>
#include <optional>

#include "duktape.h"

namespace dovel_js::xfa::proxy {

// The traps of one kind of proxy; a null trap is not intercepted. `key`
// names the kind: its handler is made once per realm and kept.
struct Traps {
    const char* key;
    duk_c_function get;
    duk_c_function set;
    duk_c_function has;
};

// Replaces the target object on top of the stack by a proxy over it.
void wrap(duk_context* ctx, const Traps& traps);
// Pops the value on top and defines it on the object at `obj` as a data
// property that is read-only, not enumerable and not configurable.
void fix(duk_context* ctx, duk_idx_t obj, const char* name);
// Pushes a native function carrying the value at `data` (and a magic
// number); `data_of` pushes that value again inside a call of it.
void push_carrying(duk_context* ctx, duk_c_function fn, duk_idx_t data, int magic = 0);
void data_of(duk_context* ctx);
// Pops a getter and (above it) a setter and defines them on the object at
// `obj` as an accessor property that is enumerable and not configurable.
void accessor(duk_context* ctx, duk_idx_t obj, const char* name);
// Pushes a native function without data.
void push_plain(duk_context* ctx, duk_c_function fn);
// Whether the value at `idx` is a symbol.
bool is_symbol(duk_context* ctx, duk_idx_t idx);
// Makes sure the call has at least `n` arguments (missing ones undefined).
void pad(duk_context* ctx, duk_idx_t n);
// A position or id from a script number: none for NaN, infinities and
// negative numbers (-0 counts as 0); truncated toward zero, saturated at the
// largest 64-bit value.
std::optional<std::uint64_t> position_of(double n);

}  // namespace dovel_js::xfa::proxy
