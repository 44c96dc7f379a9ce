#include "create/office.h"

namespace dovel_create::office {

namespace office_names {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace office_names
using namespace office_names;

std::optional<std::string_view> office_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    for (const std::string_view entry : kOfficeExtensions) {
        if (entry.size() != ext.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i) same = lower(ext[i]) == entry[i];
        if (same) return entry;
    }
    return std::nullopt;
}

}  // namespace dovel_create::office
