// The RTF writer of office export: one font, a colour table, paragraphs of
// runs with size, bold, italic and colour, tables as RTF rows and a page
// break between pages. Pictures are not written, and no page size, margins
// or spacing are set, so the reader's defaults apply. The output is ASCII:
// every other character is a Unicode escape.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

}  // namespace dovel_export::as_rtf
