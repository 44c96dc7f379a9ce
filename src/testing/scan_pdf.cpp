#include "testing/scan_pdf.h"

#include <zlib.h>

#include <fmt/format.h>

#include <vector>

#include "testing/pdf_builder.h"

namespace dovel_testing {

std::string scan_pdf(const RgbaImage& image, double dpi, int rotate, double user_unit) {
    std::string rgb;
    rgb.reserve(std::size_t{image.width} * image.height * 3);
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&image.rgba[i]), 3);
    uLongf size = compressBound(rgb.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rgb.data()), rgb.size(), 1);
    packed.resize(size);
    // The displayed page is W × H (in units of `user_unit` points).
    const double w = image.width * 72.0 / dpi / user_unit, h = image.height * 72.0 / dpi / user_unit;
    const bool turned = rotate == 90 || rotate == 270;
    const double pw = turned ? h : w, ph = turned ? w : h;
    // The picture's placement: the unit square onto the page, turned so that
    // the page's rotation brings it upright.
    // The picture's placement: the unit square onto the page, turned so that
    // the page's rotation brings it upright.
    std::string cm;
    switch (rotate) {
        case 90: cm = fmt::format("0 {} {} 0 {} 0", w, -h, h); break;
        case 180: cm = fmt::format("{} 0 0 {} {} {}", -w, -h, w, h); break;
        case 270: cm = fmt::format("0 {} {} 0 0 {}", -w, h, w); break;
        default: cm = fmt::format("{} 0 0 {} 0 0", w, h); break;
    }
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const std::string unit = user_unit != 1 ? fmt::format(" /UserUnit {}", user_unit) : "";
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {}{} /Contents 4 0 R "
                            "/Resources << /XObject << /Im 5 0 R >> >> >>",
                            pw, ph, rotate, unit));
    b.stream(4, "", fmt::format("q {} cm /Im Do Q", cm));
    b.stream(5,
             fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8 /Filter /FlateDecode",
                         image.width, image.height),
             packed);
    return b.build();
}

}  // namespace dovel_testing
