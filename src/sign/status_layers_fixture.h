// Test-only: signature fields whose widget appearance is layered (an
// appearance stream drawing one form that draws the layers n0 to n4), the
// way other signing software writes them.
//
// Objects: catalog 1 (form fields [5 0 R]), pages 2, page 3 (300 x 200,
// annotations [5 0 R]), page content 4, field and widget 5 "Sig1" at
// [50 50 250 130] with /AP << /N 20 0 R >>, signature dictionary 6, then
// appearance 20 (BBox 200 x 80, draws /FRM), layered form 21 (draws n0, n1,
// n2, n3, and n4 moved to (80, 30)), and the layers n0 22, n1 23 (80 x 80),
// n2 24, n3 25 (80 x 80) and n4 26 (120 x 40). Tests replace any object
// before building.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pdf_builder.h"

namespace dovel_sign::testing::layered {

// Where the layers land on the page (points, page space).
inline constexpr double kIconBox[4] = {50, 50, 130, 130};     // n1 and n3
inline constexpr double kCaptionBox[4] = {130, 80, 250, 120};  // n4

inline constexpr std::string_view kFormContent =
    "/n0 Do /n1 Do q 0 0 0 rg /n2 Do Q /n3 Do q 1 0 0 1 80 30 cm /n4 Do Q";

// The appearance objects 20 to 26 of one widget, numbered from `first`
// (20 by default).
inline void appearance(dovel_testing::PdfBuilder& b, std::uint32_t first = 20, bool with_n4 = true) {
    const auto ref = [&](std::uint32_t k) { return std::to_string(first + k) + " 0 R"; };
    b.stream(first, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << /FRM " + ref(1) + " >> >>",
             "q /FRM Do Q");
    std::string layers = "/n0 " + ref(2) + " /n1 " + ref(3) + " /n2 " + ref(4) + " /n3 " + ref(5);
    if (with_n4) layers += " /n4 " + ref(6);
    b.stream(first + 1, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << " + layers + " >> >>",
             kFormContent);
    b.stream(first + 2, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << >>", "% blank");
    b.stream(first + 3, "/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Resources << >>", "% unknown");
    b.stream(first + 4, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << >>",
             "0.3 g 90 4 100 4 re f");
    b.stream(first + 5, "/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Resources << >>", "% invalid");
    if (with_n4) {
        b.stream(first + 6, "/Type /XObject /Subtype /Form /BBox [0 0 120 40] /Resources << >>", "% caption");
    }
}

// The whole document; `sig` is the signature dictionary's entries.
inline dovel_testing::PdfBuilder document(std::string_view sig = "/SubFilter /adbe.pkcs7.detached") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [5 0 R] >>")
        .stream(4, "", "0.9 g 0 0 40 40 re f")
        .object(5,
                "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [50 50 250 130] /P 3 0 R "
                "/F 4 /AP << /N 20 0 R >> >>")
        .object(6, "<< /Type /Sig /Filter /Adobe.PPKLite " + std::string(sig) + " >>");
    appearance(b);
    return b;
}

// A document of `pages` pages (catalog 1, pages 2, page and content of page
// k at 10 + 2k and 11 + 2k) with `widgets` signature fields "Sig<i>" spread
// evenly over the pages, each with its own widget (at 10 + 2 pages + 10 i), its
// signature dictionary and, with `layered`, its own layered appearance (else
// one form drawing a rectangle); every page draws `content`.
inline dovel_testing::PdfBuilder many(std::uint32_t pages, std::uint32_t widgets, bool layered = true,
                                     std::string_view content = "0.5 g 10 10 100 20 re f") {
    dovel_testing::PdfBuilder b;
    std::string fields, kids;
    std::vector<std::string> annots(pages);
    for (std::uint32_t i = 0; i < widgets; ++i) {
        const std::uint32_t w = 10 + 2 * pages + 10 * i;
        const std::uint32_t page = static_cast<std::uint32_t>(std::uint64_t(i) * pages / widgets);
        fields += std::to_string(w) + " 0 R ";
        annots[page] += std::to_string(w) + " 0 R ";
        b.object(w, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig" + std::to_string(i) + ") /V " +
                        std::to_string(w + 1) + " 0 R /Rect [50 50 250 130] /P " + std::to_string(10 + 2 * page) +
                        " 0 R /F 4 /AP << /N " + std::to_string(w + 2) + " 0 R >> >>");
        b.object(w + 1, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached >>");
        if (layered) {
            appearance(b, w + 2);
        } else {
            b.stream(w + 2, "/Type /XObject /Subtype /Form /BBox [0 0 200 80]", "0 g 0 0 200 80 re S");
        }
    }
    for (std::uint32_t k = 0; k < pages; ++k) {
        kids += std::to_string(10 + 2 * k) + " 0 R ";
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " +
                           std::to_string(11 + 2 * k) + " 0 R";
        if (!annots[k].empty()) page += " /Annots [" + annots[k] + "]";
        b.object(10 + 2 * k, page + " >>");
        b.stream(11 + 2 * k, "", content);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] /SigFlags 3 >> >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    return b;
}

}  // namespace dovel_sign::testing::layered
