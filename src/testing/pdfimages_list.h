// Test-only: the rows of `pdfimages -list` output (after its two heading
// lines), for checks that compare image listings with poppler's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_testing {

struct PdfimagesRow {
    std::uint32_t page = 0, index = 0;
    std::string type;    // image, mask, smask, stencil
    std::uint32_t width = 0, height = 0;
    std::string object;  // the object number, or "[inline]"
    double xppi = 0, yppi = 0;
};

// Lines that don't hold every column up to y-ppi are passed over.
inline std::vector<PdfimagesRow> pdfimages_rows(std::string_view output) {
    std::vector<PdfimagesRow> rows;
    std::istringstream in{std::string(output)};
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        PdfimagesRow r;
        std::string color, comp, bpc, enc, interp, id, xppi, yppi;
        if (!(f >> r.page >> r.index >> r.type >> r.width >> r.height >> color >> comp >> bpc >> enc >> interp >>
              r.object >> id >> xppi >> yppi))
            continue;
        r.xppi = std::atof(xppi.c_str());
        r.yppi = std::atof(yppi.c_str());
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace dovel_testing
