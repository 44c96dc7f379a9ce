// XMP packet text editing: reading, setting and removing properties in
// arbitrary text. Removing every occurrence at once must give the packet
// that removing one at a time gives.
#include <string>
#include <string_view>

#include "common.h"
#include "organize/xmp.h"

using namespace dovel_organize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    auto rest = in.rest();
    std::string_view packet(reinterpret_cast<const char*>(rest.data()), rest.size());
    static constexpr std::string_view kNames[] = {"dc:title", "pdf:Producer", "p:a", "x"};
    std::string_view name = kNames[choice % 4];
    auto form = static_cast<xmp::Form>((choice >> 2) % 3);
    (void)xmp::get_property(packet, name, form);
    (void)xmp::binds_prefix_elsewhere(packet);
    (void)xmp::set_property(packet, name, xmp::kDcUri, form, choice & 32 ? "v&<'\"" : "");
    auto all = xmp::remove_all(packet, name);
    if (packet.size() < 4096) {
        std::string p(packet);
        bool any = false;
        for (int steps = 0; steps < 4096; ++steps) {
            auto next = xmp::set_property(p, name, "", xmp::Form::Text, "");
            if (!next) break;
            p = std::move(*next);
            any = true;
        }
        dovel_fuzz::check(any == all.has_value(), "remove_all finds what single removals find");
        if (all) dovel_fuzz::check(*all == p, "remove_all gives the packet of single removals");
    }
    return 0;
}
