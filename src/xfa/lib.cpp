/*
 * Decides from the layout marker and then the packets whether a form has to be laid out here, and
 * measures element nesting by running the tag scanner into a counting sink. Both counting
 * functions end in the same scan, and `is_dynamic` answers from `dynamic_packets` alone, so the
 * two cannot disagree.
 */
#include "xfa/lib.h"

#include <algorithm>

#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/tags.h"

namespace dovel_xfa {

namespace {

struct DepthSink {
    tags::Nesting nesting;
    void text(std::size_t, std::size_t e) { nesting.item(e); }
    void other(tags::Item, std::size_t, std::size_t e, bool) { nesting.item(e); }
    void start_tag(std::size_t, std::size_t e, bool empty, bool) { nesting.start_tag(e, empty); }
    void end_tag(std::size_t, std::size_t e, bool) { nesting.end_tag(e); }
    bool stop() const { return false; }
};

}  // namespace

std::size_t xml_nesting_depth(std::string_view text) { return xml_nesting_depth(text, tags::Nesting{}); }

std::size_t xml_nesting_depth(std::string_view text, const tags::Nesting& so_far) {
    DepthSink sink{so_far};
    // The scan resumes at `scanned_to` with the earlier counts in the sink, so no tag is counted
    // twice.
    tags::scan(text, sink, so_far.scanned_to);
    return sink.nesting.deepest;
}

std::optional<packets::Packets> dynamic_packets(const dovel_cos::document::Document& doc,
                                                std::optional<packets::Packets>* read) {
    if (pdf::strip::existing_layout(doc)) return std::nullopt;
    auto packets = packets::read_packets(doc);
    if (!packets || !*packets) return std::nullopt;
    // `read` is set on this path alone; a marker or a failed read leaves it untouched.
    if (!(*packets)->needs_rendering && (*packets)->has_fields) {
        if (read) *read = std::move(**packets);
        return std::nullopt;
    }
    return std::move(**packets);
}

bool is_dynamic(const dovel_cos::document::Document& doc) { return dynamic_packets(doc).has_value(); }

}  // namespace dovel_xfa
