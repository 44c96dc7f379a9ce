/*
 * Builds PDF files as strings from object bodies held in a map sorted by object number. The
 * setters fill that map and `build` walks it once, noting where each object starts so that the
 * cross-reference table can be written after the objects. The static functions fill a builder and
 * hand it back unbuilt, so a caller can still add or replace objects before calling `build`.
 * `append_update` needs no builder: it works on the finished text of a file. Bodies go in as
 * given, with no check of their syntax or of the references between them.
 */
#include "testing/pdf_builder.h"

#include <fmt/format.h>

namespace dovel_testing {

PdfBuilder& PdfBuilder::object(std::uint32_t num, std::string_view body) {
    // Setting a number again replaces its earlier body, whether that was a plain object or a
    // stream.
    bodies_[num] = std::string(body);
    return *this;
}

PdfBuilder& PdfBuilder::stream(std::uint32_t num, std::string_view dict_entries,
                               std::string_view data) {
    // /Length counts the bytes of `data` alone; the newline before "endstream" is not part of it.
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
    // /Size is the highest number plus one, not the count of objects: objects 1 and 3 give 4. With
    // no objects it is 1, for entry 0 alone.
    const std::uint32_t size = bodies_.empty() ? 1 : bodies_.rbegin()->first + 1;
    std::vector<std::size_t> offsets(size, 0);
    for (const auto& [num, body] : bodies_) {
        // Taken before the append, so the offset is that of the first digit of "N 0 obj".
        offsets[num] = out.size();
        out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
    for (std::uint32_t n = 1; n < size; ++n) {
        if (bodies_.count(n)) {
            // Each entry must be exactly 20 bytes, the space before the newline included, because
            // readers find entry n by multiplying.
            out += fmt::format("{:010} 00000 n \n", offsets[n]);
        } else {
            // An unused number still takes an entry, or the later ones would describe the wrong
            // objects.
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

PdfBuilder PdfBuilder::helvetica_pages(const std::vector<std::string>& contents) {
    PdfBuilder b;
    std::string kids;
    // Two contents give "10 0 R 12 0 R ", the odd numbers being left for the content streams.
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                    " /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> >> /Contents " +
                        std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", contents[i]);
    }
    return b;
}

PdfBuilder PdfBuilder::ink_drawing(std::uint32_t rows) {
    std::string ink;
    // A point takes at most 8 bytes ("999 999 ") while r is below 1000, so 10,000 bytes a stroke
    // is enough there.
    ink.reserve(std::size_t(rows) * 10'000);
    for (std::uint32_t r = 0; r < rows; ++r) {
        ink += '[';
        for (std::uint32_t x = 0; x < 1000; ++x) ink += fmt::format("{} {} ", x, r);
        ink += ']';
    }
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1000 1000] /Annots [4 0 R] >>");
    b.object(4, "<< /Type /Annot /Subtype /Ink /Rect [0 0 1000 1000] /C [0 0 0] /InkList [" + ink + "] >>");
    return b;
}

PdfBuilder PdfBuilder::numbered_pages(std::uint32_t count) {
    // With no pages there would be no bookmarks either, and the outline's /Last would come out one
    // below its /First.
    if (count == 0) count = 1;
    PdfBuilder b;
    const auto page = [](std::uint32_t k) { return 10 + 3 * k; };
    std::string kids;
    kids.reserve(static_cast<std::size_t>(count) * 10);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t p = page(k);
        kids += fmt::format("{} 0 R ", p);
        b.object(p, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font "
                                "<</F1 3 0 R>>>> /Contents {} 0 R /Annots [{} 0 R]>>",
                                p + 1, p + 2));
        b.stream(p + 1, "", fmt::format("BT /F1 24 Tf 72 720 Td (Page {}) Tj ET", k + 1));
        // The modulo makes the last page link back to the first: of 3 pages, page 2 points at
        // object 10.
        b.object(p + 2, fmt::format("<</Type /Annot /Subtype /Link /Rect [72 700 200 730] /Border [0 0 0] "
                                    "/Dest [{} 0 R /Fit]>>",
                                    page((k + 1) % count)));
    }
    // Rounded up, so a last group of fewer than 100 pages gets its bookmark too. 250 pages give 3
    // bookmarks, at 760 to 762, just after the last page's link at 759.
    const std::uint32_t marks = (count + 99) / 100;
    const std::uint32_t first_mark = page(count);
    for (std::uint32_t m = 0; m < marks; ++m) {
        std::string links;
        // Bookmarks are chained as siblings; the first has no /Prev and the last no /Next.
        if (m > 0) links += fmt::format(" /Prev {} 0 R", first_mark + m - 1);
        if (m + 1 < marks) links += fmt::format(" /Next {} 0 R", first_mark + m + 1);
        // Titles count pages from 1 and `page` from 0: bookmark 1 reads "Pages from 101" and
        // points at page(100), object 310.
        b.object(first_mark + m, fmt::format("<</Title (Pages from {}) /Parent 4 0 R{} /Dest [{} 0 R /Fit]>>",
                                             m * 100 + 1, links, page(m * 100)));
    }
    b.object(1, "<</Type /Catalog /Pages 2 0 R /Outlines 4 0 R>>")
        .object(2, fmt::format("<</Type /Pages /Kids [{}] /Count {}>>", kids, count))
        .object(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(4, fmt::format("<</Type /Outlines /First {} 0 R /Last {} 0 R /Count {}>>", first_mark,
                               first_mark + marks - 1, marks));
    return b;
}

// `size` is written unchecked, so it has to be one above the highest object number of the whole
// file, old objects included.
void append_update(std::string& file, const std::map<std::uint32_t, std::string>& bodies, std::uint32_t size,
                   std::string_view trailer_extra) {
    // The search runs from the end because a file updated before holds several of these. The 9
    // skips the word itself, and `stoull` passes over the newline and stops after the digits.
    const auto at_startxref = file.rfind("startxref");
    const std::uint64_t prev = at_startxref == std::string::npos ? 0 : std::stoull(file.substr(at_startxref + 9));
    std::map<std::uint32_t, std::uint64_t> at;
    for (const auto& [n, body] : bodies) {
        // Offsets count from the start of the whole file, not of the update.
        at[n] = file.size();
        file += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    }
    const std::uint64_t xref = file.size();
    file += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [n, offset] : at) file += fmt::format("{} 1\n{:010} 00000 n \n", n, offset);
    file += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Prev {} {}>>\nstartxref\n{}\n%%EOF\n", size, prev,
                        trailer_extra, xref);
}

}  // namespace dovel_testing
