// XMP packets as preflight reads them: the first byte picks the input's use.
// Bit 0 clear: the rest is packet text, parsed into a tree and searched for
// the identification properties and a title by text search. Bit 0 set: the
// rest is a PDF whose declared standards are read. Nothing may escape; the
// tree's nodes point at their parents and their name ranges lie inside the
// packet.
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "preflight/declared.h"
#include "preflight/xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_preflight;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const auto rest = in.rest();
    if ((mode & 1) != 0) {
        auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer(rest), std::nullopt,
                                                                         dovel_fuzz::kDecodeLimit);
        if (!doc) return 0;
        const auto d = declared(*doc);
        if (d.pdfa) (void)part_number(std::to_string(d.pdfa->first));
        for (const auto& id : d.output_intents) {
            dovel_fuzz::check(id.size() <= 4 * kMaxConditionBytes, "identifier decoded from at most 1,024 bytes");
        }
        return 0;
    }
    const std::string_view packet(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (const auto tree = xmp::parse(packet)) {
        dovel_fuzz::check(tree->nodes.size() <= xmp::kMaxNodes, "node limit");
        for (std::size_t i = 1; i < tree->nodes.size(); ++i) {
            const auto& node = tree->nodes[i];
            dovel_fuzz::check(node.parent < i, "parents come first");
            dovel_fuzz::check(node.name().begin <= node.name().end && node.name().end <= packet.size(),
                              "name inside the packet");
            for (const auto& a : node.attributes()) {
                dovel_fuzz::check(a.name.end <= packet.size(), "attribute name inside the packet");
            }
        }
    }
    for (const auto ns : {xmp::kPdfaId, xmp::kPdfuaId}) (void)xmp::identifier(packet, ns, "part");
    (void)xmp::value(packet, "dc:title");
    (void)xmp::iso_date(packet);
    const auto escaped = xmp::esc(packet);
    dovel_fuzz::check(xmp::unescape(escaped) == packet, "escaping undone");
    return 0;
}
