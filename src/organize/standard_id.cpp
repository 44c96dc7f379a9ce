#include "organize/standard_id.h"

#include <fmt/format.h>

#include <string_view>

#include "organize/info.h"
#include "organize/xmp.h"

namespace dovel_organize {

namespace {

constexpr std::string_view kPdfaProperties[] = {"pdfaid:part", "pdfaid:conformance", "pdfaid:amd",
                                                "pdfaid:rev"};
constexpr std::string_view kPdfxProperties[] = {"pdfxid:GTS_PDFXVersion",
                                                "pdfxid:GTS_PDFXConformance"};
constexpr std::string_view kPdfxKeys[] = {"GTS_PDFXVersion", "GTS_PDFXConformance"};
constexpr std::string_view kPdfxCopies[] = {"pdfx:GTS_PDFXVersion", "pdfx:GTS_PDFXConformance"};

// Removes every occurrence of each name from the packet and writes it back
// when anything went; whether anything did.
template <std::size_t N>
bool strip(dovel_cos::document::Document& doc, const std::string_view (&names)[N],
           bool check_prefix) {
    auto packet = xmp::find_packet(doc);
    if (!packet) return false;
    if (check_prefix && xmp::binds_prefix_elsewhere(packet->text)) return false;
    std::string text = std::move(packet->text);
    bool any = false;
    for (auto name : names) any |= xmp::remove_all_in_place(text, name);
    if (any) xmp::write_packet(doc, *packet, std::move(text));
    return any;
}

std::unexpected<OrganizeError> not_declared(std::string_view standard) {
    return std::unexpected(
        OrganizeError::message(fmt::format("the document doesn't declare {}", standard)));
}

}  // namespace

std::expected<void, OrganizeError> remove_standard_id(dovel_cos::document::Document& doc,
                                                      bool pdfx) {
    if (!pdfx) {
        if (!strip(doc, kPdfaProperties, false)) return not_declared("PDF/A");
        return {};
    }
    bool removed = strip(doc, kPdfxProperties, false);
    for (auto key : kPdfxKeys) {
        if (!info(doc, key)) continue;
        if (auto r = set_info_entry(doc, key, std::nullopt); !r) return r;
        removed = true;
    }
    if (!removed) return not_declared("PDF/X");
    strip(doc, kPdfxCopies, true);
    return {};
}

}  // namespace dovel_organize
