// Input kind recognition: the first byte picks a name, the rest are the
// file's bytes.
#include <algorithm>
#include <array>
#include <string_view>

#include "common.h"
#include "create/source_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The names mix upper and lower case and include an unlisted-looking extension and none at
    // all, so the answer can be compared across names for the same bytes.
    static constexpr std::array<std::string_view, 8> kNames = {
        "a.pdf", "scan.PNG", "notes.txt", "Report.DOCX", "sheet.xls", "readme.TEXT", "data.bin", "noextension"};
    dovel_fuzz::Input in(data, size);
    const std::string_view name = kNames[in.byte() % kNames.size()];
    const auto bytes = in.rest();
    const auto kind = dovel_create::source_kind(name, bytes);
    // Capped at the input's size, since first() must not ask for more than there is.
    const auto head = bytes.first(std::min(bytes.size(), dovel_create::kKindWindow));
    dovel_fuzz::check(dovel_create::source_kind(name, head) == kind, "only the first kilobyte counts");
    constexpr std::string_view kMagic = "%PDF-";
    // The marker may stand anywhere in the window, not just at the start, but must lie in it
    // completely; one cut off by the window's end doesn't count. The name has no say: "notes.txt"
    // with the marker is a PDF, and "a.pdf" without it is not.
    const bool pdf = std::search(head.begin(), head.end(), kMagic.begin(), kMagic.end()) != head.end();
    dovel_fuzz::check(pdf == (kind == dovel_create::SourceKind::Pdf), "a PDF exactly when the header is there");
    if (name.ends_with(".txt") || name.ends_with(".TEXT"))
        dovel_fuzz::check(kind.has_value(), "text names always have a kind");
    return 0;
}
