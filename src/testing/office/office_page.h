// Test-only: the office export model of a page read with the page-content
// readers (text blocks and rules, mapped from user space to the displayed
// page), as the export driver builds it, images aside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "export/layout.h"

namespace dovel_testing::office {

// The model of page `index`; none past the last page.
std::optional<dovel_export::layout::Page> page_model(const dovel_cos::document::Document& doc, std::uint64_t index);

// The page's paragraphs as the text reader orders them, one per line.
std::string reader_text(const dovel_cos::document::Document& doc, std::uint64_t index);

}  // namespace dovel_testing::office
