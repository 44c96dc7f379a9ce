// The RTF writer of office export: one font, a colour table, paragraphs of
// runs with size, bold, italic and colour, tables as RTF rows, pictures as
// PNG or JPEG data in paragraphs of their own, and a page break between
// pages. No page size, margins or spacing are set, so the reader's defaults
// apply. The output is ASCII:
// every other character is a Unicode escape.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "export/as_html.h"
#include "export/layout.h"

namespace dovel_export::as_rtf {

// The RTF form of run or cell text: backslash and braces escaped, tab, line
// feed and carriage return kept, other control characters and the
// non-characters U+FFFE and U+FFFF dropped, everything past ASCII written as
// one escape per UTF-16 unit.
std::string rtf_text(std::string_view text);

// The whole document.
std::string rtf(std::span<const layout::Page> pages);
// The document of an export sequence (`layout::items` of the pages).
std::string rtf_of_items(std::span<const layout::Item> items);
// The whole document, its pictures counted, and the 0-based pages whose
// pictures it left out past the writers' picture limits.
as_html::Written rtf_written(std::span<const layout::Page> pages);

}  // namespace dovel_export::as_rtf
