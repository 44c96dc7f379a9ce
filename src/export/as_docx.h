// The DOCX writer of office export: every page one section of its own size,
// written as flowing Word content (headings, paragraphs of runs, tables,
// inline pictures in reading order) or, when its layout cannot flow (turned
// text, pictures or large text over other text), as positioned text boxes
// and pictures; packed with the ZIP writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/layout.h"

namespace dovel_export::as_docx {

// The colour as six upper-case hexadecimal digits; none for black.
std::optional<std::string> hex(const layout::Rgb& colour);
// One formatted Word run.
// `tracking` is added between characters (points).
std::string run_xml(std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                    std::uint8_t family = layout::kUnknownFamily, double tracking = 0);
// The same run appended to `out`.
void run_xml_to(std::string& out, std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                std::uint8_t family = layout::kUnknownFamily, double tracking = 0);
// The face a writer names for a font family class; empty for unknown.
std::string_view face_of(std::uint8_t family);
// The section properties of a page of this size in points.
std::string section(double width, double height);
// The same with the left and right margins in twips, and the top and
// bottom ones when given (else an eighth of the height, at most an inch).
std::string section(double width, double height, std::pair<std::int64_t, std::int64_t> sides,
                    std::optional<std::pair<std::int64_t, std::int64_t>> top_bottom = std::nullopt);
// A page's left and right margins in twips: an eighth of its width, at most
// an inch, each narrowed to half the distance to where its text begins and
// ends, so that text the page sets close to its edges keeps its lines in a
// face a little wider than the page's.
std::pair<std::int64_t, std::int64_t> side_margins(const layout::Page& page);

struct Package {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> pages_left_out;  // 0-based pages whose pictures passed the limits
    std::size_t pictures = 0;                 // pictures written
};
Package docx_written(std::span<const layout::Page> pages, std::string_view title, std::string_view language);
std::vector<std::uint8_t> docx_with_language(std::span<const layout::Page> pages, std::string_view title,
                                             std::string_view language);

}  // namespace dovel_export::as_docx
