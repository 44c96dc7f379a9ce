// Spot colour consistency: every Separation colour space of one colorant
// name must agree with the first one seen in its alternate space and tint
// transform, and every spot colorant of a DeviceN space must be described
// in its Colorants dictionary.
//
// Only reads. The scan visits each indirect object once, at most
// kMaxWalkDepth levels deep, without following references; comparisons
// share one step count, one decode budget and the pairs of references
// already found equal, and give up in favour of agreement when the steps or
// the budget run out.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/object.h"
#include "preflight/held.h"
#include "preflight/verify.h"

namespace dovel_preflight::spot {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Nesting inside one object the scan descends.
inline constexpr std::uint8_t kMaxWalkDepth = 128;
// Nesting two compared values may have.
inline constexpr std::uint8_t kMaxCompareDepth = 32;
// Comparison steps of one run.
inline constexpr std::uint32_t kCompareSteps = 1048576;
// Stream data decoded for comparisons in one run (64 MiB).
inline constexpr std::uint64_t kCompareBudget = 67108864;

// Whether two values are the same colour-space part.
class Compare {
public:
    explicit Compare(const Lookup& lookup) : lookup_(lookup) {}

    bool same(const Object& a, const Object& b, std::uint8_t depth);
    // One key of two stream dictionaries: both absent (or null) agree.
    bool same_data(const Dict& a, const Dict& b, std::string_view key, std::uint8_t depth);

    std::uint32_t steps_left() const { return steps_; }

private:
    bool same_resolved(const Object& a, const Object& b, std::uint8_t depth);
    bool same_dicts(const Dict& a, const Dict& b, bool stream, std::uint8_t depth);
    bool same_stream_data(const dovel_cos::object::Stream& a, const dovel_cos::object::Stream& b,
                          std::uint8_t depth);

    const Lookup& lookup_;
    std::set<std::pair<ObjRef, ObjRef>> equal_;
    dovel_cos::budget::DecodeBudget budget_{kCompareBudget, dovel_cos::budget::kPageItems};
    std::uint32_t steps_ = kCompareSteps;
};

// The scan of one run.
class Scan {
public:
    explicit Scan(const Lookup& lookup) : lookup_(lookup), compare_(lookup) {}

    // One value and everything directly nested in it.
    void walk(const Object& value, std::uint8_t depth);
    void separation(const std::vector<Object>& elements);
    void devicen(const std::vector<Object>& elements);

    // Colorant names whose Separation spaces disagree, in byte order.
    const std::set<std::string>& differing() const { return differing_; }
    // Colorant names a DeviceN space uses without describing them.
    const std::set<std::string>& missing() const { return missing_; }

private:
    const Lookup& lookup_;
    Compare compare_;
    std::map<std::string, std::pair<Object, Object>, std::less<>> first_seen_;
    std::set<std::string> differing_;
    std::set<std::string> missing_;
};

// The scan over every object of the list, and its findings.
void check(const Lookup& lookup, const ObjectList& list, Sink& sink);

}  // namespace dovel_preflight::spot
