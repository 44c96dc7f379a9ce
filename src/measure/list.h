// The measurements a document holds, read back from its dimension
// annotations (whoever wrote them) and measured again, those that can't be
// read listed apart with the reason; and their CSV text, safe to open in a
// spreadsheet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "measure/annotation.h"

namespace dovel_measure {

// Annotation entries one listing looks at, over all pages.
inline constexpr std::uint64_t kMaxListedEntries = 100'000;
// Work units of one listing: an area weighs n^2, other kinds max(n, 1).
inline constexpr std::uint64_t kMaxListingWork = 50'000'000;
// Estimated bytes of the measurements one listing keeps.
inline constexpr std::uint64_t kMaxListingBytes = 33'554'432;
// Vertex entries of one measurement at most.
inline constexpr std::size_t kMaxVertexEntries = 4096;

struct Measurement {
    std::string name;    // NM
    std::string author;  // T
    std::string label;   // DVMeasureLabel
    std::vector<Point> points;
    Scale scale;
    Reading reading;
    std::uint64_t page = 0;   // 0-based
    std::uint64_t index = 0;  // 0-based position in the page's Annots
};

struct Unsupported {
    std::string reason;
    std::uint64_t page = 0;
    std::uint64_t index = 0;
};

struct Listing {
    std::vector<Measurement> measurements;
    std::vector<Unsupported> unsupported;
    bool truncated = false;
};

// The scales of shared Measure objects met in one listing: the scale, or
// the text of the refusal.
using ScaleCache = std::map<dovel_cos::object::ObjRef, std::variant<Scale, std::string>>;

// Every dimension annotation of the document, in page and Annots order.
Listing list(const dovel_cos::document::Document& doc);
// One annotation read as a measurement of the kind.
std::expected<Measurement, MeasureError> read_measurement(const dovel_cos::document::Document& doc,
                                                          const dovel_cos::object::Dict& annot, MeasurementKind kind,
                                                          std::uint64_t page, std::uint64_t index, ScaleCache& cache);
// The annotation's scale; a shared Measure object is read once per cache.
std::expected<Scale, MeasureError> scale_of(const dovel_cos::document::Document& doc,
                                            const dovel_cos::object::Dict& annot, ScaleCache& cache);
// "Page,Index,Type,Value,Unit,Label,Author,Scale" and a line per
// measurement, every line ended by CR LF.
std::string csv(const std::vector<Measurement>& measurements);

}  // namespace dovel_measure
