// Shared pieces of the JBIG2 symbol-data handling and of image clearing: a
// value read with its references followed as far as the document lets them
// be followed, and the run of one unsharing pass (`Run`): which global-data
// streams a stream's decode parameters name, whether an image has several
// colour components, and a self-contained readable copy of a stream, each
// read through caches so that every reference is fetched at most once per
// purpose, and all of it charged to one work allowance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "redact/error.h"

namespace dovel_redact::globals {

// Further fetches `followed` makes after the document's own resolution.
inline constexpr int kMoreFetches = 32;

// The value resolved by the document, then, while it is still a reference,
// fetched once more (an unreadable object reads as Null), at most
// kMoreFetches times.
dovel_cos::document::SharedObject followed(const dovel_cos::document::Document& doc,
                                           const dovel_cos::object::Object& value);

// Work units one run may spend.
inline constexpr std::uint64_t kRunLimit = 4'194'304;
// References one walk fetches at most, and numbers one chain holds at most.
inline constexpr int kChainFetches = 33;
// Entries a /Filter array of a readable copy may have, and bytes of a name.
inline constexpr std::size_t kMaxReadableFilters = 9;
inline constexpr std::size_t kMaxFilterName = 16;

// The purpose a followed value is cached under.
enum class How : std::uint8_t {
    Size,
    FilterValue,
    FilterEntry,
    ParmsValue,
    ParmsEntry,
    ParmValue,
    Components,
    IccComponents,
    // The external-data entry /F of a stream being stored again.
    External,
};

using Numbers = std::shared_ptr<const std::vector<std::uint32_t>>;

// The global-data streams a decode-parameter value names, and the last
// indirect object (number, arrays flag) passed to reach it.
struct Names {
    Numbers numbers;
    std::optional<std::pair<std::uint32_t, bool>> holder;
};

// The state of one unsharing pass.
class Run {
public:
    struct FollowKey {
        dovel_cos::object::ObjRef ref;
        How role;
        friend bool operator==(const FollowKey&, const FollowKey&) = default;
    };
    struct FollowHash {
        std::size_t operator()(const FollowKey& k) const noexcept {
            return std::hash<dovel_cos::object::ObjRef>{}(k.ref) * 8 + static_cast<std::size_t>(k.role);
        }
    };

    std::unordered_map<FollowKey, dovel_cos::document::SharedObject, FollowHash> follow_cache;
    std::map<std::pair<std::uint32_t, bool>, Names> names_cache;
    std::unordered_map<std::uint32_t, Numbers> chains;
    std::unordered_map<std::uint32_t, std::uint64_t> sizes;
    std::uint64_t limit = kRunLimit;
    std::uint64_t used = 0;
    std::uint64_t examined = 0;
    std::uint64_t fetched = 0;
    // Walks of the whole document for what is reachable.
    std::uint64_t walks = 0;

    using Conversion = std::function<std::expected<dovel_cos::object::Object, RedactError>(
        const dovel_cos::object::Object&)>;

    // Adds units (saturating); refuses once `used` passes `limit`.
    std::expected<void, RedactError> charge(std::uint64_t units);
    // The value followed through references (33 fetches at most) and
    // converted for the role; cached under every reference passed.
    std::expected<dovel_cos::document::SharedObject, RedactError> follow(const dovel_cos::document::Document& doc,
                                                                        const dovel_cos::object::Object& value,
                                                                        How role, const Conversion& convert);
    // Whether the image's /ColorSpace has more than one component.
    std::expected<bool, RedactError> several_components(const dovel_cos::document::Document& doc,
                                                        const dovel_cos::object::Dict& image);
    std::expected<Names, RedactError> names_in(const dovel_cos::document::Document& doc,
                                               const dovel_cos::object::Object& value, bool arrays);
    // One result for each of /DecodeParms, /DP and /FDecodeParms present.
    std::expected<std::vector<Names>, RedactError> names_of(const dovel_cos::document::Document& doc,
                                                            const dovel_cos::object::Dict& stream);
    // A copy whose /Width, /Height, /Filter and /DecodeParms are direct,
    // sharing the stream's data.
    std::expected<dovel_cos::object::Stream, RedactError> readable(const dovel_cos::document::Document& doc,
                                                                   const dovel_cos::object::Stream& stream);
    // One decode-parameter value rebuilt: a direct dictionary of its
    // followed predictor, fax and DCT entries and /JBIG2Globals as a
    // reference; Null for anything but a dictionary.
    std::expected<dovel_cos::object::Object, RedactError> parms(const dovel_cos::document::Document& doc,
                                                                const dovel_cos::object::Object& value);
    // The recorded decoded sizes of the numbers, saturating.
    std::uint64_t size_sum(const std::set<std::uint32_t>& numbers) const;

private:
    std::expected<Numbers, RedactError> chain(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef x);
};

// Decoded bytes `content` reads of one global-data stream at most.
inline constexpr std::uint64_t kGlobalsLimit = 33'554'432;
// Units `content` charges for a stream it can't decode.
inline constexpr std::uint64_t kUndecodedCharge = 8'193;
// Pixels and bytes an image stored again may have at most.
inline constexpr std::uint64_t kMaxPixels = 67'108'864;
inline constexpr std::uint64_t kMaxTriple = 18'446'744'073'709'547'519ull;

// The fingerprint of a content: SipHash-1-3 with a zero key over its length
// (8 bytes, little-endian) and its bytes.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes);

// The fingerprint of global-data stream `number` (decoded within 32 MiB, or
// its stored bytes when it can't be decoded), its size recorded in the run;
// none when it is no stream.
std::expected<std::optional<std::uint64_t>, RedactError> content(Run& run, const dovel_cos::document::Document& doc,
                                                                 std::uint32_t number,
                                                                 dovel_cos::budget::ImageBudget& allowance);

// After a rewrite: every reachable image that shares global data (or data
// of the same content) with an object no longer reachable is stored again
// without it; refuses with SharedJbig2Data when such data stays reachable.
// `reachable_before` holds the object numbers reachable before the
// operation changed anything. Gives the number of images stored again.
std::expected<std::uint64_t, RedactError> unshare(dovel_cos::document::Document& doc,
                                                  std::span<const std::uint32_t> reachable_before,
                                                  dovel_cos::budget::ImageBudget& allowance);
// The same with the caller's run (fresh), which keeps what it charged.
std::expected<std::uint64_t, RedactError> unshare(dovel_cos::document::Document& doc,
                                                  std::span<const std::uint32_t> reachable_before,
                                                  dovel_cos::budget::ImageBudget& allowance, Run& run);

}  // namespace dovel_redact::globals
