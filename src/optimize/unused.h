// Removal of unused XObject entries: names listed in a page's own XObject
// resources that no stream of the document mentions. Cautious: only
// dictionaries owned by exactly one page are edited, every stream is
// scanned, and any stream that cannot be read with certainty makes the pass
// give up with nothing changed.
#pragma once

#include <cstdint>
#include <vector>

#include "optimize/lib.h"
#include "optimize/shared_contents.h"

namespace dovel_optimize::unused {

// Decoded bytes one scan may read in total.
inline constexpr std::uint64_t kScanLimit = 2147483648;
// Decoded bytes between two progress reports of the scan.
inline constexpr std::uint64_t kReportEvery = 67108864;

// How the reference walk reached an object.
enum class Use : std::uint8_t { Listed, XObjects, Other };

// Where a page's XObject dictionary lives, with the object to store back.
struct Place {
    enum class Kind : std::uint8_t { XObjects, Resources, Page };
    using enum Kind;
    Kind kind = Kind::Page;
    ObjRef ref;
    friend bool operator==(const Place&, const Place&) = default;
};

// The number of XObject entries removed. Streams `decoded` holds are read
// from there.
Result<std::uint64_t> remove_unused(dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                                    Progress& progress, const DecodedContents* decoded = nullptr);
// The walks over every object `remove_unused` has made in this process
// (none where no page lists a form or an image).
std::uint64_t reference_walks();

}  // namespace dovel_optimize::unused
