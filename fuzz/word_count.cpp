// Word counts of a document from bytes: the structure walk that finds the
// tables, code and figures to leave out (switches from the first byte), then
// the count of the first pages through one renderer with those exclusions,
// again over a document opened beforehand, which must count the same.
#include "common.h"
#include "engine/word_count.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t switches = in.byte();
    dovel_engine::word_count::Choices choices{(switches & 1) != 0, (switches & 2) != 0, (switches & 4) != 0};
    if (!choices.any()) choices.tables = true;
    dovel_engine::word_count::ExportSource source;
    source.bytes = dovel_fuzz::buffer(in.rest());
    auto found = dovel_engine::word_count::exclusions(source, choices);
    if (!found) return 0;
    for (const auto& [page, ids] : found->mcids) {
        dovel_fuzz::check(!ids.empty(), "an empty identifier set kept for a page");
        for (auto id : ids) dovel_fuzz::check(id >= 0, "a negative identifier left out");
    }
    // Up to four pages counted; the page list is the caller's, so a list
    // longer than the document is refused before any work.
    source.pages.resize(4);
    auto counted = dovel_engine::word_count::count(source, {0, 1, 2, 3, 0}, choices);
    if (counted) {
        dovel_fuzz::check(counted->pages.size() <= 4, "a page counted twice");
        for (const auto& [page, c] : counted->pages)
            dovel_fuzz::check(c.words <= c.characters_without_spaces && c.characters_without_spaces <= c.characters,
                              "counts out of order");
    }
    // Counting over a document already opened from the bytes gives the same.
    auto again = dovel_engine::word_count::count(source, {0, 1, 2, 3, 0}, choices,
                                                 dovel_render::raster::open_or_null(source.bytes, nullptr));
    dovel_fuzz::check(again.has_value() == counted.has_value(), "an opened document changed the outcome");
    if (counted && again) {
        dovel_fuzz::check(again->total == counted->total && again->pages == counted->pages,
                          "an opened document changed the counts");
    } else if (!counted && !again) {
        dovel_fuzz::check(again.error() == counted.error(), "an opened document changed the refusal");
    }
    return 0;
}
