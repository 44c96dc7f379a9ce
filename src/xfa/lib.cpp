#include "xfa/lib.h"

#include <algorithm>

#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/tags.h"

namespace dovel_xfa {

namespace {

struct DepthSink {
    std::size_t open = 0;
    std::size_t deepest = 0;
    void text(std::size_t, std::size_t) {}
    void other(tags::Item, std::size_t, std::size_t, bool) {}
    void start_tag(std::size_t, std::size_t, bool empty, bool) {
        deepest = std::max(deepest, open + 1);
        if (!empty) ++open;
    }
    void end_tag(std::size_t, std::size_t, bool) {
        if (open > 0) --open;
    }
    bool stop() const { return false; }
};

}  // namespace

std::size_t xml_nesting_depth(std::string_view text) {
    DepthSink sink;
    tags::scan(text, sink);
    return sink.deepest;
}

std::optional<packets::Packets> dynamic_packets(const dovel_cos::document::Document& doc) {
    if (pdf::strip::existing_layout(doc)) return std::nullopt;
    auto packets = packets::read_packets(doc);
    if (!packets || !*packets) return std::nullopt;
    if (!(*packets)->needs_rendering && (*packets)->has_fields) return std::nullopt;
    return std::move(**packets);
}

bool is_dynamic(const dovel_cos::document::Document& doc) { return dynamic_packets(doc).has_value(); }

}  // namespace dovel_xfa
