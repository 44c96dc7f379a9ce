// A one-page US Letter document for the rendering benchmarks: the page's
// resources and content, and extra streams numbered from 10 for the
// resources to refer to. Generated pages are written to a temporary folder,
// or to the folder named by DOVEL_BENCH_PAGES (kept, for profiling one page
// with callgrind or massif outside the benchmark).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/corpus.h"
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

// The folder generated pages are written to.
inline const std::filesystem::path& generated_pages_dir() {
    static const dovel_testing::TempDir temp;
    static const std::filesystem::path dir = [] {
        const char* keep = std::getenv("DOVEL_BENCH_PAGES");
        if (keep == nullptr || *keep == 0) return temp.path();
        std::filesystem::create_directories(keep);
        return std::filesystem::path(keep);
    }();
    return dir;
}

// `name`.pdf holding `pdf` in that folder, written on first use.
inline std::filesystem::path generated_page(const std::string& name, const std::string& pdf) {
    const auto p = generated_pages_dir() / (name + ".pdf");
    if (!std::filesystem::exists(p)) std::ofstream(p, std::ios::binary) << pdf;
    return p;
}

}  // namespace render_bench
