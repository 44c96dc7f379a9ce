#include "testing/pdf_builder.h"

#include <fmt/format.h>

namespace dovel_testing {

PdfBuilder& PdfBuilder::object(std::uint32_t num, std::string_view body) {
    bodies_[num] = std::string(body);
    return *this;
}

PdfBuilder& PdfBuilder::stream(std::uint32_t num, std::string_view dict_entries,
                               std::string_view data) {
    bodies_[num] = fmt::format("<<{} /Length {}>>\nstream\n{}\nendstream", dict_entries,
                               data.size(), data);
    return *this;
}

PdfBuilder& PdfBuilder::trailer(std::string_view entries) {
    trailer_ = std::string(entries);
    return *this;
}

std::string PdfBuilder::build(std::uint32_t root) const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const std::uint32_t size = bodies_.empty() ? 1 : bodies_.rbegin()->first + 1;
    std::vector<std::size_t> offsets(size, 0);
    for (const auto& [num, body] : bodies_) {
        offsets[num] = out.size();
        out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
    for (std::uint32_t n = 1; n < size; ++n) {
        if (bodies_.count(n)) {
            out += fmt::format("{:010} 00000 n \n", offsets[n]);
        } else {
            out += "0000000000 65535 f \n";
        }
    }
    out += fmt::format("trailer\n<</Size {} /Root {} 0 R{}{}>>\nstartxref\n{}\n%%EOF\n", size, root,
                       trailer_.empty() ? "" : " ", trailer_, xref);
    return out;
}

PdfBuilder PdfBuilder::minimal(std::string_view content) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R>>")
        .stream(4, "", content);
    return b;
}

}  // namespace dovel_testing
