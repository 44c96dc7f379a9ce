// The print-readiness report: page boxes and bleed in millimetres, the
// effective resolution of every image where it is drawn, the output
// intents, the fonts that are not embedded, the PDF/A-2b structural check
// and findings with severities, with a plain-text rendering. The check only
// measures: it never changes the document, and every failure of a step
// becomes missing or zero data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_engine::printcheck {

// A page whose tightest bleed margin is below this is reported.
inline constexpr double kBleedThresholdMm = 2.0;
// Below this an image is a "warn"; below kFailPpi a "fail".
inline constexpr double kWarnPpi = 300.0;
inline constexpr double kFailPpi = 150.0;
// Placement edges at most this long (points) are degenerate.
inline constexpr double kDegenerate = 1e-6;

struct PageMedia {
    std::uint32_t page = 0;  // from 1
    std::array<double, 2> media_mm{};
    std::array<double, 2> crop_mm{};
    std::array<double, 2> trim_mm{};
    std::array<double, 2> bleed_mm{};
    // left, bottom, right, top; negative where the trim passes the bleed box
    std::array<double, 4> bleed_margin_mm{};
    bool trim_set = false;
    bool bleed_set = false;
};

struct DrawnImage {
    std::string name;  // resource name, or "object 12 0 R"
    double ppi = 0;
    std::array<std::uint32_t, 2> pixels{};
    std::array<double, 2> size_mm{};
    std::uint32_t page = 0;  // from 1
};

struct Finding {
    std::string message;
    std::optional<std::uint32_t> page;  // from 1
    std::string_view id;
    std::string_view severity;  // "info", "warn" or "fail"
};

struct PrintReadiness {
    std::vector<PageMedia> pages;
    std::vector<DrawnImage> images;
    std::vector<std::string> output_intents;
    std::vector<std::string> fonts_not_embedded;
    std::vector<dovel_preflight::Issue> pdfa_issues;
    std::vector<Finding> findings;
    std::uint64_t resolution_unknown = 0;

    // The plain-text report, one line feed after every line.
    std::string text() const;
};

// The whole report over a COS document; with none, the single "document"
// finding.
PrintReadiness check(const dovel_cos::document::Document* doc);

// The fonts list and the findings, sorted, from the report's other fields.
void inspect(PrintReadiness& report);
// Sorts the image list by page, name and ppi.
void image_reports(std::vector<DrawnImage>& images);

// The effective resolution of an image of w × h pixels under a placement
// matrix's a, b, c, d; none when it can't be measured.
std::optional<double> placement_ppi(double a, double b, double c, double d, std::uint32_t w, std::uint32_t h);

}  // namespace dovel_engine::printcheck
