// The office formats a document exports to, and the result of one export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "export/layout.h"

namespace dovel_engine::compare {

struct OfficeFormat {
    enum Value : std::uint8_t { Docx, Pptx, Html, HtmlSimple, Rtf, Markdown };
    Value value = Docx;

    constexpr OfficeFormat(Value v) : value(v) {}
    friend constexpr bool operator==(OfficeFormat, OfficeFormat) = default;

    // The format of an output extension (without the dot), ignoring ASCII
    // case: docx, pptx, html or htm (rich HTML), rtf, md or markdown; none
    // for anything else. Simple HTML has no extension of its own.
    static std::optional<OfficeFormat> from_extension(std::string_view extension);
};

struct OfficeExport {
    std::vector<std::uint8_t> bytes;           // the whole file
    std::vector<std::size_t> truncated_pages;  // 0-based, ascending: pages that went past a limit
};

// The export model of a document's pages, and the 0-based pages whose
// reading stopped at a limit or lost pictures for lack of allowance or image
// budget.
struct OfficePages {
    std::vector<dovel_export::layout::Page> pages;
    std::vector<std::size_t> truncated_pages;
};

}  // namespace dovel_engine::compare
