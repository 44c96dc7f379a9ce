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

// What a scanned page exports as: a page whose only content is one picture
// covering it and invisible text over it (the text layer recognition
// writes). `Text`: the words, as text, and the picture left out; `Image`:
// the picture, and the invisible words left out. On every other page with
// pictures invisible text is left out (the pictures show it); without a
// picture (and in formats that write none) it is written as text.
enum class ScannedPages : std::uint8_t { Text, Image };

// Why a page of an export lost content.
enum class LostContent : std::uint8_t {
    Limit,        // its reading stopped at a limit (forms nested too deep, too many forms)
    Pictures,     // pictures past what one export may hold or decode were left out
    Unreadable,   // a content stream could not be read and was skipped
    PageFailed,   // the page could not be read at all
};

struct LostPage {
    std::size_t page = 0;  // 0-based
    std::vector<LostContent> reasons;  // each at most once, in the order above
    friend bool operator==(const LostPage&, const LostPage&) = default;
};

// Marks `reason` on 0-based `page` of `lost` (kept ascending by page).
void mark_lost(std::vector<LostPage>& lost, std::size_t page, LostContent reason);
// The sentence a result gives for a reason.
std::string_view lost_sentence(LostContent reason);

struct OfficeExport {
    std::vector<std::uint8_t> bytes;           // the whole file
    std::vector<std::size_t> truncated_pages;  // 0-based, ascending: pages that lost content
    std::vector<LostPage> lost;                // the same pages, with why
    std::size_t pages = 0;                     // pages written
    std::size_t words = 0;                     // words of text written
    std::size_t pictures = 0;                  // pictures written
};

// The export model of a document's pages, and the 0-based pages whose
// reading stopped at a limit or lost pictures for lack of allowance or image
// budget.
struct OfficePages {
    std::vector<dovel_export::layout::Page> pages;
    std::vector<std::size_t> truncated_pages;
    std::vector<LostPage> lost;
};

}  // namespace dovel_engine::compare
