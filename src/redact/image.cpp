#include "redact/image.h"

#include <array>

namespace dovel_redact::image {

bool is_fax_filter(std::string_view name) { return name == "CCF" || name == "CCITTFaxDecode"; }

bool all_general_filters(std::span<const dovel_cos::object::Object> filters) {
    static constexpr std::array<std::string_view, 10> kGeneral = {
        "FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85", "ASCIIHexDecode", "AHx",
        "RunLengthDecode", "RL"};
    for (const auto& f : filters) {
        auto name = f.as_name();
        if (!name) return false;
        bool known = false;
        for (std::string_view g : kGeneral) known = known || *name == g;
        if (!known) return false;
    }
    return true;
}

}  // namespace dovel_redact::image
