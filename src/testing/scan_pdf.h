// Test-only: a page image wrapped as an image-only PDF, the way a scanner
// writes one: one page whose content draws the picture over the whole page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/png_read.h"

namespace dovel_testing {

// The corpus files (category/name) whose first pages are drawn and wrapped
// as scans by the recognition checks: 40 text and basic files, at most
// 10,000 pixels a side at 300 dpi.
inline const std::vector<std::string> kScanSources = {
    "text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf",
    "text/pdfbox_PDFBOX-3062-002207-p1.pdf",
    "text/pdfbox_PDFBOX-3498-Y5TLCWTIAE3FYDVJTV2TXRZGXLEDUNSW.pdf",
    "text/pdfbox_PDFBOX-5002.pdf",
    "text/pdfbox_data-000001.pdf",
    "text/pdfbox_sample_fonts_solidconvertor.pdf",
    "text/pdfcpu_testWithText.pdf",
    "text/pdfminer_2b.pdf",
    "text/pdfminer_issue-00352-hash-twos-complement.pdf",
    "text/pdfminer_jo.pdf",
    "text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
    "text/pypdf_crazyones.pdf",
    "text/pysample_multicolumn.pdf",
    "text/pdfbox_FC60_Times.pdf",
    "text/pdfbox_openoffice-test-document.pdf",
    "text/pdfminer_simple2.pdf",
    "text/pdfminer_simple4.pdf",
    "text/pypdf_Sample_Td-matrix.pdf",
    "text/pdfminer_pr-00530-ml-lines.pdf",
    "text/pdfbox_PDFBOX-3025.pdf",
    "basic/opf_Neddy_Flyer_HeatherRyan.pdf",
    "basic/opf_calibre-lorem-ipsum.pdf",
    "basic/opf_ibooks-lorem-ipsum.pdf",
    "basic/opf_oo32-simple.pdf",
    "basic/opf_webCapture.pdf",
    "basic/pdfbox_test-landscape2.pdf",
    "basic/pdfbox_with_outline.pdf",
    "basic/pdfcpu_T6.pdf",
    "basic/pdfjs_rotation.pdf",
    "basic/pdflib_us_constitution.pdf",
    "basic/pyhanko_four-stamps-natural.pdf",
    "basic/pypdf_test-Orient.pdf",
    "basic/pysample_002-trivial-libre-office-writer.pdf",
    "basic/pysample_google-doc-document.pdf",
    "basic/qpdf_boxes.pdf",
    "basic/pdflib_normal.pdf",
    "basic/pysample_minimal-document.pdf",
    "basic/opf_hello_world.pdf",
    "basic/pdfcpu_Walden.pdf",
    "basic/pdfjs_tracemonkey.pdf",
};

// One page showing `image` (drawn at `dpi`) upright whatever the page's
// /Rotate (0, 90, 180 or 270): the picture is placed turned against the
// rotation. With a `user_unit` other than 1 the page carries /UserUnit and
// its boxes shrink by it, so that it shows at the same size. The samples
// are RGB, Flate-compressed.
std::string scan_pdf(const RgbaImage& image, double dpi, int rotate = 0, double user_unit = 1);

}  // namespace dovel_testing
