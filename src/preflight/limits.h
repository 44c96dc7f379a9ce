// The implementation limits PDF/A sets on values: 32-bit integers, reals a
// 32-bit float can hold, strings of at most 32767 bytes, names of at most
// 127 bytes, CIDs of at most 65535, page boundaries of 3 to 14400 units.
#pragma once

#include <cstdint>
#include <span>

#include "cos/object.h"
#include "preflight/actions.h"
#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_content {
class Ops;
}  // namespace dovel_content

namespace dovel_preflight::limits {

using dovel_cos::object::Object;

// Nesting below which values are not examined.
inline constexpr std::uint8_t kMaxDepth = 128;
inline constexpr std::size_t kMaxStringBytes = 32767;
inline constexpr std::size_t kMaxNameBytes = 127;
inline constexpr double kMaxReal = 3.403e38;
inline constexpr double kMinReal = 1.175e-38;
inline constexpr std::uint64_t kMaxCid = 65535;
inline constexpr double kMinBoxSide = 3;
inline constexpr double kMaxBoxSide = 14400;
// Decoded bytes of all content streams one verification scans, and of all
// CMap streams.
inline constexpr std::uint64_t kContentBudget = 268435456;
inline constexpr std::uint64_t kCMapBudget = 16777216;
// CMap streams followed along one font's UseCMap chain.
inline constexpr int kMaxCMapChain = 8;

// Which limits some value broke; flags are only ever set.
struct Exceeded {
    bool integer = false;
    bool real = false;
    bool string = false;
    bool name = false;

    bool full() const { return integer && real && string && name; }
    // One value and everything directly nested in it, to kMaxDepth;
    // references are not followed.
    void value(const Object& v, std::uint8_t depth);
    // The operands of every operation of a content stream (inline image
    // dictionaries included).
    void content(std::span<const std::uint8_t> bytes);
    void key(std::string_view k) {
        if (k.size() > kMaxNameBytes) name = true;
    }
};

// Whether a real lies outside what a 32-bit float holds (zero passes).
bool real_out_of_range(double r);

// Whether some cidrange or cidchar entry of a CMap maps past kMaxCid.
bool maps_past_limit(dovel_content::Ops& ops);

// The limit findings of a document, in their order: integers, reals and
// strings (values of the trailer and of every object, then the operands of
// page content, glyph procedures and Forms), CMaps, names, then page
// boundaries once per page. Stops each scan once its answer is known.
void scan(const dovel_cos::document::Document& doc, const ObjectList& list,
          const std::vector<dovel_model::Page>& pages, const RefSet& content, Sink& sink);

}  // namespace dovel_preflight::limits
