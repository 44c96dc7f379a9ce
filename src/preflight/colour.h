// Device colour and the PDF/A output intent: which of DeviceGray, DeviceRGB
// and DeviceCMYK a document uses anywhere (resources, image and group
// colour spaces, content operators, inline images), what the PDF/A output
// intent's profile gives as its number of colour components, and the
// findings the two lead to.
//
// Only reads. Colour-space nesting is followed at most kMaxColourSpaceDepth
// levels; content decoding shares one budget of kDeviceColourBudget bytes
// for the whole document; profiles are decoded within kMaxProfileBytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cos/object.h"
#include "preflight/actions.h"
#include "preflight/held.h"
#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

// Depth at which a colour-space value is no longer examined.
inline constexpr std::uint8_t kMaxColourSpaceDepth = 9;
// Decoded content all of one document's device-colour scan may read (1 GiB).
inline constexpr std::uint64_t kDeviceColourBudget = 1073741824;
// Decoded bytes of an ICC profile read for its header (16 MiB).
inline constexpr std::uint64_t kMaxProfileBytes = 16777216;

// What device colour a document uses; flags are only ever set.
struct DeviceColour {
    bool gray = false;
    bool rgb = false;
    bool cmyk = false;
    bool default_rgb = false;   // some colour-space resources have /DefaultRGB
    bool default_cmyk = false;  // some colour-space resources have /DefaultCMYK
    bool unreadable = false;    // some content that had to be examined did not decode

    bool all() const { return gray && rgb && cmyk; }
    // DeviceGray, DeviceRGB, DeviceCMYK; with abbreviations (inline images)
    // also G, RGB and CMYK. Any other name is ignored.
    void mark(std::string_view name, bool abbreviations);
};

// Marks the device spaces a colour-space value uses: names, references
// (fetched, depth + 1), one-element arrays, the base of Indexed and
// Pattern, the alternate of Separation and DeviceN. Nothing at depth
// kMaxColourSpaceDepth or more.
void mark_cs_object(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& cs,
                    DeviceColour& flags, std::uint8_t depth);
void mark_cs_object(const Lookup& lookup, const dovel_cos::object::Object& cs, DeviceColour& flags,
                    std::uint8_t depth);

// The device colour of the whole document over its object list.
DeviceColour uses_device_colour(const dovel_cos::document::Document& doc, const ObjectList& list);
DeviceColour uses_device_colour(const dovel_cos::document::Document& doc, const ObjectList& list,
                                const RefSet& content);

// The first PDF/A output intent's profile.
struct IntentProfile {
    enum class Kind : std::uint8_t { None, Usable, Unusable };
    Kind kind = Kind::None;
    std::int64_t components = 0;  // for a usable profile

    bool usable_with(std::int64_t n) const { return kind == Kind::Usable && components == n; }
};

IntentProfile pdfa_intent_profile(const dovel_cos::document::Document& doc);

// The components an ICC profile's header names at bytes 16 to 19 ("GRAY"
// 1, "RGB " 3, "CMYK" 4, any other 0), decoding within kMaxProfileBytes;
// none when it does not decode or gives fewer than 20 bytes.
std::optional<std::int64_t> profile_signature_components(const dovel_cos::object::Stream& profile);

// The first PDF/A output intent's /DestOutputProfile resolved (the intent
// chosen as `pdfa_intent_profile` chooses it); null when there is none.
SharedObject pdfa_intent_destination(const dovel_cos::document::Document& doc);

// Decoded profile bytes all of one document's profile checks may read
// (64 MiB).
inline constexpr std::uint64_t kProfileCheckBudget = 67108864;

// Why a profile stream can't be used (its header and tag table read by
// `icc::header_problem`, or its data not decoding within kMaxProfileBytes);
// none when it is sound or when `allowance` is spent. Decoding takes from
// `allowance`.
std::optional<std::string> profile_problem(const Lookup& lookup, const dovel_cos::object::Stream& profile,
                                           bool output_intent, std::uint64_t& allowance);

// Why the first PDF/A output intent's profile can't be used (a
// destination that is not a stream included); none when there is no such
// intent or its profile is sound.
std::optional<std::string> intent_profile_problem(const Lookup& lookup, std::uint64_t& allowance);

// The profile findings: the PDF/A output intent's profile (6.2.3, repaired
// by conversion), then every ICCBased colour space's profile (6.2.4.2), in
// object order.
void report_profiles(const Lookup& lookup, const RefSet& iccbased, Sink& sink);

// The findings of the two answers, in their order.
void report_device_colour(const DeviceColour& flags, const IntentProfile& profile, Sink& sink);

}  // namespace dovel_preflight
