// Office export of a document from bytes: opened in a session, exported to
// DOCX, PPTX, rich and simple HTML, RTF and Markdown; the page model read
// with and without pictures.
#include <algorithm>
#include <string_view>

#include "common.h"
#include "engine/compare.h"
#include "engine/document.h"
#include "engine/session.h"

// Reads the page model twice, with and without pictures, and uses the two as the yardstick for the
// lost pages each format reports. Bytes that do not open as a document end the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dovel_engine::compare::OfficeFormat;
    dovel_engine::session::Session session;
    auto id = session.open("fuzz.pdf", std::nullopt, dovel_fuzz::buffer({data, size}), std::nullopt);
    if (!id) return 0;
    // A reference into the session, not a copy, so the session has to stay alive and the document
    // open until the end.
    const auto& doc = *session.get(*id);
    const std::size_t pages = doc.page_count();
    const auto with = doc.office_pages(true);
    const auto without = doc.office_pages(false);
    dovel_fuzz::check(with.pages.size() == without.pages.size(), "the page count depends on the pictures");
    // Without an editor the model may hold a different number of pages, so the count is compared
    // only when there is one.
    dovel_fuzz::check(!doc.editor || with.pages.size() == pages, "a page of the model is missing");
    for (const auto& p : without.pages) dovel_fuzz::check(p.images.empty(), "pictures read when not asked for");
    for (const auto& p : with.pages)
        for (const auto& b : p.blocks) dovel_fuzz::check(!b.text.empty(), "an empty block");
    // All formats are exported from the same open document, one after another, so an export must
    // not disturb the next.
    for (OfficeFormat f : {OfficeFormat::Docx, OfficeFormat::Pptx, OfficeFormat::Html, OfficeFormat::HtmlSimple,
                           OfficeFormat::Rtf, OfficeFormat::Markdown}) {
        const auto out = doc.export_office_checked(f);
        dovel_fuzz::check(!out.bytes.empty(), "an empty file");
        // Sorted and without equal neighbours means strictly ascending: 0, 2, 5 passes and 2, 2
        // fails. `std::includes` below also needs sorted input.
        dovel_fuzz::check(std::is_sorted(out.truncated_pages.begin(), out.truncated_pages.end()) &&
                              std::adjacent_find(out.truncated_pages.begin(), out.truncated_pages.end()) ==
                                  out.truncated_pages.end(),
                          "truncated pages out of order");
        // Page numbers here count from 0, so with three pages the highest allowed is 2.
        for (const auto p : out.truncated_pages) dovel_fuzz::check(p < pages, "a truncated page past the last");
        // DOCX and PPTX are ZIP packages, which begin with "PK". The size is tested first, so the
        // two bytes exist when they are read.
        if (f == OfficeFormat::Docx || f == OfficeFormat::Pptx)
            dovel_fuzz::check(out.bytes.size() >= 22 && out.bytes[0] == 'P' && out.bytes[1] == 'K', "not a package");
        if (f == OfficeFormat::Rtf) {
            dovel_fuzz::check(std::string_view(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size())
                                  .starts_with("{\\rtf1\\ansi"),
                              "not RTF");
            // Characters beyond ASCII have to be written as RTF escapes, so no byte may have its
            // top bit set.
            for (const auto b : out.bytes) dovel_fuzz::check(b < 0x80, "RTF that is not ASCII");
        }
        // `back()` needs at least one byte, which the check for an empty file above asks for.
        if (f == OfficeFormat::Markdown) dovel_fuzz::check(out.bytes.back() == '\n', "Markdown without its last line feed");
        // Markdown holds no pictures, so its list must equal that of the model read without them;
        // a page that lost only pictures must not appear.
        if (f == OfficeFormat::Markdown)
            dovel_fuzz::check(out.truncated_pages == without.truncated_pages, "pictures marked a text-only export");
        // The formats that hold pictures report every page the model with
        // pictures lost, and pages whose pictures they left out besides.
        if (f != OfficeFormat::Markdown)
            dovel_fuzz::check(std::includes(out.truncated_pages.begin(), out.truncated_pages.end(),
                                            with.truncated_pages.begin(), with.truncated_pages.end()),
                              "a page the model lost not reported");
    }
    return 0;
}
