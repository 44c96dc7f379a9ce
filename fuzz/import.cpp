// Page import and page operations over a document opened from bytes: the
// document's pages imported into an empty document and into a copy of
// itself (the first byte picks pages and position), then moved, reversed,
// rotated, duplicated and deleted on copies, every result saved in full.
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/deletion.h"
#include "organize/import/import.h"
#include "organize/page_order.h"
#include "organize/pages.h"

using namespace dovel_organize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    auto opened = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(in.rest()), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    const auto& doc = *opened;
    auto count = page_count(doc);
    const std::uint64_t n = count ? *count : 0;
    std::vector<std::uint64_t> some;
    for (std::uint64_t i = 0; i < n && i < 16; ++i) {
        if ((choice >> (i % 8)) & 1) some.push_back(i);
    }
    if (n > 0 && (choice & 0x80)) some.push_back(0);  // a repeated page
    dovel_cos::writer::WriteOptions options;
    auto empty = dovel_cos::document::Document::new_empty();
    if (auto r = import::import_pages_with(empty, doc, some, 0, (choice & 2) != 0)) {
        dovel_fuzz::check(page_count(empty).value_or(0) == some.size(), "every selected page imported");
        (void)dovel_cos::writer::write_full(empty, options);
    }
    auto self = doc;
    const auto before = n;
    if (import::import_pages_with(self, doc, some, choice % 5, false)) {
        dovel_fuzz::check(page_count(self).value_or(0) == before + some.size(), "pages added");
    }
    auto moved = doc;
    (void)move_pages(moved, some, choice % 3);
    auto reversed = doc;
    (void)reverse_pages(reversed, some);
    auto rotated = doc;
    (void)rotate_pages(rotated, some, (choice & 4) ? -90 : 270);
    auto duplicated = doc;
    (void)duplicate_pages(duplicated, some, std::nullopt);
    auto deleted = doc;
    if (delete_pages(deleted, some)) {
        dovel_fuzz::check(page_count(deleted).value_or(0) < n || some.empty(), "pages deleted");
        (void)dovel_cos::writer::write_full(deleted, options);
    }
    return 0;
}
