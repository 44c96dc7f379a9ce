// The PPTX writer of office export: one slide per page, all of the first
// page's size, each a column of shapes from the top margin down: the page's
// title (its largest text), then its paragraphs, tables and pictures in
// reading order. Positions are not kept, only order and approximate sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/as_docx.h"
#include "export/layout.h"

namespace dovel_export::pptx {

// One DrawingML text run.
// `tracking` is added between characters (points).
std::string run_drawingml(std::string_view text, double size, bool bold, bool italic, const layout::Rgb& colour,
                          std::uint8_t family = layout::kUnknownFamily, double tracking = 0);
// The same run appended to `out`; `click` (an `a:hlinkClick` element) makes
// it a link; `raised` sets it as a superscript.
void run_drawingml_to(std::string& out, std::string_view text, double size, bool bold, bool italic,
                      const layout::Rgb& colour, std::uint8_t family = layout::kUnknownFamily, double tracking = 0,
                      std::string_view click = {}, bool raised = false);

// The package, and the 0-based pages whose pictures passed the picture limits.
as_docx::Package pptx_written(std::span<const layout::Page> pages, std::string_view title);
std::vector<std::uint8_t> pptx(std::span<const layout::Page> pages, std::string_view title);

}  // namespace dovel_export::pptx
