// XMP packets as preflight reads them: the first byte picks the input's use.
// Bit 0 clear: the rest is packet text, parsed into a tree and searched for
// the identification properties and a title by text search. Bit 0 set: the
// rest is a PDF whose declared standards are read. Nothing may escape; the
// tree's nodes point at their parents and their name ranges lie inside the
// packet. The packet text is also merged into the packet conversion writes
// (at PDF/A-2b or PDF/A-3b as bit 1 says), which always reads back
// identified at its level.
#include <string>
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "preflight/convert.h"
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
    const Level level = (mode & 2) != 0 ? Level::A3b : Level::A2b;
    const std::string merged = pdfa_packet(dovel_cos::document::Document::new_empty(), level, std::string(packet));
    dovel_fuzz::check(xmp::parse(merged).has_value(), "the merged packet reads back");
    dovel_fuzz::check(xmp::identifier(merged, xmp::kPdfaId, "part") == std::to_string(level.part()),
                      "the merged packet's level");
    dovel_fuzz::check(xmp::identifier(merged, xmp::kPdfaId, "conformance") == "B", "conformance B");
    for (const auto ns : {xmp::kPdfaId, xmp::kPdfuaId}) (void)xmp::identifier(packet, ns, "part");
    (void)xmp::value(packet, "dc:title");
    (void)xmp::iso_date(packet);
    const auto escaped = xmp::esc(packet);
    dovel_fuzz::check(xmp::unescape(escaped) == packet, "escaping undone");
    return 0;
}
