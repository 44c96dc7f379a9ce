// The measurement listing over a document opened from bytes: every
// dimension annotation read with its scale and vertices, then the CSV of
// what was listed. Listed measurements name pages of the document in order
// and have finite values; the listing stays within its limits; the CSV has
// the header and one CR LF line per measurement, no bare line feed, and
// every cell closed.
#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "measure/list.h"
#include "model/document_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                    dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const auto listing = dovel_measure::list(*doc);
    const std::size_t pages = dovel_model::pages(*doc).size();
    dovel_fuzz::check(listing.measurements.size() + listing.unsupported.size() <= dovel_measure::kMaxListedEntries,
                      "within the entry limit");
    std::uint64_t last_page = 0, last_index = 0;
    bool first = true;
    for (const auto& m : listing.measurements) {
        dovel_fuzz::check(m.page < pages, "a listed measurement is on a page of the document");
        dovel_fuzz::check(first || m.page > last_page || (m.page == last_page && m.index > last_index),
                          "listed in page and Annots order");
        first = false;
        last_page = m.page, last_index = m.index;
        dovel_fuzz::check(std::isfinite(m.reading.value) && m.reading.value >= 0, "a finite value");
        dovel_fuzz::check(m.points.size() <= dovel_measure::kMaxVertices, "within the vertex limit");
        dovel_fuzz::check(m.scale.validate().has_value(), "a valid scale");
    }
    for (const auto& u : listing.unsupported) dovel_fuzz::check(!u.reason.empty(), "every refusal has a reason");
    const std::string text = dovel_measure::csv(listing.measurements);
    dovel_fuzz::check(text.starts_with("Page,Index,Type,Value,Unit,Label,Author,Scale\r\n"), "the header first");
    std::size_t lines = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (quoted) continue;
        if (text[i] == '\n') {
            dovel_fuzz::check(i > 0 && text[i - 1] == '\r', "lines end with CR LF");
            ++lines;
        }
    }
    dovel_fuzz::check(!quoted, "every cell closed");
    dovel_fuzz::check(lines == listing.measurements.size() + 1, "one line per measurement");
    return 0;
}
