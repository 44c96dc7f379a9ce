// A one-page US Letter document for the rendering benchmarks: the page's
// resources and content, and extra streams numbered from 10 for the
// resources to refer to.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/pdf_builder.h"

namespace render_bench {

inline std::string letter_page(const std::string& resources, const std::string& content,
                               const std::vector<std::pair<std::string, std::string>>& streams = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                    " >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (std::size_t i = 0; i < streams.size(); ++i) b.stream(std::uint32_t(10 + i), streams[i].first, streams[i].second);
    return b.build();
}

}  // namespace render_bench
