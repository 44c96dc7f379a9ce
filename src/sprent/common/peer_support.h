// Test helpers comparing the rasteriser with mutool (header only, not part of
// the library): pages of PDF content written as one generated file, drawn by
// `mutool draw` to grey images, and the ink of a grey image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace sprent_common::peer_support {

struct PeerPage {
    std::uint32_t width = 0, height = 0;  // media box in units of 1/72 inch
    std::string content;
};

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // 255 − grey, summed.
    double ink() const {
        double sum = 0;
        for (auto v : pixels) sum += 255 - v;
        return sum;
    }
};

inline std::optional<Grey> read_pgm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    Grey g;
    int max = 0;
    in >> magic >> g.width >> g.height >> max;
    in.get();
    if (magic != "P5" || g.width <= 0 || g.height <= 0) return std::nullopt;
    g.pixels.resize(std::size_t(g.width) * std::size_t(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
    if (!in) return std::nullopt;
    return g;
}

// The pages as one PDF drawn by mutool at `dpi`: one grey image per page, or
// the error text of a failed run (then no images).
struct PeerRun {
    std::vector<Grey> pages;
    std::string error;
};

inline PeerRun mutool_grey(const std::vector<PeerPage>& pages, int dpi, const std::string& name) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto obj = std::uint32_t(3 + 2 * i);
        b.object(obj, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R >>",
                                  pages[i].width, pages[i].height, obj + 1));
        b.stream(obj + 1, "", pages[i].content);
    }
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("sprent-{}-{}", name, ::getpid());
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "pages.pdf";
    std::ofstream(pdf, std::ios::binary) << b.build();
    PeerRun out;
    const auto run = dovel_testing::run_tool({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-F", "pgm", "-o",
                                              (dir / "p%d.pgm").string(), pdf.string()},
                                             "", 600);
    if (run.exit_code != 0) {
        out.error = run.err;
    } else {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto g = read_pgm(dir / fmt::format("p{}.pgm", i + 1));
            if (!g) {
                out.error = fmt::format("no image of page {}", i + 1);
                out.pages.clear();
                break;
            }
            out.pages.push_back(std::move(*g));
        }
    }
    std::filesystem::remove_all(dir);
    return out;
}

}  // namespace sprent_common::peer_support
