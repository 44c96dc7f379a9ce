// Splitting program output into lines.
#pragma once

#include <string_view>

namespace dovel_ocr::text {

// Calls `f` with each line of `s`: a line ends at "\n", a "\r" before it is
// dropped; a last line without "\n" counts, an empty remainder does not.
template <class F>
void for_each_line(std::string_view s, F&& f) {
    while (!s.empty()) {
        const auto nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line)) return;
        if (nl == std::string_view::npos) return;
        s.remove_prefix(nl + 1);
    }
}

}  // namespace dovel_ocr::text
