// toSource: the method every object and primitive of a realm gets, writing
// a value as source text that rebuilds it (strings as quoted literals,
// numbers and booleans as written, arrays and plain objects as literals of
// their members). It refuses what it cannot write faithfully (functions,
// other objects, cycles) and is bounded in values, depth and output.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "js/host.h"

namespace dovel_js::source {

inline constexpr std::uint64_t kMaxParts = 10000;
inline constexpr std::uint64_t kMaxBytes = 1048576;
inline constexpr std::size_t kMaxNesting = 64;

// The state of one toSource call.
struct Writer {
    std::vector<void*> seen;  // arrays and objects being written, outermost first
    std::uint64_t parts_left = kMaxParts;
    std::uint64_t bytes_left = kMaxBytes;

    // The value at `idx` as source text. Engine errors (getters, conversions)
    // are thrown on.
    std::expected<std::string, host::Error> value(duk_context* ctx, duk_idx_t idx);
    std::expected<std::string, host::Error> array(duk_context* ctx, duk_idx_t idx);

private:
    std::expected<std::string, host::Error> object(duk_context* ctx, duk_idx_t idx);
    std::expected<void, host::Error> charge(std::uint64_t bytes);
};

// The text as a double-quoted literal.
std::string quote(std::string_view text);

// Defines `toSource` on the realm's standard object prototype (writable,
// configurable, not enumerable); runs inside a protected call.
void install(duk_context* ctx);
// The native itself.
duk_ret_t to_source(duk_context* ctx);

}  // namespace dovel_js::source
