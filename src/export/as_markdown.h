// The Markdown writer of office export, in the CommonMark manner: headings
// with "#", paragraphs whose bold and italic runs become asterisks (or
// strong and em tags where the neighbouring characters rule asterisks out),
// pipe tables, and "---" between pages. Pictures are not written. Markdown
// characters in the text and list markers at the start of a paragraph are
// escaped, so block structure comes only from the export sequence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "export/layout.h"

namespace dovel_export::as_markdown {

// Markdown escaping of run or cell text: tab, line feed and carriage return
// become a space, other control characters and U+FFFE, U+FFFF are dropped,
// and ! # & * < > [ \ ] _ ` | ~ get a backslash.
std::string md_text(std::string_view text);

// The text with its emphasis: white space stays outside the markers;
// asterisks when both sides may take them, strong and em tags otherwise.
std::string emphasis(std::string_view text, bool bold, bool italic, bool left_ok, bool right_ok);

// The whole document.
std::string markdown(std::span<const layout::Page> pages);
// The document of an export sequence (`layout::items` of the pages).
std::string markdown_of_items(std::span<const layout::Item> items);

}  // namespace dovel_export::as_markdown
